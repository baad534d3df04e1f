"""Writes XDVDFS disc images for tests from a short description.

An image is a directory tree of File and Dir entries (names are raw bytes) plus a few
volume-descriptor fields. Everything has a sound default: sectors are allocated, every
table becomes a valid binary search tree and the image ends at the last sector used. Each
default can be overridden, down to raw byte pokes applied last, so broken and hostile
images take a line or two. write_image() returns the Layout it wrote (every file's key,
absolute offset, size and bytes), so tests derive their expectations from the description
rather than from the program under test.

Images are written sparsely: only described bytes are written and the file is sized with
truncate(), so an image of several GiB costs a few blocks of disk.

Run this file directly to check the writer against the two worked examples it knows.
"""

from __future__ import annotations

import struct
import sys
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional, Union

SECTOR = 2048
MAGIC = b"MICROSOFT*XBOX*MEDIA"
# Partition offsets a reader tries, in the order it tries them.
CANDIDATES = (0x0, 0xFB20, 0x20600, 0x2080000, 0xFD90000)
DESCRIPTOR_OFFSET = 0x10000  # from the partition start: sector 32
FIRST_FREE_SECTOR = 33
ENTRY_HEADER = 14

ATTR_DIRECTORY = 0x10
ATTR_NORMAL = 0x20  # "archive", what mastering tools put on plain files

# Files described by size alone get patterned bytes up to this size; beyond it they stay
# sparse zeros so that huge files cost nothing.
PATTERN_LIMIT = 1 << 20

Link = Union[int, str, None]  # raw link value (4-byte units), tag of an entry of the same table, or none


@dataclass
class File:
    name: bytes
    data: Optional[Union[bytes, Callable[[], bytes]]] = None  # None: readable default or pattern
    size: Optional[int] = None  # dataSize as stored; defaults to len(data)
    sector: Optional[int] = None  # start sector; allocated when None
    attributes: int = ATTR_NORMAL
    left: Link = None
    right: Link = None
    at: Optional[int] = None  # byte offset of the entry in its table
    tag: Optional[str] = None


@dataclass
class Dir:
    name: bytes
    # None: no table of its own is written (it points at `sector`, e.g. a shared table)
    entries: Optional[list] = field(default_factory=list)
    sector: Optional[int] = None
    size: Optional[int] = None  # dataSize as stored; defaults to the table's byte size
    attributes: int = ATTR_DIRECTORY
    left: Link = None
    right: Link = None
    at: Optional[int] = None
    tag: Optional[str] = None


@dataclass
class LaidFile:
    key: bytes  # the internal path the description gives this entry
    offset: int  # absolute offset of its data in the image file
    size: int
    data: bytes  # the bytes written at offset (may be shorter than size: zeros follow)
    tag: Optional[str]
    entry_offset: int  # absolute offset of its directory entry

    def content(self) -> bytes:
        """The file's size bytes as they lie in the image."""
        return self.data[: self.size].ljust(self.size, b"\0")


@dataclass
class Layout:
    path: Path
    game_offset: Optional[int]
    size: int  # size of the image file
    root_table: int  # absolute offset of the root table
    files: list = field(default_factory=list)  # LaidFile, in description order
    tables: dict = field(default_factory=dict)  # Dir tag (or "root") -> absolute table offset

    def by_tag(self, tag: str) -> LaidFile:
        return next(f for f in self.files if f.tag == tag)

    def by_key(self, key: bytes) -> LaidFile:
        (found,) = [f for f in self.files if f.key == key]
        return found

    def table(self) -> dict:
        """key -> LaidFile for an image whose keys are all distinct."""
        result = {f.key: f for f in self.files}
        if len(result) != len(self.files):
            raise ValueError("duplicate keys: say which entry wins")
        return result


def entry_bytes(left: int, right: int, sector: int, size: int, attributes: int, name: bytes) -> bytes:
    """One directory entry as stored, for tables placed by hand with pokes."""
    return struct.pack("<HHIIBB", left, right, sector, size, attributes, len(name)) + name


def _align4(n: int) -> int:
    return (n + 3) & ~3


def _is_explicit(entries: list) -> bool:
    return any(e.left is not None or e.right is not None or e.at is not None for e in entries)


def _tree_order(entries: list) -> list:
    """(entry, left child, right child) in preorder for a balanced search tree by name."""
    ordered = sorted(entries, key=lambda e: e.name)
    out = []

    def build(lo: int, hi: int):
        if lo >= hi:
            return None
        mid = (lo + hi - 1) // 2
        node = [ordered[mid], None, None]
        out.append(node)
        node[1] = build(lo, mid)
        node[2] = build(mid + 1, hi)
        return node

    build(0, len(ordered))
    return out


