#!/usr/bin/env python3
"""CPU of the real display under its own Xvfb at 1920 x 1080 (software OpenGL), beside its floor.

    bench/display_cpu.py BUILT_EXECUTABLE GLFW_FLOOR [STILL_SECONDS]

Shows one A4 page (2480 x 3508) at fade speed 1 and measures, as a share of one core (the process's
user and system time over wall time, all its threads):
  - a still picture, over STILL_SECONDS (default 30), once its fade-in has ended;
  - a transition, started by a second scan: 509 frames at speed 1, the page fading out and, by the
    display's rule for its list position, the same page fading in again; from the "New file
    detected" line until the page is whole again, also as CPU per frame;
  - a fade to black (space bar): 255 frames at speed 1, from the key until the screen is black,
    also given as CPU time per frame;
  - the black screen after it, over a third of STILL_SECONDS.
The floor runs beside the still picture, for the same time, on an X server of its own: glfw_floor,
a full-screen GLFW window whose loop only polls and sleeps at 60 Hz. The machine is shared, so the
ratio to the floor says more than the figure alone. The X server's own CPU is printed beside the
program's: a frame shown is also an image the server copies.
"""

import ctypes
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import Failure, Scenario, XServer, fitted_probes, notice, png_grid, wait_for  # noqa: E402

WIDTH, HEIGHT = 1920, 1080
PAGE_W, PAGE_H = 2480, 3508  # A4 at 300 dpi
PAGE = [[(250, 250, 245), (200, 200, 200)], [(90, 90, 90), (250, 250, 245)], [(30, 60, 160), (250, 250, 245)]]
FADE_FRAMES = 255  # a fade to black at speed 1
TRANSITION_FRAMES = 509  # a transition at speed 1


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


class Meter:
    """CPU seconds of some processes and wall seconds since start()."""

    def __init__(self, pids):
        self.pids = pids

    def start(self):
        self.cpu = [cpu_seconds(p) for p in self.pids]
        self.wall = time.monotonic()
        return self

    def stop(self):
        self.elapsed = time.monotonic() - self.wall
        self.used = [cpu_seconds(p) - c for p, c in zip(self.pids, self.cpu)]
        return self

    def percent(self, i=0):
        return 100.0 * self.used[i] / self.elapsed


