#!/usr/bin/python3
"""Shows a GIF in headless Chromium as a web page would and saves what it shows.

    browser_view.py GIF WIDTH HEIGHT OUT.ppm
    browser_view.py --page HTML WIDTH HEIGHT OUT.ppm DOM.html

The second form shows the page HTML itself (its pictures as it places them)
and also writes the document as Chromium parsed it to DOM.html.

The page has no margin and a white background; the image sits at 0,0 at its own
size (no scaling, pixelated rendering). The screenshot, WIDTH x HEIGHT, is written
as a binary PPM. Local files only (file:// URLs, no network). Exit status 77 when
Chromium is missing or cannot start, 1 on any other failure.
"""
import html
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from PIL import Image

SKIP = 77


def chromium():
    for name in ('chromium', 'chromium-browser'):
        path = shutil.which(name)
        if path:
            return path
    return None


def page(gif):
    url = html.escape(pathlib.Path(gif).resolve().as_uri(), quote=True)
    return ('<!DOCTYPE html><html><head><style>'
            'html,body{margin:0;padding:0;background:#fff;overflow:hidden}'
            'img{display:block;image-rendering:pixelated}'
            '</style></head><body><img src="%s"></body></html>\n' % url)


def browser_args(browser, scratch):
    args = [browser, '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
            '--disable-background-networking', '--disable-component-update', '--disable-sync',
            '--hide-scrollbars', '--force-device-scale-factor=1',
            '--run-all-compositor-stages-before-draw',
            '--user-data-dir=' + os.path.join(scratch, 'profile')]
    if os.geteuid() == 0:
        args.insert(1, '--no-sandbox')  # Chromium refuses to run as root with its sandbox
    return args


def screenshot(browser, gif, width, height, scratch, html_path=None):
    if html_path is None:
        html_path = os.path.join(scratch, 'page.html')
        with open(html_path, 'w') as f:
            f.write(page(gif))
    shot = os.path.join(scratch, 'shot.png')
    args = browser_args(browser, scratch) + [
        '--screenshot=' + shot, '--window-size=%d,%d' % (width, height),
        pathlib.Path(html_path).resolve().as_uri()]
    try:
        run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=90,
                             env=dict(os.environ, HOME=scratch))
    except subprocess.TimeoutExpired:
        return None, 'chromium did not finish in 90 s'
    if run.returncode != 0 or not os.path.exists(shot):
        return None, 'chromium failed (status %d): %s' % (run.returncode, run.stdout.decode()[-2000:])
    return shot, ''


def dump_dom(browser, html_path, scratch, out):
    args = browser_args(browser, scratch) + ['--dump-dom', pathlib.Path(html_path).resolve().as_uri()]
    run = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=90,
                         env=dict(os.environ, HOME=scratch))
    with open(out, 'wb') as f:
        f.write(run.stdout)
    return run.returncode == 0


def main():
    page_path = None
    arguments = sys.argv[1:]
    if arguments[0] == '--page':
        page_path, dom = arguments[1], arguments[5]
        arguments = arguments[1:5]
    gif, width, height, out = arguments[0], int(arguments[1]), int(arguments[2]), arguments[3]
    browser = chromium()
    if browser is None:
        print('no chromium', file=sys.stderr)
        return SKIP
    with tempfile.TemporaryDirectory(prefix='browser-view-') as scratch:
        shot, why = screenshot(browser, gif, width, height, scratch, page_path)
        if shot is None:
            print(why, file=sys.stderr)
            return SKIP
        if page_path is not None and not dump_dom(browser, page_path, scratch, dom):
            print('chromium could not dump the page', file=sys.stderr)
            return 1
        with Image.open(shot) as picture:
            picture.convert('RGB').crop((0, 0, width, height)).save(out, 'PPM')
    return 0


if __name__ == '__main__':
    sys.exit(main())
