#!/usr/bin/env bash
# Runs Tunnelex for real: sets the machine up and builds (as ./test.sh does), starts the fake service, the
# extension `tunnelex` and the containing app's stand-in, sends traffic through the tunnel, prints what happens,
# stops everything and leaves nothing behind.
#
# As root with /dev/net/tun and iproute2, everything runs in a network namespace of its own: the extension's
# packets go through a real TUN device there, probed with ping and a UDP exchange. Otherwise (or with
# --in-memory) the packets stay in a flow in memory, where the system's stand-in plays the device.
#
# Usage: ./run.sh [--options FILE] [--port PORT] [--in-memory] [--build-dir DIR] [--probe COUNT] [--logs]
#   --options FILE   start options (an XML property list) naming the service to use instead of the fake one;
#                    the tunnel then runs in the machine's own namespace, in memory
#   --port PORT      the fake service's port on 127.0.0.1 (default: any free one)
#   --in-memory      keep the packets in memory even as root
#   --build-dir DIR  use the programs already built there instead of setting up and building
#   --probe COUNT    echo requests to send through the tunnel (default 3)
#   --logs           the extension forwards its engine's log lines to the app, which shows them (logging mode 1)
# Through a TUN device the start options turn the tunnel's periodic health check on, as the app does.
# Exits 0 when traffic went through the tunnel both ways, non-zero with the reason otherwise.
set -uo pipefail
cd "$(dirname "$0")"

say() { printf 'run.sh: %s\n' "$*"; }
die() { printf 'run.sh: %s\n' "$*" >&2; finish "${2:-1}"; }

options_file=""
port=0
in_memory=0
build_dir=""
probe=3
logs=0
health_check_seconds=5
while (($#)); do
  case "$1" in
    --options) options_file="${2:-}"; shift 2 || { say "--options needs a file" >&2; exit 64; } ;;
    --port) port="${2:-}"; shift 2 || { say "--port needs a number" >&2; exit 64; } ;;
    --in-memory) in_memory=1; shift ;;
    --logs) logs=1; shift ;;
    --build-dir) build_dir="${2:-}"; shift 2 || { say "--build-dir needs a folder" >&2; exit 64; } ;;
    --probe) probe="${2:-}"; shift 2 || { say "--probe needs a count" >&2; exit 64; } ;;
    -h|--help) sed -n '2,19p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) say "unknown argument: $1 (see ./run.sh --help)" >&2; exit 64 ;;
  esac
done
[[ "$port" =~ ^[0-9]+$ ]] && ((port <= 65535)) || { say "bad --port: $port" >&2; exit 64; }
[[ "$probe" =~ ^[0-9]+$ ]] && ((probe >= 1 && probe <= 100)) || { say "bad --probe: $probe" >&2; exit 64; }
if [[ -n "$options_file" ]]; then
  [[ -r "$options_file" && -f "$options_file" ]] || { say "cannot read the options file $options_file" >&2; exit 66; }
  options_file="$(realpath "$options_file")"
fi

if [[ -z "$build_dir" ]]; then
  ./setup.sh default || { say "setting up failed" >&2; exit 1; }
  build_dir="build/default"
fi
build_dir="$(realpath "$build_dir")"
tunnelex="$build_dir/iPhone/Shared/Subscriptions/Tunnelex.systemextension/Contents/MacOS/tunnelex"
app="$build_dir/testing/containing_app/containing_app"
fake="$build_dir/testing/fake_service/fake_service"
for program in "$tunnelex" "$app" "$fake"; do
  [[ -x "$program" ]] || { say "not built: $program" >&2; exit 1; }
done
service_name="$(grep -A1 '<key>NEMachServiceName</key>' "$(dirname "$tunnelex")/../Info.plist" |
  sed -n 's:.*<string>\(.*\)</string>.*:\1:p')"
[[ -n "$service_name" ]] || { say "the extension's Info.plist names no mach service" >&2; exit 1; }

