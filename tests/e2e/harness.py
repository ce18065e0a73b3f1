"""End-to-end test harness: the real scan-display under its own Xvfb server, driven from outside.

Each scenario gets a temporary folder with a copy of the executable (the program finds its data
folder beside the real executable path, /proc/self/exe, so a symbolic link would not do), its
data/settings.json, a staging folder on the same file system from which pictures are renamed into
the scan folder (every entry there counts toward the keep count, so nothing is written in place
unless a scenario wants that), and a display of its own, so that scenarios can run in parallel.
Pictures are written here (PNG with zlib; JPEG through ImageMagick), keys go in through xdotool,
the screen comes back through ImageMagick's import as PPM and is read pixel by pixel.

Standard library only. Every wait polls with a deadline; nothing relies on a fixed pause.
"""

import ctypes
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SCREEN_W, SCREEN_H = 1280, 1024
WINDOWED_W, WINDOWED_H = 1024, 768
WAIT = 40.0  # seconds: generous, since parallel scenarios share the machine's cores (a sanitizer build under load took 8 s to start)
TOLERANCE = 12  # per channel: JPEG rounding and texture filtering stay well inside it

BLACK = (0, 0, 0)

# ImageMagick's convert by the package's path: the first convert on PATH may be something else.
IM_CONVERT = "/usr/bin/convert"


class Failure(Exception):
    """A scenario's expectation that did not hold."""


class Skip(Exception):
    """A scenario that cannot run on this machine (CTest counts it as skipped, not passed)."""


SKIPPED = 77  # the exit code CTest is told means "skipped"


def printable(text):
    """The text with a byte that is not UTF-8 (from a file name) shown as \\xNN, never as an error."""
    return text.encode("utf-8", "surrogateescape").decode("utf-8", "backslashreplace")


def check(condition, message):
    if not condition:
        raise Failure(message)


def _die_with_parent():
    # A harness killed by CTest's timeout must not leave an X server or the program behind.
    PR_SET_PDEATHSIG = 1
    try:
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    except (OSError, AttributeError):
        pass


def wait_for(probe, what, timeout=WAIT, interval=0.05):
    """Calls probe() until it returns something true; returns that. probe may also return a
    (value, description) pair, whose description goes into the failure message."""
    deadline = time.monotonic() + timeout
    last = None
    while True:
        result = probe()
        if isinstance(result, tuple):
            result, last = result
        if result:
            return result
        if time.monotonic() > deadline:
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}" + (f"; last seen: {last}" if last else ""))
        time.sleep(interval)


# --- pictures ------------------------------------------------------------------------------------

