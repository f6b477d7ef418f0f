#!/usr/bin/python3
"""Renders MRZ character cells in OCR-B as the engine's segmentation hands
them to the recogniser: a cell about one pitch wide and a little taller than
the text, cut from a line of neighbouring characters, at cap heights of 12 to
40 pixels, with the degradations of printing and photographing.

    render_cells.py --out cells.bin --per-class 3000 --seed 1 [--level mixed]

Levels: clean, mild, hard, or mixed (30 % clean, 40 % mild, 30 % hard).
The file format is the one zv_mrz_charset_tool reads (see its source).
"""
import argparse
import io
import math
import multiprocessing
import random
import struct

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789<"
FONT_PATH = "/usr/share/fonts/opentype/ocr-b/OCRB.otf"
SUPERSAMPLE = 4

_font_cache = {}


def font(size):
    f = _font_cache.get(size)
    if f is None:
        f = ImageFont.truetype(FONT_PATH, size)
        _font_cache[size] = f
    return f


def cap_ratio():
    f = font(200)
    l, t, r, b = f.getbbox("H", anchor="ls")
    return -t / 200.0


CAP = None


def degrade_params(level, rng):
    if level == "clean":
        return dict(blur=rng.uniform(0.0, 0.4), noise=rng.uniform(0, 2), jpeg=None,
                    rot=rng.uniform(-0.5, 0.5), ink=rng.uniform(0, 40), paper=rng.uniform(200, 255),
                    light=0.0, texture=0.0, jitter=0.06, bold=rng.choice([0, 0, 1]))
    ink = rng.uniform(10, 70) if level == "mild" else rng.uniform(30, 100)
    if level == "mild":
        return dict(blur=rng.uniform(0.3, 0.9), noise=rng.uniform(2, 6),
                    jpeg=rng.randint(50, 90) if rng.random() < 0.5 else None,
                    rot=rng.uniform(-2, 2), ink=ink, paper=min(255.0, ink + rng.uniform(110, 200)),
                    light=rng.uniform(0, 0.2), texture=rng.uniform(0, 0.08), jitter=0.1,
                    bold=rng.choice([-1, 0, 0, 1, 1]))
    return dict(blur=rng.uniform(0.6, 1.5), noise=rng.uniform(5, 12),
                jpeg=rng.randint(25, 60) if rng.random() < 0.7 else None,
                rot=rng.uniform(-4, 4), ink=ink, paper=min(255.0, ink + rng.uniform(70, 160)),
                light=rng.uniform(0.1, 0.3), texture=rng.uniform(0.02, 0.15), jitter=0.14,
                bold=rng.choice([-1, 0, 0, 1, 1]))


def neighbour(rng):
    r = rng.random()
    if r < 0.3:
        return "<"
    if r < 0.38:
        return " "
    return rng.choice(ALPHABET)


