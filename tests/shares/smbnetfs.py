#!/usr/bin/env python3
"""The book on a real smbnetfs mount: read, never changed.

    smbnetfs.py --artifacts DIR --driver PATH --messages PATH

A Samba server of the test's own on an address of a network namespace that
the test makes (as the VM tests make theirs: shares.py), and two smbnetfs
mounts of its share on this host in a mount namespace of the test's own
(nothing is left mounted if the test dies). A book of a few
entries is put in the exported folder on the server's side; agenda_driver
then opens it through a mount as a user would:

  - start-up shows the first entry, Next and Search work;
  - an Add and a Delete are refused with the message of
    Mensagem::CompartilhamentoInseguro (read from logic/Mensagens.h);
  - the three files on the server are byte for byte what they were, and
    nothing in the book's folder on the server was created, written,
    renamed or deleted while the program ran (inotify on the server's side),
    so no NOREC.REC or TEMP.TMP was ever made.

And why: the two rules the book stands on, measured on this smbnetfs.
  - O_CREAT|O_EXCL on one name from two mounts at once, 200 rounds: the
    number of rounds both won;
  - a rename over an existing file through a mount: whether the server saw
    the target deleted before the rename (inotify).
Were either ever kept, the test fails and says so; were both, this smbnetfs
could be allowed to change the book again (book/ShareClient.cpp).

Every process it starts is stopped by its pid at the end; every wait is
bounded. Exits 77 (skipped) when it cannot run here, with the reason (fails
instead in CI, CI=true).
"""

import argparse
import ctypes
import faulthandler
import os
import re
import shutil
import struct
import subprocess
import sys
import time

# The VM tests' harness: its namespaces, its Samba server, its processes.
import shares
from shares import Skip, libc, log

SERVER = shares.BRIDGE_ADDRESS  # inside the test's own network namespace
RACE_ROUNDS = 200
BOOK_FILES = ("ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI")
ENTRIES = [("Ana Souza", "11 5555-0001"), ("Bruno Lima", "21 5555-0002"), ("Carla Dias", "31 5555-0003"),
           ("Davi Rocha", "41 5555-0004"), ("Elisa Prado", "51 5555-0005")]
CLIENT_TYPE = "fuse.smbnetfs"
WHOLE_TEST_SECONDS = 50
PR_SET_CHILD_SUBREAPER = 36


def become_subreaper():
    """The processes that smbd forks and leaves behind become the test's
    children when smbd ends, so that the test can reap them."""
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)


def reap_orphans():
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            time.sleep(0.05)


# ---------------------------------------------------------------- inotify

IN_MODIFY, IN_ATTRIB, IN_CLOSE_WRITE = 0x2, 0x4, 0x8
IN_MOVED_FROM, IN_MOVED_TO, IN_CREATE, IN_DELETE = 0x40, 0x80, 0x100, 0x200
IN_NONBLOCK = 0o4000
CHANGES = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE
EVENT_NAMES = {IN_MODIFY: "modified", IN_ATTRIB: "attributes changed", IN_CLOSE_WRITE: "closed after writing",
               IN_MOVED_FROM: "renamed away", IN_MOVED_TO: "renamed here", IN_CREATE: "created",
               IN_DELETE: "deleted"}


class DirectoryWatch:
    """What happens to the names of one directory on the server's side."""

    def __init__(self, directory):
        self.fd = libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0 or libc.inotify_add_watch(self.fd, directory.encode(), CHANGES) < 0:
            raise RuntimeError("inotify on %s: %s" % (directory, os.strerror(ctypes.get_errno())))

    def events(self):
        """(what, name) of each event since the last call, in order."""
        seen = []
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return seen
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode(errors="replace")
                offset += 16 + length
                for bit, what in EVENT_NAMES.items():
                    if mask & bit:
                        seen.append((what, name))

    def close(self):
        os.close(self.fd)


