#!/usr/bin/env python3
"""Prints the caption glyphs of the 5x8 font as Pillow's PCF reader sees them.

    font_glyphs.py FONT.pcf.gz

One line per character of the eight-bit character sets below that falls in the
blocks the captions draw beyond ASCII: its code point and the five column bytes
of its glyph in hexadecimal (bit r is the pixel in caption line r, line 0 on
top), or "none" when the font has no glyph for it. Pillow's reader takes eight-
bit character sets only, so the sets together stand for the blocks.
"""
import gzip
import io
import sys

from PIL import PcfFontFile

CHARSETS = [
    "iso8859-1", "iso8859-2", "iso8859-3", "iso8859-4", "iso8859-5", "iso8859-7",
    "iso8859-9", "iso8859-10", "iso8859-13", "iso8859-14", "iso8859-15", "iso8859-16",
    "cp1250", "cp1251", "cp1253", "cp1257", "cp866", "koi8-r", "koi8-u", "mac-cyrillic",
    "mac-greek", "mac-latin2", "cp737", "cp775", "cp852", "cp855", "cp869",
]
BLOCKS = [(0x00A0, 0x017F), (0x0370, 0x04FF)]
ASCENT = 7  # rows above the baseline in the 8-pixel cell


def in_blocks(code):
    return any(first <= code <= last for first, last in BLOCKS)


def column_bytes(glyph):
    _advance, (left, top, _right, _bottom), (_x0, _y0, width, height), image = glyph
    columns = [0] * 5
    for y in range(height):
        for x in range(width):
            if image.getpixel((x, y)):
                column, line = left + x, ASCENT + top + y
                if not (0 <= column < 5 and 0 <= line < 8):
                    raise SystemExit("ink outside the 5 x 8 cell")
                columns[column] |= 1 << line
    return columns


def main():
    data = gzip.decompress(open(sys.argv[1], "rb").read())
    seen = {}
    for charset in CHARSETS:
        font = PcfFontFile.PcfFontFile(io.BytesIO(data), charset)
        for byte in range(0x80, 0x100):
            try:
                code = ord(bytes([byte]).decode(charset))
            except UnicodeDecodeError:
                continue
            if not in_blocks(code) or code in seen:
                continue
            glyph = font.glyph[byte]
            seen[code] = column_bytes(glyph) if glyph else None
    for code in sorted(seen):
        columns = seen[code]
        shown = " ".join(f"{c:02X}" for c in columns) if columns is not None else "none"
        print(f"{code:04X} {shown}")


if __name__ == "__main__":
    main()
