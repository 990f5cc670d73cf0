#!/usr/bin/env bash
# Runs tools/start.sh in a copy of the tree with stand-ins for the package
# installer, cmake, ninja, xdg-user-dir and the program, and checks that it
# builds only the program and starts it from the music folder, else from the
# home folder.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/tools" "$work/tree/deps" "$work/tree/build/bin" "$work/stubs" "$work/home/Musik"
cp "$source_dir/tools/start.sh" "$work/tree/tools/start.sh"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/deps/install.sh"
printf '#!/bin/sh\necho "cmake $*" >> "%s/log"\n' "$work" > "$work/stubs/cmake"
printf '#!/bin/sh\necho "ninja $*" >> "%s/log"\n' "$work" > "$work/stubs/ninja"
printf '#!/bin/sh\n[ "$1" = MUSIC ] && echo "$KEL_TEST_MUSIC"\n' > "$work/stubs/xdg-user-dir"
printf '#!/bin/sh\necho "program in $(pwd) with $*" >> "%s/log"\n' "$work" > "$work/tree/build/bin/winkel32"
chmod +x "$work/tree/deps/install.sh" "$work/stubs/"* "$work/tree/build/bin/winkel32"

fail() { echo "FAIL: $*"; cat "$work/log"; exit 1; }

run() {  # music folder the desktop reports
  : > "$work/log"
  (cd "$work/tree" && HOME="$work/home" KEL_TEST_MUSIC="$1" PATH="$work/stubs:$PATH" ./tools/start.sh --x)
}

run "$work/home/Musik"
grep -qx "ninja -C $work/tree/build winkel32" "$work/log" || fail "ninja is not asked for the program alone"
[ "$(grep -c '^ninja' "$work/log")" = 1 ] || fail "more than one build"
grep -qx "program in $work/home/Musik with --x" "$work/log" || fail "not started from the music folder"

run "$work/home/none"  # a folder that does not exist
grep -qx "program in $work/home with --x" "$work/log" || fail "not started from the home folder"

run ""
grep -qx "program in $work/home with --x" "$work/log" || fail "not started from the home folder"
echo ok
