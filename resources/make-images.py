#!/usr/bin/python3
# Draws the picture resources of the Tervox converter:
#   resources/banner.png                                  (2152 x 1054, opaque RGBA)
#   resources/icons/hicolor/<N>x<N>/apps/tervox-converter.png   (N = 256 ... 16)
#   resources/tervox-converter.ico                        (Windows icon, 6 sizes)
#
# Run from the repository root:   python3 resources/make-images.py
# The output only depends on this script, Pillow and the font file, so running
# it again with the same packages gives byte-identical files.
#
# Debian packages needed: python3, python3-pil, fonts-dejavu-core
# (icoutils is handy for checking the .ico with `icotool -l`, but not needed).

import os
import struct
import sys

try:
    from PIL import Image, ImageDraw, ImageFont
except ImportError:
    # A python3 from outside Debian (pyenv, venv) may come first in PATH and
    # not see python3-pil; fall back to the system interpreter.
    system_python = "/usr/bin/python3"
    if os.path.realpath(sys.executable) != os.path.realpath(system_python) \
            and os.path.exists(system_python):
        os.execv(system_python, [system_python] + sys.argv)
    sys.exit("make-images.py: Pillow is missing (apt-get install python3-pil)")

HERE = os.path.dirname(os.path.abspath(__file__))
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

# Palette
SLATE = (31, 58, 95)          # #1f3a5f  main dark colour
SLATE_DARK = (20, 38, 63)     # #14263f  outlines, text
SLATE_MID = (46, 84, 128)     # #2e5480  panels on slate
SLATE_LIGHT = (74, 113, 158)  # #4a719e  slots, details on slate
TEAL = (26, 158, 143)         # #1a9e8f  accent
TEAL_BRIGHT = (43, 196, 178)  # #2bc4b2  accent on dark ground
TEAL_PALE = (167, 224, 216)   # #a7e0d8
SCREEN = (244, 247, 250)      # #f4f7fa
GREY_LIGHT = (226, 231, 237)  # #e2e7ed
GREY = (196, 204, 214)        # #c4ccd6
GREY_MID = (138, 151, 168)    # #8a97a8
AMBER = (242, 169, 59)        # #f2a93b
WHITE = (255, 255, 255)


class Canvas:
    """Drawing in final-pixel coordinates on a supersampled image."""

    def __init__(self, width, height, scale, background):
        self.w, self.h, self.s = width, height, scale
        self.img = Image.new("RGBA", (width * scale, height * scale), background)
        self.d = ImageDraw.Draw(self.img)

    def _p(self, *v):
        return [round(x * self.s) for x in v]

    def rect(self, x0, y0, x1, y1, fill=None, outline=None, width=0, r=0):
        box = self._p(x0, y0, x1 - 1.0 / self.s, y1 - 1.0 / self.s)
        w = round(width * self.s)
        if r > 0:
            self.d.rounded_rectangle(box, radius=round(r * self.s), fill=fill,
                                     outline=outline, width=w)
        else:
            self.d.rectangle(box, fill=fill, outline=outline, width=w)

    def circle(self, cx, cy, rad, fill=None, outline=None, width=0):
        self.d.ellipse(self._p(cx - rad, cy - rad, cx + rad, cy + rad),
                       fill=fill, outline=outline, width=round(width * self.s))

    def line(self, pts, fill, width, joint="curve"):
        flat = self._p(*[c for p in pts for c in p])
        xy = list(zip(flat[0::2], flat[1::2]))
        self.d.line(xy, fill=fill, width=round(width * self.s), joint=joint)
        # round caps
        rad = width / 2.0
        for (x, y) in (pts[0], pts[-1]):
            self.circle(x, y, rad, fill=fill)

    def polygon(self, pts, fill):
        flat = self._p(*[c for p in pts for c in p])
        self.d.polygon(list(zip(flat[0::2], flat[1::2])), fill=fill)

    def text(self, cx, cy, s, size, fill, anchor="mm"):
        font = ImageFont.truetype(FONT_BOLD, round(size * self.s))
        self.d.text(self._p(cx, cy), s, font=font, fill=fill, anchor=anchor)

    def result(self):
        return self.img.resize((self.w, self.h), Image.LANCZOS)


# ---------------------------------------------------------------------------
# Banner

BANNER_W, BANNER_H = 2152, 1054
FLOOR = 780          # bottom line shared by the device and the server
CAPTION_Y = 905      # vertical centre of the captions
CAPTION_SIZE = 92


