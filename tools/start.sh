#!/usr/bin/env bash
# Installs what is needed, builds the program (not the tests), and starts it
# from the user's music folder, which becomes the output folder of the first
# start. When no drive is configured or found, a stand-in drive with a
# generated sample disc is used.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/deps/install.sh"
cmake -S "$root" -B "$root/build" -G Ninja >/dev/null
ninja -C "$root/build" winkel32

# The music folder of the desktop's user folders, else the home folder.
folder=""
if command -v xdg-user-dir >/dev/null 2>&1; then
  folder=$(xdg-user-dir MUSIC 2>/dev/null || true)
fi
if [ -z "$folder" ] || [ ! -d "$folder" ]; then
  folder=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
fi
cd "$folder"
exec "$root/build/bin/winkel32" "$@"
