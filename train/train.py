"""Train the plate network from scratch and export models/plates.onnx and its golden file.

    /usr/bin/python3 train/train.py --data ../shared/data/train --out models

The run is fixed by its seed, its iteration count and its thread count; --minutes only stops
a run that would overrun (and says so), which makes that run's model a different one.
"""
import argparse
import math
import os
import sys
import time

THREADS_DEFAULT = 6


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--data", required=True, help="folder of training photographs")
    parser.add_argument("--out", required=True, help="folder for plates.onnx and plates.golden.txt")
    parser.add_argument("--iterations", type=int, default=2500)
    parser.add_argument("--minutes", type=float, default=88.0,
                        help="stop training after this long even if iterations remain")
    parser.add_argument("--limit-photos", type=int, default=0, help="use only this many photographs")
    parser.add_argument("--threads", type=int, default=THREADS_DEFAULT)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--batch", type=int, default=16)
    parser.add_argument("--workers", type=int, default=4, help="augmentation processes")
    parser.add_argument("--mine-at", default="0.3,0.6",
                        help="look for false plates after these fractions of the iterations "
                             "(comma-separated; 0: never)")
    parser.add_argument("--tighten", action=argparse.BooleanOptionalAction, default=True,
                        help="shrink the loose folders' boxes about their centres")
    parser.add_argument("--mix", action="append", default=[], metavar="NAME=VALUE",
                        help="change one share of the training mix (data.MIX), such as "
                             "cover=0.3 or regions.us=0.5")
    parser.add_argument("--bank", type=int, default=0,
                        help="rendered plates per region (default: data.BANK)")
    parser.add_argument("--checkpoint", default="", help="also save the torch weights here")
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
    import data
    import export
    from loss import detection_loss
    from model import PlateNet, gflop, parameter_count

    torch.set_num_threads(args.threads)
    cv2.setNumThreads(1)
    torch.manual_seed(args.seed)
    np.random.seed(args.seed)

    started = time.time()
    photos = data.Photos(args.data, args.limit_photos or None, args.tighten,
                         parse_mix(args.mix, data.MIX), args.seed, args.bank)
    print(f"{len(photos.images)} photographs, {sum(len(b) for b in photos.boxes)} plates, "
          f"read in {time.time() - started:.0f} s", flush=True)

    started_bank = time.time()
    data.fill_bank(photos, args.workers)
    print(f"rendered {photos.bank} plates of each region in {time.time() - started_bank:.0f} s",
          flush=True)

    # channels_last: torch's CPU convolutions train about a quarter faster in this layout
    net = PlateNet().to(memory_format=torch.channels_last)
    print(f"{parameter_count(net)} parameters, {gflop(net, 384, 640):.2f} GFLOP at 640 x 384",
          flush=True)
    net.train()
    peak_lr, warmup = 3e-3, min(200, max(1, args.iterations // 10))
    optimizer = torch.optim.AdamW(net.parameters(), lr=peak_lr, weight_decay=1e-4)

    def learning_rate(step):
        if step < warmup:
            return peak_lr * (step + 1) / warmup
        progress = (step - warmup) / max(1, args.iterations - warmup)
        return peak_lr * (0.02 + 0.98 * 0.5 * (1 + math.cos(math.pi * progress)))

    # Training runs in phases; before each but the first, the network so far looks for false
    # plates in the training photographs, and a share of the later crops is centred on them.
    fractions = sorted(float(f) for f in args.mine_at.split(",") if 0 < float(f) < 1)
    steps = [0] + sorted(set(int(args.iterations * f) for f in fractions)) + [args.iterations]
    phases = [(a, b) for a, b in zip(steps, steps[1:]) if b > a]
    train_started = time.time()
    running = None
    stopped = False
    for first, end in phases:
        if first:
            net.eval()
            photos.hard = data.hard_negatives(photos, lambda image, score: detect(net, image, score))
            net.train()
            print(f"mined {len(photos.hard)} false plates in "
                  f"{len(set(k for k, *_ in photos.hard))} photographs", flush=True)
        samples = data.Samples(photos, first * args.batch, (end - first) * args.batch, args.seed)
        loader = torch.utils.data.DataLoader(
            samples, batch_size=args.batch, shuffle=False, collate_fn=data.collate,
            num_workers=args.workers, worker_init_fn=worker_init)
        net.train()
        for step, (images, heat, mask, positives) in enumerate(loader, first):
            for group in optimizer.param_groups:
                group["lr"] = learning_rate(step)
            score, offset, size = net(images.contiguous(memory_format=torch.channels_last))
            loss, parts = detection_loss(score, offset, size, heat, mask, positives)
            optimizer.zero_grad()
            loss.backward()
            torch.nn.utils.clip_grad_norm_(net.parameters(), 10.0)
            optimizer.step()
            running = np.array(parts) if running is None else 0.95 * running + 0.05 * np.array(parts)
            minutes = (time.time() - train_started) / 60
            if step % 50 == 0 or step == args.iterations - 1:
                print(f"step {step} lr {learning_rate(step):.5f} focal {running[0]:.3f} "
                      f"offset {running[1]:.3f} size {running[2]:.3f} giou {running[3]:.3f} "
                      f"{minutes:.1f} min", flush=True)
            if minutes > args.minutes and step < args.iterations - 1:
                print(f"stopped at step {step} of {args.iterations} after {args.minutes} minutes: "
                      f"this model is not the one the iteration count defines", flush=True)
                stopped = True
                break
        if stopped:
            break
    print(f"trained in {(time.time() - train_started) / 60:.1f} min", flush=True)

    os.makedirs(args.out, exist_ok=True)
    if args.checkpoint:
        torch.save(net.state_dict(), args.checkpoint)
    onnx_path = os.path.join(args.out, "plates.onnx")
    net = net.to(memory_format=torch.contiguous_format)
    export.export_onnx(net, onnx_path)
    checks = [cv2.imread(os.path.join(export.REPOSITORY, export.SAMPLE))] + photos.images[:2]
    difference = export.check_against_torch(net, onnx_path, checks)
    print(f"OpenCV dnn against torch: largest difference {difference:.2e}", flush=True)
    if difference > 1e-3:
        raise SystemExit("the exported network does not match torch under OpenCV's dnn")
    export.write_golden(onnx_path, os.path.join(args.out, "plates.golden.txt"), args.data)
    print(f"wrote {onnx_path} ({os.path.getsize(onnx_path)} bytes) and plates.golden.txt "
          f"in {(time.time() - started) / 60:.1f} min", flush=True)


def parse_mix(settings, defaults):
    """data.MIX with NAME=VALUE changes; regions.NAME changes one design's share."""
    mix = {k: (dict(v) if isinstance(v, dict) else v) for k, v in defaults.items()}
    for setting in settings:
        name, _, value = setting.partition("=")
        group, _, key = name.partition(".")
        if group not in mix or bool(key) != isinstance(mix[group], dict):
            raise SystemExit(f"--mix {setting}: no such share (names: {', '.join(mix)})")
        if key:
            mix[group][key] = float(value)
        else:
            mix[group] = float(value)
    return mix


def detect(net, image, min_score):
    """Plates the network in training finds in one BGR photograph, as the detector decodes."""
    import torch
    import decode
    from model import Exported
    blob, s = decode.preprocess(image, decode.TRAIN_MIN_SIDE)
    with torch.no_grad():
        out = Exported(net)(torch.from_numpy(blob)).numpy()
    # mined as the model card's runs were: after the suppression of float boxes alone (the
    # detector's second one, of rounded boxes, came later and is for its callers)
    height, width = image.shape[:2]
    return [decode.integer_box(box, width, height) + (score,)
            for box, score in decode.decode_float(out, s, width, height, min_score)]


def worker_init(_):
    import cv2
    import torch
    cv2.setNumThreads(1)
    torch.set_num_threads(1)


if __name__ == "__main__":
    main(sys.argv[1:])