def render_cell(label, level, rng):
    """One grey cell (numpy uint8, h x w) holding ALPHABET[label]."""
    p = degrade_params(level, rng)
    cap = rng.uniform(12, 40)            # cap height in work-image pixels
    pitch = cap * rng.uniform(0.98, 1.2)  # MRZ pitch over cap height
    xscale = rng.uniform(0.85, 1.25)     # zone normalisation stretches x
    ss = SUPERSAMPLE
    size = max(8, int(round(cap * ss / CAP)))
    f = font(size)
    text = neighbour(rng) + ALPHABET[label] + neighbour(rng)
    pitch_ss = pitch * ss
    cap_ss = cap * ss
    w = int(pitch_ss * 3 + 2 * ss)
    h = int(cap_ss * 3)
    base = int(cap_ss * 2)
    img = Image.new("L", (w, h), 255)
    d = ImageDraw.Draw(img)
    for i, ch in enumerate(text):
        if ch == " ":
            continue
        cx = ss + pitch_ss * (i + 0.5)
        d.text((cx, base), ch, fill=0, font=f, anchor="ms")
    if p["bold"] > 0:
        img = img.filter(ImageFilter.MinFilter(1 + 2 * p["bold"]))
    elif p["bold"] < 0:
        img = img.filter(ImageFilter.MaxFilter(3))
    if abs(p["rot"]) > 0.01:
        img = img.rotate(p["rot"], resample=Image.BILINEAR, fillcolor=255,
                         center=(ss + pitch_ss * 1.5, base - cap_ss / 2))
    # Down to work-image pixels, stretched like a normalised zone.
    out_w = max(4, int(round(w / ss * xscale)))
    out_h = max(4, int(round(h / ss)))
    img = img.resize((out_w, out_h), Image.BOX)
    a = np.asarray(img, dtype=np.float32) / 255.0
    # Ink and paper levels, light falloff, background texture.
    paper, ink = p["paper"], p["ink"]
    yy, xx = np.mgrid[0:out_h, 0:out_w].astype(np.float32)
    if p["light"] > 0:
        ang = rng.uniform(0, 2 * math.pi)
        g = (np.cos(ang) * xx / out_w + np.sin(ang) * yy / out_h)
        paper_map = paper * (1 - p["light"] * (g - g.min()) / (np.ptp(g) + 1e-6))
    else:
        paper_map = np.full_like(a, paper)
    if p["texture"] > 0:
        fx, fy = rng.uniform(0.1, 0.6), rng.uniform(0.1, 0.6)
        ph = rng.uniform(0, 6.3)
        tex = 0.5 + 0.5 * np.sin(fx * xx + fy * yy + ph)
        paper_map = paper_map * (1 - p["texture"] * tex)
    g = ink + (paper_map - ink) * a
    g = np.clip(g, 0, 255)
    img = Image.fromarray(g.astype(np.uint8))
    if p["blur"] > 0.05:
        img = img.filter(ImageFilter.GaussianBlur(p["blur"]))
    g = np.asarray(img, dtype=np.float32)
    if p["noise"] > 0:
        g = g + np.random.default_rng(rng.randrange(1 << 30)).normal(0, p["noise"], g.shape)
    img = Image.fromarray(np.clip(g, 0, 255).astype(np.uint8))
    if p["jpeg"]:
        buf = io.BytesIO()
        img.save(buf, "JPEG", quality=p["jpeg"])
        img = Image.open(io.BytesIO(buf.getvalue())).convert("L")
    g = np.asarray(img)
    # The cell: about one pitch wide around the character, taller than the
    # text and roughly centred on it, as the segmentation cuts it.
    pw = pitch * xscale
    cx = (1 + pitch * 1.5) * xscale + rng.gauss(0, p["jitter"] * pw)
    cw = pw * rng.uniform(0.88, 1.12)
    ch = cap * rng.uniform(1.15, 1.6)
    top_text = (base / ss) - cap
    cy = top_text + cap / 2 + rng.gauss(0, p["jitter"] * cap)
    x0 = int(round(cx - cw / 2))
    y0 = int(round(cy - ch / 2))
    x1 = int(round(cx + cw / 2))
    y1 = int(round(cy + ch / 2))
    x0, y0 = max(0, x0), max(0, y0)
    x1, y1 = min(out_w, x1), min(out_h, y1)
    return np.ascontiguousarray(g[y0:y1, x0:x1])


def work(args):
    seed, labels, level = args
    global CAP
    CAP = cap_ratio()
    rng = random.Random(seed)
    out = []
    for lab in labels:
        lv = level
        if level == "mixed":
            r = rng.random()
            lv = "clean" if r < 0.3 else ("mild" if r < 0.7 else "hard")
        out.append((lab, render_cell(lab, lv, rng)))
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--per-class", type=int, default=3000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--level", default="mixed", choices=["clean", "mild", "hard", "mixed"])
    ap.add_argument("--workers", type=int, default=3)
    ap.add_argument("--png-dir", help="also write the first cells as PNG, for a look")
    args = ap.parse_args()
    labels = [k for k in range(len(ALPHABET)) for _ in range(args.per_class)]
    random.Random(args.seed).shuffle(labels)
    chunk = 2000
    jobs = [(args.seed * 100003 + i, labels[i:i + chunk], args.level)
            for i in range(0, len(labels), chunk)]
    with multiprocessing.Pool(args.workers) as pool:
        parts = pool.map(work, jobs)
    cells = [c for part in parts for c in part]
    with open(args.out, "wb") as f:
        f.write(b"ZVC1" + struct.pack("<I", len(cells)))
        for lab, g in cells:
            h, w = g.shape
            f.write(struct.pack("<HHB", w, h, lab))
            f.write(g.tobytes())
    if args.png_dir:
        for i, (lab, g) in enumerate(cells[:40]):
            Image.fromarray(g).save(f"{args.png_dir}/{i:02d}_{ALPHABET[lab]}.png")
    print(f"{len(cells)} cells written to {args.out}")


if __name__ == "__main__":
    main()