class _Writer:
    def __init__(self, game_offset: int):
        self.g = game_offset
        self.next_sector = FIRST_FREE_SECTOR
        self.regions = []  # (absolute offset, bytes)
        self.files = []
        self.tables = {}
        self.end = 0  # end of the last file's data, written or sparse

    def allocate(self, nbytes: int) -> int:
        sector = self.next_sector
        self.next_sector += (nbytes + SECTOR - 1) // SECTOR
        return sector

    def table_extent(self, entries: list) -> int:
        """Byte size of a table once its entries are positioned."""
        end = 0
        cursor = 0
        for e in entries:
            pos = e.at if e.at is not None else cursor
            end = max(end, pos + ENTRY_HEADER + len(e.name))
            cursor = max(cursor, _align4(pos + ENTRY_HEADER + len(e.name)))
        return _align4(end)

    def place_tables(self, entries: list, sector: int, tag: str) -> list:
        """Positions and links for one table; allocates the tables below it. Returns the plan."""
        self.tables[tag] = self.g + sector * SECTOR
        if _is_explicit(entries):
            plan = []
            cursor = 0
            for e in entries:
                pos = e.at if e.at is not None else cursor
                cursor = max(cursor, _align4(pos + ENTRY_HEADER + len(e.name)))
                plan.append([e, pos, e.left, e.right])
            tags = {e.tag: pos for e, pos, _, _ in plan if e.tag is not None}

            def resolve(link):
                if link is None:
                    return 0
                if isinstance(link, str):
                    return tags[link] // 4
                return link

            plan = [(e, pos, resolve(left), resolve(right)) for e, pos, left, right in plan]
        else:
            nodes = _tree_order(entries)
            positions = {}
            cursor = 0
            for node in nodes:
                positions[id(node)] = cursor
                cursor = _align4(cursor + ENTRY_HEADER + len(node[0].name))
            plan = [
                (
                    node[0],
                    positions[id(node)],
                    positions[id(node[1])] // 4 if node[1] else 0,
                    positions[id(node[2])] // 4 if node[2] else 0,
                )
                for node in nodes
            ]
        # The tables below this one come right after it.
        sub_sectors = {}
        for e, _, _, _ in plan:
            if isinstance(e, Dir) and e.entries:
                s = e.sector if e.sector is not None else self.allocate(self.table_extent(e.entries))
                sub_sectors[id(e)] = s
        return plan, sub_sectors

    def lay(self, entries: list, sector: int, prefix: bytes, tag: str, data_queue: list):
        plan, sub_sectors = self.place_tables(entries, sector, tag)
        table = self.g + sector * SECTOR
        later = []
        for e, pos, left, right in plan:
            if isinstance(e, Dir):
                if e.entries:
                    s = sub_sectors[id(e)]
                    size = e.size if e.size is not None else self.table_extent(e.entries)
                    later.append((e, s, prefix + e.name + b"/"))
                else:
                    s = e.sector if e.sector is not None else 0
                    size = e.size if e.size is not None else (0 if e.entries is not None else SECTOR)
                self.regions.append((table + pos, entry_bytes(left, right, s, size, e.attributes, e.name)))
            else:
                data_queue.append((e, table + pos, prefix + e.name, left, right))
        for d, s, sub_prefix in later:
            self.lay(d.entries, s, sub_prefix, d.tag or sub_prefix.decode("latin-1"), data_queue)

    def lay_data(self, queue: list):
        for e, entry_pos, key, left, right in queue:
            data = e.data() if callable(e.data) else e.data
            if data is None:
                if e.size is None:
                    data = b"data of " + key + b"\n"
                elif e.size <= PATTERN_LIMIT:
                    data = _pattern(key, e.size)
                else:
                    data = b""
            size = e.size if e.size is not None else len(data)
            sector = e.sector if e.sector is not None else self.allocate(max(size, len(data)))
            offset = self.g + sector * SECTOR
            self.regions.append((entry_pos, entry_bytes(left, right, sector, size, e.attributes, e.name)))
            if data:
                self.regions.append((offset, data))
            self.end = max(self.end, offset + max(size, len(data)))
            self.files.append(LaidFile(key, offset, size, data, e.tag, entry_pos))