def draw_field_device(c, cx):
    """A DIN-rail mounted controller with screw terminals, LEDs and ports."""
    bw = 420                      # body width
    x0, x1 = cx - bw / 2, cx + bw / 2
    top, bottom = 215, FLOOR - 75

    # DIN rail behind the module
    c.rect(cx - 290, 430, cx + 290, 500, fill=GREY, outline=GREY_MID, width=6, r=8)
    for i in range(-4, 5):
        if abs(i) >= 3:
            sx = cx + i * 62
            c.rect(sx - 16, 453, sx + 16, 477, fill=GREY_MID, r=6)

    # wires leaving the top terminals
    wire_cols = [SLATE_MID, TEAL, AMBER, SLATE_MID, TEAL, GREY_MID]
    pitch = 60
    first = cx - pitch * 2.5
    for i, col in enumerate(wire_cols):
        x = first + i * pitch
        c.line([(x, 175), (x, 120), (x + (i - 2.5) * 14, 70)], fill=col, width=18)

    # body
    c.rect(x0, top, x1, bottom, fill=SLATE, outline=SLATE_DARK, width=10, r=34)

    # terminal blocks (top and bottom)
    for ty0 in (150, bottom - 30):
        ty1 = ty0 + 105
        c.rect(first - 40, ty0, first + pitch * 5 + 40, ty1, fill=GREY_LIGHT,
               outline=SLATE_DARK, width=8, r=14)
        for i in range(6):
            x = first + i * pitch
            cy = (ty0 + ty1) / 2
            c.circle(x, cy, 21, fill=GREY, outline=SLATE_DARK, width=6)
            c.line([(x - 11, cy + 11), (x + 11, cy - 11)], fill=SLATE_DARK, width=6)

    # front panel
    px0, px1 = x0 + 38, x1 - 38
    py0, py1 = top + 85, bottom - 75
    c.rect(px0, py0, px1, py1, fill=SLATE_MID, r=18)

    # display
    c.rect(px0 + 24, py0 + 24, px1 - 24, py0 + 112, fill=TEAL_PALE,
           outline=SLATE_DARK, width=6, r=10)
    c.text((px0 + px1) / 2, py0 + 68, "MODBUS", 46, SLATE_DARK)

    # status LEDs: two rows of four
    leds = [[TEAL_BRIGHT, TEAL_BRIGHT, AMBER, SLATE_LIGHT],
            [TEAL_BRIGHT, SLATE_LIGHT, TEAL_BRIGHT, SLATE_LIGHT]]
    for row, cols in enumerate(leds):
        ly = py0 + 160 + row * 62
        for i, col in enumerate(cols):
            lx = px0 + 52 + i * 80
            c.circle(lx, ly, 19, fill=col, outline=SLATE_DARK, width=5)
            c.rect(lx + 26, ly - 5, lx + 54, ly + 5, fill=SLATE_LIGHT, r=5)

    # two network / serial ports
    for i in range(2):
        qx = px0 + 30 + i * 120
        qy = py1 - 92
        c.rect(qx, qy, qx + 96, qy + 70, fill=SLATE_DARK, r=8)
        c.rect(qx + 18, qy + 16, qx + 78, qy + 56, fill=GREY_MID, r=4)
        c.rect(qx + 36, qy + 50, qx + 60, qy + 62, fill=SLATE_DARK)
    # power button / reset
    c.circle(px1 - 58, py1 - 57, 26, fill=SLATE_DARK)
    c.circle(px1 - 58, py1 - 57, 14, fill=AMBER)


def draw_arrow(c, x0, x1, cy):
    """The bold conversion arrow, with a trail of fading blocks."""
    shaft_h, head_h, head_l = 110, 290, 180
    trail = [(x0, 34, TEAL_PALE), (x0 + 62, 50, (110, 198, 186))]
    for (tx, size, col) in trail:
        c.rect(tx, cy - size / 2, tx + size, cy + size / 2, fill=col, r=8)
    sx0 = x0 + 142
    c.rect(sx0, cy - shaft_h / 2, x1 - head_l + 20, cy + shaft_h / 2, fill=TEAL, r=18)
    c.polygon([(x1 - head_l, cy - head_h / 2), (x1, cy),
               (x1 - head_l, cy + head_h / 2)], fill=TEAL)


