#!/usr/bin/env python3
"""Peak resident memory of the real display showing A4 600 dpi scans, under its own Xvfb.

    bench/display_memory.py BUILT_EXECUTABLE IMAGE_BENCH [ROUNDS]

For each screen size (1280 x 720, then 1920 x 1080) it starts the display on an empty scan folder
with keep count 1 (so that every new scan is the one brought in) and the default fade speed, then
drops each kind of 4960 x 7016 scan in turn, ROUNDS times over (default 2): JPEG, and PNG as 8-bit
RGB, 16-bit RGB, palette, grey and interlaced. Before each drop it resets the process's peak
(clear_refs 5); after the picture's fade it reads the peak while the picture came in (VmHWM) and
the steady figure with it on screen (VmRSS). Judged: the peak at most 25 MB above the steady figure,
and below 150 MB at 1280 x 720, 160 MB at 1920 x 1080. Prints one line per drop.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
from harness import Scenario, notice  # noqa: E402

KINDS = [("jpeg", "a4-600dpi.jpg"), ("png rgb8", "a4-600dpi.png"), ("png rgb16", "a4-600dpi-16bit.png"),
         ("png palette", "a4-600dpi-palette.png"), ("png grey", "a4-600dpi-grey.png"),
         ("png adam7", "a4-600dpi-interlaced.png")]
SCREENS = [((1280, 720), 150), ((1920, 1080), 160)]
ABOVE_STEADY_MB = 25


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    # Linux: 5 sets the peak resident figure back to the current one.
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")


def run_screen(exe, scans, size, limit_mb, rounds):
    harness.SCREEN_W, harness.SCREEN_H = size
    s = Scenario(exe, "memory")
    ok = True
    failed = True
    try:
        s.write_settings("scans", interval=0.5, keep=1, fade=5.0)
        folder = s.folder("scans")
        os.makedirs(folder)
        program = s.start()
        pid = program.proc.pid
        time.sleep(1.0)
        print(f"display_memory {size[0]}x{size[1]}: idle {status_kb(pid, 'VmRSS') / 1024:.1f} MB resident")
        n = 0
        for _ in range(rounds):
            for kind, source in KINDS:
                name = f"scan{n:02d}{os.path.splitext(source)[1]}"
                n += 1
                staged = os.path.join(s.staging, name)
                shutil.copyfile(os.path.join(scans, source), staged)
                target = os.path.join(folder, name)
                reset_peak(pid)
                started = time.monotonic()
                os.rename(staged, target)
                program.wait_line(notice("New file detected: " + target), timeout=60)
                time.sleep(2.5)  # a fade at speed 5 is 101 frames: under 2 s at 60 frames a second
                peak = status_kb(pid, "VmHWM") / 1024
                steady = status_kb(pid, "VmRSS") / 1024
                good = peak - steady <= ABOVE_STEADY_MB and peak < limit_mb
                ok &= good
                print(f"display_memory {size[0]}x{size[1]}: {kind:<11} peak {peak:6.1f} MB, steady {steady:6.1f} MB, "
                      f"peak - steady {peak - steady:5.1f} MB (at most {ABOVE_STEADY_MB}; peak under {limit_mb}) "
                      f"{'ok' if good else 'MISSED'}; {time.monotonic() - started:.1f} s")
        s.quit()
        failed = False
    finally:
        s.close(failed)
    return ok and not failed


def main():
    exe, image_bench = sys.argv[1], sys.argv[2]
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    scans = tempfile.mkdtemp(prefix="scan-bench-")
    try:
        subprocess.run([image_bench, "--make-scans", scans], check=True)
        ok = True
        for size, limit in SCREENS:
            ok &= run_screen(exe, scans, size, limit, rounds)
    finally:
        shutil.rmtree(scans, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
