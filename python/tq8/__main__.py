# SPDX-License-Identifier: BSD-2-Clause
"""python -m tq8: the package's file functions from the command line, for
where the tq8 command is not installed.

    python -m tq8 encode speech.wav speech.tq8     # Ogg TQ8 (.tqs: slots)
    python -m tq8 decode speech.tq8 speech.out.wav # or .raw; --enhance for listening
    python -m tq8 info speech.tq8                  # one JSON object per file

Exit status 0 on success, 1 when a file cannot be coded (with the reason on
standard error), 2 for bad arguments.
"""

from __future__ import annotations

import argparse
import json
import sys
from typing import Dict, List, Optional

import tq8

PROG = "python -m tq8"


def _tags(pairs: List[str]) -> Optional[Dict[str, str]]:
    tags: Dict[str, str] = {}
    for pair in pairs:
        name, equals, value = pair.partition("=")
        if not equals or not name:
            raise ValueError(f"a tag is NAME=VALUE, not '{pair}'")
        tags[name] = value
    return tags or None


def _encode(args: argparse.Namespace) -> None:
    tq8.encode_file(args.input, args.output, container=args.container, tags=_tags(args.tag))


def _decode(args: argparse.Namespace) -> None:
    tq8.decode_file(args.input, args.output, warp=args.warp, enhance=args.enhance)


def _info(args: argparse.Namespace) -> None:
    for name in args.input:
        with open(name, "rb") as f:
            summary = tq8.info(f.read())
        print(json.dumps({"file": name, **summary}))


def _parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(prog=PROG, description="Encode, decode and inspect TQ8 files.")
    parser.add_argument("--version", action="version", version=f"tq8 {tq8.__version__}")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    encode = commands.add_parser("encode", help="encode an audio file (any rate and channels)",
                                 description="Encode an audio file: Ogg TQ8 for an OUTPUT ending in .tq8, "
                                             "else .TQS slots, as tq8 encode does.")
    encode.add_argument("input", metavar="INPUT")
    encode.add_argument("output", metavar="OUTPUT")
    encode.add_argument("--container", choices=("ogg", "tqs"), help="the container, whatever OUTPUT's name")
    encode.add_argument("--tag", action="append", default=[], metavar="NAME=VALUE",
                        help="a tag of an Ogg TQ8 file (repeatable)")
    encode.set_defaults(run=_encode)

    decode = commands.add_parser("decode", help="decode a coded file to .wav or .raw",
                                 description="Decode an Ogg TQ8 or .TQS file to 16-bit 8000 Hz mono "
                                             "samples: a .wav file, or headerless .raw by OUTPUT's name.")
    decode.add_argument("input", metavar="INPUT")
    decode.add_argument("output", metavar="OUTPUT")
    decode.add_argument("--warp", type=float, default=1.0,
                        help="stretch time by this factor (0.2 .. 5.0) without changing pitch")
    decode.add_argument("--enhance", action="store_true",
                        help="enhance the speech for listening: restore the level and spectral balance the decoder loses "
                             "(the samples are then not the decoder's exact output)")
    decode.set_defaults(run=_decode)

    info = commands.add_parser("info", help="print what coded files hold, as JSON",
                               description="Print what each coded file holds: one JSON object per file, "
                                           "the keys of tq8 info --json.")
    info.add_argument("input", metavar="INPUT", nargs="+")
    info.set_defaults(run=_info)
    return parser


def main(argv: Optional[List[str]] = None) -> int:
    args = _parser().parse_args(argv)
    try:
        args.run(args)
    except OSError as e:
        # The extension's errors carry the whole message; Python's own name the file.
        text = f"cannot open '{e.filename}': {e.strerror}" if e.filename else (e.strerror or str(e))
        print(f"{PROG} {args.command}: {text}", file=sys.stderr)
        return 1
    except ValueError as e:
        print(f"{PROG} {args.command}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
