#!/usr/bin/env python3
"""Seeds the discsift fuzzer with test images and runs it for a bounded time.

Exits with the fuzzer's status: non-zero on any crash, leak, sanitizer report or timeout,
whose reproducer is left in the work folder.
"""

import argparse
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "test_support"))
from xdvdfs_image import CANDIDATES, SECTOR, Dir, File, reader_example, write_image  # noqa: E402

# An input is a selector byte, then an image whose partition starts at its byte 0. The target
# places the image at CANDIDATES[selector % 5], and when (selector // 5) % 2 is 1 writes it
# once more 4 GiB further on (fuzz/fuzz_image.h).
MAX_IMAGE = 256 * 1024
MIRROR_SECTORS = (1 << 32) // SECTOR


def selector(candidate: int, mirrored: bool = False) -> int:
    return CANDIDATES.index(candidate) + 5 * mirrored


def write_seed(path: Path, select: int, write) -> None:
    """Writes the image with write(path) and puts the selector byte before it."""
    with tempfile.TemporaryDirectory() as tmp:
        image = Path(tmp) / "image.iso"
        write(image)
        data = image.read_bytes()
    assert len(data) <= MAX_IMAGE, (path, len(data))
    path.write_bytes(bytes([select]) + data)


def far_image(path: Path) -> None:
    """Entries naming sectors 4 GiB on: a file and a folder whose data and table are those of
    near.bin and dir in the copy, and a file that ends right at the copy's end."""
    write_image(path, [
        Dir(b"dir", [File(b"x", data=b"x" * 10, sector=36)], sector=34),
        File(b"near.bin", data=bytes(range(256)) * 4, sector=35),
        File(b"far.bin", data=b"", size=1024, sector=35 + MIRROR_SECTORS),
        Dir(b"fardir", None, sector=34 + MIRROR_SECTORS, size=SECTOR),
        File(b"last", data=b"", size=SECTOR, sector=36 + MIRROR_SECTORS),
    ], size=37 * SECTOR)


def tree_image(path: Path) -> None:
    write_image(path, [
        File(b"default.xex", data=b"XEX2" * 64),
        Dir(b"media", [
            File(b"a.bin", data=bytes(range(256))),
            Dir(b"sub", [File(b"deep.txt", data=b"deep\n"), File(b"empty", data=b"")]),
            Dir(b"nothing", []),
        ]),
        File(b"\xc3\xa9t\xc3\xa9.txt", data=b"utf-8 name"),
        File(b"a\\b", data=b"backslash"),
    ])


def write_seeds(folder: Path) -> None:
    # Every placement has a seed: the worked example at each partition offset, the far
    # image at each with its copy 4 GiB on, and a few other trees.
    for candidate in CANDIDATES:
        write_seed(folder / f"reader_{candidate:x}", selector(candidate), reader_example)
        write_seed(folder / f"far_{candidate:x}", selector(candidate, True), far_image)
    write_seed(folder / "tree", selector(CANDIDATES[3]), tree_image)
    write_seed(folder / "small_file", selector(CANDIDATES[1]),
               lambda p: write_image(p, [File(b"x", data=b"x" * 100)]))
    write_seed(folder / "folder", selector(CANDIDATES[2]),
               lambda p: write_image(p, [Dir(b"d", [File(b"y", data=b"y")])]))
    write_seed(folder / "hostile", selector(CANDIDATES[4]),
               lambda p: write_image(p, [File(b"../x", data=b"up"), File(b"ok", data=b"fine")]))


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--fuzzer", required=True)
    parser.add_argument("--seconds", type=int, default=75)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    work = Path(args.work)
    seeds, corpus = work / "seeds", work / "corpus"
    shutil.rmtree(seeds, ignore_errors=True)
    seeds.mkdir(parents=True)
    corpus.mkdir(parents=True, exist_ok=True)
    write_seeds(seeds)

    command = [
        args.fuzzer,
        f"-max_total_time={args.seconds}",
        f"-max_len={1 + MAX_IMAGE}",
        "-timeout=20",
        "-rss_limit_mb=4096",
        "-close_fd_mask=3",
        "-print_final_stats=1",
        f"-artifact_prefix={work}/",
        str(corpus),
        str(seeds),
    ]
    print(" ".join(command), flush=True)
    status = subprocess.call(command)
    print(f"fuzzer exited with status {status}")
    return status


if __name__ == "__main__":
    sys.exit(main())
