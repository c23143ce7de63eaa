#!/usr/bin/env bash
# Installs every Debian package needed to build, test and run the project.
# Idempotent: only missing packages are installed. Runs as root or through sudo.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config python3
  libgtest-dev libgmock-dev googletest
  fftw-dev libsndfile1-dev libsoxr-dev zlib1g-dev libplplot-dev plplot-driver-cairo portaudio19-dev libasound2-dev
  qt6-base-dev libgl-dev fonts-dejavu-core
  locales
  xvfb xauth imagemagick
  pulseaudio pulseaudio-utils libasound2-plugins
  espeak-ng sox flite festival festvox-kallpc16k festvox-kdlpc16k
  # More festival voices, of the background cohort only (scripts/make-dev-voices.sh).
  festvox-itapc16k festvox-italp16k festvox-ru festvox-suopuhe-lj festvox-suopuhe-mv festvox-ca-ona-hts
  # Recordings of real people for the real-voice development corpus
  # (bench/make-real-corpus.sh).
  ktuberling-data klettres-data asterisk-prompt-es-co asterisk-prompt-fr-armelle asterisk-prompt-it-menardi-wav
  tuxpaint-stamps-default gcin-voice
  clang libclang-rt-14-dev
  # The Python package (ctypes over the library), its tests and the batch
  # identification on Dask (tarvex.batch); pip installs it from the tree.
  python3 python3-numpy python3-pytest python3-distributed python3-setuptools python3-wheel python3-pip
  # The Windows build (scripts/windows.sh): cross compilers, Wine, and the
  # tools that unpack Debian's source packages.
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine wine64 dpkg-dev
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale whose decimal separator is a comma, for the locale-independence tests.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
