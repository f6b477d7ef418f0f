#!/usr/bin/python3
"""Renders the sample documents under samples/: fictitious TD1, TD2 and TD3
documents with an MRZ in OCR-B, a photographed-looking TD3 (perspective,
uneven light, noise, JPEG) and a page without an MRZ, each with its
expected reading beside it (<name>.expected.json).

    render_documents.py --out samples/

The same drawing, with other data and seeds, makes the accuracy sets of
the benchmark (--accuracy N --level clean|mild|hard --seed S).

--measure N draws the measuring sets instead: N pictures per MRZ type (TD1,
TD2, TD3, MRV-A, MRV-B and the French identity card) at one level, drawn
the way real pictures come: the zone cropped alone, the whole document, or
the document on a page with printed text around it; glyph heights and line
spacing over the range printers use; perspective; blur, uneven light,
noise and JPEG; 250 to 4000 pixels wide. Seeds 1-8999 are for training
renders, 9000 and above for measuring (see README.md); --train-renders N
draws the same kind of pictures from a training seed, for harvesting the
cells the engine cuts (--pitch-px for small print, --random-names for names
drawn as random letter strings). --condition NAME draws both of one kind
of picture only: tight zone crops, keystoned crops at large pitch,
high-resolution scans, a card's two sides scanned together, a booklet on a
desk, or stamps and pen strokes over the zone (see CONDITIONS).
"""
import argparse
import io
import json
import math
import multiprocessing
import os
import random

import numpy as np
from PIL import Image, ImageDraw, ImageFilter, ImageFont

OCRB = "/usr/share/fonts/opentype/ocr-b/OCRB.otf"
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
SANS_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
PX_PER_MM = 8.0
PITCH_MM = 2.54
CAP_MM = 2.3

# Document sizes (mm), line count, line length, MRZ line step (mm) and the
# bottom margin under the last line's baseline (mm).
FORMATS = {
    "TD1": dict(size=(85.6, 54.0), lines=3, length=30, step=3.8, bottom=3.2),
    "TD2": dict(size=(105.0, 74.0), lines=2, length=36, step=4.2, bottom=4.0),
    "TD3": dict(size=(125.0, 88.0), lines=2, length=44, step=4.2, bottom=4.5),
}


def check_digit(text):
    weights = (7, 3, 1)
    total = 0
    for i, c in enumerate(text):
        if c.isdigit():
            v = int(c)
        elif c.isalpha():
            v = ord(c) - ord("A") + 10
        else:
            v = 0
        total += v * weights[i % 3]
    return str(total % 10)


def pad(text, n):
    assert len(text) <= n, text
    return text + "<" * (n - len(text))


def name_field(surname, given, n):
    return pad(surname.replace(" ", "<") + "<<" + given.replace(" ", "<"), n)


def mrz_lines(kind, d):
    """The MRZ lines of a document record d."""
    num = pad(d["number"], 9)
    cd_num = check_digit(num)
    birth, expiry = d["birth"], d["expiry"]
    cd_b, cd_e = check_digit(birth), check_digit(expiry)
    if kind == "TD3":
        opt = pad(d.get("optional", ""), 14)
        cd_opt = check_digit(opt) if opt.strip("<") else "<"
        l1 = pad(d["code"], 2) + d["state"] + name_field(d["surname"], d["given"], 39)
        comp = num + cd_num + birth + cd_b + expiry + cd_e + opt + cd_opt
        l2 = num + cd_num + d["nationality"] + birth + cd_b + d["sex"] + expiry + cd_e + opt + cd_opt
        l2 += check_digit(comp)
        return [l1, l2]
    if kind == "TD2":
        opt = pad(d.get("optional", ""), 7)
        l1 = pad(d["code"], 2) + d["state"] + name_field(d["surname"], d["given"], 31)
        comp = num + cd_num + birth + cd_b + expiry + cd_e + opt
        l2 = num + cd_num + d["nationality"] + birth + cd_b + d["sex"] + expiry + cd_e + opt
        l2 += check_digit(comp)
        return [l1, l2]
    opt1 = pad(d.get("optional", ""), 15)
    opt2 = pad(d.get("optional2", ""), 11)
    l1 = pad(d["code"], 2) + d["state"] + num + cd_num + opt1
    l2 = birth + cd_b + d["sex"] + expiry + cd_e + d["nationality"] + opt2
    comp = l1[5:30] + l2[0:7] + l2[8:15] + l2[18:29]
    l2 += check_digit(comp)
    l3 = name_field(d["surname"], d["given"], 30)
    return [l1, l2, l3]


def mm(v):
    return int(round(v * PX_PER_MM))


def draw_document(kind, d, rng):
    f = FORMATS[kind]
    w, h = mm(f["size"][0]), mm(f["size"][1])
    # Paper: a pale tint with a soft guilloche.
    tint = np.array([rng.uniform(225, 245), rng.uniform(228, 248), rng.uniform(215, 240)])
    yy, xx = np.mgrid[0:h, 0:w].astype(np.float32)
    wave = 0.5 + 0.5 * np.sin(xx / 9.0 + 3 * np.sin(yy / 23.0))
    base = tint[None, None, :] - 10 * wave[:, :, None]
    img = Image.fromarray(np.clip(base, 0, 255).astype(np.uint8), "RGB")
    dr = ImageDraw.Draw(img)
    title = ImageFont.truetype(SANS_BOLD, mm(3.2))
    small = ImageFont.truetype(SANS, mm(1.8))
    value = ImageFont.truetype(SANS_BOLD, mm(2.4))
    dr.text((mm(4), mm(3)), d["title"], fill=(40, 50, 110), font=title)
    # Photo box and the visual fields.
    pw, ph = mm(f["size"][0] * 0.26), mm(f["size"][1] * 0.45)
    dr.rectangle([mm(4), mm(10), mm(4) + pw, mm(10) + ph], fill=(185, 190, 200),
                 outline=(90, 90, 110))
    dr.ellipse([mm(4) + pw * 0.25, mm(10) + ph * 0.15, mm(4) + pw * 0.75, mm(10) + ph * 0.6],
               fill=(150, 155, 170))
    x0 = mm(8) + pw
    y = mm(10)
    for label, val in (("Surname", d["surname"]), ("Given names", d["given"]),
                       ("Nationality", d["nationality"]), ("Date of birth", d["birth_text"]),
                       ("Document no.", d["number"])):
        dr.text((x0, y), label, fill=(80, 80, 100), font=small)
        dr.text((x0, y + mm(2.0)), val, fill=(20, 20, 30), font=value)
        y += mm(5.2)
        if y > h - mm(f["step"] * f["lines"] + 8):
            break
    # The MRZ in OCR-B, one character per pitch cell.
    lines = mrz_lines(kind, d)
    ocrb = ImageFont.truetype(OCRB, 200)
    cap = -ocrb.getbbox("H", anchor="ls")[1] / 200.0
    font = ImageFont.truetype(OCRB, max(6, int(round(mm(CAP_MM) / cap))))
    pitch = PITCH_MM * PX_PER_MM
    left = (w - pitch * f["length"]) / 2
    last_base = h - mm(f["bottom"])
    ink = (rng.randint(10, 35),) * 3
    for i, line in enumerate(lines):
        by = last_base - mm(f["step"]) * (len(lines) - 1 - i)
        for j, c in enumerate(line):
            dr.text((left + pitch * (j + 0.5), by), c, fill=ink, font=font, anchor="ms")
    return img, lines


