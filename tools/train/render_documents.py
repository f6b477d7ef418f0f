#!/usr/bin/python3
"""Renders the sample documents under samples/: fictitious TD1, TD2 and TD3
documents with an MRZ in OCR-B, a photographed-looking TD3 (perspective,
uneven light, noise, JPEG) and a page without an MRZ, each with its
expected reading beside it (<name>.expected.json).

    render_documents.py --out samples/

The same drawing, with other data and seeds, makes the accuracy sets of
the benchmark (--accuracy N --level clean|mild|hard --seed S).
"""
import argparse
import io
import json
import math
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
        "issuing_state": d["state"],
        "surname": d["surname"],
        "given_names": d["given"],
        "document_number": d["number"],
        "nationality": d["nationality"],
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=2026)
    ap.add_argument("--accuracy", type=int, default=0)
    ap.add_argument("--level", default="clean", choices=["clean", "mild", "hard"])
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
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
    write_expected(os.path.join(args.out, "page_without_mrz.expected.json"),
                   {"type": None, "lines": [], "api_document_type": "", "api_fields": {}})


if __name__ == "__main__":
    main()
