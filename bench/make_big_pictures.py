#!/usr/bin/python3
"""Writes the large pictures and the decompression bombs of bench/picture_memory
into DIR, row by row (none of them is ever whole in memory here either):
  big.png     20000 x 20000 RGB, a smooth pattern with noise
  big.ppm     12000 x 9000, for cjpeg to make big.jpeg (baseline, quality 90)
  bomb.png    65535 x 65535 grey of 1 bit, all zeros (about 0.5 MB)
  bomb.jpeg   a 16 x 16 baseline JPEG whose frame header claims 65500 x 65500
The 16383 x 16383 WebP is made by Pillow from a picture of that size."""
import os
import struct
import subprocess
import sys
import zlib

import numpy as np

out = sys.argv[1]


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(name, width, height, depth, colour_type, rows, level):
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)))
        packer = zlib.compressobj(level)
        pending = b""
        for row in rows:
            pending += packer.compress(b"\x00" + row)
            if len(pending) > 1 << 20:
                f.write(chunk(b"IDAT", pending))
                pending = b""
        pending += packer.flush()
        f.write(chunk(b"IDAT", pending))
        f.write(chunk(b"IEND", b""))


def pattern(width, height):
    x = np.arange(width, dtype=np.int64)
    generator = np.random.default_rng(7)
    for y in range(height):
        noise = generator.integers(0, 24, size=(width, 3))
        row = np.stack([(x * 255 // width), np.full(width, y * 255 // height), (x + y) % 256], axis=-1)
        yield np.clip(row + noise - 12, 0, 255).astype(np.uint8).tobytes()


which = sys.argv[2:] or ["png", "ppm", "bomb.png", "bomb.jpeg", "webp"]
if "png" in which:
    png("big.png", 20000, 20000, 8, 2, pattern(20000, 20000), 1)
if "bomb.png" in which:
    zeros = bytes(65535 // 8 + 1)
    png("bomb.png", 65535, 65535, 1, 0, (zeros for _ in range(65535)), 9)
if "ppm" in which:
    with open(os.path.join(out, "big.ppm"), "wb") as f:
        f.write(b"P6\n12000 9000\n255\n")
        for row in pattern(12000, 9000):
            f.write(row)
    subprocess.run(["cjpeg", "-quality", "90", "-outfile", os.path.join(out, "big.jpeg"),
                    os.path.join(out, "big.ppm")], check=True)
    os.remove(os.path.join(out, "big.ppm"))
if "bomb.jpeg" in which:
    from PIL import Image
    small = os.path.join(out, "small.jpeg")
    Image.new("RGB", (16, 16), (90, 120, 200)).save(small, quality=90)
    data = bytearray(open(small, "rb").read())
    sof = data.find(b"\xff\xc0")
    data[sof + 5:sof + 9] = struct.pack(">HH", 65500, 65500)
    open(os.path.join(out, "bomb.jpeg"), "wb").write(data)
    os.remove(small)
if "webp" in which:
    from PIL import Image
    side = 16383
    picture = Image.linear_gradient("L").resize((side, side)).convert("RGB")
    picture.save(os.path.join(out, "big.webp"), quality=80, method=0)
