#!/usr/bin/env python3
"""Summary of an `eval --frame-log` file: per setting, the mean bits per
frame, the share of frames after which the channel-buffer model stood at
100 ms or more (the SNR at its lowest, 5 dB below the target), and the mean
bits of voiced, unvoiced and inactive frames, all frames and those coded
with the buffer at 100 ms or more.

    tools/eval/frame_log_summary.py FRAME_LOG [FRAME_LOG ...]
"""
import collections
import sys

FLOOR_MS = 100


def kind(row):
    if row["vad"] == "0":
        return "inactive"
    return "voiced" if row["type"] == "0" else "unvoiced"


def summarise(path):
    with open(path, encoding="ascii") as f:
        header = f.readline().rstrip("\n").split("\t")
        settings = collections.OrderedDict()
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            key = (row["target"], row["complexity"], row["internal"])
            settings.setdefault(key, []).append(row)
    for (target, complexity, internal), rows in settings.items():
        band = f"{int(internal) // 1000} kHz fixed" if internal != "0" else "band chosen"
        budget = int(target) / 50
        bits = [int(r["bits"]) for r in rows]
        # The buffer value a frame was coded with is the one after the frame
        # before it.
        at_floor = [False] + [int(r["buffer_ms"]) >= FLOOR_MS for r in rows[:-1]]
        for i in range(1, len(rows)):
            if rows[i]["file"] != rows[i - 1]["file"]:
                at_floor[i] = False
        n = len(rows)
        print(f"{target} bit/s c{complexity}, {band}: {n} frames, budget {budget:.0f} bits, "
              f"mean {sum(bits) / n:.1f} bits ({50 * sum(bits) / n:.0f} bit/s), "
              f"coded at the SNR floor {100 * sum(at_floor) / n:.1f} %")
        for k in ("voiced", "unvoiced", "inactive"):
            all_k = [b for b, r in zip(bits, rows) if kind(r) == k]
            floor_k = [b for b, r, fl in zip(bits, rows, at_floor) if kind(r) == k and fl]
            if not all_k:
                continue
            line = f"  {k:9s} {100 * len(all_k) / n:5.1f} % of frames, mean {sum(all_k) / len(all_k):6.1f} bits"
            if floor_k:
                line += f"; at the floor {len(floor_k)} frames, mean {sum(floor_k) / len(floor_k):6.1f} bits"
            print(line)


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    for path in sys.argv[1:]:
        summarise(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