def draw_server(c, cx):
    """An operator monitor with a trend chart next to a rack server."""
    mon_w, gap, rack_w = 500, 44, 180
    total = mon_w + gap + rack_w
    mx0 = cx - total / 2
    mx1 = mx0 + mon_w
    rx0 = mx1 + gap
    rx1 = rx0 + rack_w

    # monitor stand
    mcx = (mx0 + mx1) / 2
    c.rect(mcx - 34, 540, mcx + 34, FLOOR - 36, fill=SLATE_MID)
    c.rect(mcx - 130, FLOOR - 44, mcx + 130, FLOOR, fill=SLATE, r=14)

    # monitor
    my0, my1 = 180, 570
    c.rect(mx0, my0, mx1, my1, fill=SLATE, outline=SLATE_DARK, width=10, r=26)
    sx0, sy0, sx1, sy1 = mx0 + 32, my0 + 32, mx1 - 32, my1 - 56
    c.rect(sx0, sy0, sx1, sy1, fill=SCREEN, r=8)
    c.circle(mcx, my1 - 28, 9, fill=TEAL_BRIGHT)

    # trend chart: title bar, grid, two curves
    c.rect(sx0, sy0, sx1, sy0 + 38, fill=GREY_LIGHT, r=8)
    c.rect(sx0, sy0 + 20, sx1, sy0 + 38, fill=GREY_LIGHT)
    for i in range(3):
        c.circle(sx0 + 24 + i * 30, sy0 + 19, 8, fill=[TEAL, AMBER, GREY_MID][i])
    gx0, gy0, gx1, gy1 = sx0 + 34, sy0 + 64, sx1 - 24, sy1 - 30
    for i in range(5):
        y = gy0 + i * (gy1 - gy0) / 4
        c.rect(gx0, y - 2, gx1, y + 2, fill=GREY_LIGHT)
    for i in range(1, 6):
        x = gx0 + i * (gx1 - gx0) / 6
        c.rect(x - 2, gy0, x + 2, gy1, fill=GREY_LIGHT)
    c.rect(gx0 - 4, gy0, gx0 + 4, gy1 + 4, fill=GREY_MID)
    c.rect(gx0 - 4, gy1 - 4, gx1, gy1 + 4, fill=GREY_MID)

    def curve(vals, col, width):
        n = len(vals) - 1
        pts = [(gx0 + 14 + i * (gx1 - gx0 - 28) / n,
                gy1 - 12 - v * (gy1 - gy0 - 30)) for i, v in enumerate(vals)]
        c.line(pts, fill=col, width=width)

    curve([0.30, 0.42, 0.36, 0.58, 0.50, 0.74, 0.66, 0.88], TEAL, 14)
    curve([0.16, 0.20, 0.30, 0.24, 0.34, 0.30, 0.44, 0.40], AMBER, 10)

    # rack server: cabinet with four units
    ry0 = 230
    c.rect(rx0, ry0, rx1, FLOOR, fill=SLATE, outline=SLATE_DARK, width=10, r=20)
    units = 4
    uh = (FLOOR - ry0 - 56) / units
    for i in range(units):
        uy0 = ry0 + 28 + i * uh
        uy1 = uy0 + uh - 18
        c.rect(rx0 + 22, uy0, rx1 - 22, uy1, fill=SLATE_MID, r=8)
        ymid = (uy0 + uy1) / 2
        for k in range(3):
            c.rect(rx0 + 40, ymid - 34 + k * 26, rx1 - 78, ymid - 24 + k * 26,
                   fill=SLATE_LIGHT, r=5)
        c.circle(rx1 - 50, ymid - 16, 10, fill=TEAL_BRIGHT if i != 2 else AMBER)
        c.circle(rx1 - 50, ymid + 16, 10, fill=TEAL_BRIGHT)


def make_banner():
    c = Canvas(BANNER_W, BANNER_H, 2, WHITE + (255,))
    left_cx, right_cx = 400, 1680

    # light floor under both ends of the picture
    c.rect(110, FLOOR - 2, 690, FLOOR + 16, fill=GREY_LIGHT, r=9)
    c.rect(right_cx - 400, FLOOR - 2, right_cx + 400, FLOOR + 16, fill=GREY_LIGHT, r=9)

    draw_field_device(c, left_cx)
    draw_arrow(c, 780, 1230, 470)
    draw_server(c, right_cx)

    c.text(left_cx, CAPTION_Y, "Tervox", CAPTION_SIZE, SLATE)
    c.text(right_cx, CAPTION_Y, "Tervox SCADA", CAPTION_SIZE, SLATE)

    img = c.result()
    # every pixel opaque, whatever the resampling did
    img.putalpha(255)
    return img


# ---------------------------------------------------------------------------
# Logo mark

# Geometry of the mark in pixels for the two smallest sizes, drawn by hand on
# the pixel grid so the edges stay crisp; larger sizes scale MARK_FRACTIONS.
MARK_PIXELS = {
    16: dict(m=1, radius=3, bar=(3, 3, 13, 6), stem=(5, 3, 8, 14),
             shaft=(8, 9, 11, 11), head=(10, 14, 10.0, 3.5)),
    32: dict(m=2, radius=6, bar=(6, 6, 26, 11), stem=(10, 6, 15, 26),
             shaft=(15, 17, 20, 21), head=(19, 27, 19.0, 6.5)),
}
# fractions of the inner square: bar/stem/shaft as (x0, y0, x1, y1),
# head as (x0, tip x, centre y, half height)
MARK_FRACTIONS = dict(bar=(0.18, 0.19, 0.82, 0.37), stem=(0.31, 0.19, 0.49, 0.82),
                      shaft=(0.49, 0.56, 0.66, 0.68), head=(0.64, 0.86, 0.62, 0.17))


