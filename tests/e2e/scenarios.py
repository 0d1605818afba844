#!/usr/bin/python3
"""End-to-end scenarios: the real program in a real X server, driven with the
mouse and the keyboard, its book read back from the disk after each step.

    scenarios.py NAME --zorva PATH --book-dump PATH --artifacts DIR

Each scenario starts on a fresh book directory (the executable copied in,
since the book lives beside it). On failure it prints what it saw; the
screenshots and the logs of the X server and the program stay in DIR.
"""

import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop import (CAPTION, Desktop, Failure, Program, check, check_equal, fresh_book,  # noqa: E402
                     message_box, need_programs, reachable_dir, skip_for_want_of, wait_for)

NOBODY = 65534
BOOK_FILES = ("ZORVA.MDF", "ZORVA.MDI", "ZORVA.MEI")


class Book:
    """The three files of a book, read through the book checker."""

    def __init__(self, directory, dump):
        self.directory = directory
        self.dump = dump

    def read(self):
        out = subprocess.run([self.dump, self.directory], capture_output=True, check=True, timeout=30).stdout
        report = json.loads(out)
        decode = lambda hexed: bytes.fromhex(hexed).decode("cp1252")
        report["entries"] = [(decode(name), decode(phone)) for name, phone in report["entries"]]
        return report

    def entries(self):
        report = self.read()
        check(report["sound"], f"the book is not sound: {report['faults']}")
        return report["entries"]

    def size(self, name):
        return os.path.getsize(os.path.join(self.directory, name))

    def expect(self, entries, free=None):
        """Waits until the book holds entries (in index order) and, when
        given, the free slots free; it must be sound all along, with no
        lock or scratch file left."""
        def matches():
            report = self.read()
            check(report["sound"], f"the book is not sound: {report['faults']}")
            if report["entries"] != list(entries) or (free is not None and report["free"] != free):
                return False
            return not report["lockLeft"] and not report["scratchLeft"] and not report["leaked"]
        try:
            wait_for("the book's files", matches, timeout=15)
        except Failure as failure:
            raise Failure(f"{failure}\nexpected entries {list(entries)}, free {free}\nsaw {self.read()}")


def write_book(directory, entries):
    """A book made byte by byte: entries in name order, one slot each."""
    with open(os.path.join(directory, "ZORVA.MDF"), "wb") as data:
        for name, phone in entries:
            for text in (name, phone):
                raw = text.encode("cp1252")
                data.write(bytes([len(raw)]) + raw.ljust(255, b"\0"))
    with open(os.path.join(directory, "ZORVA.MDI"), "wb") as index:
        index.write(b"".join(struct.pack("<i", slot) for slot in range(len(entries))))
    open(os.path.join(directory, "ZORVA.MEI"), "wb").close()


class Run:
    """One scenario's surroundings: its artifacts and what it started."""

    def __init__(self, args):
        self.zorva = os.path.abspath(args.zorva)
        self.dump = os.path.abspath(args.book_dump)
        self.artifacts = os.path.abspath(args.artifacts)
        if os.path.exists(self.artifacts):
            shutil.rmtree(self.artifacts)
        os.makedirs(self.artifacts)
        os.chmod(self.artifacts, 0o755)
        self.desktops = []
        self.programs = []
        self.reachable = None

    def reachable_dir(self):
        """The scenario's directory under /tmp for another user's session,
        made on first use and removed at the end."""
        if self.reachable is None:
            self.reachable = reachable_dir(f"agenda-e2e-{os.path.basename(self.artifacts)}-")
        return self.reachable

    def desktop(self, name="desktop", user=None, **kwargs):
        if user is not None:
            kwargs["runtime_parent"] = self.reachable_dir()
        desktop = Desktop(self.artifacts, name, user=user, **kwargs)
        self.desktops.append(desktop)
        return desktop.start()

    def book(self, name="book", for_another_user=False):
        """A fresh book with its executable; for another user's session, in
        the directory that user can reach."""
        parent = self.reachable_dir() if for_another_user else self.artifacts
        directory, executable = fresh_book(parent, self.zorva, name)
        return Book(directory, self.dump), executable

    def start(self, desktop, executable, log="zorva.log"):
        program = Program(desktop, executable, log)
        self.programs.append(program)
        return program

    def screenshots(self, label):
        for desktop in self.desktops:
            if desktop.display is None:
                continue
            try:
                path = os.path.join(self.artifacts, f"{label}-{desktop.name}.png")
                desktop.screenshot(path)
                print(f"screenshot: {path}")
            except Exception as error:  # the failure being reported matters more
                print(f"no screenshot of {desktop.name}: {error}")

    def close(self):
        for program in self.programs:
            if program.process.poll() is None:
                program.process.terminate()
                try:
                    program.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    program.process.kill()
        for desktop in self.desktops:
            desktop.close()
        if self.reachable is not None:
            shutil.rmtree(self.reachable, ignore_errors=True)


