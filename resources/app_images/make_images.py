#!/usr/bin/env python3
"""Draws the interface's plain artwork into PNG files beside this script.

The images are committed; run this again only to change them. Standard library only.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4  # per axis, for smooth edges


def rgba(hex_colour, alpha=255):
    value = int(hex_colour.lstrip("#"), 16)
    return ((value >> 16) & 255, (value >> 8) & 255, value & 255, alpha)


class Canvas:
    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.pixels = [[(0, 0, 0, 0)] * width for _ in range(height)]

    def paint(self, inside, colour):
        """Blends `colour` over every pixel by the share of its samples for which inside(x, y)."""
        step = 1.0 / SAMPLES
        for y in range(self.height):
            row = self.pixels[y]
            for x in range(self.width):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if inside(x + (sx + 0.5) * step, y + (sy + 0.5) * step):
                            hits += 1
                if hits:
                    row[x] = blend(row[x], colour, hits / float(SAMPLES * SAMPLES))

    def save(self, name, folder=HERE):
        raw = b"".join(b"\x00" + b"".join(struct.pack("4B", *p) for p in row)
                       for row in self.pixels)
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        png = (b"\x89PNG\r\n\x1a\n"
               + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 6, 0, 0, 0))
               + chunk(b"IDAT", zlib.compress(raw, 9))
               + chunk(b"IEND", b""))
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png)


def blend(under, over, share):
    alpha = over[3] / 255.0 * share
    under_alpha = under[3] / 255.0
    out_alpha = alpha + under_alpha * (1 - alpha)
    if out_alpha == 0:
        return (0, 0, 0, 0)
    channels = [
        round((over[i] * alpha + under[i] * under_alpha * (1 - alpha)) / out_alpha)
        for i in range(3)
    ]
    return tuple(channels) + (round(out_alpha * 255),)


def rounded_rect(left, top, right, bottom, radius):
    def inside(x, y):
        if not (left <= x <= right and top <= y <= bottom):
            return False
        cx = min(max(x, left + radius), right - radius)
        cy = min(max(y, top + radius), bottom - radius)
        return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2
    return inside


def rect(left, top, right, bottom):
    return lambda x, y: left <= x <= right and top <= y <= bottom


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r, width):
    return lambda x, y: (r - width) ** 2 <= (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def stroke(x0, y0, x1, y1, width):
    """A straight line of the given width between two points."""
    dx, dy = x1 - x0, y1 - y0
    length2 = dx * dx + dy * dy
    def inside(x, y):
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / length2))
        px, py = x0 + t * dx, y0 + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= (width / 2.0) ** 2
    return inside


def solid(name, width, height, colour):
    canvas = Canvas(width, height)
    canvas.paint(rect(0, 0, width, height), colour)
    canvas.save(name)


def button(name, colour):
    canvas = Canvas(239, 54)
    canvas.paint(rounded_rect(0, 0, 239, 54, 6), rgba(colour))
    canvas.save(name)


ICON_SIZES = (256, 128, 64, 48, 32, 16)
ICON_FOLDER = os.path.join(os.path.dirname(HERE), "app_icon")


def logo(size):
    """The application logo (a screen on a green tile), drawn for a 60-pixel grid at any size."""
    k = size / 60.0
    canvas = Canvas(size, size)
    canvas.paint(rounded_rect(0, 0, 60 * k, 60 * k, 12 * k), rgba("#22a865"))
    canvas.paint(rounded_rect(12 * k, 15 * k, 48 * k, 39 * k, 3 * k), rgba("#ffffff"))
    canvas.paint(rect(15 * k, 18 * k, 45 * k, 36 * k), rgba("#22a865"))
    canvas.paint(stroke(30 * k, 39 * k, 30 * k, 45 * k, 3 * k), rgba("#ffffff"))
    canvas.paint(stroke(22 * k, 46 * k, 38 * k, 46 * k, 3 * k), rgba("#ffffff"))
    canvas.paint(circle(30 * k, 27 * k, 5 * k), rgba("#ffffff"))
    return canvas


def main():
    canvas = Canvas(300, 460)
    canvas.paint(rounded_rect(0, 0, 300, 460, 8), rgba("#d9d9d9"))
    canvas.paint(rounded_rect(1, 1, 299, 459, 7), rgba("#f2f2f2"))
    canvas.save("bg.png")

    canvas = Canvas(298, 51)
    canvas.paint(rounded_rect(0, 0, 298, 60, 7), rgba("#3a3d42"))
    canvas.save("head.png")

    logo(60).save("logo.png")
    # The program's icon, in the sizes a desktop asks for.
    for size in ICON_SIZES:
        logo(size).save("lumacast_%d.png" % size, ICON_FOLDER)

    canvas = Canvas(9, 10)
    canvas.paint(stroke(1, 1.5, 8, 8.5, 1.6), rgba("#ffffff"))
    canvas.paint(stroke(8, 1.5, 1, 8.5, 1.6), rgba("#ffffff"))
    canvas.save("close.png")

    solid("minimize.png", 10, 3, rgba("#ffffff"))
    solid("close_bg.png", 2, 24, rgba("#3a3d42"))
    solid("minimize_bg.png", 2, 24, rgba("#3a3d42"))

    canvas = Canvas(2, 17)
    canvas.paint(rect(0, 0, 1, 17), rgba("#c4c4c4"))
    canvas.paint(rect(1, 0, 2, 17), rgba("#ffffff"))
    canvas.save("line.png")

    canvas = Canvas(239, 43)
    canvas.paint(rounded_rect(0, 0, 239, 43, 4), rgba("#cfcfcf"))
    canvas.paint(rounded_rect(1, 1, 238, 42, 3), rgba("#e6e6e6"))
    canvas.save("text_bg.png")

    canvas = Canvas(24, 24)
    canvas.paint(circle(12, 12, 11), rgba("#22a865"))
    canvas.paint(stroke(7, 12, 17, 12, 2.4), rgba("#ffffff"))
    canvas.paint(stroke(12, 7, 12, 17, 2.4), rgba("#ffffff"))
    canvas.save("add.png")

    canvas = Canvas(24, 24)
    canvas.paint(circle(12, 12, 11), rgba("#9a9da3"))
    canvas.paint(stroke(7, 12, 17, 12, 2.4), rgba("#ffffff"))
    canvas.save("delete.png")

    button("link_normal.png", "#22a865")
    button("link_pressed.png", "#1b8450")
    button("tearing_normal.png", "#e0484d")
    button("tearing_pressed.png", "#b8353a")


if __name__ == "__main__":
    main()
