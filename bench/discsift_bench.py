#!/usr/bin/env python3
"""Prints performance figures of discsift; asserts nothing.

  python3 bench/discsift_bench.py [--program build/host/disc_tool/discsift] [--work DIR]

Figures, each next to its goal:
  1. extract-all throughput on an image of a few large files (1 GiB in all) against cp of a
     file of the same size on the same file system, as a ratio in the same run (goal >= 0.9);
  2. list on an image of 100,000 files in 1,000 folders: time and entries per second;
  3. list on a 5 GiB sparse image of 10 files: time (goal under 20 ms, independent of size);
  4. peak private memory (anonymous, not the mapped file) of extract-all on a 3 GiB image
     (goal under 32 MiB).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "test_support"))
from xdvdfs_image import Dir, File, write_image  # noqa: E402

MiB = 1 << 20
GiB = 1 << 30


def fill(path: Path, offset: int, size: int) -> None:
    """Writes real (non-sparse, incompressible) bytes into a region of the image."""
    block = os.urandom(8 * MiB)
    with open(path, "r+b") as f:
        f.seek(offset)
        left = size
        while left:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n
        f.flush()
        os.fsync(f.fileno())


def run(command, **kwargs) -> float:
    os.sync()  # earlier runs' dirty pages must not slow this one down
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, **kwargs)
    return time.perf_counter() - start


def warm(path: Path) -> None:
    with open(path, "rb") as f:
        while f.read(16 * MiB):
            pass


def bench_throughput(program: str, work: Path, repeats: int) -> None:
    image = work / "large.iso"
    sizes = [384 * MiB, 320 * MiB, 256 * MiB, 64 * MiB]
    layout = write_image(image, [File(f"file{i}.bin".encode(), size=s) for i, s in enumerate(sizes)])
    for laid in layout.files:
        fill(image, laid.offset, laid.size)
    total = sum(sizes)
    reference = work / "reference.bin"
    with open(reference, "wb") as f:
        f.truncate(total)
    fill(reference, 0, total)

    out, copy = work / "out", work / "copy.bin"

    def extract() -> None:
        shutil.rmtree(out, ignore_errors=True)
        extract_times.append(run([program, "extract-all", str(image), str(out)]))
        shutil.rmtree(out, ignore_errors=True)

    def cp() -> None:
        copy.unlink(missing_ok=True)
        cp_times.append(run(["cp", str(reference), str(copy)]))
        copy.unlink(missing_ok=True)

    extract_times, cp_times = [], []
    for i in range(repeats):
        warm(image)
        warm(reference)
        # Alternate the order, so neither side always meets the other's writeback.
        for step in ((extract, cp) if i % 2 == 0 else (cp, extract)):
            step()
    e, c = statistics.median(extract_times), statistics.median(cp_times)
    print(f"extract-all, {total / GiB:.2f} GiB in {len(sizes)} files: {e:.3f} s ({total / MiB / e:.0f} MiB/s)")
    print(f"cp of one {total / GiB:.2f} GiB file:                {c:.3f} s ({total / MiB / c:.0f} MiB/s)")
    print(f"  throughput ratio extract-all / cp: {c / e:.2f} (goal >= 0.9; median of {repeats})")
    image.unlink()
    reference.unlink()


def bench_many_files(program: str, work: Path, repeats: int) -> None:
    image = work / "many.iso"
    folders = [Dir(f"folder{d:04d}".encode(), [File(f"file{f:03d}.dat".encode(), data=b"x" * 16) for f in range(100)])
               for d in range(1000)]
    write_image(image, folders)
    manifest = work / "many.manifest"
    times = [run([program, "list", str(image), str(manifest)]) for _ in range(repeats)]
    t = statistics.median(times)
    print(f"list, 100,000 files in 1,000 folders: {t * 1000:.0f} ms ({100000 / t:,.0f} entries/s; median of {repeats})")
    image.unlink()


def bench_sparse_list(program: str, work: Path, repeats: int) -> None:
    image = work / "sparse.iso"
    write_image(image, [File(f"f{i}.bin".encode(), size=(i + 1) * 50 * MiB) for i in range(10)], size=5 * GiB)
    manifest = work / "sparse.manifest"
    times = [run([program, "list", str(image), str(manifest)]) for _ in range(repeats)]
    print(f"list, 5 GiB sparse image with 10 files: {min(times) * 1000:.1f} ms best, "
          f"{statistics.median(times) * 1000:.1f} ms median of {repeats} (goal under 20 ms, process start included)")
    image.unlink()


def peak_private_memory(command) -> tuple:
    """Runs command, sampling its anonymous resident memory; returns (peak RssAnon, VmHWM) in KiB."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    peak_anon = 0
    hwm = 0
    status = Path(f"/proc/{process.pid}/status")
    while process.poll() is None:
        try:
            for line in status.read_text().splitlines():
                if line.startswith("RssAnon:"):
                    peak_anon = max(peak_anon, int(line.split()[1]))
                elif line.startswith("VmHWM:"):
                    hwm = max(hwm, int(line.split()[1]))
        except (OSError, ValueError):
            pass
        time.sleep(0.002)
    if process.returncode != 0:
        raise RuntimeError(f"{command} exited with {process.returncode}")
    return peak_anon, hwm


def bench_memory(program: str, work: Path) -> None:
    image = work / "memory.iso"
    sizes = [2 * GiB, GiB // 2, GiB // 2]
    layout = write_image(image, [File(f"big{i}.bin".encode(), size=s) for i, s in enumerate(sizes)])
    for laid in layout.files:
        fill(image, laid.offset, laid.size)
    out = work / "memory_out"
    shutil.rmtree(out, ignore_errors=True)
    anon, hwm = peak_private_memory([program, "extract-all", str(image), str(out)])
    print(f"extract-all of a {sum(sizes) / GiB:.0f} GiB image: peak private (anonymous) memory {anon / 1024:.1f} MiB "
          f"(goal under 32 MiB); peak resident incl. mapped file pages {hwm / 1024:.0f} MiB")
    shutil.rmtree(out, ignore_errors=True)
    image.unlink()


def main() -> int:
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=str(root / "build/host/disc_tool/discsift"))
    parser.add_argument("--work", default=None, help="scratch folder on the file system to measure (default: build/bench)")
    parser.add_argument("--repeats", type=int, default=7)
    args = parser.parse_args()

    work = Path(args.work) if args.work else root / "build" / "bench"
    work.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        scratch = Path(scratch)
        print(f"discsift: {args.program}; scratch: {scratch}")
        bench_throughput(args.program, scratch, args.repeats)
        bench_many_files(args.program, scratch, args.repeats)
        bench_sparse_list(args.program, scratch, args.repeats)
        bench_memory(args.program, scratch)
    return 0


if __name__ == "__main__":
    sys.exit(main())
