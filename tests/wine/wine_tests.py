"""The Windows build under 64-bit Wine against qm7-sim, compared with the Linux build.

Every exchange runs against the simulator on a real pseudo-terminal, which Wine shows the Windows
program as COM3 (HKLM\\Software\\Wine\\Ports). The Windows program and the Linux one go through the
same steps on the same private Xvfb display, clicked through the X server with xdotool; what the
unit received (the simulator's transcript), the record's rows, the batch JSON and the exit codes
must be the same. Run by tests/wine/run.
"""
import csv
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

WINDOWS_BUILD = pathlib.Path(os.environ["QM7_WINDOWS_BUILD_DIR"])
LINUX_BUILD = pathlib.Path(os.environ["QM7_BUILD_DIR"])
CACHE = pathlib.Path(os.environ.get("QM7_WINDOWS_CACHE") or pathlib.Path(
    os.environ.get("XDG_CACHE_HOME") or pathlib.Path.home() / ".cache") / "qm7-cal-windows")
PREFIX = pathlib.Path(os.environ.get("QM7_WINE_PREFIX") or CACHE / "wine")
WINE = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"

MAIN_TITLE = "QM7 設定/校正プログラム"
BOX_TITLE = "QM7_Cal"
RUNNING_TEXT = "QM7_Calはすでに起動しています"
CLIENT = (488, 358)  # the main window's client area

# Client rectangles (x, y, width, height) of the controls the tests touch.
CHECK_BTN = (380, 272, 75, 25)
QUIT_BTN = (380, 304, 75, 25)
BUTTON1 = (24 + 40, 56 + 128, 75, 25)
EDIT_FS = (24 + 136, 56 + 24, 70, 24)
CAL_ZERO_BTN = (272 + 48, 56 + 24, 89, 25)
EDIT1 = (272 + 88, 136 + 17, 81, 24)
CAL_BTN = (272 + 48, 136 + 56, 89, 25)
EDIT_STATUS = (24, 16, 241, 20)

# Columns that differ between two runs by nature: when, who, where, the line's device and the
# chain's hash over them.
VARYING = {"time", "user", "host", "device", "hash"}


def wait_until(condition, seconds=10.0, step=0.1):
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


def package_dir():
    found = sorted((WINDOWS_BUILD / "package").glob("QM7_Cal-*-windows-x86_64"))
    if not found:
        raise RuntimeError(f"no package in {WINDOWS_BUILD}/package: run scripts/windows first")
    return found[-1]


def windows_path(path):
    """The path as a Windows program under Wine sees it (Z: is the root)."""
    return "Z:" + str(path).replace("/", "\\")


