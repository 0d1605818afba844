"""A desktop for the end-to-end tests: an X server of its own (Xvfb), a
session bus with the accessibility bus, and the real program driven the way
a person drives it, with the mouse and the keyboard (xdotool).

What the person sees is read back three ways: the fields through the
clipboard (select all, copy), the window titles through the X server, and the
texts a person reads but cannot select (the status line, the message boxes,
whether a button is greyed out) through the accessibility interface that Qt
offers every program (AT-SPI), as a screen reader would.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

CAPTION = "Agenda Telefônica Lumitrex"

# The controls in the window's client area: left, top, width, height.
CONTROLS = {
    "editNome": (48, 14, 377, 24),
    "editFone": (48, 46, 217, 24),
    "buttonAdiciona": (48, 74, 114, 28),
    "buttonProcura": (163, 74, 114, 28),
    "buttonExclui": (278, 74, 114, 28),
    "buttonNext": (220, 103, 172, 28),
    "buttonPrev": (48, 103, 172, 28),
}
# The buttons as the accessibility interface names them (without the "&").
BUTTON_TEXT = {
    "buttonAdiciona": "Adiciona",
    "buttonProcura": "Procura",
    "buttonExclui": "Exclui",
    "buttonNext": "Próximo registro",
    "buttonPrev": "Registro anterior",
}
ACCELERATORS = {
    "buttonAdiciona": "alt+a",
    "buttonProcura": "alt+p",
    "buttonExclui": "alt+e",
    "buttonNext": "alt+x",
    "buttonPrev": "alt+t",
}

# How long anything may take before the tests call it a hang: generous, for a
# loaded two-core machine.
PATIENCE = 30.0


class Failure(AssertionError):
    pass


# What CTest reads as "skipped" (SKIP_RETURN_CODE).
SKIPPED = 77
# The programs a desktop runs.
PROGRAMS = ("Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xclip", "xmessage", "import", "setpriv",
            "dbus-daemon", "dbus-send", "/usr/libexec/at-spi-bus-launcher")


def in_continuous_integration():
    return os.environ.get("CI") in ("true", "1")


def skip_for_want_of(reason):
    """Ends a scenario that cannot run for want of something this machine
    lacks: skipped, with the reason; in CI (CI=true), whose machine must have
    everything, a failure."""
    if in_continuous_integration():
        raise Failure(f"CI=true, and this machine lacks what the scenario needs: {reason}")
    print(f"skipped: {reason}")
    sys.exit(SKIPPED)


def need_programs(programs=PROGRAMS):
    missing = [program for program in programs if shutil.which(program) is None]
    if missing:
        skip_for_want_of(f"needs {', '.join(missing)} (scripts/setup-deps installs them)")
    try:
        import pyatspi  # noqa: F401
    except ImportError:
        skip_for_want_of("needs the accessibility bindings of python3 (python3-pyatspi)")


def reachable_dir(prefix):
    """A fresh directory under /tmp that every user may enter, for what a
    session of another user needs: its runtime directory, its book and its
    executable. The tests' own tree may lie under a private home directory."""
    directory = tempfile.mkdtemp(prefix=prefix, dir="/tmp")
    os.chmod(directory, 0o755)
    return directory


