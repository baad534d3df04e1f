#!/usr/bin/env python3
"""Seeds the discsift fuzzer with test images and runs it for a bounded time.

Exits with the fuzzer's status: non-zero on any crash, leak, sanitizer report or timeout,
whose reproducer is left in the work folder.
"""

import argparse
import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "test_support"))
from xdvdfs_image import CANDIDATES, Dir, File, reader_example, write_image  # noqa: E402


def write_seeds(folder: Path) -> None:
    reader_example(folder / "reader.iso")
    write_image(folder / "tree.iso", [
        File(b"default.xex", data=b"XEX2" * 64),
        Dir(b"media", [
            File(b"a.bin", data=bytes(range(256))),
            Dir(b"sub", [File(b"deep.txt", data=b"deep\n"), File(b"empty", data=b"")]),
            Dir(b"nothing", []),
        ]),
        File(b"\xc3\xa9t\xc3\xa9.txt", data=b"utf-8 name"),
        File(b"a\\b", data=b"backslash"),
    ])
    write_image(folder / "offset2.iso", [File(b"x", data=b"x" * 100)], game_offset=CANDIDATES[1])
    write_image(folder / "offset3.iso", [Dir(b"d", [File(b"y", data=b"y")])], game_offset=CANDIDATES[2])
    write_image(folder / "hostile.iso", [File(b"../x", data=b"up"), File(b"ok", data=b"fine")])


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
        "-max_len=262144",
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
