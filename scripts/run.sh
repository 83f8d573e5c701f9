#!/usr/bin/env bash
# Sets up, builds and runs Corvath; arguments go to the program. Without a display it runs
# under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target Corvath
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    exec xvfb-run -a build/dev/app/Corvath "$@"
fi
exec build/dev/app/Corvath "$@"
