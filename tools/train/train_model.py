#!/usr/bin/python3
"""Trains the MRZ character network on features written by
`zv_mrz_charset_tool features` and writes its weights for
`zv_mrz_charset_tool export`.

    train_model.py --features train.f [more.f ...] --out weights.bin [--epochs 12] [--seed 7]
                   [--hidden 256,128] [--temperature T]

The network: dense 322 -> 256, ReLU, 256 -> 128, ReLU, 128 -> 37, softmax
(the softmax is the exported model's last layer; training uses the
cross-entropy of the logits); --hidden sets the hidden layers' widths.
Several features files are trained on together. --temperature divides the last
layer's weights and biases by T (> 1 softens the shares): the engine
accepts a name, which no check digit covers, on its letters' shares alone,
and a network trained on more small print is surer of its misreads.
"""
import argparse
import struct

import numpy as np
import torch

HIDDEN = "256,128"
CLASSES = 37


def read_features(path):
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"ZVF1", "not a features file"
    count, size = struct.unpack_from("<II", data, 4)
    x = np.frombuffer(data, dtype=np.float32, count=count * size, offset=12).reshape(count, size)
    y = np.frombuffer(data, dtype=np.uint8, count=count, offset=12 + 4 * count * size)
    return x.copy(), y.astype(np.int64)


def read_all(paths):
    parts = [read_features(p) for p in paths]
    if len(parts) == 1:
        return parts[0]
    return np.concatenate([x for x, _ in parts]), np.concatenate([y for _, y in parts])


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
    args = ap.parse_args()
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)
    np.random.seed(args.seed)
    x, y = read_all(args.features)
    n = len(y)
    order = np.random.permutation(n)
    val = order[: n // 20]
    tr = order[n // 20:]
    # Standardised inputs train much faster; the standardisation is folded
    # into the first layer's weights and biases at the end, so the exported
    # network takes the raw features.
    mean = x[tr].mean(0)
    std = x[tr].std(0) + 1e-3
    x = (x - mean) / std
    xt, yt = torch.from_numpy(x[tr]), torch.from_numpy(y[tr])
    xv, yv = torch.from_numpy(x[val]), torch.from_numpy(y[val])
    net = build(x.shape[1], [int(h) for h in args.hidden.split(",")])
    opt = torch.optim.Adam(net.parameters(), lr=3e-3, weight_decay=1e-5)
    sched = torch.optim.lr_scheduler.CosineAnnealingLR(opt, T_max=args.epochs)
    loss_fn = torch.nn.CrossEntropyLoss(label_smoothing=args.smoothing)
    gen = torch.Generator().manual_seed(args.seed)
    for epoch in range(args.epochs):
        net.train()
        perm = torch.randperm(len(yt), generator=gen)
        total = 0.0
        for i in range(0, len(perm), args.batch):
            idx = perm[i:i + args.batch]
            xb = xt[idx]
            # A little feature noise: grey levels are never exactly repeatable.
            xb = xb + 0.01 * torch.randn(xb.shape, generator=gen)
            opt.zero_grad()
            loss = loss_fn(net(xb), yt[idx])
            loss.backward()
            opt.step()
            total += loss.item() * len(idx)
        sched.step()
        net.eval()
        with torch.no_grad():
            acc = (net(xv).argmax(1) == yv).float().mean().item()
        print(f"epoch {epoch + 1:3d}  loss {total / len(yt):.4f}  validation {100 * acc:.2f} %",
              flush=True)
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
