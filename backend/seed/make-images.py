#!/usr/bin/env python3
"""Draws the seed pictures of the local back end (flat PNGs with block initials) into images/.

Run it again after changing the lists below; it needs nothing beyond the Python standard library.
"""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "images")

# A 5x7 block font for the letters and digits the initials use.
FONT = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01111", "10000", "10000", "10000", "10000", "10000", "01111"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01111", "10000", "10000", "10011", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "N": ["10001", "11001", "10101", "10011", "10001", "10001", "10001"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "11011", "10001"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "%": ["11001", "11010", "00010", "00100", "01000", "01011", "10011"],
    "+": ["00000", "00100", "00100", "11111", "00100", "00100", "00000"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    " ": ["00000"] * 7,
}


def rgb(colour):
    colour = colour.lstrip("#")
    return tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))


def png(width, height, pixels):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def draw(width, height, background, text, stripe=None):
    bg = rgb(background)
    pixels = [[bg] * width for _ in range(height)]
    if stripe:
        band = rgb(stripe)
        for y in range(height * 3 // 4, height):
            pixels[y] = [band] * width
    scale = max(1, min(width // (6 * max(1, len(text)) + 2), height // 10))
    text_width = (6 * len(text) - 1) * scale
    x0 = (width - text_width) // 2
    y0 = (height - 7 * scale) // 2 - (height // 10 if stripe else 0)
    white = (255, 255, 255)
    for i, letter in enumerate(text):
        glyph = FONT[letter]
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit != "1":
                    continue
                for dy in range(scale):
                    for dx in range(scale):
                        x = x0 + (i * 6 + gx) * scale + dx
                        y = y0 + gy * scale + dy
                        if 0 <= x < width and 0 <= y < height:
                            pixels[y][x] = white
    return png(width, height, pixels)


BRANDS = {
    "green-basket": ("#43A047", "GB"), "swallow-pharmacy": ("#E53935", "SW"), "sportline": ("#1E88E5", "SL"),
    "pereplet": ("#6D4C41", "PB"), "zerno-coffee": ("#8D6E63", "ZC"), "technoport": ("#3949AB", "TP"),
    "kids-planet": ("#F9A825", "KP"), "fuel-plus": ("#FB8C00", "F+"), "fashion-quarter": ("#D81B60", "FQ"),
    "home-garden": ("#7CB342", "HG"), "rosa-cosmetics": ("#AD1457", "RC"), "zooworld": ("#00897B", "ZW"),
    "orbita-cinema": ("#37474F", "OC"), "kelvo-card": ("#0D47A1", "K"), "kelvo-bunch": ("#1565C0", "KB"),
    "custom-card": ("#9E9E9E", "C"),
}
CATEGORIES = {
    "food": ("#8BC34A", "F"), "health": ("#EC407A", "H"), "sport": ("#29B6F6", "S"),
    "electronics": ("#5C6BC0", "E"), "cafe": ("#FF7043", "C"), "kids": ("#FFCA28", "K"),
    "leisure": ("#AB47BC", "L"), "fashion": ("#D81B60", "W"), "home": ("#7CB342", "G"), "pets": ("#00897B", "P"),
}
OFFERS = {
    "green-basket-points": ("#43A047", "#1B5E20", "2+"), "swallow-vitamins": ("#E53935", "#B71C1C", "20%"),
    "sportline-running": ("#1E88E5", "#0D47A1", "15%"), "technoport-trade-in": ("#3949AB", "#1A237E", "TRADE"),
    "kelvo-coffee-cashback": ("#0D47A1", "#8D6E63", "5%"), "orbita-premiere": ("#37474F", "#FFC107", "1+1"),
    "zerno-breakfast": ("#8D6E63", "#4E342E", "COFFEE"), "kids-planet-blocks": ("#F9A825", "#E65100", "3 2"),
    "zooworld-cat-food": ("#00897B", "#004D40", "25%"), "fashion-quarter-summer": ("#D81B60", "#880E4F", "30%"),
    "rosa-delivery": ("#AD1457", "#F8BBD0", "FREE"), "home-garden-seedlings": ("#7CB342", "#33691E", "10%"),
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, (colour, text) in BRANDS.items():
        with open(os.path.join(OUT, f"brand-{name}.png"), "wb") as f:
            f.write(draw(64, 64, colour, text))
    for name, (colour, text) in CATEGORIES.items():
        with open(os.path.join(OUT, f"category-{name}.png"), "wb") as f:
            f.write(draw(48, 48, colour, text))
    for name, (colour, stripe, text) in OFFERS.items():
        with open(os.path.join(OUT, f"offer-{name}-banner.png"), "wb") as f:
            f.write(draw(320, 100, colour, text, stripe))
        with open(os.path.join(OUT, f"offer-{name}-content.png"), "wb") as f:
            f.write(draw(320, 180, colour, text, stripe))


if __name__ == "__main__":
    main()
