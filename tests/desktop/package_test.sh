#!/usr/bin/env bash
# The Debian package end to end: builds it with CPack from this build tree, checks its fields,
# contents and that apt can install it here, that lintian finds no error or warning and
# appstreamcli accepts its metainfo, unpacks it into a scratch root, asks the unpacked program
# its version and help without a display, and starts it through its desktop launcher, headless,
# over the supplied archive.
# Usage: package_test.sh BUILD_DIR CPACK
set -euo pipefail
build=$1
cpack=$2
scratch=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Building.
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack did not build the package"
fi
arch=$(dpkg --print-architecture)
deb=$scratch/pkg/corvane-archive_1.1.0_$arch.deb
[ -f "$deb" ] || { ls "$scratch/pkg" >&2; fail "no $(basename "$deb")"; }

# Fields. The shared libraries give Qt, libjpeg and libcurl; fonts and xdg-open are declared.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = corvane-archive ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = 1.1.0 ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
[ "$(field Maintainer)" = "Corvane Press <archive@corvane.example.com>" ] || fail "Maintainer is '$(field Maintainer)'"
# Whole outputs are read before matching: under pipefail, a reader that stops early would make
# the writer die of SIGPIPE and fail the check by chance.
description=$(field Description)
[ "${description%%$'\n'*}" = 'article archive of the Corvane periodical' ] || fail "Description: $description"
[ "$(field Description | wc -l)" -gt 5 ] || fail "no long description"
depends=$(field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
for need in libqt6core6 libqt6gui6 libqt6widgets6 libqt6printsupport6 libjpeg62-turbo libcurl4 \
            libc6 libstdc++6 fonts-liberation2 fontconfig xdg-utils; do
  grep -qx "$need" <<<"$depends" || fail "Depends lacks $need: $(field Depends)"
done

# Contents: the program in its private folder with the engine beside it, reached from bin by a
# relative link; nothing of the build (tests, headers, static libraries) comes along.
dpkg-deb -c "$deb" | awk '{ $1=$2=$3=$4=$5=""; sub(/^ +/, ""); print }' | sed 's|^\./|/|' >"$scratch/contents"
for path in \
    '/usr/bin/corvane-archive -> ../lib/corvane-archive/corvane-archive' \
    /usr/bin/corvane-archive-launch /usr/bin/corvane-dbf \
    /usr/lib/corvane-archive/corvane-archive /usr/lib/corvane-archive/libcorvane-engine.so \
    /usr/share/applications/corvane-archive.desktop \
    /usr/share/icons/hicolor/16x16/apps/corvane-archive.png \
    /usr/share/icons/hicolor/32x32/apps/corvane-archive.png \
    /usr/share/icons/hicolor/256x256/apps/corvane-archive.png \
    /usr/share/corvane-archive/archive/RAZADADE.DBF /usr/share/corvane-archive/archive/RAZADADE.MDX \
    /usr/share/corvane-archive/archive/Search.DBF /usr/share/corvane-archive/archive/Search.MDX \
    /usr/share/man/man1/corvane-dbf.1.gz /usr/share/man/man1/corvane-archive.1.gz \
    /usr/share/man/man1/corvane-archive-launch.1.gz /usr/share/doc/corvane-archive/copyright \
    /usr/share/doc/corvane-archive/changelog.gz \
    /usr/share/metainfo/com.example.corvane.archive.metainfo.xml \
    /usr/share/bash-completion/completions/corvane-dbf \
    /usr/share/lintian/overrides/corvane-archive; do
  grep -qxF "$path" "$scratch/contents" || fail "the package lacks $path"
done
if grep -Ev '^/usr/(bin|lib/corvane-archive|share/(applications|icons|corvane-archive|man|doc|metainfo|bash-completion|lintian))(/|$)|^/$|^/usr/$|^/usr/(lib|share)/$' \
     "$scratch/contents" >"$scratch/stray"; then
  cat "$scratch/stray" >&2
  fail "the package holds files outside its places"
fi

# The engine library is private to the program (not in ldconfig's folders): no maintainer
# script calls ldconfig for it, and the package has no maintainer scripts at all.
dpkg-deb -e "$deb" "$scratch/control"
for script in preinst postinst prerm postrm; do
  [ ! -e "$scratch/control/$script" ] || fail "the package has a $script script"
done
[ "$(field Depends | grep -c 'libc6')" = 1 ] || fail "Depends lacks the libraries' packages: $(field Depends)"

# lintian, Debian's package checker, reports no error and no warning, and none of the notes
# either (the hardening flags, .comment sections and spelling are notes): the package's
# overrides name the tags a given text forces, each with its reason, and must still match.
lintian --fail-on error,warning --display-info "$deb" >"$scratch/lintian.log" 2>&1 \
  || { cat "$scratch/lintian.log" >&2; fail "lintian"; }
# A spelling note on a binary is left out: the compiler stores short texts as immediate words,
# so lintian's pass over the binary's strings meets fragments of words ("optio" of "option"),
# and which fragments appear changes with any message. Fortified calls need an optimised build,
# so a package made from a Debug build lacks them by nature.
ignored='spelling-error-in-binary'
if grep -qx 'CMAKE_BUILD_TYPE:STRING=Debug' "$build/CMakeCache.txt"; then
  ignored="$ignored|hardening-no-fortify-functions"
fi
if grep -E '^(E|W|I): ' "$scratch/lintian.log" | grep -Ev ": ($ignored) " >&2; then
  fail "lintian reports tags"
fi

# apt resolves every dependency on this machine (a simulated install changes nothing). It is
# asked as if corvane-archive were not installed, whatever this machine has: against a copy of
# dpkg's status without that package, an installed copy would make apt answer "already the
# newest version" and install nothing.
awk -v RS= -v ORS='\n\n' '!/(^|\n)Package: corvane-archive\n/' /var/lib/dpkg/status >"$scratch/status"
apt-get -o Dir::State::status="$scratch/status" install --simulate "$deb" >"$scratch/apt.log" 2>&1 \
  || { cat "$scratch/apt.log" >&2; fail "apt-get cannot install the package"; }
grep -q '^Inst corvane-archive ' "$scratch/apt.log" || { cat "$scratch/apt.log" >&2; fail "apt-get would not install corvane-archive"; }

# Unpacked into a scratch root: the launcher entry is valid and names what is there.
root=$scratch/root
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/corvane-archive.desktop" || fail "desktop-file-validate"
# The metainfo: valid for software centres (no network: its addresses are not fetched), and it
# names the launcher that is installed.
metainfo=$root/usr/share/metainfo/com.example.corvane.archive.metainfo.xml
appstreamcli validate --no-net "$metainfo" >"$scratch/appstream.log" 2>&1 \
  || { cat "$scratch/appstream.log" >&2; fail "appstreamcli validate"; }
launchable=$(sed -n 's|.*<launchable type="desktop-id">\(.*\)</launchable>.*|\1|p' "$metainfo")
[ -f "$root/usr/share/applications/$launchable" ] || fail "the metainfo's launcher $launchable is not installed"
# The program answers --version and --help on the terminal without a display and exits 0.
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/corvane-archive" --version) \
  || fail "corvane-archive --version exited $?"
[ "$version" = 'corvane-archive 1.1.0' ] || fail "corvane-archive --version: $version"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/corvane-archive" --help) \
  || fail "corvane-archive --help exited $?"
[ "${help%%$'\n'*}" = 'Usage: corvane-archive [--version | --help]' ] || fail "corvane-archive --help: $help"
# The table tool's completion loads in bash and completes its commands.
completion=$(bash -c 'complete() { :; }; _init_completion() { :; }; source "$1" && declare -F _corvane_dbf' sh \
  "$root/usr/share/bash-completion/completions/corvane-dbf") || fail "the completion script does not load"
[ "$completion" = _corvane_dbf ] || fail "the completion script defines no _corvane_dbf"
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/usr/share/applications/corvane-archive.desktop")
[ -x "$root/usr/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not an installed program"
[ "$("$root/usr/bin/corvane-dbf" --version)" = 'corvane-dbf 1.1.0' ] || fail "corvane-dbf --version"

# Started by its launcher with a fresh data folder, the installed program makes the reader's
# archive folder, copies the supplied archive there, loads the engine from its own folder and
# opens the article table (both of its files are held open).
export XDG_DATA_HOME=$scratch/data HOME=$scratch/home QT_QPA_PLATFORM=offscreen
mkdir -p "$HOME"
archive=$XDG_DATA_HOME/corvane-archive
start() {
  "$root/usr/bin/corvane-archive-launch" >"$scratch/program.log" 2>&1 &
  pid=$!
}
# Waits until the program holds the article table's two files open.
wait_open() {
  for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || { cat "$scratch/program.log" >&2; fail "the program ended"; }
    fds=$(ls -l "/proc/$pid/fd" 2>/dev/null || true)
    if grep -q "$archive/RAZADADE.DBF\$" <<<"$fds" && grep -q "$archive/RAZADADE.MDX\$" <<<"$fds"; then
      return 0
    fi
    sleep 0.1
  done
  cat "$scratch/program.log" >&2
  fail "the program did not open $archive/RAZADADE.DBF"
}
stop() { kill "$pid"; wait "$pid" 2>/dev/null || true; pid=; }

start
wait_open
for f in RAZADADE.DBF RAZADADE.MDX Search.DBF Search.MDX; do
  cmp -s "$archive/$f" "$root/usr/share/corvane-archive/archive/$f" || fail "$f was not copied to the archive folder"
  [ -w "$archive/$f" ] || fail "$f in the archive folder is not writable"
done
[ "$(readlink "/proc/$pid/cwd")" = "$archive" ] || fail "the program runs in $(readlink "/proc/$pid/cwd")"
grep -q " $root/usr/lib/corvane-archive/libcorvane-engine.so\$" "/proc/$pid/maps" || fail "the engine was not loaded from the installed folder"
sleep 2
kill -0 "$pid" 2>/dev/null || { cat "$scratch/program.log" >&2; fail "the program ended"; }
stop

# A reader's archive is never overwritten: a changed table stays, and a table whose index is
# missing gets no supplied index beside it.
"$root/usr/bin/corvane-dbf" append "$archive/RAZADADE.DBF" MO=12 YEAR=2030 PAGE=01 TITLE=Mine KEY=20301201 >/dev/null
before=$(md5sum <"$archive/RAZADADE.DBF")
rm "$archive/Search.MDX"
start
wait_open
stop
[ "$(md5sum <"$archive/RAZADADE.DBF")" = "$before" ] || fail "the reader's RAZADADE.DBF was overwritten"
[ ! -e "$archive/Search.MDX" ] || fail "a supplied Search.MDX was put beside the reader's Search.DBF"
echo "package test passed"
