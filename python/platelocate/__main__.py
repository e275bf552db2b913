"""python3 -m platelocate: the lines of platelocate-batch for files and folders, through the
module. platelocate-batch is the tool for large runs (memory budget, shards, reports)."""

from __future__ import annotations

import argparse
import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor
from typing import Optional, Sequence

from . import Error, _platelocate

PROGRAM = "python3 -m platelocate"


def _arguments() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Finds the plates in photographs and videos and prints one JSON object per "
                    "photograph or analysed frame, in the order of the input, as "
                    "platelocate-batch does. A PATH is a file or a folder, searched for image "
                    "and video files. Exit status: 0 when every input was used, 1 when one "
                    "could not be (or there was none), 2 for wrong arguments or a model that "
                    "cannot be loaded.")
    parser.add_argument("paths", metavar="PATH", nargs="+", type=os.fsencode)
    parser.add_argument("--method", default="edges",
                        help=f"how plates are found: {', '.join(_platelocate.METHODS)} "
                             "(default: edges)")
    parser.add_argument("--model", metavar="FILE", type=os.fsencode,
                        help="the learned method's model (default: the installed one)")
    parser.add_argument("--min-score", metavar="S",
                        help="the learned method's minimum score, from 0 to 1 (default 0.55)")
    parser.add_argument("--set", metavar="NAME=VALUE", action="append", default=[],
                        help="change one of the edge method's settings (repeatable; "
                             "platelocate-batch --help lists them)")
    parser.add_argument("--truth", action="store_true",
                        help="compare with the ground truth NAME.txt beside each photograph")
    parser.add_argument("--every", metavar="N", help="analyse every Nth frame of a video")
    parser.add_argument("--start", metavar="S", help="begin S seconds into a video")
    parser.add_argument("--duration", metavar="D", help="analyse D seconds of a video")
    parser.add_argument("-j", "--jobs", metavar="N", type=int, default=os.cpu_count() or 1,
                        help="photographs located at once (default: one per core)")
    parser.add_argument("--version", action="version", version=_platelocate.__version__)
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    parser = _arguments()
    args = parser.parse_args(argv)
    if args.jobs < 1:
        print(f"{PROGRAM}: --jobs wants a whole number of at least 1, not '{args.jobs}'",
              file=sys.stderr)
        return 2
    settings = {}
    for setting in args.set:
        name, equals, value = setting.partition("=")
        if not equals:
            print(f"{PROGRAM}: --set wants NAME=VALUE, not '{setting}'", file=sys.stderr)
            return 2
        settings[name] = value
    if b"-" in args.paths:
        print(f"{PROGRAM}: give the paths themselves, not '-' (platelocate-batch reads a list "
              "on standard input)", file=sys.stderr)
        return 2
    options = (args.method, settings, args.model, args.min_score)
    selection = (args.every, args.start, args.duration)
    try:
        # the model is loaded once, before the first photograph
        _platelocate._check_options(*options, *selection, load=True, command_line=True)
        items = _platelocate._expand_inputs(args.paths)
    except Error as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2
    if not items:
        print(f"{PROGRAM}: no photographs", file=sys.stderr)
        return 1
    if args.jobs > 1:
        _platelocate._set_library_threads(1)

    def item_lines(item: tuple[bytes, str, bool]) -> list[str]:
        path, error, video = item
        if video:
            return _platelocate._video_lines(path, error, *options, *selection)
        return [_platelocate._photo_line(path, error, args.method, args.truth, settings,
                                         args.model, args.min_score)]

    failed = False
    pool = ThreadPoolExecutor(max_workers=args.jobs)
    try:
        for lines in pool.map(item_lines, items):
            for line in lines:
                failed = failed or "error" in json.loads(line)
                sys.stdout.write(line)
        sys.stdout.flush()
    except OSError:
        # a full disk, a closed descriptor, a pipe whose reader has gone: nothing more is
        # written there, not even at the interpreter's exit
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        print(f"{PROGRAM}: could not write the results to standard output", file=sys.stderr)
        return 1
    finally:
        pool.shutdown(cancel_futures=True)
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main())
