#!/usr/bin/env python3
"""End-to-end scenarios of scan-display, one per CTest test: scenarios.py EXECUTABLE SCENARIO.

Each runs the real executable in its own X server and judges it only by what a user sees: the
screen, the window's size, the console lines, the scan folder's contents and the exit code.
Unless a scenario is about timing, checks come every 0.2 s and fades are cuts (speed 255).
"""

import ctypes
import os
import pwd
import re
import shutil
import signal
import struct
import subprocess
import sys
import time

from harness import (BLACK, SCREEN_H, SCREEN_W, SKIPPED, WINDOWED_H, WINDOWED_W, Failure, Scenario, Skip,
                     black_probes, check, close_to, corrupt_png, error, fitted_probes, jpeg, notice, png_grid,
                     png_solid, printable, wait_for)

RED = (230, 20, 20)
GREEN = (20, 200, 40)
BLUE = (30, 40, 220)
YELLOW = (240, 220, 10)
MAGENTA = (210, 30, 200)
CYAN = (20, 210, 220)
ORANGE = (250, 130, 0)

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIMIT = 150  # seconds for a whole scenario; CTest's own limit lies above it

PIC_W, PIC_H = 64, 48  # 4:3, so on the 5:4 screen there are black bars above and below


def full_screen(colour):
    """Probes for one of the scenarios' small solid pictures, fitted to the whole screen."""
    return fitted_probes(PIC_W, PIC_H, (0, 0, SCREEN_W, SCREEN_H), [[colour]])


def new_file(path):
    return notice("New file detected: " + path)


def no_such_folder(folder):
    return error(f'listDir:() source directory does not exist: "{folder}"', "ofDirectory")


def show(s, colour, what):
    s.wait_screen(full_screen(colour), what)


def prepare(s, scan_dir="scans", **settings):
    """Writes the settings and makes the scan folder; returns the folder."""
    s.write_settings(scan_dir, **settings)
    folder = s.folder(scan_dir)
    os.makedirs(folder)
    return folder


def start_on_two(s, user=None, **settings):
    """Keep count 2 and two pictures, red then green: the program runs (as `user`, a pwd entry, if
    given) and shows the green one, and its first check has announced it, so nothing else is
    pending."""
    scans = prepare(s, keep=2, **settings)
    if user is not None:
        for folder in (s.root, s.data, s.cwd):
            os.chmod(folder, 0o755)
        os.chown(s.cwd, user.pw_uid, user.pw_gid)
        os.chown(scans, user.pw_uid, user.pw_gid)  # the program deletes there
    a, b = s.drop_in_order(scans, [("a.png", png_solid(PIC_W, PIC_H, RED)), ("b.png", png_solid(PIC_W, PIC_H, GREEN))])
    p = s.start(user=user)
    show(s, GREEN, "the newest picture")
    p.wait_line(new_file(b))
    return p, scans, a, b


def newest_brought_in_then_list_position(s):
    """Keep count 5, three pictures at start: the newest shows; later scans bring in what the list
    position (fixed at set-up on the then newest entry) names, while each line names the newest."""
    scans = prepare(s, keep=5, interval=0.5)
    a, b, c = s.drop_in_order(scans, [("a.png", png_solid(PIC_W, PIC_H, RED)), ("b.png", png_solid(PIC_W, PIC_H, GREEN)),
                                      ("c.JPG", jpeg(png_solid(PIC_W, PIC_H, BLUE)))])
    p = s.start()
    show(s, BLUE, "the newest picture (c, a JPEG) after the first fade")
    p.wait_line(new_file(c))  # the first check announces the picture set-up already chose

    # Each arrival: (name, colour, picture the list position brings in, entry that pruning removes).
    arrivals = [("d.png", YELLOW, BLUE, None), ("e.png", MAGENTA, BLUE, None), ("f.png", CYAN, YELLOW, a),
                ("g.png", ORANGE, MAGENTA, b)]
    for name, colour, shown, pruned in arrivals:
        path = drop_between_checks(s, scans, name, png_solid(PIC_W, PIC_H, colour))
        p.wait_line(new_file(path))
        show(s, shown, f"after {name} arrived, the picture at list position 2")
        if pruned:
            check(not os.path.exists(pruned), f"{pruned} should have been pruned when {name} arrived")
    check(sorted(os.listdir(scans)) == ["c.JPG", "d.png", "e.png", "f.png", "g.png"], f"left: {sorted(os.listdir(scans))}")
    detected = [t for t in p.texts() if "New file detected: " in t]
    check(detected == [new_file(x) for x in [c] + [os.path.join(scans, n) for n in "d.png e.png f.png g.png".split()]],
          f"one line per newest path, in order; got {detected}")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), re.compile(re.escape(notice("New file detected: " + scans)) + ".*")])