class PixelReader:
    """Single pixels of the screen through Xlib, each a small round trip: a capture of the whole
    screen at every poll would load the X server, and with it the frames being measured."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(display.encode())
        if not self.display:
            raise Failure(f"cannot open display {display}")
        self.root = self.x.XDefaultRootWindow(self.display)

    def rgb(self, x, y):
        all_planes, z_pixmap = ctypes.c_ulong(-1).value, 2
        image = self.x.XGetImage(self.display, self.root, x, y, 1, 1, all_planes, z_pixmap)
        if not image:
            raise Failure("XGetImage failed")
        # XImage begins: int width, height, xoffset, format; char *data. A 24-bit screen keeps
        # each pixel in 32 bits, blue first.
        data = ctypes.cast(image, ctypes.POINTER(ctypes.c_void_p))[2]
        b, g, r = ctypes.string_at(data, 3)
        self.x.XFree(data)
        self.x.XFree(image)
        return r, g, b

    def close(self):
        self.x.XCloseDisplay(self.display)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    exe, floor_exe = sys.argv[1], os.path.abspath(sys.argv[2])
    still_seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30.0
    # The harness's X server takes its screen size from these at start.
    harness.SCREEN_W, harness.SCREEN_H = WIDTH, HEIGHT

    s = Scenario(exe, "cpu")
    floor_x = XServer(os.path.join(s.root, "xvfb-floor.log"))
    floor = None
    failed = True
    try:
        s.write_settings("scans", interval=2.0, keep=5, fade=1.0)
        folder = s.folder("scans")
        os.makedirs(folder)
        page = s.drop(folder, "page.png", png_grid(PAGE_W, PAGE_H, PAGE))
        program = s.start()
        pid, xpid = program.proc.pid, s.xserver.proc.pid
        # The set-up's transition, restarted by the first folder check: 509 frames at speed 1.
        program.wait_line(notice("New file detected: " + page), timeout=60)
        s.wait_screen(fitted_probes(PAGE_W, PAGE_H, (0, 0, WIDTH, HEIGHT), PAGE), "the page shown", timeout=60)
        time.sleep(1.0)

        floor_x.start()
        floor = harness.subprocess.Popen([floor_exe], env=dict(os.environ, DISPLAY=floor_x.display),
                                         preexec_fn=harness._die_with_parent)
        time.sleep(1.0)  # past its window's creation
        still = Meter([pid, xpid, floor.pid, floor_x.proc.pid]).start()
        time.sleep(still_seconds)
        still.stop()
        check_running = floor.poll() is None and program.running()
        if not check_running:
            raise Failure("the program or the floor ended during the still picture")

        # The pages' cell centres: the picture there is exact once whole, and black comes there last.
        cells = fitted_probes(PAGE_W, PAGE_H, (0, 0, WIDTH, HEIGHT), PAGE)[:len(PAGE) * len(PAGE[0])]
        pixels = PixelReader(s.xserver.display)
        s.find_window()

        s.wait_fs_clock_past(os.stat(page).st_ctime_ns)
        second = s.drop(folder, "page2.png", png_grid(PAGE_W, PAGE_H, [[(0, 0, 0)]]))
        program.wait_line(notice("New file detected: " + second), timeout=60)
        transition = Meter([pid, xpid]).start()
        wait_for(lambda: all(max(pixels.rgb(x, y)) <= 3 for x, y, _ in cells), "the page faded out",
                 timeout=120, interval=0.01)
        wait_for(lambda: all(pixels.rgb(x, y) == colour for x, y, colour in cells), "the page whole again",
                 timeout=120, interval=0.01)
        transition.stop()
        time.sleep(0.5)

        fade = Meter([pid, xpid]).start()
        s.key("space")
        wait_for(lambda: all(pixels.rgb(x, y) == (0, 0, 0) for x, y, _ in cells), "the screen to turn black",
                 timeout=120, interval=0.01)
        fade.stop()
        pixels.close()

        time.sleep(0.5)
        black = Meter([pid, xpid]).start()
        time.sleep(still_seconds / 3)
        black.stop()

        print(f"display_cpu: {WIDTH}x{HEIGHT} under Xvfb, software OpenGL; CPU as % of one core")
        print(f"display_cpu: floor, a bare 60 Hz GLFW loop (poll, sleep): {still.percent(2):6.2f} %"
              f" over {still.elapsed:.1f} s (its X server {still.percent(3):.2f} %)")
        ratio = still.used[0] / still.used[2] if still.used[2] > 0 else float("inf")
        print(f"display_cpu: still picture:                            {still.percent(0):6.2f} %"
              f" over {still.elapsed:.1f} s (its X server {still.percent(1):.2f} %); {ratio:.2f} x the floor")
        print(f"display_cpu: transition, speed 1, {TRANSITION_FRAMES} frames:        {transition.percent(0):6.2f} %"
              f" over {transition.elapsed:.2f} s (at 60 Hz {TRANSITION_FRAMES / 60:.2f} s);"
              f" {1000 * transition.used[0] / TRANSITION_FRAMES:.2f} ms CPU per frame"
              f" (its X server {1000 * transition.used[1] / TRANSITION_FRAMES:.2f} ms)")
        print(f"display_cpu: fade to black, speed 1, {FADE_FRAMES} frames:        {fade.percent(0):6.2f} %"
              f" over {fade.elapsed:.2f} s (at 60 Hz {FADE_FRAMES / 60:.2f} s);"
              f" {1000 * fade.used[0] / FADE_FRAMES:.2f} ms CPU per frame"
              f" (its X server {1000 * fade.used[1] / FADE_FRAMES:.2f} ms)")
        print(f"display_cpu: black screen:                             {black.percent(0):6.2f} %"
              f" over {black.elapsed:.1f} s (its X server {black.percent(1):.2f} %)")
        s.quit()
        failed = False
    finally:
        if floor:
            harness._end(floor)
        floor_x.stop()
        s.close(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
