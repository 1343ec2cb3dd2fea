#!/usr/bin/env bash
# Installs into a temporary prefix that already holds folders of its own, as a fresh /usr/local does, then
# runs the installed Halcyra and ringhost with the build and source folders hidden (a private mount namespace
# lays empty folders over them): they must give what the build folder's programs give, stripped of their
# debug information. Then the uninstall must leave the prefix exactly as it was, and an install staged with
# DESTDIR must uninstall from the stage alone, never from the live prefix.
# Usage: installed_tree_test.sh BUILD_DIR SOURCE_DIR ROM
set -euo pipefail
build=$(realpath "$1")
source=$(realpath "$2")
rom=$3

fail() { echo "FAILED: $*" >&2; exit 1; }
for tool in unshare mount python3 readelf; do
  command -v "$tool" >/dev/null || fail "$tool is missing (tools/install-deps brings it)"
done
[ -f "$rom" ] || fail "the test cartridge $rom was not built"

work=$(mktemp -d)
manifest="$build/install_manifest.txt"
record="$build/install_record.txt"
# The user's own last install stays uninstallable.
mkdir "$work/saved"
for f in "$manifest" "$record"; do [ ! -f "$f" ] || cp "$f" "$work/saved/"; done
cleanup() {
  for f in "$manifest" "$record"; do
    if [ -f "$work/saved/${f##*/}" ]; then cp "$work/saved/${f##*/}" "$f"; else rm -f "$f"; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
uninstall() {
  env -u DESTDIR cmake -DMANIFEST="$manifest" -P "$source/cmake/Uninstall.cmake" >"$work/uninstall.log" 2>&1 \
    || { cat "$work/uninstall.log"; fail "uninstall"; }
}
# Every entry below a folder, with its type, and the content of its files.
listing() { (cd "$1" && find . -mindepth 1 -printf '%y %p\n' | sort && find . -type f -exec sha256sum {} + | sort); }

# As a fresh /usr/local: empty bin/, lib/ and share/man/, and another program's desktop entry.
prefix="$work/prefix"
mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/share/man" "$prefix/share/applications"
echo "[Desktop Entry]" >"$prefix/share/applications/other.desktop"
before=$(listing "$prefix")
env -u DESTDIR cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install"; }

# The layout, and nothing a test alone uses.
for f in bin/Halcyra lib/vestari/Halcyra lib/vestari/libhalcyra-ui.so lib/vestari/Halcyra-DOSBox-0.82.2.map \
         lib/vestari/Supermodel/bin/ringhost share/applications/org.vestari.Halcyra.desktop \
         share/metainfo/org.vestari.Halcyra.metainfo.xml share/icons/hicolor/scalable/apps/org.vestari.Halcyra.svg \
         share/icons/hicolor/256x256/apps/org.vestari.Halcyra.png; do
  [ -e "$prefix/$f" ] || fail "$f was not installed"
done
[ -d "$prefix/lib/vestari/cores" ] || fail "lib/vestari/cores was not made"
[ "$(readlink "$prefix/bin/Halcyra")" = "../lib/vestari/Halcyra" ] || fail "bin/Halcyra is not a relative link"
# Stripped in the install itself: no installed program or library carries debug information.
for f in lib/vestari/Halcyra lib/vestari/libhalcyra-ui.so lib/vestari/Supermodel/bin/ringhost; do
  sections=$(readelf -S -W "$prefix/$f") || fail "$f is not a program or library readelf can read"
  ! grep -q '\.debug_info' <<<"$sections" || fail "$f was installed with its debug information"
done
strays=$(cd "$prefix" && find . -type f | grep -iE 'test|fixture|fake|stand-?in|bench|harness|\.a$' || true)
[ -z "$strays" ] || fail "installed files only the tests use: $strays"
# The icon's PNG is the size its folder says.
python3 - "$prefix/share/icons/hicolor/256x256/apps/org.vestari.Halcyra.png" <<'PY' || fail "the 256 px icon is not a 256 x 256 PNG"
import struct, sys
data = open(sys.argv[1], 'rb').read(24)
assert data[:8] == b'\x89PNG\r\n\x1a\n' and data[12:16] == b'IHDR'
assert struct.unpack('>II', data[16:24]) == (256, 256)
PY

# The core runtime probe on the test cartridge, with Debian's Nestopia, from either tree.
cp "$rom" "$work/tone.nes"
probe() {
  env -i PATH=/usr/bin:/bin HOME="$work/home-$2" VESTARI_APP_SUPPORT_DIRECTORY="$work/home-$2/support" \
    VESTARI_CORE_RUNTIME_PROBE=1 VESTARI_CORE_PROBE_CONSOLE=nes VESTARI_CORE_PROBE_ROM="$work/tone.nes" \
    VESTARI_CORE_PROBE_FRAMES=60 "$1"
}
# Runs a command with the build and source folders out of reach.
hidden() {
  local userns=()
  [ "$(id -u)" -eq 0 ] || userns=(--map-root-user)
  unshare --mount "${userns[@]}" -- bash -c '
    set -e
    mount --make-rprivate /
    mount -t tmpfs none "$1"
    [ "$2" = "$1" ] || mount -t tmpfs none "$2" 2>/dev/null || true
    shift 2
    exec "$@"' hidden "$source" "$build" "$@"
}
hidden test ! -e "$build/app/Halcyra" || fail "the build folder is still reachable in the hidden run"
set +e
from_build=$(probe "$build/app/Halcyra" build); build_status=$?
from_install=$(hidden bash -c "$(declare -f probe); work='$work'; probe '$prefix/bin/Halcyra' installed"); install_status=$?
set -e
[ "$build_status" -eq 0 ] || fail "the probe from the build folder ended with $build_status: $from_build"
[ "$install_status" -eq 0 ] || fail "the installed probe ended with $install_status: $from_install"
[ "$(head -1 <<<"$from_install")" = VESTARI_CORE_RUNTIME_PROBE_OK ] || fail "installed probe: $from_install"
grep -qx 'coreType=Halcyra.NestopiaNESCore' <<<"$from_install" || fail "installed probe used another core: $from_install"
[ "$from_build" = "$from_install" ] || fail "the probes differ:
$(diff <(echo "$from_build") <(echo "$from_install"))"

# Without a display the window library itself says so: it was found and loaded beside the installed Halcyra.
set +e
no_display_build=$(env -i PATH=/usr/bin:/bin HOME="$work" "$build/app/Halcyra" 2>&1); no_display_build_status=$?
no_display_installed=$(hidden env -i PATH=/usr/bin:/bin HOME="$work" "$prefix/bin/Halcyra" 2>&1); no_display_installed_status=$?
set -e
grep -q 'Halcyra needs a graphical display' <<<"$no_display_installed" \
  || fail "the installed window library did not start: $no_display_installed"
[ "$no_display_installed" = "$no_display_build" ] && [ "$no_display_installed_status" -eq "$no_display_build_status" ] \
  || fail "without a display the installed Halcyra said: $no_display_installed"

# ringhost without arguments: its usage and status 64, as from the build folder (argv[0] aside).
set +e
build_usage=$("$build/ringhost/ringhost" 2>&1); build_usage_status=$?
installed_usage=$(hidden "$prefix/lib/vestari/Supermodel/bin/ringhost" 2>&1); installed_usage_status=$?
set -e
[ "$build_usage_status" -eq 64 ] || fail "ringhost from the build folder ended with $build_usage_status"
[ "$installed_usage_status" -eq "$build_usage_status" ] || fail "installed ringhost ended with $installed_usage_status"
[ "${installed_usage/$prefix\/lib\/vestari\/Supermodel\/bin\/ringhost/ringhost}" = \
  "${build_usage/$build\/ringhost\/ringhost/ringhost}" ] || fail "ringhost usage differs: $installed_usage"

# The uninstall removes exactly what the install wrote and the folders it made; the prefix's own stay.
uninstall
after=$(listing "$prefix")
[ "$after" = "$before" ] || fail "the uninstall did not leave the prefix as it was:
$(diff <(echo "$before") <(echo "$after"))"

# Staged with DESTDIR into a prefix that holds another install's bin/Halcyra: the uninstall, run without
# DESTDIR, empties the stage and leaves the live prefix alone.
stage="$work/stage"
live="$work/live"
mkdir -p "$stage" "$live/bin"
echo "another install" >"$live/bin/Halcyra"
live_before=$(listing "$live")
DESTDIR="$stage" cmake --install "$build" --prefix "$live" >"$work/install.log" 2>&1 \
  || { cat "$work/install.log"; fail "the staged install"; }
[ -L "$stage$live/bin/Halcyra" ] || fail "the staged install wrote no bin/Halcyra in the stage"
[ "$(listing "$live")" = "$live_before" ] || fail "the staged install wrote into the live prefix"
uninstall
left=$(cd "$stage" && find . -mindepth 1)
[ -z "$left" ] || fail "the uninstall of the staged install left in the stage: $left"
[ "$(listing "$live")" = "$live_before" ] || fail "the uninstall of the staged install touched the live prefix:
$(diff <(echo "$live_before") <(listing "$live"))"
echo "installed tree: stripped, probe, ringhost and uninstall as from the build folder; staged install and uninstall in the stage alone"