def photograph(img, rng, level="hard"):
    """Perspective, rotation, a desk around the document, uneven light,
    blur, sensor noise and JPEG."""
    w, h = img.size
    margin = int(0.25 * w)
    W, H = w + 2 * margin, h + 2 * margin
    desk = Image.new("RGB", (W, H), (rng.randint(60, 110), rng.randint(55, 90), rng.randint(40, 70)))
    desk.paste(img, (margin, margin))
    j = 0.035 * w if level == "hard" else 0.015 * w
    src = [(margin, margin), (margin + w, margin), (margin + w, margin + h), (margin, margin + h)]
    dst = [(x + rng.uniform(-j, j), y + rng.uniform(-j, j)) for x, y in src]
    coeffs = perspective_coeffs(dst, src)
    out = desk.transform((W, H), Image.PERSPECTIVE, coeffs, Image.BICUBIC)
    a = np.asarray(out, dtype=np.float32)
    yy, xx = np.mgrid[0:H, 0:W].astype(np.float32)
    ang = rng.uniform(0, 2 * math.pi)
    g = np.cos(ang) * xx / W + np.sin(ang) * yy / H
    light = 1.0 - (0.3 if level == "hard" else 0.12) * (g - g.min()) / (np.ptp(g) + 1e-6)
    a = a * light[:, :, None]
    out = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    out = out.filter(ImageFilter.GaussianBlur(rng.uniform(0.5, 0.9) if level == "hard" else 0.4))
    a = np.asarray(out, dtype=np.float32)
    a = a + np.random.default_rng(rng.randrange(1 << 30)).normal(0, 6 if level == "hard" else 3,
                                                                 a.shape)
    out = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    return out


def perspective_coeffs(dst, src):
    """Coefficients for PIL's PERSPECTIVE transform, mapping output points dst
    back to input points src."""
    m = []
    b = []
    for (x, y), (u, v) in zip(dst, src):
        m.append([x, y, 1, 0, 0, 0, -u * x, -u * y])
        m.append([0, 0, 0, x, y, 1, -v * x, -v * y])
        b += [u, v]
    return np.linalg.solve(np.array(m, dtype=np.float64), np.array(b, dtype=np.float64)).tolist()


def write_expected(path, reading):
    """Writes the expected reading; the public interface's fields
    ("api_document_type", "api_fields": name -> [value, accepted]), checked
    by hand once, are kept from an earlier file."""
    if os.path.exists(path):
        with open(path) as f:
            old = json.load(f)
        for key in ("api_document_type", "api_fields"):
            if key in old:
                reading[key] = old[key]
    with open(path, "w") as f:
        json.dump(reading, f, indent=2)
        f.write("\n")


def fields(kind, d, lines):
    return {
        "type": kind,
        "lines": lines,
        "document_code": d["code"],
        "issuing_state": d["state"].rstrip("<"),
        "surname": d["surname"],
        "given_names": d["given"],
        "document_number": d["number"],
        "nationality": d["nationality"].rstrip("<"),
        "date_of_birth": d["birth"],
        "sex": d["sex"],
        "date_of_expiry": d["expiry"],
        "optional_data": d.get("optional", ""),
    }


SAMPLES = [
    ("td3_passport", "TD3", dict(
        title="REPUBLIC OF UTOPIA  PASSPORT", code="P", state="UTO", surname="VALDERRAMA",
        given="LUCIA INES", number="X4R7Q2M81", nationality="UTO", birth="870312",
        birth_text="12 MAR 1987", sex="F", expiry="320919", optional="ZV2026")),
    ("td2_identity_card", "TD2", dict(
        title="UTOPIA  IDENTITY CARD", code="ID", state="UTO", surname="KOWALIK",
        given="TOMAS", number="T5K28M19Q", nationality="UTO", birth="910101",
        birth_text="01 JAN 1991", sex="M", expiry="300630", optional="")),
    ("td1_identity_card", "TD1", dict(
        title="UTOPIA  RESIDENCE CARD", code="I", state="UTO", surname="OKONJO ADEYEMI",
        given="CHIDI", number="R4T71B6X0", nationality="UTO", birth="950824",
        birth_text="24 AUG 1995", sex="M", expiry="290215", optional="4471")),
]
PHOTO = ("td3_passport_photo", "TD3", dict(
    title="REPUBLIC OF UTOPIA  PASSPORT", code="P", state="UTO", surname="BRANDT",
    given="JONAS PETER", number="C07H5N2K4", nationality="UTO", birth="780605",
    birth_text="05 JUN 1978", sex="M", expiry="280101", optional=""))


def no_mrz_page(rng):
    w, h = mm(148), mm(105)
    img = Image.new("RGB", (w, h), (246, 244, 236))
    dr = ImageDraw.Draw(img)
    title = ImageFont.truetype(SANS_BOLD, mm(4))
    body = ImageFont.truetype(SANS, mm(2.4))
    dr.text((mm(8), mm(6)), "Notice of change of address", fill=(30, 30, 40), font=title)
    words = ("the office confirms that the address given below has been entered in the "
             "register of residents on the date shown and that no further action is needed "
             "by the holder unless the details printed here are wrong").split()
    y = mm(18)
    line = ""
    for word in words * 3:
        if len(line) + len(word) > 48:
            dr.text((mm(8), y), line, fill=(40, 40, 50), font=body)
            y += mm(4.2)
            line = ""
            if y > h - mm(12):
                break
        line += word + " "
    return img


SURNAMES = ["VALDERRAMA", "KOWALIK", "BRANDT", "OKONJO", "MARKOVIC", "LINDQVIST", "HAUGEN",
            "DUBOIS", "ZAMORA", "NAKAMURA", "OYELARAN", "FITZGERALD", "QUISPE", "VOGEL"]
GIVEN = ["LUCIA", "TOMAS", "JONAS", "CHIDI", "INGRID", "PAUL", "MAREK", "SOFIA", "YUKI",
         "AMARA", "EMIL", "ROSA", "IVO", "HELGA"]
ALNUM = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"


def random_record(kind, rng):
    def date(y0, y1):
        return f"{rng.randint(y0, y1) % 100:02d}{rng.randint(1, 12):02d}{rng.randint(1, 28):02d}"
    code = {"TD3": "P", "TD2": rng.choice(["I", "ID", "AC"]), "TD1": rng.choice(["I", "ID", "C"])}[kind]
    given = " ".join(rng.sample(GIVEN, rng.randint(1, 2)))
    return dict(title="UTOPIA", code=code, state="UTO", surname=rng.choice(SURNAMES), given=given,
                number="".join(rng.choice(ALNUM) for _ in range(9)), nationality="UTO",
                birth=date(1950, 2005), birth_text="", sex=rng.choice("MF"),
                expiry=date(2027, 2035), optional="".join(rng.choice(ALNUM) for _ in range(rng.randint(0, 6))))


def accuracy_set(out, count, level, seed):
    """`count` documents of each type at one level, and manifest.tsv
    (picture, type, MRZ lines joined by '|')."""
    rng = random.Random(seed)
    rows = []
    for i in range(count):
        for kind in ("TD1", "TD2", "TD3"):
            d = random_record(kind, rng)
            img, lines = draw_document(kind, d, rng)
            name = f"{kind.lower()}_{i:04d}"
            if level == "clean":
                name += ".png"
                img.save(os.path.join(out, name))
            else:
                name += ".jpg"
                photograph(img, rng, level).save(os.path.join(out, name),
                                                 quality=85 if level == "mild" else 60)
            rows.append(f"{name}\t{kind}\t{'|'.join(lines)}")
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")


# ---------------------------------------------------------------------------
# Measuring sets.

