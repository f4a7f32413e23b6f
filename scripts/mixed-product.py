#!/usr/bin/env python3
"""Writes a generated product of mixed files, the same bytes on every machine:

    mixed-product.py ROOT MEGABYTES

264 files in 12 x 5 folders: half text (lines of words, like sources, logs and
documents), half binary (records of small numbers with noise, like program and
data files; a quarter of all files random, like packed media).  The benchmarks
pack and install it.
"""
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2]) * 1000 * 1000
rng = random.Random(20261213)
words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 11)))
         for _ in range(4000)]
count = 264
for i in range(count):
    size = total // count
    folder = os.path.join(root, f"part{i % 12:02d}", f"sub{i % 5}")
    os.makedirs(folder, exist_ok=True)
    if i % 2 == 0:
        # Text: lines of words, like sources, logs and documents.
        out, made = [], 0
        while made < size:
            line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + "\n"
            out.append(line)
            made += len(line)
        data = "".join(out).encode()[:size]
        name = f"doc{i:03d}.txt"
    else:
        # Binary: records of small numbers and tables with noise, like program
        # files and data files; a quarter of them random, like packed media.
        if i % 4 == 1:
            data = rng.randbytes(size)
        else:
            parts, made = [], 0
            while made < size:
                n = rng.randint(16, 512)
                chunk = bytes(rng.choice((0, 0, 0, 1, 2, 255, rng.randrange(256))) for _ in range(n))
                parts.append(chunk)
                made += n
            data = b"".join(parts)[:size]
        name = f"data{i:03d}.bin"
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
    os.utime(os.path.join(folder, name), (1700000000, 1700000000))
