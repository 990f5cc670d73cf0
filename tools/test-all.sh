#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test in three stages: the
# plain build with all tests, then the engine, writer and ui tests under
# AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer (whose
# suppressions name only the toolkit's own allocations) and the threaded
# tests under ThreadSanitizer. Each sanitizer build compiles only the test
# programs its stage runs. A stage that fails stops the command at once with
# its own summary; the last lines sum up every stage that ran.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/deps/install.sh" || { echo "test-all: installing the packages failed" >&2; exit 1; }
jobs=$(nproc)
# ctest runs the tests of a suite in one process (tests/support/suite_tests.cmake),
# and many of them wait for a drive, a timer or a child: twice as many test
# processes as cores keep the cores busy.
testjobs=$((jobs * 2))
# ccache only where a cache is named: on a fresh machine it would only keep a
# second copy of every object on the same disk.
launcher=()
if [ -n "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Every stage builds with the defaults of CMakeLists.txt, as the start script
# does (batches of 16 sources, optimised with line tables); the sanitizer
# stages add their sanitizer alone.

# Tests never reach a physical drive, the user's own settings or home.
export KEL_HIDE_PHYSICAL=1
export KEL_DEVICES=/nonexistent/devices.ini
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kel-test-home.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/.config" XDG_DATA_HOME="$scratch/.local/share" \
       XDG_CACHE_HOME="$scratch/.cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

summary=()
started=$SECONDS

finish() {  # exit status
  echo
  echo "== test-all summary ($(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s)"
  for line in "${summary[@]}"; do echo "   $line"; done
  exit "$1"
}

# stage name, build dir, sanitizer, build target ("" for all), ctest arguments...
stage() {
  local name=$1 dir=$2 san=$3 target=$4
  shift 4
  local t0=$SECONDS log="$root/$dir/ctest-summary.txt"
  echo "== $name: building"
  if ! cmake -S "$root" -B "$root/$dir" -G Ninja -DKEL_SANITIZE="$san" "${launcher[@]}" >/dev/null ||
     ! ninja -C "$root/$dir" -j "$jobs" $target; then
    summary+=("$name: build FAILED ($(( SECONDS - t0 )) s)")
    finish 1
  fi
  echo "== $name: testing"
  # The times that the first stage measured order the later stages' tests:
  # the longest start first, so that none of them is left to run alone at
  # the end.
  if [ "$dir" != build ] && [ -f "$root/build/Testing/Temporary/CTestCostData.txt" ]; then
    mkdir -p "$root/$dir/Testing/Temporary"
    cp "$root/build/Testing/Temporary/CTestCostData.txt" "$root/$dir/Testing/Temporary/"
  fi
  ctest --test-dir "$root/$dir" -j "$testjobs" --output-on-failure "$@" 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local result
  result=$(grep -E '^[0-9]+% tests passed' "$log" | tail -1)
  if [ "$rc" -ne 0 ]; then
    summary+=("$name: FAILED, ${result:-no tests ran} ($(( SECONDS - t0 )) s)")
    while IFS= read -r line; do summary+=("  $line"); done < <(sed -n '/The following tests FAILED:/,$p' "$log" | tail -n +2 | grep -E '^\s+[0-9]+ - ')
    finish 1
  fi
  summary+=("$name: ${result:-passed} ($(( SECONDS - t0 )) s)")
}

stage "plain" build "" "" 

ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
LSAN_OPTIONS=suppressions="$root/tests/support/lsan.supp" \
  stage "asan+ubsan" build-asan "address,undefined" kel-tests-asan -L 'engine|writer|ui'

TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  stage "tsan" build-tsan "thread" kel-tests-tsan -L threaded

finish 0
