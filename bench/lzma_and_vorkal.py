"""One script, run with `import lzma as codec` and with `import vorkal as codec`: a tar of
files written through codec.open and read back through tarfile. Prints each module's
container size and the median times of the two halves, runs alternating between them.

    PYTHONPATH=build/release/python python3 bench/lzma_and_vorkal.py [-n RUNS] FILE...
"""
import argparse
import importlib
import os
import statistics
import tarfile
import tempfile
import time


def script(codec, files, out):
    """The part a user writes; only the module differs."""
    start = time.perf_counter()
    with codec.open(out, "wb") as f, tarfile.open(fileobj=f, mode="w") as tar:
        for path in files:
            tar.add(path, arcname=os.path.basename(path))
    middle = time.perf_counter()
    with codec.open(out) as f, tarfile.open(fileobj=f) as tar:
        restored = {m.name: tar.extractfile(m).read() for m in tar}
    return middle - start, time.perf_counter() - middle, restored


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("-n", "--runs", type=int, default=3)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    originals = {os.path.basename(p): open(p, "rb").read() for p in args.files}
    total = sum(map(len, originals.values()))
    codecs = [importlib.import_module(name) for name in ("lzma", "vorkal")]
    times = {c.__name__: ([], []) for c in codecs}
    sizes = {}
    with tempfile.TemporaryDirectory() as folder:
        for _ in range(args.runs):
            for codec in codecs:
                out = os.path.join(folder, "files.tar." + ("xz" if codec.__name__ == "lzma" else "vkl"))
                write, read, restored = script(codec, args.files, out)
                assert restored == originals, codec.__name__
                times[codec.__name__][0].append(write)
                times[codec.__name__][1].append(read)
                sizes[codec.__name__] = os.path.getsize(out)
    print(f"{len(originals)} files, {total:,} bytes; medians of {args.runs} runs")
    print(f"{'module':8} {'container':>12} {'ratio':>7} {'write s':>8} {'read s':>8} {'write MB/s':>10} {'read MB/s':>9}")
    for name, (write, read) in times.items():
        w, r = statistics.median(write), statistics.median(read)
        print(f"{name:8} {sizes[name]:>12,} {sizes[name] / total:>7.3f} {w:>8.2f} {r:>8.2f} "
              f"{total / w / 1e6:>10.2f} {total / r / 1e6:>9.2f}")


if __name__ == "__main__":
    main()
