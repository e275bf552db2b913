#!/usr/bin/python3
"""platelocate.locate from Python against LocatePlates from C++, in one run.

    PYTHONPATH=BUILD/python /usr/bin/python3 bench/python_bench.py BUILD [REPEATS [ROUNDS]]

On every photograph of ../shared/data/photos, loaded once with cv2.imread as stored: each
photograph's median time over REPEATS calls on one thread, and the wall time per photograph of
a pool of one thread per core that takes them all REPEATS times over. BUILD/bench/
platelocate_api_bench makes the same calls from C++. The two alternate ROUNDS times and each
keeps its best round, so that a burst of other work on the machine hurts neither alone. The
image library runs single-threaded in both, as in the batch's workers. Prints the sums of the
medians, the pool's figures and the ratio Python / C++ of each.
"""

import json
import os
import statistics
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import cv2

import platelocate


def python_round(names, photos, repeats, threads):
    single = {}
    for name, photo in zip(names, photos):
        times = []
        for _ in range(repeats):
            start = time.perf_counter()
            platelocate.locate(photo)
            times.append((time.perf_counter() - start) * 1000)
        single[name] = statistics.median(times)
    work = photos * repeats
    with ThreadPoolExecutor(max_workers=threads) as pool:
        list(pool.map(platelocate.locate, photos[:threads]))  # threads and their scratch made
        start = time.perf_counter()
        list(pool.map(platelocate.locate, work))
        pool_ms = (time.perf_counter() - start) * 1000 / len(work)
    return {"single": single, "pool_ms": pool_ms}


def cpp_round(binary, names, repeats, threads):
    done = subprocess.run([str(binary), str(repeats), str(threads), *names], check=True,
                          capture_output=True, text=True)
    return json.loads(done.stdout)


def best(rounds):
    return {"single": {name: min(r["single"][name] for r in rounds) for name in rounds[0]["single"]},
            "pool_ms": min(r["pool_ms"] for r in rounds)}


def main():
    build = Path(sys.argv[1])
    repeats = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    folder = Path(__file__).resolve().parents[1].parent / "shared" / "data" / "photos"
    if not folder.is_dir():
        print(f"{folder} is absent: nothing to measure")
        return
    names = sorted(str(p) for p in folder.rglob("*") if p.suffix.lower() in (".jpg", ".png"))
    photos = [cv2.imread(name, cv2.IMREAD_UNCHANGED) for name in names]
    threads = os.cpu_count() or 1
    cv2.setNumThreads(1)
    binary = build / "bench" / "platelocate_api_bench"

    python_rounds, cpp_rounds = [], []
    for _ in range(rounds):
        cpp_rounds.append(cpp_round(binary, names, repeats, threads))
        python_rounds.append(python_round(names, photos, repeats, threads))
    py, cpp = best(python_rounds), best(cpp_rounds)

    ratios = [py["single"][n] / cpp["single"][n] for n in names]
    py_sum, cpp_sum = sum(py["single"].values()), sum(cpp["single"].values())
    print(f"{len(names)} photographs, {repeats} calls each, best of {rounds} rounds")
    print(f"{'':34} {'Python':>10} {'C++':>10} {'ratio':>7}")
    print(f"{'one thread, sum of medians (ms)':34} {py_sum:10.2f} {cpp_sum:10.2f} "
          f"{py_sum / cpp_sum:7.3f}")
    print(f"{'one thread, median of the ratios':34} {'':10} {'':10} "
          f"{statistics.median(ratios):7.3f}")
    print(f"{'one thread, largest ratio':34} {'':10} {'':10} {max(ratios):7.3f}")
    print(f"{f'{threads} threads, ms per photograph':34} {py['pool_ms']:10.3f} "
          f"{cpp['pool_ms']:10.3f} {py['pool_ms'] / cpp['pool_ms']:7.3f}")


if __name__ == "__main__":
    main()
