#!/usr/bin/env python3
"""Start-up, memory and cache use on a heavy web app, against what a user would
pick instead (Chromium's app mode and GNOME Web's installed web app) and the
engine's floor (a bare WebKitGTK window), side by side in one run.

The end-to-end stand-in serves bench/heavy at the web host: a React contacts
list over 5,000 generated contacts whose scripts (about 1.7 MB) are cacheable
with Cache-Control and ETag. Each program starts cold (a new profile) and then
warm (the same profile again); the frame probe times exec -> the marker strip
the page paints with its first rows. PSS is summed over the process tree 8 s
after the start. Rolodeck starts signed in, as a user does every day: its
profile holds a saved sign-in of 60 cookies, put back before the web app
loads. Needs the sandbox (run as root through bench/run.sh).

The service is measured at each distance of BENCH_RTTS (round trips in ms,
default "40,0"): the stand-in answers as if it were that far away. The targets
hold at the first distance; the others are shown beside it. bench/run.sh runs
this once on two CPUs and once on all of them; the Refreshes and the idle CPU
are measured in the pass on all CPUs. BENCH_SKIP leaves programs out by label
("GNOME Web app,chromium --app"), for a quick look at one change;
BENCH_HEAVY_PARTS ("starts,shown,tray,refreshes") picks the measures, and
BENCH_SHOWN_LOGS=DIR keeps both copies' logs of the window shown from a running
copy, with the probe's clock beside them."""
import hashlib, json, os, re, shutil, signal, statistics, subprocess, sys, tempfile, time
import ssl, urllib.request

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from proctree import cpu_ticks, tree  # noqa: E402
from table import row  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
RUNS = int(os.environ.get("BENCH_RUNS", "3"))
SETTLE = float(os.environ.get("BENCH_HEAVY_SETTLE", "8"))
REFRESHES = int(os.environ.get("BENCH_REFRESHES", "30"))
IDLE = float(os.environ.get("BENCH_IDLE_SECONDS", "60"))
RTTS = [int(r) for r in os.environ.get("BENCH_RTTS", "40,0").split(",") if r.strip()]
# BENCH_HEAVY_PARTS picks what is measured, for a quick look at one of them
PARTS = set(os.environ.get("BENCH_HEAVY_PARTS", "starts,shown,tray,refreshes").split(","))
SKIP = {s.strip() for s in os.environ.get("BENCH_SKIP", "").split(",") if s.strip()}
CPUS = os.environ.get("BENCH_CPUS", f"{len(os.sched_getaffinity(0))} CPUs")
ALL_CPUS = len(os.sched_getaffinity(0)) == os.cpu_count()
URL = "https://www.icloud.com/contacts"
MARKER = "1b8a3a"
PROBE = os.path.join(BUILD, "bench", "probe", "bench_frame_probe")
HANDOVER = os.path.join(BUILD, "bench", "handover", "bench_handover")
TRAY = os.path.join(BUILD, "bench", "handover", "bench_tray_desktop")
BAR, BUTTON = 28, 46  # the title bar's height and button width


def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                total += sum(int(l.split()[1]) for l in f if l.startswith("Pss:"))
        except OSError:
            pass
    return total


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def group_alive(pid):
    """Whether any process of the program's group (its helpers too) is left."""
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[0] != "Z" and int(fields[2]) == pid:  # state, then ppid, then the group
            return True
    return False


def stop(pid):
    """Ends the program and every process of its group: the next start must
    not share the machine with this one's web or GPU processes winding down."""
    for sig, wait in ((signal.SIGTERM, 10), (signal.SIGKILL, 5)):
        try:
            os.killpg(pid, sig)
        except ProcessLookupError:
            return
        end = time.monotonic() + wait
        while time.monotonic() < end and group_alive(pid):
            time.sleep(0.05)
        if not group_alive(pid):
            return


class Program:
    def __init__(self, label, title, command, env):
        self.label, self.title, self.command, self.env = label, title, command, env

    def start(self, log=None):
        """Starts the program; gives (pid, ms to the first rows or None, wall-clock start).
        With `log`, the program's output is added to that file."""
        wall = time.time()
        err = open(log, "a") if log else subprocess.DEVNULL
        probe = subprocess.Popen([PROBE, "start", self.title, MARKER, "30", "--"] + self.command, env=self.env,
                                 stdout=subprocess.PIPE, stderr=err, text=True)
        pid = int(probe.stdout.readline().split()[1])
        answer = probe.stdout.readline().split()
        probe.wait()
        painted = int(answer[1]) if answer and answer[0] == "painted" else None
        return pid, painted, wall


