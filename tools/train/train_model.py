#!/usr/bin/python3
"""Trains the MRZ character network on features written by
`zv_mrz_charset_tool features` and writes its weights for
`zv_mrz_charset_tool export`.

    train_model.py --features train.f [more.f ...] --out weights.bin [--epochs 12] [--seed 7]
                   [--hidden 256,128] [--temperature T]
                   [--init weights.bin [--lr 3e-4] [--anchor kept.f ... --anchor-weight 1]
                    [--step 0.5] [--widen N]] [--shift-groups]

The network: dense 322 -> 256, ReLU, 256 -> 128, ReLU, 128 -> 37, softmax
(the softmax is the exported model's last layer; training uses the
cross-entropy of the logits); --hidden sets the hidden layers' widths.
Several features files are trained on together. --temperature divides the last
layer's weights and biases by T (> 1 softens the shares): the engine
accepts a name, which no check digit covers, on its letters' shares alone,
and a network trained on more small print is surer of its misreads.

--init starts from a weights file this tool wrote (its widths replace
--hidden), so that new cells fine-tune a model that already reads well;
give it a small --lr. The cells of the --anchor files are trained on as well,
and the network's shares on them are also pulled towards the --init model's
(Kullback-Leibler divergence, weighted by --anchor-weight): new small print
must not teach it to doubt the large, easy glyphs it was sure of, which the
engine's field floors would then refuse. --step writes the --init model
moved only that share of the way to the trained one (each weight and bias
init + step * (trained - init)): half the way keeps most of what
fine-tuning wins on small print and loses little of the old model's
sureness on the rest. --widen N gives the --init model's first hidden
layer N units: the new ones start as copies of old ones scaled by
WIDEN_SCALE, and the next layer's weights from them at zero, so that the
widened network starts out reading exactly as the --init one; --step then
moves from that widened start.

--shift-groups trains on what the engine judges: it reads each character
three times, its cell moved by 0, -1 and +1 pixel, and holds the MEAN of the
three shares against a field's floor. With it, every features file (the
--anchor ones too) must come from `zv_mrz_read_tool --harvest --shifts`,
which writes each cell's three cuts one after the other; the loss is the
cross-entropy of log(mean of the three softmaxes) against the label, and the
anchor's divergence is taken between the two models' mean shares. The
training and validation split keeps a cell's three cuts together. A model
trained on single cells can be sure of a glyph in one cut and doubt it in
its neighbours, and only the mean decides whether the engine accepts it.
"""
import argparse
import math
import struct

import numpy as np
import torch

HIDDEN = "256,128"
CLASSES = 37
SHIFTS = 3  # cuts per cell written by --harvest --shifts: 0, -1, +1 pixel
WIDEN_SCALE = 0.1  # the new first-layer units of --widen, against the copied ones


