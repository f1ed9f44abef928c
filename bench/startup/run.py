#!/usr/bin/env python3
"""Start-up time and memory of Rolodeck against a bare WebKitGTK window and
Chromium's app mode, all showing the same local page, in one run.

Time: from exec until the window is mapped and the page is painted (the
page's #f5f5f7 background shows at the frame probe's point). In the sandbox
the web app's host is a port that takes connections and never answers, so
Rolodeck stays on its local page, as on a slow network. Memory: PSS summed
over the whole process tree (UI, web and network processes), read once the
page has settled. Printed as ratios against the peers of this run."""
import os, shutil, signal, socket, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from proctree import tree  # noqa: E402
from table import row  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
SETTLE = float(os.environ.get("BENCH_SETTLE", "4"))
PAGE = os.path.join(ROOT, "app", "assets", "index.html")
PAINTED = "f5f5f7"
PROBE = os.path.join(BUILD, "bench", "probe", "bench_frame_probe")




def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(cmd, title, env):
    """Milliseconds from exec to the painted page (the frame probe), PSS after SETTLE."""
    probe = subprocess.Popen([PROBE, "start", title, PAINTED, "30", "--"] + cmd, env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    wall = time.monotonic()
    pid = int(probe.stdout.readline().split()[1])
    answer = probe.stdout.readline().split()
    probe.wait()
    shown = int(answer[1]) / 1000 if answer and answer[0] == "painted" else None
    time.sleep(max(0.0, SETTLE - (time.monotonic() - wall)))
    mem = pss_kib(pid)
    try:
        os.killpg(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    for _ in range(200):
        if not os.path.exists(f"/proc/{pid}") or open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()[0] == "Z":
            break
        time.sleep(0.05)
    else:
        os.killpg(pid, signal.SIGKILL)
    return shown, mem


def series(label, cmd, name, env):
    times, mems = [], []
    for _ in range(RUNS):
        t, m = measure(cmd, name, env)
        if t is not None:
            times.append(t)
        mems.append(m)
    t = statistics.median(times) if times else float("nan")
    m = statistics.median(mems) / 1024
    print(f"{label:28s} shown+painted {t * 1000:7.0f} ms   PSS {m:6.0f} MB   ({len(times)}/{RUNS} runs painted)")
    return t, m


def main():
    if os.environ.get("E2E_SANDBOX"):
        blackhole = socket.socket()
        blackhole.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        blackhole.bind(("127.0.0.1", 443))
        blackhole.listen(64)
    home = tempfile.mkdtemp(prefix="rolodeck-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache")
    ours = series("rolodeck", [os.path.join(BUILD, "rolodeck")], "Rolodeck", env)
    bare = series("bare WebKitGTK window", [os.path.join(BUILD, "bench", "startup", "bench_bare_webkit"), PAGE],
                  "bare-webkit", env)
    results = {"bare": bare}
    if shutil.which("chromium"):
        profile = tempfile.mkdtemp(prefix="rolodeck-bench-chromium-")
        chromium = ["chromium", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    f"--user-data-dir={profile}", "--window-size=1280,800", f"--app=file://{PAGE}"]
        results["chromium"] = series("chromium --app", chromium, "Rolodeck", env)
        shutil.rmtree(profile, ignore_errors=True)
    print()
    def ratio(what, r, target=None):
        print(f"{what}: {r:.2f}" + (f"   (target <= {target})" if target else ""))
        row("startup (local page)", what, f"{r:.2f}", f"<= {target}" if target else "", r <= target if target else None)

    row("startup (local page)", "rolodeck: shown+painted / PSS", f"{ours[0] * 1000:.0f} ms / {ours[1]:.0f} MB")
    ratio("time rolodeck / bare WebKitGTK", ours[0] / bare[0], 1.15)
    ratio("memory rolodeck / bare WebKitGTK", ours[1] / bare[1], 0.75)
    if "chromium" in results:
        c = results["chromium"]
        ratio("time rolodeck / chromium --app", ours[0] / c[0])
        ratio("memory rolodeck / chromium --app", ours[1] / c[1], 0.60)
    shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