# ---------------------------------------------------------------- the client

def smbnetfs_version():
    out = subprocess.run(["smbnetfs", "--version"], capture_output=True, text=True, env=client_environment("/"))
    found = re.search(r"SMBNetFS version (\S+)", out.stdout + out.stderr)
    return found.group(1) if found else "unknown"


def client_environment(home):
    environment = dict(os.environ)
    environment["HOME"] = home
    return environment


def mount_smbnetfs(processes, work, name):
    """A mount of its own (one smbnetfs process, its own connections to the
    server); the exported folder through it."""
    home = os.path.join(work, name + "-home")
    os.makedirs(os.path.join(home, ".smb"))
    config = os.path.join(home, ".smb", "smbnetfs.conf")
    with open(config, "w") as f:
        # The server is reached by its address alone: no browsing of the
        # network. (A neg_cache line here deadlocks smbnetfs at start.)
        f.write('auth "%s" "%s"\nsmb_query_browsers "false"\n' % ("root", shares.SMB_PASSWORD))
    os.chmod(config, 0o600)
    # libsmbclient's own settings, so that the host's smb.conf is not read.
    with open(os.path.join(home, ".smb", "smb.conf"), "w") as f:
        f.write("[global]\n  disable netbios = yes\n")
    point = os.path.join(work, name)
    os.makedirs(point)
    # -s: one thread (else an unlink fails with EBUSY under load).
    child = processes.start(["smbnetfs", point, "-f", "-s", "-o", "config=%s,hard_remove" % config],
                            os.path.join(work, name + ".log"), env=client_environment(home))
    share = os.path.join(point, SERVER, "book")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        if child.poll() is not None:
            raise RuntimeError("smbnetfs ended at start (exit %s); see %s.log" % (child.returncode, point))
        if os.path.ismount(point) and os.path.isdir(share):
            return share
        time.sleep(0.1)
    raise RuntimeError("the share did not appear in %s; see %s.log" % (point, point))


def mount_type(directory):
    """The file system type of the mount holding directory, as the program
    reads it."""
    best, best_type = "", None
    with open("/proc/self/mountinfo") as f:
        for line in f:
            words = line.split()
            point = words[4].encode().decode("unicode_escape")
            kind = words[words.index("-") + 1]
            if (directory == point or directory.startswith(point.rstrip("/") + "/")) and len(point) >= len(best):
                best, best_type = point, kind
    return best_type


# ---------------------------------------------------------------- the book

def read_message(messages, constant):
    """The text of a constant of logic/Mensagens.h (C string literals, one
    after the other)."""
    with open(messages, encoding="utf-8") as f:
        source = f.read()
    found = re.search(r"\b%s\s*=\s*((?:\"(?:[^\"\\]|\\.)*\"\s*)+);" % constant, source)
    if not found:
        raise RuntimeError("no %s in %s" % (constant, messages))
    pieces = re.findall(r"\"((?:[^\"\\]|\\.)*)\"", found.group(1))
    return "".join(pieces).replace("\\n", "\n").replace("\\\"", "\"").replace("\\\\", "\\")


def make_book(driver, book):
    os.makedirs(book)
    script = "".join("add %s\t%s\n" % entry for entry in ENTRIES)
    out = subprocess.run([driver, book, "--script", "-"], input=script, text=True, check=True,
                         capture_output=True).stdout
    acks = [line for line in out.splitlines() if line.startswith("ack add ")]
    if len(acks) != len(ENTRIES):
        raise RuntimeError("the book was not made on the server's side:\n" + out)
    for name in os.listdir(book):
        os.chmod(os.path.join(book, name), 0o666)
    os.chmod(book, 0o777)


def book_bytes(book):
    contents = {}
    for name in BOOK_FILES:
        with open(os.path.join(book, name), "rb") as f:
            contents[name] = f.read()
    return contents


