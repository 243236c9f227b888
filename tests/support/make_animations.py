#!/usr/bin/python3
"""Writes animated and transparent GIFs made by real encoders, for frame tests.

    make_animations.py DIR

For every fixture NAME it writes, in DIR:
  NAME.gif        the file as its encoder wrote it (ImageMagick, gifsicle or Pillow)
  NAME-first.gif  its first image alone, as gifsicle '#0' cuts it (screen, offset and
                  Graphic Control Extension kept)
  NAME-first.png  what a browser shows of that first image on a white page: the screen
                  white, then every pixel of the first image that is not transparent
  NAME-first.ppm  the same pixels as a binary PPM
and one line per fixture in DIR/fixtures.tsv:
  name  source  images  version  transparency  disposals  first_transparent
`transparency` is 1 when some image has a transparent index, `disposals` the disposal
method of each image ("-" when not set by hand), `first_transparent` the transparent
index Pillow reads for the first image, or -1.
The pictures are flat colours and fixed shapes, so the files are the same on every run.
"""
import os
import subprocess
import sys

from PIL import Image, ImageDraw

CONVERT = '/usr/bin/convert'
GIFSICLE = '/usr/bin/gifsicle'
W, H = 40, 30


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def solid(colour, size=(W, H)):
    return Image.new('RGB', size, colour)


def pillow_gif(path, frames, **options):
    """Pillow's own encoder; `frames` are RGB pictures of few colours."""
    palette = [f.quantize(colors=8, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
               for f in frames]
    palette[0].save(path, save_all=len(frames) > 1, append_images=palette[1:], **options)


def moving_square(step):
    picture = solid('white', (48, 36))
    ImageDraw.Draw(picture).rectangle([4 + 8 * step, 6, 15 + 8 * step, 17], fill='red')
    ImageDraw.Draw(picture).rectangle([0, 30, 47, 35], fill='blue')
    return picture


def make_all(d):
    made = []  # name, encoder, and what the file holds: images, version, transparency, disposals

    def out(name):
        return os.path.join(d, name + '.gif')

    def part(name, colour):
        path = os.path.join(d, 'part-' + name + '.gif')
        run(CONVERT, '-size', '%dx%d' % (W, H), 'xc:' + colour, '+repage', path)
        return path

    # Three frames, red, lime and blue, from each encoder.
    run(CONVERT, '-size', '%dx%d' % (W, H), 'xc:red', 'xc:lime', 'xc:blue',
        '-set', 'delay', '10', '-loop', '0', out('im_rgb3'))
    made.append(('im_rgb3', 'ImageMagick', 3, '89a', 0, '-'))
    red, lime, blue = part('red', 'red'), part('lime', 'lime'), part('blue', 'blue')
    run(GIFSICLE, '--no-warnings', '--delay', '10', '--loopcount=forever', red, lime, blue,
        '-o', out('gs_rgb3'))
    made.append(('gs_rgb3', 'gifsicle', 3, '89a', 0, '-'))
    pillow_gif(out('pil_rgb3'), [solid('red'), solid('lime'), solid('blue')],
               duration=100, loop=0, optimize=False)
    made.append(('pil_rgb3', 'Pillow', 3, '89a', 0, '-'))

    # An optimised animation: later frames are small and mostly transparent.
    squares = []
    for step in range(4):
        path = os.path.join(d, 'part-square%d.gif' % step)
        moving_square(step).save(path)
        squares.append(path)
    run(CONVERT, '-delay', '10', *squares, '-layers', 'Optimize', out('im_optimized'))
    made.append(('im_optimized', 'ImageMagick', 4, '89a', 1, '-'))

    # Disposal methods: as is, background and previous, images at offsets.
    small = [part('s_red', 'red'), part('s_lime', 'lime'), part('s_blue', 'blue')]
    run(GIFSICLE, '--no-warnings', '--logical-screen', '80x60', '--delay', '10',
        '--disposal', 'asis', '--position', '0,0', small[0],
        '--disposal', 'background', '--position', '30,20', small[1],
        '--disposal', 'previous', '--position', '40,30', small[2],
        '-o', out('gs_disposal'))
    made.append(('gs_disposal', 'gifsicle', 3, '89a', 0, '1,2,3'))
    pillow_gif(out('pil_disposal'), [moving_square(s) for s in range(4)],
               duration=100, loop=0, disposal=[0, 1, 2, 3], optimize=False)
    made.append(('pil_disposal', 'Pillow', 4, '89a', 0, '0,1,2,3'))

    # Several images at offsets in one screen, with no extension at all: GIF87a.
    run(GIFSICLE, '--no-warnings', '--logical-screen', '90x70',
        '--position', '5,5', small[0], '--position', '45,10', small[1],
        '--position', '20,35', small[2], '-o', out('gs_offsets87a'))
    made.append(('gs_offsets87a', 'gifsicle', 3, '87a', 0, '-'))
    # The same images as an animation: GIF89a.
    run(GIFSICLE, '--no-warnings', '--logical-screen', '90x70', '--delay', '10', '--loopcount=forever',
        '--position', '5,5', small[0], '--position', '45,10', small[1],
        '--position', '20,35', small[2], '-o', out('gs_offsets89a'))
    made.append(('gs_offsets89a', 'gifsicle', 3, '89a', 0, '-'))

    # One image, with a Graphic Control Extension that makes its corner transparent.
    picture = solid('blue').quantize(colors=4)
    pixels = picture.load()
    picture.putpalette([0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 0])
    for y in range(H):
        for x in range(W):
            pixels[x, y] = 3 if x < 12 and y < 9 else (1 if x > y else 0)
    picture.save(out('pil_transparent1'), transparency=3)
    made.append(('pil_transparent1', 'Pillow', 1, '89a', 1, '-'))
    run(CONVERT, '-size', '%dx%d' % (W, H), 'xc:none', '-fill', 'red', '-draw',
        'rectangle 10,5 29,24', out('im_transparent1'))
    made.append(('im_transparent1', 'ImageMagick', 1, '89a', 1, '-'))

    for name in os.listdir(d):
        if name.startswith('part-'):
            os.remove(os.path.join(d, name))
    return made


def first_alone(d, name):
    first = os.path.join(d, name + '-first.gif')
    run(GIFSICLE, '--no-warnings', os.path.join(d, name + '.gif'), '#0', '-o', first)
    return first


def browser_view_of_first(path):
    """The screen white, then the first image's opaque pixels over it."""
    with Image.open(path) as im:
        im.seek(0)
        transparent = im.info.get('transparency', -1)
        left, top, right, bottom = im.dispose_extent
        indexed = im.convert('P') if im.mode != 'P' else im
        palette = indexed.getpalette()
        view = Image.new('RGB', im.size, (255, 255, 255))
        source, target = indexed.load(), view.load()
        for y in range(top, bottom):
            for x in range(left, right):
                index = source[x, y]
                if index != transparent:
                    target[x, y] = tuple(palette[3 * index:3 * index + 3])
        return view, transparent


def main():
    d = sys.argv[1]
    os.makedirs(d, exist_ok=True)
    lines = []
    for name, source, images, version, transparency, disposals in make_all(d):
        view, transparent = browser_view_of_first(first_alone(d, name))
        view.save(os.path.join(d, name + '-first.png'))
        view.save(os.path.join(d, name + '-first.ppm'))
        lines.append('%s\t%s\t%d\t%s\t%d\t%s\t%d\n'
                     % (name, source, images, version, transparency, disposals, transparent))
    with open(os.path.join(d, 'fixtures.tsv'), 'w') as f:
        f.writelines(lines)


if __name__ == '__main__':
    main()
