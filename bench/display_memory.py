#!/usr/bin/env python3
"""Peak resident memory of the real display showing A4 600 dpi scans, under its own Xvfb.

    bench/display_memory.py BUILT_EXECUTABLE IMAGE_BENCH [SCANS]

Drops SCANS pictures (default 8), JPEG and PNG in turn, each 4960 x 7016, into a scan folder with
keep count 5 and the default fade speed, waits for each one's "New file detected" line and for its
fade to end, then reads the process's VmHWM. Prints one line per figure.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Scenario, notice  # noqa: E402


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def main():
    exe, image_bench = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 8
    scans = tempfile.mkdtemp(prefix="scan-bench-")
    subprocess.run([image_bench, "--make-scans", scans], check=True)
    sources = [os.path.join(scans, n) for n in ("a4-600dpi.jpg", "a4-600dpi.png")]

    s = Scenario(exe, "memory")
    failed = True
    try:
        s.write_settings("scans", interval=0.5, keep=5, fade=5.0)
        folder = s.folder("scans")
        os.makedirs(folder)
        program = s.start()
        pid = program.proc.pid
        time.sleep(1.0)
        idle = status_kb(pid, "VmHWM")
        started = time.monotonic()
        for i in range(count):
            source = sources[i % 2]
            name = f"scan{i:02d}{os.path.splitext(source)[1]}"
            staged = os.path.join(s.staging, name)
            shutil.copyfile(source, staged)
            target = os.path.join(folder, name)
            os.rename(staged, target)
            program.wait_line(notice("New file detected: " + target), timeout=60)
            time.sleep(2.0)  # a fade at speed 5 lasts about 1.7 s at 60 frames a second
        elapsed = time.monotonic() - started
        peak = status_kb(pid, "VmHWM")
        now = status_kb(pid, "VmRSS")
        print(f"display_memory: idle peak {idle / 1024:.1f} MB")
        print(f"display_memory: peak after {count} A4 600 dpi scans {peak / 1024:.1f} MB (target < 250 MB)")
        print(f"display_memory: resident at the end {now / 1024:.1f} MB; {elapsed:.1f} s")
        s.quit()
        failed = peak >= 250 * 1024
    finally:
        s.close(failed)
        shutil.rmtree(scans, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
