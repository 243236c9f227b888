#!/usr/bin/env python3
"""Writes tessella/font_5x8.cpp, the caption glyphs beyond ASCII, from the X11
misc-fixed 5x8 font (Debian package xfonts-base).

    tools/make_font_table.py [/usr/share/fonts/X11/misc/5x8.pcf.gz] > tessella/font_5x8.cpp

The PCF file is read here with nothing but the Python standard library; the
tests read the same file through Pillow's PCF reader to check the table.
"""
import gzip
import struct
import sys

# The blocks the captions draw, beyond ASCII (whose glyphs stay the program's own).
BLOCKS = [
    (0x00A0, 0x00FF, "Latin-1 Supplement"),
    (0x0100, 0x017F, "Latin Extended-A"),
    (0x0370, 0x03FF, "Greek and Coptic"),
    (0x0400, 0x04FF, "Cyrillic"),
]
CELL_COLUMNS = 5
CELL_ROWS = 8

PCF_PROPERTIES = 1 << 0
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BYTE_MASK = 1 << 2       # multi-byte numbers most significant byte first
PCF_BIT_MASK = 1 << 3        # bits of a bitmap byte most significant first
PCF_COMPRESSED_METRICS = 0x100


class Table:
    """One table of the file: its format and a reader of its numbers."""

    def __init__(self, data, offset):
        self.data = data
        (self.format,) = struct.unpack_from("<I", data, offset)
        self.order = ">" if self.format & PCF_BYTE_MASK else "<"
        self.at = offset + 4

    def read(self, code):
        values = struct.unpack_from(self.order + code, self.data, self.at)
        self.at += struct.calcsize(self.order + code)
        return values if len(values) > 1 else values[0]


def tables(data):
    if data[:4] != b"\x01fcp":
        sys.exit("not a PCF file")
    (count,) = struct.unpack_from("<I", data, 4)
    found = {}
    for i in range(count):
        kind, _, _, offset = struct.unpack_from("<IIII", data, 8 + 16 * i)
        found[kind] = Table(data, offset)
    return found


def properties(table):
    count = table.read("i")
    entries = [table.read("iBi") for _ in range(count)]
    table.at += (4 - count % 4) % 4  # padding to a 4-byte boundary
    size = table.read("i")
    strings = table.data[table.at:table.at + size]

    def text(offset):
        return strings[offset:strings.index(b"\0", offset)].decode("latin-1")

    return {text(name): text(value) if is_text else value for name, is_text, value in entries}


def ascent_and_descent(table):
    table.read("8B")  # flags: overlap, constant metrics, terminal font, ...
    return table.read("ii")


def metrics(table):
    """(left bearing, right bearing, ascent, descent) of every glyph."""
    if table.format & PCF_COMPRESSED_METRICS:
        count = table.read("h")
        return [_compressed(table) for _ in range(count)]
    count = table.read("i")
    result = []
    for _ in range(count):
        left, right, _width, ascent, descent, _attributes = table.read("hhhhhH")
        result.append((left, right, ascent, descent))
    return result


def _compressed(table):
    left, right, _width, ascent, descent = (b - 0x80 for b in table.read("5B"))
    return left, right, ascent, descent


def bitmaps(table, glyph_metrics):
    """Every glyph's rows of ink, one string of '#' and '.' a row."""
    count = table.read("i")
    offsets = [table.read("i") for _ in range(count)]
    table.read("4i")  # the data's size for each padding
    start = table.at
    pad = 1 << (table.format & 3)
    msb_first = bool(table.format & PCF_BIT_MASK)
    if (table.format >> 4) & 3:
        sys.exit("scan units other than bytes are not handled")  # 5x8 uses bytes
    glyphs = []
    for offset, (left, right, ascent, descent) in zip(offsets, glyph_metrics):
        width = right - left
        stride = (width + 7) // 8
        stride = (stride + pad - 1) // pad * pad
        rows = []
        for y in range(ascent + descent):
            row = table.data[start + offset + y * stride:start + offset + (y + 1) * stride]
            bits = ""
            for x in range(width):
                byte = row[x // 8]
                bit = 7 - x % 8 if msb_first else x % 8
                bits += "#" if byte >> bit & 1 else "."
            rows.append(bits)
        glyphs.append(rows)
    return glyphs


def encodings(table):
    """Code point to glyph index."""
    first_column, last_column, first_row, last_row, _default = table.read("5h")
    result = {}
    for row in range(first_row, last_row + 1):
        for column in range(first_column, last_column + 1):
            index = table.read("H")
            if index != 0xFFFF:
                result[row * 256 + column] = index
    return result


def column_bytes(rows, left, ascent, font_ascent, code):
    """Five column bytes: bit r is the pixel in caption line r, line 0 on top."""
    columns = [0] * CELL_COLUMNS
    top = font_ascent - ascent
    for y, row in enumerate(rows):
        for x, pixel in enumerate(row):
            if pixel != "#":
                continue
            column, line = left + x, top + y
            if not (0 <= column < CELL_COLUMNS and 0 <= line < CELL_ROWS):
                sys.exit(f"U+{code:04X} has ink outside the 5 x 8 cell")
            columns[column] |= 1 << line
    return columns


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/X11/misc/5x8.pcf.gz"
    with open(path, "rb") as file:
        data = file.read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    found = tables(data)
    props = properties(found[PCF_PROPERTIES])
    glyph_metrics = metrics(found[PCF_METRICS])
    glyph_rows = bitmaps(found[PCF_BITMAPS], glyph_metrics)
    code_points = encodings(found[PCF_BDF_ENCODINGS])
    font_ascent, font_descent = ascent_and_descent(found[PCF_ACCELERATORS])
    if font_ascent + font_descent != CELL_ROWS:
        sys.exit("not an 8-pixel-high font")

    out = sys.stdout
    out.write("// Generated by tools/make_font_table.py; do not edit.\n")
    out.write(f"// Source: {props.get('FONT', 'the X11 misc-fixed 5x8 font')}\n")
    out.write("// (misc-fixed 5x8, file 5x8.pcf.gz of the Debian package xfonts-base).\n")
    out.write(f"// Licence of the font: \"{props.get('COPYRIGHT', '')}\"\n")
    out.write("#include \"tessella/caption.h\"\n\nnamespace tessella {\n\n")
    out.write("const WideGlyph kWideGlyphs[] = {\n")
    count = 0
    for first, last, block in BLOCKS:
        out.write(f"    // {block}\n")
        for code in range(first, last + 1):
            if code not in code_points:
                continue
            index = code_points[code]
            left, _right, ascent, _descent = glyph_metrics[index]
            columns = column_bytes(glyph_rows[index], left, ascent, font_ascent, code)
            hex_columns = ", ".join(f"0x{c:02X}" for c in columns)
            out.write(f"    {{0x{code:04X}, {{{hex_columns}}}}},\n")
            count += 1
    out.write("};\n")
    out.write(f"const std::size_t kWideGlyphCount = {count};\n\n}}  // namespace tessella\n")


if __name__ == "__main__":
    main()
