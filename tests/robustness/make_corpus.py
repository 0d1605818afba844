#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: a few small books, sound and damaged,
each with a command sequence (see BookFuzzer.cpp for the input format)."""
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")


def record(nome, fone):
    nb, fb = nome.encode("cp1252"), fone.encode("cp1252")
    return (bytes([len(nb)]) + nb).ljust(256, b"\0") + (bytes([len(fb)]) + fb).ljust(256, b"\0")


def ints(values):
    return b"".join(struct.pack("<i", v) for v in values)


def name(text):
    b = text.encode("cp1252")
    return bytes([len(b)]) + b


FORM, NEXT, PREV, SEARCH, ADD, DELETE_YES, DELETE_NO, ADD_ZZ = range(8)
FIVE = [("Ana", "1"), ("Bruno", "2"), ("Carla", "3"), ("Daniel", "4"), ("Elisa", "5")]
MIXED = bytes([NEXT, NEXT, PREV, SEARCH]) + name("Ca") + bytes([ADD]) + name("Caio") + \
    bytes([DELETE_YES, ADD]) + name("Aaron") + bytes([ADD_ZZ, DELETE_NO, DELETE_YES, ADD]) + name("Beto")

BOOKS = {
    "sound": (b"".join(record(*r) for r in FIVE), ints([0, 1, 2, 3, 4]), b""),
    "free-slots": (b"".join(record(*r) for r in FIVE + [("Xavier", "6")]), ints([0, 2, 4]), ints([5, 1, 3])),
    "empty": (b"", b"", b""),
    "out-of-order-live-and-free": (b"".join(record(*r) for r in FIVE), ints([3, 1, 4, 0, 2]), ints([2])),
    "outside-and-negative": (b"".join(record(*r) for r in FIVE) + b"xx", ints([0, 1, 9, -1, 4]) + b"\1",
                             ints([7, -3, 2])),
    "no-data": (b"", ints([0, 1, 2]), ints([0])),
}

os.makedirs(HERE, exist_ok=True)
for label, (data, index, free) in BOOKS.items():
    with open(os.path.join(HERE, label), "wb") as out:
        out.write(struct.pack("<HHH", len(data), len(index), len(free)) + data + index + free + MIXED)
