#!/usr/bin/env python3
"""Signature verification of a 256 MiB installer on disk: the program's
verifier (bench_verify: the file read in pieces into the digest, as a download
hashes it on the way, then checked) against `minisign -V` on the same file,
signed both ways, in the same run. Wall time is the median of several runs;
peak memory is the process's maximum resident set size. A prehashed check
streams, so its memory must not grow with the file; the legacy form signs the
whole file and is checked over its mapped pages."""
import os, statistics, subprocess, sys, tempfile, time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from table import row  # noqa: E402

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build"
SIZE = int(os.environ.get("BENCH_VERIFY_MIB", "256")) << 20
RUNS = int(os.environ.get("BENCH_VERIFY_RUNS", "5"))


def once(cmd):
    """Wall seconds and peak RSS (MiB) of one run."""
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    took = time.monotonic() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(cmd)}: {proc.stderr.read().decode()}")
    return took, usage.ru_maxrss / 1024


def measure(*cmds):
    """Per command: median wall seconds and largest peak RSS over RUNS rounds.
    The commands take turns, so a busy machine weighs on both alike."""
    results = [([], []) for _ in cmds]
    for _ in range(RUNS):
        for cmd, (times, peaks) in zip(cmds, results):
            took, peak = once(cmd)
            times.append(took)
            peaks.append(peak)
    return [(statistics.median(times), max(peaks)) for times, peaks in results]


with tempfile.TemporaryDirectory(prefix="rolodeck-bench-verify-") as tmp:
    pub, sec, data = (os.path.join(tmp, n) for n in ("k.pub", "k.key", "installer.deb"))
    subprocess.run(["minisign", "-G", "-f", "-W", "-p", pub, "-s", sec], check=True, capture_output=True)
    with open(data, "wb") as f:
        for _ in range(SIZE >> 20):
            f.write(os.urandom(1 << 20))
    size_mib = SIZE / (1 << 20)
    for form, flags in (("prehashed", []), ("legacy", ["-l"])):
        sig = os.path.join(tmp, f"installer.{form}.minisig")
        subprocess.run(["minisign", "-S", *flags, "-s", sec, "-m", data, "-x", sig], check=True, capture_output=True)
        once(["cat", data])  # the file in the page cache for both
        (ours_t, ours_m), (theirs_t, theirs_m) = measure(
            [os.path.join(BUILD, "bench", "verify", "bench_verify"), pub, sig, data],
            ["minisign", "-V", "-q", "-p", pub, "-x", sig, "-m", data])
        cap = 32 if form == "prehashed" else size_mib + 32
        print(f"{form:9} {size_mib:.0f} MiB: rolodeck {ours_t:.3f} s, {ours_m:.0f} MiB peak;"
              f" minisign -V {theirs_t:.3f} s, {theirs_m:.0f} MiB peak"
              f"   (target: time <= minisign, memory <= {cap:.0f} MiB)"
              f"  {'ok' if ours_t <= theirs_t and ours_m <= cap else 'MISSED'}")
        row("verify", f"{form} {size_mib:.0f} MiB: time / minisign -V", f"{ours_t / theirs_t:.2f}", "<= 1.00",
            ours_t <= theirs_t)
        row("verify", f"{form} {size_mib:.0f} MiB: peak memory", f"{ours_m:.0f} MiB", f"<= {cap:.0f} MiB",
            ours_m <= cap)
