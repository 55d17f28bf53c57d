#!/usr/bin/env python3
"""Live video wall benchmark: one Markdown table per run.

mxsim serves two 1280x720 25 fps H.264 streams: "camera" (2 Mbit/s, constrained
baseline, GOP 25, testsrc2 with light noise: what a typical camera sends) and "heavy"
(testsrc2 at x264's default quality, B-frames, GOP 50). mxplay shows 4, 16 and 32 views
(and 48 of the heavy stream: the overload case) in windows tiling a 1920x1080 Xvfb
screen, all started at once. Beside each load, in the same run, the plain loop
(live_plain_decode: libavcodec + libswscale to the window size, no SDK) decodes the same
stream as often, one loop per core; its CPU per picture is the reference. A second
reference, the paced loop (live_plain_decode --paced), does the same work with every
stream on a thread of its own that decodes each frame at its time and sleeps in between,
as live views do, and copies each picture packed as a host's YUV callback gets it.

Per load: CPU per shown picture (mxplay's user + system time / pictures) against the
plain loop and the paced loop; frames lost (sent, never shown, not skipped) and skipped
(the views' own count); corrupt pictures (a picture that equals no frame of the reference
decode: decoded with a missing reference); time to first picture (max and median over
the views);
steady-state latency from mxsim's send to the picture callback (median, p99), the longest
gap between two pictures of a view and the slowest view's picture rate against the mean;
the CPU of Xvfb and mxsim (% of one core); mxplay's wake-ups per second (voluntary and
involuntary context switches of all its threads, /proc/PID/task/*/status, over the middle
half of the run); mxplay's resident memory per view; how an overload is shared: the
pictures shown per second from 3 s after the last view's start against what the CPU
allows (the plain loop's pictures per CPU-second times the cores), each view's longest
gap between pictures from 3 s after its start (the longest and the 90th percentile over
the views), and the decodes that never came out as a picture (the views' count of frames
fed to their decoders, less the pictures shown).
A last row gives the wake-ups of an idle view (a stream that sends nothing).

  live_bench.py BUILD_DIR [SECONDS]       (needs ffmpeg, Xvfb, /usr/bin/time)
  LIVE_BENCH_LOADS="camera:16,heavy:48" picks loads for a quick look; LIVE_BENCH_KEEP=1
  keeps the work folder (media, logs) in /tmp.
"""
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import hidden_bench

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 15.0
WARMUP_S = 2.0     # pictures this long after a view's first one are not steady state
TAIL_S = 1.0       # frames sent this close to the end may still be on their way
OVERLOAD_FROM_S = 3.0  # the overload columns count from this long after a view's start
FRAME_MS = 40      # 25 fps
PASS_FRAMES = 250  # 10 s media files
LOADS = [("camera", 4), ("camera", 16), ("camera", 32), ("heavy", 4), ("heavy", 16), ("heavy", 32), ("heavy", 48)]
if os.environ.get("LIVE_BENCH_LOADS"):  # e.g. "camera:16,heavy:48", for a quick look
    LOADS = [(l.split(":")[0], int(l.split(":")[1])) for l in os.environ["LIVE_BENCH_LOADS"].split(",")]
GRIDS = {4: ("2x2", "960x540"), 16: ("4x4", "480x270"), 32: ("8x4", "240x270"), 48: ("8x6", "240x180")}
IDLE_VIEWS = 9

ENCODE = {
    "camera": ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25,noise=alls=6:allf=t", "-t", "10",
               "-c:v", "libx264", "-profile:v", "baseline", "-preset", "veryfast", "-b:v", "2M", "-maxrate", "2M",
               "-bufsize", "2M", "-g", "25", "-keyint_min", "25", "-sc_threshold", "0"],
    "heavy": ["-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=25", "-t", "10", "-c:v", "libx264",
              "-preset", "veryfast", "-g", "50"],
}
PREFIX = {"camera": "C", "heavy": "H", "idle": "I"}


