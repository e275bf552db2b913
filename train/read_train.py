"""Train the plate reader and export models/reader.onnx and its golden file.

    /usr/bin/python3 train/read_train.py --data ../shared/data/train --out models

Rendered plates; on request (--self-iterations), then the plates of the training photographs
that the network so far reads confidently join them (self-training), which the shipped model
does without (models/READER.md says why). The run is fixed by its seed, its iteration counts
and its thread count; --minutes only stops a run that would overrun (and says so), which makes
that run's model a different one.
"""
import argparse
import math
import os
import sys
import time

THREADS_DEFAULT = 6
PEAK_LR = 1.5e-3
SELF_PEAK_LR = 5e-4


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", required=True, help="folder of training photographs")
    parser.add_argument("--out", required=True, help="folder for reader.onnx and reader.golden.txt")
    parser.add_argument("--iterations", type=int, default=4800,
                        help="training steps on rendered plates")
    parser.add_argument("--self-iterations", type=int, default=0,
                        help="further steps with the confidently read plates of the photographs "
                             "(self-training; 0: none)")
    parser.add_argument("--minutes", type=float, default=85.0,
                        help="stop training after this long even if iterations remain")
    parser.add_argument("--limit-photos", type=int, default=0, help="use only this many photographs")
    parser.add_argument("--threads", type=int, default=THREADS_DEFAULT)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--batch", type=int, default=64)
    parser.add_argument("--workers", type=int, default=4, help="sample-making processes")
    parser.add_argument("--checkpoint", default="", help="also save the torch weights here")
    parser.add_argument("--init", default="",
                        help="start from these torch weights (with --iterations 0: self-training "
                             "alone on a model trained before)")
    parser.add_argument("--before-self", default="",
                        help="also export the model before self-training to this file")
    return parser.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    # Thread counts first: torch reads OMP_NUM_THREADS when it starts.
    os.environ["OMP_NUM_THREADS"] = str(args.threads)
    os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")  # waiting threads yield the core
    import cv2
    import numpy as np
    import torch

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import read_data
    import read_export
    from read_decode import BLANK, CLASSES
    from read_model import ReaderNet, parameter_count

    torch.set_num_threads(args.threads)
    cv2.setNumThreads(1)
    torch.manual_seed(args.seed)

    started = time.time()
    backgrounds = read_data.Backgrounds(args.data, args.seed, args.limit_photos or None)
    print(f"{len(backgrounds.patches)} background patches in {time.time() - started:.0f} s",
          flush=True)
    net = ReaderNet(len(CLASSES))
    if args.init:
        net.load_state_dict(torch.load(args.init))
    print(f"{parameter_count(net)} parameters", flush=True)
    total = args.iterations + args.self_iterations
    optimizer = torch.optim.AdamW(net.parameters(), lr=PEAK_LR, weight_decay=1e-4)
    ctc = torch.nn.CTCLoss(blank=BLANK, reduction="mean", zero_infinity=True)

    def learning_rate(step):
        """A warm-up and a cosine decay to 2% over the rendered iterations, then again, from a
        lower peak, over the self-training ones."""
        first, length, peak = (0, args.iterations, PEAK_LR) if step < args.iterations else \
            (args.iterations, args.self_iterations, SELF_PEAK_LR)
        warmup = min(300, max(1, length // 10))
        if step - first < warmup:
            return peak * (step - first + 1) / warmup
        progress = (step - first - warmup) / max(1, length - warmup)
        return peak * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * progress)))

    def targets(texts):
        labels = torch.tensor([CLASSES.index(c) for t in texts for c in t], dtype=torch.long)
        return labels, torch.tensor([len(t) for t in texts], dtype=torch.long)

    check = read_data.Batches(backgrounds, None, args.seed, args.batch, stream=7)
    check_batches = [check[k] for k in range(4)]  # rendered plates never trained on

    def check_accuracy():
        net.eval()
        right = count = 0
        with torch.no_grad():
            for images, texts in check_batches:
                scores = net(torch.as_tensor(images)).squeeze(2)  # N x classes x columns
                for row, text in zip(scores.argmax(1).numpy(), texts):
                    read = "".join(CLASSES[c] for k, c in enumerate(row)
                                   if c != BLANK and (k == 0 or c != row[k - 1]))
                    right += read == text
                    count += 1
        net.train()
        return right / count

    train_started = time.time()
    phases = [(0, args.iterations, None)] if args.iterations else []
    if args.self_iterations:
        phases.append((args.iterations, total, "self"))
    stopped = False
    running = None
    for first, end, kind in phases:
        real = None
        if kind == "self":
            if args.before_self:
                read_export.export_onnx(net, args.before_self)
            patterns = [p for ps in read_export.region_patterns().values() for p in ps]
            readings, seen = read_data.confident_readings(net, args.data, patterns,
                                                          args.limit_photos or None)
            print(f"self-training on {len(readings)} plates of {seen} in the photographs "
                  f"({len(set(t for *_, t in readings))} texts), read with a score of at least "
                  f"{read_data.SELF_MIN_SCORE}", flush=True)
            real = read_data.RealPlates(readings) if readings else None
        batches = read_data.Batches(backgrounds, real, args.seed, args.batch,
                                    ramp=int(args.iterations * read_data.RAMP))
        loader = torch.utils.data.DataLoader(
            read_data.BatchRange(batches, first, end), batch_size=None, shuffle=False,
            num_workers=args.workers, worker_init_fn=worker_init)
        net.train()
        for step, (images, texts) in enumerate(loader, first):
            for group in optimizer.param_groups:
                group["lr"] = learning_rate(step)
            scores = net(torch.as_tensor(images)).squeeze(2)  # N x classes x columns
            log_probs = scores.permute(2, 0, 1).log_softmax(2)  # columns x N x classes
            labels, lengths = targets(texts)
            columns = torch.full((len(texts),), log_probs.shape[0], dtype=torch.long)
            loss = ctc(log_probs, labels, columns, lengths)
            optimizer.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(net.parameters(), 5.0)
            optimizer.step()
            value = float(loss)
            running = value if running is None else 0.98 * running + 0.02 * value
            minutes = (time.time() - train_started) / 60
            if step % 100 == 0 or step == total - 1:
                line = f"step {step} lr {learning_rate(step):.5f} loss {running:.4f}"
                if step % 1000 == 0 or step == total - 1:
                    line += f" rendered exact {check_accuracy():.3f}"
                print(f"{line} {minutes:.1f} min", flush=True)
            if minutes > args.minutes and step < total - 1:
                print(f"stopped at step {step} of {total} after {args.minutes} minutes: "
                      f"this model is not the one the iteration counts define", flush=True)
                stopped = True
                break
        if stopped:
            break
    print(f"trained in {(time.time() - train_started) / 60:.1f} min", flush=True)

    os.makedirs(args.out, exist_ok=True)
    if args.checkpoint:
        torch.save(net.state_dict(), args.checkpoint)
    onnx_path = os.path.join(args.out, "reader.onnx")
    read_export.export_onnx(net, onnx_path)
    difference = read_export.check_against_torch(net, onnx_path,
                                                 np.concatenate([b[0] for b in check_batches]))
    print(f"OpenCV dnn against torch: largest difference of the log-probabilities "
          f"{difference:.2e}", flush=True)
    if difference > 1e-3:
        raise SystemExit("the exported network does not match torch under OpenCV's dnn")
    read_export.write_golden(onnx_path, os.path.join(args.out, "reader.golden.txt"), args.data)
    print(f"wrote {onnx_path} ({os.path.getsize(onnx_path)} bytes) and reader.golden.txt "
          f"in {(time.time() - started) / 60:.1f} min", flush=True)


def worker_init(_):
    import cv2
    import torch
    cv2.setNumThreads(1)
    torch.set_num_threads(1)


if __name__ == "__main__":
    main(sys.argv[1:])