# Everything of this run: its folder (the system root of the stand-ins), its namespace, its processes.
run_dir="$(mktemp -d "${TMPDIR:-/tmp}/vt-run.XXXXXX")"
chmod 755 "$run_dir"
namespace=""
pids=()
tail_pid=""
finished=0

stop_pid() {  # TERM, then KILL when it does not end in time
  local pid="$1" limit="$2" i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null
  for ((i = 0; i < limit * 10; i++)); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 0
}

drop_namespace() {
  ip netns del "$namespace" 2>/dev/null
  rm -rf "/etc/netns/$namespace"
}

finish() {
  local code="$1" pid
  ((finished)) && exit "$code"
  finished=1
  trap '' INT TERM
  # The app first, so that it asks for the stop (not waited for long after an interruption: an engine may be
  # waiting for a service that does not answer); then what is left, newest first.
  local app_limit=15
  ((code == 130 || code == 143)) && app_limit=3
  [[ -n "${app_pid:-}" ]] && stop_pid "$app_pid" "$app_limit"
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}" 5; done
  [[ -n "$tail_pid" ]] && { kill "$tail_pid" 2>/dev/null; wait "$tail_pid" 2>/dev/null; }
  if [[ -n "$namespace" ]]; then
    ip netns pids "$namespace" 2>/dev/null | while read -r pid; do kill -KILL "$pid" 2>/dev/null; done
    drop_namespace
  fi
  if ((code != 0)) && [[ -s "$run_dir/tunnelex.log" ]]; then
    say "the extension's last lines:" >&2
    tail -n 8 "$run_dir/tunnelex.log" | sed 's/^/  /' >&2
  fi
  [[ -n "${VT_RUN_KEEP:-}" ]] && say "kept $run_dir" >&2 || rm -rf "$run_dir"
  exit "$code"
}
trap 'printf "run.sh: interrupted\n" >&2; finish 130' INT
trap 'printf "run.sh: terminated\n" >&2; finish 143' TERM

# Where the packets go.
mode=tun
if ((in_memory)); then
  mode=memory
elif [[ -n "$options_file" ]]; then
  mode=memory; say "the service of $options_file is outside: the tunnel runs in this namespace, in memory"
elif ((EUID != 0)); then
  mode=memory; say "not root: no TUN device, the packets stay in memory"
elif [[ ! -c /dev/net/tun ]]; then
  mode=memory; say "no /dev/net/tun: the packets stay in memory"
elif ! command -v ip >/dev/null; then
  mode=memory; say "no ip (iproute2): the packets stay in memory"
elif ! command -v ping >/dev/null; then
  mode=memory; say "no ping (iputils-ping): the packets stay in memory"
fi
in_namespace=()
# A namespace with loopback and an uplink that leads nowhere: the extension needs a network with a default route
# before it connects, and nothing may leave the namespace. Where the machine refuses one (a container without the
# right to make namespaces or TUN devices, say), the run goes on in memory.
# The tunnel's health probe connects to its web host (example.com, port 80) through the tunnel: in the
# namespace that name stands for an address behind the fake egress, which plays the web host.
make_namespace() {
  mkdir -p "/etc/netns/$namespace" && : >"/etc/netns/$namespace/resolv.conf" &&
    printf '127.0.0.1\tlocalhost\n::1\tlocalhost\n9.9.9.9\texample.com\n' >"/etc/netns/$namespace/hosts" &&
    ip netns add "$namespace" 2>"$run_dir/netns.err" &&
    ip netns exec "$namespace" sh -e -c '
      ip link set lo up
      ip tuntap add dev uplink0 mode tun
      ip address add 203.0.113.2/24 dev uplink0
      ip link set uplink0 up
      ip route add default via 203.0.113.1 dev uplink0 metric 100' 2>>"$run_dir/netns.err"
}
if [[ "$mode" == tun ]]; then
  namespace="vt-run-$$-${run_dir##*.}"
  namespace="${namespace,,}"
  if make_namespace; then
    in_namespace=(ip netns exec "$namespace")
    say "network namespace $namespace"
  else
    say "cannot make a network namespace with a TUN device ($(tail -n1 "$run_dir/netns.err")):" \
      "the packets stay in memory"
    drop_namespace
    namespace=""
    mode=memory
  fi
