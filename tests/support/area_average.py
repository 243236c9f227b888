#!/usr/bin/python3
"""The independent expectation of a cell: each picture decoded whole by
Pillow, turned by its Exif orientation (ImageOps.exif_transpose), alpha
composited on white, then area-averaged to the sample grid of a cell of
SAMPLE_WIDTH x SAMPLE_HEIGHT: the picture scaled to fit (never enlarged) and
centred, shown pixel (x, y) in sample pixel (margin + x * to // from, ...;
the last pixels of a side that is no whole number of steps in the last one),
each sample pixel the truncated mean of the pixels in it, white where none is.

  area_average.py SAMPLE_WIDTH SAMPLE_HEIGHT LIST OUT_DIR

LIST holds one "file<TAB>frame" a line; for each, OUT_DIR/<n>.rgb (the colour
averages, 3 bytes a sample pixel, row by row), OUT_DIR/<n>.grey (the grey
averages, each pixel's level (r + g + b) // 3) and OUT_DIR/<n>.size (the
size as shown) are written, n the line number from 0; a picture Pillow cannot
read gets OUT_DIR/<n>.none instead."""
import sys

import numpy as np
from PIL import Image, ImageOps

sample_width, sample_height = int(sys.argv[1]), int(sys.argv[2])
listing, out = sys.argv[3], sys.argv[4]


def decoded(name, frame):
    image = Image.open(name)
    if frame > 1:
        image.seek(frame - 1)
    image.load()
    image = ImageOps.exif_transpose(image)
    if image.mode in ("I", "I;16", "I;16B"):
        values = np.asarray(image, dtype=np.int64)
        level = (values >> 8).astype(np.float64)
        opaque = np.ones_like(level)
        if "transparency" in image.info:
            opaque[values == image.info["transparency"]] = 0
        colour = np.stack([level] * 3, axis=-1)
    else:
        rgba = np.asarray(image.convert("RGBA"), dtype=np.float64)
        colour, opaque = rgba[..., :3], rgba[..., 3] / 255
    on_white = colour * opaque[..., None] + 255 * (1 - opaque[..., None])
    return np.floor(on_white + 0.5).astype(np.int64)


def sample_index(width, height):
    if height * sample_width >= width * sample_height:
        to, whole = sample_height, height
    else:
        to, whole = sample_width, width
    to = min(to, whole)
    scaled_width, scaled_height = max(to * width // whole, 1), max(to * height // whole, 1)
    left = (sample_width - scaled_width) // 2
    top = (sample_height - scaled_height) // 2
    # The last pixels of a side that is no whole number of steps join the last step.
    columns = left + np.minimum(np.arange(width) * to // whole, scaled_width - 1)
    rows = top + np.minimum(np.arange(height) * to // whole, scaled_height - 1)
    return rows[:, None] * sample_width + columns[None, :]


def averages(values, index):
    cells = sample_width * sample_height
    counts = np.bincount(index.ravel(), minlength=cells)
    sums = np.bincount(index.ravel(), weights=values.ravel().astype(np.float64), minlength=cells)
    mean = np.where(counts > 0, np.floor(sums / np.maximum(counts, 1) + 1e-9), 255)
    return mean.astype(np.uint8).reshape(sample_height, sample_width)


with open(listing) as lines:
    for n, line in enumerate(lines):
        name, frame = line.rstrip("\n").split("\t")
        try:
            pixels = decoded(name, int(frame))
        except Exception as error:  # Pillow refuses it: nothing to compare with
            open(f"{out}/{n}.none", "w").write(str(error))
            continue
        height, width = pixels.shape[:2]
        index = sample_index(width, height)
        colour = np.stack([averages(pixels[..., c], index) for c in range(3)], axis=-1)
        grey = averages(pixels.sum(axis=-1) // 3, index)
        open(f"{out}/{n}.rgb", "wb").write(colour.tobytes())
        open(f"{out}/{n}.grey", "wb").write(grey.tobytes())
        open(f"{out}/{n}.size", "w").write(f"{width} {height}")