def expect_window(window, name, phone, status=None, enabled=None):
    """The fields show name and phone (read through the clipboard); the
    status line and the buttons that can be pressed, when given."""
    check_equal(window.fields(), (name, phone), "the fields")
    if status is not None:
        check_equal(window.status(), f" Telefones Cadastrados: {status}", "the status line")
    if enabled is not None:
        check_equal(window.enabled_buttons(), set(enabled), "the buttons enabled")


def buttons(prev, next_, count):
    """The buttons enabled at a position with or without neighbours."""
    enabled = {"buttonAdiciona"}
    if count > 0:
        enabled |= {"buttonProcura", "buttonExclui"}
    if prev:
        enabled.add("buttonPrev")
    if next_:
        enabled.add("buttonNext")
    return enabled


def answer(desktop, title, keys):
    """Answers the box titled title with keys, on the focused button."""
    box = desktop.wait_window(title)
    wait_for(f"the box {title!r} to have the input focus", lambda: desktop.focused_window() == box)
    desktop.key(*keys)
    desktop.wait_no_window(title)


def wait_status(window, count):
    wait_for(f"the status line to count {count}",
             lambda: window.status() == f" Telefones Cadastrados: {count}")


BOX_TITLES = ("Aviso", "Aviso!", "Exclusão", "zorva")


def no_box_appears(desktop, window):
    """No message box shows: reading a field goes through the window's event
    queue, after whatever was done before it."""
    window.field("editNome")
    shown = {title: desktop.windows_named(title) for title in BOX_TITLES}
    check(not any(shown.values()), f"no message box: {shown}")


# -- the scenarios --------------------------------------------------------------


