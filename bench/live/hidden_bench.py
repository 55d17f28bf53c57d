#!/usr/bin/env python3
"""Hidden-view rows of the live wall benchmark: what a view nobody sees costs, and how soon
it shows live pictures once its window is mapped.

Two runs of mxplay on the live benchmark's mxsim and Xvfb (live_bench.Bench): 16 views of
the camera stream alone, then the same 16 with 16 more whose windows stay unmapped
(mxplay --hidden 16) until all 16 are mapped at once (--show-after). Between MEASURE_FROM
and MEASURE_TO seconds (all windows as they started) each run samples:
- the CPU of every view's threads (named "mxv-<window>": the view's own and those its
  player started): the hidden views' against the shown views';
- the CPU of the threads that are no view's: the second run's excess over the first, per
  hidden view, added to the hidden view's own, is what a hidden view costs with its
  receiver (which keeps receiving);
- the context switches of each hidden view's threads, per second (their wake-ups).
After the map, from the picture log and mxsim's frame log: the time from the map to each
hidden view's first picture, and to its first picture as close to live as the views that
never hid are (live again): no more behind the moment mxsim sent its frame than LIVE_MS,
or than the 90th percentile of the shown views' lag after the map when that is more (a
loaded machine).

  hidden_bench.py BUILD_DIR     runs these rows alone (live_bench.py runs them after its
                                table); LIVE_BENCH_KEEP=1 keeps the work folder.
"""
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

SHOWN = 16
HIDDEN = 16
GRID, CELL = "8x4", "240x270"
# s after mxplay's start: every view running, the hidden ones hidden, and the receivers'
# frame stores (3 MiB, 12 s of the camera stream) touched whole: their first touch costs
# the receivers more than receiving does.
MEASURE_FROM, MEASURE_TO = 14.0, 20.0
SHOW_AFTER = 21.0                     # s: the hidden windows are mapped
RUN_S = 25.0
LIVE_MS = 100                         # a picture this close to its frame's send is live, at least
FRAME_MS, PASS_FRAMES = 40, 250       # as live_bench.py: 25 fps, 10 s files


def threads(pid):
    """{thread name: (CPU seconds, context switches)} of the threads of `pid`: a view's thread
    is named by its window, and threads it starts (its player's) inherit the name; every
    other thread (receivers, pools, the window watcher, mxplay's own) counts as "other"."""
    out = {}
    tick = os.sysconf("SC_CLK_TCK")
    for task in os.listdir("/proc/%d/task" % pid):
        base = "/proc/%d/task/%s/" % (pid, task)
        try:
            name = open(base + "comm").read().strip()
            if not name.startswith("mxv-"):
                name = "other"
            fields = open(base + "stat").read().rsplit(")", 1)[1].split()
            switches = sum(int(l.split()[-1]) for l in open(base + "status") if "ctxt_switches" in l)
            cpu, total = out.get(name, (0.0, 0))
            out[name] = (cpu + (int(fields[11]) + int(fields[12])) / tick, total + switches)
        except (OSError, ValueError, IndexError):
            pass
    return out


