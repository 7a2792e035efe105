#!/usr/bin/env bash
# Installs what building, running and testing Corvane Archive needs on Debian 12.
# Idempotent and quiet when everything is already there. Run as root (or with sudo on PATH).
set -euo pipefail

packages=(
  # build
  cmake ninja-build g++ pkg-config
  qt6-base-dev libjpeg62-turbo-dev libcurl4-openssl-dev libcups2-dev
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  libsqlite3-dev sqlite3 hyperfine
  # interoperability with other dBase software; Free Pascal's TDbf makes test tables at build time
  python3 python3-dbf python3-dbfread libdbd-xbase-perl fp-compiler fp-units-db
  # headless windows, screenshots, printing, web-address handlers, TLS test server
  xvfb xauth x11-utils xdotool imagemagick cups cups-client printer-driver-cups-pdf poppler-utils
  xdg-utils openssl ca-certificates
  # fonts: Arial's metric twin (Georgia's comes from npm below)
  fonts-liberation2 fontconfig
  # the Debian package and the desktop: building and checking the package (lintian, the
  # AppStream metainfo), the launcher entry, the manual page, the table tool's bash completion,
  # the windows over the accessibility bus
  dpkg-dev lintian appstream desktop-file-utils groff-base bash-completion dbus at-spi2-core
  python3-pyatspi
)
# npm fetches the Georgia twin below; a machine may already have it from another Node.js package.
command -v npm >/dev/null 2>&1 || packages+=(npm)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Georgia's metric-compatible twin (Gelasio, OFL-1.1) is not packaged by Debian 12; the npm
# registry carries it. fontconfig's metric aliases then resolve "Georgia" to it.
fontdir=/usr/local/share/fonts/gelasio
if [ ! -f "$fontdir/gelasio-latin-400-italic.woff" ]; then
  echo "install-deps: installing the Gelasio font"
  tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && npm pack --silent @fontsource/gelasio@5.3.0 >/dev/null)
  tar -xzf "$tmp"/fontsource-gelasio-5.3.0.tgz -C "$tmp"
  as_root mkdir -p "$fontdir"
  as_root cp "$tmp"/package/files/gelasio-latin-{400,700}-{normal,italic}.woff \
             "$tmp"/package/files/gelasio-latin-ext-{400,700}-{normal,italic}.woff \
             "$tmp"/package/LICENSE "$fontdir"/
  as_root fc-cache -f "$fontdir" >/dev/null
fi
