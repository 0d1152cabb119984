#!/usr/bin/python3
"""Checks on a real X screen at 120 dots per inch that Memo4's frame is whole on all four
sides: starts an Xvfb screen whose Xft.dpi is 120 (device pixel ratio 1.25), optionally a
window manager (openbox), then the window, takes a picture of the window and looks for an
unbroken line of the frame's colour along each edge of Memo4.

    memo4_frame_check.py PROGRAM [--window-manager]

Exit status 0 when every edge is whole, 1 when one is not, 2 when the screen or the window
could not be set up. Needs Xvfb, xprop, xdotool, xwininfo, ImageMagick's import and, with
--window-manager, openbox.
"""
import os
import re
import subprocess
import sys
import time

# Memo4 at 120 dots per inch, in the window's client area: left, top, width, height.
MEMO4 = (30, 528, 750, 206)
CLIENT = (804, 766)
# Window background 0xEF, the box's inside 0xFF, its frame 0xB8 (Fusion's outline).
FRAME_BELOW = 0xD8


def start_xvfb():
    """Starts Xvfb on a display that it picks itself; returns the process and the display."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1200x24", "-nolisten",
         "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as answer:
        number = answer.readline().strip()
    return xvfb, f":{number}" if number else None


def wait_for(check, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        if check():
            return True
        time.sleep(0.1)
    return False


def run(*args, **kwargs):
    return subprocess.run(args, capture_output=True, text=True, **kwargs)


def grab(window, width, height, env):
    """The window's client area as 8-bit grey values, row by row."""
    data = subprocess.run(["import", "-window", window, "-depth", "8", "gray:-"],
                          capture_output=True, check=True, env=env).stdout
    if len(data) != width * height:
        sys.exit(f"picture of {len(data)} bytes, expected {width} x {height}")
    return data


def edge_whole(pixels, width, lines, along):
    """True when one of `lines` (rows or columns) is frame-coloured over `along`."""
    for line in lines:
        values = [pixels[y * width + x] for x, y in along(line)]
        if all(v < FRAME_BELOW for v in values):
            return True
    return False


def main():
    program = os.path.abspath(sys.argv[1])
    with_wm = "--window-manager" in sys.argv[2:]
    started = []
    try:
        xvfb, display = start_xvfb()
        started.append(xvfb)
        env = dict(os.environ, DISPLAY=display or "", LC_ALL="C.UTF-8")
        for name in ("QT_QPA_PLATFORM", "QT_SCALE_FACTOR", "QT_FONT_DPI",
                     "XDG_CURRENT_DESKTOP", "WAYLAND_DISPLAY"):
            env.pop(name, None)
        if not display or not wait_for(lambda: run("xprop", "-root", env=env).returncode == 0):
            print("Xvfb did not start")
            return 2
        run("xprop", "-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
            "Xft.dpi:\t120\n", env=env)
        if with_wm:
            started.append(subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
            wait_for(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in
                     run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK", env=env).stdout)
        started.append(subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        found = []

        def window_shown():
            out = run("xdotool", "search", "--onlyvisible", "--name",
                      "^Convert Tervox Export to Tervox SCADA$", env=env).stdout.split()
            found[:] = out
            return bool(out)

        if not wait_for(window_shown):
            print("the window did not appear")
            return 2
        window = found[0]
        time.sleep(1.0)  # the first paint
        info = run("xwininfo", "-id", window, env=env).stdout
        width = int(re.search(r"Width: (\d+)", info).group(1))
        height = int(re.search(r"Height: (\d+)", info).group(1))
        if abs(width - CLIENT[0]) > 1 or abs(height - CLIENT[1]) > 1:
            print(f"client area {width} x {height}: not laid out at 120 dots per inch")
            return 2
        left, top, w, h = MEMO4
        right, bottom = left + w - 1, top + h - 1
        # The middle half of each edge, clear of the corners and the scroll bars' ends.
        xs = range(left + w // 4, left + 3 * w // 4)
        ys = range(top + h // 4, top + 3 * h // 4)
        near = lambda edge: range(edge - 2, edge + 3)
        # A busy machine may show the window before it is painted: look again for a while.
        for _ in range(10):
            pixels = grab(window, width, height, env)
            edges = {
                "top": edge_whole(pixels, width, near(top), lambda y: ((x, y) for x in xs)),
                "bottom": edge_whole(pixels, width, near(bottom),
                                     lambda y: ((x, y) for x in xs)),
                "left": edge_whole(pixels, width, near(left), lambda x: ((x, y) for y in ys)),
                "right": edge_whole(pixels, width, near(right),
                                    lambda x: ((x, y) for y in ys)),
            }
            if all(edges.values()):
                break
            time.sleep(0.5)
        broken = [name for name, whole in edges.items() if not whole]
        where = "under a window manager" if with_wm else "without a window manager"
        if broken:
            print(f"Memo4's frame is cut {where} at 120 dpi: {', '.join(broken)}")
            return 1
        print(f"Memo4's frame is whole {where} at 120 dpi")
        return 0
    finally:
        for process in reversed(started):
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()


if __name__ == "__main__":
    sys.exit(main())