class Verdict:
    def __init__(self):
        self.faults = []

    def check(self, holds, text):
        if not holds:
            self.faults.append(text)


def driver_session(args, processes, share, message, verdict, label="driver", cwd=None):
    names = sorted(name for name, _ in ENTRIES)
    added, deleted = "Zeca Novo", names[1]
    script = "\n".join(["first", "next", "next", "search Car", "search Eli",
                        "add %s\t99 5555-0099" % added, "delete %s" % deleted, "list"]) + "\n"
    log_path = os.path.join(args.artifacts, label + ".out")
    script_path = os.path.join(args.artifacts, label + ".script")
    with open(script_path, "w", encoding="utf-8") as f:
        f.write(script)
    child = processes.start([args.driver, share, "--script", script_path], log_path, cwd=cwd)
    try:
        child.wait(30)
    except subprocess.TimeoutExpired:
        processes.stop(child)
        verdict.check(False, "the driver did not end within 30 s")
    with open(log_path, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    log("%s through the mount (%s):\n  " % (label, share) + "\n  ".join(lines))
    # The trace's lines tell what the calls saw; the session is the rest.
    lines = [line for line in lines if not line.startswith("trace ")]
    refusal = "box Aviso: " + message.replace("%s", CLIENT_TYPE).replace("\n", "\\n")
    expected_in_order = [
        "ready",
        "at " + names[0],  # first: start-up shows the first entry
        "at " + names[1],
        "at " + names[2],
        "found Carla Dias",
        "found Elisa Prado",
        "begin add " + added, refusal, "failed add " + added,
        "begin delete " + deleted, refusal, "failed delete " + deleted,
    ] + ["entry %s\t%s" % entry for entry in sorted(ENTRIES)] + ["end list %d" % len(ENTRIES), "done"]
    verdict.check(lines == expected_in_order,
                  "the %s session through the mount was not as expected; expected:\n  %s"
                  % (label, "\n  ".join(expected_in_order)))
    verdict.check(not any(line.startswith(("error ", "check error ")) for line in lines),
                  "an error box came through the mount (%s)" % label)
    verdict.check(child.returncode == 0, "the %s ended with %s" % (label, child.returncode))


# ---------------------------------------------------------------- the rules

RACER = """
import os, sys
directory = sys.argv[1]
for line in sys.stdin:
    name = line.strip()
    try:
        os.close(os.open(os.path.join(directory, name), os.O_CREAT | os.O_EXCL | os.O_WRONLY, 0o644))
        answer = "won"
    except FileExistsError:
        answer = "lost"
    except OSError as error:
        answer = "error " + error.strerror
    print(name, answer, flush=True)
"""


def exclusive_create_race(processes, work, folders):
    """Both mounts create race-N with O_CREAT|O_EXCL at the same moment:
    how many rounds both won, lost, or saw an error."""
    racers = []
    for n, folder in enumerate(folders):
        with open(os.path.join(work, "racer%d.err" % n), "wb") as err:
            racers.append(subprocess.Popen([sys.executable, "-c", RACER, folder], stdin=subprocess.PIPE,
                                           stdout=subprocess.PIPE, stderr=err, text=True,
                                           preexec_fn=shares.die_with_parent))
        processes.children.append((racers[-1], False))
    counts = {"double wins": 0, "single wins": 0, "no winner": 0, "errors": 0}
    errors = []
    deadline = time.monotonic() + 30
    for round_ in range(RACE_ROUNDS):
        if time.monotonic() > deadline:
            errors.append("the race ran out of time after %d rounds" % round_)
            break
        name = "race-%d" % round_
        for racer in racers:
            racer.stdin.write(name + "\n")
        for racer in racers:
            racer.stdin.flush()
        answers = [racer.stdout.readline().split(" ", 1)[-1].strip() for racer in racers]
        if any(answer.startswith("error") or not answer for answer in answers):
            counts["errors"] += 1
            errors.append("%s: %s" % (name, answers))
            continue
        wins = answers.count("won")
        counts[{2: "double wins", 1: "single wins", 0: "no winner"}[wins]] += 1
    for racer in racers:
        racer.stdin.close()
        processes.stop(racer)
    return counts, errors


def server_text(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return None


def rename_over(share, export_folder):
    """Renames a file over another through the mount and watches the
    server's folder: whether the target was deleted before the rename."""
    texts = {"old": "old\n", "new": "new\n"}
    for name, text in texts.items():
        with open(os.path.join(share, "rename", name), "w") as f:
            f.write(text)
    # The client closes its files on the server a moment after the close.
    deadline = time.monotonic() + 10
    while not all(server_text(os.path.join(export_folder, n)) == text for n, text in texts.items()):
        if time.monotonic() > deadline:
            raise RuntimeError("the files written through the mount did not reach the server")
        time.sleep(0.05)
    watch = DirectoryWatch(export_folder)
    try:
        os.rename(os.path.join(share, "rename", "new"), os.path.join(share, "rename", "old"))
        content = server_text(os.path.join(export_folder, "old"))
        events = watch.events()
    finally:
        watch.close()
    return events, content


# ---------------------------------------------------------------- the test

def check_tools():
    if os.geteuid() != 0:
        raise Skip("needs root (namespaces, FUSE mounts, the server)")
    for tool, package in (("smbd", "samba"), ("pdbedit", "samba"), ("smbnetfs", "smbnetfs"), ("ip", "iproute2"),
                          ("mount", "mount")):
        if shutil.which(tool) is None:
            raise Skip("needs %s (%s; scripts/setup-deps installs it)" % (tool, package))
    if not os.path.exists("/dev/fuse"):
        raise Skip("no /dev/fuse for the smbnetfs mounts")


def check_book_untouched(args, processes, folder, book, message, verdict):
    """The program through the mount: browsing and Search work, changes are
    refused, and nothing of the book on the server changes."""
    before = book_bytes(book)
    watch = DirectoryWatch(book)
    started = time.monotonic()
    driver_session(args, processes, folder, message, verdict)
    log("the driver's session took %.1f s" % (time.monotonic() - started))
    # The same book named as users also name it: from a shell in its folder,
    # and through a link from elsewhere (a desktop's folder of links).
    driver_session(args, processes, ".", message, verdict, label="driver-relative", cwd=folder)
    link = os.path.join(args.artifacts, "agenda-link")
    os.symlink(folder, link)
    driver_session(args, processes, link, message, verdict, label="driver-linked")
    changes = watch.events()
    watch.close()
    log("changes to the book's folder on the server while the program ran: %s" % (changes or "none"))
    verdict.check(not changes, "the book's folder on the server changed: %s" % changes)
    after = book_bytes(book)
    for name in BOOK_FILES:
        verdict.check(after[name] == before[name], "%s on the server changed (%d bytes before, %d after)"
                      % (name, len(before[name]), len(after[name])))
    left = sorted(set(os.listdir(book)) - set(BOOK_FILES))
    verdict.check(not left, "files left in the book's folder on the server: %s" % left)


def check_rules_still_broken(processes, work, folders, export, version, verdict):
    """Why the program refuses: the exclusive create and the replacing
    rename, measured. Either one found kept fails the test, so that what the
    program and its README say of this client is looked at again."""
    started = time.monotonic()
    counts, errors = exclusive_create_race(processes, work, [os.path.join(f, "race") for f in folders])
    log("O_CREAT|O_EXCL from two mounts at once, %d rounds in %.1f s: %s" % (
        RACE_ROUNDS, time.monotonic() - started, ", ".join("%d %s" % (n, what) for what, n in counts.items())))
    for error in errors[:10]:
        log("race error: " + error)
    verdict.check(counts["errors"] == 0 and counts["no winner"] == 0,
                  "the race did not run cleanly: %s" % errors[:10])
    events, content = rename_over(folders[0], os.path.join(export, "rename"))
    log("a rename over a file through the mount, as the server saw it: %s (the target now holds %r)" % (
        events, content))
    replaced = ("renamed here", "old") in events
    verdict.check(content == "new\n" and replaced, "the rename did not replace the target")
    deleted_first = replaced and ("deleted", "old") in events[:events.index(("renamed here", "old"))]
    exclusive = counts["double wins"] == 0 and counts["errors"] == 0
    if exclusive and replaced and not deleted_first:
        verdict.check(False, "smbnetfs %s keeps both rules here: O_CREAT|O_EXCL had one winner in every round, "
                      "and a rename replaced its target in one step. If that holds, allow this client to change "
                      "the book again (book/ShareClient.cpp) and make this test check that it does" % version)
    elif exclusive:
        verdict.check(False, "smbnetfs %s now keeps O_CREAT|O_EXCL exclusive (one winner in every round), but a "
                      "rename over a file still deletes the target first: the book must stay read-only here; "
                      "say so in the README's table and expect one winner here" % version)
    elif not deleted_first:
        verdict.check(False, "smbnetfs %s now replaces a file in one step when renaming over it, but two copies "
                      "both won the exclusive create in %d of %d rounds: the book must stay read-only here; say "
                      "so in the README's table and expect that here" % (version, counts["double wins"], RACE_ROUNDS))
    else:
        log("smbnetfs %s still breaks both of the book's rules: two copies both won the exclusive create in %d of "
            "%d rounds, and a rename over a file deletes the target first" % (
                version, counts["double wins"], RACE_ROUNDS))


def run_test(args, processes):
    verdict = Verdict()
    work = args.artifacts
    export = os.path.join(work, "export")
    book = os.path.join(export, "book")
    os.makedirs(os.path.join(export, "rename"))
    os.makedirs(os.path.join(export, "race"))
    os.chmod(export, 0o777)
    message = read_message(args.messages, "CompartilhamentoInseguro")
    make_book(args.driver, book)

    shares.enter_namespaces()
    shares.start_samba(processes, work, export, "shipped")
    version = smbnetfs_version()
    folders = [mount_smbnetfs(processes, work, name) for name in ("mount-a", "mount-b")]
    kind = mount_type(folders[0])
    log("smbnetfs %s: the exported folder at %s and %s (%s)" % (version, folders[0], folders[1], kind))
    verdict.check(kind == CLIENT_TYPE, "the mount is of type %s, not %s" % (kind, CLIENT_TYPE))
    check_book_untouched(args, processes, os.path.join(folders[0], "book"), book, message, verdict)
    check_rules_still_broken(processes, work, folders, export, version, verdict)
    return verdict


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--messages", required=True, help="logic/Mensagens.h")
    args = parser.parse_args()
    args.artifacts = os.path.abspath(args.artifacts)
    shutil.rmtree(args.artifacts, ignore_errors=True)
    os.makedirs(args.artifacts)
    # Past this the test has hung on a mount (FUSE waits only for a fatal
    # signal): it ends, telling where; its children die with it.
    faulthandler.dump_traceback_later(WHOLE_TEST_SECONDS, exit=True)
    become_subreaper()
    processes = shares.Processes()
    try:
        check_tools()
        verdict = run_test(args, processes)
    except Skip as reason:
        if shares.in_continuous_integration():
            print("FAILED: CI=true, and this machine lacks what the test needs: %s" % reason, flush=True)
            return 1
        print("SKIPPED: %s" % reason, flush=True)
        return shares.SKIP
    finally:
        processes.stop_all()
        reap_orphans()
    for fault in verdict.faults:
        print("FAULT: " + fault, flush=True)
    passed = not verdict.faults
    print("smbnetfs: %s (artifacts in %s)" % ("passed" if passed else "failed", args.artifacts), flush=True)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