fi

# The service.
mkdir -p "$run_dir/home"
identity_provider=""
if [[ -z "$options_file" ]]; then
  "${in_namespace[@]}" "$fake" --port "$port" >"$run_dir/service.txt" 2>"$run_dir/service.err" &
  pids+=($!)
  for ((i = 0; i < 100; i++)); do
    grep -q '^egress ' "$run_dir/service.txt" 2>/dev/null && break
    kill -0 "${pids[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^egress ' "$run_dir/service.txt" 2>/dev/null ||
    die "the fake service did not start: $(tail -n1 "$run_dir/service.err")"
  identity_provider="$(sed -n 's/^identityProviderURL //p' "$run_dir/service.txt")"
  say "fake service: control plane $(sed -n 's/^controlPlane //p' "$run_dir/service.txt")," \
    "egress $(sed -n 's/^egress //p' "$run_dir/service.txt")"
  escape() { local s="${1//&/&amp;}"; s="${s//</&lt;}"; printf '%s' "${s//>/&gt;}"; }
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
    while read -r name value; do
      case "$name" in
        controlPlane|identityProviderURL|egress) ;;
        forvikHostnameSuffix)
          printf '\t<key>%s</key>\n\t<array><string>%s</string></array>\n' "$name" "$(escape "$value")" ;;
        *) printf '\t<key>%s</key>\n\t<string>%s</string>\n' "$name" "$(escape "$value")" ;;
      esac
    done <"$run_dir/service.txt"
    # As the app does: a probe through the tunnel every few seconds, so that a service that went away is noticed
    # and the tunnel reconnects. In memory the probe's TCP connection could not go through the tunnel: it would
    # leave through the machine's own network and, offline, fail and make the tunnel reconnect again and again.
    if [[ "$mode" == tun ]]; then
      printf '\t<key>periodicHealthCheckEnabled</key>\n\t<true/>\n'
      printf '\t<key>periodicHealthCheckDuration</key>\n\t<integer>%d</integer>\n' "$health_check_seconds"
    fi
    ((logs)) && printf '\t<key>zarnLoggingMode</key>\n\t<integer>1</integer>\n'
    printf '</dict>\n</plist>\n'
  } >"$run_dir/options.plist"
  options_file="$run_dir/options.plist"
fi

# The signatures: the extension and the app, signed by one team, in the registry of this run's system root.
team="${service_name%%.*}"
mkdir -p "$run_dir/etc"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null -days 1 \
  -subj "/CN=Vantor run/OU=$team" -outform DER -out "$run_dir/leaf.der" 2>/dev/null ||
  die "cannot make a signing certificate (openssl)"
leaf="$(od -An -v -tx1 "$run_dir/leaf.der" | tr -d ' \n')"
sign() {  # path identifier
  printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$team" "$(sha256sum "$1" | cut -d' ' -f1)" "$leaf"
}
{
  sign "$tunnelex" "${service_name#*.}"
  sign "$app" "com.vantor.lumora"
} >"$run_dir/etc/code-signatures"
chmod 600 "$run_dir/etc/code-signatures"
say "signed tunnelex and the app as team $team"

# The extension, as the system starts it: no arguments.
VT_SYSTEM_ROOT="$run_dir" HOME="$run_dir/home" TUNNELEX_STARTUP_REPORT=1 \
  TUNNELEX_IDENTITY_PROVIDER_URL="${identity_provider:-${TUNNELEX_IDENTITY_PROVIDER_URL:-}}" \
  "${in_namespace[@]}" "$tunnelex" >"$run_dir/tunnelex.log" 2>&1 &