def profile_env(home):
    for d in ("data", "config", "cache"):
        os.makedirs(f"{home}/{d}", exist_ok=True)
    return dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config",
                XDG_CACHE_HOME=f"{home}/cache")


SIGNED_IN_COOKIES = 60


def saved_sign_in(env):
    """A saved sign-in of SIGNED_IN_COOKIES cookies in the program's profile, as
    the program writes it: the two that carry the sign-in and the rest of a
    signed-in user's cookies on the web app's and the account provider's domains."""
    folder = os.path.join(env["XDG_DATA_HOME"], "app.rolodeck.Rolodeck")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    expires = int(time.time()) + 30 * 86400
    cookies = []
    for i in range(SIGNED_IN_COOKIES):
        name = ["X-APPLE-WEBAUTH-TOKEN", "X-APPLE-DS-WEB-SESSION-TOKEN"][i] if i < 2 else f"X-APPLE-BENCH-{i}"
        domain = "icloud.com" if i % 3 else "apple.com"
        cookies.append({"name": name, "value": hashlib.sha256(str(i).encode()).hexdigest(), "domain": domain,
                        "path": "/", "secure": True, "httpOnly": i % 2 == 0, "expirationDate": expires,
                        "sameSite": "lax"})
    path = os.path.join(folder, "cookies.json")
    with open(path, "w") as f:
        json.dump(cookies, f, indent=2)
    os.chmod(path, 0o600)


EPHY_MIGRATOR = "/usr/libexec/epiphany-browser/ephy-profile-migrator"


def ephy_profile_version():
    """The profile version of the installed GNOME Web, as its profile migrator
    names it when asked for another one ("... but our version is 37"); None
    when it does not say."""
    try:
        out = subprocess.run([EPHY_MIGRATOR, "--version", "0"], capture_output=True, text=True, timeout=10).stdout
    except (OSError, subprocess.TimeoutExpired):
        return None
    found = re.search(r"our version is (\d+)", out)
    return int(found.group(1)) if found else None


def gnome_web_app(env):
    """GNOME Web's installed web app for URL, as its "Install as Web App" leaves
    it: a profile folder of its own named for the app's id with its ".app" mark,
    its ".migrated" mark (an installed app's new profile is not migrated at its
    first start) and desktop file, the desktop file also among the user's
    applications. Gives the command of that desktop file."""
    app = "org.gnome.Epiphany.WebApp_" + hashlib.sha1(b"Contacts").hexdigest()
    profile = os.path.join(env["XDG_DATA_HOME"], app)
    applications = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(profile, exist_ok=True)
    os.makedirs(applications, exist_ok=True)
    open(os.path.join(profile, ".app"), "w").close()
    version = ephy_profile_version()
    if version is not None:
        with open(os.path.join(profile, ".migrated"), "w") as f:
            f.write(str(version))
    command = ["epiphany", "--application-mode", f"--profile={profile}", URL]
    entry = ("[Desktop Entry]\nName=Contacts\nExec=" + " ".join(command) + "\nStartupNotify=true\n"
             "Terminal=false\nType=Application\nCategories=GNOME;GTK;\n"
             f"Icon={profile}/app-icon.png\nStartupWMClass={app}\n")
    for folder in (profile, applications):
        with open(os.path.join(folder, app + ".desktop"), "w") as f:
            f.write(entry)
    return command


def trust_test_ca(home, ca):
    """Chromium reads its trust from the NSS store in the user's home."""
    db = f"sql:{home}/.pki/nssdb"
    os.makedirs(f"{home}/.pki/nssdb", exist_ok=True)
    subprocess.run(["certutil", "-N", "-d", db, "--empty-password"], check=True, capture_output=True)
    subprocess.run(["certutil", "-A", "-d", db, "-n", "rolodeck-test-ca", "-t", "C,,", "-i", ca], check=True,
                   capture_output=True)


