#!/usr/bin/env python3
"""Puts the figures of the last `make bench` run into docs/ and the README.

    bench/refresh-docs.py RESULTS DOCS README

RESULTS is the run's directory (benchmark.md, latest.csv, bench.png). In
DOCS/benchmark.md only the part between the two BEGIN/END marks is replaced:
sections written by hand after it stay. The README's figures, between its own
two marks in "How fast", are then written from DOCS/benchmark.md itself, so
that the two never disagree.
"""

import re
import shutil
import sys
from pathlib import Path

BEGIN = "<!-- make bench-docs: the run's figures from here -->"
END = "<!-- make bench-docs: the run's figures to here -->"
README_BEGIN = "<!-- make bench-docs: figures from docs/benchmark.md from here -->"
README_END = "<!-- make bench-docs: figures from docs/benchmark.md to here -->"


def replace_between(text, begin, end, new, where):
    start = text.find(begin)
    stop = text.find(end)
    if start < 0 or stop < start:
        sys.exit(f"refresh-docs: {where} has no '{begin}' ... '{end}'")
    return text[: start + len(begin)] + "\n" + new.strip("\n") + "\n" + text[stop:]


def tables(markdown):
    """Every table of a markdown text, as lists of dicts by header."""
    found, lines = [], markdown.splitlines()
    i = 0
    while i < len(lines):
        if lines[i].startswith("|") and i + 1 < len(lines) and lines[i + 1].startswith("|---"):
            header = [cell.strip() for cell in lines[i].strip("|").split("|")]
            rows = []
            i += 2
            while i < len(lines) and lines[i].startswith("|"):
                cells = [cell.strip() for cell in lines[i].strip("|").split("|")]
                rows.append(dict(zip(header, cells)))
                i += 1
            found.append((header, rows))
        else:
            i += 1
    return found


def table_with(markdown, *columns):
    for header, rows in tables(markdown):
        if all(c in header for c in columns):
            return rows
    sys.exit(f"refresh-docs: docs/benchmark.md has no table with {columns}")


def seconds(figure):
    """'15.66 ms' or '1.30 s (10 runs)' -> seconds."""
    number, unit = re.match(r"([\d.,]+)\s*(µs|ms|s)\b", figure).groups()
    return float(number.replace(",", "")) * {"µs": 1e-6, "ms": 1e-3, "s": 1}[unit]


def plain(figure):
    return re.match(r"[\d.,]+\s*(µs|ms|s)\b", figure).group(0)


def span(figures):
    """The figures as the docs write them, as one value or a range."""
    figures = sorted(set(plain(f) for f in figures), key=seconds)
    if len(figures) == 1:
        return figures[0]
    low, high = figures[0].split(), figures[-1].split()
    return f"{low[0]}–{high[0]} {high[1]}" if low[1] == high[1] else f"{figures[0]}–{figures[-1]}"


def count_span(values):
    values = sorted(set(values), key=int)
    return values[0] if len(values) == 1 else f"{values[0]}–{values[-1]}"


def times(ratio):
    return f"{ratio:.1f}×" if ratio < 10 else f"{ratio:.0f}×"