class Display:
    """A private Xvfb display."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        ended = float(pathlib.Path("/proc/uptime").read_text().split()[0])
        # A session bus that a program autolaunched on this display goes with it; it notices
        # only a moment later, and nothing of the run may outlive the run.
        deadline = time.monotonic() + 5
        while (buses := self.buses(ended)) and time.monotonic() < deadline:
            time.sleep(0.05)
        for pid in buses:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def buses(self, ended):
        """The session buses started on this display before its server ended (a later server
        may have the same number)."""
        found = []
        tick = os.sysconf("SC_CLK_TCK")
        for entry in pathlib.Path("/proc").iterdir():
            try:
                if not entry.name.isdigit() or (entry / "comm").read_text().strip() not in (
                        "dbus-launch", "dbus-daemon"):
                    continue
                started = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[19]) / tick
                env = (entry / "environ").read_bytes().split(b"\0")
                if started <= ended and f"DISPLAY={self.name}".encode() in env:
                    found.append(int(entry.name))
            except (OSError, ValueError, IndexError):
                pass
        return found


class Sim:
    """qm7-sim on a pseudo-terminal; its transcript is what the unit received."""

    def __init__(self, env, args=(), link=False):
        self.log = tempfile.NamedTemporaryFile(prefix="qm7-sim-", suffix=".log")
        self.process = subprocess.Popen(
            [str(LINUX_BUILD / "sim" / "qm7-sim"), *(["--link", "COM3"] if link else []), *args],
            env=env, stdout=subprocess.PIPE, stderr=self.log, text=True)
        self.device = self.process.stdout.readline().strip()
        if link:
            self.process.stdout.readline()

    def commands(self):
        """The command lines received so far, in order, without their times."""
        text = pathlib.Path(self.log.name).read_text(encoding="utf-8", errors="replace")
        return [m.group(1) for m in re.finditer(r"^\[[ 0-9.]+\] (.*)$", text, re.M)]

    def close(self):
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


def read_record(path):
    if not path.exists():
        return []
    with open(path, encoding="utf-8", newline="") as f:
        return list(csv.DictReader(f))


def comparable(rows):
    return [{k: v for k, v in row.items() if k not in VARYING} for row in rows]


def is_write_ahead(row):
    return "about to be sent" in row.values()


class WineRun(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exe = package_dir() / "QM7_Cal.exe"
        cls.display = Display()
        cls.home = tempfile.TemporaryDirectory(prefix="qm7-wine-")
        home = pathlib.Path(cls.home.name)
        for d in ("config", "state", "runtime", "data"):
            (home / d).mkdir(mode=0o700)
        base = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_"))}
        base.update(DISPLAY=cls.display.name, LANG="C.UTF-8")
        cls.linux_env = dict(base, XDG_CONFIG_HOME=str(home / "config"),
                             XDG_STATE_HOME=str(home / "state"),
                             XDG_RUNTIME_DIR=str(home / "runtime"),
                             XDG_DATA_HOME=str(home / "data"), QT_QPA_PLATFORM="xcb")
        cls.wine_env = dict(base, WINEPREFIX=str(PREFIX), WINEARCH="win64", WINEDEBUG="-all",
                            WINEDLLOVERRIDES="mscoree,mshtml=")
        if not (PREFIX / "system.reg").exists():
            try:
                subprocess.run([WINE, "wineboot", "-i"], env=cls.wine_env, check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            except BaseException:
                cls.display.close()
                raise
            cls.wineserver("-w")
        cls.tmp = home

    @classmethod
    def tearDownClass(cls):
        cls.wineserver("-k")
        cls.wineserver("-w")
        cls.display.close()
        cls.home.cleanup()

    @classmethod
    def wineserver(cls, flag):
        subprocess.run([WINESERVER, flag], env=cls.wine_env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=120)

    def setUp(self):
        self.processes = []
        self.sims = []

    def tearDown(self):
        for p in self.processes:
            if p.poll() is None:
                p.kill()
                p.wait(10)
        for s in self.sims:
            s.close()
        self.wineserver("-k")

    # --- the two builds -------------------------------------------------------------------

    def sim_for(self, windows, args=()):
        """A simulator the Windows program reaches as COM3, or the Linux one through the map."""
        sim = Sim(self.linux_env, args, link=not windows)
        self.sims.append(sim)
        if windows:
            self.wine(["reg", "add", r"HKLM\Software\Wine\Ports", "/v", "COM3", "/t", "REG_SZ",
                       "/d", sim.device, "/f"])
            self.wineserver("-k")  # the port map is read when the server starts
        return sim

    def wine(self, args, timeout=60, **kwargs):
        return subprocess.run([WINE, *args], env=self.wine_env, capture_output=True,
                              timeout=timeout, **kwargs)

    def tool_command(self, windows, args):
        if windows:
            return [WINE, str(self.exe), *args]
        return [str(LINUX_BUILD / "QM7_Cal"), *args]

    def run_tool(self, windows, args, timeout=60):
        env = self.wine_env if windows else self.linux_env
        return subprocess.run(self.tool_command(windows, args), env=env, capture_output=True,
                              timeout=timeout)

    def start_tool(self, windows, args=()):
        env = self.wine_env if windows else self.linux_env
        p = subprocess.Popen(self.tool_command(windows, args), env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.processes.append(p)
        return p

    def record_arg(self, windows, path):
        return ["--record", windows_path(path) if windows else str(path)]

    # --- the X server ---------------------------------------------------------------------

    def xdo(self, *args):
        r = subprocess.run(["xdotool", *args], env=self.linux_env, capture_output=True,
                           text=True, timeout=20)
        return r.stdout.strip()

    def windows_named(self, title):
        found = self.xdo("search", "--onlyvisible", "--name", "^" + re.escape(title) + "$")
        return found.split("\n") if found else []

    def window(self, title, seconds=30):
        found = wait_until(lambda: self.windows_named(title), seconds)
        self.assertTrue(found, f"no window {title!r}")
        return found[0]

    def client_origin(self, window):
        """Where the client area starts in the X window: Wine draws the frame itself when no
        window manager runs, so the X window can be larger than the client."""
        shape = dict(line.split("=", 1) for line in
                     self.xdo("getwindowgeometry", "--shell", window).split("\n") if "=" in line)
        border = (int(shape["WIDTH"]) - CLIENT[0]) // 2
        return border, int(shape["HEIGHT"]) - CLIENT[1] - border

    def click(self, window, control):
        ox, oy = self.client_origin(window)
        x, y, w, h = control
        self.xdo("mousemove", "--window", window, str(ox + x + w // 2), str(oy + y + h // 2),
                 "click", "1")

    def type_into(self, window, control, text):
        self.click(window, control)
        self.xdo("key", "--clearmodifiers", "ctrl+a", "BackSpace")
        self.xdo("type", "--delay", "20", text)

    def close_box(self, box):
        self.xdo("windowfocus", "--sync", box)
        self.xdo("key", "--window", box, "Return")

    def clipboard_of(self, window, keys, expected):
        """What the window put on the clipboard for the keys (Wine hands the Windows clipboard
        to X's CLIPBOARD selection), once it is the expected text or after a few seconds."""
        self.xdo("windowfocus", "--sync", window)
        for key in keys:
            self.xdo("key", "--window", window, key)

        def read():
            r = subprocess.run(["python3", "-c", "import tkinter, sys; r = tkinter.Tk(); "
                                "sys.stdout.write(r.clipboard_get())"],
                               env=self.linux_env, capture_output=True, text=True, timeout=20)
            return r.stdout
        wait_until(lambda: expected in read(), 5)
        return read()

    def screenshot(self, window, name):
        folder = WINDOWS_BUILD / "screenshots"
        folder.mkdir(exist_ok=True)
        subprocess.run(["import", "-window", window, str(folder / name)], env=self.linux_env,
                       timeout=30)

    # --- one session of the window, the same for both builds -----------------------------

    def operate(self, window, record, expected_rows, action):
        """Does the action; closes each box the operation shows with OK; waits for its row."""
        action()

        def ended():
            for box in self.windows_named(BOX_TITLE):
                self.close_box(box)
            rows = read_record(record)
            return len(rows) >= expected_rows and not is_write_ahead(rows[-1])
        self.assertTrue(wait_until(ended, 30), read_record(record))
        return len(read_record(record))

    def window_session(self, windows):
        """A connection check, an FS rewrite, a zero and a load calibration through the window;
        the record's rows and what the unit received."""
        sim = self.sim_for(windows)
        record = self.tmp / ("windows" if windows else "linux") / "record.csv"
        record.parent.mkdir(exist_ok=True)
        tool = self.start_tool(windows, self.record_arg(windows, record))
        w = self.window(MAIN_TITLE)
        time.sleep(1)  # the first paint
        rows = self.operate(w, record, 1, lambda: self.click(w, CHECK_BTN))
        self.type_into(w, EDIT_FS, "2000")
        rows = self.operate(w, record, rows + 1, lambda: self.click(w, BUTTON1))
        rows = self.operate(w, record, rows + 1, lambda: self.click(w, CAL_ZERO_BTN))
        self.type_into(w, EDIT1, "1500")
        rows = self.operate(w, record, rows + 1, lambda: self.click(w, CAL_BTN))
        self.click(w, QUIT_BTN)
        self.assertEqual(tool.wait(30), 0)
        return read_record(record), sim.commands(), record

    # --- the tests ------------------------------------------------------------------------

    def test_package_is_a_64_bit_windows_program(self):
        said = subprocess.run(["file", str(self.exe)], capture_output=True, text=True).stdout
        self.assertIn("PE32+ executable", said)
        self.assertIn("x86-64", said)
        for dll in ("qm7-cal-window.dll", "Qt6Core.dll", "Qt6Gui.dll", "Qt6Widgets.dll",
                    "platforms/qwindows.dll",
                    "libstdc++-6.dll", "libgcc_s_seh-1.dll", "libwinpthread-1.dll"):
            self.assertTrue((package_dir() / dll).is_file(), dll)

    def test_window_operations_match_the_linux_build(self):
        linux_rows, linux_sent, _ = self.window_session(windows=False)
        windows_rows, windows_sent, record = self.window_session(windows=True)
        self.assertEqual(windows_sent, linux_sent)
        self.assertEqual(comparable(windows_rows), comparable(linux_rows))
        operations = [r["operation"] for r in windows_rows if not is_write_ahead(r)]
        self.assertEqual(operations, ["接続確認", "設定書換え", "ゼロ校正", "荷重校正"])
        self.assertEqual(windows_rows[0]["status"], "QM7 ユニット接続確認できました : 1.05")
        self.assertIn("CFG002000", windows_sent)
        self.assertIn("CL001500", windows_sent)
        # The record the Windows program wrote is intact, by its own check and by Linux's.
        said = self.run_tool(True, ["--verify-record", windows_path(record)])
        self.assertEqual(said.returncode, 0, said.stderr)
        # Named in the form the tool keeps paths in, with "/", which Windows takes as well: a
        # backslash is doubled in the record's notation of outside text.
        shown = windows_path(record).replace("\\", "/")
        self.assertEqual(said.stdout.decode().strip(), f"{shown}: {len(windows_rows)} rows intact")
        said = self.run_tool(False, ["--verify-record", str(record)])
        self.assertEqual(said.stdout.decode().strip(), f"{record}: {len(windows_rows)} rows intact")

    def test_window_texts(self):
        self.sim_for(True)
        self.start_tool(True, ["--no-record"])
        w = self.window(MAIN_TITLE)
        time.sleep(2)
        self.screenshot(w, "wine-main-window.png")
        self.assertEqual(self.xdo("getwindowname", w), MAIN_TITLE)
        # The status line is an edit box: its text comes back through the clipboard.
        self.click(w, EDIT_STATUS)
        status = "COM番号を選んで接続確認して下さい"
        self.assertEqual(self.clipboard_of(w, ["ctrl+a", "ctrl+c"], status), status)

    def test_second_start_shows_the_box_and_exits_1(self):
        self.sim_for(True)
        first = self.start_tool(True, ["--no-record"])
        main = self.window(MAIN_TITLE)
        second = self.start_tool(True, ["--no-record"])
        box = self.window(BOX_TITLE)
        self.screenshot(box, "wine-second-start.png")
        # Qt's message box on Windows copies its caption, text and buttons on Ctrl+C.
        self.assertIn(RUNNING_TEXT, self.clipboard_of(box, ["ctrl+c"], RUNNING_TEXT))
        self.close_box(box)
        self.assertEqual(second.wait(30), 1)
        self.assertIsNone(first.poll())
        self.assertEqual(self.windows_named(MAIN_TITLE), [main])

    def test_two_starts_racing_leave_one_copy(self):
        self.sim_for(True)
        starts = [self.start_tool(True, ["--no-record"]) for _ in range(2)]
        main = self.window(MAIN_TITLE)
        box = self.window(BOX_TITLE)
        # With no window manager to stack them, the running copy's window, shown later, may
        # cover the box: it is moved aside.
        self.xdo("windowmove", main, "0", "0")
        # Its OK button, clicked (Wine gives the keyboard to the window it last showed).
        self.xdo("mousemove", "--window", box, "200", "68", "click", "1")
        self.assertTrue(wait_until(lambda: any(p.poll() is not None for p in starts), 30))
        ended = [p for p in starts if p.poll() is not None]
        self.assertEqual([p.returncode for p in ended], [1])
        self.assertEqual(self.windows_named(MAIN_TITLE), [main])

    def test_second_start_hands_the_unit_over(self):
        sim = self.sim_for(True)
        record = self.tmp / "hand-over" / "record.csv"
        record.parent.mkdir(exist_ok=True)
        first = self.start_tool(True, self.record_arg(True, record))
        main = self.window(MAIN_TITLE)
        r = self.run_tool(True, ["--unit", "SN-0043"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout.decode(),
                         r"^unit SN-0043 handed to the running copy, process \d+\n$")
        self.assertEqual(r.stderr, b"")
        # The next row the running copy writes carries the unit.
        self.click(main, CHECK_BTN)
        self.assertTrue(wait_until(lambda: read_record(record), 30), sim.commands())
        self.assertEqual(read_record(record)[-1]["unit"], "SN-0043")
        self.assertIsNone(first.poll())

    def test_messages_follow_the_users_display_language(self):
        # Wine gives a Windows program the display language of the Unix locale.
        for locale, said in (("ja_JP.UTF-8", "QM7_Cal: 不明なオプション 'bogus' (QM7_Cal --help を参照)"),
                             ("C.UTF-8", "QM7_Cal: Unknown option 'bogus'. (see QM7_Cal --help)")):
            r = subprocess.run([WINE, str(self.exe), "--bogus"], capture_output=True, timeout=60,
                               env=dict(self.wine_env, LC_ALL=locale))
            self.assertEqual(r.returncode, 2)
            self.assertEqual(r.stderr.decode().strip(), said)

    def test_each_system_names_its_own_ports_and_folders(self):
        # Windows takes COM ports only and keeps the record in %LOCALAPPDATA%; Linux takes a
        # device's path too and keeps it in $XDG_STATE_HOME. In both languages.
        for windows in (True, False):
            for locale in ("C.UTF-8", "ja_JP.UTF-8"):
                with self.subTest(windows=windows, locale=locale):
                    env = dict(self.wine_env if windows else self.linux_env, LC_ALL=locale)
                    run = lambda args: subprocess.run(self.tool_command(windows, args), env=env,
                                                      capture_output=True, timeout=60)
                    r = run(["--help"])
                    self.assertEqual(r.returncode, 0, r.stderr)
                    help_text = r.stdout.decode()
                    port = run(["--port", "COM99", "--run", "check"])
                    self.assertEqual(port.returncode, 2)
                    ports = run(["--ports"])
                    self.assertEqual(ports.returncode, 0, ports.stderr)
                    said = help_text + port.stderr.decode() + ports.stdout.decode()
                    if windows:
                        self.assertIn("%LOCALAPPDATA%\\QM7_Cal\\record.csv", help_text)
                        self.assertIn("--port COMn ", help_text)
                        for linux in ("/dev/", "XDG", "xcb", "QM7_Cal/ports"):
                            self.assertNotIn(linux, said)
                    else:
                        self.assertIn("$XDG_STATE_HOME/QM7_Cal/record.csv", help_text)
                        self.assertIn("/dev/ttyUSB0", port.stderr.decode())
                        self.assertNotIn("LOCALAPPDATA", said)
                    if windows:
                        unmap = run(["--unmap", "COM3"])
                        self.assertEqual(unmap.returncode, 2)
                        self.assertEqual(unmap.stderr.decode().strip(), {
                            "C.UTF-8": "QM7_Cal: --unmap: on Windows COMn is the system's own "
                                       "port; there is no map to change",
                            "ja_JP.UTF-8": "QM7_Cal: --unmap: Windows では COMn はシステムの"
                                           "ポートそのもので、変更できるポート割当てはありません",
                        }[locale])

    def test_a_settings_file_others_may_write_stops_a_run(self):
        # Wine shows the Unix mode's "others may write" as a write grant to Everyone.
        roaming = PREFIX / "drive_c" / "users" / os.environ.get("USER", "root") / "AppData" / \
            "Roaming"
        if not roaming.is_dir():
            roaming = next((PREFIX / "drive_c" / "users").glob("*/AppData/Roaming"))
        folder = roaming / "QM7_Cal"
        folder.mkdir(exist_ok=True)
        self.addCleanup(shutil.rmtree, folder)
        settings = folder / "QM7_Cal.conf"
        settings.write_text("record = off\n")
        # A run does not start with a settings file it cannot use: its record could move.
        refusal = "Everyone may write to it; no run starts while a settings file cannot be used"
        for mode, ignored in ((0o644, False), (0o666, True)):
            settings.chmod(mode)
            r = self.run_tool(True, ["--port", "COM9", "--run", "check"])
            self.assertEqual(r.returncode, 2 if ignored else 3)
            said = r.stderr.decode(errors="replace")
            self.assertEqual(refusal in said, ignored, said)
            if ignored:
                self.assertIn("QM7_Cal.conf", said)

    def test_without_its_window_module_the_terminal_commands_still_work(self):
        self.sim_for(True)
        for case, module in (("missing", None), ("no library", b"not a library\r\n")):
            with self.subTest(case), tempfile.TemporaryDirectory(prefix="qm7-module-") as folder:
                copy = pathlib.Path(folder) / "QM7_Cal"
                shutil.copytree(package_dir(), copy)
                (copy / "qm7-cal-window.dll").unlink()
                if module is not None:
                    (copy / "qm7-cal-window.dll").write_bytes(module)
                exe = copy / "QM7_Cal.exe"
                run = lambda args: subprocess.run([WINE, str(exe), *args], env=self.wine_env,
                                                  capture_output=True, timeout=60)
                shown = windows_path(copy / "qm7-cal-window.dll").replace("\\", "/")
                for args in ([], ["--no-record"]):
                    r = run(args)
                    self.assertEqual(r.returncode, 2, r.stderr)
                    said = r.stderr.decode(errors="replace")
                    self.assertRegex(said, "^QM7_Cal: cannot load the window module " +
                                     re.escape(shown) + r" \(.+\)\r?\n$")
                r = run(["--version"])
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertRegex(r.stdout.decode(), r"^QM7_Cal \d+\.\d+\.\d+\r?\n$")
                r = run(["--port", "COM3", "--run", "check", "--no-record"])
                self.assertEqual(r.returncode, 0, r.stderr)

    def test_batch_json_matches_the_linux_build(self):
        said = {}
        for windows in (False, True):
            sim = self.sim_for(windows)
            record = self.tmp / ("batch-windows" if windows else "batch-linux") / "record.csv"
            record.parent.mkdir(exist_ok=True)
            r = self.run_tool(windows, ["--port", "COM3", "--run", "check,zero", "--json",
                                        *self.record_arg(windows, record)])
            self.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace"))
            lines = [json.loads(line) for line in r.stdout.decode().splitlines()]
            for line in lines:
                line.pop("hash")
                line.pop("device")
            said[windows] = (lines, sim.commands())
        self.assertEqual(said[True], said[False])
        self.assertEqual(said[True][1], ["?", "U?", "V?", "F?", "D?", "SON", "CZ"])

    def test_a_port_another_program_holds_is_refused(self):
        # The holder is a running copy connected to COM3. Wine 8 does not refuse a second open
        # of a serial port that another process opened with share mode 0 (measured with two
        # such programs on one pty), so a foreign holder cannot be shown here; the tool's own
        # claim of the port can.
        sim = self.sim_for(True)
        holder = self.start_tool(True, ["--no-record"])
        w = self.window(MAIN_TITLE)
        time.sleep(1)
        self.click(w, CHECK_BTN)
        self.assertTrue(wait_until(lambda: "D?" in sim.commands(), 30), sim.commands())
        sent = sim.commands()
        r = self.run_tool(True, ["--port", "COM3", "--run", "check", "--no-record"])
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("COM3", r.stderr.decode(errors="replace"))
        self.assertEqual(sim.commands(), sent)
        self.assertIsNone(holder.poll())

    def test_installer_installs_and_uninstalls(self):
        installer = sorted((WINDOWS_BUILD / "package").glob("QM7_Cal-*-setup.exe"))[-1]
        drive = PREFIX / "drive_c"
        folder = drive / "Program Files" / "QM7_Cal"
        link = drive / "ProgramData" / "Microsoft" / "Windows" / "Start Menu" / "Programs" / \
            "QM7 Cal.lnk"
        key = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\QM7_Cal"
        self.assertEqual(self.wine([str(installer), "/S"], timeout=120).returncode, 0)
        self.wineserver("-w")
        self.assertTrue((folder / "QM7_Cal.exe").is_file())
        self.assertTrue((folder / "platforms" / "qwindows.dll").is_file())
        self.assertTrue(link.is_file())
        entry = self.wine(["reg", "query", key, "/v", "UninstallString"]).stdout.decode()
        self.assertIn("Uninstall.exe", entry)
        installed = {p.relative_to(folder) for p in folder.rglob("*") if p.is_file()}
        packaged = {p.relative_to(package_dir()) for p in package_dir().rglob("*") if p.is_file()}
        self.assertEqual(installed, packaged | {pathlib.Path("Uninstall.exe")})

        self.assertEqual(self.wine([r"C:\Program Files\QM7_Cal\Uninstall.exe", "/S"],
                                   timeout=120).returncode, 0)
        self.wineserver("-w")
        self.assertTrue(wait_until(lambda: not folder.exists(), 30), list(folder.rglob("*")))
        self.assertFalse(link.exists())
        self.assertNotEqual(self.wine(["reg", "query", key]).returncode, 0)


if __name__ == "__main__":
    unittest.main()
