#!/usr/bin/env bash
# The benchmark's share mode: our commands on an sshfs mount over a delayed
# link, at 0, 10 and 40 ms round trip.
#
#   bench/share-bench.sh RUNNER OUT WORKROOT [SIZES] [RUNS] [PROGRAM]
#
# RUNNER is agenda_share_run; OUT gets its figures (see bench/ShareResults.h),
# or skipped.txt saying why it could not run; WORKROOT is where its own
# directory is made (the export, the mount point, keys, sockets). SIZES is a
# comma-separated list (default 1000,10000), RUNS the runs per command
# (default 10). PROGRAM, the window's executable, is also started from the
# share as an office runs it (Qt's offscreen platform), timed from its exec
# to its first wait for input, once the first entry is on screen.
#
# Two network namespaces of its own, named after this process: a server one
# with an sshd on 10.199.0.1 and a tap of `vde_switch --hub`, and a client
# one whose tap `wirefilter -d` connects to that switch (the delay applies
# each way, so half the round trip). sshfs runs in the client namespace,
# as do the runner and one traced run of it per latency.
set -euo pipefail

runner=$(realpath "$1") out=$2 workroot=$(realpath "$3")
sizes=${4:-1000,10000}
runs=${5:-10}
window_program=${6:+$(realpath "$6")}
IFS=' ' read -r -a latencies <<<"${BENCH_SHARE_LATENCIES:-0 10 40}"

mkdir -p "$out"
rm -f "$out"/times-* "$out"/trace-* "$out"/exec-* "$out"/skipped.txt

skip() {
  echo "$*" >"$out/skipped.txt"
  echo "share mode skipped: $*" >&2
  exit 0
}

for tool in ip nsenter vde_switch wirefilter sshd ssh-keygen sshfs fusermount3 strace; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] ||
    skip "needs $tool (scripts/setup-deps installs vde2, openssh-server, sshfs, fuse3, strace)"
done
sshd_path=$(command -v sshd || echo /usr/sbin/sshd)
[[ $(id -u) -eq 0 ]] || skip "needs root for network namespaces and tap devices"
[[ -c /dev/net/tun ]] || skip "no /dev/net/tun for the tap devices"
{ exec 9<>/dev/fuse; } 2>/dev/null || skip "FUSE is not available here: cannot open /dev/fuse"
exec 9>&-

work=$(mktemp -d "$workroot/share-XXXXXX")
server=agenda-bench-$$-server
client=agenda-bench-$$-client
mount_point=$work/mount
export_dir=$work/export
mkdir -p "$mount_point" "$export_dir"
sshd_pid= wirefilter_pid=

in_server() { nsenter --net="/run/netns/$server" "$@"; }
in_client() { nsenter --net="/run/netns/$client" "$@"; }

is_mounted() { grep -q " $mount_point " /proc/self/mountinfo; }

unmount() {
  if is_mounted; then
    fusermount3 -u "$mount_point" 2>/dev/null || fusermount3 -uz "$mount_point" 2>/dev/null || true
  fi
}

stop_wirefilter() {
  if [[ -n $wirefilter_pid ]]; then
    kill "$wirefilter_pid" 2>/dev/null || true
    for _ in $(seq 50); do kill -0 "$wirefilter_pid" 2>/dev/null || break; sleep 0.1; done
    wirefilter_pid=
    # Its tap goes with it; the next one must not find the old one.
    for _ in $(seq 50); do in_client ip link show tap1 >/dev/null 2>&1 || break; sleep 0.1; done
  fi
}

