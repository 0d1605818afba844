#!/usr/bin/env python3
"""The book on real network shares, two machines per share.

    shares.py SCENARIO FILESYSTEM --guest-dir DIR --artifacts DIR
              --driver PATH --excl-race PATH --share-mount PATH --book-dump PATH

FILESYSTEM: smb3 (the kernel's cifs client), nfs3 or nfs41. SCENARIO:
  race    two guests race O_CREAT|O_EXCL on one name, 200 rounds: one winner
          each round
  ledger  two guests, two writer drivers, a reader and one or two loops of
          short-lived `zorva-book import` processes each, on one book: every
          acknowledged add is in the book, every acknowledged delete gone, the
          book sound; a third guest opens the three files every 5 ms, as a
          copy of the original design does, and must never find one missing
  peer    as ledger, but the third guest runs two copies of the original
          design (tests/peer/parts_peer) that add and delete beside ours: they
          never find a book file missing, nothing either acknowledged is lost
  kill    as ledger, but one guest is killed (its qemu, SIGKILL) in the middle
          of its changes; the other goes on; nothing acknowledged is lost
  reboot  one guest holds the lock and is killed, then boots again (same host
          name and machine id, a new boot id) and adds: its old lock is broken
          at once; the other guest, waiting all along, goes on after it

The test runs in network and mount namespaces of its own: a bridge with one
tap per guest, the server (Samba or nfs-ganesha, rpcbind) on the bridge's
address, /run a private tmpfs. Every process it starts is a child that dies
with it and is stopped by its pid at the end. Exits 77 (skipped) when it
cannot run here, with the reason (fails instead in CI, CI=true).
"""

import argparse
import ctypes
import fcntl
import glob
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import uuid

SKIP = 77
BRIDGE_ADDRESS = "10.77.0.1"  # inside the test's own network namespace
PREFIX_LENGTH = 24
RACE_PORT = 7700
RACE_ROUNDS = 200
SMB_PASSWORD = "zorva-share-test"
NFS_PORT = 2049
MOUNT_PORT = 20048

# What each file system's guests mount. The caches are set explicitly: the
# book's lock rests on the server's O_EXCL create and rename, but what one
# machine sees of another's change depends on them.
MOUNTS = {
    "smb3": ("cifs", "//{server}/book",
             "vers=3.1.1,username=root,password=" + SMB_PASSWORD + ",ip={server},uid=0,gid=0,"
             "cache=strict,actimeo=1,closetimeo=1,echo_interval=5"),
    "nfs3": ("nfs", "{server}:{export}",
             "vers=3,addr={server},proto=tcp,port=" + str(NFS_PORT) + ",mountaddr={server},mountport="
             + str(MOUNT_PORT) + ",mountproto=tcp,mountvers=3,nolock,hard,timeo=50,actimeo=1"),
    "nfs41": ("nfs4", "{server}:/book",
              "vers=4.1,addr={server},clientaddr={client},proto=tcp,port=" + str(NFS_PORT)
              + ",hard,timeo=50,actimeo=1"),
}


# What the SMB guests' client is told (smb3 only): as the kernel ships it
# (it asks the server for a lease, or an oplock, at every open); the mount
# option nolease; or the cifs module's parameter enable_oplocks=0, which
# 6.1 takes when the module is loaded (init.sh) and for every mount. Either
# makes the client's every open ask for no lease and no oplock (6.1's
# SMB2_open_init: oplock level none, no lease context).
SMB_CLIENT_SETTINGS = {
    "leases": ("", ""),
    "nolease": (",nolease", ""),
    "no-oplocks": ("", "enable_oplocks=0"),
}


class Skip(Exception):
    """The test cannot run here for want of something: skipped, except in
    CI (CI=true), whose machine is set up to have all of it, where it fails."""


def in_continuous_integration():
    return os.environ.get("CI") in ("true", "1")


def log(text):
    print(text, flush=True)


# ---------------------------------------------------------------- processes

libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1
CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000


def die_with_parent():
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


class Processes:
    """Every process the test starts, stopped by its pid at the end."""

    def __init__(self):
        self.children = []

    def start(self, argv, log_path, new_group=False, **kwargs):
        out = open(log_path, "ab")
        child = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                 preexec_fn=die_with_parent, start_new_session=new_group, **kwargs)
        out.close()
        self.children.append((child, new_group))
        return child

    def stop(self, child, group=False):
        if child.poll() is None:
            try:
                (os.killpg if group else os.kill)(child.pid, signal.SIGTERM)
                child.wait(5)
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        if child.poll() is None:
            try:
                (os.killpg if group else os.kill)(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()
        if group:
            try:
                os.killpg(child.pid, signal.SIGKILL)  # what it left of its group
            except ProcessLookupError:
                pass

    def stop_all(self):
        for child, group in reversed(self.children):
            self.stop(child, group)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, **kwargs)


# ------------------------------------------------------------ the network

def enter_namespaces():
    """A network namespace and a mount namespace for the test alone: the
    bridge and the servers' ports are seen by nobody else, and /run (where
    rpcbind keeps its socket) is a tmpfs of our own."""
    if libc.unshare(CLONE_NEWNET | CLONE_NEWNS) != 0:
        raise Skip("cannot make network and mount namespaces: " + os.strerror(ctypes.get_errno()))
    run(["mount", "--make-rprivate", "/"])
    run(["mount", "-t", "tmpfs", "-o", "mode=755", "zorva-run", "/run"])
    os.makedirs("/run/rpcbind", exist_ok=True)
    run(["ip", "link", "set", "lo", "up"])
    run(["ip", "link", "add", "zbr0", "type", "bridge"])
    run(["ip", "addr", "add", "%s/%d" % (BRIDGE_ADDRESS, PREFIX_LENGTH), "dev", "zbr0"])
    run(["ip", "link", "set", "zbr0", "up"])


def add_tap(name):
    run(["ip", "tuntap", "add", "dev", name, "mode", "tap"])
    run(["ip", "link", "set", name, "master", "zbr0", "up"])


# ------------------------------------------------------------ the servers

# Samba's share settings: as Debian ships them (oplocks and leases on), or
# as the README recommends for the book (both off).
SAMBA_SETTINGS = {
    "recommended": ("  smb2 leases = no\n", "  oplocks = no\n  level2 oplocks = no\n"),
    "shipped": ("", ""),
}


def start_samba(processes, work, export, settings):
    state = os.path.join(work, "samba")
    global_lines, share_lines = SAMBA_SETTINGS[settings]
    for sub in ("private", "lock", "state", "cache", "pid", "ncalrpc", "log"):
        os.makedirs(os.path.join(state, sub), exist_ok=True)
    conf = os.path.join(state, "smb.conf")
    with open(conf, "w") as f:
        f.write("""[global]
  workgroup = ZORVA
  netbios name = ZORVASERVER
  interfaces = {addr}/{length}
  bind interfaces only = yes
  smb ports = 445
  disable netbios = yes
  server min protocol = SMB3
  passdb backend = tdbsam:{s}/private/passdb.tdb
  private dir = {s}/private
  lock directory = {s}/lock
  state directory = {s}/state
  cache directory = {s}/cache
  pid directory = {s}/pid
  ncalrpc dir = {s}/ncalrpc
  log file = {s}/log/%m.log
  log level = 1
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  map to guest = never
  invalid users =
{global_lines}[book]
  path = {export}
  read only = no
  create mask = 0664
  directory mask = 0775
{share_lines}""".format(addr=BRIDGE_ADDRESS, length=PREFIX_LENGTH, s=state, export=export,
                        global_lines=global_lines, share_lines=share_lines))
    subprocess.run(["pdbedit", "-s", conf, "-a", "-u", "root", "-t"], input=SMB_PASSWORD + "\n" + SMB_PASSWORD + "\n",
                   text=True, check=True, capture_output=True)
    # smbd signals its whole process group when it ends: a group of its own.
    child = processes.start(["smbd", "--foreground", "--no-process-group", "-s", conf],
                            os.path.join(state, "smbd.out"), new_group=True)
    wait_for_port(child, 445, "smbd", os.path.join(state, "log"))
    return conf


