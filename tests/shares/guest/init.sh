#!/bin/busybox sh
# The guest's /init. Its settings come on the kernel command line:
#   zip=ADDR/LEN zhost=NAME zmid=MACHINE-ID zboot=BOOT-ID
#   zfs=TYPE zsrc=SOURCE zopt=OPTIONS   the share, mounted on /mnt
#   zcifs=PARAMETERS                    the cifs module's parameters, with
#                                       "~" for a space
#   zcmd0=... zcmd9=                    commands run at once, in /mnt, with
#                                       "~" for a space
#   zstop=N~M...                        once these commands have ended, the
#                                       file /tmp/stop is made (it tells the
#                                       readers to stop)
#   zpeers=K                            with zstop: /tmp/stop waits, too, for
#                                       K guests in all to have said so on
#                                       the share (/mnt/.ended-HOST), so the
#                                       readers go on while any guest writes
# Every line a command prints goes to the second serial port as "N LINE"
# (N: the command's number), then "N exit STATUS"; the init's own steps are
# told there as "init ..." lines. Then the guest powers off.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
stty -F /dev/ttyS1 raw -echo 2>/dev/null
exec 3>/dev/ttyS1
say() { echo "init $*" >&3; }
say "start $(cut -d' ' -f1 /proc/uptime)"
for word in $(cat /proc/cmdline); do
    case "$word" in z*=*) export "$word" ;; esac
done

# Each machine's NFSv4 client tells itself from the others by its machine
# id: two guests booted alike would otherwise share one client identity and
# one create verifier, and the server would take one's exclusive create for
# a resend of the other's.
while read -r module; do
    case "$module" in
    */nfs.ko*) insmod "$module" nfs4_unique_id="$zmid" 2>/dev/null || say "insmod failed $module" ;;
    */cifs.ko*) insmod "$module" $(echo "$zcifs" | tr '~' ' ') 2>/dev/null || say "insmod failed $module" ;;
    *) insmod "$module" 2>/dev/null || say "insmod failed $module" ;;
    esac
done </lib/modules/order

# And each machine's programs get process ids of their own: the client's
# exclusive create sends the caller's jiffies and pid as its verifier, and
# two guests booted alike run their copies with the same pids at the same
# uptime; the server took one's create of the lock for a resend of the
# other's, and both held it. A few dozen forks more per machine were not
# enough: machines that run a different number of programs before their
# writers (the peer's machine) met the same pids again. Each machine's
# processes now start at a range of their own, 100,000 wide, more than a
# run forks.
machine=${zip%%/*}
machine=${machine##*.}
echo 4194304 >/proc/sys/kernel/pid_max || say "pid_max not set"
echo $((machine * 100000)) >/proc/sys/kernel/ns_last_pid || say "ns_last_pid not set"

hostname "$zhost"
echo "$zmid" >/etc/machine-id
echo "$zboot" >/tmp/boot_id
mount --bind /tmp/boot_id /proc/sys/kernel/random/boot_id
ip link set lo up
ip addr add "$zip" dev eth0
ip link set eth0 up

tries=0
until share_mount "$zsrc" /mnt "$zfs" "$zopt"; do
    tries=$((tries + 1))
    if [ $tries -ge 20 ]; then
        say "mount failed"
        poweroff -f
    fi
    sleep 1
done
say "mounted $(cut -d' ' -f1 /proc/uptime)"
# What the client was told, as it took it.
say "options $(grep ' /mnt ' /proc/mounts | cut -d' ' -f4)"
[ "$zfs" != cifs ] || say "cifs enable_oplocks=$(cat /sys/module/cifs/parameters/enable_oplocks)"

cd /mnt
for n in 0 1 2 3 4 5 6 7 8 9; do
    eval "command=\$zcmd$n"
    [ -n "$command" ] || continue
    command=$(echo "$command" | tr '~' ' ')
    (
        { $command 2>&1; echo "exit $?"; } | awk -v n=$n '{ print n " " $0; fflush() }' >&3
        : >/tmp/ended-$n
    ) &
done
if [ -n "$zstop" ]; then
    (
        for n in $(echo "$zstop" | tr '~' ' '); do
            while [ ! -e /tmp/ended-$n ]; do sleep 1; done
        done
        if [ -n "$zpeers" ]; then
            : >"/mnt/.ended-$zhost"
            tries=0
            while [ "$(ls -a /mnt | grep -c '^\.ended-')" -lt "$zpeers" ] && [ $tries -lt 600 ]; do
                sleep 0.2
                tries=$((tries + 1))
            done
        fi
        : >/tmp/stop
    ) &
fi
wait
cd /
sync
umount /mnt 2>/dev/null
say "end $(cut -d' ' -f1 /proc/uptime)"
poweroff -f
