#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Idempotent: packages already present are skipped; safe to run on every build.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git
  # the layout check (clang-format 14) and the static checks (clang-tidy 19 reads g++ 12's <expected>)
  clang-format clang-tidy-19
  # the fuzz build: clang 19 is the first to announce the concepts level that libstdc++ 12's
  # <expected> asks for; libFuzzer and the sanitizer runtimes come with libclang-rt
  clang-19 libclang-rt-19-dev
  # libraries
  libgtk-3-dev libwebkit2gtk-4.1-dev libdbusmenu-glib-dev libspdlog-dev libfmt-dev
  libpulse-dev libsoxr-dev libsecret-1-dev libx11-dev libxtst-dev libxi-dev libxdo-dev
  libcurl4-openssl-dev nlohmann-json3-dev libre2-dev libicu-dev libbrotli-dev
  libcpp-httplib-dev libssl-dev libgtest-dev libgmock-dev libbenchmark-dev
  # web interface (npm comes with nodejs where NodeSource packages it)
  nodejs
  # real components for tests
  xvfb xauth x11-utils xdotool pulseaudio pulseaudio-utils espeak-ng sox dbus dbus-x11
  gnome-keyring libsecret-tools webkit2gtk-driver trayer imagemagick brotli
  # the test CA and the CA bundle it replaces inside the end-to-end tests' private network
  openssl ca-certificates
  # the folder-graph check
  python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f ui/package-lock.json ]; then
  if [ ! -d ui/node_modules ] || [ ui/package-lock.json -nt ui/node_modules/.package-lock.json ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
