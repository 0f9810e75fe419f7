# Shared by scripts/walkthrough and scripts/doc-screenshots: an exam room on this machine. The exam computer and
# the invigilator's computer are two network namespaces joined by a veth pair; each gets the Debian package
# unpacked into a throw-away root (dpkg -x), so the machine itself stays as it is; the exam site is an HTTPS
# server (tests/tools/servedir) on the exam computer's loopback. Everything started here is stopped, and the
# namespaces and files removed, when the script ends. Needs root and an X display.

er_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
er_build=${VALMORA_BUILD_DIR:-$er_root/build}
er_work=$(mktemp -d /tmp/valmora-room.XXXXXX)
# The accounts' own data folder (user.ini, logs, crash reports, station.ini): the program folder is root's.
er_data=$er_work/home/.local/share/valmora
er_pids=()
er_netns=()

er_cleanup() {
  local pid ns
  for pid in "${er_pids[@]}"; do
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for ns in "${er_netns[@]}"; do
    ip netns delete "$ns" 2>/dev/null || true
  done
  [[ -n ${VALMORA_KEEP_ROOM:-} ]] && echo "kept $er_work" || rm -rf "$er_work"
}
trap er_cleanup EXIT
trap 'exit 130' INT TERM

step() { printf '\n== %s\n' "$*"; }
# The client's side of a failure, so that the message points at the cause: whether it still runs or how it
# ended, the end of what it printed and of its log, and its crash report if it wrote one.
er_client_report() {
  [[ -n ${er_client_pid:-} ]] || return 0
  local status=0 dump
  if kill -0 "$er_client_pid" 2>/dev/null; then
    echo "the client (pid $er_client_pid) is still running" >&2
  else
    wait "$er_client_pid" 2>/dev/null || status=$?
    if ((status > 128 && status != 255)); then
      echo "the client ended by signal $((status - 128)) ($(kill -l $((status - 128)) 2>/dev/null))" >&2
    elif ((status != 127)); then
      echo "the client ended with status $status" >&2
    fi
  fi
  echo "--- what the client printed (last 30 lines):" >&2
  tail -n 30 "$er_work/client.out" >&2 2>/dev/null
  echo "--- the client's log (last 30 lines):" >&2
  tail -n 30 "$er_data/log/Valmora.log" >&2 2>/dev/null
  dump=$(ls -t "$er_data"/dump/*.dmp 2>/dev/null | head -n1)
  if [[ -n $dump ]]; then
    echo "--- the client's crash report $dump (first 40 lines):" >&2
    head -n 40 "$dump" >&2
  fi
  return 0
}
fail() {
  echo "FAILED: $*" >&2
  er_client_report
  exit 1
}
# wait_for SECONDS WHAT COMMAND...: runs COMMAND until it succeeds.
wait_for() {
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "$what"
}
# wait_client SECONDS WHAT COMMAND...: as wait_for, while the client runs; a client that has ended fails at once.
wait_client() {
  local seconds=$1 what=$2 i
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" >/dev/null 2>&1 && return 0
    kill -0 "$er_client_pid" 2>/dev/null || { "$@" >/dev/null 2>&1 && return 0; fail "$what"; }
    sleep 0.1
  done
  fail "$what"
}
log_has() { grep -qF -- "$2" "$1" 2>/dev/null; }
admin() { "$er_exam/opt/valmora/valmora-admin" "$@"; }

# The package, unpacked once per computer, its folder prepared by the package's own script. The programs run as
# the account nobody, whose files go to its own data folder ($er_data) under the home it is given.
er_unpack() {
  cpack -G DEB --config "$er_build/CPackConfig.cmake" -B "$er_work/pkg" >"$er_work/cpack.log" 2>&1 ||
    { cat "$er_work/cpack.log" >&2; fail "cpack"; }
  er_deb=$(ls "$er_work"/pkg/valmora_*.deb)
  er_exam=$er_work/exam-pc
  er_station=$er_work/station-pc
  er_app=$er_exam/opt/valmora
  chmod 755 "$er_work"
  mkdir -p "$er_work/home"
  chown nobody:nogroup "$er_work/home"
  chmod 700 "$er_work/home"
  dpkg-deb -e "$er_deb" "$er_work/control"
  local computer
  for computer in "$er_exam" "$er_station"; do
    dpkg -x "$er_deb" "$computer"
    DPKG_ROOT=$computer "$er_work/control/postinst" configure
  done
  echo "installed $(basename "$er_deb") on the exam computer and the invigilator's computer"
  ls -ld "$er_app" "$er_app/Setting.ini"
}

# The command prefix that runs a program as the exam (or invigilator) account: each of them execs the next, so
# the program keeps the process id of the whole command.
er_account=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$er_work/home" TMPDIR="$er_work/home"
  XDG_RUNTIME_DIR="$er_work/home" XDG_CONFIG_HOME="$er_work/home/.config" GSETTINGS_BACKEND=keyfile
  QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu)

# Two namespaces of this run, one /30 between them; those left by runs that were killed are removed.
er_network() {
  local ns pid
  while read -r ns _; do
    pid=${ns#vlmroom-}
    pid=${pid%%-*}
    [[ $ns == vlmroom-* ]] && ! kill -0 "$pid" 2>/dev/null && ip netns delete "$ns" 2>/dev/null
  done < <(ip netns list)
  er_ns_exam=vlmroom-$$-exam
  er_ns_station=vlmroom-$$-station
  local net=$(($$ % 16384 * 4))
  er_ip_exam=10.213.$((net / 256)).$((net % 256 + 1))
  er_ip_station=10.213.$((net / 256)).$((net % 256 + 2))
  ip netns add "$er_ns_exam" && er_netns+=("$er_ns_exam")
  ip netns add "$er_ns_station" && er_netns+=("$er_ns_station")
  ip -n "$er_ns_exam" link add veth-exam type veth peer name veth-station netns "$er_ns_station"
  ip -n "$er_ns_exam" -batch - <<<"addr add $er_ip_exam/30 dev veth-exam
link set lo up
link set veth-exam up"
  ip -n "$er_ns_station" -batch - <<<"addr add $er_ip_station/30 dev veth-station
link set lo up
link set veth-station up"
  echo "exam computer $er_ip_exam, invigilator's computer $er_ip_station"
}

# The exam site: our own page, and the update server's files, over HTTPS with a self-signed certificate.
er_site() {
  er_site=$er_work/site
  mkdir -p "$er_site/static" "$er_site/files"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$er_work/site.key" -out "$er_work/site.crt" 2>/dev/null
  er_fingerprint=$(openssl x509 -in "$er_work/site.crt" -noout -fingerprint -sha256 | cut -d= -f2)
  cat >"$er_site/exam.html" <<'HTML'
<!DOCTYPE html>
<html lang="zh-CN">
<head><meta charset="utf-8"><title>第一考场 · 期末考试</title>
<style>
  body { font-family: "WenQuanYi Micro Hei", sans-serif; margin: 0; background: #f4f6f9; color: #1d2a3a; }
  header { background: #1f5fa8; color: #fff; padding: 18px 32px; font-size: 22px; }
  main { max-width: 760px; margin: 32px auto; background: #fff; padding: 24px 32px; border-radius: 6px; }
  li { margin: 10px 0; }
</style></head>
<body>
<header>第一考场 · 期末考试</header>
<main>
  <p>考生请在开考前核对座位号。本页由考点自己的服务器提供。</p>
  <ol><li>1 + 1 = ? <input></li><li>请写出你的学号：<input></li></ol>
  <p id="station">监考机：<span id="neipcs">（等待中）</span></p>
</main>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
<script>
  if (window.qt) new QWebChannel(qt.webChannelTransport, function (channel) {
    var bridge = channel.objects.qtbridge;
    function show(list) {
      document.getElementById('neipcs').textContent =
        list.length ? list.map(function (s) { return (s.auth ? s.auth + ' ' : '') + s.ip; }).join('，') : '（无）';
    }
    show(bridge.neipcs || []);
    bridge.neipcsChanged.connect(function () { show(bridge.neipcs || []); });
  });
</script>
</body>
</html>
HTML
  ip netns exec "$er_ns_exam" "$er_build/tests/bin/servedir" "$er_site" 8443 "$er_work/site.crt" "$er_work/site.key" \
    >"$er_work/site.log" 2>&1 &
  er_pids+=($!)
  wait_for 10 "the exam site did not start" grep -q serving "$er_work/site.log"
  echo "exam site https://127.0.0.1:8443/exam.html, certificate $er_fingerprint"
}

# Starts the client as the exam account on the exam computer with ARGS; its output goes to $er_work/client.out.
er_client() {
  ip netns exec "$er_ns_exam" "${er_account[@]}" "$er_app/Valmora" "$@" >>"$er_work/client.out" 2>&1 &
  er_client_pid=$!
  er_pids+=("$er_client_pid")
}

# The first visible top-level window whose name matches REGEX, or nothing.
window_named() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }

# The window manager's frame around WINDOW: its ancestor just below the root window.
frame_of() {
  local window=$1 parent root
  root=$(xwininfo -root | awk '/Window id:/ {print $4}')
  while parent=$(xwininfo -tree -id "$window" | awk '/Parent window id:/ {print $4}') && [[ -n $parent && $parent != "$root" ]]; do
    window=$parent
  done
  echo "$window"
}

# shot FILE [WINDOW]: the screen, or one window with its frame, into $er_shots (when set).
shot() {
  [[ -n ${er_shots:-} ]] || return 0
  local region=()
  if [[ -n ${2:-} ]]; then
    local info
    info=$(xwininfo -id "$(frame_of "$2")")
    region=(0 "$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")"
      "$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")"
      "$(awk '/^ *Width:/ {print $2}' <<<"$info")" "$(awk '/^ *Height:/ {print $2}' <<<"$info")")
  fi
  # The region is in the screen's pixels: the grabber must not scale it as the programs in the picture are.
  env -u QT_SCALE_FACTOR "$er_build/tests/bin/screenshot" "$er_shots/$1" "${region[@]}" && echo "screenshot $er_shots/$1"
}
