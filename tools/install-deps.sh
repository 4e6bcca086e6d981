#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian machine, only what is missing.
# Usage: tools/install-deps.sh [posix] [windows] [sanitize] [bench]
set -euo pipefail

want=(cmake ninja-build g++ libgtest-dev libgmock-dev googletest tmux zsh fish python3 bsdutils procps
      passwd util-linux mandoc dpkg-dev)
for group in "$@"; do
  case "$group" in
    posix) ;;
    windows) want+=(g++-mingw-w64-x86-64 wine wine64 zip) ;;
    sanitize) want+=(clang libclang-rt-14-dev) ;;
    bench) want+=(hyperfine time fd-find) ;;
    *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
  esac
done

missing=()
for pkg in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q "${missing[@]}"