pids+=($!)
socket="$run_dir/run/vantor/xpc/$service_name.session"
for ((i = 0; i < 100; i++)); do
  [[ -S "$socket" ]] && break
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
[[ -S "$socket" ]] || die "tunnelex did not start: $(grep -v '^I' "$run_dir/tunnelex.log" | tail -n1)"
grep '^tunnelex' "$run_dir/tunnelex.log" | sed 's/^/run.sh: /'

# The app; its lines are shown as they come.
app_arguments=(--options "$options_file" --service "$service_name")
[[ "$mode" == memory ]] && app_arguments+=(--probe "$probe")
: >"$run_dir/app.out"
tail -n +1 -f "$run_dir/app.out" &
tail_pid=$!
VT_SYSTEM_ROOT="$run_dir" "$app" "${app_arguments[@]}" >>"$run_dir/app.out" 2>&1 &
app_pid=$!

app_status=""
wait_app() {  # seconds: sets app_status once the app has ended (it may have already)
  local i
  [[ -z "$app_pid" ]] && return 0
  for ((i = 0; i < $1 * 10; i++)); do
    if ! kill -0 "$app_pid" 2>/dev/null; then
      wait "$app_pid"; app_status=$?; app_pid=""; return 0
    fi
    [[ -n "${2:-}" ]] && grep -q "^$2" "$run_dir/app.out" && return 0
    sleep 0.1
  done
  return 1
}

flowed=0
if [[ "$mode" == memory ]]; then
  wait_app 90 || die "the app did not finish in time"
  sleep 0.2
  if ((app_status == 0)) && grep -q '^echo reply from' "$run_dir/app.out" && grep -q '^udp reply from' "$run_dir/app.out"; then
    flowed=1
  fi
else
  # The tunnel counts as connected once traffic came back through it.
  wait_app 60 "tunnel started"
  if [[ -n "$app_status" ]] || ! grep -q '^tunnel started' "$run_dir/app.out"; then
    sleep 0.2
    die "the tunnel did not start: $(tail -n1 "$run_dir/app.out")"
  fi
  device="$(sed -n 's/^packets: TUN device \([^ ]*\).*/\1/p' "$run_dir/app.out" | tail -n1)"
  target=9.9.9.9
  say "ping $target through $device"
  "${in_namespace[@]}" ping -n -c "$probe" -i 0.2 -W 3 "$target" | sed 's/^/  /'
  ping_ok=${PIPESTATUS[0]}
  say "UDP exchange with $target:7 through $device"
  udp="$("${in_namespace[@]}" bash -c '
    exec 3<>/dev/udp/'"$target"'/7 || exit 1
    start=$(date +%s%N)
    printf "through the tunnel and back" >&3
    IFS= read -r -t 3 -N 27 reply <&3 || exit 1
    end=$(date +%s%N)
    printf "udp reply from '"$target"':7: %d bytes time=%d.%03d ms\n" "${#reply}" \
      $(((end - start) / 1000000)) $((((end - start) / 1000) % 1000))
    [[ "$reply" == "through the tunnel and back" ]]')"
  udp_ok=$?
  printf '  %s\n' "${udp:-no udp reply}"
  if [[ -n "$device" ]]; then
    stats() { "${in_namespace[@]}" cat "/sys/class/net/$device/statistics/$1" 2>/dev/null || echo "?"; }
    say "into the tunnel: $(stats tx_packets) packets ($(stats tx_bytes) bytes);" \
      "out of the tunnel: $(stats rx_packets) packets ($(stats rx_bytes) bytes)"
  fi
  ((ping_ok == 0 && udp_ok == 0)) && flowed=1
  wait_app 5 "status: connected"
  if [[ -n "$app_pid" ]]; then
    say "stopping"
    kill -TERM "$app_pid" 2>/dev/null
    wait_app 30 || die "the app did not stop in time"
    sleep 0.2
  fi
fi

if ((flowed)) && [[ "$app_status" == 0 ]]; then
  say "traffic flowed through the tunnel both ways"
  finish 0
fi
reason="$(grep '^containing_app: ' "$run_dir/app.out" | tail -n1)"
die "no traffic through the tunnel both ways${reason:+ ($reason)}"