# Per type: document size (mm), lines, line length, character pitch (mm).
# The French card keeps 36 characters on a card of 85.6 mm, so its pitch is
# narrower than the usual 2.54 mm (10 characters to the inch).
MEASURE_TYPES = {
    "TD1": dict(size=(85.6, 54.0), lines=3, length=30, pitch=2.54),
    "TD2": dict(size=(105.0, 74.0), lines=2, length=36, pitch=2.54),
    "TD3": dict(size=(125.0, 88.0), lines=2, length=44, pitch=2.54),
    "MRVA": dict(size=(120.0, 80.0), lines=2, length=44, pitch=2.54),
    "MRVB": dict(size=(105.0, 74.0), lines=2, length=36, pitch=2.54),
    "FRID": dict(size=(85.6, 54.0), lines=2, length=36, pitch=2.25),
}
# The zone is scaled to a work image 220 pixels high holding the text block
# from the first line's cap top to the last baseline; a block's glyphs are
# WORK_HEIGHT * cap / block_height pixels high there.
WORK_HEIGHT = 220.0
# Glyph heights in the work image that each level draws: TD1 over the 1.5x
# range printers show (32-48), the two-line zones from tight to wide line
# spacing (cap at 35 % to 65 % of the line pitch).
WORK_GLYPHS = {3: (32.0, 48.0), 2: (57.0, 87.0)}

LEVELS = {
    # Mode weights (zone crop, whole document, document on a printed page),
    # width range, rotation (degrees), keystone (relative height difference
    # of the block's ends), JPEG quality range (None: PNG), blur radius in
    # output pixels, light falloff, noise sigma, text gap above the zone
    # (in cap heights).
    "clean": dict(modes=(0.4, 0.35, 0.25), width=(500, 2400), rot=0.5, key=(0.0, 0.0),
                  jpeg=None, blur=(0.0, 0.3), light=(0.0, 0.05), noise=(0.0, 1.0),
                  gap=(2.5, 5.0), pitch_px=10.0),
    "mild": dict(modes=(0.4, 0.3, 0.3), width=(350, 3200), rot=3.0, key=(0.0, 0.12),
                 jpeg=(60, 90), blur=(0.3, 0.8), light=(0.05, 0.2), noise=(1.0, 4.0),
                 gap=(1.5, 4.0), pitch_px=8.0),
    "hard": dict(modes=(0.4, 0.3, 0.3), width=(250, 4000), rot=7.0, key=(0.1, 0.3),
                 jpeg=(30, 60), blur=(0.6, 1.3), light=(0.15, 0.4), noise=(3.0, 8.0),
                 gap=(1.0, 3.0), pitch_px=7.0),
}
MEASURE_SEED_MIN = 9000

FR_NAMES = ["BERTHIER", "MARTIN", "LEFEBVRE", "ROUSSEAU", "GARNIER", "FONTAINE", "CHEVALIER"]
FR_GIVEN = ["CORINNE", "JEAN", "MARIE", "LUC", "ANNE SOPHIE", "PIERRE", "CLAIRE"]
PROSE = ("the holder of this document is entitled to travel and to reside under the conditions "
         "stated by the issuing authority which may be verified at any office of the state "
         "printed on the cover the particulars below were entered on the date of issue and "
         "remain valid until the date of expiry unless withdrawn").split()


def random_letters(rng, lo, hi):
    return "".join(rng.choice(ALNUM[:26]) for _ in range(rng.randint(lo, hi)))


def measure_record(kind, rng, random_names=False):
    """A record of the measuring sets' kind. `random_names` (training
    renders only) then draws the names as random letter strings, so that
    the character model learns every letter in every neighbourhood rather
    than the few names of the lists."""
    d = random_record("TD3", rng)
    d["state"] = d["nationality"] = rng.choice(["UTO", "D<<", "GBR", "NLD", "ESP", "CAN"])
    if kind in ("MRVA", "MRVB"):
        d["code"] = rng.choice(["V", "VD", "VE"])
    elif kind == "FRID":
        d["surname"] = rng.choice(FR_NAMES)
        d["given"] = rng.choice(FR_GIVEN)
    elif kind != "TD3":
        d["code"] = rng.choice(["I", "ID", "AC", "C"])
    if random_names:
        # Short enough for every name field: the French card's given names
        # take 14 characters, two names joined by "<<".
        d["surname"] = random_letters(rng, 2, 12)
        words = rng.randint(1, 2)
        d["given"] = " ".join(random_letters(rng, 2, 12 if words == 1 else 6) for _ in range(words))
    return d


def measure_lines(kind, d):
    """The MRZ lines of a record; every check digit holds."""
    if kind in ("TD1", "TD2", "TD3"):
        return mrz_lines(kind, d)
    num = pad(d["number"], 9)
    birth, expiry = d["birth"], d["expiry"]
    if kind in ("MRVA", "MRVB"):
        n, opt_len = (39, 16) if kind == "MRVA" else (31, 8)
        l1 = pad(d["code"], 2) + d["state"] + name_field(d["surname"], d["given"], n)
        l2 = (num + check_digit(num) + d["nationality"] + birth + check_digit(birth) + d["sex"] +
              expiry + check_digit(expiry) + pad(d.get("optional", ""), opt_len))
        return [l1, l2]
    # French card: surname and the issuing office on line 1; the card
    # number (year, month, department, office, sequence), given names,
    # birth date and sex on line 2, and a check digit over both lines.
    dept = f"{int(d['birth'][2:4]) * 7 % 95 + 1:02d}"
    office = dept + str(int(d["number"][0], 36) % 10)
    l1 = "IDFRA" + pad(d["surname"], 25) + office + "<" * 3 if len(d["number"]) % 2 else \
        "IDFRA" + pad(d["surname"], 25) + "<" * 6
    number = d["expiry"][:4] + office + f"{int(d['number'][1:6], 36) % 100000:05d}"
    given = pad(d["given"].replace(" ", "<<"), 14)[:14]
    l2 = number + check_digit(number) + given + birth + check_digit(birth) + d["sex"]
    l2 += check_digit(l1 + l2)
    return [l1, l2]


