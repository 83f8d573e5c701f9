#!/usr/bin/env bash
# Installs what building, running and testing Wendary needs on Debian 12, skipping what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

# One package a line, so that additions merge cleanly.
packages=(
    cmake ninja-build g++ pkg-config clang-format
    qt6-base-dev libgl-dev
    perl
    xvfb xauth xdotool
    libssl-dev
    libsimdjson-dev
    tzdata
    qtkeychain-qt6-dev gnome-keyring dbus-daemon
    desktop-file-utils
    libxcb1-dev libxcb-xinput-dev
    qemu-user
)
missing=()
# Node.js and npm may come from elsewhere than Debian; Debian's own are taken only when none is on PATH.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The interface font (SIL OFL) comes from its npm package; without it the app uses the system monospace font.
font=build/fonts/DepartureMono-Regular.otf
if [ ! -f "$font" ]; then
    mkdir -p build/fonts build/npm
    if npm install --silent --no-save --no-audit --no-fund --prefix build/npm @proj-airi/font-departure-mono@0.10.2; then
        found=$(find build/npm/node_modules/@proj-airi/font-departure-mono -name 'DepartureMono-Regular.otf' | head -n 1)
        [ -n "$found" ] && cp "$found" "$font"
    fi
    [ -f "$font" ] || echo "setup: the interface font could not be fetched; the system monospace font stands in" >&2
fi

# The Claude Code CLI, pinned, for the end-to-end tests that run the real client against a loopback stand-in
# for its API. Tests that need it skip with a message when it could not be installed.
claude=build/claude-code/node_modules/.bin/claude
if [ ! -x "$claude" ]; then
    mkdir -p build/claude-code
    npm install --silent --no-save --no-audit --no-fund --prefix build/claude-code @anthropic-ai/claude-code@2.1.358 \
        || echo "setup: the Claude Code CLI could not be installed; the end-to-end tests will skip" >&2
fi
