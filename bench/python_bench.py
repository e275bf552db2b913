#!/usr/bin/python3
"""platelocate.locate from Python against LocatePlates from C++, in one process.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_bench.py BUILD [REPEATS [ROUNDS [THREADS]]]

On every photograph of ../shared/data/photos, loaded once with cv2.imread as stored:

- one thread: an 8 x 8 array, on which the binding's own work shows; then calls from Python (timed around platelocate.locate, so with everything the
  binding does) alternate with calls of the same photograph from C++ (BUILD/bench/
  platelocate_api_timing.so, loaded through ctypes, timed around LocatePlates), REPEATS of
  each; each photograph's median of both;
- all cores: one thread per core (or THREADS), each taking the next photograph from a shared counter,
  go through the photographs REPEATS times over, from Python (threading) and from C++
  (std::thread), in turn, ROUNDS times; the wall time per photograph, the median over the
  rounds. The same work through a ThreadPoolExecutor shows what the executor adds.

Alternating call by call keeps a burst of other work on a shared machine from landing on one
side only. The image library runs single-threaded in both, as in the batch's workers.
"""

import ctypes
import itertools
import os
import statistics
import sys
import threading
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
    for i in range(repeats):
        # each goes first half the time, so neither always finds the other's data in the caches
        for side in ((0, 1) if i % 2 == 0 else (1, 0)):
            if side == 0:
                start = time.perf_counter()
                platelocate.locate(photo)
                python.append((time.perf_counter() - start) * 1000)
            else:
                cpp.append(api.platelocate_bench_locate(*arguments))
    return statistics.median(python), statistics.median(cpp)


def python_pool(photos, repeats, threads):
    """Threads that take the next photograph from a shared counter, as the C++ pool does."""
    work = photos * repeats
    counter = itertools.count()

    def run():
        for i in iter(lambda: next(counter), None):
            if i >= len(work):
                return
            platelocate.locate(work[i])

    pool = [threading.Thread(target=run) for _ in range(threads)]
    start = time.perf_counter()
    for thread in pool:
        thread.start()
    for thread in pool:
        thread.join()
    return (time.perf_counter() - start) * 1000 / len(work)


def executor_pool(photos, repeats, threads):
    """The same work through a ThreadPoolExecutor, as most Python code would write it."""
    work = photos * repeats
    with ThreadPoolExecutor(max_workers=threads) as pool:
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
    threads = int(sys.argv[4]) if len(sys.argv) > 4 else os.cpu_count() or 1
    cv2.setNumThreads(1)
    api = load_api(build)

    # what the binding adds to a call that does almost nothing
    tiny = one_thread(api, np.zeros((8, 8, 3), np.uint8), 101)
    single = [one_thread(api, photo, repeats) for photo in photos]
    extra_us = [(p - c) * 1000 for p, c in single]
    python_sum, cpp_sum = sum(p for p, _ in single), sum(c for _, c in single)
    pools = []
    for _ in range(rounds):
        pools.append((python_pool(photos, repeats, threads),
                      cpp_pool(api, photos, repeats, threads),
                      executor_pool(photos, repeats, threads)))
    python_ms, cpp_ms, executor_ms = (statistics.median(r[i] for r in pools) for i in range(3))
    ratios = sorted(p / c for p, c, _ in pools)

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
    print(f"{'  the same through ThreadPoolExecutor':36} {executor_ms:9.3f} {'':9} "
          f"{executor_ms / cpp_ms:7.3f}")


if __name__ == "__main__":
    main()
