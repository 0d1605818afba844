#!/usr/bin/python3
"""End-to-end scenarios of the window's desktop habits: the hints on what a
field refuses or cuts, by every way text arrives; the keyboard (Tab, Enter on
a button, a field's text selected when it is entered); what a screen reader
reads; Qt's own texts in Portuguese; and a window left open while other
copies change the book.

    habits.py NAME --zorva PATH --zorva-book PATH --book-dump PATH --drag-source PATH --artifacts DIR
"""

import argparse
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from desktop import CAPTION, CONTROLS, Failure, check, check_equal, need_programs, wait_for  # noqa: E402
from scenarios import Run, buttons, play, expect_window, no_box_appears, wait_status, write_book  # noqa: E402

LONG_NAME = "Maria " + "da Silva " * 40  # 366 characters
CUT_NAME = LONG_NAME[:255]
STATUS_PREFIX = " Telefones Cadastrados: "
# What a screen reader reads of the window apart from the hint.
FIXED_LABELS = ("Nome:", "Fone:")


def accessibility(desktop):
    """The pyatspi module, bound to this desktop's bus."""
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = desktop.env["DBUS_SESSION_BUS_ADDRESS"]
    os.environ["DISPLAY"] = desktop.display
    import pyatspi
    return pyatspi


def accessible_nodes(desktop, role):
    """Every accessible object of a role, with its name, its states and its
    place on the screen, and the names of the objects that label it."""
    pyatspi = accessibility(desktop)
    found = []

    def walk(node, depth):
        if node is None or depth > 14:
            return
        try:
            node.clearCache()
        except Exception:
            pass
        if node.getRoleName() == role:
            extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            labels = [target.name for relation in node.getRelationSet()
                      if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY
                      for target in (relation.getTarget(i) for i in range(relation.getNTargets()))]
            states = node.getState()
            found.append({"name": node.name or "", "labelled_by": labels,
                          "description": node.description or "",
                          "showing": states.contains(pyatspi.STATE_SHOWING),
                          "focused": states.contains(pyatspi.STATE_FOCUSED),
                          "extents": (extents.x, extents.y, extents.width, extents.height)})
        for child in node:
            walk(child, depth + 1)

    for application in pyatspi.Registry.getDesktop(0):
        walk(application, 0)
    return found


def hint(window):
    """The hint a person reads in the window, or "" when none shows."""
    shown = [entry["name"] for entry in window._mine()
             if entry["role"] == "label" and entry["showing"] and entry["name"]
             and entry["name"] not in FIXED_LABELS and not entry["name"].startswith(STATUS_PREFIX)]
    check(len(shown) <= 1, f"one hint at most: {shown}")
    return shown[0] if shown else ""


def wait_hint(window, expected, what):
    return wait_for(f"the hint {expected!r} ({what})", lambda: hint(window) == expected, timeout=10)


def focused(window, control):
    return window.control(control)["focused"]


def click_field_end(window, control):
    """Clicks a field near its right end, after its text."""
    left, top, width, height = CONTROLS[control]
    window.desktop.focus(window.id)
    window.desktop.click_at(window.id, left + width - 6, top + height // 2)


def set_primary(desktop, text):
    """Owns the primary selection (what the middle button pastes) with text."""
    out = open(os.path.join(desktop.logs, "xclip.log"), "ab")
    process = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "primary"], stdin=subprocess.PIPE,
                               stdout=out, stderr=subprocess.STDOUT, env=desktop.env, start_new_session=True)
    out.close()
    process.stdin.write(text.encode())
    process.stdin.close()
    desktop.processes.append(process)
    wait_for("the primary selection", lambda: desktop.run(["xclip", "-o", "-selection", "primary"],
                                                          check_rc=False).stdout.decode() == text, timeout=10)


def visible_windows(desktop, program):
    return desktop.xdotool("search", "--onlyvisible", "--pid", str(program.process.pid), check_rc=False).split()