def wait_for(what, probe, timeout=PATIENCE, interval=0.05):
    """Polls probe() until it returns something true; returns it."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        try:
            last = probe()
        except Failure as error:
            last = error
        else:
            if last:
                return last
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}; last seen: {last!r}")
        time.sleep(interval)
        interval = min(interval * 1.5, 0.5)


def check(condition, message):
    if not condition:
        raise Failure(message)


def check_equal(seen, expected, what):
    if seen != expected:
        raise Failure(f"{what}: expected {expected!r}, saw {seen!r}")


class Desktop:
    """One X display and its session, as on one machine."""

    def __init__(self, workdir, name="desktop", accessible=True, user=None, runtime_parent=None):
        """user: the numeric id of the unprivileged user whose session this
        is (and who runs the program), or None for the tests' own; that user
        must be able to reach runtime_parent (by default workdir), where the
        session's runtime directory goes. The logs go to workdir."""
        self.workdir = workdir
        self.name = name
        self.accessible = accessible
        self.user = user
        self.processes = []
        self.runtime = os.path.join(runtime_parent or workdir, f"{name}-runtime")
        os.makedirs(self.runtime, exist_ok=True)
        os.chmod(self.runtime, 0o700)
        if user is not None:
            os.chown(self.runtime, user, user)
        self.logs = os.path.join(workdir, f"{name}-logs")
        os.makedirs(self.logs, exist_ok=True)
        self.display = None
        self.env = None

    # -- start and stop -------------------------------------------------

    def as_user(self, args):
        """args run as this session's user."""
        if self.user is None:
            return list(args)
        return ["setpriv", f"--reuid={self.user}", f"--regid={self.user}", "--clear-groups", *args]

    def _spawn(self, args, log, env=None, **kwargs):
        out = open(os.path.join(self.logs, log), "ab")
        process = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                   env=env if env is not None else self.env, start_new_session=True, **kwargs)
        out.close()
        self.processes.append(process)
        return process

    def start(self):
        # Xvfb picks a free display number itself and writes it to the pipe.
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-ac",
                     "-nolisten", "tcp", "-noreset"], "xvfb.log", env=dict(os.environ), pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + PATIENCE
        while not number.endswith(b"\n"):
            check(time.monotonic() < deadline, "Xvfb did not say which display it took")
            chunk = os.read(read_end, 16)
            check(chunk, "Xvfb ended before it took a display: see " + self.logs)
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = {
            key: value for key, value in os.environ.items()
            if not key.startswith(("DBUS_", "AT_SPI", "WAYLAND", "XDG_SESSION", "QT_"))
        }
        self.env.update(DISPLAY=self.display, XDG_RUNTIME_DIR=self.runtime, QT_QPA_PLATFORM="xcb",
                        LANG="C.UTF-8", LC_ALL="C.UTF-8")
        if self.user is not None:
            self.env["HOME"] = self.runtime
        if self.accessible:
            self._start_session_bus()
        # A window manager gives the input focus back to the main window when
        # a message box closes, and carries a copy's request for the focus.
        self._spawn(self.as_user(["openbox", "--sm-disable"]), "openbox.log")
        wait_for("the window manager", lambda: "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], check_rc=False).stdout.decode())
        return self

    def _start_session_bus(self):
        # The session's bus, which the tests (root) may join as well as the
        # session's user.
        users = "".join(f'<allow user="{user}"/>' for user in {"root", str(self.user or 0)})
        config = os.path.join(self.runtime, "session-bus.conf")
        with open(config, "w") as out:
            out.write(f"""<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={self.runtime}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    {users}
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
""")
        os.chmod(config, 0o644)
        read_end, write_end = os.pipe()
        self._spawn(self.as_user(["dbus-daemon", f"--config-file={config}", "--nofork",
                                  f"--print-address={write_end}"]), "dbus.log", pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end, "rb") as pipe:
            address = pipe.readline().decode().strip()
        check(address, "the session bus gave no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # The accessibility bus, which Qt finds through the session bus.
        self._spawn(self.as_user(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"]), "at-spi.log")
        # Qt then offers its widgets to screen readers without being asked.
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        wait_for("the accessibility bus", lambda: self.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
             "org.a11y.Bus.GetAddress"], check_rc=False).returncode == 0)

    def close(self):
        for process in reversed(self.processes):
            if process.poll() is None:
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(process.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                process.wait()
        self.processes.clear()

    # -- commands on this display ---------------------------------------

    def run(self, args, check_rc=True, timeout=PATIENCE, **kwargs):
        result = subprocess.run(args, env=self.env, capture_output=True, timeout=timeout, **kwargs)
        if check_rc and result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed ({result.returncode}): {result.stderr.decode(errors='replace')}")
        return result

    def xdotool(self, *args, check_rc=True):
        return self.run(["xdotool", *args], check_rc=check_rc).stdout.decode().strip()

    def windows_named(self, title):
        """The visible top-level windows whose title is exactly title."""
        out = self.xdotool("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$", check_rc=False)
        return [line for line in out.splitlines() if line.strip()]

    def wait_window(self, title, timeout=PATIENCE):
        return wait_for(f"a window titled {title!r}", lambda: (self.windows_named(title) or [None])[0], timeout)

    def wait_no_window(self, title, timeout=PATIENCE):
        wait_for(f"the window titled {title!r} to close", lambda: not self.windows_named(title), timeout)

    def property(self, window, name):
        return self.run(["xprop", "-id", window, name]).stdout.decode()

    def geometry(self, window):
        """The window's client area on the screen: x, y, width, height."""
        info = self.run(["xwininfo", "-id", window]).stdout.decode()
        value = lambda label: int(re.search(label + r":\s+(-?\d+)", info).group(1))
        return (value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"))

    def frame(self, window):
        """The window with the frame the window manager put around it."""
        while True:
            tree = self.run(["xwininfo", "-tree", "-id", window]).stdout.decode()
            root = re.search(r"Root window id: (0x[0-9a-f]+)", tree).group(1)
            parent = re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1)
            if parent == root:
                return window
            window = str(int(parent, 16))

    def focus(self, window):
        self.xdotool("windowfocus", "--sync", window)

    def focused_window(self):
        return self.xdotool("getwindowfocus", check_rc=False)

    def key(self, *keys):
        self.xdotool("key", "--delay", "30", *keys)

    def type(self, text):
        # xdotool types a character missing from the keyboard map on a key
        # of its own, which X then reads in lower case: capitals like these
        # are typed with Shift held.
        chunk = ""
        for character in text + "\0":
            if character == "\0" or (not character.isascii() and character.isupper()):
                if chunk:
                    self.xdotool("type", "--delay", "30", chunk)
                    chunk = ""
                if character != "\0":
                    self.key(f"shift+U{ord(character):04X}")
            else:
                chunk += character

    def click_at(self, window, x, y):
        self.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")

    def screenshot(self, path, window=None):
        self.run(["import", "-window", window or "root", path])
        return path

    def clipboard(self):
        result = self.run(["xclip", "-o", "-selection", "clipboard"], check_rc=False, timeout=10)
        return result.stdout.decode("utf-8", errors="replace") if result.returncode == 0 else None

    def set_clipboard(self, text):
        """Owns the clipboard with text (until the program takes it over)."""
        out = open(os.path.join(self.logs, "xclip.log"), "ab")
        process = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"], stdin=subprocess.PIPE,
                                   stdout=out, stderr=subprocess.STDOUT, env=self.env, start_new_session=True)
        out.close()
        process.stdin.write(text.encode())
        process.stdin.close()
        self.processes.append(process)
        wait_for("the clipboard to hold the marker", lambda: self.clipboard() == text, timeout=10)

    # -- the accessibility tree -----------------------------------------

    def accessible_tree(self):
        """Every accessible object of every program on this display, flat:
        dicts with role, name, text, enabled, focused, showing, and the
        window (top-level) they are in."""
        check(self.accessible, "this desktop has no accessibility bus")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = self.display
        import pyatspi  # noqa: E402 (needs the bus address first)

        found = []

        def walk(node, window, depth):
            if node is None or depth > 12:
                return
            try:
                node.clearCache()
            except Exception:
                pass
            role = node.getRoleName()
            states = node.getState()
            text = None
            try:
                interface = node.queryText()
                text = interface.getText(0, -1)
            except NotImplementedError:
                pass
            entry = {
                "role": role, "name": node.name or "", "text": text,
                "enabled": states.contains(pyatspi.STATE_ENABLED),
                "focused": states.contains(pyatspi.STATE_FOCUSED),
                "showing": states.contains(pyatspi.STATE_SHOWING),
                "window": window,
            }
            found.append(entry)
            for child in node:
                walk(child, window if window is not None else (node.name if depth == 1 else None), depth + 1)

        desktop = pyatspi.Registry.getDesktop(0)
        for application in desktop:
            walk(application, None, 0)
        return found


class ProgramWindow:
    """The program's main window on a desktop."""

    def __init__(self, desktop, window):
        self.desktop = desktop
        self.id = window

    # -- acting ---------------------------------------------------------

    def click(self, control):
        left, top, width, height = CONTROLS[control]
        self.desktop.focus(self.id)
        self.desktop.click_at(self.id, left + width // 2, top + height // 2)

    def accelerator(self, control):
        self.desktop.focus(self.id)
        self.desktop.key(ACCELERATORS[control])

    def fill(self, control, text, tries=6):
        """Replaces the text of a field with text, typed; reads it back, since
        a key typed while X changes the keyboard map (as xdotool does for
        characters the map lacks) can be read under the old map."""
        for _ in range(tries):
            self.click(control)
            self.desktop.key("ctrl+a", "BackSpace")
            if text:
                self.desktop.type(text)
            seen = self.field(control)
            if seen == text:
                return
            time.sleep(0.5)  # let a busy X server settle its keyboard map
        raise Failure(f"{control}: typed {text!r}, the field shows {seen!r}")

    # -- seeing ---------------------------------------------------------

    def field(self, control, timeout=15):
        """The text of a field, copied through the clipboard. An empty field
        copies nothing, and a copy may come late: where the desktop has the
        accessibility interface, the copy must agree with the text it shows
        (an empty field is read there), else two copies must agree."""
        deadline = time.monotonic() + timeout
        copies = []
        while time.monotonic() < deadline:
            copies.append(self._copy(control))
            if self.desktop.accessible:
                shown = self.control(control)["text"]
                if copies[-1] == shown or (copies[-1] is None and shown == ""):
                    return shown
            elif len(copies) >= 2 and copies[-1] == copies[-2]:
                return copies[-1] or ""
        raise Failure(f"{control}: the copies {copies} do not agree")

    def _copy(self, control):
        """What copying the whole field puts on the clipboard, or None."""
        marker = f"<nothing copied {time.monotonic_ns()}>"
        self.desktop.set_clipboard(marker)
        self.click(control)
        self.desktop.key("ctrl+a", "ctrl+c")
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            copied = self.desktop.clipboard()
            if copied is not None and copied != marker:
                return copied
            time.sleep(0.1)
        return None

    def fields(self):
        return self.field("editNome"), self.field("editFone")

    def _mine(self):
        return [entry for entry in self.desktop.accessible_tree() if entry["window"] == CAPTION]

    def control(self, control):
        entries = self._mine()
        if control.startswith("edit"):
            edits = [entry for entry in entries if entry["role"] == "text"]
            check(len(edits) == 2, f"expected two fields, saw {edits}")
            return edits[0 if control == "editNome" else 1]
        for entry in entries:
            if entry["role"] == "push button" and entry["name"] == BUTTON_TEXT[control]:
                return entry
        raise Failure(f"no button {BUTTON_TEXT[control]!r} among {entries}")

    def status(self):
        labels = [entry["name"] for entry in self._mine() if entry["role"] == "label"]
        statuses = [label for label in labels if "Telefones" in label]
        check(len(statuses) == 1, f"expected one status line among the labels {labels}")
        return statuses[0]

    def enabled_buttons(self):
        entries = self._mine()
        return {control for control, text in BUTTON_TEXT.items()
                if any(entry["role"] == "push button" and entry["name"] == text and entry["enabled"]
                       for entry in entries)}


def message_box(desktop, title):
    """The accessible view of the message box titled title: its texts and
    its buttons."""
    entries = [entry for entry in desktop.accessible_tree() if entry["window"] == title]
    check(entries, f"the box {title!r} is not in the accessibility tree")
    texts = [entry["name"] or entry["text"] for entry in entries if entry["role"] == "label"]
    buttons = [entry["name"] for entry in entries if entry["role"] == "push button"]
    return {"texts": [text for text in texts if text], "buttons": buttons}


class Program:
    """One start of the program: its process, its output, its window."""

    def __init__(self, desktop, executable, log="zorva.log"):
        """Starts executable on desktop, as the desktop's user."""
        self.desktop = desktop
        self.process = desktop._spawn(desktop.as_user([executable]), log, cwd="/")
        self.log = os.path.join(desktop.logs, log)

    def wait_window(self):
        window = wait_for("the program's window", lambda: self.alive_or_fail() and
                          (self.desktop.windows_named(CAPTION) or [None])[0])
        return ProgramWindow(self.desktop, window)

    def alive_or_fail(self):
        if self.process.poll() is not None:
            raise Failure(f"the program ended with {self.process.returncode}: {self.output()}")
        return True

    def output(self):
        try:
            with open(self.log, "rb") as log:
                return log.read().decode(errors="replace")
        except OSError:
            return ""

    def wait_exit(self, timeout=PATIENCE):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout:.0f} s")

    def stop(self):
        """Ends the program as a session that logs out does."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        return self.wait_exit()


def fresh_book(workdir, executable, name="book"):
    """A new, empty directory under workdir with the executable copied in:
    the book lives beside it."""
    directory = os.path.join(workdir, name)
    if os.path.exists(directory):
        shutil.rmtree(directory)
    os.makedirs(directory)
    copy = os.path.join(directory, "zorva")
    shutil.copy2(executable, copy)
    return directory, copy


def scratch_dir(base):
    return tempfile.mkdtemp(dir=base)
