#!/usr/bin/env bash
# Installs a build into a staging root (as the package's files land) and runs
# the installed program's headless mode once against a local folder feed:
# one story posted to the installed wire store tool, one MP2 clip filed into
# an audio list made with the installed audio list tool (which proves the
# program finds its decoder library in its own installed folder). Then the
# Debian package is built and checked by lintian (any error or warning
# fails), the service units are checked by systemd-analyze (verify, and a
# security exposure of 2.0 or better), and a cycle runs under the unit's
# sandbox: with systemd-run where systemd runs, otherwise as an unprivileged
# user with the unit's umask, no new privileges and no capabilities.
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
template="$root/usr/lib/systemd/system/plumwire@.service"
grep -qx 'Environment=PLUMWIRE_HOME=/var/lib/plumwire/%i' "$template" || fail "the template unit's PLUMWIRE_HOME"
grep -qx 'StateDirectory=plumwire/%i' "$template" || fail "the template unit's StateDirectory"
for u in "$unit" "$template"; do
  for line in Type=notify WatchdogSec=3min UMask=0077 StateDirectoryMode=0700; do
    grep -qx "$line" "$u" || fail "$(basename "$u") lacks $line"
  done
done
for page in man1/plumwire.1.gz man1/plumwire-wirestore.1.gz man1/plumwire-audiolist.1.gz man5/plumwire.config.5.gz; do
  gzip -t "$root/usr/share/man/$page" || fail "manual page $page"
done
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

# The Debian package, as the package's users get it, checked by lintian.
if command -v lintian >/dev/null && command -v cpack >/dev/null; then
  (cd "$build" && cpack -G DEB -B "$tmp/pkg" >"$tmp/cpack.log" 2>&1) || { cat "$tmp/cpack.log"; fail "cpack"; }
  deb="$(find "$tmp/pkg" -maxdepth 1 -name 'plumwire_*.deb' | head -n1)"
  [ -n "$deb" ] || fail "no package was built"
  lintian --tag-display-limit 0 "$deb" >"$tmp/lintian.out" 2>&1 || true
  if grep -E '^(E|W): ' "$tmp/lintian.out"; then fail "lintian reports errors or warnings"; fi
  dpkg -c "$deb" | grep -q ' ./usr/share/man/man5/plumwire.config.5.gz$' || fail "the package lacks plumwire.config(5)"
else
  echo "SKIP: lintian or cpack missing"
fi

# The units: valid, and sandboxed to an exposure of 2.0 or better.
if command -v systemd-analyze >/dev/null; then
  for u in "$unit" "$template"; do
    name="$(basename "$u")"
    [ "$name" = "plumwire@.service" ] && name="plumwire@feed.service"
    cp "$u" "$tmp/$name"
    # The program's path is checked inside the staging root.
    sed -i "s|^ExecStart=/usr/|ExecStart=$root/usr/|" "$tmp/$name"
    systemd-analyze verify --man=no "$tmp/$name" >"$tmp/verify.out" 2>&1 || { cat "$tmp/verify.out"; fail "systemd-analyze verify $name"; }
    if [ -s "$tmp/verify.out" ]; then cat "$tmp/verify.out"; fail "systemd-analyze verify $name complains"; fi
    exposure="$(systemd-analyze security --offline=true "$tmp/$name" 2>&1 | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')"
    [ -n "$exposure" ] || fail "no exposure level for $name"
    awk -v e="$exposure" 'BEGIN { exit !(e <= 2.0) }' || fail "$name: exposure $exposure, 2.0 or better expected"
    echo "$name: exposure $exposure"
  done
fi

# One cycle under the unit's sandbox, with the unit's environment.
svc="$tmp/svc"
mkdir -p "$svc/home" "$svc/feed"
chmod 0711 "$tmp"
cp "$feed/story1.txt" "$svc/feed/story2.txt"
sed -i 's/posted this story/posted this story in the sandbox/' "$svc/feed/story2.txt"
cp "$data/audio/tone440_44k_mono.mp2" "$svc/feed/clip2.mp2"
"$root/usr/bin/plumwire-audiolist" create "$svc/home/Audio.nal" --capacity 10 --max-total 50000000 \
  --max-clip 10000000 >/dev/null
printf '[Plumwire]\r\nUseFtp=0\r\nBaseUrl=%s/\r\nWireStorePort=%s\r\nConnectTimeOut=5\r\nDataTimeout=5\r\nAudioListName=%s\r\nMetricsFile=%s\r\n' \
  "$svc/feed" "$port" "$svc/home/Audio.nal" "$svc/home/plumwire.prom" >"$svc/home/plumwire.config"
items_before=$(find "$tmp/store" -name 'item-*.txt' | wc -l)
status=0
if [ -d /run/systemd/system ] && command -v systemd-run >/dev/null && [ "$(id -u)" -eq 0 ]; then
  # The unit's own [Service] lines as properties, but the account, home and
  # restart handling of a one-off run.
  props=()
  while IFS= read -r line; do
    case "$line" in ''|'#'*|'['*) continue ;; esac
    case "${line%%=*}" in
      ExecStart|Environment|WorkingDirectory|StateDirectory|StateDirectoryMode|User|Group|Type|NotifyAccess|\
      WatchdogSec|TimeoutStartSec|Restart|RestartSec|RestartPreventExitStatus) continue ;;
    esac
    props+=(-p "$line")
  done < <(sed -n '/^\[Service\]/,/^\[Install\]/p' "$unit")
  chown -R nobody:nogroup "$svc"
  chmod 0700 "$svc/home"
  systemd-run --wait --collect --quiet --pipe -p Type=exec -p User=nobody -p Group=nogroup \
    -p "BindPaths=$tmp" -p "ReadWritePaths=$svc" -p "Environment=PLUMWIRE_HOME=$svc/home" \
    -p "WorkingDirectory=$svc/home" "${props[@]}" "$root/usr/lib/plumwire/plumwire" --headless --once \
    >"$tmp/svc.out" 2>&1 || status=$?
  how="systemd-run with the unit's sandbox"
elif [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
  chown -R nobody:nogroup "$svc"
  chmod 0700 "$svc/home"
  (umask 0077 && env -i PATH=/usr/bin:/bin PLUMWIRE_HOME="$svc/home" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups --no-new-privs --inh-caps=-all --bounding-set=-all \
    "$root/usr/lib/plumwire/plumwire" --headless --once) >"$tmp/svc.out" 2>&1 || status=$?
  how="the service's rights (an unprivileged user, umask 0077, no new privileges, no capabilities)"
else
  echo "SKIP: the sandboxed run needs root"
  how=""
fi
if [ -n "$how" ]; then
  [ "$status" -eq 0 ] || { cat "$tmp/svc.out"; fail "the sandboxed cycle ended with status $status"; }
  items=$(find "$tmp/store" -name 'item-*.txt' | wc -l)
  [ "$items" -eq $((items_before + 1)) ] || { cat "$tmp/svc.out"; fail "the sandboxed cycle posted $((items - items_before)) items, 1 expected"; }
  "$root/usr/bin/plumwire-audiolist" list "$svc/home/Audio.nal" | grep -q "^[0-9-]*	clip2	" \
    || fail "the sandboxed cycle did not file the clip"
  grep -q '^plumwire_stories_posted_total 1' "$svc/home/plumwire.prom" || fail "the sandboxed cycle's metrics"
  echo "sandboxed cycle: one story posted and one clip filed under $how"
fi
echo "PASS: installed layout, one story posted and one clip filed by the installed program"
