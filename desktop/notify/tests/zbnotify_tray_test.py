#!/usr/bin/python3
"""The tray notifier on a desktop, against a real zbnode on the simulated machine.

On a virtual display (xvfb-run) with its own session bus (dbus-run-session), beside a recording
status-notifier watcher (this script), a recording notification service and a recording browser
(an "xdg-open" script first on PATH):
  - a disk failed with "nvlsim fail-disk" becomes one notification "ZephonBay Notification" with
    the event's time and text and critical urgency, and the status icon asks for attention
    (Status "NeedsAttention", attention icon "dialog-warning");
  - "Open Manager", chosen through the item's menu (com.canonical.dbusmenu) while a request waits
    for the server, runs once the answer is in: it opens the server's address in the browser and
    the icon returns to "Active";
  - the menu offers to unplug each free disk; Escape in the confirmation keeps the disk, Return
    unplugs it: the disk leaves the simulated machine and the next menu; a disk the system uses
    is refused, and the server's answer is shown;
  - "Exit", confirmed, ends zbnotify with status 0;
  - launchpage opens the address that the running server answers on.
Screenshots of the display with the unplug question and with the refusal are kept in the
artifacts folder.

The dialogs are the program's own GTK dialogs, found with xdotool and answered with key presses
through the X server's test extension (Return for OK, Escape for Cancel).

Usage: zbnotify_tray_test.py BIN_DIR RECORDING_NOTIFICATIONS SOURCE_DIR ARTIFACTS_DIR
(ZB_TRACE=1 prints each step as it is awaited.)
Exit status 0 passed, 1 failed, 77 skipped (no xvfb-run or dbus-run-session).
"""
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
import urllib.request
from xml.etree import ElementTree

SKIP = 77
TITLE = "ZephonBay Notification"


