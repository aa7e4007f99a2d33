#!/usr/bin/env bash
# Installs a build into a staging root (as the package's files land) and runs
# the installed program's headless mode once against a local folder feed:
# one story posted to the installed wire store tool, one MP2 clip filed into
# an audio list made with the installed audio list tool (which proves the
# program finds its decoder library in its own installed folder).
#
#   install_and_run.sh BUILD_DIR TEST_DATA_DIR
set -euo pipefail
build="$1"
data="$2"

tmp="$(mktemp -d)"
ws_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$ws_pid" ]; then kill "$ws_pid" 2>/dev/null || true; wait "$ws_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

root="$tmp/root"
DESTDIR="$root" cmake --install "$build" --prefix /usr >"$tmp/install.log" || { cat "$tmp/install.log"; fail "install"; }

# The layout: the program, its decoder library and the tools in one folder.
for f in usr/lib/plumwire/plumwire usr/lib/plumwire/wirestore usr/lib/plumwire/audiolist usr/bin/plumwire; do
  [ -x "$root/$f" ] || fail "$f is missing or not executable"
done
[ -f "$root/usr/lib/plumwire/libmp3dec.so" ] || fail "libmp3dec.so is not beside the program"
for tool in wirestore audiolist; do
  [ "$(readlink "$root/usr/bin/plumwire-$tool")" = "../lib/plumwire/$tool" ] || fail "plumwire-$tool link"
done
[ -f "$root/usr/share/applications/plumwire.desktop" ] || fail "desktop entry"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/plumwire.svg" ] || fail "icon"
[ -f "$root/usr/lib/sysusers.d/plumwire.conf" ] || fail "sysusers entry"
unit="$root/usr/lib/systemd/system/plumwire.service"
grep -qx 'ExecStart=/usr/lib/plumwire/plumwire --headless' "$unit" || fail "the unit's ExecStart: $(grep ExecStart "$unit")"
grep -qx 'Environment=PLUMWIRE_HOME=/var/lib/plumwire' "$unit" || fail "the unit's PLUMWIRE_HOME"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$root/usr/share/applications/plumwire.desktop" || fail "desktop entry is invalid"
fi

# The installed wire store tool on a free port; it exits when this script's
# end closes its standard input.
mkdir -p "$tmp/store"
mkfifo "$tmp/ws.in"
"$root/usr/bin/plumwire-wirestore" --store "$tmp/store" --watch-stdin <"$tmp/ws.in" >"$tmp/ws.out" 2>&1 &
ws_pid=$!
exec 3>"$tmp/ws.in"
port=""
for _ in $(seq 1 200); do
  port="$(sed -n 's/^PORT \([0-9][0-9]*\).*/\1/p' "$tmp/ws.out" | head -n1)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { cat "$tmp/ws.out"; fail "the wire store did not start"; }

# A home with settings for a local folder feed of one story and one clip.
home="$tmp/home"
feed="$tmp/feed"
mkdir -p "$home" "$feed"
printf '\001ZCZC\r\nA Packaged story\r\nThe packaged program posted this story from a staging root today.\r\nNNNN\r\n' \
  >"$feed/story1.txt"
cp "$data/audio/tone440_44k_mono.mp2" "$feed/clip1.mp2"
"$root/usr/bin/plumwire-audiolist" create "$home/Audio.nal" --capacity 10 --max-total 50000000 \
  --max-clip 10000000 >/dev/null
printf '[Plumwire]\r\nUseFtp=0\r\nBaseUrl=%s/\r\nWireStorePort=%s\r\nConnectTimeOut=5\r\nDataTimeout=5\r\nAudioListName=%s\r\n' \
  "$feed" "$port" "$home/Audio.nal" >"$home/plumwire.config"

status=0
PLUMWIRE_HOME="$home" "$root/usr/bin/plumwire" --headless --once >"$tmp/run.out" 2>"$tmp/run.err" || status=$?
cat "$tmp/run.out"
[ "$status" -eq 0 ] || { cat "$tmp/run.err"; fail "plumwire --headless --once ended with status $status"; }
items=$(find "$tmp/store" -name 'item-*.txt' | wc -l)
[ "$items" -eq 1 ] || fail "$items items posted, 1 expected"
"$root/usr/bin/plumwire-audiolist" list "$home/Audio.nal" >"$tmp/list.out"
grep -q "^[0-9-]*	clip1	" "$tmp/list.out" || { cat "$tmp/list.out"; fail "the clip was not filed"; }
[ -f "$home/Qr4TextCacheList.csv" ] && [ -f "$home/plumwire.logfile" ] || fail "the program's files are not in PLUMWIRE_HOME"

# Without PLUMWIRE_HOME the wrapper gives the user a folder of their own.
status=0
env -u PLUMWIRE_HOME XDG_DATA_HOME="$tmp/xdg" "$root/usr/bin/plumwire" --headless --once >"$tmp/xdg.out" 2>&1 || status=$?
[ "$status" -eq 78 ] || { cat "$tmp/xdg.out"; fail "without settings: status $status, 78 expected"; }
# The settings are checked first: the message names the default home, and nothing is made there.
grep -q "\"$tmp/xdg/plumwire/plumwire.config\" could not be accessed" "$tmp/xdg.out" || { cat "$tmp/xdg.out"; fail "the wrapper's default home was not used"; }
[ ! -e "$tmp/xdg/plumwire/plumwire.logfile" ] || fail "files were made without settings"
[ ! -e "$root/usr/lib/plumwire/plumwire.logfile" ] || fail "the program wrote into its installed folder"
echo "PASS: installed layout, one story posted and one clip filed by the installed program"