def read_features(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"ZVF1", "not a features file"
    count, size = struct.unpack_from("<II", data, 4)
    x = np.frombuffer(data, dtype=np.float32, count=count * size, offset=12).reshape(count, size)
    y = np.frombuffer(data, dtype=np.uint8, count=count, offset=12 + 4 * count * size)
    return x.copy(), y.astype(np.int64)


def count_cells(path):
    with open(path, "rb") as f:
        head = f.read(8)
    assert head[:4] == b"ZVF1", "not a features file"
    return struct.unpack_from("<I", head, 4)[0]


def read_all(paths):
    parts = [read_features(p) for p in paths]
    if len(parts) == 1:
        return parts[0]
    return np.concatenate([x for x, _ in parts]), np.concatenate([y for _, y in parts])


def read_weights(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"ZVW1", "not a weights file"
    (count,) = struct.unpack_from("<I", data, 4)
    layers, offset = [], 8
    for _ in range(count):
        rows, cols = struct.unpack_from("<II", data, offset)
        offset += 8
        w = np.frombuffer(data, dtype=np.float32, count=rows * cols, offset=offset)
        offset += 4 * rows * cols
        b = np.frombuffer(data, dtype=np.float32, count=rows, offset=offset)
        offset += 4 * rows
        layers.append((w.reshape(rows, cols).astype(np.float64), b.astype(np.float64)))
    return layers


def widen(layers, units, rng):
    """The layers with the first hidden layer widened to `units`: each new
    unit a scaled copy of a randomly chosen old one, whose output the next
    layer does not read yet (zero weights), so the network's shares stay
    the same until training moves them."""
    (w0, b0), (w1, b1) = layers[0], layers[1]
    old = w0.shape[0]
    if units <= old:
        raise ValueError(f"--widen {units}: the --init model's first layer has {old} units")
    pick = rng.choice(old, units - old, replace=units - old > old)
    w0 = np.concatenate([w0, WIDEN_SCALE * w0[pick]])
    b0 = np.concatenate([b0, WIDEN_SCALE * b0[pick]])
    w1 = np.concatenate([w1, np.zeros((w1.shape[0], units - old))], axis=1)
    return [(w0, b0), (w1, b1)] + layers[2:]


def load_init(net, layers, mean, std):
    """Sets net's layers to a written model's, which takes raw features:
    the first layer is unfolded to take the standardised ones."""
    linear = [m for m in net if isinstance(m, torch.nn.Linear)]
    assert len(linear) == len(layers), "the --init model has other layers"
    for k, (m, (w, b)) in enumerate(zip(linear, layers)):
        if k == 0:
            b = b + w @ mean
            w = w * std[None, :]
        assert m.weight.shape == w.shape, "the --init model has other widths"
        with torch.no_grad():
            m.weight.copy_(torch.from_numpy(w.astype(np.float32)))
            m.bias.copy_(torch.from_numpy(b.astype(np.float32)))


def judged(net, xb, group):
    """What the engine judges a sample by: the logits of a single cell, or,
    for a cell's shifted cuts (batch, group, features), the log of the mean
    of their softmaxes. Both go into the same cross-entropy, divergence and
    argmax: a (log-)softmax leaves (log) shares as they are."""
    if group == 1:
        return net(xb)
    logp = torch.log_softmax(net(xb.reshape(-1, xb.shape[-1])), 1).reshape(len(xb), group, -1)
    return torch.logsumexp(logp, 1) - math.log(group)


def build(inputs, hidden):
    layers, prev = [], inputs
    for h in hidden:
        layers += [torch.nn.Linear(prev, h), torch.nn.ReLU()]
        prev = h
    layers.append(torch.nn.Linear(prev, CLASSES))
    return torch.nn.Sequential(*layers)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--features", required=True, nargs="+")
    ap.add_argument("--hidden", default=HIDDEN)
    ap.add_argument("--out", required=True)
    ap.add_argument("--epochs", type=int, default=12)
    ap.add_argument("--batch", type=int, default=512)
    ap.add_argument("--seed", type=int, default=7)
    ap.add_argument("--smoothing", type=float, default=0.02)
    ap.add_argument("--threads", type=int, default=2)
    ap.add_argument("--temperature", type=float, default=1.0)
    ap.add_argument("--init")
    ap.add_argument("--lr", type=float, default=3e-3)
    ap.add_argument("--anchor", nargs="+", default=[])
    ap.add_argument("--anchor-weight", type=float, default=1.0)
    ap.add_argument("--step", type=float, default=1.0)
    ap.add_argument("--widen", type=int, default=0)
    ap.add_argument("--shift-groups", action="store_true")
    args = ap.parse_args()
    if (args.anchor or args.step != 1.0 or args.widen) and not args.init:
        ap.error("--anchor, --step and --widen need --init")
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    np.random.seed(args.seed)
    paths = args.anchor + args.features
    x, y = read_all(paths)
    n = len(y)
    anchored = np.zeros(n, dtype=bool)
    anchored[:sum(count_cells(p) for p in args.anchor)] = True
    # One sample is one cell, or with --shift-groups one cell's three cuts.
    group = 1
    if args.shift_groups:
        group = SHIFTS
        for p in paths:
            if count_cells(p) % group:
                ap.error(f"{p}: not a multiple of {group} cells; harvested without --shifts?")
        if (y.reshape(-1, group) != y[::group, None]).any():
            ap.error("a cell's three cuts have different labels; harvested without --shifts?")
        x = x.reshape(n // group, group, x.shape[1])
        y = y[::group].copy()
        anchored = anchored[::group].copy()
        n = len(y)
    order = np.random.permutation(n)
    val = order[: n // 20]
    tr = order[n // 20:]
    # Standardised inputs train much faster; the standardisation is folded
    # into the first layer's weights and biases at the end, so the exported
    # network takes the raw features.
    flat = x[tr].reshape(-1, x.shape[-1])
    mean = flat.mean(0)
    std = flat.std(0) + 1e-3
    del flat
    x -= mean
    x /= std
    xt, yt = torch.from_numpy(x[tr]), torch.from_numpy(y[tr])
    xv, yv = torch.from_numpy(x[val]), torch.from_numpy(y[val])
    del x
    hidden = [int(h) for h in args.hidden.split(",")]
    if args.init:
        layers = read_weights(args.init)
        if args.widen:
            layers = widen(layers, args.widen, np.random.RandomState(args.seed))
        hidden = [w.shape[0] for w, _ in layers[:-1]]
    net = build(xt.shape[-1], hidden)
    teacher = None
    if args.init:
        load_init(net, layers, mean.astype(np.float64), std.astype(np.float64))
        start = [p.detach().clone() for p in net.parameters()]
        if args.anchor:
            teacher = build(xt.shape[-1], hidden)
            teacher.load_state_dict(net.state_dict())
            teacher.eval()
            at = torch.from_numpy(anchored[tr])
    opt = torch.optim.Adam(net.parameters(), lr=args.lr, weight_decay=1e-5)
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, T_max=args.epochs)
    loss_fn = torch.nn.CrossEntropyLoss(label_smoothing=args.smoothing)
    batch = max(args.batch // group, 1)
    gen = torch.Generator().manual_seed(args.seed)
    for epoch in range(args.epochs):
        net.train()
        perm = torch.randperm(len(yt), generator=gen)
        total = 0.0
        for i in range(0, len(perm), batch):
            idx = perm[i:i + batch]
            xb = xt[idx]
            # A little feature noise: grey levels are never exactly repeatable.
            xb = xb + 0.01 * torch.randn(xb.shape, generator=gen)
            opt.zero_grad()
            out = judged(net, xb, group)
            loss = loss_fn(out, yt[idx])
            if teacher is not None:
                keep = at[idx]
                if keep.any():
                    with torch.no_grad():
                        target = torch.softmax(judged(teacher, xb[keep], group), 1)
                    kl = torch.nn.functional.kl_div(torch.log_softmax(out[keep], 1), target,
                                                    reduction="sum") / len(idx)
                    loss = loss + args.anchor_weight * kl
            loss.backward()
            opt.step()
            total += loss.item() * len(idx)
        sched.step()
        net.eval()
        with torch.no_grad():
            acc = (judged(net, xv, group).argmax(1) == yv).float().mean().item()
        print(f"epoch {epoch + 1:3d}  loss {total / len(yt):.4f}  validation {100 * acc:.2f} %",
              flush=True)
    if args.step != 1.0:
        with torch.no_grad():
            for p, p0 in zip(net.parameters(), start):
                p.copy_(p0 + args.step * (p - p0))
    linear = [m for m in net if isinstance(m, torch.nn.Linear)]
    with open(args.out, "wb") as f:
        f.write(b"ZVW1" + struct.pack("<I", len(linear)))
        for k, m in enumerate(linear):
            w = m.weight.detach().numpy().astype(np.float64)
            b = m.bias.detach().numpy().astype(np.float64)
            if k == 0:
                b = b - w @ (mean / std)
                w = w / std[None, :]
            if k == len(linear) - 1:
                w = w / args.temperature
                b = b / args.temperature
            w = w.astype(np.float32)
            b = b.astype(np.float32)
            f.write(struct.pack("<II", w.shape[0], w.shape[1]))
            f.write(w.tobytes())
            f.write(b.tobytes())
    print(f"weights written to {args.out}")


if __name__ == "__main__":
    main()