def outer(argv):
    """Checks the virtual display and the session bus, then runs the test inside both."""
    for tool in ("xvfb-run", "dbus-run-session"):
        if shutil.which(tool) is None:
            print(f"SKIP: {tool} is not installed: the desktop test needs a virtual display and a session bus")
            return SKIP
    missing = [t for t in ("xdotool",) if shutil.which(t) is None]
    for module in ("dbus", "gi"):
        try:
            __import__(module)
        except ImportError:
            missing.append("python3-" + module)
    if missing:
        print("FAIL: missing " + ", ".join(missing) + " (scripts/install-deps installs them)")
        return 1
    # A display number searched from a random start, so that tests started side by side rarely race
    # for the same one.
    command = ["xvfb-run", "-a", "-n", str(random.randint(100, 9000)), "-s", "-screen 0 1024x768x24",
               "dbus-run-session", "--",
               "/usr/bin/python3", os.path.abspath(__file__), "--inside"] + argv
    return subprocess.run(command).returncode


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def inside(argv):
    import dbus
    import dbus.mainloop.glib
    import dbus.service
    import gi
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, GLib

    bin_dir, recorder, source_dir, artifacts = argv
    os.makedirs(artifacts, exist_ok=True)
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    context = GLib.MainContext.default()
    GLib.timeout_add(20, lambda: True)  # wakes the loop below regularly

    began = time.monotonic()

    def wait_for(what, condition, seconds=20.0):
        if os.environ.get("ZB_TRACE"):
            print(f"{time.monotonic() - began:6.2f} {what}")
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            result = condition()
            if result:
                return result
            context.iteration(True)
        raise Failure("timed out waiting for " + what)

    class Watcher(dbus.service.Object):
        """org.kde.StatusNotifierWatcher that records the items and follows their status."""
        IFACE = "org.kde.StatusNotifierWatcher"

        def __init__(self):
            self.items = []      # (bus name, object path)
            self.statuses = []   # every NewStatus of a registered item, in order
            self.changed = 0.0   # when the last one came
            self.name = dbus.service.BusName(self.IFACE, bus)
            super().__init__(self.name, "/StatusNotifierWatcher")
            bus.add_signal_receiver(self._on_status, signal_name="NewStatus",
                                    dbus_interface="org.kde.StatusNotifierItem", sender_keyword="sender")

        def _on_status(self, status, sender=None):
            if any(sender == owner for owner, _ in self.items):
                self.statuses.append(str(status))
                self.changed = time.monotonic()

        @dbus.service.method(IFACE, in_signature="s", out_signature="", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            if service.startswith("/"):
                item = (sender, service)
            else:
                item = (service, "/StatusNotifierItem")
            self.items.append(item)
            self.StatusNotifierItemRegistered(item[0] + item[1])

        @dbus.service.method(IFACE, in_signature="s", out_signature="")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(IFACE, signature="s")
        def StatusNotifierItemRegistered(self, item):
            pass

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
        def Get(self, interface, name):
            return self.GetAll(interface)[name]

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return {"RegisteredStatusNotifierItems": dbus.Array([o + p for o, p in self.items], signature="s"),
                    "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                    "ProtocolVersion": dbus.Int32(0)}

    work = tempfile.mkdtemp(prefix="zbnotify-")
    os.chmod(work, 0o700)
    folders = {k: os.path.join(work, k) for k in ("program", "system", "run", "state", "tmp", "xdg", "bin")}
    for path in folders.values():
        os.mkdir(path, 0o700)
    os.symlink(os.path.join(source_dir, "webguiroot"), os.path.join(folders["program"], "webguiroot"))
    browser_log = os.path.join(work, "browser.log")
    with open(os.path.join(folders["bin"], "xdg-open"), "w") as f:
        f.write(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{browser_log}'\n")
    os.chmod(os.path.join(folders["bin"], "xdg-open"), 0o755)

    env = dict(os.environ)
    env.update({"NVLZB_PROGRAM_DIR": folders["program"], "NVLZB_SYSTEM_DIR": folders["system"],
                "NVLZB_RUN_DIR": folders["run"], "NVLIO_STATE_DIR": folders["state"], "TMPDIR": folders["tmp"],
                "NVLZB_MONITOR_PASS_MS": "200", "XDG_RUNTIME_DIR": folders["xdg"], "XDG_STATE_HOME": folders["xdg"],
                "HOME": work, "NO_AT_BRIDGE": "1", "PATH": folders["bin"] + ":" + os.environ.get("PATH", "/usr/bin:/bin")})
    env.pop("NVLIO_SCENARIO", None)  # the built-in machine: eight free disks
    processes = []

    def start(args, log):
        out = open(os.path.join(work, log), "w")
        p = subprocess.Popen(args, env=env, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        processes.append(p)
        return p

    def nvlsim(*args):
        return subprocess.run([os.path.join(bin_dir, "nvlsim")] + list(args), env=env, capture_output=True,
                              text=True, timeout=30)

    def xdotool(*args):
        return subprocess.run(["xdotool"] + list(args), capture_output=True, text=True, timeout=10)

    def dialogs():
        found = xdotool("search", "--onlyvisible", "--name", "^" + TITLE + "$")
        return found.stdout.split()

    keyboard = Keyboard()

    def press(window, key):
        """Gives the window the keyboard focus and presses the key there."""
        keyboard.press(int(window), key)

    def answer_dialog(key):
        """Waits for the program's dialog and answers it with a key; returns once it is gone."""
        window = wait_for("a dialog \"" + TITLE + "\"", lambda: (dialogs() or [None])[0])
        press(window, key)
        wait_for("the dialog to close", lambda: window not in dialogs(), 10)

    def screenshot(name):
        root = Gdk.get_default_root_window()
        picture = Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())
        check(picture is not None, "the display could not be read")
        picture.savev(os.path.join(artifacts, name), "png", [], [])

    try:
        port = free_port()
        with open(os.path.join(folders["program"], "DrvSvr.ini"), "w") as f:
            f.write(f"[Connection Options]\nSystem Port={port}\n")
        shown = nvlsim("show")
        check(shown.returncode == 0, "nvlsim show: " + shown.stderr)

        notes_log = os.path.join(work, "notifications.log")
        start([recorder, notes_log], "notifications.out")
        wait_for("the notification service", lambda: os.path.exists(notes_log))
        watcher = Watcher()

        server = start([os.path.join(bin_dir, "zbnode"), "0", "new", str(port), str(free_port()), "0", "nvliop"],
                       "zbnode.out")
        wait_for("zbnode to listen", lambda: can_connect(port) or server.poll() is not None, 30)
        check(server.poll() is None, "zbnode ended at start: " + read(work, "zbnode.out"))
        tray_post(port, "")  # the first request opens the driver for the web front

        # In a sanitizer build, the leak report at exit leaves out what the toolkit keeps for good.
        suppressions = os.path.join(source_dir, "desktop", "notify", "tests", "toolkit_leaks.supp")
        env["LSAN_OPTIONS"] = ":".join(filter(None, [os.environ.get("LSAN_OPTIONS"),
                                                     "suppressions=" + suppressions]))
        tray = start([os.path.join(bin_dir, "zbnotify")], "zbnotify.out")
        owner, path = wait_for("zbnotify's status item", lambda: watcher.items and watcher.items[0], 30)
        item = bus.get_object(owner, path)
        properties = dbus.Interface(item, dbus.PROPERTIES_IFACE)

        def prop(name):
            return str(properties.Get("org.kde.StatusNotifierItem", name))

        check(prop("Status") == "Active", "status at start: " + prop("Status"))
        check(prop("IconName") == "drive-harddisk", "icon: " + prop("IconName"))
        check(prop("AttentionIconName") == "dialog-warning", "attention icon: " + prop("AttentionIconName"))
        check(prop("Title") == TITLE, "title: " + prop("Title"))
        menu = dbus.Interface(bus.get_object(owner, properties.Get("org.kde.StatusNotifierItem", "Menu")),
                              "com.canonical.dbusmenu")

        def menu_items():
            _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"))
            items = []
            for child in layout[2]:
                ident, props = int(child[0]), child[1]
                if "label" in props and props.get("visible", True):
                    items.append((str(props["label"]).replace("__", "_"), ident))
            return items

        def click(label):
            """Chooses the menu item `label` as a panel does. The menu is rebuilt every few seconds, so
            an item that went away in between is looked up again."""
            for _ in range(5):
                ident = dict(menu_items()).get(label)
                check(ident is not None, f"no menu item {label!r} in {[l for l, _ in menu_items()]}")
                answer = []
                menu.Event(ident, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                           reply_handler=lambda: answer.append(None), error_handler=answer.append)
                # The answer may wait for the item's handler, which may be showing a dialog.
                end = time.monotonic() + 0.5
                while not answer and time.monotonic() < end and not dialogs():
                    context.iteration(True)
                if not answer or answer[0] is None:
                    return
                print(f"menu item {label!r} ({ident}): {answer[0]}; again")
            raise Failure(f"the menu item {label!r} could not be chosen")

        # What the panel shows now: the manager, one unplug item per free disk, the exit.
        def menu_with_disks():
            labels = [label for label, _ in menu_items()]
            return labels if len(labels) > 2 else None

        labels = wait_for("the unplug items", menu_with_disks)
        check(labels[0] == "Open Manager" and labels[-1] == "Exit", f"menu: {labels}")
        offered = offered_disks(tray_post(port, ""))
        unplugs = [label for label in labels if label.startswith("Unplug ")]
        check(len(offered) == 8 and sorted(unplugs) == sorted(offered), f"one unplug item per free disk: {labels}")

        # A disk fails: one critical notification with the event's time and text, then the attention icon.
        serials = disk_serials(shown.stdout)
        check(len(serials) == 8, "the simulated disks: " + shown.stdout)
        failed = nvlsim("fail-disk", serials[0])
        check(failed.returncode == 0, "nvlsim fail-disk: " + failed.stderr)
        lines = wait_for("the notification",
                         lambda: [l for l in open(notes_log).read().splitlines() if l], 20)
        check(len(lines) == 1, "one notification: " + repr(lines))
        summary, body, urgency = lines[0].split("|")
        check(summary == TITLE, "summary: " + summary)
        check(urgency == "2", "critical urgency: " + urgency)
        model = offered_model(offered, serials[0])
        match = re.fullmatch(r"(\d+/\d+/\d+ \d+:\d+:\d+) (.*)", body)
        check(match is not None, "the event's time, a blank and its text: " + body)
        check(match.group(2) == f"Disk '{model}' at Controller1-Channel1 failed.", "event text: " + body)
        when = time.mktime(time.strptime(match.group(1), "%Y/%m/%d %H:%M:%S"))
        check(abs(when - time.time()) < 120, "event time is now: " + body)
        wait_for("the attention icon", lambda: "NeedsAttention" in watcher.statuses)

        # "Open Manager", chosen while zbnotify waits for an answer of the server (stopped for a
        # moment), is kept until the answer is in: then the browser gets the server's address and the
        # icon stops blinking on "Active".
        os.kill(server.pid, signal.SIGSTOP)
        try:
            wait_for("a request of zbnotify to wait for the server",
                     lambda: connection_waiting(tray.pid, port), 10)
            click("Open Manager")
            time.sleep(0.3)
            check(not os.path.exists(browser_log), "the browser opened while the request still ran")
        finally:
            os.kill(server.pid, signal.SIGCONT)
        url = f"http://localhost:{port}/"
        wait_for("the browser", lambda: os.path.exists(browser_log) and open(browser_log).read())
        check(open(browser_log).read() == url + "\n", "browser: " + open(browser_log).read())
        # The blinking ends on the steady icon: no change for more than two blink phases.
        wait_for("the steady icon", lambda: watcher.statuses[-1] == "Active" and prop("Status") == "Active"
                 and time.monotonic() - watcher.changed > 1.2, 10)

        # Unplug a free disk: Escape keeps it, Return (OK) unplugs it.
        target = next(label for label, _ in menu_items()
                      if label.startswith("Unplug ") and offered.get(label) not in (None, serials[0]))
        target_serial = offered[target]
        # Any local process reaches the tray's address, but removing a disk needs the tray token that
        # the server wrote into its run folder (mode 0640): without it, or with a wrong one, nothing goes.
        token_file = os.path.join(folders["run"], "traytoken")
        check(os.stat(token_file).st_mode & 0o777 == 0o640, "token file mode %o" % os.stat(token_file).st_mode)
        target_id = next(d.get("id") for d in ElementTree.fromstring(tray_post(port, "")).iter("disk")
                         if d.findtext("SerialNum") == target_serial)
        for extra in ("", "&token=" + "0" * 32):
            answer = tray_post(port, "userid=&func=UnplugDisk&devid=" + target_id + extra)
            check("Insufficient privilege!" in answer, "an unplug without the token: " + answer[:300])
            check("[ok]" in disk_line(nvlsim("show").stdout, target_serial), "the disk left without the token")
        click(target)
        answer_dialog("Escape")
        time.sleep(0.3)
        check("[ok]" in disk_line(nvlsim("show").stdout, target_serial), "the disk left after Cancel")
        check(target in [l for l, _ in menu_items()], "the unplug item left after Cancel")

        click(target)
        window = wait_for("the unplug question", lambda: (dialogs() or [None])[0])
        time.sleep(0.3)  # let the dialog draw
        screenshot("zbnotify_unplug_question.png")
        press(window, "Return")
        wait_for("the question to close", lambda: window not in dialogs(), 10)
        wait_for("the disk to leave the machine",
                 lambda: "[removed" in disk_line(nvlsim("show").stdout, target_serial))
        wait_for("the disk to leave the menu", lambda: target not in [l for l, _ in menu_items()])
        failed_label = next(label for label, serial in offered.items() if serial == serials[0])
        check(sorted(l for l, _ in menu_items() if l.startswith("Unplug ")) ==
              sorted(set(unplugs) - {target, failed_label}),
              "the other free disks stay offered: " + repr(menu_items()))
        check(not dialogs(), "a successful unplug shows no answer")

        # A disk the server refuses to remove (the system uses it): the answer shows the refusal.
        busy = next(label for label, _ in menu_items() if label.startswith("Unplug "))
        busy_line = disk_line(nvlsim("show").stdout, offered[busy])
        check(nvlsim("in-use", busy_line.split()[1], "yes").returncode == 0, "nvlsim in-use: " + busy_line)
        click(busy)
        answer_dialog("Return")
        window = wait_for("the server's refusal", lambda: (dialogs() or [None])[0])
        time.sleep(0.3)
        screenshot("zbnotify_unplug_refused.png")
        press(window, "Return")
        wait_for("the refusal to close", lambda: window not in dialogs(), 10)
        check("[ok]" in disk_line(nvlsim("show").stdout, offered[busy]), "a used disk was removed")

        # launchpage opens the address that the running server answers on.
        os.remove(browser_log)
        launched = subprocess.run([os.path.join(bin_dir, "launchpage")], env=env, timeout=20)
        check(launched.returncode == 0, f"launchpage status {launched.returncode}")
        wait_for("launchpage's browser", lambda: os.path.exists(browser_log) and open(browser_log).read())
        check(open(browser_log).read() == url + "\n", "launchpage: " + open(browser_log).read())
        with urllib.request.urlopen(url.replace("localhost", "127.0.0.1"), timeout=10) as page:
            check(page.status == 200, f"the server's answer at {url}: {page.status}")

        # Nothing was shown twice over the polls since.
        lines = [l for l in open(notes_log).read().splitlines() if l]
        check(len(lines) == 1, "the failure was notified again: " + repr(lines))

        # "Exit", confirmed, ends the program.
        click("Exit")
        answer_dialog("Return")
        try:
            status = tray.wait(15)
        except subprocess.TimeoutExpired:
            raise Failure("zbnotify still runs after Exit")
        check(status == 0, f"zbnotify ended with {status}: " + read(work, "zbnotify.out"))
        print("ok")
        return 0
    except Exception as failure:  # a failed check, or a peer that broke off
        if not isinstance(failure, Failure):
            traceback.print_exc()
        print("FAIL: " + str(failure))
        for log in ("zbnotify.out", "zbnode.out"):
            print(f"--- {log}\n" + read(work, log)[-3000:])
        return 1
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(work, ignore_errors=True)


class Keyboard:
    """Key presses through the X server's test extension, as a user's keyboard would send them."""

    def __init__(self):
        import ctypes
        x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.x11 = x11
        self.display = x11.XOpenDisplay(None)
        check(self.display, "cannot open the X display")

    def press(self, window, key):
        code = self.x11.XKeysymToKeycode(self.display, self.x11.XStringToKeysym(key.encode()))
        check(code != 0, "no key " + key)
        self.x11.XSetInputFocus(self.display, window, 2, 0)  # revert to parent, now
        self.x11.XSync(self.display, 0)
        time.sleep(0.1)  # the window learns that it has the focus
        self.xtst.XTestFakeKeyEvent(self.display, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, code, 0, 0)
        self.x11.XSync(self.display, 0)


def disk_serials(show):
    """The serial numbers of the disks that "nvlsim show" lists, in its order."""
    return re.findall(r"^\s*disk 0x[0-9a-f]+ .* serial (\S+) ", show, re.M)


def disk_line(show, serial):
    """The line of "nvlsim show" for the disk with that serial number."""
    return next((line for line in show.splitlines() if f" serial {serial} " in line), "")


def offered_model(offered, serial):
    """The model text of the offered disk with that serial number (its label's last word)."""
    return next(label.rsplit(" ", 1)[1] for label, s in offered.items() if s == serial)


def offered_disks(page):
    """The tray's menu labels of the disks the server offers to unplug, with their serial numbers."""
    offered = {}
    for disk in ElementTree.fromstring(page).iter("disk"):
        if any(op.text == "Unplug" for op in disk.findall("operation")):
            label = "Unplug " + disk.findtext("location") + " " + disk.findtext("model")
            offered[label] = disk.findtext("SerialNum")
    return offered


def connection_waiting(pid, port):
    """True when the process `pid` holds a connection to the port that is open or half-closed by
    itself (the request sent), which the server has not closed yet."""
    sockets = set()
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            sockets.add(target[8:-1])
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            # remote port; established, or FIN-WAIT-1/2 after the request was sent
            if fields[2].endswith(f":{port:04X}") and fields[3] in ("01", "04", "05") and fields[9] in sockets:
                return True
    return False


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def can_connect(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def tray_post(port, body):
    request = urllib.request.Request(f"http://127.0.0.1:{port}/0/tray.cgi", data=body.encode(), method="POST")
    with urllib.request.urlopen(request, timeout=10) as answer:
        return answer.read().decode(errors="replace")


def read(folder, name):
    try:
        with open(os.path.join(folder, name), errors="replace") as f:
            return f.read()
    except OSError:
        return ""


if __name__ == "__main__":
    if len(sys.argv) > 1 and sys.argv[1] == "--inside":
        sys.exit(inside(sys.argv[2:]))
    if len(sys.argv) != 5:
        print(__doc__)
        sys.exit(2)
    sys.exit(outer(sys.argv[1:]))
