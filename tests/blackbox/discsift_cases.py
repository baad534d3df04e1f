#!/usr/bin/env python3
"""Black-box tests of discsift: builds disc images, runs the real program (natively, or the
.exe through an emulator such as scripts/wine-run) and compares standard output, standard
error, exit status and the files it wrote, byte for byte.

    discsift_cases.py --program PATH [--emulator PATH] [--cut-image-library PATH]
                      [-k SUBSTRING] [-j JOBS] [--keep]

Expected values come from the image descriptions (test_support/xdvdfs_image.py) and the
tool's documented messages, never from a previous run of the program.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import difflib
import os
import resource
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path
from typing import Optional

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "test_support"))
from xdvdfs_image import (  # noqa: E402
    CANDIDATES,
    MAGIC,
    SECTOR,
    Dir,
    entry_bytes,
    File,
    Layout,
    manifest_example,
    reader_example,
    write_image,
)

USAGE = (
    b"usage:\n"
    b"  discsift list <iso> <manifest>\n"
    b"  discsift extract-all <iso> <empty-output-directory>\n"
    b"  discsift extract <iso> <internal-path> <output>\n"
    b"  discsift extract-range <iso> <internal-path> <offset> <length> <output>\n"
)
DIR = "<folder>"  # marks a folder in an expected tree
RUN_TIMEOUT = 300  # only a guard against a hung program, not a speed check


@dataclass
class Case:
    name: str
    args: list
    status: int
    stdout: bytes = b""
    stderr: bytes = b""
    files: dict = field(default_factory=dict)  # path -> exact bytes, or None: must not exist
    trees: dict = field(default_factory=dict)  # folder -> {relative path: bytes or DIR}, complete
    native_only: bool = False
    file_size_limit: Optional[int] = None  # RLIMIT_FSIZE for the run (native only)
    prefixes: dict = field(default_factory=dict)  # path -> bytes the file must be a prefix of
    closed_stdout: bool = False  # standard output is a pipe nobody reads: its reader has gone
    env: dict = field(default_factory=dict)  # added to the program's environment


def b(value) -> bytes:
    return value if isinstance(value, bytes) else os.fsencode(str(value))


def manifest(game_offset: int, entries) -> bytes:
    """The manifest for (key, size) pairs: sorted by key bytes, every line feed as CR LF."""
    lines = [b"game_offset=0x%x" % game_offset, b"file_count=%d" % len(entries)]
    lines += [b"%d\t%s" % (size, key) for key, size in sorted(entries)]
    return b"".join(line + b"\n" for line in lines).replace(b"\n", b"\r\n")


def layout_manifest(layout: Layout) -> bytes:
    return manifest(layout.game_offset, [(f.key, f.size) for f in layout.table().values()])


class Workspace:
    """The temp folder of one run: shared images, and one fresh folder per case."""

    def __init__(self, root: Path, windows: bool, cut_image_library: Optional[str] = None):
        self.root = root
        self.windows = windows
        self.cut_image_library = cut_image_library
        self.count = 0
        self.images = root / "images"
        self.images.mkdir()
        self._cache = {}

    def folder(self) -> Path:
        self.count += 1
        path = self.root / f"c{self.count:03d}"
        path.mkdir()
        return path

    def image(self, name: str, entries: list, **options) -> Layout:
        """An image shared by several cases (it must not be written by any of them)."""
        if name not in self._cache:
            self._cache[name] = write_image(self.images / f"{name}.iso", entries, **options)
        return self._cache[name]

    def missing_line(self) -> bytes:
        return b"CreateFileW failed with error 2.\n" if self.windows else b"open failed with error 2.\n"

    def empty_line(self) -> bytes:
        if self.windows:
            return b"CreateFileMappingW failed with error 1006.\n"
        return b"mmap failed with error 22.\n"


def not_usable(iso) -> bytes:
    return b"failed to open XDVDFS image from " + b(iso) + b"\n"


def quoted(text: bytes) -> bytes:
    return b'"' + text.replace(b"\\", b"\\\\").replace(b'"', b'\\"') + b'"'


def read(path) -> bytes:
    return Path(path).read_bytes()


# ---------------------------------------------------------------------------------------
# Images shared by several tables

def sample(w: Workspace) -> Layout:
    return w.image(
        "sample",
        [
            File(b"default.xex", b"XEX2 sample\r\nline two\n"),
            File(b"empty.bin", b""),
            Dir(b"media", [
                File(b"a.bin", bytes(range(256)) * 2),
                File(b"intro.wmv", b"intro\n"),
                Dir(b"textures", [File(b"stone.dds", b"stone\n")]),
            ]),
            File(b"r.bin", bytes(range(0x40, 0x80))),  # 64 bytes for the range cases
        ],
    )


# ---------------------------------------------------------------------------------------
# Case tables

def worked_examples(w: Workspace):
    d = w.folder()
    ex = reader_example(d / "reader.iso")
    image = read(ex.path)
    yield Case(
        "reader example: list", ["list", ex.path, d / "m.txt"], 0,
        stdout=b"listed 2 files\n",
        files={d / "m.txt": b"game_offset=0x0\r\nfile_count=2\r\n1234\tdefault.xex\r\n56\tmedia/a.bin\r\n"},
    )
    yield Case(
        "reader example: extract media/a.bin", ["extract", ex.path, "media/a.bin", d / "a.bin"], 0,
        stdout=b"extracted media/a.bin\n", files={d / "a.bin": image[0x12800:0x12800 + 56]},
    )
    yield Case(
        "reader example: extract-all", ["extract-all", ex.path, d / "all"], 0,
        stdout=b"[1/2] default.xex\n[2/2] media/a.bin\nextracted 2 files to " + b(d / "all") + b"\n",
        trees={d / "all": {b"default.xex": image[0x12000:0x12000 + 1234], b"media": DIR,
                           b"media/a.bin": image[0x12800:0x12800 + 56]}},
    )
    d2 = w.folder()
    short = reader_example(d2 / "short.iso", size=0x12837)
    for command, rest in (("list", [d2 / "m.txt"]), ("extract", ["default.xex", d2 / "x"]),
                          ("extract-all", [d2 / "out"]),
                          ("extract-range", ["default.xex", "0", "1", d2 / "x"])):
        yield Case(
            f"reader example one byte short: {command}", [command, short.path, *rest], 2,
            stderr=not_usable(short.path), files={d2 / "m.txt": None, d2 / "x": None, d2 / "out": None},
        )
    d3 = w.folder()
    mx = manifest_example(d3 / "manifest.iso")
    expected = bytes.fromhex(
        "67 61 6D 65 5F 6F 66 66 73 65 74 3D 30 78 66 64 39 30 30 30 30 0D 0A"
        "66 69 6C 65 5F 63 6F 75 6E 74 3D 33 0D 0A"
        "30 09 4D 65 64 69 61 2F 69 6E 74 72 6F 2E 77 6D 76 0D 0A"
        "31 32 33 34 09 64 65 66 61 75 6C 74 2E 78 65 78 0D 0A"
        "35 36 09 6D 65 64 69 61 2F 61 2E 62 69 6E 0D 0A"
    )
    assert len(expected) == 90
    yield Case("manifest example: 90 bytes", ["list", mx.path, d3 / "m.txt"], 0,
               stdout=b"listed 3 files\n", files={d3 / "m.txt": expected})


def usage(w: Workspace):
    d = w.folder()
    iso, out = d / "missing.iso", d / "out"
    rows = [
        ("no command word", []),
        ("upper-case LIST", ["LIST", iso, out]),
        ("one letter off", ["lisx", iso, out]),
        ("letter appended", ["lists", iso, out]),
        ("empty command word", ["", iso, out]),
        ("Extract-All", ["Extract-All", iso, out]),
        ("extract_range", ["extract_range", iso, "a", "0", "1", out]),
        ("list alone", ["list"]),
        ("list 1 argument", ["list", iso]),
        ("list 3 arguments", ["list", iso, out, "x"]),
        ("extract-all 1 argument", ["extract-all", iso]),
        ("extract-all 3 arguments", ["extract-all", iso, out, "x"]),
        ("extract 2 arguments", ["extract", iso, "a"]),
        ("extract 4 arguments", ["extract", iso, "a", out, "x"]),
        ("extract-range 4 arguments", ["extract-range", iso, "a", "0", "1"]),
        ("extract-range 6 arguments", ["extract-range", iso, "a", "0", "1", out, "x"]),
    ]
    for name, args in rows:
        yield Case(f"usage: {name}", args, 1, stderr=USAGE, files={out: None})


def not_usable_images(w: Workspace):
    d = w.folder()

    def rejected(name, iso, first_line=b""):
        m = w.folder() / "m.txt"
        return Case(f"status 2: {name}", ["list", iso, m], 2, stderr=first_line + not_usable(iso), files={m: None})

    yield rejected("missing file", d / "missing.iso", w.missing_line())
    (d / "empty.iso").write_bytes(b"")
    yield rejected("empty file", d / "empty.iso", w.empty_line())
    (d / "folder.iso").mkdir()
    if w.windows:
        yield rejected("folder as image", d / "folder.iso", b"CreateFileW failed with error 5.\n")
    else:
        # Only a regular file is mapped; a FIFO must not block the open (nobody writes to it).
        yield rejected("folder as image", d / "folder.iso", b"mmap failed with error 19.\n")
        os.mkfifo(d / "fifo.iso")
        yield rejected("FIFO as image", d / "fifo.iso", b"mmap failed with error 19.\n")
        yield rejected("device as image", "/dev/zero", b"mmap failed with error 19.\n")
    star = b(d) + b"/*.iso"
    yield rejected("asterisk as image", star,
                   b"CreateFileW failed with error 123.\n" if w.windows else w.missing_line())

    (d / "one.iso").write_bytes(b"M")
    yield rejected("one byte", d / "one.iso")
    write_image(d / "under.iso", [], game_offset=None, size=0x10013, pokes=[(0x10000, MAGIC[:19])])
    yield rejected("0x10013 bytes", d / "under.iso")
    for i, (pos, byte) in enumerate(((0, b"m"), (19, b"B"), (9, b"+"))):
        bad = MAGIC[:pos] + byte + MAGIC[pos + 1:]
        write_image(d / f"magic{i}.iso", [File(b"a")], magic=bad)
        yield rejected(f"magic {bad.decode()}", d / f"magic{i}.iso")
    write_image(d / "nomagic.iso", [File(b"a")], game_offset=None)
    yield rejected("no descriptor at all", d / "nomagic.iso")

    # The descriptor's fields must lie inside the file: 0x1001C bytes at least.
    write_image(d / "s10014.iso", [], game_offset=None, size=0x10014, pokes=[(0x10000, MAGIC)])
    yield rejected("magic only, 0x10014 bytes", d / "s10014.iso")
    tiny = [File(b"tiny", b"0123456789", sector=1)]
    write_image(d / "s1001b.iso", tiny, root_sector=0, root_size=13, size=0x1001B)
    yield rejected("0x1001B bytes", d / "s1001b.iso")
    write_image(d / "s1001c.iso", tiny, root_sector=0, root_size=13, size=0x1001C)
    yield Case("0x1001C bytes is enough", ["list", d / "s1001c.iso", d / "ok.txt"], 0,
               stdout=b"listed 1 files\n", files={d / "ok.txt": manifest(0, [(b"tiny", 10)])})

    for size, status in ((0, 2), (12, 2), (13, 0), (0x2000000, 0), (0x2000001, 2)):
        iso = d / f"root{size:x}.iso"
        write_image(iso, [File(b"f", b"x")], root_size=size)
        if status:
            yield rejected(f"rootDirectorySize {size:#x}", iso)
        else:
            out = d / f"root{size:x}.txt"
            yield Case(f"rootDirectorySize {size:#x} accepted", ["list", iso, out], 0,
                       stdout=b"listed 1 files\n", files={out: manifest(0, [(b"f", 1)])})

    # Bounds of entries and data: the root table lies at sector 33.
    table = 33 * SECTOR
    bounds = [
        ("name ends at the end", [File(b"end", b"12345678", sector=0)], table + 14 + 3, [(b"end", 8)]),
        ("name one byte past the end", [File(b"end", b"12345678", sector=0)], table + 14 + 2, None),
        ("empty name ends at the end", [File(b"", b"1234", sector=0)], table + 14, [(b"", 4)]),
        ("fixed part one byte past the end", [File(b"", b"1234", sector=0)], table + 13, None),
        ("data ends at the end", [File(b"d", size=100, sector=34)], 34 * SECTOR + 100, [(b"d", 100)]),
        ("data one byte past the end", [File(b"d", size=100, sector=34)], 34 * SECTOR + 99, None),
        ("size 0 at the end", [File(b"z", b"", sector=34)], 34 * SECTOR, [(b"z", 0)]),
        ("size 0 one sector past the end", [File(b"z", b"", sector=35)], 34 * SECTOR, None),
        ("start sector 0xFFFFFFFF", [File(b"x", size=1, sector=0xFFFFFFFF)], 34 * SECTOR, None),
        ("start sector 0xFFFFFFFF, size 0", [File(b"x", b"", sector=0xFFFFFFFF)], 34 * SECTOR, None),
        ("size 0xFFFFFFFF at sector 0", [File(b"x", size=0xFFFFFFFF, sector=0)], 34 * SECTOR, None),
        ("directory table beyond the end", [File(b"a"), Dir(b"far", None, sector=0x100000)], None, None),
    ]
    for i, (name, entries, size, files) in enumerate(bounds):
        iso = d / f"bound{i}.iso"
        write_image(iso, entries, size=size)
        if files is None:
            yield rejected(name, iso)
        else:
            out = d / f"bound{i}.txt"
            yield Case(f"bounds: {name}", ["list", iso, out], 0, stdout=b"listed 1 files\n",
                       files={out: manifest(0, files)})

    # A directory of size 0 adds nothing and fails nothing, whatever its start sector.
    write_image(d / "dir0.iso", [File(b"a", b"aa"), Dir(b"d", [], sector=0xFFFFFFFF, size=0)])
    yield Case("directory of size 0 is skipped", ["list", d / "dir0.iso", d / "dir0.txt"], 0,
               stdout=b"listed 1 files\n", files={d / "dir0.txt": manifest(0, [(b"a", 2)])})
    write_image(d / "only.iso", [Dir(b"d", [], sector=7, size=0)])
    yield Case("root with only an empty folder", ["list", d / "only.iso", d / "only.txt"], 0,
               stdout=b"listed 0 files\n", files={d / "only.txt": b"game_offset=0x0\r\nfile_count=0\r\n"})

    # The walk must end on hostile trees.
    loops = {
        "link loop": [File(b"a", tag="a", right="b"), File(b"b", tag="b", right="b")],
        "link chain back to the first link": [
            File(b"a", right="b"), File(b"b", tag="b", left="c"), File(b"c", tag="c", right="b")],
        "folder whose table is its own": [File(b"a"), Dir(b"self", None, sector=33)],
        "folder whose table is an ancestor's": [Dir(b"a", [Dir(b"up", None, sector=33)])],
    }
    for name, entries in loops.items():
        iso = d / f"loop{len(name)}.iso"
        write_image(iso, entries, root_sector=33)
        yield rejected(name, iso)
    # Forty levels of two folders l and r sharing the next level's table: 2^40 visits
    # without a guard. Levels 1 to 39 sit at sectors 41 to 79, the file f at sector 80.
    levels = 40
    pokes = []
    for k in range(1, levels):
        pokes.append(((40 + k) * SECTOR, entry_bytes(0, 4, 41 + k, SECTOR, 0x10, b"l")))
        pokes.append(((40 + k) * SECTOR + 16, entry_bytes(0, 0, 41 + k, SECTOR, 0x10, b"r")))
    pokes.append(((40 + levels) * SECTOR, entry_bytes(0, 0, 34, 1, 0x20, b"f")))
    write_image(d / "fan.iso", [Dir(b"l", None, sector=41), Dir(b"r", None, sector=41)], pokes=pokes,
                size=(41 + levels) * SECTOR)
    yield rejected("wide fan of folders sharing tables", d / "fan.iso")

    # The guard keys on (table, entry) pairs: one entry reached as entry 2048 of the root
    # table and as entry 0 of the folder d's table (both at sector 34) is two visits.
    two = write_image(d / "two-ways.iso", [File(b"a", b"a", sector=36, left="d", right=2048 // 4),
                                           Dir(b"d", None, sector=34, tag="d")],
                      pokes=[(34 * SECTOR, entry_bytes(0, 0, 35, 3, 0x20, b"x")), (35 * SECTOR, b"xxx")])
    yield Case("one entry reached through two tables", ["list", two.path, d / "two.txt"], 0,
               stdout=b"listed 3 files\n", files={d / "two.txt": manifest(0, [(b"a", 1), (b"d/x", 3), (b"x", 3)])})

    # Unusable images end every command with status 2 and touch no output.
    (d / "old.txt").write_bytes(b"old manifest\n")
    yield Case("status 2 keeps an existing manifest", ["list", d / "missing.iso", d / "old.txt"], 2,
               stderr=w.missing_line() + not_usable(d / "missing.iso"),
               files={d / "old.txt": b"old manifest\n"})
    yield Case("status 2: extract-all creates no folder", ["extract-all", d / "one.iso", d / "new/out"], 2,
               stderr=not_usable(d / "one.iso"), files={d / "new": None})
    yield Case("status 2: extract", ["extract", d / "one.iso", "a", d / "new/x"], 2,
               stderr=not_usable(d / "one.iso"), files={d / "new": None})
    yield Case("status 2 before the numbers are read", ["extract-range", d / "one.iso", "a", "abc", "x", d / "x"],
               2, stderr=not_usable(d / "one.iso"), files={d / "x": None})


def candidates(w: Workspace):
    d = w.folder()
    for c in CANDIDATES:
        iso = d / f"at{c:x}.iso"
        layout = write_image(iso, [File(b"default.xex", b"xex"), Dir(b"m", [File(b"x.bin", b"12345")])],
                             game_offset=c)
        out = d / f"at{c:x}.txt"
        yield Case(f"partition at {c:#x}", ["list", iso, out], 0, stdout=b"listed 2 files\n",
                   files={out: layout_manifest(layout)})
        if c in (0xFB20, 0x20600):  # not sector aligned
            x = layout.by_key(b"m/x.bin")
            yield Case(f"partition at {c:#x}: extract", ["extract", iso, "m/x.bin", d / f"x{c:x}"], 0,
                       stdout=b"extracted m/x.bin\n", files={d / f"x{c:x}": b"12345"})
            assert (x.offset - c) % SECTOR == 0

    # Candidate 1 fully valid, candidate 4 too: the last match wins.
    first = [(0x10000, MAGIC + (33).to_bytes(4, "little") + (2048).to_bytes(4, "little")),
             (33 * SECTOR, entry_bytes(0, 0, 34, 3, 0x20, b"one")), (34 * SECTOR, b"one")]
    iso = d / "both.iso"
    layout = write_image(iso, [File(b"four", b"4444")], game_offset=0x2080000, pokes=first)
    yield Case("last matching candidate wins", ["list", iso, d / "both.txt"], 0, stdout=b"listed 1 files\n",
               files={d / "both.txt": manifest(0x2080000, [(b"four", 4)])})
    for size in (0xFDA0014, 0xFDA001B):
        iso = d / f"five{size:x}.iso"
        write_image(iso, [File(b"one", b"1")], size=size, pokes=[(0xFDA0000, MAGIC)])
        yield Case(f"candidate 5 chosen, {size:#x} bytes too short", ["list", iso, d / "five.txt"], 2,
                   stderr=not_usable(iso), files={d / "five.txt": None})


def manifests(w: Workspace):
    d = w.folder()
    names = [b"nul\x00byte", b"slash/in/name", b"back\\slash", b"caf\xc3\xa9", b"\xff\xfe", b"tab\there",
             b"cr\rhere", b"lf\nhere", b"A.BIN", b"a.bin", b"A.b"]
    layout = write_image(d / "names.iso", [File(n) for n in names] + [Dir(b"A", [File(b"b")])])
    yield Case("manifest: raw name bytes in byte order", ["list", layout.path, d / "names.txt"], 0,
               stdout=b"listed 12 files\n", files={d / "names.txt": layout_manifest(layout)})
    # Spelled out once, so the byte order does not rest on sorted() alone.
    order = [f.key for f in sorted(layout.files, key=lambda f: f.key)]
    assert order[:5] == [b"A.BIN", b"A.b", b"A/b", b"a.bin", b"back\\slash"], order

    (d / "long.txt").write_bytes(b"x" * 5000)
    yield Case("manifest: an existing longer file is replaced", ["list", layout.path, d / "long.txt"], 0,
               stdout=b"listed 12 files\n", files={d / "long.txt": layout_manifest(layout)})

    # Equal keys: the later visit wins (node, then the right subtree, then the left one).
    # The root table is a tree given by hand: dup, its right child dup (then the folder p),
    # its left child dup (then a/b, then the folder a).
    dup = write_image(d / "dup.iso", [
        File(b"dup", b"node", tag="node", left="l", right="r"),
        File(b"dup", b"right!", tag="r", right="p"),
        File(b"dup", b"left-left", tag="l", right="s"),
        File(b"a/b", b"root", tag="s", right="a"),
        Dir(b"a", [File(b"b", b"in folder a", tag="folder")], tag="a"),
        Dir(b"p", [File(b"two", b"node", right="r2"), File(b"two", b"right", tag="r2")], tag="p"),
    ])
    win = {b"dup": b"left-left", b"a/b": b"in folder a", b"p/two": b"right"}
    yield Case("duplicate keys: the later visit wins", ["list", dup.path, d / "dup.txt"], 0,
               stdout=b"listed 3 files\n",
               files={d / "dup.txt": manifest(0, [(k, len(v)) for k, v in win.items()])})
    for key, data in win.items():
        out = d / ("dup-" + key.decode().replace("/", "_"))
        yield Case(f"duplicate keys: extract {key.decode()}", ["extract", dup.path, key, out], 0,
                   stdout=b"extracted " + key + b"\n", files={out: data})

    far = write_image(d / "ffff.iso", [File(b"first", b"1", left=0xFFFF), File(b"far", b"22", at=0x3FFFC)])
    yield Case("link 0xFFFF reaches table offset 0x3FFFC", ["list", far.path, d / "ffff.txt"], 0,
               stdout=b"listed 2 files\n", files={d / "ffff.txt": manifest(0, [(b"first", 1), (b"far", 2)])})

    empty = write_image(d / "emptynames.iso", [File(b"", b"root file"), Dir(b"", [File(b"x", b"below")])])
    yield Case("empty names: the empty key and a leading slash", ["list", empty.path, d / "en.txt"], 0,
               stdout=b"listed 2 files\n", files={d / "en.txt": manifest(0, [(b"", 9), (b"/x", 5)])})

    folders = write_image(d / "folders.iso", [Dir(b"a", [Dir(b"b", [])]), Dir(b"c", [])])
    yield Case("manifest: only folders", ["list", folders.path, d / "f.txt"], 0, stdout=b"listed 0 files\n",
               files={d / "f.txt": b"game_offset=0x0\r\nfile_count=0\r\n"})

    s = sample(w)
    yield Case("manifest in a missing folder", ["list", s.path, d / "no/m.txt"], 4,
               stderr=b"failed to open manifest output\n", files={d / "no": None})
    yield Case("manifest path is a folder", ["list", s.path, d], 4, stderr=b"failed to open manifest output\n")
    own = write_image(d / "own.iso", [File(b"a", b"aaa")])
    yield Case("manifest path is the image", ["list", own.path, own.path], 4,
               stderr=b"failed to open manifest output\n", files={own.path: read(own.path)})
    if not w.windows:
        os.symlink(own.path, d / "link.iso")
        yield Case("manifest path is a link to the image", ["list", own.path, d / "link.iso"], 4,
                   stderr=b"failed to open manifest output\n", files={own.path: read(own.path)}, native_only=True)
        yield Case("manifest write fails", ["list", s.path, "/dev/full"], 3,
                   stderr=b"failed to write manifest output\n", native_only=True)


def large(w: Workspace):
    d = w.folder()
    beyond = (5 << 30) // SECTOR  # sector at 5 GiB
    text = b"beyond four gigabytes\n"
    layout = write_image(d / "big.iso", [
        File(b"far.txt", text, sector=beyond),
        File(b"huge.bin", size=0xFFFFFFFF, sector=beyond + 1),
        File(b"near.txt", b"near\n"),
    ])
    assert layout.by_key(b"far.txt").offset > 1 << 32
    yield Case("image beyond 4 GiB: list", ["list", layout.path, d / "m.txt"], 0, stdout=b"listed 3 files\n",
               files={d / "m.txt": layout_manifest(layout)})
    yield Case("image beyond 4 GiB: extract", ["extract", layout.path, "far.txt", d / "far.txt"], 0,
               stdout=b"extracted far.txt\n", files={d / "far.txt": text})
    yield Case("image beyond 4 GiB: extract-range", ["extract-range", layout.path, "far.txt", "7", "4", d / "r"],
               0, stdout=b"extracted range from far.txt\n", files={d / "r": text[7:11]})
    yield Case("image beyond 4 GiB: range at the end of a 4 GiB file",
               ["extract-range", layout.path, "huge.bin", "0xFFFFFFF0", "-1", d / "h"], 0,
               stdout=b"extracted range from huge.bin\n", files={d / "h": bytes(15)})


def extract(w: Workspace):
    d = w.folder()
    s = sample(w)
    a = s.by_key(b"media/a.bin")
    yield Case("extract: found", ["extract", s.path, "media/a.bin", d / "a.bin"], 0,
               stdout=b"extracted media/a.bin\n", files={d / "a.bin": a.content()})
    for name in ("/media/a.bin", "media\\a.bin", "MEDIA/A.BIN", "media/A.bin", "media", "media/", ""):
        yield Case(f"extract: not found {name!r}", ["extract", s.path, name, d / "nf/out.bin"], 3,
                   stderr=b"file not found in image: " + b(name) + b"\n", files={d / "nf": None})
    yield Case("extract: size 0", ["extract", s.path, "empty.bin", d / "empty.out"], 0,
               stdout=b"extracted empty.bin\n", files={d / "empty.out": b""})
    dx = s.by_key(b"default.xex").content()
    assert b"\r\n" in dx and dx.count(b"\n") == 2
    yield Case("extract: line ends stay as they are", ["extract", s.path, "default.xex", d / "new/sub/x.xex"], 0,
               stdout=b"extracted default.xex\n", files={d / "new/sub/x.xex": dx})
    (d / "plain").write_bytes(b"a file")
    yield Case("extract: parent is a file", ["extract", s.path, "default.xex", d / "plain/x"], 4,
               stderr=b"failed to open extraction output\n", files={d / "plain": b"a file"})
    (d / "folder").mkdir()
    yield Case("extract: output is a folder", ["extract", s.path, "default.xex", d / "folder"], 4,
               stderr=b"failed to open extraction output\n")
    (d / "old").write_bytes(b"o" * 4000)
    yield Case("extract: existing output replaced", ["extract", s.path, "media/intro.wmv", d / "old"], 0,
               stdout=b"extracted media/intro.wmv\n", files={d / "old": b"intro\n"})
    own = write_image(d / "own.iso", [File(b"a", b"aaa")])
    for command, rest in (("extract", ["a"]), ("extract-range", ["a", "0", "2"])):
        yield Case(f"{command}: output is the image", [command, own.path, *rest, own.path], 4,
                   stderr=b"failed to open extraction output\n", files={own.path: read(own.path)})
    if not w.windows:
        os.symlink(own.path, d / "link.iso")
        for command, rest in (("extract", ["a"]), ("extract-range", ["a", "0", "2"])):
            yield Case(f"{command}: output is a link to the image", [command, own.path, *rest, d / "link.iso"], 4,
                       stderr=b"failed to open extraction output\n", files={own.path: read(own.path)},
                       native_only=True)
        yield Case("extract: write fails", ["extract", s.path, "media/a.bin", "/dev/full"], 3,
                   stderr=b"failed to write extraction output: media/a.bin\n", native_only=True)
        yield Case("extract-range: write fails", ["extract-range", s.path, "media/a.bin", "0", "-1", "/dev/full"],
                   3, stderr=b"range extraction failed for file: media/a.bin\n", native_only=True)


def extract_range(w: Workspace):
    d = w.folder()
    s = sample(w)
    data = s.by_key(b"r.bin").content()
    assert len(data) == 64
    ok = [
        ("0x10", "8", data[16:24]),
        ("0X10", "8", data[16:24]),
        ("020", "8", data[16:24]),
        ("16", "8", data[16:24]),
        ("16abc", "8", data[16:24]),
        (" +16", "8", data[16:24]),
        ("09", "8", data[0:8]),
        ("0", "0x40", data),
        ("64", "8", b""),
        ("16", "0", b""),
        ("16", "-1", data[16:]),
        ("16", "1000", data[16:]),
        ("16", "18446744073709551615", data[16:]),
        # "0x" is hexadecimal only before a hex digit; there is no binary prefix.
        ("0x", "8", data[0:8]),
        ("0xg", "8", data[0:8]),
        ("0x-1", "8", data[0:8]),
        (" 0x", "8", data[0:8]),
        ("-0x", "8", data[0:8]),
        ("0b101", "8", data[0:8]),
        ("16", "0x", b""),
        ("\t\n16", "010", data[16:24]),
        ("-18446744073709551600", "0x8", data[16:24]),
    ]
    for i, (offset, length, expected) in enumerate(ok):
        out = d / f"ok{i}"
        yield Case(f"extract-range {offset!r} {length!r}", ["extract-range", s.path, "r.bin", offset, length, out],
                   0, stdout=b"extracted range from r.bin\n", files={out: expected})
    for i, (offset, length) in enumerate((("65", "1"), ("-1", "1"), ("18446744073709551615", "0"))):
        out = d / f"beyond{i}"
        yield Case(f"extract-range: offset {offset} past the end",
                   ["extract-range", s.path, "r.bin", offset, length, out], 3,
                   stderr=b"range extraction failed for file: r.bin\n", files={out: None})
    bad = [("abc", "1"), ("1", "abc"), ("", "1"), ("+-1", "1"), ("18446744073709551616", "1"),
           ("1", "0x1" + "0" * 16), ("abc", "18446744073709551616")]
    for i, (offset, length) in enumerate(bad):
        out = d / f"bad{i}"
        yield Case(f"extract-range: bad number {offset!r} {length!r}",
                   ["extract-range", s.path, "r.bin", offset, length, out], 4, stderr=b"stoull\n",
                   files={out: None})
    yield Case("extract-range: not found", ["extract-range", s.path, "R.BIN", "0", "1", d / "nf"], 3,
               stderr=b"range extraction failed for file: R.BIN\n", files={d / "nf": None})
    yield Case("extract-range: size 0 file", ["extract-range", s.path, "empty.bin", "0", "5", d / "z"], 0,
               stdout=b"extracted range from empty.bin\n", files={d / "z": b""})
    yield Case("extract-range: new folders", ["extract-range", s.path, "r.bin", "60", "9", d / "n1/n2/out"], 0,
               stdout=b"extracted range from r.bin\n", files={d / "n1/n2/out": data[60:]})
    (d / "plain").write_bytes(b"p")
    yield Case("extract-range: parent is a file", ["extract-range", s.path, "r.bin", "0", "1", d / "plain/o"], 4,
               stderr=b"failed to open extraction output\n", files={d / "plain": b"p"})
    (d / "old").write_bytes(b"o" * 100)
    yield Case("extract-range: existing output replaced", ["extract-range", s.path, "r.bin", "1", "2", d / "old"],
               0, stdout=b"extracted range from r.bin\n", files={d / "old": data[1:3]})


def extract_all(w: Workspace):
    s = sample(w)
    d = w.folder()
    keys = sorted(f.key for f in s.files)
    lines = b"".join(b"[%d/%d] %s\n" % (i + 1, len(keys), k) for i, k in enumerate(keys))
    tree = {f.key: f.content() for f in s.files}
    tree.update({b"media": DIR, b"media/textures": DIR})
    yield Case("extract-all: every file", ["extract-all", s.path, d / "out"], 0,
               stdout=lines + b"extracted %d files to %s\n" % (len(keys), b(d / "out")), trees={d / "out": tree})
    (d / "empty").mkdir()
    yield Case("extract-all: existing empty folder", ["extract-all", s.path, d / "empty"], 0,
               stdout=lines + b"extracted %d files to %s\n" % (len(keys), b(d / "empty")),
               trees={d / "empty": tree})
    (d / "slash").mkdir()
    yield Case("extract-all: folder given with a trailing slash", ["extract-all", s.path, b(d / "slash") + b"/"], 0,
               stdout=lines + b"extracted %d files to %s/\n" % (len(keys), b(d / "slash")),
               trees={d / "slash": tree})

    folders = write_image(d / "folders.iso", [Dir(b"a", [Dir(b"b", [])])])
    yield Case("extract-all: empty table, new nested folder", ["extract-all", folders.path, d / "n1/n2/out"], 0,
               stdout=b"extracted 0 files to " + b(d / "n1/n2/out") + b"\n", trees={d / "n1": {b"n2": DIR, b"n2/out": DIR}})

    def refused(name, target, tree, arg=None):
        """The folder is left as it was."""
        arg = b(target) if arg is None else arg
        return Case(f"extract-all: refused, {name}", ["extract-all", s.path, arg], 3,
                    stderr=b"output directory must not exist or must be empty: " + quoted(arg) + b"\n",
                    trees={target: tree} if tree is not None else {})

    (d / "hidden").mkdir()
    (d / "hidden/.keep").write_bytes(b"")
    yield refused("folder holds a hidden file", d / "hidden", {b".keep": b""})
    (d / "sub/inner").mkdir(parents=True)
    yield refused("folder holds an empty folder", d / "sub", {b"inner": DIR})
    (d / "file").write_bytes(b"")
    c = refused("output is a file", d / "file", None)
    c.files = {d / "file": b""}
    yield c
    # The quoted form doubles backslashes and escapes double quotes. Under Windows the
    # backslash separates folders, elsewhere it is part of the name.
    q = d / ("q/dir" if w.windows else "q\\dir")
    q.mkdir(parents=True)
    (q / "x").write_bytes(b"")
    yield refused("quoted form with a backslash", q, {b"x": b""}, b(d) + b"/q\\dir")
    (d / "plain").write_bytes(b"p")
    arg = b(d) + b'/plain/say "hi"\\x'
    yield Case("extract-all: folder cannot be created", ["extract-all", s.path, arg], 3,
               stderr=b"failed to create output directory: " + quoted(arg) + b"\n", files={d / "plain": b"p"})

    # Keys with backslashes go into subfolders but are printed unchanged; a later key that
    # leads to the same file leaves its bytes there.
    bs = write_image(d / "bs.iso", [File(b"a\\b", b"backslash"), Dir(b"a", [File(b"b", b"slash")]),
                                    Dir(b"c", [File(b"d\\e\\f", b"deep")]), File(b"z", b"")])
    yield Case("extract-all: backslash keys", ["extract-all", bs.path, d / "bs"], 0,
               stdout=b"[1/4] a/b\n[2/4] a\\b\n[3/4] c/d\\e\\f\n[4/4] z\nextracted 4 files to " + b(d / "bs") + b"\n",
               trees={d / "bs": {b"a": DIR, b"a/b": b"backslash", b"c": DIR, b"c/d": DIR, b"c/d/e": DIR,
                                 b"c/d/e/f": b"deep", b"z": b""}})

    clash = write_image(d / "clash.iso", [File(b"a", b"file a"), Dir(b"a", [File(b"b", b"below")]),
                                          File(b"b", b"never")])
    yield Case("extract-all: a file where a folder is needed", ["extract-all", clash.path, d / "clash"], 4,
               stdout=b"[1/3] a\n", stderr=b"failed to open extraction output\n",
               trees={d / "clash": {b"a": b"file a"}})

    nested = write_image(d / "nested.iso", [Dir(b"nothing", [Dir(b"deeper", [Dir(b"deepest", [])])]),
                                            Dir(b"m", [Dir(b"n", []), File(b"f", b"F")])])
    yield Case("extract-all: folders without files are not created", ["extract-all", nested.path, d / "nested"], 0,
               stdout=b"[1/1] m/f\nextracted 1 files to " + b(d / "nested") + b"\n",
               trees={d / "nested": {b"m": DIR, b"m/f": b"F"}})

    def stopped(name, middle, status, stderr, before=True, tree=None):
        """An image of "!first", the entries in middle, "~last": the run stops in the middle."""
        first = [File(b"!first", b"first")] if before else []
        img = write_image(w.folder() / "img.iso", first + middle + [File(b"~last", b"last")])
        out = img.path.parent / "out"
        count = len(img.files)
        return Case(f"extract-all: {name}", ["extract-all", img.path, out], status,
                    stdout=b"[1/%d] !first\n" % count if before else b"", stderr=stderr,
                    trees={out: tree if tree is not None else ({b"!first": b"first"} if before else {})})

    for key in (b"../x", b"a/../../x", b"./x", b"a\\..\\x", b"/x", b"//host/x", b"D:x", b"D:/x", b"D:",
                b"a/./b", b"a//..//b", b"x/.."):
        yield stopped(f"unsafe key {key.decode()}", [File(key, b"bad")], 3, b"unsafe path in image: " + key + b"\n")
    yield stopped("unsafe empty key", [File(b"", b"bad")], 3, b"unsafe path in image: \n", before=False)
    yield stopped("key ending in a slash", [Dir(b"d", [File(b"", b"no name")])], 4,
                  b"failed to open extraction output\n", tree={b"!first": b"first", b"d": DIR})
    for key in (b"m\x80", b"m\xc0\xaf", b"m\xe0\x80\xaf", b"m\xed\xa0\x80", b"m\xf4\x90\x80\x80", b"m\xe2\x82",
                b"m\xff", b"m\xc3"):
        yield stopped(f"invalid UTF-8 key {key!r}", [File(key, b"bad")], 4,
                      b"path in image is not valid UTF-8: " + key + b"\n")
    # Names that only look like dots are ordinary. Windows drops trailing dots from names.
    for key in (b"...", b". x", b".x", b"a..b"):
        img = write_image(w.folder() / "img.iso", [File(key, b"ok")])
        out = img.path.parent / "out"
        yield Case(f"extract-all: ordinary name {key.decode()}", ["extract-all", img.path, out], 0,
                   stdout=b"[1/1] " + key + b"\nextracted 1 files to " + b(out) + b"\n",
                   trees={out: {key: b"ok"}}, native_only=key.endswith(b"."))

    # Names by which Windows would open a device instead of a file are refused everywhere;
    # names that only look like one are ordinary.
    for key in (b"NUL", b"nul.txt", b"NUL.", b"NUL ", b"nul .txt", b"aux:x", b"Com1", b"LPT9.log", b"conout$",
                b"CONIN$", b"PRN", b"d/CON/x", b"d\\AUX", b"COM0", "COM\u00b9".encode(), "lpt\u00b3.txt".encode()):
        yield stopped(f"device name {key!r}", [File(key, b"bad")], 3, b"unsafe path in image: " + key + b"\n")
    look_alikes = [b"CONSOLE", b"NULL.txt", b"COM10", b"LPT", b"auxiliary", b"xNUL", b"CON_", b"nul_x.txt",
                   b"COM.txt", b"d/LPT/x"]
    img = write_image(w.folder() / "img.iso", [File(key, key) for key in look_alikes])
    out = img.path.parent / "out"
    keys = sorted(look_alikes)
    tree = {key: key for key in keys}
    tree[b"d"] = DIR
    tree[b"d/LPT"] = DIR
    yield Case("extract-all: names that only look like devices", ["extract-all", img.path, out], 0,
               stdout=b"".join(b"[%d/%d] %s\n" % (i + 1, len(keys), k) for i, k in enumerate(keys))
               + b"extracted %d files to %s\n" % (len(keys), b(out)),
               trees={out: tree})

    uni = write_image(w.folder() / "uni.iso", [File("café/ü.txt".encode(), b"u"), File("日本.bin".encode(), b"j")])
    out = uni.path.parent / "out"
    yield Case("extract-all: UTF-8 names", ["extract-all", uni.path, out], 0,
               stdout="[1/2] café/ü.txt\n[2/2] 日本.bin\nextracted 2 files to ".encode() + b(out) + b"\n",
               trees={out: {"café".encode(): DIR, "café/ü.txt".encode(): b"u", "日本.bin".encode(): b"j"}})

    if not w.windows:
        limit = 16384
        img = write_image(w.folder() / "img.iso", [File(b"a.txt", b"small"), File(b"b.bin", size=65536),
                                                   File(b"c.txt", b"never")])
        out = img.path.parent / "out"
        yield Case("extract-all: write fails", ["extract-all", img.path, out], 3, stdout=b"[1/3] a.txt\n",
                   stderr=b"failed to extract: b.bin\n", file_size_limit=limit, native_only=True,
                   files={out / "a.txt": b"small", out / "c.txt": None},
                   prefixes={out / "b.bin": img.by_key(b"b.bin").content()})


def signals(w: Workspace):
    """A closed pipe, a file-size limit and an image cut short while mapped (POSIX): the
    program meets them itself, with its own messages and statuses."""
    if w.windows:
        return
    d = w.folder()
    # Enough extraction lines to fill the output buffer many times over.
    many = write_image(d / "many.iso", [Dir(b"d%02d" % i, [File(b"f%02d" % j, b"%d.%d" % (i, j)) for j in range(20)])
                                        for i in range(25)])
    tree = {f.key: f.content() for f in many.files}
    tree.update({b"d%02d" % i: DIR for i in range(25)})
    yield Case("signals: extract-all goes on when nobody reads its output", ["extract-all", many.path, d / "all"], 0,
               closed_stdout=True, trees={d / "all": tree}, native_only=True)
    yield Case("signals: list goes on when nobody reads its output", ["list", many.path, d / "many.txt"], 0,
               closed_stdout=True, files={d / "many.txt": layout_manifest(many)}, native_only=True)

    s = sample(w)
    a = s.by_key(b"media/a.bin").content()
    limited = [
        ("list", ["list", s.path, d / "m.txt"], b"failed to write manifest output\n", d / "m.txt",
         layout_manifest(s)),
        ("extract", ["extract", s.path, "media/a.bin", d / "a"], b"failed to write extraction output: media/a.bin\n",
         d / "a", a),
        ("extract-range", ["extract-range", s.path, "media/a.bin", "1", "-1", d / "r"],
         b"range extraction failed for file: media/a.bin\n", d / "r", a[1:]),
    ]
    for command, args, message, output, full in limited:
        yield Case(f"signals: {command} past the file-size limit", args, 3, stderr=message, file_size_limit=100,
                   files={output: full[:100]}, native_only=True)

    if w.cut_image_library:
        cut = write_image(d / "cut.iso", [File(b"a", b"aaa")])
        yield Case("signals: image cut short while it is read", ["list", cut.path, d / "cut.txt"], 2,
                   stderr=b"image file changed while it was being read\n", files={d / "cut.txt": None},
                   env={"LD_PRELOAD": w.cut_image_library, "DISCSIFT_TEST_CUT_IMAGE": str(cut.path)},
                   native_only=True)


TABLES = [worked_examples, usage, not_usable_images, candidates, manifests, large, extract, extract_range,
          extract_all, signals]


# ---------------------------------------------------------------------------------------
# Running and checking

def tree_of(folder: Path) -> dict:
    result = {}
    base = b(folder)
    for dirpath, dirnames, filenames in os.walk(base):
        rel = os.path.relpath(dirpath, base)
        prefix = b"" if rel == b"." else rel + b"/"
        for name in dirnames:
            result[prefix + name] = DIR
        for name in filenames:
            with open(os.path.join(dirpath, name), "rb") as f:
                result[prefix + name] = f.read()
    return result


def show(value) -> list:
    if isinstance(value, dict):
        return [f"{k!r}: {v if v == DIR else (v[:80] if isinstance(v, bytes) else v)!r}\n"
                for k, v in sorted(value.items())]
    if value is None:
        return ["(does not exist)\n"]
    if len(value) > 2000:
        return [f"{len(value)} bytes starting {value[:200]!r}\n"]
    return [repr(line) + "\n" for line in value.splitlines(keepends=True)] or ["(empty)\n"]


def diff(what: str, expected, actual) -> str:
    lines = difflib.unified_diff(show(expected), show(actual), "expected", "actual", lineterm="\n")
    return f"  {what} differs:\n" + "".join("    " + line for line in lines)


def text_mode(data: bytes, windows: bool) -> bytes:
    return data.replace(b"\n", b"\r\n") if windows else data


def run_case(case: Case, program: str, emulator: Optional[str], windows: bool, scratch: Path) -> list:
    command = ([emulator] if emulator else []) + [program] + [b(a) for a in case.args]
    stdout_path, stderr_path = scratch / "stdout", scratch / "stderr"

    # Signals stay at their defaults (subprocess restores SIGPIPE): the program must meet a
    # file-size limit or a closed pipe itself.
    def limits():
        resource.setrlimit(resource.RLIMIT_FSIZE, (case.file_size_limit, case.file_size_limit))

    with open(stdout_path, "wb") as out, open(stderr_path, "wb") as err:
        target = out
        if case.closed_stdout:
            reader, target = os.pipe()
            os.close(reader)
        try:
            proc = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=target, stderr=err,
                                  timeout=RUN_TIMEOUT, env={**os.environ, **case.env} if case.env else None,
                                  preexec_fn=limits if case.file_size_limit else None)
            status = proc.returncode
        except subprocess.TimeoutExpired:
            return [f"  did not end within {RUN_TIMEOUT} s"]
        finally:
            if case.closed_stdout:
                os.close(target)
    problems = []
    stdout, stderr = read(stdout_path), read(stderr_path)
    if status != case.status:
        problems.append(f"  exit status: expected {case.status}, actual {status}")
    for what, expected, actual in (("stdout", case.stdout, stdout), ("stderr", case.stderr, stderr)):
        if actual != text_mode(expected, windows):
            problems.append(diff(what, text_mode(expected, windows), actual))
    for path, expected in case.files.items():
        actual = read(path) if Path(path).is_file() else (None if not os.path.lexists(path) else "<not a file>")
        if expected is None and os.path.lexists(path):
            problems.append(f"  {path} should not exist")
        elif expected is not None and actual != expected:
            problems.append(diff(str(path), expected, actual if isinstance(actual, bytes) else None))
    for path, expected in case.prefixes.items():
        actual = read(path) if Path(path).is_file() else None
        if actual is None or not expected.startswith(actual):
            problems.append(f"  {path} should hold a prefix of its data")
    for folder, expected in case.trees.items():
        actual = tree_of(folder) if Path(folder).is_dir() else None
        if actual != expected:
            problems.append(diff(f"tree {folder}", expected, actual))
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True)
    parser.add_argument("--emulator", default="")
    parser.add_argument("--cut-image-library", default=None,
                        help="preload library that cuts the image short once it is mapped (POSIX)")
    parser.add_argument("-k", dest="filter", default="", help="run only cases whose name contains this")
    parser.add_argument("-j", dest="jobs", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--keep", action="store_true", help="keep the temp folder")
    options = parser.parse_args()
    emulator = options.emulator or None
    windows = bool(emulator) or options.program.lower().endswith(".exe")

    root = Path(tempfile.mkdtemp(prefix="discsift-blackbox-"))
    try:
        w = Workspace(root, windows, options.cut_image_library)
        cases = [c for table in TABLES for c in table(w) if options.filter in c.name]
        cases = [c for c in cases if not (c.native_only and windows)]
        names = [c.name for c in cases]
        duplicates = {n for n in names if names.count(n) > 1}
        assert not duplicates, duplicates

        if emulator:  # the first start in a prefix is slow; make it before the cases
            subprocess.run([emulator, options.program], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def one(index_case):
            index, case = index_case
            scratch = root / "runs" / str(index)
            scratch.mkdir(parents=True)
            return run_case(case, options.program, emulator, windows, scratch)

        with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
            results = list(pool.map(one, enumerate(cases)))
        failed = 0
        for case, problems in zip(cases, results):
            if problems:
                failed += 1
                print(f"FAIL {case.name}")
                print(f"  args: {[os.fsdecode(b(a)) for a in case.args]}")
                print("\n".join(problems))
        print(f"{len(cases) - failed} passed, {failed} failed")
        return 1 if failed else 0
    finally:
        if options.keep:
            print(f"kept {root}")
        else:
            shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