# What Samba holds on each open, as smbstatus -L shows it in its oplock
# column.
GRANT = re.compile(r"\s(NONE|LEVEL_II|EXCLUSIVE\+BATCH|EXCLUSIVE|BATCH|LEASE\([RWH]*\))\s")


class ServerGrants:
    """What the SMB server granted the clients' opens, looked at twice a
    second through smbstatus while the test runs: each open seen is counted
    once with what it held then (an open shorter than half a second may go
    unseen; a run opens the book's files thousands of times)."""

    def __init__(self, conf, record):
        self.conf, self.record = conf, record
        self.seen = {}  # smbstatus's line -> what that open held
        self.looks = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        while not self.stop.wait(0.5):
            try:
                out = subprocess.run(["smbstatus", "-s", self.conf, "-L"], capture_output=True, text=True,
                                     timeout=10).stdout
            except subprocess.TimeoutExpired:
                continue
            self.looks += 1
            for line in out.splitlines():
                # A line is one open (its pid, file and time of opening)
                # in one state: a lease broken to less is seen again.
                grant = GRANT.search(line + " ")
                if grant and line.split()[0].isdigit():
                    self.seen[line] = grant.group(1)

    def finish(self):
        """How many opens were seen in each state."""
        self.stop.set()
        self.thread.join()
        with open(self.record, "w") as f:
            f.writelines(line + "\n" for line in self.seen)
        return count(self.seen.values())


def start_ganesha(processes, work, export):
    state = os.path.join(work, "ganesha")
    os.makedirs(os.path.join(state, "recovery"), exist_ok=True)
    conf = os.path.join(state, "ganesha.conf")
    with open(conf, "w") as f:
        f.write("""NFS_CORE_PARAM {{
  Protocols = 3, 4;
  NFS_Port = {nfs};
  MNT_Port = {mnt};
  Bind_addr = {addr};
  Enable_NLM = false;
  Enable_RQUOTA = false;
}}
NFSV4 {{
  Graceless = true;
  Lease_Lifetime = 10;
  RecoveryRoot = "{s}/recovery";
  Minor_Versions = 1, 2;
}}
EXPORT {{
  Export_Id = 1;
  Path = "{export}";
  Pseudo = "/book";
  Access_Type = RW;
  Squash = No_Root_Squash;
  SecType = sys;
  Protocols = 3, 4;
  Transports = TCP;
  FSAL {{ Name = VFS; }}
}}
LOG {{ Default_Log_Level = EVENT; }}
""".format(nfs=NFS_PORT, mnt=MOUNT_PORT, addr=BRIDGE_ADDRESS, s=state, export=export))
    rpcbind = processes.start(["rpcbind", "-f", "-w"], os.path.join(state, "rpcbind.out"))
    deadline = time.monotonic() + 10
    while not os.path.exists("/run/rpcbind.sock") and time.monotonic() < deadline and rpcbind.poll() is None:
        time.sleep(0.05)
    child = processes.start(["ganesha.nfsd", "-F", "-f", conf, "-L", os.path.join(state, "ganesha.log"),
                             "-p", os.path.join(state, "ganesha.pid")], os.path.join(state, "ganesha.out"))
    wait_for_port(child, NFS_PORT, "ganesha.nfsd", os.path.join(state, "ganesha.log"))


def wait_for_port(child, port, name, logs):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if child.poll() is not None:
            raise RuntimeError(name + " ended at start (exit %s); see %s" % (child.returncode, logs))
        with socket.socket() as s:
            s.settimeout(0.5)
            if s.connect_ex((BRIDGE_ADDRESS, port)) == 0:
                return
        time.sleep(0.1)
    raise RuntimeError(name + " did not listen on %s:%d; see %s" % (BRIDGE_ADDRESS, port, logs))


# ------------------------------------------------------------ the guests

class Guest:
    """One small virtual machine: its own tap, address, host name, machine
    id and boot id; the commands it runs; their output read back from its
    second serial port."""

    def __init__(self, harness, name, number, commands, readers_stop_after=(), machine_id=None, boot=1,
                 peers=None, writers=()):
        self.name = name
        self.address = "10.77.0.%d" % (10 + number)
        self.tap = "ztap%d" % number
        # A machine booted again keeps its host name, machine id, address
        # and tap; only its boot id is new.
        self.machine_id = machine_id or uuid.uuid4().hex
        self.boot_id = str(uuid.uuid4())
        files = name if boot == 1 else "%s.boot%d" % (name, boot)
        self.console = os.path.join(harness.work, files + ".console")
        self.out_path = os.path.join(harness.work, files + ".out")
        self.qemu_log = os.path.join(harness.work, files + ".qemu")
        self.commands = commands
        # The commands that change the book (the rest read it): the two
        # drivers first, then any loops of short-lived writers.
        self.writers = {0, 1} | set(writers)
        self.lines = {n: [] for n in range(len(commands))}
        self.stamps = {n: [] for n in range(len(commands))}  # (host time, line)
        self.exits = {}
        self.init_lines = []
        self.read_offset = 0
        self.partial = b""
        self.started = None
        self.times = {}
        if self.tap not in harness.taps:
            add_tap(self.tap)
            harness.taps.add(self.tap)
        fstype, source, options = harness.mount
        fields = {"server": BRIDGE_ADDRESS, "client": self.address, "export": harness.export}
        cmdline = ["console=ttyS0", "quiet", "panic=-1", "reboot=t",
                   "zip=%s/%d" % (self.address, PREFIX_LENGTH), "zhost=" + name, "zmid=" + self.machine_id,
                   "zboot=" + self.boot_id, "zfs=" + fstype, "zsrc=" + source.format(**fields),
                   "zopt=" + options.format(**fields)]
        if harness.cifs_parameters:
            cmdline.append("zcifs=" + harness.cifs_parameters)
        for n, command in enumerate(commands):
            assert "~" not in command and len(commands) <= 10
            cmdline.append("zcmd%d=%s" % (n, command.replace(" ", "~")))
        if readers_stop_after:
            cmdline.append("zstop=" + "~".join(str(n) for n in readers_stop_after))
        if peers:
            cmdline.append("zpeers=%d" % peers)
        mac = "52:54:00:77:00:%02x" % (10 + number)
        self.argv = ["qemu-system-x86_64", "-accel", "tcg", "-cpu", "max", "-smp", "2", "-m", "512",
                     "-nodefaults", "-no-user-config", "-display", "none", "-no-reboot",
                     "-kernel", harness.vmlinux, "-initrd", harness.initramfs, "-append", " ".join(cmdline),
                     "-serial", "file:" + self.console, "-serial", "file:" + self.out_path,
                     "-netdev", "tap,id=net0,ifname=%s,script=no,downscript=no" % self.tap,
                     "-device", "virtio-net-pci,netdev=net0,mac=" + mac]
        self.harness = harness
        self.process = None

    def start(self):
        open(self.out_path, "wb").close()
        self.started = time.monotonic()
        self.process = self.harness.processes.start(self.argv, self.qemu_log)

    def poll(self):
        """Reads the lines that came since the last call."""
        with open(self.out_path, "rb") as f:
            f.seek(self.read_offset)
            data = f.read()
        self.read_offset += len(data)
        data = self.partial + data
        *complete, self.partial = data.split(b"\n")
        for raw in complete:
            line = raw.decode("utf-8", "replace").rstrip("\r")
            head, _, rest = line.partition(" ")
            if head == "init":
                self.init_lines.append(rest)
                step = rest.split(" ")[0]
                self.times.setdefault(step, time.monotonic() - self.started)
            elif head.isdigit() and int(head) in self.lines:
                if rest.startswith("exit ") and rest[5:].isdigit():
                    self.exits[int(head)] = int(rest[5:])
                    self.times["exit %s" % head] = time.monotonic() - self.started
                else:
                    self.lines[int(head)].append(rest)
                    self.stamps[int(head)].append((time.monotonic(), rest))

    def first(self, n, prefix):
        """The host's time of command n's first line starting with prefix."""
        return next((at for at, line in self.stamps[n] if line.startswith(prefix)), None)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.poll()

    def wait(self, deadline):
        while self.running() and time.monotonic() < deadline:
            self.poll()
            time.sleep(0.1)
        return self.stop_if_running()

    def stop_if_running(self):
        if self.running():
            self.harness.processes.stop(self.process)
            self.poll()
            return False
        self.poll()
        return True

    def boot_report(self):
        """When /init started and when the share was mounted, by the guest's
        clock (since its kernel started) and by the host's (since qemu
        started)."""
        def uptime(step):
            for line in self.init_lines:
                words = line.split()
                if words[0] == step and len(words) > 1:
                    return float(words[1])
            return -1.0
        return "%s: /init at %.1f s, share mounted at %.1f s of uptime (%.1f s after qemu started)" % (
            self.name, uptime("start"), uptime("mounted"), self.times.get("mounted", -1))

    def failure_context(self):
        tail = open(self.console, errors="replace").read()[-3000:] if os.path.exists(self.console) else ""
        return "%s init: %s\nconsole tail:\n%s" % (self.name, self.init_lines, tail)