def programs(home):
    env = profile_env(home)
    out = [Program("rolodeck", "Rolodeck", [os.path.join(BUILD, "rolodeck")], profile_env(f"{home}/rolodeck"))]
    # other builds (a colon-separated list), to measure a change side by side
    others = [o for o in os.environ.get("BENCH_OTHER_ROLODECK", "").split(":") if o]
    for i, other in enumerate(others):
        label = "rolodeck (other build)" if len(others) == 1 else f"rolodeck (other build {i + 1})"
        out.append(Program(label, "Rolodeck", [other], profile_env(f"{home}/other{i}")))
    for p in out:
        saved_sign_in(p.env)
    out.append(Program("bare WebKitGTK", "bare-webkit",
                       [os.path.join(BUILD, "bench", "startup", "bench_bare_webkit"), "--profile", f"{home}/bare", URL],
                       env))
    if shutil.which("chromium") and shutil.which("certutil"):
        trust_test_ca(home, os.path.join(os.environ["E2E_TLS_DIR"], "ca.crt"))
        out.append(Program("chromium --app", "Contacts",
                           ["chromium", "--no-sandbox", "--no-first-run", "--no-default-browser-check",
                            "--disable-background-networking", "--disable-component-update", "--disable-sync",
                            f"--user-data-dir={home}/chromium", "--window-size=1280,800", f"--app={URL}"], env))
    if shutil.which("epiphany"):
        # WebKit's bubblewrap sandbox of the web process cannot start inside
        # the bench's namespaces as root; GNOME Web runs without it here.
        web_env = dict(profile_env(f"{home}/gnome-web"), WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS="1")
        out.append(Program("GNOME Web app", "Contacts", gnome_web_app(web_env), web_env))
    return [p for p in out if p.label not in SKIP]


def cacheable_fetches(log, since):
    """Full fetches and revalidations of the page's cacheable files after `since`."""
    full = revalidated = 0
    with open(log) as f:
        for line in f:
            r = json.loads(line)
            if r["time"] >= since and r["path"].startswith("/heavy/"):
                if r.get("if_none_match"):
                    revalidated += 1
                else:
                    full += 1
    return full, revalidated


def settle(wall, painted):
    """Until SETTLE s after the start, and at least 3 s after the first rows (the
    web view writes its disk cache about a second after a response)."""
    shown = (painted or 0) / 1000
    time.sleep(max(0.0, max(SETTLE, shown + 3) - (time.time() - wall)))


def first_request_ms(log, since):
    """When the web app's page was first asked for after `since`, in ms after
    it, as the stand-in saw the request arrive; None when it was not."""
    with open(log) as f:
        for line in f:
            r = json.loads(line)
            if r["arrived"] >= since and r["host"] == "www.icloud.com" and r["path"] == "/contacts":
                return (r["arrived"] - since) * 1000
    return None


def run_once(p, log):
    """A cold and a warm start of one program on a new profile."""
    out = {}
    for kind in ("cold", "warm"):
        pid, painted, wall = p.start()
        settle(wall, painted)
        out[kind] = {"ms": painted, "pss": pss_kib(pid) / 1024, "fetches": cacheable_fetches(log, wall),
                     "request": first_request_ms(log, wall)}
        stop(pid)
    return out


