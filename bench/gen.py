#!/usr/bin/env python3
"""Deterministic benchmark inputs: gen.py KIND SIZE SEED OLD NEW.

random:  OLD is random bytes; NEW is OLD with scattered inserts, deletes and changes.
zeros:   OLD is all zeros; NEW is OLD with edits.
pattern: OLD repeats a short pattern; NEW is OLD with edits.
"""
import random
import sys


def edited(rng, old, count):
    out = bytearray()
    # Edit points in ascending order, spread over the whole file.
    points = sorted(rng.randrange(len(old)) for _ in range(count))
    last = 0
    for p in points:
        if p < last:
            continue
        out += old[last:p]
        kind = rng.randrange(3)
        n = rng.randrange(1, 200)
        if kind == 0:      # insert
            out += rng.randbytes(n)
            last = p
        elif kind == 1:    # delete
            last = min(len(old), p + n)
        else:              # change
            out += rng.randbytes(n)
            last = min(len(old), p + n)
    out += old[last:]
    return bytes(out)


def main():
    kind, size, seed, old_path, new_path = sys.argv[1:6]
    size = int(size)
    rng = random.Random(int(seed))
    if kind == "random":
        old = rng.randbytes(size)
        edits = 800
    elif kind == "zeros":
        old = bytes(size)
        edits = 200
    elif kind == "pattern":
        pattern = rng.randbytes(13)
        old = (pattern * (size // len(pattern) + 1))[:size]
        edits = 200
    else:
        sys.exit("unknown kind " + kind)
    new = edited(rng, old, edits)
    with open(old_path, "wb") as f:
        f.write(old)
    with open(new_path, "wb") as f:
        f.write(new)


if __name__ == "__main__":
    main()
