#!/usr/bin/env bash
# bench/tunnel.sh - iperf3 through Tunnelex beside the tunnels a user would pick instead, all in one run.
#
# Rows (each between two network namespaces made here, interleaved, several repetitions):
#   veth        a plain veth pair, no tunnel: the ceiling of the setup
#   tunnelex_platform, tunnelex_portable
#               `tunnelex` (started by the containing app's stand-in, as ./run.sh does) on its default data path
#               and on the portable one, against the fake service whose egress runs as a gateway: the packets it
#               opens go to a TUN device in the other namespace, where the iperf3 server answers
#   wggo        wireguard-go on a TUN device in each namespace, peers over the veth
#   libipsec    strongSwan's charon with kernel-libipsec: userspace ESP in UDP, AES-256-GCM, on a TUN device
# Tests, iperf3 from the client's namespace to the server's (each DUR s, REPS times):
#   tcp1        TCP, one stream
#   tcp4        TCP, four streams
#   udp         UDP, UDP_LEN-byte payloads at full rate: receiver goodput and loss
# For each: receiver goodput median [min-max], and the CPU the tunnel's processes spent per Gbit/s (cores per
# Gbit/s = CPU seconds per second of test, per Gbit/s of goodput), client end alone and both ends.
#
# Every row crosses a veth pair between two namespaces, set up alike (MTU 1500, the same addresses): the peers'
# rows share one pair, each Tunnelex row has a pair of its own, with the extension in the client's namespace and
# the fake service (control plane, egress and gateway device) in the other. The extension applies its tunnel
# settings in a namespace that a run made by name with one veth in it.
#
# Root only: without root or /dev/net/tun it says so and exits 0. It installs the Debian packages it needs
# (iperf3, wireguard-go, wireguard-tools, strongSwan's charon, swanctl and plugins) and builds the programs with
# ./setup.sh when they are missing. Every namespace, interface and process it makes is removed on every path.
#
# Usage: bench/tunnel.sh [--quick] [--reps N] [--dur S] [--mtu M] [--rows "veth tunnelex_platform ..."]
#                        [--out DIR] [--build DIR] [--no-install]
# Env: REPS (3), DUR (10), TUN_MTU (1280, the tunnel MTU of Tunnelex, given to every tunnel), UDP_LEN (1372),
#      ROWS, TESTS ("tcp1 tcp4 udp"), OUT, BUILD (build/default), INSTALL (1), PROFILE (0; 1: perf profile of the
#      client end of each tunnel during its first TCP run, in OUT/perf_<row>.txt).
set -u
export LC_ALL=C

HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
REPS=${REPS:-3}
DUR=${DUR:-10}
TUN_MTU=${TUN_MTU:-1280}
UDP_LEN=${UDP_LEN:-1372}
ROWS=${ROWS:-"veth tunnelex_platform tunnelex_portable wggo libipsec"}
TESTS=${TESTS:-"tcp1 tcp4 udp"}
OUT=${OUT:-/tmp/vt-tunnel-bench}
BUILD=${BUILD:-$ROOT/build/default}
INSTALL=${INSTALL:-1}

while [ $# -gt 0 ]; do
  case "$1" in
    --quick) REPS=1; DUR=3 ;;
    --reps) REPS=$2; shift ;;
    --dur) DUR=$2; shift ;;
    --mtu) TUN_MTU=$2; shift ;;
    --rows) ROWS=$2; shift ;;
    --out) OUT=$2; shift ;;
    --build) BUILD=$2; shift ;;
    --no-install) INSTALL=0 ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed '$d'; exit 0 ;;
    *) echo "tunnel.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
  shift
done
# The extension finds its own signature in the signing registry by the path it was started from: an absolute one.
BUILD=$(realpath -m "$BUILD")

if [ "$(id -u)" != 0 ]; then
  echo "tunnel.sh: skipped: it needs root (network namespaces, TUN devices)"
  exit 0
fi
if [ ! -c /dev/net/tun ]; then
  echo "tunnel.sh: skipped: no /dev/net/tun"
  exit 0
fi

NS_A=vtbench_a # the peers' client end (veth side A)
NS_B=vtbench_b # the peers' server end
UA=198.18.0.1  # underlay (veth) addresses
UB=198.18.0.2
# The iperf3 server behind the gateway: an address the tunnel does not exclude (its exclusions cover every
# special-purpose range), which never leaves the namespaces made here.
GW_SERVER=198.20.0.1
CLIENT_TUNNEL_ADDRESS=10.2.0.7 # what the fake service gives the client
WORK=/tmp/vtbench-run
PORT=5201
PY=/usr/bin/python3
[ -x "$PY" ] || PY=python3

