#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking need.
# Packages already present are left alone; apt-get runs only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang libclang-rt-dev
  libsqlite3-dev sqlite3
  qt6-base-dev
  libboost-dev libboost-thread-dev
  libsodium-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libleveldb-dev libsnappy-dev
  libpq-dev postgresql openssl
)

# Optional groups can be skipped by callers that do not need them,
# e.g. PERSISTENCE_SKIP_PACKAGES="postgresql libleveldb-dev".
if [[ -n "${PERSISTENCE_SKIP_PACKAGES:-}" ]]; then
  read -r -a skip <<<"$PERSISTENCE_SKIP_PACKAGES"
  kept=()
  for p in "${packages[@]}"; do
    keep=1
    for s in "${skip[@]}"; do [[ "$p" == "$s" ]] && keep=0; done
    ((keep)) && kept+=("$p")
  done
  packages=("${kept[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
  echo "install-deps: run this script as root (or: sudo apt-get install ${missing[*]})" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
