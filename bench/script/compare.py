#!/usr/bin/env python3
"""Runs each benchmark script on our sqrun and on another Squirrel 3.1
interpreter, in alternation, pinned to one core, and prints the median of
the per-pair CPU-time ratios (ours / other) and the peak memory of each.

For people, not CI: single runs on a shared machine swing by a factor of 2,
so only the median over several pairs means anything.

  bench/script/compare.py --other /path/to/sq [--pairs 7] [--cpu 3] [FILE.nut...]
"""
import argparse
import glob
import os
import resource
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def measured(cmd, cpu):
    """Runs cmd pinned to cpu; returns (stdout, stderr, exit status, CPU seconds)."""
    if cpu is not None:
        cmd = ["taskset", "-c", str(cpu)] + cmd
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu_s = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return proc.stdout, proc.stderr, proc.returncode, cpu_s


def peak_rss(cmd, cpu):
    """Peak resident set of one run, in KiB, from /usr/bin/time."""
    full = ["/usr/bin/time", "-f", "%M"] + (["taskset", "-c", str(cpu)] if cpu is not None else []) + cmd
    proc = subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = [l for l in proc.stderr.strip().splitlines() if l.strip().isdigit()]
    return int(lines[-1]) if lines else -1


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ours", default=os.path.join(ROOT, "build", "bin", "sqrun"))
    ap.add_argument("--other", required=True, help="the interpreter to compare with")
    ap.add_argument("--pairs", type=int, default=7)
    ap.add_argument("--cpu", type=int, default=(os.cpu_count() or 1) - 1, help="core to pin to; -1: none")
    ap.add_argument("files", nargs="*")
    args = ap.parse_args()
    cpu = None if args.cpu < 0 else args.cpu
    files = args.files or sorted(glob.glob(os.path.join(HERE, "*.nut")))

    print(f"{'script':<16} {'ratio':>6} {'ours s':>8} {'other s':>8} {'ours KiB':>9} {'other KiB':>9}  pair ratios")
    worst = 0.0
    worst_mem = 0.0
    failed = False
    for f in files:
        name = os.path.basename(f)
        ratios, ours_t, other_t = [], [], []
        outputs = set()
        ok = True
        for i in range(args.pairs):
            # Alternate which one goes first, so that neither always runs warm.
            order = [("ours", args.ours), ("other", args.other)]
            if i % 2:
                order.reverse()
            times = {}
            for who, exe in order:
                out, err, code, t = measured([exe, f], cpu)
                if code != 0:
                    print(f"{name}: {who} exited with {code}: {err.decode(errors='replace').strip()[:200]}")
                    ok = False
                outputs.add(out)
                times[who] = t
            if not ok:
                break
            ours_t.append(times["ours"])
            other_t.append(times["other"])
            ratios.append(times["ours"] / times["other"] if times["other"] > 0 else float("inf"))
        if not ok:
            failed = True
            continue
        if len(outputs) != 1:
            print(f"{name}: the two interpreters print different output")
            failed = True
        ratio = statistics.median(ratios)
        mem_ours = peak_rss([args.ours, f], cpu)
        mem_other = peak_rss([args.other, f], cpu)
        worst = max(worst, ratio)
        if mem_other > 0:
            worst_mem = max(worst_mem, mem_ours / mem_other)
        print(f"{name:<16} {ratio:6.2f} {statistics.median(ours_t):8.3f} {statistics.median(other_t):8.3f} "
              f"{mem_ours:9d} {mem_other:9d}  " + " ".join(f"{r:.2f}" for r in ratios))
    print(f"worst ratio {worst:.2f}, worst memory ratio {worst_mem:.2f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
