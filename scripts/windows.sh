#!/usr/bin/env bash
# Cross-builds the client for Windows x86-64 on Debian: build/windows/src/zorarezo/zorarezo.exe,
# linked statically (it needs no DLL beyond the system's). libcurl comes from Debian's own
# curl source package, built once with Schannel for TLS and kept in build/curl-windows.
# With --tests it also builds the unit tests, which run under wine (scripts/wine.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/dipendenze.sh

ZORAREZO_PACCHETTI_WINDOWS=(g++-mingw-w64-x86-64-posix mingw-w64-tools dpkg-dev
  debian-archive-keyring)
ZORAREZO_ARCHIVIO_DEBIAN=${ZORAREZO_ARCHIVIO_DEBIAN:-http://deb.debian.org}

radice=$PWD
toolchain=$radice/cmake/mingw-w64.cmake
curl_prefisso=$radice/build/curl-windows
costruzione=$radice/build/windows
lavori=${ZORAREZO_LAVORI:-2}

# The source comes through a private sources list and lists directory, so the machine's
# apt configuration and package lists stay as they are.
scarica_sorgente_curl() {
  local apt=$1/apt
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/parti"
  local firma=/usr/share/keyrings/debian-archive-keyring.gpg
  cat >"$apt/sources.list" <<FINE
deb-src [signed-by=$firma] $ZORAREZO_ARCHIVIO_DEBIAN/debian bookworm main
deb-src [signed-by=$firma] $ZORAREZO_ARCHIVIO_DEBIAN/debian bookworm-updates main
deb-src [signed-by=$firma] $ZORAREZO_ARCHIVIO_DEBIAN/debian-security bookworm-security main
FINE
  local opzioni=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/parti"
    -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache")
  apt-get "${opzioni[@]}" update -qq >&2
  (cd "$1" && apt-get "${opzioni[@]}" source -qq curl >&2)
}

# HTTP and HTTPS only, TLS from Schannel; every optional codec and protocol off, so the
# static library needs nothing but system DLLs. Schannel reads the system's certificate
# store, hence no bundle.
costruisci_curl() {
  [ -f "$curl_prefisso/lib/libcurl.a" ] && return 0
  local lavoro=$radice/build/curl-windows-sorgente
  rm -rf "$lavoro" && mkdir -p "$lavoro"
  scarica_sorgente_curl "$lavoro"
  local sorgente
  sorgente=$(find "$lavoro" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n1)
  cmake -S "$sorgente" -B "$lavoro/costruzione" -G Ninja -Wno-dev \
    -C "$radice/cmake/curl-mingw-w64-cache.cmake" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$curl_prefisso" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DUSE_NGTCP2=OFF \
    -DUSE_QUICHE=OFF -DUSE_LIBIDN2=OFF -DUSE_WIN32_IDN=OFF -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DCURL_USE_GSSAPI=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNIX_SOCKETS=OFF \
    -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none >&2
  cmake --build "$lavoro/costruzione" -j "$lavori" >&2
  cmake --install "$lavoro/costruzione" >&2
  rm -rf "$lavoro"
}

prove=OFF
bersagli=(--target zorarezo)
if [ "${1:-}" = --tests ]; then
  prove=ON
  bersagli=()
fi

if [ "$prove" = ON ]; then
  # The build lists the tests by running them, so wine must be ready before it.
  installa_mancanti "${ZORAREZO_PACCHETTI_WINDOWS[@]}" wine64 libgnutls30
  scripts/wine.sh --prepara
else
  installa_mancanti "${ZORAREZO_PACCHETTI_WINDOWS[@]}"
fi
inizio=$SECONDS
costruisci_curl
echo "--- libcurl for Windows ready after $((SECONDS - inizio)) s" >&2
cmake -S . -B "$costruzione" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DZORAREZO_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DZORAREZO_TESTS=$prove -DCURL_DIR="$curl_prefisso/lib/cmake/CURL" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$radice/scripts/wine.sh" >&2
cmake --build "$costruzione" -j "$lavori" "${bersagli[@]}" >&2
echo "--- client built after $((SECONDS - inizio)) s" >&2
echo "$costruzione/src/zorarezo/zorarezo.exe"