def draw_measure_document(kind, d, lines, geo, ppm, rng):
    """The document at ppm pixels per millimetre with its MRZ per `geo`
    (cap height, line pitch, character pitch in mm; the gap between the
    printed fields and the zone in cap heights). Returns the picture and
    the zone's box (x0, y0, x1, y1) in pixels."""
    f = MEASURE_TYPES[kind]
    px = lambda v: int(round(v * ppm))
    w, h = px(f["size"][0]), px(f["size"][1])
    tint = np.array([rng.uniform(222, 248), rng.uniform(225, 250), rng.uniform(212, 242)],
                    dtype=np.float32)
    xs = np.arange(w, dtype=np.float32) / (1.1 * ppm)
    ys = 3 * np.sin(np.arange(h, dtype=np.float32) / (2.9 * ppm))
    wave = (0.5 + 0.5 * np.sin(np.add.outer(ys, xs))) * rng.uniform(4, 14)
    img = Image.fromarray((tint[None, None, :] - wave[:, :, None]).astype(np.uint8), "RGB")
    dr = ImageDraw.Draw(img)
    cap, step, pitch = geo["cap"], geo["step"], geo["pitch"]
    n = f["lines"]
    bottom = rng.uniform(1.2, 3.0) + (0 if n == 3 else 0.6)
    last_base = h - px(bottom)
    zone_top = last_base - px(step * (n - 1) + cap)
    ocrb = ImageFont.truetype(OCRB, 200)
    cap_ratio = -ocrb.getbbox("H", anchor="ls")[1] / 200.0
    font = ImageFont.truetype(OCRB, max(6, int(round(px(cap) / cap_ratio))))
    line_w = pitch * ppm * f["length"]
    left = (w - line_w) / 2 + rng.uniform(-0.3, 0.3) * ppm
    ink = (rng.randint(5, 45),) * 3
    for i, line in enumerate(lines):
        by = last_base - px(step) * (n - 1 - i)
        for j, c in enumerate(line):
            dr.text((left + pitch * ppm * (j + 0.5), by), c, fill=ink, font=font, anchor="ms")
    # The printed fields above, down to `gap` cap heights over the zone.
    fields_bottom = zone_top - px(geo["gap"] * cap)
    title = ImageFont.truetype(SANS_BOLD, px(3.0))
    small = ImageFont.truetype(SANS, px(1.7))
    value = ImageFont.truetype(SANS_BOLD, px(rng.uniform(2.0, 2.8)))
    dr.text((px(4), px(2.5)), rng.choice(["UTOPIA", "REPUBLIC OF UTOPIA", "VISA", "CARTE"]),
            fill=(40, 50, 110), font=title)
    pw = px(f["size"][0] * 0.26)
    ph = min(px(f["size"][1] * 0.45), max(px(8), fields_bottom - px(10)))
    dr.rectangle([px(4), px(9), px(4) + pw, px(9) + ph], fill=(185, 190, 200), outline=(90, 90, 110))
    x0, y = px(8) + pw, px(9)
    vals = [d["surname"], d["given"], d["nationality"], d["birth"], d["number"], d["expiry"],
            " ".join(rng.sample(PROSE, 3)).upper()]
    while y + px(4.6) <= fields_bottom:
        dr.text((x0, y), rng.choice(["Surname", "Given names", "Date", "Authority", "No."]),
                fill=(80, 80, 100), font=small)
        dr.text((x0, y + px(1.9)), rng.choice(vals), fill=(20, 20, 30), font=value)
        y += px(4.8)
        if rng.random() < 0.25:
            x0 = px(4)  # a field line across the width under the photo
    box = (left, zone_top, left + line_w, last_base)
    return img, box