log() { echo "[$(date +%T)] $*" >&2; }

# ---------------------------------------------------------------- packages and programs
need_pkgs() {
  local missing=""
  command -v iperf3 >/dev/null || missing="$missing iperf3"
  command -v ip >/dev/null || missing="$missing iproute2"
  command -v ss >/dev/null || missing="$missing iproute2"
  command -v wg >/dev/null || missing="$missing wireguard-tools"
  command -v wireguard-go >/dev/null || missing="$missing wireguard-go"
  command -v "$PY" >/dev/null || missing="$missing python3"
  [ -x /usr/lib/ipsec/charon ] || missing="$missing strongswan-charon"
  command -v swanctl >/dev/null || missing="$missing strongswan-swanctl"
  [ -e /usr/lib/ipsec/plugins/libstrongswan-kernel-libipsec.so ] || missing="$missing libcharon-extra-plugins"
  [ -e /usr/lib/ipsec/plugins/libstrongswan-openssl.so ] || missing="$missing libstrongswan-standard-plugins"
  echo "$missing"
}
MISSING=$(need_pkgs)
if [ -n "$MISSING" ]; then
  if [ "$INSTALL" = 1 ]; then
    log "installing:$MISSING"
    apt-get update -q >/dev/null 2>&1
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      $(echo $MISSING | tr ' ' '\n' | sort -u) >/tmp/vtbench-apt.log 2>&1 ||
      log "apt-get install failed (see /tmp/vtbench-apt.log); rows whose tools are missing are skipped"
  else
    log "missing packages (not installing):$MISSING"
  fi
fi
for c in iperf3 ip ss "$PY"; do
  command -v "$c" >/dev/null || { echo "tunnel.sh: $c is required" >&2; exit 1; }
done

TUNNELEX=$BUILD/iPhone/Shared/Subscriptions/Tunnelex.systemextension/Contents/MacOS/tunnelex
APP=$BUILD/testing/containing_app/containing_app
FAKE=$BUILD/testing/fake_service/fake_service
if [[ " $ROWS " == *" tunnelex_"* ]] && { [ ! -x "$TUNNELEX" ] || [ ! -x "$APP" ] || [ ! -x "$FAKE" ]; }; then
  if [ "$BUILD" = "$ROOT/build/default" ]; then
    log "setting up and building with ./setup.sh, once (a few minutes with a warm compiler cache)"
    "$ROOT/setup.sh" >/tmp/vtbench-setup.log 2>&1 || log "./setup.sh failed (see /tmp/vtbench-setup.log)"
  fi
fi