def mxplay_pid():
    """The mxplay that live_bench's run_mxplay started (under /usr/bin/time), once it runs."""
    while True:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                stat = open("/proc/%s/stat" % pid).read()
                parent = int(stat.rsplit(")", 1)[1].split()[1])
                grandparent = int(open("/proc/%d/stat" % parent).read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            if "(mxplay)" in stat and grandparent == os.getpid():
                return int(pid)
        time.sleep(0.05)


def run(bench, hidden):
    """One mxplay run of SHOWN + `hidden` camera views (live_bench's run_mxplay, whose result
    it returns) with "threads": each thread name's CPU and wake-ups per second between
    MEASURE_FROM and MEASURE_TO."""
    samples = []

    def sample():
        start = time.monotonic()
        pid = mxplay_pid()
        for at in (MEASURE_FROM, MEASURE_TO):
            time.sleep(max(0.0, at - (time.monotonic() - start)))
            samples.append((threads(pid), time.monotonic()))

    sampler = threading.Thread(target=sample)
    sampler.start()
    # mxplay takes its options anywhere among the channels.
    options = ["--hidden", str(hidden), "--show-after", str(SHOW_AFTER)] if hidden else []
    r = bench.run_mxplay(options + ["C%d" % i for i in range(1, SHOWN + hidden + 1)], GRID, CELL, RUN_S)
    sampler.join()
    (threads0, t0), (threads1, t1) = samples
    span = t1 - t0
    r["threads"] = {name: ((threads1[name][0] - threads0[name][0]) / span, (threads1[name][1] - threads0[name][1]) / span)
                    for name in threads1 if name in threads0}
    return r


def latency(table, sends, ms, h):
    """How long before `ms` mxsim sent the frame whose picture hash is `h` (None: unknown);
    `sends`: (time stamp, send time) of the channel's frames."""
    indexes = set(table.get(h, []))
    sent = [at for media_ms, at in sends if (media_ms // FRAME_MS) % PASS_FRAMES in indexes and at <= ms + 1]
    return ms - max(sent) if sent else None


def measure(bench):
    """The hidden-view figures, from the two runs."""
    alone = run(bench, 0)
    paged = run(bench, HIDDEN)
    table = bench.hashes["camera"]
    thread_of = {v["window"]: "mxv-%x" % v["xid"] for v in paged["views"]}
    shown_threads = [paged["threads"].get(thread_of[i], (float("nan"), 0)) for i in range(SHOWN)]
    hidden_threads = [paged["threads"].get(thread_of[i], (float("nan"), 0)) for i in range(SHOWN, SHOWN + HIDDEN)]
    def lags(v, since):
        sends = paged["sends"].get(v["channel"], [])
        for ms, h in paged["pictures"].get(v["window"], []):
            if ms >= since:
                yield ms, latency(table, sends, ms, h)

    mapped_at = paged["views"][SHOWN]["mappedMonoMs"]
    shown_lags = [l for v in paged["views"][:SHOWN] for _, l in lags(v, mapped_at) if l is not None]
    live_ms = max(LIVE_MS, sorted(shown_lags)[int(0.9 * (len(shown_lags) - 1))] if shown_lags else 0)
    firsts, lives = [], []
    for v in paged["views"][SHOWN:]:
        mapped = v["mappedMonoMs"]
        after = list(lags(v, mapped))
        firsts.append(after[0][0] - mapped if after else float("inf"))
        lives.append(next((ms - mapped for ms, l in after if l is not None and l <= live_ms), float("inf")))
    hidden_cpu = statistics.mean(c for c, _ in hidden_threads)
    others = (paged["threads"]["other"][0] - alone["threads"]["other"][0]) / HIDDEN
    return {
        "shownThreadCpu": statistics.mean(c for c, _ in shown_threads), "hiddenThreadCpu": hidden_cpu,
        "hiddenViewCpu": hidden_cpu + others,
        "wakeMax": max(s for _, s in hidden_threads), "wakeMedian": statistics.median(s for _, s in hidden_threads),
        "firstMax": max(firsts), "firstMedian": statistics.median(firsts),
        "liveMax": max(lives), "liveMedian": statistics.median(lives), "liveMs": live_ms,
        "load": open("/proc/loadavg").read().split()[0],
    }


def print_rows(r):
    print()
    print("Hidden views: %d shown and %d hidden views of the camera stream (%s windows); the hidden windows are "
          "mapped all at once after %g s; load average %s at the end." % (SHOWN, HIDDEN, CELL, SHOW_AFTER, r["load"]))
    print()
    print("| CPU %% of a core: hidden / shown view's threads | hidden view with its receiver / shown view "
          "| wake-ups/s of a hidden view thread: max / median | after the map: first picture max / median ms "
          "| live again (<= %.0f ms behind) max / median ms |" % r["liveMs"])
    print("|---|---|---|---|---|")
    print("| %.2f / %.1f = **%.1f %%** | %.2f / %.1f = **%.1f %%** | %.1f / %.1f | %.0f / %.0f | %.0f / %.0f |" % (
        r["hiddenThreadCpu"] * 100, r["shownThreadCpu"] * 100, 100 * r["hiddenThreadCpu"] / r["shownThreadCpu"],
        r["hiddenViewCpu"] * 100, r["shownThreadCpu"] * 100, 100 * r["hiddenViewCpu"] / r["shownThreadCpu"],
        r["wakeMax"], r["wakeMedian"], r["firstMax"], r["firstMedian"], r["liveMax"], r["liveMedian"]))


def main():
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import live_bench
    work = tempfile.mkdtemp(prefix="mx-hidden-bench-")
    bench = live_bench.Bench(work)
    try:
        bench.start()
        rows = measure(bench)
    finally:
        bench.stop()
        if not os.environ.get("LIVE_BENCH_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
    print_rows(rows)


if __name__ == "__main__":
    main()