def first_start(run):
    desktop = run.desktop()
    book, executable = run.book()
    program = run.start(desktop, executable)
    window = program.wait_window()

    check(CAPTION in desktop.property(window.id, "_NET_WM_NAME"), "the caption")
    x, y, width, height = desktop.geometry(window.id)
    check_equal((width, height), (427, 154), "the client area")
    # Centred with its frame, whose title bar the window manager adds.
    check(abs(x - (1024 - 427) // 2) <= 2 and abs(y - (768 - 154) // 2) <= 30,
          f"the window is centred on the screen: at {x}, {y}")
    hints = desktop.property(window.id, "WM_NORMAL_HINTS")
    check("minimum size: 427 by 154" in hints and "maximum size: 427 by 154" in hints,
          f"the size cannot change: {hints}")

    wait_for("the three files", lambda: all(os.path.exists(os.path.join(book.directory, f)) for f in BOOK_FILES))
    check_equal([book.size(name) for name in BOOK_FILES], [0, 0, 0], "the sizes of the new files")
    book.expect([], free=[])
    expect_window(window, "", "", status=0, enabled={"buttonAdiciona"})

    # The disabled commands do nothing, by mouse or by keyboard.
    for control in ("buttonProcura", "buttonExclui", "buttonNext", "buttonPrev"):
        window.click(control)
        window.accelerator(control)
    no_box_appears(desktop, window)
    expect_window(window, "", "", status=0)
    book.expect([], free=[])

    check_equal(program.stop(), 0, "the exit code")
    check(sorted(os.listdir(book.directory)) == sorted([*BOOK_FILES, "zorva"]),
          f"nothing but the book beside the program: {os.listdir(book.directory)}")


# The day's entries in the order typed, with where each lands in the book.
DAY = [
    ("João Pereira", "555-0101"),
    ("Ângela Souza", "(11) 3456-7890"),
    ("Zé Carlos", "555-0103"),
    ("Bruno Alves", "555-0104"),
    ("Élcio Dias", "555-0105"),
    ("ana Lima", "555-0106"),
    ("Carla Nunes", "555-0107"),
]
# Name order: case ignored, accented letters beside their plain ones.
ORDER = ["ana Lima", "Ângela Souza", "Bruno Alves", "Carla Nunes", "Élcio Dias", "João Pereira", "Zé Carlos"]


def a_days_use(run):
    desktop = run.desktop()
    book, executable = run.book()
    program = run.start(desktop, executable)
    window = program.wait_window()
    phones = dict(DAY)

    # Adding: each entry lands in name order; the fields keep what was typed,
    # and the neighbour buttons follow the new entry's position.
    added = []
    for number, (name, phone) in enumerate(DAY):
        window.fill("editNome", name)
        window.fill("editFone", phone)
        if number % 2:
            window.accelerator("buttonAdiciona")
        else:
            window.click("buttonAdiciona")
        added.append(name)
        order = [n for n in ORDER if n in added]
        wait_status(window, len(added))
        position = order.index(name)
        expect_window(window, name, phone,
                      enabled=buttons(position > 0, position < len(order) - 1, len(order)))
        book.expect([(n, phones[n]) for n in order], free=[])

    # Searching by the beginning of a name, in any case.
    for typed, found in [("jo", "João Pereira"), ("ÂNG", "Ângela Souza"), ("b", "Bruno Alves"),
                         ("Zé", "Zé Carlos"), ("an", "ana Lima"), ("élcio d", "Élcio Dias")]:
        window.fill("editNome", typed)
        window.accelerator("buttonProcura") if typed.islower() else window.click("buttonProcura")
        wait_for(f"Search {typed!r} to show {found!r}", lambda: window.field("editNome") == found)
        position = ORDER.index(found)
        expect_window(window, found, phones[found],
                      enabled=buttons(position > 0, position < len(ORDER) - 1, len(ORDER)))
        no_box_appears(desktop, window)

    # Stepping through the book, from Élcio (position 4).
    for how, control, position in [("click", "buttonNext", 5), ("key", "buttonNext", 6),
                                   ("key", "buttonPrev", 5), ("click", "buttonPrev", 4),
                                   ("key", "buttonPrev", 3)]:
        getattr(window, "click" if how == "click" else "accelerator")(control)
        name = ORDER[position]
        wait_for(f"{control} to show {name!r}", lambda: window.field("editNome") == name)
        expect_window(window, name, phones[name], status=7,
                      enabled=buttons(position > 0, position < len(ORDER) - 1, len(ORDER)))

    everything = [(n, phones[n]) for n in ORDER]
    slot = {name: number for number, (name, _) in enumerate(DAY)}

    # Deleting Carla, shown now: No keeps her, Yes removes her and shows the
    # first entry.
    window.accelerator("buttonExclui")
    answer(desktop, "Exclusão", ["Tab", "space"])
    expect_window(window, "Carla Nunes", phones["Carla Nunes"], status=7)
    book.expect(everything, free=[])

    window.click("buttonExclui")
    answer(desktop, "Exclusão", ["Return"])
    wait_status(window, 6)
    kept = [n for n in ORDER if n != "Carla Nunes"]
    expect_window(window, "ana Lima", phones["ana Lima"], enabled=buttons(False, True, 6))
    book.expect([(n, phones[n]) for n in kept], free=[slot["Carla Nunes"]])

    # Deleting the last entry too: its slot joins the free ones, in order.
    window.fill("editNome", "zé")
    window.click("buttonProcura")
    wait_for("Zé Carlos", lambda: window.field("editNome") == "Zé Carlos")
    window.accelerator("buttonExclui")
    answer(desktop, "Exclusão", ["Return"])
    wait_status(window, 5)
    kept.remove("Zé Carlos")
    expect_window(window, "ana Lima", phones["ana Lima"])
    book.expect([(n, phones[n]) for n in kept], free=[slot["Carla Nunes"], slot["Zé Carlos"]])

    # A new entry takes the oldest free slot: the data file keeps its size.
    data_size = book.size("ZORVA.MDF")
    window.fill("editNome", "Fábio Reis")
    window.fill("editFone", "555-0110")
    window.click("buttonAdiciona")
    wait_status(window, 6)
    phones["Fábio Reis"] = "555-0110"
    kept = sorted(kept + ["Fábio Reis"], key=lambda n: ORDER.index(n) if n in ORDER else 4.5)
    book.expect([(n, phones[n]) for n in kept], free=[slot["Zé Carlos"]])
    check_equal(book.size("ZORVA.MDF"), data_size, "the data file's size after reusing a slot")
    check_equal(kept.index("Fábio Reis"), 4, "Fábio's position")
    expect_window(window, "Fábio Reis", "555-0110", enabled=buttons(True, True, 6))

    # The picture of the day.
    window.fill("editNome", "jo")
    window.click("buttonProcura")
    wait_for("João", lambda: window.field("editNome") == "João Pereira")
    window.click("editFone")
    desktop.screenshot(os.path.join(run.artifacts, "window.png"), desktop.frame(window.id))

    # The next morning: the book is as it was left, the first entry shown.
    check_equal(program.stop(), 0, "the exit code")
    program = run.start(desktop, executable, "zorva-again.log")
    window = program.wait_window()
    expect_window(window, "ana Lima", phones["ana Lima"], status=6, enabled=buttons(False, True, 6))
    book.expect([(n, phones[n]) for n in kept], free=[slot["Zé Carlos"]])


def messages(run):
    desktop = run.desktop()
    book, executable = run.book()
    program = run.start(desktop, executable)
    window = program.wait_window()

    def add(name, phone, count):
        window.fill("editNome", name)
        window.fill("editFone", phone)
        window.click("buttonAdiciona")
        wait_status(window, count)

    def box(trigger, title, text, buttons_shown, keys):
        trigger()
        shown = desktop.wait_window(title)
        seen = wait_for(f"the box {title!r} to be readable", lambda: message_box(desktop, title)["texts"] and
                        message_box(desktop, title))
        check_equal(seen["texts"], [text], f"the text of the box {title!r}")
        check_equal(sorted(seen["buttons"]), sorted(buttons_shown), f"the buttons of the box {title!r}")
        check(f"0x{int(window.id):x}" in desktop.property(shown, "WM_TRANSIENT_FOR"),
              f"the box {title!r} belongs to the main window")
        answer(desktop, title, keys)
        check(program.process.poll() is None, "the program goes on")

    def search(name):
        window.fill("editNome", name)
        window.accelerator("buttonProcura")

    # An empty name, or blanks only, for Add and for Search.
    box(lambda: (window.fill("editNome", "   "), window.click("buttonAdiciona")),
        "Aviso!", "Você deve digitar um nome", ["OK"], ["Return"])
    check_equal(window.control("editNome")["text"], "", "the blanks are cut")
    check(window.control("editNome")["focused"], "the name field has the input focus")
    book.expect([], free=[])

    add("Ana", "1111", 1)
    add("Bruno", "2222", 2)
    box(lambda: search(""), "Aviso!", "Você deve digitar um nome", ["OK"], ["space"])

    # A name already in the book, in another case and with trailing blanks.
    box(lambda: (window.fill("editNome", "ANA  "), window.fill("editFone", "9999"),
                 window.accelerator("buttonAdiciona")),
        "Aviso", "Este nome já está cadastrado", ["OK"], ["Return"])
    expect_window(window, "ANA", "9999", status=2)
    book.expect([("Ana", "1111"), ("Bruno", "2222")], free=[])

    # A search that finds nothing shows the nearest entry.
    box(lambda: search("Zz"), "Aviso", "Nome não encontrado", ["OK"], ["Return"])
    expect_window(window, "Bruno", "2222", status=2)

    # The delete question: No by Tab and Space, then Yes by Enter.
    box(lambda: window.click("buttonExclui"), "Exclusão", "Deseja mesmo excluir este registro?", ["Sim", "Não"],
        ["Tab", "space"])
    book.expect([("Ana", "1111"), ("Bruno", "2222")], free=[])
    box(lambda: window.accelerator("buttonExclui"), "Exclusão", "Deseja mesmo excluir este registro?",
        ["Sim", "Não"], ["Return"])
    wait_status(window, 1)
    book.expect([("Ana", "1111")], free=[1])
    expect_window(window, "Ana", "1111")


def second_start(run):
    desktop = run.desktop()
    book, executable = run.book()
    first = run.start(desktop, executable)
    window = first.wait_window()
    # Another program, which has the focus when this one is started again.
    desktop._spawn(["xmessage", "-title", "Outra janela", "Another program"], "xmessage.log")
    other = desktop.wait_window("Outra janela")

    for attempt in range(2):
        desktop.xdotool("windowactivate", "--sync", other)
        wait_for("the other program to have the focus", lambda: desktop.focused_window() == other)
        second = run.start(desktop, executable, f"zorva-second-{attempt}.log")
        check_equal(second.wait_exit(), 0, "the second start's exit code")
        every = desktop.xdotool("search", "--name", "^" + CAPTION + "$", check_rc=False).split()
        check_equal(every, [window.id], "the windows titled with the caption")
        wait_for("the first window to have the input focus", lambda: desktop.focused_window() == window.id)

    # The first copy goes on as before.
    window.fill("editNome", "Rita")
    window.click("buttonAdiciona")
    wait_status(window, 1)
    book.expect([("Rita", "")], free=[])


def two_machines(run):
    # Two sessions, as on two machines, sharing one directory.
    here = run.desktop("here")
    there = run.desktop("there", accessible=False)
    book, executable = run.book()
    window_here = run.start(here, executable, "zorva-here.log").wait_window()
    window_there = run.start(there, executable, "zorva-there.log").wait_window()

    window_there.fill("editNome", "Pedro Rocha")
    window_there.fill("editFone", "555-2000")
    window_there.click("buttonAdiciona")
    book.expect([("Pedro Rocha", "555-2000")], free=[])

    window_here.fill("editNome", "Maria Clara")
    window_here.fill("editFone", "555-1000")
    window_here.click("buttonAdiciona")
    wait_status(window_here, 2)  # counts the other machine's entry too
    book.expect([("Maria Clara", "555-1000"), ("Pedro Rocha", "555-2000")], free=[])

    # Each finds the other's entry.
    window_there.fill("editNome", "mar")
    window_there.click("buttonProcura")
    wait_for("Maria there", lambda: window_there.fields() == ("Maria Clara", "555-1000"))
    window_here.fill("editNome", "ped")
    window_here.click("buttonProcura")
    wait_for("Pedro here", lambda: window_here.fields() == ("Pedro Rocha", "555-2000"))

    # Deleted there, gone here.
    window_there.click("buttonExclui")
    answer(there, "Exclusão", ["Return"])
    book.expect([("Pedro Rocha", "555-2000")], free=[1])
    window_here.fill("editNome", "Maria")
    window_here.click("buttonProcura")
    answer(here, "Aviso", ["Return"])
    expect_window(window_here, "Pedro Rocha", "555-2000", status=1)


def access_denied(run):
    if os.geteuid() != 0:
        skip_for_want_of("a session of another user (65534) needs root")
    desktop = run.desktop(user=NOBODY)
    book, executable = run.book(for_another_user=True)
    entries = [("Ana", "1111"), ("Bruno", "2222")]
    write_book(book.directory, entries)
    # The user may read the book and make the lock beside it, not write it.
    os.chmod(book.directory, 0o777)
    for name in BOOK_FILES:
        os.chmod(os.path.join(book.directory, name), 0o644)
    program = run.start(desktop, executable)
    window = program.wait_window()
    expect_window(window, "Ana", "1111", status=2)

    window.fill("editNome", "Carlos")
    window.fill("editFone", "3333")
    window.click("buttonAdiciona")
    title = "zorva"  # the application's title: the executable's name
    error = desktop.wait_window(title)
    seen = wait_for("the error box to be readable", lambda: message_box(desktop, title)["texts"] and
                    message_box(desktop, title))
    check_equal(seen["texts"], ["File access denied."], "the error's text")
    check_equal(seen["buttons"], ["OK"], "the error box's buttons")
    check(f"0x{int(window.id):x}" not in desktop.property(error, "WM_TRANSIENT_FOR"),
          "the error box is the application's, not the main window's")
    answer(desktop, title, ["Return"])

    # The program goes on, the book as it was, no lock left behind.
    check(program.process.poll() is None, "the program goes on")
    book.expect(entries, free=[])
    window.fill("editNome", "bru")
    window.click("buttonProcura")
    wait_for("Search to show Bruno", lambda: window.field("editNome") == "Bruno")
    expect_window(window, "Bruno", "2222", status=2)
    no_box_appears(desktop, window)


SCENARIOS = {
    "first_start": first_start,
    "a_days_use": a_days_use,
    "messages": messages,
    "second_start": second_start,
    "two_machines": two_machines,
    "access_denied": access_denied,
}


def play(run, scenarios, name):
    """Runs the scenario name on run; what it saw goes to the output on a
    failure. The exit status."""
    started = time.monotonic()
    try:
        scenarios[name](run)
        run.screenshots("end")
    except Exception:
        traceback.print_exc()
        run.screenshots("failure")
        for program in run.programs:
            print(f"--- {program.log}\n{program.output()}")
        print(f"artifacts: {run.artifacts}")
        return 1
    finally:
        run.close()
    print(f"{name}: passed in {time.monotonic() - started:.1f} s")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--zorva", required=True)
    parser.add_argument("--book-dump", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    need_programs()
    run = Run(args)
    return play(run, SCENARIOS, args.scenario)


if __name__ == "__main__":
    sys.exit(main())