def cpu_ticks(pid):
    """utime + stime of a whole process (exited threads included), in seconds."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def switches(pid):
    """Voluntary and involuntary context switches of every thread of a process."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            for line in open("/proc/%d/task/%s/status" % (pid, task)):
                if "ctxt_switches" in line:
                    total += int(line.split()[-1])
        except OSError:
            pass
    return total


def steady_switches(parent, start_s, window_s):
    """Context switches per second of the child of `parent` (mxplay under /usr/bin/time)
    between start_s and start_s + window_s after now: its steady state, start-up left out."""
    time.sleep(start_s)
    try:
        child = int(open("/proc/%d/task/%d/children" % (parent, parent)).read().split()[0])
        first = switches(child)
        time.sleep(window_s)
        return (switches(child) - first) / window_s
    except (OSError, IndexError, ValueError):
        return float("nan")


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100.0 * (len(values) - 1))))]


class Bench:
    def __init__(self, work):
        self.work = work
        self.procs = []

    def start(self):
        w = self.work
        for name, args in ENCODE.items():
            subprocess.run(["ffmpeg", "-v", "error", "-y"] + args + ["-pix_fmt", "yuv420p", "-bsf:v", "h264_mp4toannexb",
                            "-f", "h264", "%s/%s.h264" % (w, name)], check=True)
        self.hashes = {}
        for name in ENCODE:
            out = subprocess.run([BUILD + "/bench/live_plain_decode", "--hashes", "%s/%s.h264" % (w, name)],
                                 check=True, capture_output=True, text=True).stdout
            table = {}
            for line in out.splitlines():
                index, h = line.split()
                table.setdefault(h, []).append(int(index))
            self.hashes[name] = table
        channels = []
        for name in ENCODE:
            for i in range(1, 49):
                # Independent cameras: key frames at phases spread over two seconds.
                channels.append({"channelId": "%s%d" % (PREFIX[name], i), "channelIndex": len(channels) + 1,
                                 "media": "%s/%s.h264" % (w, name), "phaseMs": int((i * 0.618034) % 1.0 * 2000)})
        for i in range(1, IDLE_VIEWS + 1):
            channels.append({"channelId": "I%d" % i, "channelIndex": len(channels) + 1,
                             "media": "%s/camera.h264" % w, "holdAfterFrames": 0})
        config = {"servers": [{"name": "main", "host": "127.0.0.1", "port": 0, "roles": ["platform", "live"]}],
                  "devices": [{"deviceId": "D1", "channels": channels}]}
        json.dump(config, open(w + "/sim.json", "w"))
        self.mxsim = subprocess.Popen([BUILD + "/stage/bin/mxsim", "--config", w + "/sim.json", "--log",
                                       w + "/requests.log", "--port-file", w + "/ports.json", "--frame-log",
                                       w + "/frames.log"], stderr=open(w + "/mxsim.err", "w"))
        self.procs.append(self.mxsim)
        for _ in range(100):
            if os.path.exists(w + "/ports.json"):
                break
            time.sleep(0.1)
        self.port = json.load(open(w + "/ports.json"))["main"]
        display = 200
        while os.path.exists("/tmp/.X%d-lock" % display):
            display += 1
        self.xvfb = subprocess.Popen(["Xvfb", ":%d" % display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                                     stderr=subprocess.DEVNULL)
        self.procs.append(self.xvfb)
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % display):
                break
            time.sleep(0.1)
        self.env = dict(os.environ, DISPLAY=":%d" % display, MX_LOG_DIR=w + "/log")

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()

    def run_mxplay(self, channels, grid, cell, seconds):
        """Runs mxplay; returns its views, resources, the picture log and the frame log lines of the run."""
        w = self.work
        shutil.rmtree(w + "/log", ignore_errors=True)
        frames_from = os.path.getsize(w + "/frames.log") if os.path.exists(w + "/frames.log") else 0
        ends_from = sum(1 for l in open(w + "/requests.log") if '"stream-end"' in l)
        x0, s0 = cpu_ticks(self.xvfb.pid), cpu_ticks(self.mxsim.pid)
        t0 = time.monotonic()
        run = subprocess.Popen(["/usr/bin/time", "-f", "%e %U %S %M %w %c", "-o", w + "/run.time",
                                BUILD + "/stage/bin/mxplay", "--server", "127.0.0.1:%d" % self.port, "--grid", grid,
                                "--cell", cell, "--seconds", str(seconds), "--picture-log", w + "/pictures.log"] +
                               channels, env=self.env, stdout=subprocess.DEVNULL, stderr=open(w + "/run.err", "w"))
        wakeups = steady_switches(run.pid, seconds / 3.0, seconds / 2.0)
        run.wait()
        elapsed = time.monotonic() - t0
        x1, s1 = cpu_ticks(self.xvfb.pid), cpu_ticks(self.mxsim.pid)
        # mxsim logs a stream's end once it notices the closed connection.
        deadline = time.time() + 10
        while time.time() < deadline:
            if sum(1 for l in open(w + "/requests.log") if '"stream-end"' in l) - ends_from >= len(channels):
                break
            time.sleep(0.1)
        real, user, system, rss, voluntary, involuntary = open(w + "/run.time").read().split()[-6:]
        views = [json.loads(l) for l in open(w + "/run.err") if l.startswith('{"window"')]
        pictures = {}
        for line in open(w + "/pictures.log"):
            window, us, h = line.split()
            pictures.setdefault(int(window), []).append((int(us) / 1000.0, h))
        sends = {}
        with open(w + "/frames.log") as f:
            f.seek(frames_from)
            for line in f:
                channel, media_ms, us = line.split()
                sends.setdefault(channel, []).append((int(media_ms), int(us) / 1000.0))
        # Each view's counts at its stop: "[XID] skipped=N fed=N catchups=N".
        counts = {}
        for root, _, files in os.walk(w + "/log"):
            for name in files:
                if "RTVPlay" in name:
                    for line in open(os.path.join(root, name), errors="replace"):
                        if " skipped=" in line:
                            xid = int(line.split("[")[-1].split("]")[0])
                            counts[xid] = {k: int(v) for k, v in (f.split("=") for f in line.split("] ")[-1].split())}
        skipped = sum(c["skipped"] for c in counts.values())
        return {"views": views, "pictures": pictures, "sends": sends, "skipped": skipped, "counts": counts,
                "cpu": float(user) + float(system), "real": float(real), "rssKiB": int(rss),
                "switches": int(voluntary) + int(involuntary), "wakeups": wakeups,
                "xvfbCpu": (x1 - x0) / elapsed * 100,
                "mxsimCpu": (s1 - s0) / elapsed * 100}

    def plain(self, stream, views, cell, paced=False):
        # On every core at once, the views split between one loop per core, as the SDK's
        # views run: cores that work side by side slow each other down (shared caches,
        # memory), and a loop alone on an idle machine would not pay for that. Paced: one
        # thread per stream, each frame decoded at its time, as live views get them.
        width, height = cell.split("x")
        loops = 1 if paced else max(1, min(os.cpu_count() or 1, views))
        procs = [subprocess.Popen([BUILD + "/bench/live_plain_decode"] + (["--paced"] if paced else []) +
                                  ["%s/%s.h264" % (self.work, stream),
                                   str(views // loops + (1 if i < views % loops else 0)), width, height, "125"],
                                  stdout=subprocess.PIPE, text=True) for i in range(loops)]
        results = []
        for p in procs:
            out, _ = p.communicate()
            if p.returncode != 0:
                raise subprocess.CalledProcessError(p.returncode, p.args)
            results.append(json.loads(out))
        return 1000.0 * sum(r["cpuSeconds"] for r in results) / sum(r["frames"] for r in results)

    def load(self, stream, views):
        grid, cell = GRIDS[views]
        channels = ["%s%d" % (PREFIX[stream], i) for i in range(1, views + 1)]
        r = self.run_mxplay(channels, grid, cell, SECONDS)
        plain_ms = self.plain(stream, views, cell)
        paced_ms = self.plain(stream, views, cell, paced=True)
        table = self.hashes[stream]
        shown = sum(v["pictures"] for v in r["views"])
        latencies, gaps, rates, corrupt, matched, considered = [], [], [], 0, 0, 0
        for v in r["views"]:
            pics = r["pictures"].get(v["window"], [])
            sends = r["sends"].get(v["channel"], [])
            # Sends of each frame of the file, by index within the file (frames leave in
            # file order, FRAME_MS apart, every pass PASS_FRAMES later).
            by_index = {}
            for media_ms, ms in sends:
                by_index.setdefault((media_ms // FRAME_MS) % PASS_FRAMES, []).append(ms)
            shown_sends = set()
            steady = []
            for ms, h in pics:
                indexes = table.get(h)
                if indexes is None:
                    corrupt += 1
                    continue
                best = None
                for index in indexes:
                    for sent in by_index.get(index, []):
                        if sent <= ms + 1 and (best is None or sent > best):
                            best = sent
                if best is None:
                    continue
                shown_sends.add(best)
                if pics and ms >= pics[0][0] + WARMUP_S * 1000:
                    latencies.append(ms - best)
                    steady.append(ms)
            end = max((ms for ms, _ in pics), default=0)
            first = pics[0][0] if pics else 0
            considered_sends = [ms for _, ms in sends if first <= ms <= end - TAIL_S * 1000]
            considered += len(considered_sends)
            matched += sum(1 for ms in considered_sends if ms in shown_sends)
            if len(steady) > 1:
                gaps.append(max(b - a for a, b in zip(steady, steady[1:])))
                rates.append((len(steady) - 1) / ((steady[-1] - steady[0]) / 1000.0))
            else:
                gaps.append(float("inf"))
                rates.append(0.0)
        firsts = [v["firstPictureMs"] for v in r["views"]]
        never = sum(1 for f in firsts if f < 0)
        not_shown = considered - matched
        overload = self.overload(r, plain_ms)
        return {
            "stream": stream, "views": views, "cell": cell,
            "cpuMs": r["cpu"] * 1000.0 / shown if shown else float("nan"), "plainMs": plain_ms,
            "pacedMs": paced_ms,
            "shown": shown, "lost": max(0, not_shown - r["skipped"]), "skipped": r["skipped"], "corrupt": corrupt,
            "firstMax": max(firsts) if not never else -1, "firstMedian": statistics.median(firsts),
            "latMedian": statistics.median(latencies) if latencies else float("nan"),
            "latP99": percentile(latencies, 99), "maxGap": max(gaps) if gaps else float("nan"),
            "minRate": min(rates) / statistics.mean(rates) if rates and statistics.mean(rates) > 0 else 0,
            "xvfb": r["xvfbCpu"], "mxsim": r["mxsimCpu"], "wakeups": r["wakeups"],
            "rssPerView": r["rssKiB"] / 1024.0 / views,
            **overload,
        }

    @staticmethod
    def overload(r, plain_ms):
        """How an overload is shared: the wall's pictures per second from OVERLOAD_FROM_S after
        the last view's start against what the CPU allows (the plain loop's pictures per
        CPU-second times the cores), every view's longest gap between pictures from
        OVERLOAD_FROM_S after its own start (the longest of all and the 90th percentile),
        and the decodes that never came out as a picture (fed to a decoder, not shown)."""
        start = max(v["playMonoMs"] for v in r["views"]) + OVERLOAD_FROM_S * 1000
        end = max((ms for pics in r["pictures"].values() for ms, _ in pics), default=start) - TAIL_S * 1000
        in_window = sum(1 for pics in r["pictures"].values() for ms, _ in pics if start <= ms <= end)
        allowed = (os.cpu_count() or 1) * 1000.0 / plain_ms
        gaps = []
        for v in r["views"]:
            first = v["playMonoMs"] + OVERLOAD_FROM_S * 1000
            times = [first] + [ms for ms, _ in r["pictures"].get(v["window"], []) if ms >= first]
            gaps.append(max((b - a for a, b in zip(times, times[1:])), default=float("inf")))
        fed = sum(r["counts"].get(v["xid"], {}).get("fed", 0) for v in r["views"])
        return {"shownOfAllowed": in_window / max(end - start, 1) * 1000.0 / allowed,
                "gapMax": max(gaps), "gapP90": percentile(gaps, 90),
                "decodedNotShown": fed - sum(v["pictures"] for v in r["views"]) if fed else -1}

    def idle(self):
        one = self.run_mxplay(["I1"], "1x1", "320x180", SECONDS)
        many = self.run_mxplay(["I%d" % i for i in range(1, IDLE_VIEWS + 1)], "3x3", "320x180", SECONDS)
        per_view = (many["wakeups"] - one["wakeups"]) / (IDLE_VIEWS - 1)
        return per_view, one["wakeups"]


def machine():
    model = ""
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            model = line.split(":", 1)[1].strip()
            break
    load = open("/proc/loadavg").read().split()[:3]
    return "%s, %d cores, %s, load average %s at the start" % (model, os.cpu_count(), platform.platform(terse=True),
                                                               " ".join(load))


def cpu_times():
    """The machine's CPU time so far, in ticks: (all, stolen by the host of a virtual machine)."""
    fields = [int(v) for v in open("/proc/stat").readline().split()[1:]]
    # user nice system idle iowait irq softirq steal; guest time is already in user.
    return sum(fields[:8]), fields[7] if len(fields) > 7 else 0


def main():
    work = tempfile.mkdtemp(prefix="mx-live-bench-")
    bench = Bench(work)
    try:
        header = machine()
        start_times = cpu_times()
        bench.start()
        rows = [bench.load(stream, views) for stream, views in LOADS]
        idle_per_view, idle_one = bench.idle()
        hidden = hidden_bench.measure(bench)
        end_times = cpu_times()
    finally:
        bench.stop()
        if not os.environ.get("LIVE_BENCH_KEEP"):
            shutil.rmtree(work, ignore_errors=True)
    total, stolen = (end - start for start, end in zip(start_times, end_times))
    print("Machine: %s; the host took %.0f %% of the CPU time (steal) during the run. %g s per load; all views "
          "of a load started at once." % (header, 100.0 * stolen / max(total, 1), SECONDS))
    print()
    print("| stream | views (window) | CPU ms/picture: SDK / plain loop = ratio | paced loop ms/picture (SDK / paced) "
          "| pictures shown | lost | skipped "
          "| corrupt | first picture max / median ms | latency median / p99 ms | longest gap ms "
          "| slowest view / mean rate | Xvfb CPU % | mxsim CPU % | wake-ups/s | RSS MiB/view "
          "| shown / CPU allows | gap per view from 3 s max / p90 ms | decodes not shown |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print("| %s | %d (%s) | %.2f / %.2f = **%.2f** | %.2f (%.2f) | %d | %d | %d | %d | %.0f / %.0f | %.1f / %.1f | %.0f | %.2f "
              "| %.0f | %.0f | %.0f | %.1f | %.2f | %.0f / %.0f | %d |" % (
                  r["stream"], r["views"], r["cell"], r["cpuMs"], r["plainMs"], r["cpuMs"] / r["plainMs"], r["pacedMs"],
                  r["cpuMs"] / r["pacedMs"], r["shown"],
                  r["lost"], r["skipped"], r["corrupt"], r["firstMax"], r["firstMedian"], r["latMedian"], r["latP99"],
                  r["maxGap"], r["minRate"], r["xvfb"], r["mxsim"], r["wakeups"], r["rssPerView"],
                  r["shownOfAllowed"], r["gapMax"], r["gapP90"], r["decodedNotShown"]))
    print("| idle (sends nothing) | 1 and %d | | | | | | | | | | | | | %.1f per idle view (%.0f with one) | | | | |" % (
        IDLE_VIEWS, idle_per_view, idle_one))
    hidden_bench.print_rows(hidden)


if __name__ == "__main__":
    main()
