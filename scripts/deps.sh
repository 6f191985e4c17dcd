#!/usr/bin/env bash
# Sourced by scripts/run and scripts/test: makes sure the Debian packages the
# build needs are present, installing them with apt-get when this user may.
# Usage: zarn_ensure_packages pkg...

zarn_missing_packages() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  echo "${missing[@]:-}"
}

zarn_ensure_packages() {
  local missing
  missing=$(zarn_missing_packages "$@")
  [ -z "$missing" ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
      sudo="sudo -n"
    else
      echo "Missing packages: $missing" >&2
      echo "Install them with:" >&2
      echo "  sudo apt-get install -y $missing" >&2
      return 1
    fi
  fi
  echo "Installing: $missing"
  # Package lists are missing on a fresh machine; fetch them once.
  if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ]; then
    $sudo apt-get update -q || return 1
  fi
  # shellcheck disable=SC2086
  if ! DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing; then
    # An old package list can name versions that are gone: refresh and retry once.
    $sudo apt-get update -q || return 1
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends $missing || return 1
  fi
}

# What building and running the program needs.
ZARN_BUILD_PACKAGES="cmake ninja-build g++ pkg-config qt6-base-dev qt6-serialport-dev libssl-dev zlib1g-dev"
# What the tests need on top: GoogleTest, Python's independent crypto for
# the locked-file check, the Qt offscreen platform's fonts.
ZARN_TEST_PACKAGES="googletest libgtest-dev python3 python3-cryptography fonts-dejavu-core poppler-utils"