def window_geometry(title):
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"], capture_output=True,
                         text=True).stdout.split()
    if not ids:
        return None
    g = dict(l.split("=", 1) for l in subprocess.run(["xdotool", "getwindowgeometry", "--shell", ids[-1]],
                                                       capture_output=True, text=True).stdout.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def click_bar(title, index):
    """Clicks title-bar button `index` (0 Refresh ... 3 Close), as a person would:
    the bar takes one press in 250 ms, so presses come at least 300 ms apart."""
    since = time.monotonic() - click_bar.last
    if since < 0.3:
        time.sleep(0.3 - since)
    geometry = window_geometry(title)
    if geometry is None:
        return False
    x, y, w, _ = geometry
    subprocess.run(["xdotool", "mousemove", str(x + w - (4 - index) * BUTTON + BUTTON // 2), str(y + BAR // 2),
                    "click", "1"], check=True)
    click_bar.last = time.monotonic()
    return True


click_bar.last = 0.0


def refresh(title):
    """One Refresh, seen through: the first rows go and come back."""
    gone = subprocess.Popen([PROBE, "wait", title, MARKER, "30", "gone"], stdout=subprocess.PIPE, text=True)
    time.sleep(0.1)  # the probe has found the window
    if not click_bar(title, 0):
        gone.kill()
        gone.wait()
        return False
    if not gone.communicate()[0].startswith("gone"):
        return False
    return subprocess.run([PROBE, "wait", title, MARKER, "30"], capture_output=True,
                          text=True).stdout.startswith("painted")


def refreshes_and_idle(p):
    """PSS before and after REFRESHES Refreshes, then CPU hidden in the tray."""
    pid, painted, wall = p.start()
    settle(wall, painted)
    before = pss_kib(pid) / 1024
    done = 0
    for _ in range(REFRESHES):
        done += refresh(p.title)
    time.sleep(SETTLE)
    after = pss_kib(pid) / 1024
    click_bar(p.title, 3)
    time.sleep(10)  # the page's timers wind down once it is hidden
    t0, c0 = time.monotonic(), cpu_ticks(pid)
    time.sleep(IDLE)
    cpu = (cpu_ticks(pid) - c0) / os.sysconf("SC_CLK_TCK") / (time.monotonic() - t0) * 100
    stop(pid)
    return before, after, done, cpu


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def start_stand_in(log, rtt):
    tls = os.environ["E2E_TLS_DIR"]
    stand_in = subprocess.Popen([os.path.join(BUILD, "tests", "e2e", "e2e_stand_in"), "--cert", f"{tls}/server.crt",
                                 "--key", f"{tls}/server.key", "--log", log, "--heavy", HERE, "--rtt", str(rtt)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ctx = ssl.create_default_context(cafile=f"{tls}/ca.crt")
    for _ in range(100):
        try:
            urllib.request.urlopen(URL, context=ctx, timeout=1).read()
            break
        except OSError:
            time.sleep(0.05)
    return stand_in


def starts(work, log, rtt):
    """Cold and warm starts of every program, RUNS times, at one distance."""
    results = {}
    for i in range(RUNS):
        home = f"{work}/run{i}"
        # Interleaved, so a noisy moment hits all of them, and in another
        # order each time: the start after another program's exit is the
        # slowest of a round, and no program may always be the one to take it.
        order = programs(home)
        order = order[i % len(order):] + order[:i % len(order)]
        for p in order:
            results.setdefault(p.label, []).append(run_once(p, log))
        shutil.rmtree(home, ignore_errors=True)
    if results:
        report(results, f"heavy ({CPUS}, {rtt} ms)", judged=rtt == RTTS[0])


def rows_in_page(log, since, timeout=60):
    """Waits until the heavy page has put its first rows in the page after
    `since` (it tells the stand-in so, also from behind a hidden window)."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with open(log) as f:
            if any(json.loads(l)["arrived"] >= since and json.loads(l)["path"] == "/heavy-rows" for l in f):
                return True
        time.sleep(0.1)
    return False


def shown_from_running_copy(work, log, section):
    """The everyday start of a program that starts at log-on: Rolodeck already
    runs with its window put away (started with --start-minimised, the web app
    loaded meanwhile), and a launch from the application menu brings it up.
    Timed from that launch's exec to the first rows on screen, RUNS times, each
    build of the program in turn (BENCH_OTHER_ROLODECK side by side)."""
    ours = [q for q in programs(f"{work}/running") if q.label.startswith("rolodeck")]
    if ours and ours[0].label == "rolodeck" and os.path.exists(HANDOVER):
        # The same program launched through a hand-over that links only GIO:
        # what the launch would take without loading the engine first.
        env = profile_env(f"{work}/running/handover")
        saved_sign_in(env)
        ours.append(Program("rolodeck (hand-over without the engine)", ours[0].title,
                            [HANDOVER, "app.rolodeck.Rolodeck"] + ours[0].command, env))
    times = {q.label: [] for q in ours}
    logs = os.environ.get("BENCH_SHOWN_LOGS")  # a folder for both copies' logs
    for i in range(RUNS):
        for p in ours[i % len(ours):] + ours[:i % len(ours)] if ours else []:
            name = f"{logs}/{'' if p.label == 'rolodeck' else f'other{ours.index(p)}-'}{{}}-{i}.log" if logs else None
            wall = time.time()
            err = open(name.format("first"), "w") if logs else subprocess.DEVNULL
            first = subprocess.Popen(p.command + ["--start-minimised"], env=p.env, start_new_session=True,
                                     stdout=subprocess.DEVNULL, stderr=err)
            # The page's script has run and put its rows in the page behind the
            # hidden window; a second more lets the engine write its cache.
            if rows_in_page(log, wall):
                time.sleep(1)
                if logs:
                    with open(name.format("launch"), "w") as f:
                        print(f"[bench] {time.monotonic() * 1000:.3f} launch", file=f)
                times[p.label].append(p.start(name.format("launch") if logs else None)[1])
            stop(first.pid)
    for label, got in times.items():
        shown = median(got)
        print(f"{label}: shown from a running copy: {shown:.0f} ms from the launch to the first rows "
              f"({sum(t is not None for t in got)}/{RUNS} shown: {', '.join(str(t) for t in got)} ms)")
        judged = label == "rolodeck"
        row(section, f"{label}: shown from a running copy, launch to first rows", f"{shown:.0f} ms",
            "< 100 ms" if judged else "", (shown < 100 and len(got) == RUNS and None not in got) if judged else None)


def clocked(text, what):
    """The clock (ms) of the first "[who] MS what" line of a log, or None."""
    found = re.search(r"^\[\w+\] ([\d.]+) " + what + "$", text, re.M)
    return float(found.group(1)) if found else None


def shown_from_tray(work, log, section):
    """The same on a desktop with a tray: Rolodeck started with
    --start-minimised waits in the tray (a panel's host is registered), and a
    click on its icon brings the window up. Timed from the click to the first
    rows on screen, RUNS times."""
    ours = next((q for q in programs(f"{work}/tray") if q.label == "rolodeck"), None)
    if ours is None or not os.path.exists(TRAY):
        return
    panel_log = tempfile.TemporaryFile(mode="w+")
    panel = subprocess.Popen([TRAY], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=panel_log, text=True)
    times = []
    try:
        for _ in range(RUNS):
            wall = time.time()
            first = subprocess.Popen(ours.command + ["--start-minimised"], env=ours.env, start_new_session=True,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            registered = panel.stdout.readline().strip() == "item"
            if registered and rows_in_page(log, wall):
                time.sleep(1)
                with tempfile.TemporaryFile(mode="w+") as seen:
                    probe = subprocess.Popen([PROBE, "wait", ours.title, MARKER, "30"], stdout=subprocess.PIPE,
                                             stderr=seen, text=True)
                    time.sleep(0.3)  # the probe is watching, and no person clicks sooner
                    panel.stdin.write("click\n")
                    panel.stdin.flush()
                    probe.communicate()
                    seen.seek(0)
                    painted = clocked(seen.read(), "painted")
                panel_log.seek(0)
                clicks = re.findall(r"^\[tray\] ([\d.]+) click$", panel_log.read(), re.M)
                times.append(painted - float(clicks[-1]) if painted and clicks else None)
            stop(first.pid)
    finally:
        panel.stdin.close()
        panel.wait()
    shown = median(times)
    print(f"shown from the tray: {shown:.0f} ms from the click to the first rows "
          f"({sum(t is not None for t in times)}/{RUNS} shown: "
          f"{', '.join('-' if t is None else f'{t:.0f}' for t in times)} ms)")
    row(section, "rolodeck: shown from the tray, click to first rows", f"{shown:.0f} ms", "< 100 ms",
        shown < 100 and len(times) == RUNS and None not in times)


def refreshes(work, section):
    for ours in [q for q in programs(f"{work}/refresh") if q.label.startswith("rolodeck")]:
        pid, painted, wall = ours.start()  # a first, cold start fills the cache
        settle(wall, painted)
        stop(pid)
        before, after, done, cpu = refreshes_and_idle(ours)
        growth = (after - before) / before * 100
        print(f"{ours.label}: PSS {before:.0f} MB -> {after:.0f} MB after {done}/{REFRESHES} Refreshes "
              f"({growth:+.1f} %); idle CPU hidden in the tray with the heavy page: {cpu:.2f} % of a core")
        if ours.label == "rolodeck":
            row(section, f"PSS growth over {REFRESHES} Refreshes", f"{growth:+.1f} %", "< 3 %",
                growth < 3 and done == REFRESHES)
            row(section, "idle CPU hidden in the tray", f"{cpu:.2f} % of a core", "< 0.2 %", cpu < 0.2)


def main():
    if not os.environ.get("E2E_SANDBOX"):
        print("heavy: skipped, needs the end-to-end sandbox (run bench/run.sh as root)")
        return
    work = tempfile.mkdtemp(prefix="rolodeck-bench-heavy-")
    try:
        for n, rtt in enumerate(RTTS):
            print(f"-- {CPUS}, the service {rtt} ms away")
            log = f"{work}/stand-in-{rtt}.log"
            stand_in = start_stand_in(log, rtt)
            try:
                if "starts" in PARTS:
                    starts(work, log, rtt)
                if n == 0 and "rolodeck" not in SKIP and "shown" in PARTS:
                    shown_from_running_copy(work, log, f"heavy ({CPUS}, {rtt} ms)")
                if n == 0 and "rolodeck" not in SKIP and "tray" in PARTS:
                    shown_from_tray(work, log, f"heavy ({CPUS}, {rtt} ms)")
                if n == 0 and ALL_CPUS and REFRESHES > 0 and "refreshes" in PARTS:
                    refreshes(work, f"heavy ({CPUS}, {rtt} ms)")
            finally:
                stand_in.terminate()
                stand_in.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def report(results, section, judged):
    """Medians of each program and Rolodeck's ratios to the others; a verdict
    only where `judged` (the distance the targets are set for)."""
    fig = {}
    for label, runs in results.items():
        f = {k: median([r[k]["ms"] for r in runs]) for k in ("cold", "warm")}
        f["pss"] = median([r["warm"]["pss"] for r in runs])
        f["full"] = max(r["warm"]["fetches"][0] for r in runs)
        f["revalidated"] = max(r["warm"]["fetches"][1] for r in runs)
        f["painted"] = sum(1 for r in runs for k in ("cold", "warm") if r[k]["ms"] is not None)
        f["request"] = median([r["warm"]["request"] for r in runs])
        fig[label] = f
        print(f"{label:16s} cold {f['cold']:6.0f} ms   warm {f['warm']:6.0f} ms   PSS {f['pss']:5.0f} MB   "
              f"warm start fetched {f['full']} cacheable files, revalidated {f['revalidated']}   "
              f"({f['painted']}/{2 * len(runs)} starts painted)")
        row(section, f"{label}: cold / warm start to first rows", f"{f['cold']:.0f} / {f['warm']:.0f} ms", "", None)
        row(section, f"{label}: PSS 8 s after a warm start", f"{f['pss']:.0f} MB", "", None)
    ours, bare = fig.get("rolodeck"), fig.get("bare WebKitGTK")
    chrome, web = fig.get("chromium --app"), fig.get("GNOME Web app")

    def ratio(what, a, b, target):
        r = a / b
        print(f"{what}: {r:.2f}   (target <= {target})")
        row(section, what, f"{r:.2f}", f"<= {target}" if judged else "", (r <= target) if judged else None)

    # Rolodeck's starts are signed in (a saved sign-in put back first).
    if chrome:
        ratio("warm start, signed in: rolodeck / chromium", ours["warm"], chrome["warm"], 0.9)
        ratio("cold start: rolodeck / chromium", ours["cold"], chrome["cold"], 1.0)
        ratio("PSS: rolodeck / chromium", ours["pss"], chrome["pss"], 0.7)
    if web:
        ratio("warm start, signed in: rolodeck / GNOME Web app", ours["warm"], web["warm"], 0.5)
        ratio("PSS: rolodeck / GNOME Web app", ours["pss"], web["pss"], 0.75)
    if bare:
        ratio("warm start, signed in: rolodeck / bare WebKitGTK", ours["warm"], bare["warm"], 0.95)
        ratio("PSS: rolodeck / bare WebKitGTK", ours["pss"], bare["pss"], 1.03)
        # What stands between the engine's start and the web app's request is
        # the program's own: the bare window asks for the page as soon as it can.
        later = ours["request"] - bare["request"]
        print(f"warm start: the web app asked for {ours['request']:.0f} ms after the start, "
              f"the bare window {bare['request']:.0f} ms ({later:+.0f} ms)")
        row(section, "warm start: web app's first request after the bare window's", f"{later:+.0f} ms",
            "<= 10 ms" if judged else "", (later <= 10) if judged else None)
    for label, f in fig.items():
        if label.startswith("rolodeck ("):
            print(f"{label} / rolodeck: warm {f['warm'] / ours['warm']:.2f}, cold {f['cold'] / ours['cold']:.2f}")
    row(section, "cacheable files fetched on a warm start", str(ours["full"]), "0", ours["full"] == 0)


if __name__ == "__main__":
    main()