def _pattern(key: bytes, size: int) -> bytes:
    """Deterministic bytes that differ between files and hold every byte value."""
    seed = sum(key) & 0xFF
    block = bytes((seed + i * 7) & 0xFF for i in range(256))
    return (block * (size // 256 + 1))[:size]


def write_image(
    path,
    root: list,
    *,
    game_offset: Optional[int] = 0,
    root_sector: Optional[int] = None,
    root_size: Optional[int] = None,
    magic: bytes = MAGIC,
    size: Optional[int] = None,
    pokes=(),
) -> Layout:
    """Writes the image and returns its Layout.

    game_offset: partition start (one of CANDIDATES, normally); None writes no descriptor.
    root: entries of the root table. root_sector/root_size: descriptor fields (defaults:
    the allocated sector, the table's size rounded up to whole sectors). size: total file
    size, larger (sparse) or smaller (truncated) than what was laid out; by default the
    image ends where the last table or file data ends, so give it for files placed far out. pokes: (absolute
    offset, bytes) pairs written last.
    """
    path = Path(path)
    g = game_offset or 0
    w = _Writer(g)
    extent = w.table_extent(root)
    sector = root_sector if root_sector is not None else w.allocate(max(extent, 1))
    queue = []
    w.lay(root, sector, b"", "root", queue)
    w.lay_data(queue)
    if game_offset is not None:
        rsize = root_size if root_size is not None else max(1, -(-extent // SECTOR)) * SECTOR
        w.regions.append((g + DESCRIPTOR_OFFSET, magic + struct.pack("<II", sector, rsize)))
    w.regions.extend(pokes)

    laid_end = max(g + w.next_sector * SECTOR, w.end)
    for offset, data in w.regions:
        laid_end = max(laid_end, offset + len(data))
    total = size if size is not None else laid_end
    with open(path, "wb") as f:
        f.truncate(total)
        for offset, data in w.regions:
            if offset < total:
                f.seek(offset)
                f.write(data[: total - offset])
    return Layout(path, game_offset, total, g + sector * SECTOR, w.files, w.tables)


# The two worked examples, byte for byte.

def reader_example(path, size: int = 0x13000) -> Layout:
    """Root table at sector 33 with default.xex (1234 bytes at sector 36) and the folder
    media (table at sector 34) holding a.bin (56 bytes at sector 37); 0x13000 bytes."""
    return write_image(
        path,
        [
            File(b"default.xex", size=1234, sector=36, attributes=0x20),
            Dir(b"media", [File(b"a.bin", size=56, sector=37, attributes=0x20)], sector=34, size=2048),
        ],
        root_sector=33,
        root_size=2048,
        size=size,
    )


def manifest_example(path) -> Layout:
    """Partition at 0xFD90000 with Media/intro.wmv (0 bytes), default.xex (1234 bytes) and
    media/a.bin (56 bytes)."""
    return write_image(
        path,
        [
            File(b"default.xex", size=1234),
            Dir(b"media", [File(b"a.bin", size=56)]),
            Dir(b"Media", [File(b"intro.wmv", data=b"")]),
        ],
        game_offset=0xFD90000,
    )


def _check_reader_example(directory: Path) -> None:
    layout = reader_example(directory / "reader.iso")
    image = layout.path.read_bytes()
    expected = {
        0x10000: "4D 49 43 52 4F 53 4F 46 54 2A 58 42 4F 58 2A 4D 45 44 49 41",
        0x10014: "21 00 00 00",
        0x10018: "00 08 00 00",
        0x10800: "00 00 07 00 24 00 00 00 D2 04 00 00 20 0B",
        0x1080E: "64 65 66 61 75 6C 74 2E 78 65 78",
        0x1081C: "00 00 00 00 22 00 00 00 00 08 00 00 10 05",
        0x1082A: "6D 65 64 69 61",
        0x11000: "00 00 00 00 25 00 00 00 38 00 00 00 20 05",
        0x1100E: "61 2E 62 69 6E",
    }
    assert len(image) == 0x13000, hex(len(image))
    covered = set()
    for offset, text in expected.items():
        want = bytes.fromhex(text)
        assert image[offset : offset + len(want)] == want, hex(offset)
        covered.update(range(offset, offset + len(want)))
    covered.update(range(0x12000, 0x12000 + 1234))
    covered.update(range(0x12800, 0x12800 + 56))
    stray = [i for i, b in enumerate(image) if b and i not in covered]
    assert not stray, f"unexpected bytes at {hex(stray[0])}"
    files = {f.key: (f.offset, f.size) for f in layout.files}
    assert files == {b"default.xex": (0x12000, 1234), b"media/a.bin": (0x12800, 56)}, files


def _check_manifest_example(directory: Path) -> None:
    layout = manifest_example(directory / "manifest.iso")
    files = {f.key: f.size for f in layout.files}
    assert files == {b"default.xex": 1234, b"media/a.bin": 56, b"Media/intro.wmv": 0}, files
    with open(layout.path, "rb") as f:
        f.seek(0xFDA0000)
        assert f.read(20) == MAGIC


if __name__ == "__main__":
    import tempfile

    with tempfile.TemporaryDirectory() as tmp:
        _check_reader_example(Path(tmp))
        _check_manifest_example(Path(tmp))
    print("xdvdfs_image: worked examples laid out as described")
    sys.exit(0)