def oldest_pruned_at_start(s):
    """Six pictures at start, keep count 5: set-up deletes the oldest before the first frame. The
    check interval is far longer than the scenario, so no later check can be what deleted it."""
    scans = prepare(s, keep=5, interval=600.0)
    colours = [RED, GREEN, BLUE, YELLOW, MAGENTA]
    pictures = [(f"{i}.png", png_solid(PIC_W, PIC_H, c)) for i, c in enumerate(colours)]
    paths = s.drop_in_order(scans, pictures + [("5.jpeg", jpeg(png_solid(PIC_W, PIC_H, CYAN)))])
    p = s.start()
    show(s, CYAN, "the newest picture, chosen at set-up")
    check(not os.path.exists(paths[0]), "the oldest picture is still there")
    check(sorted(os.listdir(scans)) == ["1.png", "2.png", "3.png", "4.png", "5.jpeg"], f"left: {sorted(os.listdir(scans))}")
    s.quit()
    check(not any("New file detected" in t for t in p.texts()), "a check ran, although none was due")
    s.expect_only_lines([notice("Settings loaded.")])


def keys(s):
    """q leaves full screen for a 1024 x 768 window, Q returns; space fades to black; Escape ends
    the program with exit code 0."""
    scans = prepare(s)
    (a,) = s.drop_in_order(scans, [("a.png", png_solid(PIC_W, PIC_H, GREEN))])
    p = s.start()
    show(s, GREEN, "the picture, full screen")
    p.wait_line(new_file(a))  # after this no event is due, so no transition can swallow a key
    check(s.geometry() == (0, 0, SCREEN_W, SCREEN_H), f"full-screen window is {s.geometry()}")

    s.key("q")
    s.wait_geometry(WINDOWED_W, WINDOWED_H)
    # A 4:3 picture fills the 4:3 window edge to edge.
    s.wait_screen(fitted_probes(PIC_W, PIC_H, s.geometry(), [[GREEN]]), "the picture filling the 1024 x 768 window")

    s.key("Q")
    s.wait_geometry(SCREEN_W, SCREEN_H)
    check(s.geometry()[:2] == (0, 0), f"full-screen window at {s.geometry()[:2]}")
    show(s, GREEN, "the picture, full screen again")

    s.key("space")
    s.wait_screen(black_probes(), "a black screen after space")
    # The next scan brings a picture back: the one at the list position, here still the first.
    b = s.drop(scans, "b.png", png_solid(PIC_W, PIC_H, RED))
    p.wait_line(new_file(b))
    show(s, GREEN, "the picture at the list position after a scan arrived")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), new_file(a), new_file(b)])