def local_paragraph(doc):
    rows = table_with(doc, "Command", "Entries", "Place", "Ours", "SQLite WAL")
    floor = table_with(doc, "Place", "Measured beside", "One atomic replacement")

    def row(command, entries):
        for r in rows:
            if r["Command"] == command and r["Entries"] == entries and r["Place"] == "disk":
                return r
        sys.exit(f"refresh-docs: no {command} of {entries} entries on the disk in docs/benchmark.md")

    replacement = [r["One atomic replacement"] for r in floor
                   if r["Place"] == "disk" and r["Measured beside"] == "10,000 entries"]
    add, delete = row("Add", "10,000"), row("Delete", "10,000")
    big = {c: row(c, "1,000,000")["Ours"] for c in ("Add", "Delete", "Search", "Next")}

    def against(r, column):
        ours, theirs = seconds(r["Ours"]), seconds(r[column])
        if ours > theirs:
            return f"{plain(r[column])}, {times(ours / theirs)} faster than ours"
        return f"{plain(r[column])}, {times(theirs / ours)} slower than ours"

    searches = [seconds(r["Ours"]) / seconds(r["SQLite WAL"])
                for r in rows if r["Command"] == "Search" and r["SQLite WAL"] != "—"]
    faster = [s for s in searches if s > 1]
    where = "" if len(faster) == len(searches) else f", in {len(faster)} of the {len(searches)} cases"
    search = (f"SQLite with WAL is faster at Search ({times(min(faster))}–{times(max(faster))}{where})"
              if faster else "SQLite with WAL is not faster at Search in this run")
    return (
        f"On the local disk, a book of a million entries takes {big['Add']} for an Add and "
        f"{big['Delete']} for a Delete, {big['Search']} for a Search and {big['Next']} for a step. "
        f"At 10,000 entries an Add takes {plain(add['Ours'])} and a Delete {plain(delete['Ours'])}: "
        f"{add['Ours ÷ one replacement']} and {delete['Ours ÷ one replacement']} one atomic replacement "
        f"of a small file on the same disk ({span(replacement)}, measured beside them), the least a change "
        f"that survives a power cut costs there. SQLite kept open with a rollback journal and "
        f"synchronous=EXTRA, the way SQLite could keep a book that several machines share, takes "
        f"{against(add, 'SQLite rollback, EXTRA')} for the Add and "
        f"{against(delete, 'SQLite rollback, EXTRA')} for the Delete; SQLite with WAL, which one "
        f"machine alone can use, {against(add, 'SQLite WAL')} and {against(delete, 'SQLite WAL')}. "
        f"{search}. Our index is one sorted file that every change writes anew and flushes, with the "
        f"record and the directory, where SQLite changes a few pages; and we open the files "
        f"for every command, so that a copy on another machine sees every change at once."
    )


def share_paragraph(doc):
    rows = table_with(doc, "Command", "Entries", "Latency", "Round trips", "Minimum")
    at40 = [r for r in rows if r["Latency"] == "40 ms"]
    if not at40:
        return "The share mode did not run for these figures."

    def of(*commands):
        chosen = [r for r in at40 if r["Command"] in commands]
        if not chosen:
            sys.exit(f"refresh-docs: no {commands} at 40 ms in docs/benchmark.md")
        trips = count_span([r["Round trips"] for r in chosen])
        return span([r["Time"] for r in chosen]), f"{trips} round trips"

    next_time, next_trips = of("Next")
    search_time, search_trips = of("Search")
    add_time, add_trips = of("Add, new slot", "Add, reused slot")
    delete_time, delete_trips = of("Delete")
    start_time, start_trips = of("Start-up from exec, the window's program")
    return (
        f"On a network share the time is the round trips to the server. Over sshfs on a link of "
        f"40 ms, a step through the book takes {next_time} ({next_trips}), a Search {search_time} "
        f"({search_trips}: on a share it reads the records of the next three levels of its halving "
        f"search side by side), an Add {add_time} ({add_trips}) and a Delete {delete_time} "
        f"({delete_trips}). The program itself, started from the share, shows its first entry "
        f"{start_time} after it is started ({start_trips})."
    )


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    results, docs, readme = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    run = (results / "benchmark.md").read_text()
    doc_path = docs / "benchmark.md"
    doc = replace_between(doc_path.read_text(), BEGIN, END, run, doc_path)
    doc_path.write_text(doc)
    shutil.copyfile(results / "latest.csv", docs / "bench.csv")
    shutil.copyfile(results / "bench.png", docs / "bench.png")
    figures = local_paragraph(doc) + "\n\n" + share_paragraph(doc)
    text = replace_between(readme.read_text(), README_BEGIN, README_END, wrap(figures), readme)
    readme.write_text(text)
    print(f"refresh-docs: {doc_path}, {docs / 'bench.csv'}, {docs / 'bench.png'} and {readme} from {results}")


def wrap(text, width=78):
    out = []
    for paragraph in text.split("\n\n"):
        line = ""
        for word in paragraph.split():
            if line and len(line) + 1 + len(word) > width:
                out.append(line)
                line = word
            else:
                line = f"{line} {word}" if line else word
        out.append(line)
        out.append("")
    return "\n".join(out[:-1])


if __name__ == "__main__":
    main()
