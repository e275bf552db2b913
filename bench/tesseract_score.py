"""One row of reader_bench.sh's Tesseract table: SET TRUTH READ MICROSECONDS, where TRUTH holds
"NAME TEXT" per plate and READ is Tesseract's output for the same plates in order, one page
(ended by a form feed) per plate."""
import re
import sys


def main(name, truth_file, read_file, microseconds):
    with open(truth_file) as f:
        truths = [line.split()[1] for line in f if line.strip()]
    with open(read_file) as f:
        pages = f.read().split("\f")
    texts = [re.sub(r"[^A-Z0-9]", "", page) for page in pages[:len(truths)]]
    texts += [""] * (len(truths) - len(texts))
    exact = sum(t == g for t, g in zip(texts, truths))
    folded = sum(len(t) == len(g) and all(a == b or (a == "0" and b == "O") for a, b in zip(t, g))
                 for t, g in zip(texts, truths))
    n = len(truths)
    print(f"| {name} | {n} | {exact / n:.3f} | {folded / n:.3f} | "
          f"{int(microseconds) / 1000 / n:.1f} |")


if __name__ == "__main__":
    main(*sys.argv[1:])
