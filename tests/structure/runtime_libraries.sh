#!/usr/bin/env bash
# Every system library that the program loads by its soname when first used
# is installed by a package that deps/debian.txt names.
# runtime_libraries.sh SOURCE_DIR [SONAME ...]: the sonames spelt out in the
# sources, and those given (the ones composed from version macros).
set -u
src=$1
shift
sonames=$( (grep -rhoE '"lib[A-Za-z0-9_+-]+\.so\.[0-9]+"' "$src/platform" "$src/settings" "$src/copy" \
  "$src/discinfo" "$src/app" | tr -d '"'; printf '%s\n' "$@") | sort -u)
listed=$(grep -v '^\s*#' "$src/deps/debian.txt" | tr -d ' \t')
fail=0
for s in $sonames; do
  pkg=$(dpkg -S "*/$s" 2>/dev/null | awk -v s="/$s" 'substr($0, length($0) - length(s) + 1) == s {print $1; exit}' |
    cut -d: -f1 | tr -d ',')
  if [ -z "$pkg" ]; then
    echo "$s: no installed package holds it"
    fail=1
  elif ! grep -qx "$pkg" <<<"$listed"; then
    echo "$s: its package $pkg is not in deps/debian.txt"
    fail=1
  else
    echo "$s: $pkg"
  fi
done
[ -n "$sonames" ] || { echo "no sonames found"; fail=1; }
exit $fail