def make_mark(n):
    """The logo mark at n x n pixels: a white T whose stem sends a teal arrow
    to the right, on a rounded slate square, transparent outside it."""
    ss = 8                                  # supersampling factor
    c = Canvas(n, n, ss, (0, 0, 0, 0))
    if n in MARK_PIXELS:
        g = MARK_PIXELS[n]
        m, radius = g["m"], g["radius"]
        bar, stem, shaft, head = g["bar"], g["stem"], g["shaft"], g["head"]
        corner = 0
    else:
        m = max(1, round(n * 0.047))
        s = n - 2 * m
        radius = s * 0.22
        f = MARK_FRACTIONS

        def sc(t):
            # up to 64 px keep the straight edges on whole pixels
            return tuple(float(round(m + v * s)) if n <= 64 else m + v * s
                         for v in t)

        bar, stem, shaft = sc(f["bar"]), sc(f["stem"]), sc(f["shaft"])
        hx0, htip, hcy, hh = f["head"]
        head = (m + hx0 * s, m + htip * s, m + hcy * s, hh * s)
        corner = s * 0.03

    fg, accent = WHITE + (255,), TEAL_BRIGHT + (255,)
    c.rect(m, m, n - m, n - m, fill=SLATE + (255,), r=radius)
    c.rect(*bar, fill=fg, r=corner)
    c.rect(*stem, fill=fg, r=corner)
    c.rect(*shaft, fill=accent)
    hx0, htip, hcy, hh = head
    c.polygon([(hx0, hcy - hh), (htip, hcy), (hx0, hcy + hh)], fill=accent)

    # box filter: exact pixel coverage, no ringing at the grid-aligned edges
    img = c.img.resize((n, n), Image.BOX)
    # clean fully transparent pixels so the files do not carry stray colour
    px = img.load()
    for y in range(n):
        for x in range(n):
            if px[x, y][3] == 0:
                px[x, y] = (0, 0, 0, 0)
    return img


# ---------------------------------------------------------------------------
# Windows icon container

def bmp_entry(img):
    """An icon image as a DIB: BITMAPINFOHEADER, BGRA rows bottom-up, AND mask."""
    w, h = img.size
    px = img.load()
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b, a = px[x, y]
            xor += bytes((b, g, r, a))
    row_bytes = ((w + 31) // 32) * 4
    mask = bytearray()
    for y in range(h - 1, -1, -1):
        row = bytearray(row_bytes)
        for x in range(w):
            if px[x, y][3] == 0:            # 1 = transparent
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    data = header + bytes(xor) + bytes(mask)
    # fill in biSizeImage
    return data[:20] + struct.pack("<I", len(xor) + len(mask)) + data[24:]


def png_bytes(img):
    import io
    buf = io.BytesIO()
    img.save(buf, format="PNG", optimize=False, compress_level=9)
    return buf.getvalue()


def write_ico(path, images):
    """images: list of RGBA images; the 256 one is stored as PNG, the rest as DIB."""
    blobs = []
    for img in images:
        blobs.append(png_bytes(img) if img.size[0] >= 256 else bmp_entry(img))
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for img, blob in zip(images, blobs):
        w, h = img.size
        out += struct.pack("<BBBBHHII", w % 256, h % 256, 0, 0, 1, 32,
                           len(blob), offset)
        offset += len(blob)
    for blob in blobs:
        out += blob
    with open(path, "wb") as f:
        f.write(out)


# ---------------------------------------------------------------------------

def save_png(img, path):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    img.save(path, format="PNG", optimize=False, compress_level=9)
    print("wrote", os.path.relpath(path))


def main():
    save_png(make_banner(), os.path.join(HERE, "banner.png"))

    sizes = [256, 128, 64, 48, 32, 16]
    marks = {n: make_mark(n) for n in sizes}
    for n in sizes:
        save_png(marks[n], os.path.join(HERE, "icons", "hicolor", f"{n}x{n}",
                                        "apps", "tervox-converter.png"))

    ico = os.path.join(HERE, "tervox-converter.ico")
    write_ico(ico, [marks[n] for n in sizes])
    print("wrote", os.path.relpath(ico))


if __name__ == "__main__":
    main()
