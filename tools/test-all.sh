#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the plain build, then
# the engine and writer tests under AddressSanitizer + UndefinedBehaviorSanitizer
# and the threaded tests under ThreadSanitizer. Ends with ctest's summaries.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/deps/install.sh"
jobs=$(nproc)
status=0

build() {  # dir, sanitizer
  cmake -S "$root" -B "$root/$1" -G Ninja -DKEL_SANITIZE="$2" >/dev/null
  ninja -C "$root/$1" -j "$jobs"
}

# Tests never reach a physical drive or the user's own settings.
export KEL_HIDE_PHYSICAL=1
export KEL_DEVICES=/nonexistent/devices.ini

build build ""
ctest --test-dir "$root/build" -j "$jobs" --output-on-failure || status=1

build build-asan "address,undefined"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir "$root/build-asan" -j "$jobs" -L 'engine|writer' --output-on-failure || status=1

build build-tsan "thread"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir "$root/build-tsan" -j "$jobs" -L threaded --output-on-failure || status=1

exit $status