def _png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png_grid(width, height, rows):
    """An 8-bit RGB PNG cut into a grid of equal cells: rows of colours, the top row first."""
    raw = bytearray()
    for r, colours in enumerate(rows):
        line = bytearray(b"\x00")  # filter type: none
        for c, colour in enumerate(colours):
            line += bytes(colour) * (width * (c + 1) // len(colours) - width * c // len(colours))
        raw += bytes(line) * (height * (r + 1) // len(rows) - height * r // len(rows))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", header) + _png_chunk(b"IDAT", zlib.compress(bytes(raw), 6))
            + _png_chunk(b"IEND", b""))


def png_solid(width, height, colour):
    return png_grid(width, height, [[colour]])


def jpeg(png):
    """The same picture as a baseline JPEG."""
    return subprocess.run([IM_CONVERT, "png:-", "-quality", "95", "jpg:-"], input=png, check=True,
                          capture_output=True, timeout=60).stdout


def corrupt_png():
    """A PNG signature and header chunk over bytes that are no image: the decoder itself must fail."""
    header = struct.pack(">IIBBBBB", 64, 48, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + _png_chunk(b"IHDR", header) + _png_chunk(b"IDAT", b"this is not deflate data" * 8)


# --- the screen ----------------------------------------------------------------------------------

class Image:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.rgb[i:i + 3])


def parse_ppm(data):
    """Binary PPM (P6), 8 or 16 bits per sample; 16-bit samples are cut to their high byte."""
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    pos += 1  # the single blank after maxval
    check(fields[0] == b"P6", f"not a binary PPM: {fields[0]!r}")
    width, height, maxval = int(fields[1]), int(fields[2]), int(fields[3])
    body = data[pos:]
    if maxval > 255:
        body = body[0::2]
    check(len(body) >= width * height * 3, "short PPM")
    return Image(width, height, body[:width * height * 3])


def close_to(actual, expected, tolerance=TOLERANCE):
    return all(abs(a - e) <= tolerance for a, e in zip(actual, expected))


def fitted_probes(pic_w, pic_h, area, rows):
    """Points that tell whether a picture of pic_w x pic_h, a grid of colours as png_grid makes it,
    is drawn centred in the area (x, y, width, height), scaled to fit it with its aspect ratio kept
    and the right way round: each cell's colour at its centre and just inside the picture's edges,
    black just outside them."""
    area_x, area_y, area_w, area_h = area
    scale = min(area_w / pic_w, area_h / pic_h)
    w, h = pic_w * scale, pic_h * scale
    left, top = area_x + area_w // 2 - w / 2, area_y + area_h // 2 - h / 2
    right, bottom = left + w, top + h
    xs = [int(left + w * (c + 0.5) / len(rows[0])) for c in range(len(rows[0]))]
    ys = [int(top + h * (r + 0.5) / len(rows)) for r in range(len(rows))]
    m = 3  # away from the edge, where filtering blends picture and background
    probes = [(x, y, rows[r][c]) for r, y in enumerate(ys) for c, x in enumerate(xs)]
    for r, y in enumerate(ys):
        probes += [(int(left) + m, y, rows[r][0]), (int(right) - m, y, rows[r][-1])]
        probes += [(int(left) - m, y, BLACK), (int(right) + m, y, BLACK)]
    for c, x in enumerate(xs):
        probes += [(x, int(top) + m, rows[0][c]), (x, int(bottom) - m, rows[-1][c])]
        probes += [(x, int(top) - m, BLACK), (x, int(bottom) + m, BLACK)]
    return [(x, y, colour) for x, y, colour in probes
            if area_x <= x < area_x + area_w and area_y <= y < area_y + area_h]


def black_probes(area_w=SCREEN_W, area_h=SCREEN_H, steps=8):
    return [(area_w * (2 * i + 1) // (2 * steps), area_h * (2 * j + 1) // (2 * steps), BLACK)
            for i in range(steps) for j in range(steps)]


# --- processes -----------------------------------------------------------------------------------

class XServer:
    """Xvfb on a display number it picks itself, answering before start() returns."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.proc = None
        self.display = None

    def start(self):
        xvfb = shutil.which("Xvfb")
        check(xvfb and shutil.which("xdotool") and shutil.which("import") and shutil.which("xwininfo"),
              "Xvfb, xdotool, xwininfo or import missing: run scripts/install-deps")
        # -displayfd: Xvfb takes the first free number itself (an abstract socket is its atomic
        # claim) and writes it once it accepts clients. Choosing a number here would race other
        # servers started at the same moment, and a probe could find another's server on it.
        reader, writer = os.pipe()
        try:
            with open(self.log_path, "ab") as log:
                self.proc = subprocess.Popen([xvfb, "-displayfd", str(writer), "-screen", "0",
                                              f"{SCREEN_W}x{SCREEN_H}x24", "-noreset", "-nolisten", "tcp"],
                                             stdout=log, stderr=log, pass_fds=(writer,), preexec_fn=_die_with_parent)
            os.close(writer)
            writer = None
            number = b""
            deadline = time.monotonic() + 30
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([reader], [], [], left)[0]:
                    break
                chunk = os.read(reader, 16)
                if not chunk:
                    break  # the server ended before it was ready
                number += chunk
        finally:
            os.close(reader)
            if writer is not None:
                os.close(writer)
        check(number.strip().isdigit(), f"Xvfb did not start (see {self.log_path})")
        self.display = ":" + number.strip().decode()

    def stop(self):
        if self.proc:
            _end(self.proc)


def _end(proc, grace=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Program:
    """The program with its console lines read as they come. With merged=True both streams share one
    pipe, so the order of notice and error lines is kept, at the price of not telling them apart."""

    def __init__(self, exe, cwd, display, merged=False, user=None):
        env = dict(os.environ, DISPLAY=display)
        ids = {}
        if user is not None:  # a pwd entry: run as that user alone, with a home it can write
            ids = dict(user=user.pw_uid, group=user.pw_gid, extra_groups=[])
            env.update(HOME=cwd, XDG_CACHE_HOME=cwd, USER=user.pw_name, LOGNAME=user.pw_name)
        self.started = time.monotonic()
        self.proc = subprocess.Popen([exe], cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT if merged else subprocess.PIPE,
                                     preexec_fn=_die_with_parent, **ids)
        self.merged = merged
        self._lines = []  # (stream, text, seconds since start)
        self._lock = threading.Lock()
        self._readers = [threading.Thread(target=self._read, args=(self.proc.stdout, "out"), daemon=True)]
        if not merged:
            self._readers.append(threading.Thread(target=self._read, args=(self.proc.stderr, "err"), daemon=True))
        for reader in self._readers:
            reader.start()

    def _read(self, pipe, stream):
        for raw in pipe:
            # A name that is not UTF-8 comes back as Python's own str for that path (os.fsdecode).
            text = raw.decode("utf-8", "surrogateescape").rstrip("\n")
            with self._lock:
                self._lines.append((stream, text, time.monotonic() - self.started))

    def lines(self):
        with self._lock:
            return list(self._lines)

    def texts(self):
        return [text for _, text, _ in self.lines()]

    def count(self, text):
        return sum(1 for t in self.texts() if t == text)

    def running(self):
        return self.proc.poll() is None

    def wait_line(self, text, occurrence=1, timeout=WAIT):
        """Waits for the occurrence-th line equal to text; returns (stream, text, seconds)."""
        def probe():
            check(self.running() or self.count(text) >= occurrence,
                  f"the program ended (exit code {self.proc.returncode}) before the line {text!r}")
            found = [line for line in self.lines() if line[1] == text]
            return (found[occurrence - 1] if len(found) >= occurrence else None), f"{len(found)} of {occurrence}"
        return wait_for(probe, f"line {text!r} (#{occurrence})", timeout)

    def wait_exit(self, timeout=10):
        try:
            code = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end within {timeout} s")
        for reader in self._readers:
            reader.join(5)
        return code

    def stop(self):
        _end(self.proc)


# --- a scenario's world ------------------------------------------------------------------------

def notice(message):
    return "[notice ] " + message


def error(message, module=""):
    return "[ error ] " + (module + ": " if module else "") + message


class Scenario:
    """One temporary world: executable copy, data folder, staging folder, X server and program."""

    def __init__(self, exe, name):
        self.name = name
        self.root = os.path.realpath(tempfile.mkdtemp(prefix=f"scan-e2e-{name}-"))
        self.data = os.path.join(self.root, "data")
        self.staging = os.path.join(self.root, "staging")
        self.cwd = os.path.join(self.root, "elsewhere")  # never the data folder's parent
        for folder in (self.data, self.staging, self.cwd):
            os.makedirs(folder)
        self.exe = os.path.join(self.root, "scan-display")
        shutil.copy2(exe, self.exe)
        self.xserver = XServer(os.path.join(self.root, "xvfb.log"))
        self.program = None
        self.last_image = None
        self.window = None

    # settings and folders

    def write_settings(self, scan_dir, interval=0.2, keep=5, fade=255.0):
        settings = {"scanDirPath": scan_dir, "scanDirCheckDurationSecf": interval, "numScanFilesToKeep": keep,
                    "fadeSpeed": fade}
        with open(os.path.join(self.data, "settings.json"), "w") as f:
            json.dump(settings, f, indent=2)

    def folder(self, scan_dir):
        """The folder a scanDirPath names: relative ones lie in the data folder."""
        return scan_dir if os.path.isabs(scan_dir) else os.path.join(self.data, scan_dir)

    def stage(self, name, data):
        path = os.path.join(self.staging, name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def drop(self, folder, name, data):
        """Writes the picture beside the scan folder, then renames it in: it appears complete."""
        target = os.path.join(folder, name)
        os.rename(self.stage(name, data), target)
        return target

    def drop_in_order(self, folder, pictures):
        """Drops (name, data) pairs so that each has strictly later time stamps than the one before,
        whatever the file system's time stamp granularity."""
        paths = []
        for name, data in pictures:
            paths.append(self.drop(folder, name, data))
            self.wait_fs_clock_past(os.stat(paths[-1]).st_ctime_ns)
        return paths

    def wait_fs_clock_past(self, ns):
        probe = os.path.join(self.root, "clock-probe")

        def moved():
            with open(probe, "wb"):
                pass
            return os.stat(probe).st_mtime_ns > ns
        wait_for(moved, "the file system's clock to move on", timeout=5, interval=0.002)

    # the program

    def start(self, merged=False, user=None):
        self.xserver.start()
        self.program = Program(self.exe, self.cwd, self.xserver.display, merged, user)
        return self.program

    def x(self, *args, timeout=10):
        return subprocess.run(list(args), env=dict(os.environ, DISPLAY=self.xserver.display), capture_output=True,
                              text=True, timeout=timeout)

    def capture(self):
        result = subprocess.run(["import", "-display", self.xserver.display, "-window", "root", "-depth", "8", "ppm:-"],
                                capture_output=True, timeout=30)
        check(result.returncode == 0, f"import failed: {result.stderr.decode(errors='replace').strip()}")
        self.last_image = parse_ppm(result.stdout)
        return self.last_image

    def pixel(self, x, y):
        """One pixel of the screen, read straight from the X server: a few milliseconds where a whole
        capture takes a tenth of a second or more, so a fade of a second is sampled many times even on
        a loaded machine."""
        if not hasattr(self, "_x11"):
            x11 = ctypes.CDLL("libX11.so.6")
            x11.XOpenDisplay.restype = ctypes.c_void_p
            x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
            x11.XDefaultRootWindow.restype = ctypes.c_ulong
            x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
            x11.XGetImage.restype = ctypes.c_void_p
            x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
            x11.XGetPixel.restype = ctypes.c_ulong
            x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
            x11.XDestroyImage.argtypes = [ctypes.c_void_p]
            display = x11.XOpenDisplay(self.xserver.display.encode())
            check(display, f"cannot open the X display {self.xserver.display}")
            self._x11 = (x11, display, x11.XDefaultRootWindow(display))
        x11, display, root = self._x11
        all_planes, z_pixmap = ~0 & 0xFFFFFFFFFFFFFFFF, 2
        image = x11.XGetImage(display, root, x, y, 1, 1, all_planes, z_pixmap)
        check(image, f"cannot read the pixel at ({x},{y})")
        value = x11.XGetPixel(image, 0, 0)  # the 24-bit TrueColor screen: 0xRRGGBB
        x11.XDestroyImage(image)
        return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF

    def mismatches(self, image, probes):
        return [f"({x},{y}) is {image.pixel(x, y)}, expected {colour}" for x, y, colour in probes
                if not close_to(image.pixel(x, y), colour)]

    def wait_screen(self, probes, what, stable=2, timeout=WAIT):
        """Polls the screen until the probes match in `stable` captures in a row, so that a frame
        still to come cannot turn the answer."""
        streak = [0]

        def probe():
            check(self.program.running(), f"the program ended (exit code {self.program.proc.returncode})")
            wrong = self.mismatches(self.capture(), probes)
            streak[0] = 0 if wrong else streak[0] + 1
            return streak[0] >= stable, "; ".join(wrong[:3])
        wait_for(probe, what, timeout)

    def expect_screen(self, probes, what):
        wrong = self.mismatches(self.capture(), probes)
        check(not wrong, f"{what}: " + "; ".join(wrong[:3]))

    def find_window(self):
        def probe():
            result = self.x("xdotool", "search", "--onlyvisible", "--pid", str(self.program.proc.pid))
            ids = result.stdout.split()
            return (ids[0] if ids else None), result.stderr.strip()
        self.window = wait_for(probe, "the program's visible window")
        return self.window

    def geometry(self):
        out = self.x("xwininfo", "-id", self.window or self.find_window()).stdout
        values = dict(re.findall(r"^\s*([A-Za-z -]+):\s+(-?\d+)\s*$", out, re.M))
        return tuple(int(values[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))

    def wait_geometry(self, width, height):
        def probe():
            geometry = self.geometry()
            return geometry[2:] == (width, height), str(geometry)
        wait_for(probe, f"a window of {width} x {height}")

    def key(self, name):
        window = self.window or self.find_window()
        # No window manager runs here: give the window the input focus by hand, then type through
        # XTEST, which toolkits take like a real keyboard.
        self.x("xdotool", "windowfocus", window)
        result = self.x("xdotool", "key", name)
        check(result.returncode == 0, f"xdotool key {name}: {result.stderr.strip()}")

    def quit(self):
        """Escape ends the program, with exit code 0."""
        self.key("Escape")
        code = self.program.wait_exit()
        check(code == 0, f"exit code {code} after Escape, expected 0")

    def expect_only_lines(self, allowed):
        """Every line in the kit's log format is one of `allowed` (exact texts or compiled patterns);
        notice lines came on standard output and error lines on standard error."""
        for stream, text, _ in self.program.lines():
            if not text.startswith("["):
                continue  # a library's own chatter, shown on failure but not judged
            check(any(text == a if isinstance(a, str) else a.fullmatch(text) for a in allowed),
                  f"unexpected log line {text!r}")
            if not self.program.merged:
                wanted = "err" if text.startswith("[ error ]") else "out"
                check(stream == wanted, f"{text!r} came on std{stream}, expected std{wanted}")

    def close(self, failed):
        if self.program:
            self.program.stop()
        self.xserver.stop()
        if failed:
            if self.program:
                sys.stdout.write("--- program output (stream, seconds since start, line):\n")
                for stream, text, seconds in self.program.lines():
                    sys.stdout.write(f"{stream} {seconds:7.2f} {printable(text)}\n")
            if self.last_image:
                path = os.path.join(self.root, "last-screen.ppm")
                with open(path, "wb") as f:
                    f.write(b"P6\n%d %d\n255\n" % (self.last_image.width, self.last_image.height) + self.last_image.rgb)
            sys.stdout.write(f"--- kept for inspection: {self.root}\n")
        else:
            shutil.rmtree(self.root, ignore_errors=True)