def no_settings_file(s):
    """No settings.json: the reader's lines in order, then the failure line; the program runs on
    the defaults: the folder "C:/Orvanne/NewScan" (relative here, so inside the data folder), keep
    count 5, checks every 2 s and fades of 5 alpha units per frame."""
    scans = s.folder("C:/Orvanne/NewScan")
    os.makedirs(scans)
    colours = [RED, GREEN, BLUE, YELLOW, MAGENTA, ORANGE]
    paths = s.drop_in_order(scans, [(f"scan{i}.png", png_solid(PIC_W, PIC_H, c)) for i, c in enumerate(colours)])
    p = s.start(merged=True)  # one pipe keeps the order of notice and error lines

    seen = []  # colours at the centre while the first picture comes in

    def centre_settled():
        colour = s.pixel(SCREEN_W // 2, SCREEN_H // 2)
        seen.append(colour)
        return close_to(colour, ORANGE), str(colour)
    wait_for(centre_settled, "the newest picture to fade in", interval=0.002)
    show(s, ORANGE, "the newest picture")
    between = [c for c in seen if not close_to(c, BLACK) and not close_to(c, ORANGE)]
    check(between, f"no step between black and the picture was seen (a cut, not a fade of 5 per frame): {seen}")
    check(not os.path.exists(paths[0]) and len(os.listdir(scans)) == 5, f"keep count 5: left {sorted(os.listdir(scans))}")

    _, _, seconds = p.wait_line(new_file(paths[-1]))
    # A lower bound only: the kit's clock starts after the program was launched, so the first check
    # of a 2 s interval cannot come sooner than 2 s after the launch.
    check(seconds >= 2.0, f"the first check came {seconds:.2f} s after start, before the default interval of 2 s")
    s.quit()

    logged = [t for t in p.texts() if t.startswith("[")]
    expected = [error("Could not open settings file: settings.json"), error("Setting not found: scanDirPath"),
                notice("Float setting not found, using default: scanDirCheckDurationSecf"),
                notice("Integer setting not found, using default: numScanFilesToKeep"),
                notice("Float setting not found, using default: fadeSpeed"), error("Failed to load settings.")]
    check(logged[:len(expected)] == expected, "start-up lines:\n  " + "\n  ".join(logged[:len(expected) + 1]))
    s.expect_only_lines(expected + [new_file(paths[-1])])


def missing_folder(s):
    """A missing scan folder: the kit's listing line at every check and a black screen; once the
    folder appears with a picture, the picture shows and the lines stop."""
    s.write_settings("incoming")
    scans = s.folder("incoming")
    line = no_such_folder(scans)
    p = s.start()
    # Two listings at set-up (pruning, pictures) and two at each check.
    wait_for(lambda: (p.count(line) >= 8, p.count(line)), "listing lines from set-up and three checks")
    s.wait_screen(black_probes(), "a black screen")

    arriving = os.path.join(s.staging, "incoming")
    os.makedirs(arriving)
    with open(os.path.join(arriving, "first.png"), "wb") as f:
        f.write(png_solid(PIC_W, PIC_H, MAGENTA))
    os.rename(arriving, scans)
    first = os.path.join(scans, "first.png")
    p.wait_line(new_file(first))
    show(s, MAGENTA, "the picture in the folder that appeared")
    listed = p.count(line)

    # An empty start leaves the list position on the oldest entry: the next scan brings it in again.
    second = s.drop(scans, "second.png", png_solid(PIC_W, PIC_H, CYAN))
    p.wait_line(new_file(second))
    show(s, MAGENTA, "the oldest picture again")
    check(p.count(line) == listed, "listing lines went on after the folder appeared")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), line, new_file(first), new_file(second)])


def picture_being_written(s):
    """A picture still held open for writing is neither shown nor deleted: the pruning tries it first
    (it has no readable time yet) and fails; once it is closed it takes its place and shows."""
    held_scan_waits_until_closed(s, *start_on_two(s, interval=0.5))


def held_scan_waits_until_closed(s, p, scans, a, b):
    """With the program on two pictures a and b for a keep count of 2, a third is written half and
    held open: two checks fail to delete it and show nothing new; once closed, it shows and a goes."""
    failed = error("", "File deletion failed")
    path = os.path.join(scans, "slow.png")
    data = png_solid(PIC_W, PIC_H, BLUE)
    with open(path, "wb") as writer:
        writer.write(data[:len(data) // 2])
        writer.flush()
        # Two checks that found three entries for a keep count of 2 and could not delete the open file.
        p.wait_line(failed, occurrence=2)
        check(os.path.exists(path) and os.path.exists(a), "an entry was deleted while the open file blocked pruning")
        check(p.count(new_file(path)) == 0, "the picture was announced while it was being written")
        s.expect_screen(full_screen(GREEN), "the screen while the picture is being written")
        writer.write(data[len(data) // 2:])
        after_a_check(scans)
    failures = p.count(failed)
    p.wait_line(new_file(path))
    show(s, BLUE, "the picture once written and closed")
    check(not os.path.exists(a) and os.path.exists(path) and os.path.exists(b),
          f"after closing, the oldest should be pruned: left {sorted(os.listdir(scans))}")
    check(p.count(failed) <= failures + 1, "deletion kept failing after the file was closed")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), new_file(b), new_file(path), failed])


def corrupt_picture(s):
    """A picture the kit cannot decode: its error line, a black screen, the program goes on; the
    next good picture shows."""
    p, scans, a, b = start_on_two(s, interval=0.5)

    bad = drop_between_checks(s, scans, "broken.png", corrupt_png())
    unloadable = error(f'loadImage(): couldn\'t load image from "{bad}"', "ofImage")
    p.wait_line(new_file(bad))
    p.wait_line(unloadable)
    s.wait_screen(black_probes(), "a black screen after the corrupt picture")
    check(p.running(), "the program ended on a corrupt picture")

    good = drop_between_checks(s, scans, "good.png", png_solid(PIC_W, PIC_H, BLUE))
    p.wait_line(new_file(good))
    show(s, BLUE, "the next good picture")
    check(sorted(os.listdir(scans)) == ["broken.png", "good.png"], f"left: {sorted(os.listdir(scans))}")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), new_file(b), new_file(bad), unloadable, new_file(good)])


