#!/usr/bin/env python3
"""Writes the seed corpus of command_loop_fuzzer: valid C64 exchanges in the fuzzer's input
form (chunks of a length byte and that many bytes; length 0 is a silence past the time-out).
Run from anywhere: fuzz/make_seeds.py writes fuzz/corpus/command_loop/."""
import functools
import os

ATTENTION = bytes([0x10])
OK = bytes([0x80, 0x80, 0x00])
END = bytes([0x81, 0x81, 0x00])
SILENCE = b""


def packet(kind, data):
    check = functools.reduce(lambda a, b: a ^ b, data, 0)
    return bytes([kind ^ len(data), kind, len(data), check]) + data


def seed(*chunks):
    return b"".join(bytes([len(c)]) + c for c in chunks)


SEEDS = {
    "load": seed(ATTENTION, packet(1, b"hello.prg"), OK, OK),
    "load-wildcard": seed(ATTENTION, packet(1, b"*.prg"), OK, OK, OK),
    "save": seed(ATTENTION, packet(2, b"new.prg"), packet(0, b"abc"), END),
    "save-replace": seed(ATTENTION, packet(2, b"readme.txt"), packet(0, bytes(range(1, 200))),
                         packet(0, b"tail"), END),
    "save-stalled": seed(ATTENTION, packet(2, b"games/new.prg"), packet(0, b"abc"), SILENCE,
                         packet(0, b"late"), END),
    "pc-directory": seed(ATTENTION, packet(3, b"$"), *[OK] * 16),
    "disk-directory": seed(ATTENTION, packet(4, b"$"), *[OK] * 16),
    "delete": seed(ATTENTION, packet(5, b"s:readme.txt")),
    "rename": seed(ATTENTION, packet(6, b"r:hello.prg,other.prg")),
    "current-path": seed(ATTENTION, packet(7, b"$"), OK),
    "change-dir": seed(ATTENTION, packet(8, b"cdgames"), ATTENTION, packet(7, b"$"), OK,
                       ATTENTION, packet(1, b"old.prg"), OK, OK),
    "change-drive": seed(ATTENTION, packet(8, b"cdc:"), ATTENTION, packet(8, b"cdd:")),
    "make-dir": seed(ATTENTION, packet(9, b"mdnew"), ATTENTION, packet(8, b"cdnew"),
                     ATTENTION, packet(2, b"in.prg"), packet(0, b"x"), END),
    "traversal": seed(ATTENTION, packet(1, b"../sentinel/secret.txt"), ATTENTION,
                      packet(8, b"cd../sentinel"), ATTENTION, packet(6, b"r:hello.prg,../x")),
    "probes-then-command": seed(bytes([0x55, 0x55, 0x00, 0xFF]), ATTENTION,
                                packet(7, b"$"), OK),
    # Attention bytes fill the server's ring faster than it can refuse them: it works through
    # them for seconds after the line has gone quiet.
    "attention-backlog": seed(ATTENTION * 255),
    "bad-checks": seed(ATTENTION, bytes([0x00, 0x01, 0x05, 0x00]) + b"hello",
                       ATTENTION, packet(2, b"x.prg"), bytes([0x03, 0x00, 0x03, 0x00]) + b"abc"),
}


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "command_loop")
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