def prose_page(size, rng):
    """A white page of printed text (the background a scanned or
    photographed document lies on)."""
    w, h = size
    paper = tuple(rng.randint(228, 250) for _ in range(3))
    page = Image.new("RGB", (w, h), paper)
    dr = ImageDraw.Draw(page)
    body = ImageFont.truetype(rng.choice([SANS, SANS_BOLD]), max(8, h // rng.randint(40, 70)))
    lh = int(body.size * 1.5)
    y = rng.randint(lh // 2, lh)
    while y < h:
        dr.text((rng.randint(0, lh), y), " ".join(rng.choice(PROSE) for _ in range(40)),
                fill=(30, 30, 40), font=body)
        y += lh
    return page


# Conditions a measuring set can be drawn under instead of the usual mix
# (--condition): each changes what the picture shows or its geometry; the
# level still sets the blur, noise, JPEG and light.
CONDITIONS = {
    "tight": "zone crops with margins under two character widths, some cut at the glyphs",
    "keystone": "zone crops at a pitch of 20-28 px, each corner moved up to 20 px, "
                "rotation up to 3 degrees",
    "scan": "the document scanned 2000-3000 px wide, characters 50-80 px tall",
    "sides": "a card's front and back scanned side by side, 700-1000 px wide, "
             "characters 6-9 px tall",
    "booklet": "the open booklet (or the card) photographed on a desk, characters 9-12 px "
               "tall, slight perspective",
    "marks": "a stamp or pen strokes over one line of the zone",
}
# Where a condition's level images otherwise than the level's row: the
# keystoned crops' hard level is the one the phone pictures that fail show.
CONDITION_LEVELS = {
    ("keystone", "hard"): dict(blur=(1.2, 1.2), noise=(12.0, 12.0), jpeg=(50, 50)),
}
# OCR-B's widest glyphs are 0.7 cap heights wide, centred in their pitch.
INK_WIDTH = 0.7
STAMP_WORDS = ["SPECIMEN", "SAMPLE", "MUSTER", "VOID", "COPY", "EXEMPLAR", "SPECIMEN"]


def condition_scale(condition, kind, geo, rng):
    """(picture width or None, drawing pixels per mm, plan) of a condition
    that sets its own scale."""
    f = MEASURE_TYPES[kind]
    if condition == "keystone":
        target = rng.uniform(20.0, 28.0)
        return None, max(10.0, 1.3 * target / geo["pitch"]), dict(pitch=target)
    if condition == "scan":
        width = rng.uniform(2000, 3000)
        out = rng.uniform(50.0, 80.0) / geo["cap"]
        zone = f["length"] * geo["pitch"]
        # The zone and a little around it fit the width: a long zone takes
        # a wider picture, then smaller characters.
        width = min(3000.0, max(width, 1.08 * zone * out))
        out = min(out, width / (1.08 * zone))
        # Drawn at the picture's own resolution: a scanner's is sharp.
        return int(width), out, dict(out=out, width=int(width), cap=round(geo["cap"] * out, 1))
    if condition == "sides":
        width = rng.uniform(700, 1000)
        out = rng.uniform(6.0, 9.0) / geo["cap"]
        gap, margin = rng.uniform(3.0, 15.0), rng.uniform(3.0, 20.0)
        need = 2 * f["size"][0] + gap + 2 * margin
        width = min(1000.0, max(width, need * out))
        out = min(out, width / need)
        return int(width), max(10.0, 2.0 * out), dict(out=out, gap=gap, margin=margin,
                                                      width=int(width),
                                                      cap=round(geo["cap"] * out, 1))
    # booklet
    out = rng.uniform(9.0, 12.0) / geo["cap"]
    frac = rng.uniform(0.35, 0.75)
    return None, max(10.0, 1.5 * out), dict(out=out, frac=frac,
                                            cap=round(geo["cap"] * out, 1))


def turned(points, degrees, centre):
    a = math.radians(degrees)
    c, s = math.cos(a), math.sin(a)
    cx, cy = centre
    return [(cx + c * (x - cx) - s * (y - cy), cy + s * (x - cx) + c * (y - cy)) for x, y in points]


def place(canvas, img, dst):
    """Pastes img onto canvas with its corners (top left, top right, bottom
    right, bottom left) on dst."""
    w, h = img.size
    coeffs = perspective_coeffs(dst, [(0, 0), (w, 0), (w, h), (0, h)])
    layer = img.transform(canvas.size, Image.PERSPECTIVE, coeffs, Image.BICUBIC)
    mask = Image.new("L", img.size, 255).transform(canvas.size, Image.PERSPECTIVE, coeffs,
                                                   Image.BILINEAR)
    canvas.paste(layer, (0, 0), mask)


def zone_view(condition, doc, box, geo, ppm, level, plan, rng):
    """A zone crop cut from a picture of the document after its slant:
    (picture at drawing scale, tags, drawing pixels per picture pixel for
    keystone). The crop is cut around the slanted zone, so its margins are
    the picture's own, and nothing but the document shows in its corners."""
    L = LEVELS[level]
    x0, y0, x1, y1 = box
    m, capp = geo["pitch"] * ppm, geo["cap"] * ppm
    src = [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]
    centre = ((x0 + x1) / 2, (y0 + y1) / 2)
    inset = (m - INK_WIDTH * capp) / 2  # from a pitch cell's edge to its glyph
    if condition == "keystone":
        scale = m / plan["pitch"]
        rot = rng.uniform(-3.0, 3.0)
        moves = []
        for _ in range(4):
            r, a = rng.uniform(0.0, 20.0), rng.uniform(0, 2 * math.pi)
            moves.append((r * math.cos(a), r * math.sin(a)))
        dst = [(x + dx * scale, y + dy * scale)
               for (x, y), (dx, dy) in zip(turned(src, rot, centre), moves)]
        margins = [rng.uniform(0.3, 2.0) * m, rng.uniform(0.6, 2.5) * capp,
                   rng.uniform(0.3, 2.0) * m, rng.uniform(0.5, 2.0) * capp]
        tags = dict(corner=round(max(math.hypot(*v) for v in moves), 1),
                    rot=round(rot, 2), pitch=round(m / scale, 1))
    else:
        scale = 1.0
        rot = rng.uniform(-L["rot"], L["rot"])
        key = rng.uniform(*L["key"])
        squeeze = key * (y1 - y0) * 0.65
        if rng.random() < 0.5:
            dst = [(x0, y0 + squeeze), (x1, y0), (x1, y1), (x0, y1 - squeeze)]
        else:
            dst = [(x0, y0), (x1, y0 + squeeze), (x1, y1 - squeeze), (x0, y1)]
        jit = 0.01 * (x1 - x0) if level != "clean" else 0.0
        dst = [(x + rng.uniform(-jit, jit), y + rng.uniform(-jit, jit))
               for x, y in turned(dst, rot, centre)]
        # Margins from the glyphs: a quarter pitch to two character widths
        # beside, a fifth of a cap to one cap above and below.
        beside = [rng.uniform(0.25, 1.25) * m for _ in range(2)]
        margins = [beside[0] - inset, rng.uniform(0.2, 1.0) * capp,
                   beside[1] - inset, rng.uniform(0.2, 1.0) * capp]
        cut = "none"
        if rng.random() < 0.2:
            side = rng.randrange(4)
            cut = ["left", "top", "right", "bottom"][side]
            margins[side] = -inset if side in (0, 2) else 0.0
        tags = dict(margin=round(min(beside) / m, 2), cut=cut, key=round(key, 3),
                    rot=round(rot, 2))
    bx0 = min(x for x, _ in dst) - margins[0]
    by0 = min(y for _, y in dst) - margins[1]
    bx1 = max(x for x, _ in dst) + margins[2]
    by1 = max(y for _, y in dst) + margins[3]
    dst = [(x - bx0, y - by0) for x, y in dst]
    view = doc.transform((int(round(bx1 - bx0)), int(round(by1 - by0))), Image.PERSPECTIVE,
                         perspective_coeffs(dst, src), Image.BICUBIC,
                         fillcolor=doc.getpixel((2, doc.height - 2)))
    return view, tags, scale


def scan_view(doc, box, ppm, plan, L, rng):
    """The document on a scanner's glass, or on the page it is printed on,
    scanned at high resolution: the frame holds the zone, the document runs
    off it where it is wider."""
    out = plan["out"]
    k = ppm / out  # drawing pixels per picture pixel
    W = int(plan["width"] * k)
    H = int(W * rng.uniform(0.65, 1.45))
    if rng.random() < 0.55:
        bed = (rng.randint(236, 252),) * 3
        canvas = Image.new("RGB", (W, H), bed)
        back = "glass"
    else:
        canvas = prose_page((W, H), rng)
        bed = canvas.getpixel((0, 0))
        back = "page"
    x0, y0, x1, y1 = box
    rot = rng.uniform(-L["rot"], L["rot"])
    spread = math.sin(math.radians(abs(rot))) * (x1 - x0) / 2
    mx, my = 0.03 * W, 0.03 * H + spread

    def offset(lo_zone, hi_zone, size, room, margin):
        # Wholly inside when it fits, else the zone inside.
        lo, hi = margin, room - margin - size
        if lo > hi:
            lo, hi = margin - lo_zone, room - margin - hi_zone
        return rng.uniform(lo, hi) if lo <= hi else (room - lo_zone - hi_zone) / 2

    ox = offset(x0, x1, doc.width, W, mx)
    oy = offset(y0, y1, doc.height, H, my)
    canvas.paste(doc, (int(ox), int(oy)))
    canvas = canvas.rotate(rot, resample=Image.BICUBIC, fillcolor=bed,
                           center=(ox + (x0 + x1) / 2, oy + (y0 + y1) / 2))
    return canvas, dict(rot=round(-rot, 2), cap=plan["cap"], back=back)


def paper_face(kind, d, geo, ppm, rng):
    """The side of a card without the zone: its tint, photo and fields."""
    return draw_measure_document(kind, d, [], geo, ppm, rng)[0]


def sides_view(kind, d, doc, geo, ppm, plan, rng):
    """Front and back of the card side by side on a scanner's glass."""
    out = plan["out"]
    k = ppm / out
    front = paper_face(kind, d, dict(geo, gap=rng.uniform(1.0, 3.0)), ppm, rng)
    W = int(plan["width"] * k)
    H = int(doc.height + 2 * rng.uniform(4.0, 30.0) * ppm)
    bed = (rng.randint(232, 252),) * 3
    canvas = Image.new("RGB", (W, H), bed)
    gap = plan["gap"] * ppm
    left = (W - 2 * doc.width - gap) * rng.uniform(0.3, 0.7)
    back_first = rng.random() < 0.5
    rots = []
    for j, img in enumerate([doc, front] if back_first else [front, doc]):
        x = left + j * (doc.width + gap)
        y = (H - doc.height) * rng.uniform(0.2, 0.8)
        w, h = img.size
        rot = rng.uniform(-1.5, 1.5)
        rots.append(rot)
        place(canvas, img, turned([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], rot,
                                  (x + w / 2, y + h / 2)))
    rot = rots[0] if back_first else rots[1]
    return canvas, dict(rot=round(rot, 2), cap=plan["cap"],
                        zone_side="left" if back_first else "right")


def desk_surface(size, rng):
    """A desk: a plain or grained colour with soft shading."""
    w, h = size
    base = np.array(rng.choice([(120, 85, 55), (160, 120, 80), (90, 90, 95), (200, 200, 195),
                                (60, 50, 45), (175, 165, 150)]), dtype=np.float32)
    base = base * rng.uniform(0.85, 1.1)
    coarse = np.random.default_rng(rng.randrange(1 << 30)).normal(0, 1, (6, 8)).astype(np.float32)
    shade = np.asarray(Image.fromarray(coarse).resize((w, h), Image.BICUBIC), dtype=np.float32)
    grain = 0.0
    if rng.random() < 0.5:
        ys = np.arange(h, dtype=np.float32)[:, None]
        xs = np.arange(w, dtype=np.float32)[None, :]
        grain = np.sin(ys / rng.uniform(4, 12) + 2 * np.sin(xs / rng.uniform(60, 200)))
    a = base[None, None, :] * (1 + 0.05 * shade + 0.04 * grain)[:, :, None]
    return Image.fromarray(np.clip(a, 0, 255).astype(np.uint8), "RGB")


def blank_page(size, ppm, rng):
    """A passport's facing page: a pale tint, a guilloche and a few printed
    lines."""
    w, h = size
    tint = np.array([rng.uniform(225, 248) for _ in range(3)], dtype=np.float32)
    xs = np.arange(w, dtype=np.float32) / (1.7 * ppm)
    ys = 2 * np.sin(np.arange(h, dtype=np.float32) / (4.1 * ppm))
    wave = (0.5 + 0.5 * np.cos(np.add.outer(ys, xs))) * rng.uniform(4, 12)
    page = Image.fromarray((tint[None, None, :] - wave[:, :, None]).astype(np.uint8), "RGB")
    dr = ImageDraw.Draw(page)
    small = ImageFont.truetype(SANS, max(6, int(1.8 * ppm)))
    y = rng.uniform(5, 12) * ppm
    for _ in range(rng.randint(0, 4)):
        dr.text((6 * ppm, y), " ".join(rng.sample(PROSE, 5)).upper(), fill=(90, 90, 110), font=small)
        y += rng.uniform(5, 12) * ppm
    return page


def booklet_view(kind, doc, ppm, plan, rng):
    """The open booklet (data page below, the facing page above, the cover
    around) or the card, photographed on a desk from a little off square."""
    if kind in ("TD3", "MRVA", "MRVB"):
        pw, ph = int(125.0 * ppm), int(88.0 * ppm)
        b = int(rng.uniform(1.5, 3.0) * ppm)
        cover = tuple(rng.choice([(110, 25, 35), (25, 40, 90), (30, 70, 45), (35, 35, 40)]))
        item = Image.new("RGB", (pw + 2 * b, 2 * ph + 2 * b), cover)
        item.paste(blank_page((pw, ph), ppm, rng), (b, b))
        data = blank_page((pw, ph), ppm, rng)
        # A visa lies on the page with its zone near the page's foot.
        data.paste(doc, ((pw - doc.width) // 2, ph - doc.height - int(rng.uniform(0, 2) * ppm)))
        item.paste(data, (b, b + ph))
        a = np.asarray(item, dtype=np.float32)
        fold = np.exp(-((np.arange(item.height) - (b + ph)) / (2.5 * ppm)) ** 2)
        a *= (1 - rng.uniform(0.15, 0.35) * fold)[:, None, None]
        item = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    else:
        item = doc
    W = int(item.width / plan["frac"])
    H = max(int(W * rng.choice([0.75, 0.5625, 1.333])), int(item.height * 1.15))
    canvas = desk_surface((W, H), rng)
    w, h = item.size
    rot = rng.uniform(-5.0, 5.0)
    tilt = rng.uniform(0.0, 0.08) * w / 2  # the far edge a little shorter
    jit = 0.015 * w
    quad = [(tilt, 0), (w - tilt, 0), (w, h), (0, h)]
    quad = [(x + rng.uniform(-jit, jit), y + rng.uniform(-jit, jit)) for x, y in quad]
    quad = turned(quad, rot, (w / 2, h / 2))
    qx0, qy0 = min(x for x, _ in quad), min(y for _, y in quad)
    qx1, qy1 = max(x for x, _ in quad), max(y for _, y in quad)
    ox = rng.uniform(0, max(0.0, W - (qx1 - qx0))) - qx0
    oy = rng.uniform(0, max(0.0, H - (qy1 - qy0))) - qy0
    place(canvas, item, [(x + ox, y + oy) for x, y in quad])
    return canvas, dict(rot=round(rot, 2), cap=plan["cap"], frac=round(plan["frac"], 2))


def draw_marks(doc, box, geo, ppm, n, rng):
    """A stamp (a word in a sans font, rotated, in a stamp's colour) or a
    few pen strokes over one line of the zone, laid on like ink: the print
    under them stays dark. Returns the document and the tags."""
    x0, y0, x1, y1 = box
    capp, stepp = geo["cap"] * ppm, geo["step"] * ppm
    line = rng.randrange(n)
    mid = y1 - stepp * (n - 1 - line) - capp / 2
    layer = Image.new("L", doc.size, 0)
    if rng.random() < 0.5:
        what = "stamp"
        word = rng.choice(STAMP_WORDS)
        size = max(8, int(capp * rng.uniform(1.3, 3.0)))
        font = ImageFont.truetype(rng.choice([SANS, SANS_BOLD]), size)
        tb = font.getbbox(word)
        pad_px = size // 3
        tile = Image.new("L", (tb[2] - tb[0] + 2 * pad_px, tb[3] - tb[1] + 2 * pad_px), 0)
        dr = ImageDraw.Draw(tile)
        dr.text((pad_px - tb[0], pad_px - tb[1]), word, fill=255, font=font)
        if rng.random() < 0.4:
            e = pad_px // 3
            dr.rectangle([e, e, tile.width - e, tile.height - e], outline=255,
                         width=max(1, size // 12))
        tile = tile.rotate(rng.uniform(-30.0, 30.0), resample=Image.BICUBIC, expand=True)
        cx = rng.uniform(x0 + 0.15 * (x1 - x0), x1 - 0.15 * (x1 - x0))
        cy = mid + rng.uniform(-0.3, 0.3) * capp
        layer.paste(tile, (int(cx - tile.width / 2), int(cy - tile.height / 2)))
        colour = rng.choice([(200, 30, 40), (180, 20, 60), (40, 60, 170), (120, 40, 140)])
        strength = rng.uniform(0.5, 0.85)
    else:
        what = "pen"
        colour = rng.choice([(20, 40, 150), (15, 15, 25), (170, 20, 30), (20, 110, 50)])
        strength = rng.uniform(0.75, 1.0)
        dr = ImageDraw.Draw(layer)
        w = max(1, int(rng.uniform(0.25, 0.6) * ppm))
        for _ in range(rng.randint(1, 3)):
            length = rng.uniform(0.15, 0.6) * (x1 - x0)
            xa = rng.uniform(x0, x1 - length)
            amp, per = rng.uniform(0.2, 0.9) * capp, rng.uniform(0.5, 3.0) * capp
            ph, yoff = rng.uniform(0, 2 * math.pi), rng.uniform(-0.4, 0.4) * capp
            pts = [(xa + t, mid + yoff + amp * math.sin(t / per + ph) +
                    0.3 * amp * math.sin(t / (0.37 * per)))
                   for t in np.linspace(0.0, length, 200)]
            dr.line(pts, fill=255, width=w, joint="curve")
    a = np.asarray(doc, dtype=np.float32)
    cover = np.asarray(layer, dtype=np.float32)[:, :, None] * (strength / 255.0)
    a = a * (1.0 - cover * (1.0 - np.array(colour, dtype=np.float32) / 255.0))
    return (Image.fromarray(np.clip(a, 0, 255).astype(np.uint8)),
            dict(mark=what, mline=line + 1))


def measure_picture(kind, rng, level, fixed=None, pitch_px=None, random_names=False,
                    condition=None):
    """One measuring picture: (image, lines, condition tags). `fixed` sets
    some conditions (mode, width, key, q) after they are drawn, so the
    other draws stay as they were. `pitch_px` (lo, hi) sets the width
    instead so that the character pitch falls between lo and hi pixels
    (never under the level's minimum), log-uniformly; `random_names`, see
    measure_record. `condition` (one of CONDITIONS) draws that kind of
    picture instead of the usual mix."""
    fixed = fixed or {}
    L = dict(LEVELS[level], **CONDITION_LEVELS.get((condition, level), {}))
    f = MEASURE_TYPES[kind]
    d = measure_record(kind, rng, random_names)
    lines = measure_lines(kind, d)
    n = f["lines"]
    glyph = rng.uniform(*WORK_GLYPHS[n])
    cap = rng.uniform(2.0, 2.6) * (f["pitch"] / 2.54)
    # cap / ((n - 1) step + cap) = glyph / WORK_HEIGHT
    step = cap * (WORK_HEIGHT / glyph - 1.0) / (n - 1)
    geo = dict(cap=cap, step=step, pitch=f["pitch"] * rng.uniform(0.98, 1.02),
               gap=rng.uniform(*L["gap"]))
    mode = fixed.get("mode", rng.choices(["zone", "doc", "page"], weights=L["modes"])[0])
    if condition in ("tight", "keystone"):
        mode = "zone"
    elif condition in ("scan", "sides", "booklet"):
        mode = condition
    plan = {}
    if condition in ("keystone", "scan", "sides", "booklet"):
        # These set their own scale: the picture's width, or the
        # characters' size in it.
        width, ppm, plan = condition_scale(condition, kind, geo, rng)
    else:
        # Width: within the level's range, and never so small that a
        # character pitch falls under the level's minimum.
        lo, hi = L["width"]
        zone_mm = geo["pitch"] * f["length"]
        scene_mm = {"zone": zone_mm * 1.15, "doc": f["size"][0] * 1.05,
                    "page": f["size"][0] * 1.6}[mode]
        lo = max(lo, L["pitch_px"] * scene_mm / geo["pitch"])
        hi = max(hi if mode != "zone" else min(hi, 1600), lo * 1.2)
        width = fixed.get("width", int(math.exp(rng.uniform(math.log(lo), math.log(hi)))))
        if pitch_px:
            p_lo = max(pitch_px[0], L["pitch_px"])
            p_hi = max(pitch_px[1], p_lo)
            target = math.exp(rng.uniform(math.log(p_lo), math.log(p_hi)))
            width = int(math.ceil(target * scene_mm / geo["pitch"]))
        # Drawn at a little over the picture's resolution (at most about
        # 3000 pixels across the document), then scaled down to it.
        ppm = min(max(10.0, 1.3 * width / scene_mm), 3000.0 / f["size"][0])
    doc, box = draw_measure_document(kind, d, lines, geo, ppm, rng)
    x0, y0, x1, y1 = box
    capp = cap * ppm
    ctags = {}
    if condition == "marks":
        doc, ctags = draw_marks(doc, box, geo, ppm, n, rng)
    view = None
    if condition in ("tight", "keystone"):
        view, ctags, scale = zone_view(condition, doc, box, geo, ppm, level, plan, rng)
        if condition == "keystone":
            width = max(1, int(round(view.width / scale)))
    elif condition == "scan":
        view, ctags = scan_view(doc, box, ppm, plan, L, rng)
    elif condition == "sides":
        view, ctags = sides_view(kind, d, doc, geo, ppm, plan, rng)
    elif condition == "booklet":
        view, ctags = booklet_view(kind, doc, ppm, plan, rng)
        width = max(1, int(round(view.width * plan["out"] / ppm)))
    if view is not None:
        scene = view
    elif mode == "zone":
        m = geo["pitch"] * ppm
        crop = (int(x0 - rng.uniform(0.3, 2.5) * m), int(y0 - rng.uniform(0.6, 3.0) * capp),
                int(x1 + rng.uniform(0.3, 2.5) * m), int(y1 + rng.uniform(0.5, 2.0) * capp))
        scene = Image.new("RGB", (crop[2] - crop[0], crop[3] - crop[1]), doc.getpixel((2, 2)))
        scene.paste(doc.crop((max(0, crop[0]), max(0, crop[1]), min(doc.width, crop[2]),
                              min(doc.height, crop[3]))), (max(0, -crop[0]), max(0, -crop[1])))
        fill = doc.getpixel((2, doc.height - 2))
    elif mode == "doc":
        b = int(rng.uniform(0.0, 0.03) * doc.width)
        fill = tuple(rng.randint(60, 230) for _ in range(3))
        scene = Image.new("RGB", (doc.width + 2 * b, doc.height + 2 * b), fill)
        scene.paste(doc, (b, b))
    else:
        W, H = int(doc.width * 1.6), int(doc.height * rng.uniform(1.8, 2.6))
        at = (int((W - doc.width) * rng.uniform(0.2, 0.8)),
              int((H - doc.height) * rng.uniform(0.6, 0.95)))
        if rng.random() < 0.6:
            # Printed text above and below the document, none beside it.
            scene = prose_page((W, H), rng)
            ImageDraw.Draw(scene).rectangle([0, at[1], W, at[1] + doc.height],
                                            fill=scene.getpixel((0, 0)))
        else:
            scene = Image.new("RGB", (W, H), tuple(rng.randint(50, 120) for _ in range(3)))
        scene.paste(doc, at)
        fill = scene.getpixel((1, 1))
    # Perspective: one end of the scene shorter than the other by `key`,
    # a rotation, and a small jitter of each corner (the conditions' views
    # have theirs already).
    Ws, Hs = scene.size
    key = rot = jit = 0.0
    if view is None:
        key = fixed.get("key", rng.uniform(*L["key"]))
        rot = math.radians(rng.uniform(-L["rot"], L["rot"]))
        src = [(0, 0), (Ws, 0), (Ws, Hs), (0, Hs)]
        squeeze = key * Hs / 2
        if rng.random() < 0.5:
            dst = [(0, squeeze), (Ws, 0), (Ws, Hs), (0, Hs - squeeze)]
        else:
            dst = [(0, 0), (Ws, squeeze), (Ws, Hs - squeeze), (0, Hs)]
        jit = 0.01 * Ws if level != "clean" else 0.0
        c, s_ = math.cos(rot), math.sin(rot)
        dst = [(c * x - s_ * y + rng.uniform(-jit, jit), s_ * x + c * y + rng.uniform(-jit, jit))
               for x, y in dst]
        mx, my = min(p[0] for p in dst), min(p[1] for p in dst)
        pad_px = 0 if mode == "zone" and level == "clean" else int(0.02 * Ws)
        dst = [(x - mx + pad_px, y - my + pad_px) for x, y in dst]
        out_size = (int(max(p[0] for p in dst)) + pad_px, int(max(p[1] for p in dst)) + pad_px)
        if key > 0 or abs(rot) > 1e-4 or jit > 0:
            scene = scene.transform(out_size, Image.PERSPECTIVE, perspective_coeffs(dst, src),
                                    Image.BICUBIC, fillcolor=fill)
    # Uneven light.
    a = np.asarray(scene, dtype=np.float32)
    Hh, Ww = a.shape[:2]
    falloff = rng.uniform(*L["light"])
    if falloff > 0:
        ang = rng.uniform(0, 2 * math.pi)
        g = np.add.outer(np.sin(ang) * np.arange(Hh, dtype=np.float32) / Hh,
                         np.cos(ang) * np.arange(Ww, dtype=np.float32) / Ww)
        g = (g - g.min()) / (np.ptp(g) + 1e-6)
        a *= (1.0 - falloff * g)[:, :, None]
    scene = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    # The picture's size, then the camera: blur and noise at that size.
    height = max(1, int(round(scene.height * width / scene.width)))
    pic = scene.resize((width, height), Image.LANCZOS)
    blur = rng.uniform(*L["blur"])
    if blur > 0.05:
        pic = pic.filter(ImageFilter.GaussianBlur(blur))
    sigma = rng.uniform(*L["noise"])
    if sigma > 0.05:
        a = np.asarray(pic, dtype=np.float32)
        a = a + np.random.default_rng(rng.randrange(1 << 30)).normal(0, sigma, a.shape)
        pic = Image.fromarray(np.clip(a, 0, 255).astype(np.uint8))
    q = rng.randint(*L["jpeg"]) if L["jpeg"] else None
    q = fixed.get("q", q)
    tags = dict(mode=mode, width=width, q=q or 0, key=round(key, 3),
                rot=round(math.degrees(rot), 2), glyph=round(glyph, 1))
    if condition:
        tags["cond"] = condition
        tags.update(ctags)
    return pic, lines, tags


def measure_one(job):
    out, kind, i, level, seed, pitch_px, random_names, condition = job
    # One generator per picture: a picture stays the same when the count or
    # the list of types changes, and no two conditions share one.
    key = f"{seed}/{level}/{kind}/{i}" if not condition else f"{seed}/{level}/{condition}/{kind}/{i}"
    rng = random.Random(key)
    pic, lines, tags = measure_picture(kind, rng, level, pitch_px=pitch_px,
                                       random_names=random_names, condition=condition)
    name = f"{kind.lower()}_{tags['mode']}_{i:04d}" + (".jpg" if tags["q"] else ".png")
    if tags["q"]:
        pic.save(os.path.join(out, name), quality=tags["q"])
    else:
        pic.save(os.path.join(out, name))
    cond = " ".join(f"{k}={v}" for k, v in tags.items())
    return f"{name}\t{kind}\t{'|'.join(lines)}\t{level}\t{cond}"


# Hard samples read in CI: (name, type, level, generator key, fixed
# conditions). Each was drawn among a few keys and kept because the
# reader read it exactly when it was added.
HARD_SAMPLES = [
    ("td3_passport_keystone", "TD3", "hard", "sample/td3/key/28", dict(mode="doc", key=0.22, width=760, q=55)),
    ("td1_card_small", "TD1", "mild", "sample/td1/small/12", dict(mode="zone", width=300, key=0.0, q=70)),
    ("td2_card_jpeg40", "TD2", "mild", "sample/td2/jpeg/10", dict(mode="doc", width=700, q=40)),
    ("td3_passport_slant", "TD3", "hard", "sample/td3/slant/54", dict(mode="page", width=1100, q=60)),
    ("td1_zone_hard", "TD1", "hard", "sample/td1/zonehard/51", dict(mode="zone", width=280, q=45)),
    ("td3_zone_keystone", "TD3", "hard", "sample/td3/keystone/11", dict(q=50), "keystone"),
    ("td1_card_sides", "TD1", "mild", "sample/td1/sides/2", dict(q=75), "sides"),
    ("td2_zone_tight", "TD2", "mild", "sample/td2/tight/7", dict(q=75), "tight"),
    ("td3_page_scan", "TD3", "clean", "sample/td3/scan/17", dict(q=70), "scan"),
    ("td3_zone_stamp", "TD3", "clean", "sample/td3/marks/10", dict(q=80), "marks"),
]


def hard_sample(kind, level, key, fixed, condition=None):
    rng = random.Random(key)
    pic, lines, tags = measure_picture(kind, rng, level, fixed, condition=condition)
    # The record again, from the same generator state the picture used.
    d = measure_record(kind, random.Random(key))
    assert measure_lines(kind, d) == lines
    return pic, d, lines, tags


def write_hard_samples(out, samples):
    for name, kind, level, key, fixed, *condition in samples:
        pic, d, lines, tags = hard_sample(kind, level, key, fixed, *condition)
        path = os.path.join(out, name + ".jpg")
        pic.save(path, quality=tags["q"])
        write_expected(os.path.join(out, name + ".expected.json"), fields(kind, d, lines))


def measure_set(out, count, level, seed, kinds, processes=1, training=False, pitch_px=None,
                random_names=False, condition=None):
    """`count` pictures of each type at one level, and manifest.tsv
    (picture, type, MRZ lines joined by '|', level, conditions), under one
    of CONDITIONS or (None) the usual mix.
    `training` draws the same kind of pictures for harvesting cells, and
    then only from training seeds; only they may take `pitch_px` (see
    measure_picture), which skews them to small characters, and
    `random_names` (see measure_record)."""
    if training and not 1 <= seed < MEASURE_SEED_MIN:
        raise SystemExit(f"training renders take seeds 1 to {MEASURE_SEED_MIN - 1}")
    if not training and seed < MEASURE_SEED_MIN:
        raise SystemExit(f"measuring sets take seeds from {MEASURE_SEED_MIN} on (training below)")
    if pitch_px and not training:
        raise SystemExit("a pitch range is for training renders only: measuring sets draw the "
                         "widths real pictures come in")
    if random_names and not training:
        raise SystemExit("random names are for training renders only: measuring sets keep theirs")
    if condition and pitch_px:
        raise SystemExit("a condition sets its own scale: no pitch range with it")
    jobs = [(out, kind, i, level, seed, pitch_px, random_names, condition)
            for kind in kinds for i in range(count)]
    with multiprocessing.Pool(processes) as pool:
        rows = pool.map(measure_one, jobs, chunksize=1)
    with open(os.path.join(out, "manifest.tsv"), "w") as f:
        f.write("\n".join(rows) + "\n")


def pitch_range(text):
    """`LO,HI` in pixels, 0 < LO <= HI."""
    try:
        lo, hi = (float(v) for v in text.split(","))
    except ValueError:
        raise argparse.ArgumentTypeError("expected LO,HI")
    if not 0 < lo <= hi:
        raise argparse.ArgumentTypeError("expected 0 < LO <= HI")
    return lo, hi


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--accuracy", type=int, default=0)
    ap.add_argument("--level", default="clean", choices=["clean", "mild", "hard"])
    ap.add_argument("--measure", type=int, default=0)
    ap.add_argument("--train-renders", type=int, default=0)
    ap.add_argument("--pitch-px", type=pitch_range, default=None,
                    help="LO,HI: training renders' character pitch in pixels (picture width)")
    ap.add_argument("--random-names", action="store_true",
                    help="training renders' names drawn as random letter strings")
    ap.add_argument("--condition", default=None, choices=sorted(CONDITIONS),
                    help="measuring sets and training renders of one kind of picture: " +
                    "; ".join(f"{k}: {v}" for k, v in CONDITIONS.items()))
    ap.add_argument("--types", default=",".join(MEASURE_TYPES))
    ap.add_argument("--jobs", type=int, default=1)
    ap.add_argument("--hard-candidates", type=int, default=0)
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.hard_candidates:
        # Candidates for HARD_SAMPLES: each entry with keys .../0 to .../n-1.
        for name, kind, level, key, fixed, *condition in HARD_SAMPLES:
            for i in range(args.hard_candidates):
                k = key.rsplit("/", 1)[0] + f"/{i}"
                write_hard_samples(args.out, [(f"{name}_{i}", kind, level, k, fixed, *condition)])
        return
    if args.measure:
        measure_set(args.out, args.measure, args.level, args.seed, args.types.split(","), args.jobs,
                    pitch_px=args.pitch_px, random_names=args.random_names,
                    condition=args.condition)
        return
    if args.train_renders:
        measure_set(args.out, args.train_renders, args.level, args.seed, args.types.split(","),
                    args.jobs, training=True, pitch_px=args.pitch_px,
                    random_names=args.random_names, condition=args.condition)
        return
    if args.accuracy:
        accuracy_set(args.out, args.accuracy, args.level, args.seed)
        return
    rng = random.Random(args.seed)
    for name, kind, d in SAMPLES:
        img, lines = draw_document(kind, d, rng)
        img.save(os.path.join(args.out, name + ".png"), optimize=True)
        write_expected(os.path.join(args.out, name + ".expected.json"), fields(kind, d, lines))
    name, kind, d = PHOTO
    img, lines = draw_document(kind, d, rng)
    photo = photograph(img, rng)
    photo.save(os.path.join(args.out, name + ".jpg"), quality=82)
    write_expected(os.path.join(args.out, name + ".expected.json"), fields(kind, d, lines))
    no_mrz_page(rng).save(os.path.join(args.out, "page_without_mrz.png"), optimize=True)
    write_hard_samples(args.out, HARD_SAMPLES)
    write_expected(os.path.join(args.out, "page_without_mrz.expected.json"),
                   {"type": None, "lines": [], "api_document_type": "", "api_fields": {}})


if __name__ == "__main__":
    main()
