#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, only when missing.
set -euo pipefail
pkgs=(
  g++ cmake ninja-build ccache mold pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libgc-dev
  libssl-dev zlib1g-dev lzma-dev tzdata
  # the zip archive tests compare with Info-ZIP's tools, the upload bench with curl
  zip unzip curl
  libpixman-1-dev libpng-dev libcairo2-dev libpcre2-dev
  libjpeg62-turbo-dev libgif-dev libturbojpeg0-dev libjpeg-turbo-progs libjxr-dev libjxr-tools
  libsdl2-dev libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri glslang-tools
  libfreetype-dev fonts-dejavu-core fonts-freefont-otf libfontconfig-dev libharfbuzz-dev libpango1.0-dev
  unicode-data hershey-fonts-data
  libmad0-dev libspeex-dev libspeexdsp-dev
  libcurl4-openssl-dev libidn2-dev openssl
  libxml2-dev libicu-dev
  # the SQL engine (SQLCipher's SQLite), the stock sqlite3 tool its tests compare
  # plain files with, and the engine's own sqlcipher tool for keyed ones
  libsqlcipher-dev sqlite3 sqlcipher
  nettle-dev libgmp-dev
  coturn
  libswscale-dev libavcodec-dev libswresample-dev libavformat-dev
  xvfb x11-apps libx11-dev gdb libgtk-3-dev
  liblitehtml-dev libgumbo-dev weasyprint
  # peers the tests compare with (they skip without them)
  ffmpeg fonts-noto-cjk
  # the media server publishing is tested against (started by the test,
  # never as a service)
  nginx-light libnginx-mod-rtmp
  # the colour emoji face the fallback-against-fontconfig test meets (strikes
  # only: no device font, so emoji fall back to outline faces)
  fonts-noto-color-emoji
  # the game's spoken sounds (tools/gameassets)
  espeak-ng
  # the benchmarks' script peers (bench/*_peer.js; they skip without it)
  nodejs
  # the block encoder's peer and the pictures it is compared on
  libsquish-dev imagemagick-6-doc adwaita-icon-theme
  # the mini games' physics (game/physics/core)
  libbox2d-dev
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
  # Servers among the packages (the media server, the TURN relay) are started
  # by the tests that use them on ports of their own, never as services: the
  # standard policy hook keeps their installs from starting one (where the
  # machine has no hook of its own).
  policy=/usr/sbin/policy-rc.d
  own_policy=""
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null && $sudo chmod 755 "$policy" && own_policy=1
  fi
  status=0
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  [ -z "$own_policy" ] || $sudo rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
fi

# Two AMF3 codecs from the npm registry, the telemetry AMF3 tests' peers
# (src/diagnostics/amf3/testdata/amf3_node_peer.js), pinned, outside the tree.
# Without node, npm or the registry the tests that use them skip.
peers=${TQ_NODE_PEERS:-$HOME/.cache/tq-node-peers}
peer_set="amf3-ts@1.1.0 @astronautlabs/amf@0.0.6"
if command -v npm >/dev/null 2>&1 && [ "$(cat "$peers/.installed" 2>/dev/null)" != "$peer_set" ]; then
  mkdir -p "$peers"
  # shellcheck disable=SC2086
  if (cd "$peers" && npm install --no-audit --no-fund --no-save --silent $peer_set >/dev/null 2>&1); then
    echo "$peer_set" >"$peers/.installed"
  else
    echo "deps: the node AMF3 peers could not be installed (their tests skip)" >&2
  fi
fi
