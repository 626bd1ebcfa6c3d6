"""Link figures of the Windows build under Wine, beside the Linux build's, against the paced
simulator (38400 bit/s, 10 bits a byte). Run by `scripts/windows bench`.

  connection check: from the unit's end. The simulator stamps each command when its CR
    arrives; the check lasts from the first byte of "?" to the last byte of the reply to "D?":
    t(D?) - t(?) + the 2 bytes of "?" + the 7 bytes of "010000" CR at the line's pace. The wire
    alone (14 bytes out, 22 back) is 9.4 ms.
  50 ms time-out: "U?" unanswered. From the simulator's line for "U?" on its standard error to
    the tool's line "no reply within 50 ms" on its own, each pipe read on a thread of its own and
    stamped with one clock here: the time-out plus the time to print one line (well under a ms on
    Linux; under Wine it passes the Windows console layer). A loaded machine delays the reading
    threads, so run it on a quiet one.

  python3 bench/wine_figures.py WINDOWS_PACKAGE_DIR LINUX_BUILD_DIR [RUNS]
"""
import os
import pathlib
import re
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

BYTE_MS = 10 * 1000 / 38400
WIRE_MS = (14 + 22) * BYTE_MS

package = pathlib.Path(sys.argv[1])
linux = pathlib.Path(sys.argv[2])
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 30
cache = pathlib.Path(os.environ.get("QM7_WINDOWS_CACHE") or pathlib.Path(
    os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "qm7-cal-windows")
wine = shutil.which("wine64") or "/usr/lib/wine/wine64"
wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
home = tempfile.TemporaryDirectory(prefix="qm7-wine-bench-")
base = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_"))}
linux_env = dict(base, XDG_CONFIG_HOME=home.name, XDG_STATE_HOME=home.name,
                 QT_QPA_PLATFORM="offscreen", LANG="C.UTF-8")
wine_env = dict(base, WINEPREFIX=os.environ.get("QM7_WINE_PREFIX", str(cache / "wine")),
                WINEARCH="win64", WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=",
                LANG="C.UTF-8", QT_QPA_PLATFORM="offscreen")


def start_sim(windows, args):
    sim = subprocess.Popen([str(linux / "sim" / "qm7-sim"), "--paced",
                            *([] if windows else ["--link", "COM3"]), *args],
                           env=linux_env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           text=True)
    device = sim.stdout.readline().strip()
    if windows:
        subprocess.run([wine, "reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM3", "/t",
                        "REG_SZ", "/d", device, "/f"], env=wine_env, capture_output=True)
        subprocess.run([wineserver, "-k"], env=wine_env, capture_output=True)
        subprocess.run([wine, "cmd", "/c", "exit"], env=wine_env, capture_output=True)
    else:
        sim.stdout.readline()
    return sim


def tool(windows, steps):
    args = ["--port", "COM3", "--run", steps, "--no-record"]
    if windows:
        return [wine, str(package / "QM7_Cal.exe"), *args]
    return [str(linux / "QM7_Cal"), *args]


def stamps(text):
    return [(float(t), c) for t, c in re.findall(r"^\[ *([0-9.]+)\] (.*)$", text, re.M)]


def check_times(windows):
    sim = start_sim(windows, [])
    times = []
    for _ in range(runs):
        subprocess.run(tool(windows, "check"), env=wine_env if windows else linux_env,
                       capture_output=True, timeout=60)
    sim.terminate()
    _, err = sim.communicate(timeout=10)
    t = stamps(err)
    for i, (when, command) in enumerate(t):
        if command == "?" and i + 4 < len(t) and t[i + 4][1] == "D?":
            times.append((t[i + 4][0] - when) * 1000 + 2 * BYTE_MS + 7 * BYTE_MS)
    return times


def stamp_when(stream, needle, found):
    """Reads the stream to its end on a thread of its own; notes when the needle first came."""
    def read():
        seen = b""
        for line in iter(stream.readline, b""):
            seen += line
            if "when" not in found and needle in seen:
                found["when"] = time.monotonic()
    thread = threading.Thread(target=read, daemon=True)
    thread.start()
    return thread


def timeout_times(windows):
    sim = start_sim(windows, ["--silent", "U?"])
    simlines = queue.Queue()
    threading.Thread(target=lambda: [simlines.put((time.monotonic(), line))
                                     for line in iter(sim.stderr.readline, "")],
                     daemon=True).start()
    times = []
    for _ in range(runs):
        p = subprocess.Popen(tool(windows, "check"), env=wine_env if windows else linux_env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        said = {}
        reader = stamp_when(p.stderr, b"no reply within 50 ms", said)
        p.wait(60)
        reader.join(10)
        asked = None
        while not simlines.empty():
            when, line = simlines.get()
            if line.endswith("] U?\n"):
                asked = when
        if asked is not None and "when" in said:
            times.append((said["when"] - asked) * 1000)
    sim.terminate()
    sim.wait(10)
    return times


def p99(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(0.99 * (len(ordered) - 1))))]


def show(name, values, unit="ms"):
    if not values:
        print(f"{name}: no samples")
        return
    print(f"{name}: median {statistics.median(values):.1f} {unit}, p99 {p99(values):.1f} {unit}, "
          f"min {min(values):.1f}, max {max(values):.1f} ({len(values)} runs)")


print(f"the wire alone for a connection check: {WIRE_MS:.1f} ms")
for windows, label in ((False, "Linux"), (True, "Wine")):
    show(f"{label}: connection check", check_times(windows))
    show(f"{label}: 50 ms time-out, to its line on standard error", timeout_times(windows))
subprocess.run([wineserver, "-k"], env=wine_env, capture_output=True)
