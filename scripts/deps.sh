#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build and test, and only the
# ones that are missing. Safe to run again and again.
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  # libraries
  libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev libsndfile1-dev
  # JSON reader: the tests parse the transfer reports with it
  nlohmann-json3-dev
  # the tools' command lines and their fixity hash
  libcli11-dev libssl-dev openssl
  # the one code style, checked by the test command
  clang-format
  # fonts for the widgets (Liberation Sans stands in for Arial)
  fonts-liberation fonts-dejavu-core
  # independent sound tools the tests compare against (mediainfo and xmllint
  # read the descriptive chunks: bext, LIST INFO, iXML)
  sox ffmpeg sndfile-programs mediainfo libxml2-utils
  # load beside the benchmarks and the soak runs (bench-engine-headroom: ZEVA_HEADROOM_LOAD)
  stress-ng
  # the shipped program driven from outside on a virtual display
  xvfb xdotool
  # installing: the manual pages (help2man) and icons (rsvg-convert) made at
  # build time, the Debian package (cpack: file, dpkg-shlibdeps), and the
  # tests' validators and readers (desktop entry, metainfo, roff, ELF)
  help2man librsvg2-bin file dpkg-dev binutils desktop-file-utils appstream groff-base
  # zeva-jack: the JACK library to build, and a JACK server (dummy back end)
  # with clients nobody here wrote for its tests
  libjack-jackd2-dev jackd2 jack-capture
  # Ardour 7 headless (ardour7-lua): the check that Ardour records the tape
  # at its positions
  ardour
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing missing packages: ${missing[*]}"
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq "${missing[@]}"
