#!/usr/bin/python3
"""Writes the PNG, JPEG and WebP cases of the picture reader tests into DIR,
made by ImageMagick, Pillow and cjpeg from one public picture, and lists them
in DIR/cases.tsv: file, frame, tolerance (exact: lossless and read whole;
close: lossy or shrunk on load), grey (the caption's grey mark)."""
import os
import subprocess
import sys

from PIL import Image

out = sys.argv[1]
source = sys.argv[2]  # a public picture, any size
cases = []


def case(name, frame=0, tolerance="exact", grey=0):
    cases.append((name, frame, tolerance, grey))


def magick(name, *args, src=None, **kw):
    subprocess.run(["convert", src or base_png, *args, os.path.join(out, name)], check=True)
    case(name, **kw)


def path(name):
    return os.path.join(out, name)


photo = Image.open(source).convert("RGB").resize((601, 401), Image.BOX)
base_png = path("base.png")
photo.save(base_png)
grey_image = photo.convert("L")
# An alpha that runs from clear to opaque across the picture, and a hole.
alpha = Image.linear_gradient("L").resize(photo.size).rotate(90, expand=False)
alpha.paste(0, (250, 150, 350, 250))
rgba = photo.copy()
rgba.putalpha(alpha)

# PNG: every colour type and depth, interlaced or not, tRNS.
for depth in (1, 2, 4, 8, 16):
    magick(f"grey{depth}.png", "-colorspace", "Gray", "-define", f"png:bit-depth={depth}",
           "-define", "png:color-type=0", grey=1)
magick("grey4-interlaced.png", "-colorspace", "Gray", "-interlace", "PNG",
       "-define", "png:bit-depth=4", "-define", "png:color-type=0", grey=1)
rgba.save(path("rgba8.png"))
case("rgba8.png")
grey_alpha = grey_image.copy()
grey_alpha.putalpha(alpha)
grey_alpha.save(path("grey-alpha8.png"))
case("grey-alpha8.png", grey=1)
magick("grey-alpha16.png", "-define", "png:bit-depth=16", "-define", "png:color-type=4",
       src=path("grey-alpha8.png"), grey=1)
magick("rgba16.png", "-define", "png:bit-depth=16", "-define", "png:color-type=6",
       src=path("rgba8.png"))
magick("rgba16-interlaced.png", "-interlace", "PNG", "-define", "png:bit-depth=16",
       "-define", "png:color-type=6", src=path("rgba8.png"))
for depth, colours in ((1, 2), (2, 4), (4, 16), (8, 256)):
    palette = photo.quantize(colours)
    palette.save(path(f"palette{depth}.png"), bits=depth)
    case(f"palette{depth}.png")
palette = photo.quantize(64)
palette.save(path("palette-trns.png"), transparency=bytes([0] * 8 + [128] * 8 + [255] * 48))
case("palette-trns.png")
photo.save(path("rgb8.png"))
case("rgb8.png")
magick("rgb16.png", "-define", "png:bit-depth=16", "-define", "png:color-type=2")
magick("rgb8-interlaced.png", "-interlace", "PNG", "-define", "png:color-type=2")
photo.resize((37, 23), Image.BOX).save(path("rgb8-interlaced-small.png"), interlace=1)
# Pillow writes no interlaced PNG; ImageMagick does.
magick("rgb8-interlaced-odd.png", "-resize", "37x23!", "-interlace", "PNG")
photo.save(path("rgb-trns.png"), transparency=photo.getpixel((0, 0)))
case("rgb-trns.png")
grey_image.save(path("grey-trns.png"), transparency=grey_image.getpixel((0, 0)))
case("grey-trns.png", grey=1)

# JPEG: subsamplings, progressive, grey, CMYK (Pillow: Adobe's inverted form)
# and YCCK (ImageMagick), restart markers (cjpeg).
for sampling, label in ((0, "444"), (1, "422"), (2, "420")):
    photo.save(path(f"photo-{label}.jpeg"), quality=90, subsampling=sampling)
    case(f"photo-{label}.jpeg", tolerance="close")
photo.save(path("photo-progressive.jpeg"), quality=90, progressive=True)
case("photo-progressive.jpeg", tolerance="close")
grey_image.save(path("photo-grey.jpeg"), quality=90)
case("photo-grey.jpeg", tolerance="close", grey=1)
photo.convert("CMYK").save(path("photo-cmyk.jpeg"), quality=90)
case("photo-cmyk.jpeg", tolerance="close")
magick("photo-ycck.jpeg", "-colorspace", "CMYK", "-quality", "90", tolerance="close")
photo.save(path("base.ppm"))
subprocess.run(["cjpeg", "-quality", "90", "-restart", "1", "-outfile", path("photo-restart.jpeg"),
                path("base.ppm")], check=True)
case("photo-restart.jpeg", tolerance="close")
big = photo.resize((2404, 1604), Image.BICUBIC)
big.save(path("photo-big.jpeg"), quality=90)
case("photo-big.jpeg", tolerance="close")
# Large enough to be decoded at 1/8 (twice the sample grid), as photos are;
# and turned (orientation 5: transposed) and mirrored (2), each shrunk pixel
# weighed into sample pixels across the grid's other axis, or counted from
# the other end.
huge = Image.open(source).convert("RGB").resize((3600, 2400), Image.BICUBIC)
huge.save(path("photo-huge.jpeg"), quality=90)
case("photo-huge.jpeg", tolerance="close")
for value in (2, 5):
    exif = Image.Exif()
    exif[0x0112] = value
    huge.save(path(f"photo-huge-turned{value}.jpeg"), quality=90, exif=exif)
    case(f"photo-huge-turned{value}.jpeg", tolerance="close")

# Every Exif orientation, in each format that carries one.
small = photo.resize((300, 200), Image.BOX)
for value in range(1, 9):
    exif = Image.Exif()
    exif[0x0112] = value
    small.save(path(f"turned{value}.jpeg"), quality=95, exif=exif)
    case(f"turned{value}.jpeg", tolerance="close")
    small.save(path(f"turned{value}.png"), exif=exif)
    case(f"turned{value}.png")
    small.save(path(f"turned{value}.webp"), lossless=True, exif=exif)
    case(f"turned{value}.webp", tolerance="close")

# WebP: lossy, lossless, alpha, animated.
photo.save(path("photo-lossy.webp"), quality=90)
case("photo-lossy.webp", tolerance="close")
photo.save(path("photo-lossless.webp"), lossless=True)
case("photo-lossless.webp", tolerance="close")
rgba.save(path("alpha-lossy.webp"), quality=90)
case("alpha-lossy.webp", tolerance="close")
rgba.save(path("alpha-lossless.webp"), lossless=True)
case("alpha-lossless.webp", tolerance="close")
frames = [photo, photo.rotate(180), Image.new("RGB", photo.size, (200, 40, 90))]
# Every frame a key frame: the n-th frame is whole on its own.
frames[0].save(path("animated.webp"), save_all=True, append_images=frames[1:], lossless=True,
               kmin=0, kmax=1)
for frame in (0, 2, 3):
    case("animated.webp", frame=frame, tolerance="close")
frames[0].save(path("animated.png"), save_all=True, append_images=frames[1:])
case("animated.png")

with open(path("cases.tsv"), "w") as listing:
    for name, frame, tolerance, grey in cases:
        listing.write(f"{name}\t{frame}\t{tolerance}\t{grey}\n")
