#!/usr/bin/env bash
# Installs what is needed, builds, and starts the program. When no drive is
# configured or found, a stand-in drive with a generated sample disc is used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/deps/install.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
ninja -C "$root/build"
exec "$root/build/bin/winkel32" "$@"