def from_context_menu(window, program, control, mnemonic):
    """Opens a field's context menu with the right button and chooses an
    item by its underlined letter, as the menu's Portuguese text has it."""
    desktop = window.desktop
    before = len(visible_windows(desktop, program))
    left, top, width, height = CONTROLS[control]
    desktop.focus(window.id)
    # The pointer comes from elsewhere, as a hand moves it: a second right
    # click on the spot where the pointer rested since the last menu opened
    # no menu here.
    desktop.xdotool("mousemove", "--window", window.id, str(left + width // 2 - 20), str(top + height // 2))
    desktop.xdotool("mousemove", "--window", window.id, str(left + width // 2), str(top + height // 2), "click", "3")
    wait_for("the context menu", lambda: len(visible_windows(desktop, program)) > before)
    desktop.key(mnemonic)
    wait_for("the context menu to close", lambda: len(visible_windows(desktop, program)) == before)


def drag_into(run, window, control, text):
    """Drags text from another program's window to the end of a field, with
    the mouse held down all the way."""
    desktop = window.desktop
    log = os.path.join(desktop.logs, "drag_source.log")
    ended = lambda: open(log).read().count("drag_source:") if os.path.exists(log) else 0
    drags_before = ended()
    source = desktop._spawn([run.drag_source, text], "drag_source.log")
    origin = desktop.wait_window("Origem")
    try:
        # Mapped is not yet ready for the mouse: the window manager may still
        # be framing it.
        time.sleep(0.5)
        x, y, _, _ = desktop.geometry(origin)
        left, top, width, height = CONTROLS[control]
        wx, wy, _, _ = desktop.geometry(window.id)
        target = (wx + left + width - 6, wy + top + height // 2)
        desktop.xdotool("mousemove", str(x + 100), str(y + 30), "mousedown", "1")
        for step in range(1, 11):
            desktop.xdotool("mousemove", str(x + 100 + (target[0] - x - 100) * step // 10),
                            str(y + 30 + (target[1] - y - 30) * step // 10))
            time.sleep(0.1)
        # Each move waits for the target's answer: a release before the field
        # has said it takes the text drops nothing.
        for nudge in (1, 0, 1, 0):
            time.sleep(0.2)
            desktop.xdotool("mousemove", str(target[0] - nudge), str(target[1]))
        time.sleep(0.3)
        desktop.xdotool("mouseup", "1")
        # The field fetches the text after the drop.
        wait_for("the drag to end", lambda: ended() > drags_before)
        time.sleep(1)
    finally:
        source.terminate()
        source.wait(timeout=10)
    desktop.wait_no_window("Origem")


def reset(window, control, text):
    """The field holds text, with the cursor at its end and nothing selected
    (reading it back selected it all)."""
    window.fill(control, text)
    window.click(control)
    window.desktop.key("End")


# -- the scenarios --------------------------------------------------------------


def hints(run):
    desktop = run.desktop()
    book, executable = run.book()
    program = run.start(desktop, executable)
    window = program.wait_window()
    cut_nome = "Nome: cortado em 255 caracteres"

    # A long name pasted, then a click in Fone and the number typed: the
    # hint takes no click, and the number lands in Fone.
    desktop.set_clipboard(LONG_NAME)
    window.click("editNome")
    desktop.key("ctrl+a", "ctrl+v")
    wait_for("the paste, cut", lambda: window.control("editNome")["text"] == CUT_NAME)
    window.click("editFone")
    desktop.type("555-0101")
    check_equal(window.control("editFone")["text"], "555-0101", "the number typed after the click in Fone")
    check_equal(hint(window), cut_nome, "the hint of the paste, still there")
    check_equal(window.field("editFone"), "555-0101", "the number typed after the click in Fone")
    check_equal(window.field("editNome"), CUT_NAME, "the name, cut")
    window.click("buttonAdiciona")
    wait_status(window, 1)
    book.expect([(CUT_NAME.rstrip(), "555-0101")], free=[])

    # A refused character typed: the hint stays past the key's release until
    # the next key in that field, and names the field and the character.
    reset(window, "editNome", "Ana")
    desktop.type("ł")
    wait_hint(window, "Nome: a agenda não guarda ł", "typed")
    time.sleep(1.5)
    check_equal(hint(window), "Nome: a agenda não guarda ł", "the hint, 1.5 s after the key")
    check_equal(window.control("editNome")["text"], "Ana", "the field as it was")
    desktop.type("s")
    wait_hint(window, "", "the next key in that field")
    check_equal(window.control("editNome")["text"], "Anas", "the next key typed")

    # A refused paste by every route, into each field.
    refused = "Łukasz"
    refused_hint = "{}: a agenda não guarda Ł"
    routes = {
        "Ctrl+V": lambda control: desktop.key("ctrl+v"),
        "Shift+Insert": lambda control: desktop.key("shift+Insert"),
        "the context menu": lambda control: from_context_menu(window, program, control, "o"),  # C&olar
        "the middle button": lambda control: (click_field_end(window, control),
                                              desktop.xdotool("click", "2")),
    }
    for control, label in (("editNome", "Nome"), ("editFone", "Fone")):
        for route, paste in routes.items():
            reset(window, control, "Ana")
            wait_hint(window, "", "a hint gone before the next paste")
            # Reading the field back copied it and selected it: the clipboard
            # and the primary selection, then, hold the refused text anew.
            desktop.set_clipboard(refused)
            set_primary(desktop, refused)
            paste(control)
            wait_hint(window, refused_hint.format(label), route)
            check_equal(window.control(control)["text"], "Ana", f"{control} after a refused paste by {route}")
        # The hint goes by itself after a few seconds.
        wait_for("the hint to go by itself", lambda: hint(window) == "", timeout=15)

    # Dropped from another program: a long text at the end of Fone's number
    # is cut, and a refused one leaves Nome as it was.
    for control, label, dropped, expected in (
            ("editFone", "Fone", LONG_NAME, ("555" + LONG_NAME)[:255]),
            ("editNome", "Nome", refused, "Ana")):
        reset(window, control, "555" if control == "editFone" else "Ana")
        wait_hint(window, "", "a hint gone before the drop")
        drag_into(run, window, control, dropped)
        wait_hint(window, (refused_hint if dropped == refused else "{}: cortado em 255 caracteres").format(label),
                  f"dropped into {control}")
        check_equal(window.control(control)["text"], expected, f"{control} after the drop")
    no_box_appears(desktop, window)


def keyboard(run):
    desktop = run.desktop()
    book, executable = run.book()
    write_book(book.directory, [("Ana", "1111"), ("Bruno", "2222"), ("Carla", "3333")])
    program = run.start(desktop, executable)
    window = program.wait_window()
    desktop.focus(window.id)

    # The window shows with Nome's text selected: typing replaces it.
    wait_for("Nome to have the focus", lambda: focused(window, "editNome"))
    desktop.type("Davi")
    check_equal(window.control("editNome")["text"], "Davi", "Nome typed over when the window shows")
    # Tab and Shift+Tab select the text of the field they enter.
    desktop.key("Tab")
    desktop.type("4444")
    check_equal(window.control("editFone")["text"], "4444", "Fone typed over after Tab")
    desktop.key("shift+Tab")
    desktop.type("Dora")
    check_equal(window.control("editNome")["text"], "Dora", "Nome typed over after Shift+Tab")

    # Enter in a field does nothing: no button is the default.
    desktop.key("Return")
    desktop.key("Tab", "Return")
    no_box_appears(desktop, window)
    expect_window(window, "Dora", "4444", status=3)
    book.expect([("Ana", "1111"), ("Bruno", "2222"), ("Carla", "3333")], free=[])

    # Enter on the focused Adiciona adds.
    window.click("editFone")
    desktop.key("Tab")
    wait_for("Adiciona to have the focus", lambda: focused(window, "buttonAdiciona"))
    desktop.key("Return")
    wait_status(window, 4)
    book.expect([("Ana", "1111"), ("Bruno", "2222"), ("Carla", "3333"), ("Dora", "4444")], free=[])
    # Enter on Procura searches; Space on Próximo and Enter on Anterior step.
    window.fill("editNome", "bru")
    window.click("editFone")
    desktop.key("Tab", "Tab")
    wait_for("Procura to have the focus", lambda: focused(window, "buttonProcura"))
    desktop.key("Return")
    wait_for("Bruno", lambda: window.control("editNome")["text"] == "Bruno")
    desktop.key("Tab", "Tab")
    wait_for("Próximo to have the focus", lambda: focused(window, "buttonNext"))
    desktop.key("space")
    wait_for("Carla", lambda: window.control("editNome")["text"] == "Carla")
    desktop.key("Tab")
    wait_for("Anterior to have the focus", lambda: focused(window, "buttonPrev"))
    desktop.key("Return")
    wait_for("Bruno again", lambda: window.control("editNome")["text"] == "Bruno")
    expect_window(window, "Bruno", "2222", status=4, enabled=buttons(True, True, 4))

    # Enter on Exclui asks; Enter on Sim deletes.
    window.click("editFone")
    desktop.key("Tab", "Tab", "Tab")
    wait_for("Exclui to have the focus", lambda: focused(window, "buttonExclui"))
    desktop.key("Return")
    box = desktop.wait_window("Exclusão")
    wait_for("the question to have the focus", lambda: desktop.focused_window() == box)
    desktop.key("Return")
    desktop.wait_no_window("Exclusão")
    wait_status(window, 3)
    book.expect([("Ana", "1111"), ("Carla", "3333"), ("Dora", "4444")], free=[1])

    # Back in the window after the box, on Exclui, Shift+Tab still selects
    # the text of the field it enters.
    wait_for("Exclui to have the focus again", lambda: focused(window, "buttonExclui"))
    desktop.key("shift+Tab", "shift+Tab", "shift+Tab")
    wait_for("Fone to have the focus", lambda: focused(window, "editFone"))
    desktop.type("5555")
    check_equal(window.control("editFone")["text"], "5555", "Fone typed over after Shift+Tab")


def screen_reader(run):
    desktop = run.desktop()
    book, executable = run.book()
    write_book(book.directory, [("Ana", "1111")])
    program = run.start(desktop, executable)
    window = program.wait_window()

    edits = wait_for("the two fields", lambda: [entry for entry in accessible_nodes(desktop, "text")
                                                if entry["showing"]])
    check_equal([(entry["name"], entry["labelled_by"]) for entry in edits],
                [("Nome", ["Nome:"]), ("Fone", ["Fone:"])], "the fields' names and labels")
    labels = [entry["name"] for entry in window._mine() if entry["role"] == "label" and entry["showing"]]
    check_equal(sorted(labels), sorted(["Nome:", "Fone:", STATUS_PREFIX + "1"]), "the labels read")
    check_equal(sorted(entry["name"] for entry in window._mine() if entry["role"] == "push button"),
                sorted(["Adiciona", "Procura", "Exclui", "Próximo registro", "Registro anterior"]), "the buttons")
    # Nothing of the window changed to the eye: the labels read as before.
    expect_window(window, "Ana", "1111", status=1, enabled=buttons(False, False, 1))

    # The field with the focus, as Orca announces it on Tab: name and text.
    window.click("editNome")
    desktop.key("Tab")
    fone = wait_for("Fone focused", lambda: [e for e in accessible_nodes(desktop, "text") if e["focused"]])
    check_equal(fone[0]["name"], "Fone", "the focused field's name")

    # A hint is read too: as a label of the window, and as the description
    # of the field it is about.
    desktop.set_clipboard("Zé 😀")
    desktop.key("ctrl+v")
    wait_hint(window, "Fone: a agenda não guarda 😀", "read")
    fone = [e for e in accessible_nodes(desktop, "text") if e["name"] == "Fone"]
    check_equal(fone[0]["description"], "Fone: a agenda não guarda 😀", "the field's description")


def portuguese(run):
    desktop = run.desktop()
    book, executable = run.book()
    write_book(book.directory, [("Ana", "1111")])
    # The program started by a user whose desktop speaks German.
    session = desktop.env
    desktop.env = dict(session, LANGUAGE="de", LANG="de_DE.UTF-8")
    program = run.start(desktop, executable)
    desktop.env = session
    window = program.wait_window()
    # The fields' context menu, as a person sees it (kept among the
    # artifacts): Desfazer, Refazer, Recortar, Copiar, Colar, Excluir,
    # Selecionar tudo.
    left, top, width, height = CONTROLS["editNome"]
    desktop.focus(window.id)
    before = len(visible_windows(desktop, program))
    desktop.xdotool("mousemove", "--window", window.id, str(left + width // 2), str(top + height // 2), "click", "3")
    wait_for("the context menu", lambda: len(visible_windows(desktop, program)) > before)
    time.sleep(0.3)
    desktop.screenshot(os.path.join(run.artifacts, "context-menu.png"))
    desktop.key("Escape")
    wait_for("the context menu to close", lambda: len(visible_windows(desktop, program)) == before)

    # Each item answers to the underlined letter of its Portuguese text,
    # which a German or English menu would not have.
    for control, text in (("editNome", "Ana"), ("editFone", "1111")):
        window.click(control)
        desktop.key("ctrl+a")
        from_context_menu(window, program, control, "t")  # Recor&tar
        wait_for(f"{control} cut", lambda: window.control(control)["text"] == "")
        check_equal(desktop.clipboard(), text, "what was cut")
        from_context_menu(window, program, control, "o")  # C&olar
        wait_for(f"{control} pasted back", lambda: window.control(control)["text"] == text)
        from_context_menu(window, program, control, "d")  # &Desfazer
        wait_for(f"{control}'s paste undone", lambda: window.control(control)["text"] == "")
    check_equal(program.output().count("Portuguese"), 0, "no complaint about Qt's Portuguese texts")
    expect_window(window, "", "", status=1)


def follows_book(run):
    desktop = run.desktop()
    book, executable = run.book()
    program = run.start(desktop, executable)
    window = program.wait_window()
    expect_window(window, "", "", status=0, enabled=buttons(False, False, 0))
    window.fill("editNome", "Carl")  # the user is typing

    # Another copy fills the book: zorva-book import, as an administrator does.
    contacts = os.path.join(run.artifacts, "contatos.csv")
    with open(contacts, "w", encoding="utf-8") as out:
        out.write("Nome,Telefone\nAna Lima,1111\nBruno Reis,2222\n")
    subprocess.run([run.zorva_book, "import", book.directory, contacts], check=True, capture_output=True,
                   timeout=60)
    book.expect([("Ana Lima", "1111"), ("Bruno Reis", "2222")], free=[])
    started = time.monotonic()
    wait_status(window, 2)
    took = time.monotonic() - started
    print(f"the count followed the import after {took:.1f} s")
    check_equal(window.enabled_buttons(), buttons(False, True, 2), "the buttons after the import")
    # The fields stay as the user has them, and so does the position.
    check_equal(window.control("editNome")["text"], "Carl", "Nome while the book changed")
    window.click("buttonNext")
    wait_for("the next entry", lambda: window.control("editNome")["text"] == "Bruno Reis")
    expect_window(window, "Bruno Reis", "2222", status=2, enabled=buttons(True, False, 2))

    # Emptied by another copy: the entry shown stays, the count and buttons follow.
    write_book(book.directory, [])
    wait_status(window, 0)
    check_equal(window.enabled_buttons(), {"buttonAdiciona", "buttonPrev"}, "the buttons after it was emptied")
    check_equal(window.control("editNome")["text"], "Bruno Reis", "the entry shown stays")
    no_box_appears(desktop, window)


SCENARIOS = {
    "hints": hints,
    "keyboard": keyboard,
    "screen_reader": screen_reader,
    "portuguese": portuguese,
    "follows_book": follows_book,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    parser.add_argument("--zorva", required=True)
    parser.add_argument("--zorva-book", required=True)
    parser.add_argument("--book-dump", required=True)
    parser.add_argument("--drag-source", required=True)
    parser.add_argument("--artifacts", required=True)
    args = parser.parse_args()
    need_programs()
    run = Run(args)
    run.zorva_book = os.path.abspath(args.zorva_book)
    run.drag_source = os.path.abspath(args.drag_source)
    return play(run, SCENARIOS, args.scenario)


if __name__ == "__main__":
    sys.exit(main())
