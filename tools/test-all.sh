#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test in three stages: the
# engine, writer and ui tests under AddressSanitizer +
# UndefinedBehaviorSanitizer + LeakSanitizer (whose suppressions name only the
# toolkit's own allocations), the threaded tests under ThreadSanitizer, and
# the plain build with all tests. Each sanitizer build compiles only the test
# programs its stage runs.
#
# A stage's tests run while the next stage builds: the tests spend much of
# their time waiting (on timers, child processes, the stand-in drive's
# pace), and the compiler, run at the lowest priority, takes what they leave.
# Only one stage's tests run at a time, so they never compete for the
# scratch home. A stage that fails stops the command at once with its own
# summary; the last lines sum up every stage that ran.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/deps/install.sh" || { echo "test-all: installing the packages failed" >&2; exit 1; }
jobs=$(nproc)
# ccache only where a cache is named: on a fresh machine it would only keep a
# second copy of every object on the same disk.
launcher=()
if [ -n "${CCACHE_DIR:-}" ] && command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Every stage compiles its sources in batches of 16 per library or program
# (unity builds): the headers that each source of a batch includes are parsed
# once per batch, which takes about 40 % off the compile work of a stage.
# The plain build keeps its optimisation with line tables only (as the
# sanitizer builds have): variable locations cost a fifth of its compile time.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)
# mold, where present, links a stage's programs in a fraction of the time of
# the default linker.
linker=()
if command -v mold >/dev/null 2>&1; then
  linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=mold -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=mold
          -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=mold)
fi
plainflags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG")

# Tests never reach a physical drive, the user's own settings or home.
export KEL_HIDE_PHYSICAL=1
export KEL_DEVICES=/nonexistent/devices.ini
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kel-test-home.XXXXXX")
export HOME="$scratch" XDG_CONFIG_HOME="$scratch/.config" XDG_DATA_HOME="$scratch/.local/share" \
       XDG_CACHE_HOME="$scratch/.cache" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# Each stage's tests run with their own sanitizer's options.
asan_env=(ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
          LSAN_OPTIONS=suppressions="$root/tests/support/lsan.supp")
tsan_env=(TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1)

summary=()
started=$SECONDS
testpid=""        # the tests running in the background, if any
teststage=""      # their stage's name
testlog=""        # and their output

stopall() {
  if [ -n "$testpid" ]; then
    kill -- -"$testpid" 2>/dev/null || kill "$testpid" 2>/dev/null
    wait "$testpid" 2>/dev/null
    summary+=("$teststage: tests stopped")
    testpid=""
  fi
}
trap 'stopall; rm -rf "$scratch"' EXIT

finish() {  # exit status
  stopall
  echo
  echo "== test-all summary ($(( (SECONDS - started) / 60 )) min $(( (SECONDS - started) % 60 )) s)"
  for line in "${summary[@]}"; do echo "   $line"; done
  exit "$1"
}

# build name dir sanitizer target priority: configures and builds one stage
# ("" as target builds everything), at the given nice level.
build() {
  local name=$1 dir=$2 san=$3 target=$4 prio=$5
  local flags=()
  [ -z "$san" ] && flags=("${plainflags[@]}")
  local t0=$SECONDS
  echo "== $name: building"
  if ! cmake -S "$root" -B "$root/$dir" -G Ninja -DKEL_SANITIZE="$san" "${unity[@]}" "${linker[@]}" "${flags[@]}" "${launcher[@]}" >/dev/null ||
     ! nice -n "$prio" ninja -C "$root/$dir" -j "$jobs" $target; then
    summary+=("$name: build FAILED ($(( SECONDS - t0 )) s)")
    finish 1
  fi
  summary+=("$name: built in $(( SECONDS - t0 )) s")
}

# start_tests name dir env... -- ctest arguments...: runs the stage's tests in
# the background, in a process group of their own, into a log.
start_tests() {
  local name=$1 dir=$2
  shift 2
  local env=()
  while [ "$1" != "--" ]; do env+=("$1"); shift; done
  shift
  teststage=$name
  testlog="$root/$dir/ctest-summary.txt"
  teststart=$SECONDS
  echo "== $name: testing (the output follows when the tests are done)"
  set -m
  env "${env[@]}" ctest --test-dir "$root/$dir" -j "$jobs" --output-on-failure "$@" >"$testlog" 2>&1 &
  testpid=$!
  set +m
}

# wait_tests: waits for the background tests, shows their output and sums
# them up; a failure ends the command.
wait_tests() {
  wait "$testpid"
  local rc=$?
  testpid=""
  echo "== $teststage: test output"
  cat "$testlog"
  local result
  result=$(grep -E '^[0-9]+% tests passed' "$testlog" | tail -1)
  if [ "$rc" -ne 0 ]; then
    summary+=("$teststage: FAILED, ${result:-no tests ran} (tests $(( SECONDS - teststart )) s)")
    while IFS= read -r line; do summary+=("  $line"); done < <(sed -n '/The following tests FAILED:/,$p' "$testlog" | tail -n +2 | grep -E '^\s+[0-9]+ - ')
    finish 1
  fi
  summary+=("$teststage: ${result:-passed} (tests $(( SECONDS - teststart )) s)")
}

build "asan+ubsan" build-asan "address,undefined" kel-tests-asan 0
start_tests "asan+ubsan" build-asan "${asan_env[@]}" -- -L 'engine|writer|ui'
build "tsan" build-tsan "thread" kel-tests-tsan 19
wait_tests
start_tests "tsan" build-tsan "${tsan_env[@]}" -- -L threaded
build "plain" build "" "" 19
wait_tests
start_tests "plain" build --
wait_tests

finish 0