def wider_than_texture_limit(s):
    """A 17000 x 100 picture, wider than the renderer's texture limit, shows fitted: a strip across
    the whole width, 7.5 pixels high, centred, red on the left and blue on the right. The scan
    folder is given as an absolute path outside the data folder, with a blank in its name."""
    scans = prepare(s, os.path.join(s.root, "wide scans"))
    p = s.start()
    wide = s.drop(scans, "wide.png", png_grid(17000, 100, [[RED, BLUE]]))
    p.wait_line(new_file(wide))
    s.wait_screen(fitted_probes(17000, 100, (0, 0, SCREEN_W, SCREEN_H), [[RED, BLUE]]),
                  "the wide picture, fitted to the screen's width")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), new_file(wide)])


def portrait_scan(s):
    """An A4 page scanned at 300 dpi, as JPEG: fitted to the screen's height, centred between black
    bars, and the right way up: its four quarters land in the matching corners."""
    scans = prepare(s)
    quarters = [[RED, GREEN], [BLUE, YELLOW]]
    (page,) = s.drop_in_order(scans, [("page.jpg", jpeg(png_grid(2480, 3508, quarters)))])
    s.start()
    s.wait_screen(fitted_probes(2480, 3508, (0, 0, SCREEN_W, SCREEN_H), quarters), "the page, fitted to the height")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), new_file(page)])


def shipped_settings(s):
    """The settings file that ships with the program loads, and its scan folder is "scans" in the
    data folder, as the run command tells the user."""
    shutil.copy(os.path.join(SOURCE_DIR, "bin", "data", "settings.json"), s.data)
    scans = s.folder("scans")
    os.makedirs(scans)
    (a,) = s.drop_in_order(scans, [("scan.png", png_solid(PIC_W, PIC_H, CYAN))])
    s.start()
    show(s, CYAN, "the picture in data/scans")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), new_file(a)])


def closes_of_readers(path):
    """Counts, from now on, how often `path` (or, for a folder, the folder or an entry in it) is closed
    by a process that opened it without writing: each time-stamp read of the program's checks opens
    and closes a file once. Returns a counting function (inotify, through the C library), whose
    close() ends the watch."""
    libc = ctypes.CDLL(None, use_errno=True)
    in_close_nowrite = 0x10
    fd = libc.inotify_init1(os.O_NONBLOCK | os.O_CLOEXEC)
    check(fd >= 0 and libc.inotify_add_watch(fd, os.fsencode(path), in_close_nowrite) >= 0,
          f"inotify on {path}: {os.strerror(ctypes.get_errno())}")
    seen = [0]

    def count():
        try:
            while True:
                events = os.read(fd, 4096)
                pos = 0
                while pos < len(events):
                    _, mask, _, length = struct.unpack_from("iIII", events, pos)
                    seen[0] += 1 if mask & in_close_nowrite else 0
                    pos += 16 + length
        except BlockingIOError:
            pass
        return seen[0]
    count.close = lambda: os.close(fd)
    return count


def after_a_check(folder):
    """Returns just after a check of the folder has ended. A picture that arrives, or is closed by
    its writer, between a check's pruning and its listing is listed before the oldest entry is
    pruned, which moves the picture that the list position names: right for the program, a coin
    toss for a scenario. So scenarios that count on the position add pictures between checks."""
    looks = closes_of_readers(folder)  # each check opens and closes the folder and its entries
    try:
        before = looks()
        wait_for(lambda: looks() > before, "a check of the folder", interval=0.005)
        seen = looks()
        while True:  # a check is over once its reads stop
            time.sleep(0.03)
            if looks() == seen:
                return
            seen = looks()
    finally:
        looks.close()


def drop_between_checks(s, folder, name, data):
    after_a_check(folder)
    return s.drop(folder, name, data)


