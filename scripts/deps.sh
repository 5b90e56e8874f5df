#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only when missing.
set -euo pipefail
pkgs=(
  g++ cmake ninja-build ccache mold pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libgc-dev
  libssl-dev zlib1g-dev lzma-dev tzdata
  libpixman-1-dev libpng-dev libcairo2-dev libpcre2-dev
  libjpeg62-turbo-dev libgif-dev libturbojpeg0-dev libjpeg-turbo-progs libjxr-dev libjxr-tools
  libsdl2-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri glslang-tools
  libfreetype-dev fonts-dejavu-core fonts-freefont-otf libfontconfig-dev libharfbuzz-dev libpango1.0-dev
  unicode-data hershey-fonts-data
  libmad0-dev libspeex-dev libspeexdsp-dev
  libcurl4-openssl-dev libidn2-dev openssl
  libxml2-dev libicu-dev
  nettle-dev libgmp-dev
  coturn
  libswscale-dev libavcodec-dev
  xvfb x11-apps libx11-dev
  liblitehtml-dev libgumbo-dev weasyprint
  # peers the tests compare with (they skip without them)
  ffmpeg fonts-noto-cjk
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