cleanup() {
  unmount
  stop_wirefilter
  [[ -n $sshd_pid ]] && kill "$sshd_pid" 2>/dev/null || true
  [[ -f $work/switch.pid ]] && kill "$(cat "$work/switch.pid")" 2>/dev/null || true
  ip netns del "$client" 2>/dev/null || true
  ip netns del "$server" 2>/dev/null || true
  # Never remove anything through a mount that is still there.
  is_mounted || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$server" 2>/dev/null || skip "cannot create network namespaces (ip netns add failed)"
ip netns add "$client" 2>/dev/null || skip "cannot create network namespaces (ip netns add failed)"
in_server ip link set lo up
in_client ip link set lo up

# The server's side: the hub with its tap, and the sshd.
in_server vde_switch --daemon --hub --tap tap0 --sock "$work/switch" --pidfile "$work/switch.pid" \
  </dev/null >/dev/null 2>&1 || skip "vde_switch could not start a hub with a tap device"
for _ in $(seq 50); do in_server ip link show tap0 >/dev/null 2>&1 && break; sleep 0.1; done
in_server ip addr add 10.199.0.1/24 dev tap0
in_server ip link set tap0 up

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
cat >"$work/sshd_config" <<EOF
Port 22
ListenAddress 10.199.0.1
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin prohibit-password
Subsystem sftp internal-sftp
LogLevel ERROR
EOF
mkdir -p /run/sshd  # sshd's privilege separation directory
# nsenter itself, not a function, in the background: $! is then the
# program's own process (nsenter execs it).
nsenter --net="/run/netns/$server" "$sshd_path" -D -e -f "$work/sshd_config" </dev/null >"$work/sshd.log" 2>&1 &
sshd_pid=$!
up=
for _ in $(seq 100); do
  if in_server bash -c 'exec 3<>/dev/tcp/10.199.0.1/22' 2>/dev/null; then up=1; break; fi
  kill -0 "$sshd_pid" 2>/dev/null || break
  sleep 0.1
done
[[ -n $up ]] || skip "sshd did not start in the server namespace ($(tail -1 "$work/sshd.log" 2>/dev/null))"

# The client's side: wirefilter, delaying each way by half the round trip,
# makes the client's tap.
start_link() {
  local one_way_ms=$1
  nsenter --net="/run/netns/$client" wirefilter -v "$work/switch:tap://tap1" -d "$one_way_ms" \
    <"$work/wirefilter.in" >"$work/wirefilter.log" 2>&1 &
  wirefilter_pid=$!
  for _ in $(seq 50); do in_client ip link show tap1 >/dev/null 2>&1 && break; sleep 0.1; done
  in_client ip addr replace 10.199.0.2/24 dev tap1
  in_client ip link set tap1 up
}
# wirefilter reads commands on its standard input and ends at its end: a
# pipe this script keeps open.
mkfifo "$work/wirefilter.in"
exec 8<>"$work/wirefilter.in"

mount_share() {
  local options="IdentityFile=$work/client_key,StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null"
  options+=",BatchMode=yes,LogLevel=ERROR,dir_cache=no,attr_timeout=0,entry_timeout=0,negative_timeout=0"
  options+=",direct_io,ConnectTimeout=10"
  in_client sshfs -o "$options" "root@10.199.0.1:$export_dir" "$mount_point" 2>"$work/sshfs.log" &&
    is_mounted
}

IFS=, read -r -a size_list <<<"$sizes"
for size in "${size_list[@]}"; do
  mkdir -p "$export_dir/$size"
  "$runner" --make="$export_dir/$size/" --entries="$size"
  if [[ -n $window_program ]]; then cp "$window_program" "$export_dir/$size/zorva"; fi
done

# The program started from the share, traced into TRACE with the options that
# follow:
# it has started once it first waits for input (a poll with a timeout, its
# cursor's blink) after its exec; then it is asked to end (SIGTERM). Prints
# the seconds between the two.
start_program_once() {
  local size=$1 trace=$2
  shift 2
  # A session of its own each time, so that no copy finds another.
  local runtime
  runtime=$(mktemp -d "$work/runtime-XXXXXX")
  # nsenter itself, not in_client, so that $! is strace's own process.
  nsenter --net="/run/netns/$client" env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$runtime" \
    strace -f -o "$trace" "$@" "$mount_point/$size/zorva" >/dev/null 2>&1 &
  local tracer=$! program= started=
  for _ in $(seq 300); do
    [[ -n $program ]] || program=$(pgrep -P "$tracer" | head -1)
    if grep -Eq ' poll\(.*, ([1-9][0-9]*|-1)\) +=' "$trace" 2>/dev/null; then started=1; break; fi
    kill -0 "$tracer" 2>/dev/null || break
    sleep 0.05
  done
  [[ -n $program ]] || program=$(pgrep -P "$tracer" | head -1)
  # The program is stopped, never strace: a program left behind by strace
  # --seccomp-bpf fails every call that was traced, and spins.
  if [[ -n $program ]]; then
    kill -TERM "$program" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.05; done
    kill -KILL "$program" 2>/dev/null || true
  fi
  wait "$tracer" 2>/dev/null || true
  local seconds
  seconds=$(awk '/execve\(/ && !begin { begin = $2 }
                 / poll\(.*, ([1-9][0-9]*|-1)\) +=/ { printf "%.6f\n", $2 - begin; exit }' "$trace")
  if [[ -z $started || -z $seconds ]]; then
    cp "$trace" "$out/exec-unfinished-$size.txt"
    return 1
  fi
  echo "$seconds"
}

# Times the program's start-up RUNS times into TIMES (as agenda_share_run
# writes its own), then, over a delayed link, traces one start with -T -y
# between marks like the runner's into TRACE, for its round trips.
time_program_start() {
  local size=$1 latency=$2 times=$3 trace=$4
  local seconds
  for ((run = 0; run < runs; ++run)); do
    seconds=$(start_program_once "$size" "$work/exec-trace" --seccomp-bpf -ttt -e trace=execve,poll) ||
      { echo "share mode: the program did not start from the share" >&2; return 0; }
    echo "time StartUpFromExec $seconds" >>"$times"
  done
  ((latency > 0)) || return 0
  start_program_once "$size" "$work/exec-full" -ttt -T -y >/dev/null || return 0
  { echo '0 access("/.agenda-bench-mark/begin/StartUpFromExec", F_OK) = -1 ENOENT <0.000001>'
    awk '/ poll\(.*, ([1-9][0-9]*|-1)\) +=/ { exit } { print }' "$work/exec-full"
    echo '0 access("/.agenda-bench-mark/end/StartUpFromExec", F_OK) = -1 ENOENT <0.000001>'
  } >>"$trace"
}

for latency in "${latencies[@]}"; do
  start_link $((latency / 2))
  mount_share || skip "sshfs could not mount the export over the link ($(tail -1 "$work/sshfs.log" 2>/dev/null))"
  for size in "${size_list[@]}"; do
    echo "share mode: $size entries, $latency ms round trip" >&2
    args=(--book="$mount_point/$size/" --local="$export_dir/$size/" --entries="$size")
    in_client "$runner" "${args[@]}" --runs="$runs" >"$out/times-$size-$latency.txt"
    if ((latency > 0)); then
      in_client strace -f -ttt -T -y -qq -o "$out/trace-$size-$latency.txt" \
        "$runner" "${args[@]}" --runs=1 --marks >"$out/trace-$size-$latency.out"
    fi
    if [[ -n $window_program ]]; then
      time_program_start "$size" "$latency" "$out/times-$size-$latency.txt" "$out/trace-$size-$latency.txt"
    fi
  done
  unmount
  stop_wirefilter
done
echo "share mode: figures in $out" >&2
