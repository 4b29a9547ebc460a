#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing; nothing when all are present.
# Usage: install_packages.sh PACKAGE...
# Waits for another apt or dpkg run to let go of apt's locks (apt_get.sh).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)

missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO bash "$HERE/apt_get.sh" update
  $SUDO bash "$HERE/apt_get.sh" install -y --no-install-recommends "${missing[@]}"
fi
