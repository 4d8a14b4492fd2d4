#!/usr/bin/env bash
# Builds the release preset and runs the archive benchmark in a work folder (default /tmp), which needs
# about 3 GiB free. bsdtar comes from the Debian package libarchive-tools, installed here when missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v bsdtar >/dev/null; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends libarchive-tools
fi
cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --target archive_bench
"$root/build/release/bench/archive/archive_bench" "${1:-/tmp}"