def wait_all(guests, deadline):
    """Waits for every guest to power off, reading their output as it comes;
    stops those still running at the deadline. True when all ended."""
    while any(g.running() for g in guests) and time.monotonic() < deadline:
        for guest in guests:
            guest.poll()
        time.sleep(0.05)
    return all([guest.stop_if_running() for guest in guests])


class Harness:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.artifacts)
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.export = os.path.join(self.work, "export")
        os.makedirs(self.export)
        os.chmod(self.export, 0o777)
        self.processes = Processes()
        self.taps = set()
        self.mount = MOUNTS[args.filesystem]
        self.cifs_parameters = ""
        if args.filesystem == "smb3":
            options, self.cifs_parameters = SMB_CLIENT_SETTINGS[args.smb_client]
            self.mount = self.mount[:2] + (self.mount[2] + options,)
        self.vmlinux = self.initramfs = None
        self.grants = None

    def prepare_guest(self):
        here = os.path.dirname(os.path.abspath(__file__))
        os.makedirs(self.args.guest_dir, exist_ok=True)
        with open(os.path.join(self.args.guest_dir, ".lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)  # tests run at once share one guest directory
            result = subprocess.run(
                [sys.executable, os.path.join(here, "prepare_guest.py"), self.args.guest_dir,
                 "--init", os.path.join(here, "guest", "init.sh"),
                 "--program", "agenda_driver=" + self.args.driver, "--program", "excl_race=" + self.args.excl_race,
                 "--program", "share_mount=" + self.args.share_mount,
                 "--program", "book_watch=" + self.args.book_watch,
                 "--program", "zorva-book=" + self.args.zorva_book, "--program", "parts_peer=" + self.args.parts_peer],
                capture_output=True, text=True)
        if result.returncode == SKIP:
            raise Skip(result.stderr.strip())
        if result.returncode != 0:
            raise RuntimeError("preparing the guest failed:\n" + result.stderr)
        self.vmlinux, self.initramfs = result.stdout.split()

    def start_server(self):
        if self.args.filesystem == "smb3":
            conf = start_samba(self.processes, self.work, self.export, self.args.smb_server)
            # Only where it is the check: smbstatus holds the server's
            # locking database while it reads it, and so changes the timing
            # of what the other runs test.
            if self.args.smb_client != "leases":
                self.grants = ServerGrants(conf, os.path.join(self.work, "server-grants.txt"))
        else:
            start_ganesha(self.processes, self.work, self.export)

    def check_grants(self, verdict):
        """What the SMB server's log said of leases and oplocks, and, for a
        client told to ask for neither, what the server granted it: none."""
        if self.args.filesystem != "smb3":
            return
        breaks = []
        for name in sorted(glob.glob(os.path.join(self.work, "samba", "log", "*.log"))):
            with open(name, errors="replace") as f:
                # Each message under a line of its time and source ("[...]").
                breaks += [line.strip() for line in f
                           if not line.lstrip().startswith("[") and re.search("lease|oplock", line, re.IGNORECASE)]
        log("Samba's log on leases and oplocks: %s" % sorted(count(breaks).items()))
        if self.grants is None:
            return
        grants = self.grants.finish()
        log("%s: opens the server was seen holding (%d looks): %s" % (
            leases_or_not(self), self.grants.looks, sorted(grants.items())))
        granted = {grant: n for grant, n in grants.items() if grant != "NONE"}
        if granted:
            verdict.fault("the server granted %s to a client that asks for none" % sorted(granted.items()))

    def server_state(self):
        """What the server holds open, kept beside the artifacts when a run
        found something."""
        if self.args.filesystem == "smb3":
            out = subprocess.run(["smbstatus", "-s", os.path.join(self.work, "samba", "smb.conf")],
                                 capture_output=True, text=True)
            with open(os.path.join(self.work, "smbstatus.txt"), "w") as f:
                f.write(out.stdout + out.stderr)

    def guests(self, commands_by_guest, readers_stop_after=(), peers=None):
        return [Guest(self, name, n + 1, commands, readers_stop_after, peers=peers)
                for n, (name, commands) in enumerate(commands_by_guest)]


# ------------------------------------------------------------ the ledger

class Ledger:
    """What the drivers said of the names they changed (as the reliability
    tests' ledger): acknowledged adds must be in the book, acknowledged
    deletes gone; a change begun but not ended, or failed, may or may not
    have happened."""

    def __init__(self):
        self.present, self.absent, self.uncertain = set(), set(), set()
        self.acks = 0
        self.begun = 0

    def _settle(self, name, where):
        for s in (self.present, self.absent, self.uncertain):
            s.discard(name)
        where.add(name)

    def apply(self, lines):
        pending = None
        for line in lines:
            words = line.split(" ", 2)
            if len(words) < 3:
                continue
            kind, verb, name = words
            if kind == "begin":
                pending = name
                self.begun += 1
            elif kind == "ack":
                self._settle(name, self.present if verb == "add" else self.absent)
                self.acks += 1
                pending = None
            elif kind == "failed":
                self._settle(name, self.uncertain)
                pending = None
            elif (kind, verb) in (("refused", "add"), ("gone", "delete")):
                pending = None
        if pending is not None:
            self._settle(pending, self.uncertain)

    def reconcile(self, names):
        book = set(names)
        faults = ["acknowledged entry lost: " + n for n in sorted(self.present - book)]
        faults += ["acknowledged deletion undone: " + n for n in sorted(self.absent & book)]
        faults += ["entry nobody added: " + n for n in sorted(book - self.present - self.uncertain)]
        return faults


def dump_book(harness, directory):
    out = subprocess.run([harness.args.book_dump, directory], capture_output=True, text=True, check=True).stdout
    report = json.loads(out)
    report["names"] = [bytes.fromhex(entry[0]).decode("cp1252") for entry in report["entries"]]
    return report


# ------------------------------------------------------------ scenarios

def race_server(stop, rounds, guests):
    """Lets both guests into round R only once both asked for it."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind((BRIDGE_ADDRESS, RACE_PORT))
        s.settimeout(0.2)
        ready = {}
        while not stop.is_set():
            try:
                data, peer = s.recvfrom(64)
            except socket.timeout:
                continue
            words = data.decode().split()
            if len(words) != 3 or words[0] != "ready":
                continue
            round_, name = int(words[1]), words[2]
            ready.setdefault(round_, {})[name] = peer
            if len(ready[round_]) == guests:
                for address in ready[round_].values():
                    s.sendto(("go %d" % round_).encode(), address)


def scenario_race(harness):
    stop = threading.Event()
    server = threading.Thread(target=race_server, args=(stop, RACE_ROUNDS, 2), daemon=True)
    server.start()
    command = "/bin/excl_race %s %d {name} %d" % (BRIDGE_ADDRESS, RACE_PORT, RACE_ROUNDS)
    guests = harness.guests([(name, [command.format(name=name)]) for name in ("racer-a", "racer-b")])
    begun = time.monotonic()
    for guest in guests:
        guest.start()
    deadline = time.monotonic() + 150
    ended = wait_all(guests, deadline)
    stop.set()
    server.join()
    for guest in guests:
        log(guest.boot_report())
    winners = {}
    errors = []
    for guest in guests:
        for line in guest.lines[0]:
            words = line.split(" ", 3)
            if words[0] == "round" and words[2] == "won":
                winners.setdefault(int(words[1]), []).append(guest.name)
            elif words[0] == "round" and words[2] == "error":
                errors.append(guest.name + ": " + line)
    played = min(sum(1 for line in g.lines[0] if line.startswith("round ")) for g in guests)
    double = sorted(r for r, names in winners.items() if len(names) > 1)
    none = sorted(r for r in range(played) if r not in winners)
    log("%s: %d rounds in %.1f s: %d double wins, %d rounds without a winner, %d errors" % (
        harness.args.filesystem, played, time.monotonic() - begun, len(double), len(none), len(errors)))
    verdict = Verdict()
    if not ended or played != RACE_ROUNDS:
        verdict.broke("the race did not run to its end (%d rounds)\n%s" % (
            played, "\n".join(g.failure_context() for g in guests)))
    if double:
        verdict.fault("two winners in rounds %s" % double[:20])
    if none:
        verdict.fault("no winner in rounds %s" % none[:20])
    for error in errors[:20]:
        verdict.fault(error)
    return verdict


def leases_or_not(harness):
    """The file system, and for SMB Samba's settings ("smb3 shipped") and
    what the client was told, unless it asks for leases ("smb3 shipped
    nolease")."""
    if harness.args.filesystem == "smb3":
        client = "" if harness.args.smb_client == "leases" else " " + harness.args.smb_client
        return "smb3 " + harness.args.smb_server + client
    return harness.args.filesystem


def writer_command(seed, ops, prefix, extra="", stale_ms=8000):
    return "/bin/agenda_driver /mnt/book --random %d --ops %d --prefix %s --stale-ms %d %s" % (
        seed, ops, prefix, stale_ms, extra)


def reader_command(seed):
    return "/bin/agenda_driver /mnt/book --random %d --ops 100000000 --prefix w --reader --until /tmp/stop" % seed


class Verdict:
    """What a run found: the program's faults (a lost entry, an unsound book,
    an error box, a copy that never ends) apart from trouble of the run
    itself (a guest that did not boot, a race that did not run)."""

    def __init__(self):
        self.faults = []
        self.trouble = []

    def fault(self, text):
        self.faults.append(text)

    def broke(self, text):
        self.trouble.append(text)


def count(lines):
    counted = {}
    for line in lines:
        counted[line] = counted.get(line, 0) + 1
    return counted


LOCK_MADE = re.compile(r"^trace (?:peer )?lock made .* pid (\d+) ")


def pids_apart(guests, verdict):
    """The copies that took the lock on different machines had process ids
    of their own (init.sh): an NFS client's exclusive create sends the
    caller's jiffies and pid as its verifier, and two guests booted alike
    reach the same jiffies at the same uptime; with the same pid too, the
    server takes one machine's create of the lock for a resend of the
    other's, and both hold it. A run where they met proves nothing of the
    program."""
    machines = {}
    for guest in guests:
        for n in guest.lines:
            for line in guest.lines[n]:
                match = LOCK_MADE.match(line)
                if match:
                    machines.setdefault(int(match.group(1)), set()).add(guest.machine_id)
    shared = sorted(pid for pid, on in machines.items() if len(on) > 1)
    if shared:
        verdict.broke("copies on different machines took the lock with the same process ids %s" % shared)


def check_book_against(harness, guests, verdict, killed=(), boxes_are_faults=True, slots_set_aside=0):
    """Checks the book in the export against what the writers (commands 0 and
    1 of each guest) acknowledged; reports the error boxes writers and readers
    saw. Up to slots_set_aside slots neither live nor free are what a change
    cut short set aside, when no change ran after it to give them back."""
    pids_apart(guests, verdict)
    ledger = Ledger()
    writer_errors, reader_errors = [], []
    for guest in guests:
        for n in range(len(guest.commands)):
            lines = guest.lines[n]
            if n in guest.writers:
                ledger.apply(lines)
                if guest.name not in killed and ("done" not in lines or guest.exits.get(n) != 0):
                    verdict.fault("%s writer %d did not finish its changes (exit %s); last lines: %s" % (
                        guest.name, n, guest.exits.get(n), lines[-4:]))
                writer_errors += [line for line in lines if line.startswith("error ")]
            else:
                # None allowed: a reader is never shown an error for
                # another copy's change.
                reader_errors += [line for line in lines if line.startswith("error ")]
    for what, errors in (("a writer", writer_errors), ("a reader", reader_errors)):
        for line, times in sorted(count(errors).items()):
            text = "%s was shown %r %d times" % (what, line, times)
            verdict.fault(text) if boxes_are_faults else log("seen: " + text)
    report = dump_book(harness, os.path.join(harness.export, "book"))
    if not report["sound"] and report["faults"] == ["a book file is missing"]:
        report = let_the_next_change_rebuild(harness, verdict)
    if not report["sound"]:
        verdict.fault("the book is not sound: %s" % report["faults"])
    if report["leaked"] and len(report["leaked"]) <= slots_set_aside:
        log("set aside by the change cut short, with no change after it: slots %s" % report["leaked"])
    elif report["leaked"]:
        verdict.fault("slots neither live nor free: %s" % report["leaked"])
    losses = ledger.reconcile(report["names"])
    for loss in losses:
        verdict.fault(loss)
    log("%s: %d changes begun, %d acknowledged, %d entries at the end, %d losses" % (
        harness.args.filesystem, ledger.begun, ledger.acks, len(report["names"]), len(losses)))
    return ledger


def let_the_next_change_rebuild(harness, verdict):
    """An index or free-slot file missing at the end is made again from the
    other two by the next change: one is made (a probe added and deleted) and
    the book is checked after it, so that what the ledger counts is what
    users see once anyone changes the book again."""
    book = os.path.join(harness.export, "book")
    missing = [name for name in ("ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI")
               if not os.path.exists(os.path.join(book, name))]
    try:
        # A lock left by a guest's copy stopped at the end is another
        # machine's: broken after the guests' own stale age.
        run = subprocess.run([harness.args.driver, book, "--script", "-", "--stale-ms", "8000"],
                             input="add zz-next-change\t1\ndelete zz-next-change\n",
                             text=True, capture_output=True, timeout=60)
    except subprocess.TimeoutExpired:
        verdict.fault("%s missing at the end; the next change did not end in 60 s" % " and ".join(missing))
        return dump_book(harness, book)
    boxes = [line for line in run.stdout.splitlines() if line.startswith("error ") or "ZORVA." in line]
    verdict.fault("%s missing at the end; the next change made it again (%s)" % (
        " and ".join(missing), "; ".join(boxes)))
    return dump_book(harness, book)


def make_book(harness):
    book = os.path.join(harness.export, "book")
    os.makedirs(book)
    os.chmod(book, 0o777)
    subprocess.run([harness.args.driver, book, "--script", "-"], input="", text=True, check=True,
                   capture_output=True)
    for name in os.listdir(book):
        os.chmod(os.path.join(book, name), 0o666)


def wait_for_writers(guests, deadline):
    """Until the writers of every guest have ended, or the deadline."""
    while time.monotonic() < deadline and any(g.running() for g in guests):
        for guest in guests:
            guest.poll()
        if all(g.writers <= set(g.exits) for g in guests):
            log("writers done %.1f s after the guests started" % (time.monotonic() - guests[0].started))
            break
        time.sleep(0.2)


# The ledger's writers break no lock of a live copy: their stale age is
# longer than a server may hold a request (Samba: twice its 35 s lease break
# timeout; a holder whose rename the server answered only after another copy
# broke its lock would replace that copy's index with its own). It is not
# much longer: an SMB client that mishandled the lease break of a lock
# another machine released goes on seeing that lock, unchanged, until it
# breaks it. The kill and reboot tests break locks after 8 s.
LEDGER_STALE_MS = 90000

# How long the writers of the ledger may take. On SMB 3 a machine whose
# client mishandled a lease break is refused every open of the index for a
# minute or more (Samba's break timeout, twice): each of its changes then
# looks for the index about two seconds before it fails; or it sees a lock
# released long ago until the stale age has passed. With leases off, a
# lock whose release the server refused stays until it is taken over (by
# its holder's next change) or broken after the stale age. (Keyed by the
# file system and Samba's settings, see leases_or_not.)
LEDGER_WRITERS_SECONDS = {"smb3 shipped": 200, "smb3 recommended": 200, "smb3 shipped nolease": 200,
                          "smb3 shipped no-oplocks": 200}

# How long the writers may take elsewhere, and the survivors of a kill. The
# guests are emulated, and a busy host makes them several times slower (on
# a calm host NFS writers end in 40-50 s, on one running three other share
# tests and builds in 80 s): the deadline is there to catch a copy that
# hangs, not one that is slow.
WRITERS_SECONDS = 150


# Writers as people run them beside the windows: each change one process
# of the command-line tool, started by a script (several such scripts at
# once on a machine), so that process ids and the lock's inode numbers are
# used again and again. Prints the drivers' ledger lines.
IMPORTS_SCRIPT = """prefix=$1
count=$2
i=0
while [ $i -lt $count ]; do
    name=$prefix$i
    printf 'Nome,Telefone\\n%s,55 %s\\n' "$name" "$i" >/tmp/$name.csv
    echo "begin add $name"
    out=$(/bin/zorva-book import /mnt/book /tmp/$name.csv --wait 150 2>&1)
    status=$?
    case "$out" in
    *"incluído '$name'"*) echo "ack add $name" ;;
    *"pulado '$name'"*) echo "refused add $name" ;;
    *) echo "failed add $name"; echo "error $(echo "$out" | grep -v '^trace ' | tail -n 1) (exit $status)" ;;
    esac
    echo "$out" | grep '^trace '
    i=$((i + 1))
done
echo done
"""

# An administrator's script reading the whole book again and again, one
# zorva-book export a process, until the readers stop: each that fails is a
# reader's error (its message, and its last calls traced).
# First, whether the tool tells that the server grants leases on the book's
# files: in check's report, and on standard error of any other command.
EXPORTS_SCRIPT = """advice() {
    case "$2" in
    *"concede leases"*) echo "advice $1 yes" ;;
    *) echo "advice $1 no" ;;
    esac
}
advice check "$(/bin/zorva-book check /mnt/book 2>/dev/null)"
first=yes
while [ ! -e /tmp/stop ]; do
    out=$(/bin/zorva-book export /mnt/book --format csv 2>&1 >/dev/null)
    status=$?
    [ $first = yes ] && advice export "$out"
    first=no
    if [ $status -ne 0 ]; then
        echo "error $(echo "$out" | grep -v '^trace ' | tail -n 1) (exit $status)"
        echo "$out" | grep '^trace ' | tail -n 20
    fi
    echo "exported"
done
echo done
"""

# A copy of the program's original design changing the book beside ours:
# it adds names and deletes every other one it added. With --missing-exits
# it stops where that design would create the three files empty (a book
# file missing at one of its opens): told as an error, a fault.
PEER_SCRIPT = """prefix=$1
count=$2
i=0
tell() {
    case $2 in
    0) echo "ack $1 $3" ;;
    1) [ "$1" = add ] && echo "refused add $3" || echo "gone delete $3" ;;
    3) echo "failed $1 $3"; echo "error the peer found a book file missing" ;;
    *) echo "failed $1 $3"; echo "error the peer's $1 ended with $2" ;;
    esac
}
while [ $i -lt $count ]; do
    name=$prefix$i
    echo "begin add $name"
    /bin/parts_peer --missing-exits --tell /mnt/book add "$name" "77 $i" 2>&1
    tell add $? "$name"
    if [ $((i % 2)) -eq 1 ]; then
        echo "begin delete $name"
        /bin/parts_peer --missing-exits --tell /mnt/book delete "$name" 2>&1
        tell delete $? "$name"
    fi
    i=$((i + 1))
done
echo done
"""


def scenario_ledger(harness, ops=16, peer=False):
    make_book(harness)
    imports = write_guest_file(harness, "imports.sh", IMPORTS_SCRIPT)
    exports = write_guest_file(harness, "exports.sh", EXPORTS_SCRIPT)
    plan = []
    for n, name in enumerate(("ledger-a", "ledger-b")):
        # Three writers on one machine, four on the other; two readers on
        # each, a window and the tool's exports, the last command.
        loops = ["sh %s i%d%d- %d" % (imports, n, k, ops // 2) for k in range(n + 1)]
        plan.append((name, [writer_command(100 + 2 * n, ops, "w%d0-" % n, stale_ms=LEDGER_STALE_MS),
                            writer_command(101 + 2 * n, ops, "w%d1-" % n, stale_ms=LEDGER_STALE_MS),
                            reader_command(500 + n)] + loops + ["sh %s" % exports]))
    # The readers stop once the writers of both machines are done.
    guests = [Guest(harness, name, n + 1, commands, readers_stop_after=[0, 1] + list(range(3, len(commands) - 1)),
                    peers=2, writers=range(3, len(commands) - 1))
              for n, (name, commands) in enumerate(plan)]
    if peer:
        # The peer's machine runs two of its copies, and nothing of ours.
        script = write_guest_file(harness, "peer.sh", PEER_SCRIPT)
        other = Guest(harness, "peer-c", 3, ["sh %s %s- %d" % (script, p, ops) for p in ("p", "q")])
    else:
        other = watcher_guest(harness, 3)
    writing = guests + ([other] if peer else [])
    begun = time.monotonic()
    for guest in guests + [other]:
        guest.start()
    deadline = time.monotonic() + LEDGER_WRITERS_SECONDS.get(leases_or_not(harness), WRITERS_SECONDS)
    verdict = Verdict()
    wait_for_writers(writing, deadline)
    if not peer:
        stop_watching(harness, other)
    ended = wait_all(guests + [other], deadline + 10)
    if not peer:
        check_watcher(other, verdict)
    log("guests ended %.1f s after they started; %s" % (time.monotonic() - begun, [g.times for g in guests]))
    for guest in guests + [other]:
        log(guest.boot_report())
        if "mounted" not in guest.times:
            verdict.broke("%s never mounted the share\n%s" % (guest.name, guest.failure_context()))
    readers_overlap(guests, verdict)
    if not ended:
        verdict.fault("a guest's copies did not end in time: %s" % [
            (g.name, n, g.lines[n][-2:]) for g in guests + [other] for n in g.lines if n not in g.exits])
    check_book_against(harness, writing, verdict)
    check_advice(harness, guests, verdict)
    log("%s: ledger run took %.1f s" % (harness.args.filesystem, time.monotonic() - begun))
    return verdict


def check_advice(harness, guests, verdict):
    """The tool says that the share is not set up as the README recommends
    where, and only where, the server grants leases to a client that asks
    for them: Samba as it ships, the client mounted without nolease."""
    expected = "yes" if leases_or_not(harness) == "smb3 shipped" else "no"
    for guest in guests:
        lines = guest.lines[len(guest.commands) - 1]
        for command in ("check", "export"):
            told = [line.split()[2] for line in lines if line.startswith("advice %s " % command)]
            if told != [expected]:
                verdict.fault("%s: zorva-book %s told of leases %s, expected %s" % (
                    guest.name, command, told or "nothing", expected))


# A machine of the office that runs a copy of the program's original design:
# it opens the three files at every command and, should one be missing,
# creates all three empty. Here it only opens them, every 5 ms, on a guest
# of its own, and counts each file it found missing.
WATCH_STOP = "stop-watching"


def watcher_guest(harness, number):
    return Guest(harness, "watcher-%d" % number, number, ["/bin/book_watch /mnt/book /mnt/" + WATCH_STOP])


def stop_watching(harness, watcher):
    """Tells the watcher to stop, through the share; an NFS server may show
    the guests a file the host made there only once its cache of the
    directory expires, and the watcher has told all it found as it found it:
    a guest still watching a few seconds later is stopped."""
    open(os.path.join(harness.export, WATCH_STOP), "w").close()
    wait_all([watcher], time.monotonic() + 5)


def check_watcher(watcher, verdict):
    summary = [line for line in watcher.lines[0] if line.startswith("watched ")]
    log("%s: %s" % (watcher.name, summary[-1] if summary else "no summary (exit %s)" % watcher.exits.get(0)))
    if not summary:  # not even the first 200 rounds
        verdict.broke("the watching guest did not watch to the end: %s\n%s" % (
            watcher.lines[0][-4:], watcher.failure_context()))
        return
    told = [line for line in watcher.lines[0] if not line.startswith(("watched ", "trace "))]
    for line, times in sorted(count(told).items()):
        verdict.fault("a copy of the original design on another machine found %r %d times" % (line, times))


def readers_overlap(guests, verdict):
    """Each machine's reader read the book while the writers of both
    machines changed it: from the first half of their changes on until the
    last one ended."""
    begins = [at for g in guests for n in g.writers for at, line in g.stamps[n] if line.startswith("begin ")]
    ends = [at for g in guests for n in g.writers for at, line in g.stamps[n] if line.startswith(("ack ", "failed "))]
    if not begins or not ends:
        return
    for guest in guests:
        reads = [at for at, line in guest.stamps[2] if not line.startswith(("ready", "done"))]
        log("%s reader: %d lines, reading from %+.1f s to %+.1f s of the writers' first change and last end" % (
            guest.name, len(reads), reads[0] - min(begins) if reads else 0, reads[-1] - max(ends) if reads else 0))
        if not reads or reads[0] > (min(begins) + max(ends)) / 2:
            verdict.broke("%s's reader did not read throughout the writers' changes" % guest.name)
        elif reads[-1] < max(ends):
            # The reader ends when its peer tells it through the share, which
            # a busy client may see a moment early: said, not a broken run.
            log("%s's reader stopped %.1f s before the last change ended" % (guest.name, max(ends) - reads[-1]))


# The other machine breaks a dead machine's lock after --stale-ms 8000: one
# with no change acknowledged this long after the kill never will.
NO_ACK_AFTER_KILL = 30
# How long past that a server may hold the other machine's requests. Samba
# (4.17) answers an open that needs a lease break from a machine switched off
# only once its break timeout has run out (about 30 s), and an open still
# waiting when it then drops that machine only after twice that timeout
# (70 s): the start of the other machine's next change, or a search, comes
# back that late. Measured: up to 97 s past the stale age. With oplocks and
# leases off there is no break to wait for.
SERVER_HOLDS_AFTER_KILL = {"smb3 shipped": 120}


def survivor_acks(guest):
    return sum(1 for n in (0, 1) for line in guest.lines[n] if line.startswith("ack "))


def scenario_kill(harness):
    make_book(harness)
    victim_ops, survivor_ops = 200, 60
    plan = [("doomed-a", [writer_command(200, victim_ops, "k0-"), writer_command(201, victim_ops, "k1-"),
                          reader_command(600)]),
            ("survivor-b", [writer_command(202, survivor_ops, "s0-"), writer_command(203, survivor_ops, "s1-"),
                            reader_command(601)])]
    victim, survivor = harness.guests(plan, readers_stop_after=(0, 1))
    watcher = watcher_guest(harness, 3)
    held = SERVER_HOLDS_AFTER_KILL.get(leases_or_not(harness), 0)
    started = time.monotonic()
    for guest in (victim, survivor, watcher):
        guest.start()
    deadline = time.monotonic() + WRITERS_SECONDS + held
    verdict = Verdict()
    killed_at = None
    done_before_kill = False
    # Killed once it has made a few changes and holds the lock in the middle
    # of another: it waited for the lock and got it ("enabled"), so the
    # other machine has a dead machine's lock to break. Where its changes
    # fail too fast to be caught so, in the middle of any change.
    while time.monotonic() < deadline and victim.running():
        victim.poll()
        survivor.poll()
        begun = sum(1 for line in victim.lines[0] + victim.lines[1] if line.startswith("begin "))
        holds_lock = any(w and w[-1] == "enabled" for w in (victim.lines[0], victim.lines[1]))
        in_change = any(w and w[-1].startswith("begin ") for w in (victim.lines[0], victim.lines[1]))
        if begun >= 6 and (holds_lock or (in_change and begun >= 20)):
            victim.kill()
            killed_at = time.monotonic() - started
            survivor.poll()
            acks_before_kill = survivor_acks(survivor)
            done_before_kill = 0 in survivor.exits and 1 in survivor.exits
            break
        time.sleep(0.02)
    if killed_at is None:
        verdict.broke("the doomed guest was never caught in a change\n" + victim.failure_context())
    first_ack_after_kill = None
    waits_for_good = False
    while killed_at is not None and time.monotonic() < deadline and survivor.running():
        survivor.poll()
        if first_ack_after_kill is None and survivor_acks(survivor) > acks_before_kill:
            first_ack_after_kill = time.monotonic() - started - killed_at
        if 0 in survivor.exits and 1 in survivor.exits:
            break
        if first_ack_after_kill is None and time.monotonic() - started - killed_at > NO_ACK_AFTER_KILL + held:
            waits_for_good = True
            break
        time.sleep(0.05)
    ended = wait_all([survivor], time.monotonic() + 2 if waits_for_good else deadline + 10)
    stop_watching(harness, watcher)
    check_watcher(watcher, verdict)
    log(victim.boot_report())
    log(survivor.boot_report())
    if "mounted" not in survivor.times:
        verdict.broke("the surviving guest never mounted the share\n" + survivor.failure_context())
    if not ended:
        verdict.fault("the surviving guest's copies did not end in time: %s" % [
            (n, survivor.lines[n][-2:]) for n in survivor.lines if n not in survivor.exits])
    pending = [[line for line in w if line.startswith("begin ")][-1:] for w in (victim.lines[0], victim.lines[1])]
    log("%s: killed %s at %.1f s, last changes begun: %s; the other machine's next acknowledged "
        "change came %s s later" % (harness.args.filesystem, victim.name, killed_at or -1, pending,
                                    "%.1f" % first_ack_after_kill if first_ack_after_kill is not None else "never"))
    if killed_at is not None:
        after = survivor_acks(survivor) - acks_before_kill
        waits = sum(1 for n in (0, 1) for line in survivor.lines[n] if line == "waiting")
        log("%s: %s acknowledged %d changes after the kill (%d before), waited for the lock %d times" % (
            harness.args.filesystem, survivor.name, after, acks_before_kill, waits))
        if done_before_kill:
            log("%s had made all its changes before the kill: this run shows no wait for a dead lock" % survivor.name)
        elif after < 10:
            verdict.fault("%s acknowledged only %d changes after the kill" % (survivor.name, after))
    # What this test holds the program to is the book: sound, nothing
    # acknowledged lost, the other machine's changes done. Error boxes are
    # the ledger test's concern; here they are told.
    # The change the kill cut short sets aside at most one slot, which the
    # next change gives back: none comes when the other machine had ended.
    check_book_against(harness, (victim, survivor), verdict, killed=(victim.name,), boxes_are_faults=False,
                       slots_set_aside=1 if done_before_kill else 0)
    # The change that took over the dead machine's lock removed what that
    # machine's copies left; with none after the kill, the next one does.
    book = os.path.join(harness.export, "book")
    if done_before_kill:
        subprocess.run([harness.args.driver, book, "--script", "-", "--stale-ms", "8000"],
                       input="add zz-next-change\t1\ndelete zz-next-change\n", text=True, capture_output=True,
                       timeout=60)
    # An NFS v3 client keeps a file deleted while open under a name of its
    # own (.nfsXXXX) until it closes it: one switched off never does, and
    # the file is the client's, not the program's.
    left = sorted(name for name in set(os.listdir(book)) - {"ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI"}
                  if not name.startswith(".nfs"))
    log("%s: the book's directory after the survivor's changes: %s" % (
        harness.args.filesystem, sorted(os.listdir(book))))
    if left:
        verdict.fault("files left in the book's directory after the next change: %s" % left)
    log("%s: kill run took %.1f s" % (harness.args.filesystem, time.monotonic() - started))
    return verdict


# A lock only the boot id rule can break: no age short of ten minutes makes
# it stale, and a waiting copy asks about it only after an hour.
LONG_STALE = "--stale-ms 600000 --ask-ms 3600000"
REBOOT_BREAK_SECONDS = 10  # "at once", with a share's round trips on a slow guest


def lock_on_server(harness):
    try:
        with open(os.path.join(harness.export, "book", "NOREC.REC"), errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return None


def write_guest_file(harness, name, text, mode=0o644):
    """A script the guests read from the share (beside the book, /mnt/NAME)."""
    path = os.path.join(harness.export, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return "/mnt/" + name


def scenario_reboot(harness):
    """Machine A takes the lock and dies (its qemu SIGKILLed); machine B waits
    for it. A boots again, same host name and machine id, a new boot id, and
    adds an entry: its old lock is broken at once, by the boot id alone.
    Then B goes on."""
    make_book(harness)
    hold = write_guest_file(harness, "hold-a", "hold 600000\n")
    add_a = write_guest_file(harness, "add-a", "add rebooted-a\t111\n")
    add_b = write_guest_file(harness, "add-b", "add waiter-b\t222\n")
    # B boots with A and starts its driver once A's lock is on the share
    # (bounded: 90 s). A file the host made there itself the NFS server
    # would see only when its cache of the directory expires.
    start_b = write_guest_file(harness, "start-b.sh", """i=0
while [ ! -e /mnt/book/NOREC.REC ] && [ $i -lt 450 ]; do sleep 0.2; i=$((i + 1)); done
[ -e /mnt/book/NOREC.REC ] || { echo "never saw the lock"; exit 1; }
exec /bin/agenda_driver /mnt/book --script {add} {stale}
""".replace("{add}", add_b).replace("{stale}", LONG_STALE))
    a_command = "/bin/agenda_driver /mnt/book --script %s " + LONG_STALE
    machine_a, waiter = harness.guests([("machine-a", [a_command % hold]), ("machine-b", ["sh " + start_b])])
    started = time.monotonic()
    verdict = Verdict()
    deadline = started + 100

    def watch(guests, done):
        while time.monotonic() < deadline and not done():
            for guest in guests:
                guest.poll()
            if not any(g.running() for g in guests):
                break
            time.sleep(0.05)
        return done()

    machine_a.start()
    waiter.start()
    if not watch([machine_a, waiter], lambda: "held" in machine_a.lines[0]):
        verdict.broke("machine A never held the lock: %s\n%s" % (machine_a.lines[0], machine_a.failure_context()))
        return verdict
    if not watch([machine_a, waiter], lambda: "waiting" in waiter.lines[0]):
        verdict.fault("machine B never waited for A's lock: %s" % waiter.lines[0][-4:])
    machine_a.kill()
    killed_at = time.monotonic()
    log("%s: machine A (boot %s) killed holding the lock %.1f s after it started" % (
        harness.args.filesystem, machine_a.boot_id, killed_at - machine_a.started))
    lock_left = lock_on_server(harness)
    log("the lock on the server after the kill: %r" % lock_left)
    if lock_left is not None and "boot=" + machine_a.boot_id not in lock_left:
        verdict.fault("the lock A held does not name A's boot on the server (%d bytes): its holder's identity "
                      "never left the machine" % len(lock_left))

    rebooted = Guest(harness, machine_a.name, 1, [a_command % add_a], machine_id=machine_a.machine_id, boot=2)
    assert rebooted.boot_id != machine_a.boot_id
    rebooted.start()
    # Past this, only the ten-minute stale age could end its wait.
    def ended_or_stuck():
        begun = rebooted.first(0, "begin add")
        return not rebooted.running() or (begun is not None and time.monotonic() - begun > 2 * REBOOT_BREAK_SECONDS)
    watch([rebooted, waiter], ended_or_stuck)
    if rebooted.running():
        deadline = time.monotonic() + 2
    waiter.wait(deadline)
    rebooted.stop_if_running()
    lines_a, lines_b = rebooted.lines[0], waiter.lines[0]
    log(machine_a.boot_report())
    log(rebooted.boot_report())
    log(waiter.boot_report())
    log("rebooted A: %s" % lines_a)
    log("waiting B: %s" % lines_b)
    if "mounted" not in rebooted.times or "mounted" not in waiter.times:
        verdict.broke("a guest never mounted the share\n%s\n%s" % (rebooted.failure_context(),
                                                                  waiter.failure_context()))
        return verdict
    begun, acked = rebooted.first(0, "begin add"), rebooted.first(0, "ack add")
    b_acked = waiter.first(0, "ack add")
    log("%s: rebooted A's add acknowledged %s s after it began; B's add %s s after A's" % (
        harness.args.filesystem, "%.1f" % (acked - begun) if acked and begun else "never",
        "%.1f" % (b_acked - acked) if acked and b_acked else "never"))
    if acked is None:
        verdict.fault("rebooted A's add was not acknowledged: %s" % lines_a[-4:])
    elif acked - begun > REBOOT_BREAK_SECONDS:
        verdict.fault("rebooted A waited %.1f s for the lock its earlier boot left" % (acked - begun))
    if b_acked is None:
        verdict.fault("B's add was not acknowledged after A released the lock: %s" % lines_b[-4:])
    elif begun is not None and b_acked < begun:
        # Once rebooted A has broken its earlier boot's lock, whichever of
        # the two creates the lock first goes first; before that, B may not.
        verdict.fault("B broke or passed the powered-off machine's lock: its add came %.1f s before A' began"
                      % (begun - b_acked))
    for guest, lines in ((rebooted, lines_a), (waiter, lines_b)):
        for line in lines:
            if line.startswith("error "):
                verdict.fault("%s was shown %r" % (guest.name, line))
        if "done" not in lines or guest.exits.get(0) != 0:
            verdict.fault("%s's copy did not end (exit %s): %s" % (guest.name, guest.exits.get(0), lines[-3:]))
    ledger = Ledger()
    ledger.apply(lines_a)
    ledger.apply(lines_b)
    book = os.path.join(harness.export, "book")
    report = dump_book(harness, book)
    if not report["sound"]:
        verdict.fault("the book is not sound: %s" % report["faults"])
    if report["leaked"]:
        verdict.fault("slots neither live nor free: %s" % report["leaked"])
    for loss in ledger.reconcile(report["names"]):
        verdict.fault(loss)
    # An NFS v3 client keeps a file deleted while open under a name of its
    # own (.nfsXXXX) until it closes it: one switched off never does, and
    # the file is the client's, not the program's.
    left = sorted(name for name in set(os.listdir(book)) - {"ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI"}
                  if not name.startswith(".nfs"))
    if left:
        verdict.fault("files left in the book's directory: %s" % left)
    log("%s: book at the end: %s; reboot run took %.1f s" % (
        harness.args.filesystem, report["names"], time.monotonic() - started))
    return verdict


SCENARIOS = {"race": scenario_race, "ledger": scenario_ledger, "peer": lambda harness: scenario_ledger(harness, peer=True),
             "kill": scenario_kill, "reboot": scenario_reboot}


def check_tools():
    if os.geteuid() != 0:
        raise Skip("needs root (network namespaces, tap devices, the servers)")
    for tool, package in (("qemu-system-x86_64", "qemu-system-x86"), ("ip", "iproute2"), ("smbd", "samba"),
                          ("pdbedit", "samba"), ("ganesha.nfsd", "nfs-ganesha"), ("rpcbind", "rpcbind"),
                          ("dpkg-deb", "dpkg"), ("apt-get", "apt")):
        if shutil.which(tool) is None:
            raise Skip("needs %s (%s; scripts/setup-deps installs it)" % (tool, package))
    if not os.path.exists("/usr/lib/x86_64-linux-gnu/ganesha/libfsalvfs.so"):
        raise Skip("needs nfs-ganesha-vfs")
    if not os.path.exists("/dev/net/tun"):
        raise Skip("no /dev/net/tun for the guests' tap devices")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("filesystem", choices=sorted(MOUNTS))
    for option in ("--guest-dir", "--artifacts", "--driver", "--excl-race", "--share-mount", "--book-dump",
                   "--book-watch", "--zorva-book", "--parts-peer"):
        parser.add_argument(option, required=True)
    parser.add_argument("--smb-server", choices=sorted(SAMBA_SETTINGS), default="recommended",
                        help="Samba's share settings (smb3 only): oplocks and leases off, as the README "
                             "recommends, or on, as Samba ships")
    parser.add_argument("--smb-client", choices=sorted(SMB_CLIENT_SETTINGS), default="leases",
                        help="what the guests' SMB client asks for (smb3 only): leases, as it ships; none, by "
                             "the mount option nolease; or none, by the cifs module's enable_oplocks=0")
    parser.add_argument("--expect-fault", action="append", default=[], metavar="REGEX",
                        help="the program is known to fail here every time: the test passes when it sees faults "
                             "and each matches a REGEX, and fails when it sees none (fixed: drop the option)")
    parser.add_argument("--tolerate-fault", action="append", default=[], metavar="REGEX",
                        help="the program is known to fail here now and then: faults matching a REGEX are told "
                             "but do not fail the test")
    args = parser.parse_args()
    harness = Harness(args)
    try:
        check_tools()
        harness.prepare_guest()
        enter_namespaces()
        harness.start_server()
        verdict = SCENARIOS[args.scenario](harness)
        harness.check_grants(verdict)
        if verdict.faults or verdict.trouble:
            harness.server_state()
    except Skip as reason:
        if in_continuous_integration():
            print("FAILED: CI=true, and this machine lacks what the test needs: %s" % reason, flush=True)
            return 1
        print("SKIPPED: %s" % reason, flush=True)
        return SKIP
    finally:
        if harness.grants is not None:
            harness.grants.stop.set()
        harness.processes.stop_all()
    for trouble in verdict.trouble:
        print("RUN FAILED: " + trouble, flush=True)
    patterns = args.expect_fault + args.tolerate_fault
    known = [f for f in verdict.faults if any(re.search(pattern, f) for pattern in patterns)]
    for fault in verdict.faults:
        print("%s: %s" % ("KNOWN FAULT" if fault in known else "FAULT", fault), flush=True)
    passed = not verdict.trouble and len(known) == len(verdict.faults)
    if args.expect_fault and not verdict.faults:
        print("the known fault did not show: if the program was fixed, drop --expect-fault", flush=True)
        passed = False
    print("%s %s: %s (artifacts in %s)" % (args.scenario, args.filesystem, "passed" if passed else "failed",
                                           harness.work), flush=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
