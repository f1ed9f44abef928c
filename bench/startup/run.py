#!/usr/bin/env python3
"""Start-up time and memory of Rolodeck against a bare WebKitGTK window and
Chromium's app mode, all showing the same local page, in one run.

Time: from exec until the window is mapped and the page is painted (the
page's #f5f5f7 background shows at the window's centre). Memory: PSS summed
over the whole process tree (UI, web and network processes), read once the
page has settled. Printed as ratios against the peers of this run."""
import os, shutil, signal, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from proctree import tree  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
RUNS = int(os.environ.get("BENCH_RUNS", "5"))
SETTLE = float(os.environ.get("BENCH_SETTLE", "4"))
PAGE = os.path.join(ROOT, "app", "assets", "index.html")
PAINTED = "f5f5f7"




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


def window_of(pid, name, deadline):
    while time.monotonic() < deadline:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                           capture_output=True, text=True)
        ids = r.stdout.split()
        if ids:
            return ids[-1]
        time.sleep(0.01)
    return None


def centre_colour(win):
    r = subprocess.run(["xwininfo", "-id", win], capture_output=True, text=True)
    geo = {k.strip(): v.strip() for k, v in (l.split(":", 1) for l in r.stdout.splitlines() if ":" in l)}
    try:
        w, h = int(geo["Width"]), int(geo["Height"])
    except (KeyError, ValueError):
        return ""
    r = subprocess.run(["import", "-silent", "-window", win, "-crop", f"1x1+{w // 2}+{h // 4}", "txt:-"],
                       capture_output=True, text=True)
    return r.stdout.lower()


def measure(cmd, name, env):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    deadline = start + 30
    shown = None
    win = window_of(proc.pid, name, deadline)
    while win and time.monotonic() < deadline:
        if PAINTED in centre_colour(win):
            shown = time.monotonic() - start
            break
        time.sleep(0.005)
    time.sleep(SETTLE)
    mem = pss_kib(proc.pid)
    os.killpg(proc.pid, signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    return shown, mem, len(tree(proc.pid)) if proc.poll() is None else None


def series(label, cmd, name, env):
    times, mems = [], []
    for _ in range(RUNS):
        t, m, _ = measure(cmd, name, env)
        if t is not None:
            times.append(t)
        mems.append(m)
    t = statistics.median(times) if times else float("nan")
    m = statistics.median(mems) / 1024
    print(f"{label:28s} shown+painted {t * 1000:7.0f} ms   PSS {m:6.0f} MB   ({len(times)}/{RUNS} runs painted)")
    return t, m


def main():
    home = tempfile.mkdtemp(prefix="rolodeck-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
               XDG_CACHE_HOME=f"{home}/cache")
    ours = series("rolodeck", [os.path.join(BUILD, "rolodeck")], "^Rolodeck$", env)
    bare = series("bare WebKitGTK window", [os.path.join(BUILD, "bench", "startup", "bench_bare_webkit"), PAGE],
                  "^bare-webkit$", env)
    results = {"bare": bare}
    if shutil.which("chromium"):
        profile = tempfile.mkdtemp(prefix="rolodeck-bench-chromium-")
        chromium = ["chromium", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                    "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    f"--user-data-dir={profile}", "--window-size=1280,800", f"--app=file://{PAGE}"]
        results["chromium"] = series("chromium --app", chromium, "Rolodeck", env)
        shutil.rmtree(profile, ignore_errors=True)
    print()
    print(f"time   rolodeck / bare WebKitGTK: {ours[0] / bare[0]:.2f}   (target <= 1.15)")
    print(f"memory rolodeck / bare WebKitGTK: {ours[1] / bare[1]:.2f}   (target <= 0.75)")
    if "chromium" in results:
        c = results["chromium"]
        print(f"time   rolodeck / chromium --app: {ours[0] / c[0]:.2f}")
        print(f"memory rolodeck / chromium --app: {ours[1] / c[1]:.2f}   (target <= 0.60)")
    shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
