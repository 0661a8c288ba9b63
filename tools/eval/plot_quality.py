#!/usr/bin/python3
"""Rate-quality plot of a sweep written by scripts/quality-sweep.

usage: plot_quality.py SWEEP.tsv OUT.svg

SWEEP.tsv holds the rows of `eval --table` (one header line per file
concatenated is fine). One panel per sample rate: Brindle's score against its
measured bit rate, one line per complexity (internal rate chosen by the
encoder; at 16000 Hz also the fixed bands as thin lines), the peer codecs as
points.
"""
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

plt.rcParams["svg.fonttype"] = "none"  # text as text: a small, diffable file
plt.rcParams["svg.hashsalt"] = "brindle"  # the same file for the same data


def main():
    rows = []
    with open(sys.argv[1]) as f:
        for r in csv.DictReader(f, delimiter="\t"):
            if r["rate"] == "rate":
                continue
            rows.append(r)
    rates = sorted({int(r["rate"]) for r in rows}, reverse=True)
    fig, axes = plt.subplots(1, len(rates), figsize=(6 * len(rates), 4.5), squeeze=False)
    colors = {0: "tab:blue", 1: "tab:orange", 2: "tab:green"}
    for ax, rate in zip(axes[0], rates):
        here = [r for r in rows if int(r["rate"]) == rate]
        for c in (0, 1, 2):
            for internal, style, width in ((0, "-o", 1.8), (8000, ":", 0.9), (12000, "--", 0.9), (16000, "-.", 0.9)):
                line = sorted((float(r["bit_rate"]), float(r["score"])) for r in here
                              if r["codec"] == "Brindle" and int(r["complexity"]) == c and int(r["internal"]) == internal)
                if not line or (internal and rate == 8000):
                    continue
                label = f"Brindle c{c}" + (f", {internal // 1000} kHz band fixed" if internal else "")
                ax.plot([x / 1000 for x, _ in line], [y for _, y in line], style, color=colors[c], lw=width,
                        ms=4, label=label)
        for r in here:
            if r["codec"] != "Brindle":
                ax.plot(float(r["bit_rate"]) / 1000, float(r["score"]), "k^", ms=7)
                ax.annotate(r["codec"], (float(r["bit_rate"]) / 1000, float(r["score"])), textcoords="offset points",
                            xytext=(5, -10), fontsize=8)
        ax.set_title(f"{rate} Hz, held-out speakers")
        ax.set_xlabel("bit rate (kbit/s, measured)")
        ax.set_ylabel("score (spectro-temporal similarity)")
        ax.grid(True, alpha=0.3)
        ax.legend(fontsize=7, loc="lower right")
    fig.tight_layout()
    fig.savefig(sys.argv[2], metadata={"Date": None})


if __name__ == "__main__":
    main()
