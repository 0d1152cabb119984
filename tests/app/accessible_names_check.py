#!/usr/bin/python3
"""Reads the window's accessible tree as a screen reader does, through AT-SPI, and checks
that every text box and button has a name, that the boxes with a caption are named by it
and labelled by it, and that Memo4 has a name of its own.

    accessible_names_check.py PROGRAM [--dump FILE]

Starts an Xvfb screen, a private D-Bus session with the accessibility bus
(at-spi-bus-launcher) and the window with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1, then walks
the window's tree with pyatspi. Prints the tree (roles, names, descriptions, states that
matter, relations); --dump writes it to FILE too.

Exit status 0 when every name is there, 1 when one is missing or wrong, 2 when the screen
or the window could not be set up, 77 (skipped) when pyatspi, dbus-run-session or the
accessibility bus is not available.
"""
import os
import shutil
import subprocess
import sys
import time

SKIP = 77
CAPTION = "Convert Tervox Export to Tervox SCADA"
LAUNCHERS = ("/usr/libexec/at-spi-bus-launcher", "/usr/lib/at-spi2-core/at-spi-bus-launcher",
             "/usr/lib/at-spi2/at-spi-bus-launcher")

# The single-line boxes by name, and the label that names each, if it has one.
BOXES = {
    "File to Import": None,
    "IP Address:": "IP Address:",
    "Device Name:": "Device Name:",
    "Output File:": "Output File:",
}
BUTTONS = {"Convert", "File to Import"}
TEXT_ROLES = {"text", "entry", "password text", "paragraph", "document text"}


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def wait_for(check, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        result = check()
        if result:
            return result
        time.sleep(0.1)
    return None


def start_xvfb():
    """Starts Xvfb on a display that it picks itself; returns the process and the display."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten",
         "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as answer:
        number = answer.readline().strip()
    return xvfb, f":{number}" if number else None


def stop(processes):
    for process in reversed(processes):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def adopt_orphans():
    """Makes this process the reaper of what its children leave behind: the buses and the
    registry detach themselves, and would otherwise outlive the check."""
    try:
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(36, 1, 0, 0, 0)  # PR_SET_CHILD_SUBREAPER
    except (OSError, AttributeError):
        pass


def end_orphans():
    """Ends and reaps the processes that were left to this one."""
    if not os.path.isdir("/proc/self/task"):
        return
    for _ in range(50):
        children = set()
        for task in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{task}/children", encoding="ascii") as listed:
                    children.update(int(pid) for pid in listed.read().split())
            except OSError:
                pass
        if not children:
            return
        for pid in children:
            try:
                os.kill(pid, 15)
            except ProcessLookupError:
                pass
        time.sleep(0.1)
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            return


def outer(program, dump):
    """Sets up the screen and the private session bus, and runs the check inside them."""
    adopt_orphans()
    if shutil.which("dbus-run-session") is None:
        skip("dbus-run-session is not installed (dbus)")
    if not any(os.access(path, os.X_OK) for path in LAUNCHERS):
        skip("at-spi-bus-launcher is not installed (at-spi2-core)")
    if shutil.which("Xvfb") is None:
        skip("Xvfb is not installed")
    started = []
    try:
        xvfb, display = start_xvfb()
        started.append(xvfb)
        if not display:
            print("Xvfb did not start")
            return 2
        env = dict(os.environ, DISPLAY=display, LC_ALL="C.UTF-8",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        for name in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                     "AT_SPI_BUS_ADDRESS", "NO_AT_BRIDGE", "QT_ACCESSIBILITY"):
            env.pop(name, None)
        args = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--inner",
                program]
        if dump:
            args += ["--dump", dump]
        inner = subprocess.Popen(args, env=env)
        started.append(inner)
        try:
            return inner.wait(timeout=90)
        except subprocess.TimeoutExpired:
            print("the check did not end within 90 seconds")
            return 2
    finally:
        stop(started)
        end_orphans()


def describe(node, pyatspi, depth, lines, nodes):
    """Appends one line per object of the tree below `node` and collects the objects."""
    role = node.getRoleName()
    states = node.getState()
    shown = [name for state, name in ((pyatspi.STATE_MULTI_LINE, "multi-line"),
                                      (pyatspi.STATE_SINGLE_LINE, "single-line"),
                                      (pyatspi.STATE_EDITABLE, "editable"),
                                      (pyatspi.STATE_ENABLED, "enabled"),
                                      (pyatspi.STATE_FOCUSABLE, "focusable"))
             if states.contains(state)]
    relations = []
    for relation in node.getRelationSet():
        kind = pyatspi.relationToString(relation.getRelationType()).lower()
        kind = kind.replace("_", "-").replace(" ", "-")
        for i in range(relation.getNTargets()):
            target = relation.getTarget(i)
            relations.append((kind, target.getRoleName(), target.name))
    entry = {
        "role": role,
        "name": node.name or "",
        "description": node.description or "",
        "states": shown,
        "relations": relations,
    }
    nodes.append(entry)
    text = f"{'  ' * depth}{role} \"{entry['name']}\""
    if entry["description"]:
        text += f" description \"{entry['description']}\""
    if shown:
        text += f" [{', '.join(shown)}]"
    for kind, target_role, target_name in relations:
        text += f" {kind}: {target_role} \"{target_name}\""
    lines.append(text)
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            describe(child, pyatspi, depth + 1, lines, nodes)


def check(nodes):
    """The faults of the tree, as texts."""
    faults = []
    texts = [n for n in nodes if n["role"] in TEXT_ROLES]
    labels = {n["name"] for n in nodes if n["role"] == "label"}
    for node in nodes:
        if node["role"] in TEXT_ROLES | {"push button"} and not node["name"]:
            faults.append(f"a {node['role']} has no name")
    buttons = {n["name"] for n in nodes if n["role"] == "push button"}
    if buttons != BUTTONS:
        faults.append(f"buttons named {sorted(buttons)}, expected {sorted(BUTTONS)}")
    single = [n for n in texts if "multi-line" not in n["states"]]
    multi = [n for n in texts if "multi-line" in n["states"]]
    named = sorted(n["name"] for n in single)
    if named != sorted(BOXES):
        faults.append(f"single-line boxes named {named}, expected {sorted(BOXES)}")
    if len(multi) != 1:
        faults.append(f"{len(multi)} multi-line boxes, expected one (Memo4)")
    elif not multi[0]["name"] or multi[0]["name"] in BOXES:
        faults.append(f"Memo4 named \"{multi[0]['name']}\", not for what it shows")
    # A box with a caption is labelled by it, and the label is the label for the box.
    for node in single:
        label = BOXES.get(node["name"])
        if label is None:
            continue
        if label not in labels:
            faults.append(f"no label \"{label}\" in the window")
        if ("labelled-by", "label", label) not in node["relations"]:
            faults.append(f"box \"{node['name']}\" is not labelled by the label \"{label}\"")
        label_nodes = [n for n in nodes if n["role"] == "label" and n["name"] == label]
        if label_nodes and not any(kind == "label-for" and name == node["name"]
                                   for kind, _, name in label_nodes[0]["relations"]):
            faults.append(f"label \"{label}\" is not the label for box \"{node['name']}\"")
    return faults


def inner(program, dump):
    """Inside the private session: the accessibility bus, the window, the walk."""
    launcher = next(path for path in LAUNCHERS if os.access(path, os.X_OK))
    started = []
    try:
        started.append(subprocess.Popen([launcher, "--launch-immediately"],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        # Asking the bus for its owner starts nothing: a question to org.a11y.Bus itself
        # before the launcher has taken the name would start a second one by activation.
        def bus_owned():
            answer = subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                 "string:org.a11y.Bus"],
                capture_output=True, text=True)
            return answer.returncode == 0 and "boolean true" in answer.stdout

        if shutil.which("dbus-send") is None or not wait_for(bus_owned, 10):
            skip("the accessibility bus (at-spi-bus-launcher) did not start")
        try:
            import pyatspi
        except ImportError as error:
            skip(f"pyatspi cannot be imported by {sys.executable}: {error}")
        desktop = pyatspi.Registry.getDesktop(0)
        try:
            desktop.childCount
        except Exception as error:  # pylint: disable=broad-except
            skip(f"the accessibility registry does not answer: {error}")

        started.append(subprocess.Popen([os.path.abspath(program)], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL))
        name = os.path.basename(program)

        def window():
            for i in range(desktop.childCount):
                application = desktop.getChildAtIndex(i)
                if application is None or application.name != name:
                    continue
                for j in range(application.childCount):
                    frame = application.getChildAtIndex(j)
                    # The window is complete once its buttons are there.
                    if frame is not None and frame.name == CAPTION and frame.childCount > 0:
                        return frame
            return None

        frame = wait_for(window, 30)
        if frame is None:
            if started[-1].poll() is not None:
                print(f"the window ended with status {started[-1].returncode}")
                return 2
            print(f"no accessible window \"{CAPTION}\" of {name} on the accessibility bus")
            return 1
        lines, nodes = [], []
        describe(frame, pyatspi, 0, lines, nodes)
        text = "\n".join(lines) + "\n"
        print(text, end="")
        if dump:
            with open(dump, "w", encoding="utf-8") as out:
                out.write(text)
        faults = check(nodes)
        for fault in faults:
            print(f"FAULT: {fault}")
        if faults:
            return 1
        print("every box and button of the window is named")
        return 0
    finally:
        stop(started)


def main():
    args = sys.argv[1:]
    dump = None
    if "--dump" in args:
        at = args.index("--dump")
        dump = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if args and args[0] == "--inner":
        return inner(args[1], dump)
    if len(args) != 1:
        print(__doc__)
        return 2
    return outer(os.path.abspath(args[0]), dump)


if __name__ == "__main__":
    sys.exit(main())