# ---------------------------------------------------------------- cleanup
starttime() { # field 22 of /proc/PID/stat (start time in ticks since boot)
  local f
  f=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  f=${f##*) }
  set -- $f
  echo "${20}"
}
alive() {
  local f
  f=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  f=${f##*) }
  [ "${f%% *}" != Z ]
}
kill_pid() { # kill_pid PID STARTTIME: ends a process this script started (pid reuse checked)
  local p=$1 st=${2:-} i
  alive "$p" || return 0
  [ -z "$st" ] || [ "$(starttime "$p")" = "$st" ] || return 0
  kill "$p" 2>/dev/null
  for i in $(seq 1 25); do alive "$p" || return 0; sleep 0.2; done
  kill -9 "$p" 2>/dev/null
}
ALL_NS="$NS_A $NS_B vtbench_tp vtbench_tpg vtbench_to vtbench_tog"
teardown() {
  if [ -f "$WORK/pids" ]; then
    local p st
    while read -r p st; do kill_pid "$p" "$st"; done < <(tac "$WORK/pids")
  fi
  local ns
  for ns in $ALL_NS; do
    ip netns pids "$ns" 2>/dev/null | while read -r p; do kill -KILL "$p" 2>/dev/null; done
    ip netns del "$ns" 2>/dev/null
    rm -rf "/etc/netns/$ns"
  done
  for s in vtwga vtwgb; do rm -f "/var/run/wireguard/$s.sock"; done
  # The logs of the tunnels' processes stay with the results.
  [ -d "$WORK" ] && [ -d "$OUT" ] && mkdir -p "$OUT/logs" && cp "$WORK"/*.log "$OUT/logs/" 2>/dev/null
  rm -rf "$WORK"
}
teardown # leftovers of an aborted earlier run (only what that run recorded)
mkdir -p "$WORK" "$OUT"
: >"$WORK/pids"
trap teardown EXIT
trap 'log "interrupted"; exit 130' INT TERM HUP

start_bg() { # start_bg NAME CMD...: runs in the background, logs to $WORK/NAME.log, records the pid
  local name=$1; shift
  "$@" >"$WORK/$name.log" 2>&1 &
  local p=$!
  echo "$p $(starttime "$p")" >>"$WORK/pids"
  echo "$p"
}
wait_for() { # wait_for SECONDS CMD...: polls until CMD succeeds
  local t=$1 i; shift
  for ((i = 0; i < t * 10; i++)); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}
hexkey() { head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# ---------------------------------------------------------------- environment
NCPU=$(nproc)
CLK_TCK=$(getconf CLK_TCK)
{
  echo "date: $(date -u +%FT%TZ)"
  echo "kernel: $(uname -r)"
  echo "cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//') x $NCPU"
  echo "load at start: $(cut -d' ' -f1-3 /proc/loadavg) (uptime: $(uptime | sed 's/.*load/load/'))"
  echo "iperf3: $(iperf3 --version 2>/dev/null | head -1)"
  echo "wireguard-go: $(dpkg-query -W -f='${Version}' wireguard-go 2>/dev/null)"
  echo "strongswan: $(dpkg-query -W -f='${Version}' strongswan-charon 2>/dev/null)"
  echo "tunnelex: $(git -C "$ROOT" log -1 --format='%h %cI' 2>/dev/null)"
  echo "reps: $REPS  dur: ${DUR}s  tunnel mtu: $TUN_MTU  udp payload: $UDP_LEN"
} >"$OUT/env.txt"

# ---------------------------------------------------------------- underlay of the peers' rows
log "setting up namespaces"
ip netns add $NS_A && ip netns add $NS_B &&
  ip link add vtva netns $NS_A type veth peer name vtvb netns $NS_B &&
  ip -n $NS_A addr add $UA/24 dev vtva && ip -n $NS_B addr add $UB/24 dev vtvb &&
  ip -n $NS_A link set lo up && ip -n $NS_B link set lo up &&
  ip -n $NS_A link set vtva mtu 1500 up && ip -n $NS_B link set vtvb mtu 1500 up ||
  { echo "tunnel.sh: namespace/veth setup failed" >&2; exit 1; }

declare -A DST STATUS CPIDS SPIDS CNS SNS
DST[veth]=$UB; STATUS[veth]=ok; CNS[veth]=$NS_A; SNS[veth]=$NS_B

# ---------------------------------------------------------------- wireguard-go
setup_wggo() {
  command -v wireguard-go >/dev/null && command -v wg >/dev/null ||
    { STATUS[wggo]="n/a: wireguard-go/wg not installed"; return; }
  (umask 077; wg genkey >"$WORK/wga.key"; wg genkey >"$WORK/wgb.key")
  local puba pubb pa pb
  puba=$(wg pubkey <"$WORK/wga.key"); pubb=$(wg pubkey <"$WORK/wgb.key")
  pa=$(start_bg wggo_a ip netns exec $NS_A env WG_PROCESS_FOREGROUND=1 wireguard-go -f vtwga)
  pb=$(start_bg wggo_b ip netns exec $NS_B env WG_PROCESS_FOREGROUND=1 wireguard-go -f vtwgb)
  wait_for 5 test -S /var/run/wireguard/vtwga.sock && wait_for 5 test -S /var/run/wireguard/vtwgb.sock ||
    { STATUS[wggo]="n/a: wireguard-go did not start ($(tail -1 "$WORK/wggo_a.log"))"; return; }
  ip netns exec $NS_A wg set vtwga private-key "$WORK/wga.key" listen-port 51820 \
    peer "$pubb" endpoint $UB:51820 allowed-ips 198.18.1.2/32 &&
    ip netns exec $NS_B wg set vtwgb private-key "$WORK/wgb.key" listen-port 51820 \
      peer "$puba" endpoint $UA:51820 allowed-ips 198.18.1.1/32 &&
    ip -n $NS_A addr add 198.18.1.1/24 dev vtwga && ip -n $NS_B addr add 198.18.1.2/24 dev vtwgb &&
    ip -n $NS_A link set vtwga mtu "$TUN_MTU" up && ip -n $NS_B link set vtwgb mtu "$TUN_MTU" up ||
    { STATUS[wggo]="n/a: wireguard-go configuration failed"; return; }
  DST[wggo]=198.18.1.2; CNS[wggo]=$NS_A; SNS[wggo]=$NS_B
  CPIDS[wggo]=$pa; SPIDS[wggo]=$pb
  STATUS[wggo]=ok
}

# ---------------------------------------------------------------- strongSwan kernel-libipsec
setup_libipsec() {
  [ -x /usr/lib/ipsec/charon ] && command -v swanctl >/dev/null &&
    [ -e /usr/lib/ipsec/plugins/libstrongswan-kernel-libipsec.so ] &&
    [ -e /usr/lib/ipsec/plugins/libstrongswan-openssl.so ] ||
    { STATUS[libipsec]="n/a: strongSwan charon/swanctl/kernel-libipsec/openssl plugin not installed"; return; }
  local d=$WORK/ss s mtu pa pb psk
  mkdir -p "$d/a" "$d/b"
  psk=0x$(hexkey 32)
  for s in a b; do
    cat >"$d/$s/strongswan.conf" <<EOF
charon {
  # openssl first: AES-GCM from OpenSSL (AES-NI), not the portable aes/gcm plugins
  load = random nonce openssl sha1 sha2 hmac kdf pem pkcs1 x509 curve25519 kernel-libipsec kernel-netlink socket-default vici
  install_routes = yes
  install_virtual_ip = no
  plugins {
    vici {
      socket = unix://$d/$s.vici
    }
  }
  filelog {
    main {
      path = $d/$s.charon.log
      default = 0
      ike = 1
    }
  }
}
EOF
  done
  mkconn() { # side local remote local_ts remote_ts local_id remote_id
    cat >"$d/$1/swanctl.conf" <<EOF
connections {
  vtbench {
    version = 2
    local_addrs = $2
    remote_addrs = $3
    encap = yes
    proposals = aes256gcm16-prfsha256-x25519
    local {
      auth = psk
      id = $6
    }
    remote {
      auth = psk
      id = $7
    }
    children {
      vtbench {
        local_ts = $4
        remote_ts = $5
        esp_proposals = aes256gcm16
        mode = tunnel
      }
    }
  }
}
secrets {
  ike-vtbench {
    id-a = a.vtbench
    id-b = b.vtbench
    secret = $psk
  }
}
EOF
  }
  mkconn a $UA $UB 198.18.3.1/32 198.18.3.2/32 a.vtbench b.vtbench
  mkconn b $UB $UA 198.18.3.2/32 198.18.3.1/32 b.vtbench a.vtbench
  ip -n $NS_A addr add 198.18.3.1/32 dev lo && ip -n $NS_B addr add 198.18.3.2/32 dev lo
  # charon's pid file is fixed at /run/charon.pid: each instance gets a private /run
  pa=$(start_bg charon_a ip netns exec $NS_A unshare -m --propagation private sh -c \
    "mount -t tmpfs -o size=1m tmpfs /run && exec env STRONGSWAN_CONF=$d/a/strongswan.conf /usr/lib/ipsec/charon")
  pb=$(start_bg charon_b ip netns exec $NS_B unshare -m --propagation private sh -c \
    "mount -t tmpfs -o size=1m tmpfs /run && exec env STRONGSWAN_CONF=$d/b/strongswan.conf /usr/lib/ipsec/charon")
  wait_for 10 test -S "$d/a.vici" && wait_for 10 test -S "$d/b.vici" &&
    wait_for 5 ip -n $NS_A link show ipsec0 && wait_for 5 ip -n $NS_B link show ipsec0 ||
    { STATUS[libipsec]="n/a: charon did not start ($(tail -1 "$WORK/charon_a.log"))"; return; }
  # kernel-libipsec reads packets with a buffer of its TUN's initial MTU (1400): lowering it is fine, raising it
  # truncates packets.
  mtu=$TUN_MTU
  [ "$mtu" -gt 1400 ] && mtu=1400
  ip -n $NS_A link set ipsec0 mtu "$mtu" && ip -n $NS_B link set ipsec0 mtu "$mtu"
  for s in a b; do
    local ns=$NS_A
    [ $s = b ] && ns=$NS_B
    ip netns exec $ns swanctl --load-all --file "$d/$s/swanctl.conf" --uri "unix://$d/$s.vici" \
      >"$WORK/swanctl_$s.log" 2>&1 || { STATUS[libipsec]="n/a: swanctl --load-all failed"; return; }
  done
  ip netns exec $NS_A timeout 30 swanctl --initiate --child vtbench --uri "unix://$d/a.vici" \
    >"$WORK/swanctl_init.log" 2>&1 ||
    { STATUS[libipsec]="n/a: IKE/CHILD_SA setup failed ($(tail -1 "$WORK/swanctl_init.log"))"; return; }
  DST[libipsec]=198.18.3.2; CNS[libipsec]=$NS_A; SNS[libipsec]=$NS_B
  CPIDS[libipsec]=$pa; SPIDS[libipsec]=$pb
  STATUS[libipsec]="ok (TUN MTU $mtu)"
}

# ---------------------------------------------------------------- Tunnelex against the gateway
# setup_tunnelex ROW DATAPATH(platform|portable) CLIENT_NS SERVICE_NS
# The two namespaces are joined by a veth pair as the peers' are (UA on the client's side, UB on the service's):
# the extension runs in the client's namespace, whose default route (which the tunnel's excluded routes take)
# leads over the veth; the fake service runs in the other, listening on UB, and its gateway device there carries
# what the egress opens to the iperf3 server at GW_SERVER, with the client's tunnel address routed back into it.
setup_tunnelex() {
  local row=$1 datapath=$2 ns=$3 gns=$4 dir=$WORK/$1 service_name team leaf fake_pid tunnelex_pid app_pid i
  local tunnelex_bin=$TUNNELEX
  [ -x "$tunnelex_bin" ] && [ -x "$APP" ] && [ -x "$FAKE" ] ||
    { STATUS[$row]="n/a: tunnelex, containing_app or fake_service not built in $BUILD"; return; }
  command -v openssl >/dev/null || { STATUS[$row]="n/a: no openssl for the signing certificate"; return; }
  service_name=$(grep -A1 '<key>NEMachServiceName</key>' "$(dirname "$tunnelex_bin")/../Info.plist" 2>/dev/null |
    sed -n 's:.*<string>\(.*\)</string>.*:\1:p')
  [ -n "$service_name" ] || { STATUS[$row]="n/a: the extension's Info.plist names no mach service"; return; }
  mkdir -p "$dir/home" "$dir/etc" "/etc/netns/$ns"
  chmod 755 "$dir"
  : >"/etc/netns/$ns/resolv.conf"
  ip netns add "$ns" && ip netns add "$gns" &&
    ip link add vtxa netns "$ns" type veth peer name vtxb netns "$gns" &&
    ip -n "$ns" addr add $UA/24 dev vtxa && ip -n "$gns" addr add $UB/24 dev vtxb &&
    ip -n "$ns" link set lo up && ip -n "$gns" link set lo up &&
    ip -n "$ns" link set vtxa mtu 1500 up && ip -n "$gns" link set vtxb mtu 1500 up &&
    ip -n "$ns" route add default via $UB dev vtxa metric 100 ||
    { STATUS[$row]="n/a: namespace setup failed"; return; }
  fake_pid=$(start_bg "${row}_fake" ip netns exec "$gns" "$FAKE" --listen-address $UB --gateway-tun vtgw)
  wait_for 10 grep -q '^gateway ' "$WORK/${row}_fake.log" ||
    { STATUS[$row]="n/a: the fake service did not start ($(tail -1 "$WORK/${row}_fake.log"))"; return; }
  ip -n "$gns" addr add $GW_SERVER/32 dev vtgw && ip -n "$gns" link set vtgw mtu "$TUN_MTU" up &&
    ip -n "$gns" route add $CLIENT_TUNNEL_ADDRESS/32 dev vtgw ||
    { STATUS[$row]="n/a: the gateway device could not be set up"; return; }
  {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0">\n<dict>\n'
    local name value
    while read -r name value; do
      case "$name" in
        controlPlane|identityProviderURL|egress|gateway) ;;
        forvikHostnameSuffix) printf '\t<key>%s</key>\n\t<array><string>%s</string></array>\n' "$name" "$value" ;;
        *) printf '\t<key>%s</key>\n\t<string>%s</string>\n' "$name" "$value" ;;
      esac
    done <"$WORK/${row}_fake.log"
    printf '\t<key>useObjCDatapath</key>\n\t<integer>%d</integer>\n' "$([ "$datapath" = platform ] && echo 1 || echo 0)"
    printf '</dict>\n</plist>\n'
  } >"$dir/options.plist"
  # The extension and the app, signed by one team in the registry of this row's system root.
  team=${service_name%%.*}
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout /dev/null -days 1 \
    -subj "/CN=Vantor bench/OU=$team" -outform DER -out "$dir/leaf.der" 2>/dev/null ||
    { STATUS[$row]="n/a: openssl could not make a signing certificate"; return; }
  leaf=$(od -An -v -tx1 "$dir/leaf.der" | tr -d ' \n')
  {
    printf '%s\t%s\t%s\t%s\t%s\n' "$tunnelex_bin" "${service_name#*.}" "$team" \
      "$(sha256sum "$tunnelex_bin" | cut -d' ' -f1)" "$leaf"
    printf '%s\t%s\t%s\t%s\t%s\n' "$APP" "com.vantor.lumora" "$team" "$(sha256sum "$APP" | cut -d' ' -f1)" "$leaf"
  } >"$dir/etc/code-signatures"
  chmod 600 "$dir/etc/code-signatures"
  tunnelex_pid=$(start_bg "${row}_tunnelex" ip netns exec "$ns" env VT_SYSTEM_ROOT="$dir" HOME="$dir/home" \
    TUNNELEX_IDENTITY_PROVIDER_URL="$(sed -n 's/^identityProviderURL //p' "$WORK/${row}_fake.log")" "$tunnelex_bin")
  wait_for 10 test -S "$dir/run/vantor/xpc/$service_name.session" ||
    { STATUS[$row]="n/a: tunnelex did not start ($(grep -v '^I' "$WORK/${row}_tunnelex.log" | tail -1))"; return; }
  app_pid=$(start_bg "${row}_app" env VT_SYSTEM_ROOT="$dir" "$APP" --options "$dir/options.plist" \
    --service "$service_name")
  wait_for 60 grep -q '^tunnel started' "$WORK/${row}_app.log" ||
    { STATUS[$row]="n/a: the tunnel did not start ($(tail -1 "$WORK/${row}_app.log"))"; return; }
  # Packets flow once the egress answered; the first ping may come before the routes are in place.
  for i in 1 2 3 4 5 6 7 8 9 10; do
    ip netns exec "$ns" ping -n -c 1 -W 1 $GW_SERVER >/dev/null 2>&1 && break
  done
  # Which forwarder runs says which data path the extension built.
  local mark="Starting uplink" confirmed=""
  [ "$datapath" = portable ] && mark="Starting PacketForwarder with tunnel="
  grep -q "$mark" "$WORK/${row}_tunnelex.log" || confirmed="; its log does not show the $datapath forwarder"
  # The tunnel's processes: the extension (the pid `ip netns exec` became) and the gateway.
  DST[$row]=$GW_SERVER; CNS[$row]=$ns; SNS[$row]=$gns
  CPIDS[$row]=$tunnelex_pid; SPIDS[$row]=$fake_pid
  STATUS[$row]="ok ($datapath data path, $(sed -n 's/^packets: //p' "$WORK/${row}_app.log" | tail -1)$confirmed)"
}

ACTIVE=""
for r in $ROWS; do
  case $r in
    veth) ;;
    wggo) setup_wggo ;;
    libipsec) setup_libipsec ;;
    tunnelex_platform) setup_tunnelex tunnelex_platform platform vtbench_tp vtbench_tpg ;;
    tunnelex_portable) setup_tunnelex tunnelex_portable portable vtbench_to vtbench_tog ;;
    *) log "unknown row $r"; continue ;;
  esac
  log "row $r: ${STATUS[$r]:-unknown}"
  [ "${STATUS[$r]%% *}" = ok ] && ACTIVE="$ACTIVE $r"
done
for r in $ROWS; do echo "row $r: ${STATUS[$r]:-unknown}"; done >>"$OUT/env.txt"

# ---------------------------------------------------------------- measurement
proc_cpu_ticks() { # utime+stime (ticks) over the given pids and their threads
  local p t=0 f
  for p in "$@"; do
    f=$(cat "/proc/$p/stat" 2>/dev/null) || continue
    f=${f##*) }
    set -- $f
    t=$((t + ${12} + ${13}))
  done
  echo $t
}
stat_cpu() { head -1 /proc/stat; }
now() { date +%s.%N; }

start_server() { # start_server NS
  local p
  p=$(start_bg iperf3_srv ip netns exec "$1" iperf3 -s -1 -p $PORT)
  wait_for 5 sh -c "ip netns exec $1 ss -Hltn 'sport = :$PORT' | grep -q LISTEN"
  echo "$p"
}
stop_server() {
  local p=$1 i
  for i in $(seq 1 30); do alive "$p" || return 0; sleep 0.2; done
  kill_pid "$p" "$(grep "^$p " "$WORK/pids" | tail -1 | cut -d' ' -f2)"
}

RAW=$OUT/raw.csv
echo "rep,test,row,rx_gbps,tx_gbps,loss_pct,retrans,cores_client,cores_server,busy_cores,status" >"$RAW"

run_one() { # run_one REP TEST ROW
  local rep=$1 test=$2 row=$3 opts srv s0 s1 c0a c0b c1a c1b t0 t1 res
  case $test in
    tcp1) opts="-t $DUR -O 1" ;;
    tcp4) opts="-t $DUR -O 1 -P 4" ;;
    # no -O for UDP: iperf3 3.12 miscounts loss when intervals are omitted
    udp) opts="-u -b 0 -l $UDP_LEN -w 4M -t $DUR" ;;
  esac
  srv=$(start_server "${SNS[$row]}")
  s0=$(stat_cpu)
  # shellcheck disable=SC2086
  c0a=$(proc_cpu_ticks ${CPIDS[$row]:-}); c0b=$(proc_cpu_ticks ${SPIDS[$row]:-}); t0=$(now)
  # With PROFILE=1, the first TCP run of each tunnel with processes of its own is profiled (perf, client end).
  local perf_pid=""
  if [ "${PROFILE:-0}" = 1 ] && [ "$rep" = 1 ] && [ "$test" = tcp1 ] && [ -n "${CPIDS[$row]:-}" ] &&
    command -v perf >/dev/null; then
    perf record -q -g -p "${CPIDS[$row]}" -o "$OUT/perf_$row.data" -- sleep $((DUR / 2 + 1)) \
      >/dev/null 2>&1 &
    perf_pid=$!
  fi
  # shellcheck disable=SC2086
  timeout $((DUR + 30)) ip netns exec "${CNS[$row]}" iperf3 -c "${DST[$row]}" -p $PORT $opts -J \
    >"$WORK/client.json" 2>"$WORK/client.err"
  if [ -n "$perf_pid" ]; then
    wait "$perf_pid" 2>/dev/null
    perf report -i "$OUT/perf_$row.data" --no-children --sort comm,sym --stdio -g none 2>/dev/null |
      grep '%' | head -40 >"$OUT/perf_$row.txt"
  fi
  # shellcheck disable=SC2086
  t1=$(now); c1a=$(proc_cpu_ticks ${CPIDS[$row]:-}); c1b=$(proc_cpu_ticks ${SPIDS[$row]:-})
  s1=$(stat_cpu)
  stop_server "$srv"
  res=$("$PY" - "$WORK/client.json" "$test" "$s0" "$s1" "$c0a" "$c1a" "$c0b" "$c1b" "$t0" "$t1" "$CLK_TCK" \
    "${CPIDS[$row]:+1}" <<'EOF'
import json, sys
f, test, s0, s1, c0a, c1a, c0b, c1b, t0, t1, tck, has_pids = sys.argv[1:13]
a = [int(x) for x in s0.split()[1:9]]
b = [int(x) for x in s1.split()[1:9]]
d = [y - x for x, y in zip(a, b)]
tot = sum(d) or 1
ncpu = len([l for l in open('/proc/stat') if l.startswith('cpu') and l[3].isdigit()])
busy = (tot - d[3] - d[4]) / tot * ncpu
wall = float(t1) - float(t0)
nan = float('nan')
ca = (int(c1a) - int(c0a)) / int(tck) / wall if has_pids else nan
cb = (int(c1b) - int(c0b)) / int(tck) / wall if has_pids else nan
rx = tx = loss = retr = nan
status = 'ok'
try:
    j = json.load(open(f))
    e = j['end']
    if test == 'udp':
        sr = e.get('sum_received') or e['sum']
        ss = e.get('sum_sent') or e['sum']
        loss = sr.get('lost_percent', nan)
        rx = sr['bits_per_second'] / 1e9
        if 'sum_received' not in e:
            rx = rx * (1 - loss / 100)
        tx = ss['bits_per_second'] / 1e9
        if rx == 0 and tx > 0:
            loss = 100.0  # iperf3 says 0 % when the receiver got no datagram at all
    else:
        rx = e['sum_received']['bits_per_second'] / 1e9
        tx = e['sum_sent']['bits_per_second'] / 1e9
        retr = e['sum_sent'].get('retransmits', nan)
    if 'error' in j:
        status = 'error:' + j['error'].replace(',', ';')[:80]
except Exception as ex:
    status = 'fail:' + str(ex).replace(',', ';')[:80]
fmt = lambda v: '' if v != v else ('%.4f' % v if isinstance(v, float) else str(v))
print(','.join(fmt(v) for v in (rx, tx, loss, retr, ca, cb, busy)) + ',' + status)
EOF
)
  echo "$rep,$test,$row,$res" >>"$RAW"
  log "rep $rep $test $row: $(echo "$res" | cut -d, -f1,3) (Gbit/s, loss %)"
}

# Warm-up: a row whose tunnel passes no iperf3 traffic is left out, with the reason.
for r in $ACTIVE; do
  srv=$(start_server "${SNS[$r]}")
  if ! timeout 30 ip netns exec "${CNS[$r]}" iperf3 -c "${DST[$r]}" -p $PORT -t 2 >"$WORK/warm_$r.log" 2>&1; then
    STATUS[$r]="n/a: tunnel up but the iperf3 warm-up failed ($(tail -1 "$WORK/warm_$r.log"))"
    log "row $r: ${STATUS[$r]}"
    echo "row $r: ${STATUS[$r]}" >>"$OUT/env.txt"
    ACTIVE=$(echo " $ACTIVE " | sed "s/ $r / /")
  fi
  stop_server "$srv"
done
ACTIVE=$(echo $ACTIVE)

log "measuring rows [$ACTIVE] x tests [$TESTS] x $REPS reps, ${DUR}s each"
read -r -a ROWARR <<<"$ACTIVE"
NR=${#ROWARR[@]}
for ((rep = 1; rep <= REPS; rep++)); do
  for test in $TESTS; do
    for ((i = 0; i < NR; i++)); do # the row order rotates each repetition
      run_one $rep "$test" "${ROWARR[$(((i + rep - 1) % NR))]}"
    done
  done
done
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/env.txt"

# ---------------------------------------------------------------- table
"$PY" - "$OUT" "$UDP_LEN" <<'EOF' | tee "$OUT/summary.txt"
import csv, os, re, statistics, sys
d, udp_len = sys.argv[1], sys.argv[2]
rows = list(csv.DictReader(open(os.path.join(d, 'raw.csv'))))
env = open(os.path.join(d, 'env.txt')).read()

def f(x):
    try:
        v = float(x)
        return None if v != v else v
    except Exception:
        return None

def mr(v, p=2):
    if not v:
        return '-'
    s = '%.*f' % (p, statistics.median(v))
    if len(v) > 1:
        s += ' [%.*f-%.*f]' % (p, min(v), p, max(v))
    return s

labels = {
    'veth': 'veth, no tunnel (the ceiling)',
    'tunnelex_platform': 'Tunnelex, default (platform) data path',
    'tunnelex_portable': 'Tunnelex, portable data path',
    'wggo': 'wireguard-go',
    'libipsec': "strongSwan userspace ESP (kernel-libipsec)",
}
tests = [('tcp1', 'TCP 1 stream'), ('tcp4', 'TCP 4 streams'), ('udp', 'UDP %s B' % udp_len)]
order = [r for r in labels if any(x['row'] == r for x in rows)]
print('Environment')
for line in env.strip().splitlines():
    print('  ' + line)
busy = [f(x['busy_cores']) for x in rows if f(x['busy_cores']) is not None]
if busy:
    print('  machine load during the tests (busy cores of %d, all processes): median %.1f [%.1f-%.1f]'
          % (os.cpu_count(), statistics.median(busy), min(busy), max(busy)))
print()
print('Receiver goodput in Gbit/s, median [min-max] of the runs; UDP loss in %; tunnel cores per Gbit/s')
print('(CPU seconds of the tunnel processes per second of test, per Gbit/s of goodput: client end | both ends)')
fmt = '%-42s %-14s %-22s %-16s %-16s'
print(fmt % ('row', 'test', 'goodput Gbit/s', 'UDP loss %', 'cores/Gbit/s'))
print('-' * 114)
for r in order:
    for t, name in tests:
        sel = [x for x in rows if x['row'] == r and x['test'] == t]
        if not sel:
            continue
        rx = [f(x['rx_gbps']) for x in sel if f(x['rx_gbps']) is not None]
        loss = [f(x['loss_pct']) for x in sel if f(x['loss_pct']) is not None]
        ca = [f(x['cores_client']) / f(x['rx_gbps']) for x in sel
              if f(x['cores_client']) is not None and f(x['rx_gbps'])]
        cab = [(f(x['cores_client']) + (f(x['cores_server']) or 0)) / f(x['rx_gbps']) for x in sel
               if f(x['cores_client']) is not None and f(x['rx_gbps'])]
        bad = [x['status'] for x in sel if x['status'] != 'ok']
        cpg = '-' if not ca else '%.2f | %.2f' % (statistics.median(ca), statistics.median(cab))
        print(fmt % (labels[r], name, mr(rx, 3), mr(loss, 1) if t == 'udp' else '-', cpg)
              + (('  (%d failed: %s)' % (len(bad), bad[0][:60])) if bad else ''))
for line in env.splitlines():
    m = re.match(r'row (\S+): (n/a: .*)', line)
    if m:
        print('%-42s %s' % (labels.get(m.group(1), m.group(1)), m.group(2)))
print()
def best(r, t):
    v = [f(x['rx_gbps']) for x in rows if x['row'] == r and x['test'] == t and f(x['rx_gbps']) is not None]
    return statistics.median(v) if v else None
for t, name in tests[:2]:
    peers = [v for v in (best('wggo', t), best('libipsec', t)) if v]
    if not peers:
        continue
    line = []
    for r in ('tunnelex_platform', 'tunnelex_portable'):
        v = best(r, t)
        if v is not None:
            line.append('%s %.2fx' % (labels[r].split(', ')[1], v / max(peers)))
    if line:
        print('%s: Tunnelex vs the better peer (%.3f Gbit/s): %s' % (name, max(peers), '; '.join(line)))
EOF
log "raw data: $OUT/raw.csv, $OUT/env.txt; table: $OUT/summary.txt"
exit 0