def scan_being_written_on_an_empty_folder(s):
    """Started on an empty folder, a JPEG written two thirds and held open: checks find it, yet it is
    not shown (the screen stays black, no line); once closed, the whole picture shows."""
    scans = prepare(s)
    p = s.start()
    s.wait_screen(black_probes(), "a black screen on the empty folder")

    bands = [[RED], [GREEN], [BLUE]]  # a partly decoded picture would lack its lower bands
    data = jpeg(png_grid(PIC_W, PIC_H, bands))
    path = os.path.join(scans, "scan.jpg")
    with open(path, "wb") as writer:
        writer.write(data[:len(data) * 2 // 3])
        writer.flush()
        looks = closes_of_readers(path)
        wait_for(lambda: (looks() >= 3, f"{looks()} looks"), "three checks that tried the open file")
        s.expect_screen(black_probes(), "the screen while the scan is being written")
        check(not any("New file detected" in t for t in p.texts()), "a scan still being written was announced")
        writer.write(data[len(data) * 2 // 3:])
    p.wait_line(new_file(path))
    s.wait_screen(fitted_probes(PIC_W, PIC_H, (0, 0, SCREEN_W, SCREEN_H), bands), "the whole picture once closed")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), new_file(path)])


def scan_named_in_latin1(s):
    """Keep count 5 and five pictures, the newest named scan-caf\xc3\xa9.png (UTF-8); then a new scan
    named scan-caf\xe9.png (a Latin-1 e-acute, as a Windows share or an old scanner may write it,
    and no UTF-8): it is shown and kept, its UTF-8 twin stays, and the oldest picture goes."""
    scans = prepare(s, keep=5)
    olds = [("0.png", RED), ("1.png", GREEN), ("2.png", BLUE), ("3.png", YELLOW), ("scan-caf\u00e9.png", MAGENTA)]
    paths = s.drop_in_order(scans, [(name, png_solid(PIC_W, PIC_H, colour)) for name, colour in olds])
    p = s.start()
    show(s, MAGENTA, "the newest picture, named in UTF-8")
    p.wait_line(new_file(paths[-1]))

    name = os.fsdecode(b"scan-caf\xe9.png")
    path = drop_between_checks(s, scans, name, png_solid(PIC_W, PIC_H, CYAN))
    wait_for(lambda: p.count(new_file(path)) or not os.path.exists(path), "the Latin-1 scan announced or deleted")
    check(os.path.exists(path), "the Latin-1 scan was deleted")
    show(s, CYAN, "the Latin-1 scan")
    check(sorted(os.listdir(scans)) == sorted(["1.png", "2.png", "3.png", "scan-caf\u00e9.png", name]),
          f"left: {sorted(os.listdir(scans))}")
    s.quit()
    s.expect_only_lines([notice("Settings loaded."), new_file(paths[-1]), new_file(path)])


def scanner_writes_as_another_user(s):
    """The display runs as an unprivileged user given the right to take leases on any file (setcap
    cap_lease+ep, as the README says), the scanner as another user: a scan that scanner still writes
    is neither shown nor deleted, and shows once it is closed. Without the capability the display
    could not tell that scan from a finished one."""
    if os.geteuid() != 0:
        raise Skip("needs root, to run the display and the scanner as two different users")
    setcap = shutil.which("setcap") or next((p for p in ("/usr/sbin/setcap", "/sbin/setcap") if os.access(p, os.X_OK)),
                                            None)
    if not setcap:
        raise Skip("setcap not found (Debian package libcap2-bin)")
    granted = subprocess.run([setcap, "cap_lease+ep", s.exe], capture_output=True, text=True)
    if granted.returncode != 0:
        raise Skip(f"setcap on {s.exe} failed: {granted.stderr.strip()}")
    # The scanner is root here, the owner of every picture; the display runs as nobody.
    held_scan_waits_until_closed(s, *start_on_two(s, user=pwd.getpwnam("nobody"), interval=0.5))


SCENARIOS = {f.__name__: f for f in (newest_brought_in_then_list_position, oldest_pruned_at_start, keys,
                                     no_settings_file, missing_folder, picture_being_written, corrupt_picture,
                                     wider_than_texture_limit, portrait_scan, shipped_settings,
                                     scan_being_written_on_an_empty_folder, scan_named_in_latin1,
                                     scanner_writes_as_another_user)}


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        print(";".join(SCENARIOS))
        return 0
    if len(argv) != 3 or argv[2] not in SCENARIOS:
        sys.stderr.write(f"usage: {argv[0]} EXECUTABLE SCENARIO, one of: {', '.join(SCENARIOS)}\n")
        return 2
    exe, name = argv[1], argv[2]
    s = Scenario(exe, name)
    failed = True
    began = time.monotonic()

    def overrun(signum, frame):
        raise Failure(f"the scenario ran over {LIMIT} s")
    signal.signal(signal.SIGALRM, overrun)
    signal.alarm(LIMIT)
    skipped = False
    try:
        SCENARIOS[name](s)
        failed = False
    except Skip as e:
        sys.stdout.write(f"skipped {name}: {e}\n")
        failed, skipped = False, True
    except Failure as e:
        sys.stdout.write(f"FAILED {name}: {printable(str(e))}\n")
    finally:
        signal.alarm(0)
        s.close(failed)
    if skipped:
        return SKIPPED
    if not failed:
        sys.stdout.write(f"passed {name} in {time.monotonic() - began:.1f} s\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
