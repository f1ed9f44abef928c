#!/usr/bin/env python3
"""The cookie poll's CPU time (bench_poll), and the program's idle CPU over a
minute against a bare WebKitGTK window idling on the same machine in the same run."""
import os, signal, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from proctree import cpu_ticks, tree  # noqa: E402
from table import row  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
IDLE = float(os.environ.get("BENCH_IDLE_SECONDS", "60"))
TICK = os.sysconf("SC_CLK_TCK")




def idle_cpu(cmd, env):
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    time.sleep(10)  # start-up and the session restore are done
    before, t0 = cpu_ticks(proc.pid), time.monotonic()
    time.sleep(IDLE)
    used = (cpu_ticks(proc.pid) - before) / TICK
    elapsed = time.monotonic() - t0
    os.killpg(proc.pid, signal.SIGTERM)
    proc.wait(15)
    return 100.0 * used / elapsed


subprocess.run([os.path.join(BUILD, "bench", "poll", "bench_poll")], check=True)
home = tempfile.mkdtemp(prefix="rolodeck-bench-idle-")
env = dict(os.environ, HOME=home, XDG_DATA_HOME=f"{home}/data", XDG_CONFIG_HOME=f"{home}/config")
ours = idle_cpu([os.path.join(BUILD, "rolodeck")], env)
bare = idle_cpu([os.path.join(BUILD, "bench", "startup", "bench_bare_webkit"),
                 os.path.join(ROOT, "app", "assets", "index.html")], env)
print(f"idle CPU over {IDLE:.0f} s: rolodeck {ours:.2f} % of one core, bare WebKitGTK window {bare:.2f} %"
      f"   (target < 0.5 %)")
row("poll", "idle CPU, window shown (bare WebKitGTK)", f"{ours:.2f} % ({bare:.2f} %)", "< 0.5 %", ours < 0.5)
