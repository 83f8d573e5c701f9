#!/usr/bin/env python3
"""Draws the mascot's pixel-art images into resources/Mascot/ (our own drawings, made by this script)."""
import os
import struct
import sys
import zlib

SCALE = 8
PALETTE = {
    ".": (0, 0, 0, 0),
    "o": (34, 26, 46, 255),     # outline
    "b": (196, 164, 255, 255),  # body, lavender
    "s": (150, 118, 226, 255),  # shade
    "w": (255, 255, 255, 255),  # eye white, shine
    "k": (20, 16, 28, 255),     # pupil
    "p": (255, 140, 170, 255),  # cheek
    "y": (255, 133, 31, 255),   # working spark
    "r": (255, 41, 61, 255),    # error
    "u": (77, 158, 255, 255),   # question
}

HEAD = [
    "....oo........oo....",
    "...obbo......obbo...",
    "...obbboooooobbbo...",
    "..obbbbbbbbbbbbbbo..",
    ".obbbbbbbbbbbbbbbbo.",
    ".obbbbbbbbbbbbbbbbo.",
    "obbbbbbbbbbbbbbbbbbo",
    "obbb{eyes1}bbbo",
    "obbb{eyes2}bbbo",
    "obbb{eyes3}bbbo",
    "obpbbbbbbbbbbbbbbpbo",
    "obbbbbbb{mouth}bbbbbbbo",
    ".obbbbbbbbbbbbbbbbo.",
    ".osbbbbbbbbbbbbbbso.",
    "..ossbbbbbbbbbbsso..",
    "...oooooooooooooo...",
]

EYES = {
    "idle": ("wwkbbbbbbwwk", "wkkbbbbbbwkk", "bbbbbbbbbbbb"),
    "working": ("bwwkbbbbbwwk", "bwkkbbbbbwkk", "bbbbbbbbbbbb"),
    "needs-input": ("wwwbbbbbbwww", "wkwbbbbbbwkw", "wwwbbbbbbwww"),
    "done": ("bbbbbbbbbbbb", "okobbbbbbobo", "obobbbbbbobo"),
    "error": ("kbkbbbbbbkbk", "bkbbbbbbbbkb", "kbkbbbbbbkbk"),
}
MOUTH = {"idle": "okko", "working": "bkkb", "needs-input": "bkob", "done": "kbbk", "error": "okko"}

SHOULDERS = [
    "......oooooooo......",
    "...ooobbbbbbbbooo...",
    "..obbbbbbbbbbbbbbo..",
    ".obbbbbbbbbbbbbbbbo.",
    "obbbbbbbbbbbbbbbbbbo",
    "osbbbbbbbbbbbbbbbbso",
]

MARKS = {
    "working": ["....................", "..................y.", ".................yyy", "..................y."],
    "needs-input": ["................uuu.", "...................u", "..................u.", "..................u."],
    "error": ["..................r.", "..................r.", "..................r.", "....................", "..................r."],
}


def head(mood):
    e1, e2, e3 = EYES[mood]
    rows = [r.replace("{eyes1}", e1).replace("{eyes2}", e2).replace("{eyes3}", e3).replace("{mouth}", MOUTH[mood]) for r in HEAD]
    for r in rows:
        assert len(r) == 20, (mood, r, len(r))
    return rows


def overlay(rows, mark):
    out = list(rows)
    for i, m in enumerate(mark):
        out[i] = "".join(c if c != "." else out[i][j] for j, c in enumerate(m))
    return out


def png(rows, path):
    width, height = len(rows[0]) * SCALE, len(rows) * SCALE
    raw = bytearray()
    for r in rows:
        line = bytearray([0])
        for c in r:
            line += bytes(PALETTE[c]) * SCALE
        raw += bytes(line) * SCALE

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    data += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(data)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "resources", "Mascot")
    os.makedirs(folder, exist_ok=True)
    png(head("idle"), os.path.join(folder, "bar-head.png"))
    for mood, name in [("idle", "bust-idle"), ("working", "bust-working-a"), ("needs-input", "bust-needs-input"),
                       ("done", "bust-done"), ("error", "bust-error")]:
        rows = head(mood) + SHOULDERS
        if mood in MARKS:
            rows = overlay(rows, MARKS[mood])
        png(rows, os.path.join(folder, name + ".png"))


if __name__ == "__main__":
    main()
