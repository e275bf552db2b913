#!/usr/bin/python3
"""platelocate.locate from Python against LocatePlates from C++, in one process.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_bench.py BUILD [REPEATS [ROUNDS]]

On every photograph of ../shared/data/photos, loaded once with cv2.imread as stored:

- one thread: an 8 x 8 array, on which the binding's own work shows; then calls from Python (timed around platelocate.locate, so with everything the
  binding does) alternate with calls of the same photograph from C++ (BUILD/bench/
  platelocate_api_timing.so, loaded through ctypes, timed around LocatePlates), REPEATS of
  each; each photograph's median of both;
- all cores: a pool of one thread per core takes the photographs REPEATS times over, from
  Python (a ThreadPoolExecutor) and from C++ (std::thread), in turn, ROUNDS times; the wall
  time per photograph, the median over the rounds.

Alternating call by call keeps a burst of other work on a shared machine from landing on one
side only. The image library runs single-threaded in both, as in the batch's workers.
"""

import ctypes
import os
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import cv2
import numpy as np

import platelocate


def load_api(build):
    api = ctypes.CDLL(str(build / "bench" / "platelocate_api_timing.so"))
    api.platelocate_bench_locate.restype = ctypes.c_double
    api.platelocate_bench_locate.argtypes = [ctypes.c_void_p] + [ctypes.c_int] * 4
    api.platelocate_bench_pool.restype = ctypes.c_double
    api.platelocate_bench_pool.argtypes = [ctypes.POINTER(ctypes.c_void_p)] + \
        [ctypes.POINTER(ctypes.c_int)] * 4 + [ctypes.c_int] * 3
    return api


def shape_of(photo):
    rows, cols = photo.shape[:2]
    return rows, cols, photo.shape[2] if photo.ndim == 3 else 1, photo.itemsize


def one_thread(api, photo, repeats):
    python, cpp = [], []
    arguments = (photo.ctypes.data, *shape_of(photo))
    for _ in range(repeats):
        start = time.perf_counter()
        platelocate.locate(photo)
        python.append((time.perf_counter() - start) * 1000)
        cpp.append(api.platelocate_bench_locate(*arguments))
    return statistics.median(python), statistics.median(cpp)


def python_pool(photos, repeats, threads):
    work = photos * repeats
    with ThreadPoolExecutor(max_workers=threads) as pool:
        list(pool.map(platelocate.locate, photos[:threads]))  # threads and their scratch made
        start = time.perf_counter()
        list(pool.map(platelocate.locate, work))
        return (time.perf_counter() - start) * 1000 / len(work)


def cpp_pool(api, photos, repeats, threads):
    count = len(photos)

    def ints(values):
        return (ctypes.c_int * count)(*values)

    shapes = [shape_of(photo) for photo in photos]
    data = (ctypes.c_void_p * count)(*(photo.ctypes.data for photo in photos))
    return api.platelocate_bench_pool(data, *(ints(s[i] for s in shapes) for i in range(4)),
                                      count, repeats, threads)


def main():
    build = Path(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    folder = Path(__file__).resolve().parents[1].parent / "shared" / "data" / "photos"
    if not folder.is_dir():
        print(f"{folder} is absent: nothing to measure")
        return
    names = sorted(str(p) for p in folder.rglob("*") if p.suffix.lower() in (".jpg", ".png"))
    photos = [np.ascontiguousarray(cv2.imread(name, cv2.IMREAD_UNCHANGED)) for name in names]
    threads = os.cpu_count() or 1
    cv2.setNumThreads(1)
    api = load_api(build)

    # what the binding adds to a call that does almost nothing
    tiny = one_thread(api, np.zeros((8, 8, 3), np.uint8), 101)
    single = [one_thread(api, photo, repeats) for photo in photos]
    extra_us = [(p - c) * 1000 for p, c in single]
    python_sum, cpp_sum = sum(p for p, _ in single), sum(c for _, c in single)
    pools = []
    for _ in range(rounds):
        pools.append((python_pool(photos, repeats, threads), cpp_pool(api, photos, repeats,
                                                                        threads)))
    python_ms = statistics.median(p for p, _ in pools)
    cpp_ms = statistics.median(c for _, c in pools)
    ratios = sorted(p / c for p, c in pools)

    print(f"{len(names)} photographs; one thread: {repeats} alternating calls each; "
          f"{threads} threads: {rounds} rounds of {repeats} passes")
    print(f"{'':36} {'Python':>9} {'C++':>9} {'ratio':>7}")
    print(f"{'one thread, sum of medians (ms)':36} {python_sum:9.2f} {cpp_sum:9.2f} "
          f"{python_sum / cpp_sum:7.3f}")
    print(f"{'one thread, median extra per call':36} {statistics.median(extra_us):8.1f}us")
    print(f"{'one thread, 8 x 8 array (us)':36} {tiny[0] * 1000:9.1f} {tiny[1] * 1000:9.1f} "
          f"{tiny[0] / tiny[1]:7.3f}")
    smallest = min(range(len(photos)), key=lambda i: single[i][1])
    print(f"{'one thread, fastest photograph (ms)':36} {single[smallest][0]:9.3f} "
          f"{single[smallest][1]:9.3f} {single[smallest][0] / single[smallest][1]:7.3f}")
    print(f"{f'{threads} threads, ms per photograph':36} {python_ms:9.3f} {cpp_ms:9.3f} "
          f"{python_ms / cpp_ms:7.3f}  (rounds {ratios[0]:.3f} to {ratios[-1]:.3f})")


if __name__ == "__main__":
    main()
