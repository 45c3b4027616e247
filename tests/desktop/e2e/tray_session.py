#!/usr/bin/python3
"""Drives the real tray application on a private session bus and X display (started by
tray_e2e_test.cpp): reads and clicks its menu over D-Bus the way a tray host does, answers its alerts
with a key, talks to the real service over the websocket, and takes a screenshot of the open menu. The
launches share one home: through the launcher (first run); started twice, where the second start leaves
the first be, whose service is then killed and "Relaunch" chosen; from a second installation, whose
login item the user then removes by hand; directly (the service is killed); directly again (the login
item stays off; SIGTERM quits); once more to be killed outright (its service must not stay behind);
started while the running one quits (the start waits for it); and in homes whose autostart or
configuration folder is read-only. With "--runs texts", instead: the status line naming the program on
the service's port as the tray host shows it; a SIGTERM while the application waits for a stale service;
the update alert read through the accessibility bus on a small screen. With "--runs full_home": homes on
full file systems (the autostart folder alone, then the whole home, with good and empty entries). With
"--runs display_end": the application's X server ends, and the next start reports no abnormal end. Each
other run is one case in a session of its own: a tray host that starts once the application waits past
its bound (a StatusNotifierWatcher for the application started directly, an XEmbed tray for the one the
launcher starts); the launcher when the application it started is killed during its tray wait or cannot
open its display; an update feed that never finishes; Preferences, whose Save relaunches.
Prints "PASS" at the end; any failed check ends it with a message."""
import argparse
import errno
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time

import dbus

from checks import check, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
PROPERTIES = "org.freedesktop.DBus.Properties"
MENU = "com.canonical.dbusmenu"
ITEM = "org.kde.StatusNotifierItem"
RUNNING = "Brisel running on port 4751"
DIAGNOSTICS = "Brisel Server not running, collecting diagnostics, please wait 20 seconds..."
NOT_RUNNING = "Brisel Server not running"
# The runs that see the application's 20 s diagnostics wait shorten its waits by this factor.
SCALE = 0.1
LABELS = [RUNNING, "Check for Updates", "Preferences", "Logs", "Open at Login", "About", "Quit"]
HANDSHAKE = 'REPLY {"command":"handshake","status":"OK","data":{"build":10240000008025}}'


class Session:
    def __init__(self, arguments):
        self.arguments = arguments
        self.bus = dbus.SessionBus()
        self.autostart = os.path.join(os.environ["HOME"], ".config/autostart/com.Velko.BriselLaunchHelper.desktop")

    def items(self):
        watcher = self.bus.get_object("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher")
        return [str(item) for item in watcher.Get("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems",
                                                  dbus_interface=PROPERTIES)]

    def new_item(self, known):
        """The item that registers after `known` items, once its owner is on the bus."""
        return wait_for(lambda: next((i for i in self.items()[known:] if self.bus.name_has_owner(i)), None),
                        "the status item")

    def menu(self, item):
        path = self.bus.get_object(item, "/StatusNotifierItem").Get(ITEM, "Menu", dbus_interface=PROPERTIES)
        return self.bus.get_object(item, path)

    @staticmethod
    def entries(menu):
        _, (_, _, children) = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
        return [(int(child[0]), dict(child[1])) for child in children
                if dict(child[1]).get("type") != "separator"]

    def labels(self, menu):
        return [str(properties.get("label", "")) for _, properties in self.entries(menu)]

    def toggle_state(self, menu):
        return next(int(p.get("toggle-state", -1)) for _, p in self.entries(menu) if p.get("label") == "Open at Login")

    def click(self, menu, label):
        identifier = next(i for i, p in self.entries(menu) if p.get("label") == label)
        menu.Event(identifier, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)

    def wait_title(self, menu, title):
        wait_for(lambda: self.labels(menu)[0] == title, f'the status line "{title}"')

    def toggle_login_item(self, menu, expected):
        self.click(menu, "Open at Login")
        wait_for(lambda: self.toggle_state(menu) == expected, f"the check mark {expected}")
        check(os.path.exists(self.autostart) == bool(expected), f"autostart entry present should be {expected}")

    def owner_pid(self, item):
        daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        return int(daemon.GetConnectionUnixProcessID(item, dbus_interface="org.freedesktop.DBus"))

    @staticmethod
    def service_child(parent):
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as comm:
                    name = comm.read().strip()
            except OSError:
                continue
            if int(fields[1]) == parent and name == "brisel_core":
                return int(entry)
        return None

    def handshake(self):
        reply = subprocess.run([sys.executable, self.arguments.client, "ws://127.0.0.1:4751", "--send",
                                '{"buildNumber": 10240000008025}'], capture_output=True, text=True, timeout=60)
        check(HANDSHAKE in reply.stdout.splitlines(), f"no handshake reply from the service: {reply.stdout}")

    def first_run_through_the_launcher(self, log):
        known = len(self.items())
        launcher = subprocess.Popen([self.arguments.launcher], stdout=log, stderr=subprocess.STDOUT)
        item = self.new_item(known)
        menu = self.menu(item)
        check(launcher.wait(timeout=60) == 0, "the launcher did not end on killLauncher")
        self.wait_title(menu, RUNNING)
        check(self.labels(menu) == LABELS, f"menu labels {self.labels(menu)}")
        check(self.toggle_state(menu) == 1, "first run: Open at Login is not checked")
        check(os.path.exists(self.autostart), "first run: no autostart entry")
        self.handshake()
        self.toggle_login_item(menu, 0)
        self.toggle_login_item(menu, 1)
        application = self.owner_pid(item)
        self.click(menu, "Quit")
        wait_for(lambda: ended(application), "the application to quit")

    def start_application(self, log, program=None, scaled=False, environment=None):
        """Starts the application directly; answers it, its item's bus name and its menu, once running."""
        known = len(self.items())
        application = subprocess.Popen([program or self.arguments.app], stdout=log, stderr=subprocess.STDOUT,
                                       env=scaled_environment() if scaled else environment)
        name = self.new_item(known)
        menu = self.menu(name)
        self.wait_title(menu, RUNNING)
        return application, name, menu

    def second_run_loses_its_service(self, log):
        application, name, menu = self.start_application(log)
        check(self.toggle_state(menu) == 1, "second run: Open at Login is not checked")
        item = self.bus.get_object(name, "/StatusNotifierItem")
        item.Activate(dbus.Int32(100), dbus.Int32(100), dbus_interface=ITEM)  # a left click
        grab = subprocess.run([self.arguments.screen_grab, self.arguments.screenshot], capture_output=True,
                              text=True, timeout=60)
        check(grab.returncode == 0, f"no screenshot of the open menu: {grab.stderr}")
        service = wait_for(lambda: self.service_child(application.pid), "the service child")
        os.kill(service, signal.SIGKILL)
        self.wait_title(menu, DIAGNOSTICS)
        self.toggle_login_item(menu, 0)
        self.click(menu, "Quit")
        check(application.wait(timeout=60) == 0, "Quit did not end the application with status 0")

    def third_run_keeps_the_login_item_off(self, log):
        application, _, menu = self.start_application(log)
        check(self.toggle_state(menu) == 0, "third run: the login item came back")
        check(not os.path.exists(self.autostart), "third run: the autostart entry came back")
        application.send_signal(signal.SIGTERM)  # as at logout
        check(application.wait(timeout=60) == 0, "SIGTERM did not end the application with status 0")

    def instances(self, home=None):
        """The running applications of this session's home, or of `home`."""
        found = []
        for entry in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{entry}/comm") as comm:
                    if comm.read().strip() != "Velko Brisel" or ended(int(entry)):
                        continue
                with open(f"/proc/{entry}/environ", "rb") as environ:
                    variables = environ.read().split(b"\0")
            except OSError:
                continue
            if ("HOME=" + (home or os.environ["HOME"])).encode() in variables:
                found.append(int(entry))
        return found

    def entry_command(self):
        with open(self.autostart) as entry:
            return next(line for line in entry.read().splitlines() if line.startswith("Exec="))

    def second_start_leaves_the_first_alone_and_relaunch_restarts_once(self, log):
        first, _, menu = self.start_application(log, scaled=True)
        service = wait_for(lambda: self.service_child(first.pid), "the service child")
        second_log = os.path.join(self.arguments.logs, "second_start.out")
        with open(second_log, "w") as output:  # as a double click on the menu entry
            second = subprocess.Popen([self.arguments.app], stdout=output, stderr=subprocess.STDOUT,
                                      env=scaled_environment())
            check(second.wait(timeout=10) == 0, "the second start did not end at once with status 0")
        check(self.instances() == [first.pid], f"instances after the second start: {self.instances()}")
        check("already runs" in read(second_log), "the second start did not say why it ended")
        # Longer than the first's diagnostics wait: its service, status and name stay as they were.
        deadline = time.monotonic() + 25 * SCALE
        while time.monotonic() < deadline:
            check(self.labels(menu)[0] == RUNNING, f"the first's status line became {self.labels(menu)[0]}")
            check(self.service_child(first.pid) == service, "the first's service ended or was replaced")
            time.sleep(0.1)
        check(self.owner_pid("com.Velko.Brisel") == first.pid, "the bus name left the first instance")
        check("Alert:" not in read(log.name), "the first instance showed an alert")

        known = len(self.items())
        os.kill(service, signal.SIGKILL)
        self.wait_title(menu, NOT_RUNNING)
        answer = subprocess.run([self.arguments.alert_key, str(first.pid), "Return"], capture_output=True,
                                text=True, timeout=60)
        check(answer.returncode == 0, f"the Fatal Error alert was not answered: {answer.stderr}")
        log.write(answer.stdout)
        check(first.wait(timeout=60) == 0, "Relaunch did not end the first instance with status 0")
        item = self.new_item(known)
        successor = self.owner_pid(item)
        menu = self.menu(item)
        self.wait_title(menu, RUNNING)
        check(self.instances() == [successor], f"instances after the relaunch: {self.instances()}")
        check(self.owner_pid("com.Velko.Brisel") == successor, "the successor does not own the bus name")
        self.click(menu, "Quit")
        wait_for(lambda: ended(successor), "the relaunched application to quit")
        check(read(log.name).count("Relaunched") == 1, "Relaunch did not start exactly one successor")

    def second_installation(self):
        """Copies the programs elsewhere, as a newer build unpacked beside the first; answers its two."""
        root = os.path.join(os.environ["TMPDIR"], "second installation")
        application = os.path.join(root, "bin", "Velko Brisel")
        launcher = os.path.join(root, "libexec", "brisel", "BriselLaunchHelper")
        for program, source in ((application, self.arguments.app), (launcher, self.arguments.launcher)):
            os.makedirs(os.path.dirname(program), exist_ok=True)
            shutil.copy2(source, program)
        os.symlink(os.path.join(os.path.dirname(self.arguments.app), "brisel_core"),
                   os.path.join(root, "bin", "brisel_core"))
        return application, launcher

    def login_item_follows_a_second_installation(self, log):
        application, launcher = self.second_installation()
        check(launcher not in self.entry_command(), "the entry starts the second installation before it ran")
        running, _, menu = self.start_application(log, program=application)
        check(self.toggle_state(menu) == 1, "second installation: Open at Login is not checked")
        check(launcher in self.entry_command(), f"the entry did not follow: {self.entry_command()}")
        os.remove(self.autostart)  # the user removes the entry by hand
        menu.AboutToShow(0, dbus_interface=MENU)
        wait_for(lambda: self.toggle_state(menu) == 0, "the check mark to follow the removed entry")
        self.click(menu, "Quit")
        check(running.wait(timeout=60) == 0, "Quit did not end the application with status 0")
        running, _, menu = self.start_application(log, program=application)
        check(self.toggle_state(menu) == 0, "a removed entry shows a check mark")
        check(not os.path.exists(self.autostart), "a removed entry was written back")
        self.toggle_login_item(menu, 1)  # on again, as the runs after this one expect
        self.click(menu, "Quit")
        check(running.wait(timeout=60) == 0, "Quit did not end the application with status 0")

    def start_during_a_quit_waits_and_then_starts(self, log):
        """A start while the running instance quits, whose service takes two seconds to end: the start
        waits, and soon after the first has gone, it runs and its service serves 4751."""
        home, environment = fresh_home("quit home")
        os.makedirs(os.path.join(home, ".config", "Velko"))
        with open(os.path.join(home, ".config", "Velko", "Brisel.conf"), "w") as settings:
            settings.write("[General]\nhasPresentedInitialHelpWindowKey=true\n")  # no first-launch notice
        root = os.path.join(os.environ["TMPDIR"], "slow installation")
        slow = os.path.join(root, "bin", "Velko Brisel")
        os.makedirs(os.path.dirname(slow))
        shutil.copy2(self.arguments.app, slow)
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_ending_service.py"),
                   os.path.join(root, "bin", "brisel_core"))
        mark = os.path.join(root, "service")
        first, _, menu = self.start_application(log, program=slow, environment=dict(environment,
                                                                                  SLOW_SERVICE_MARK=mark))
        wait_for(lambda: os.path.exists(mark + ".ready"), "the slow service to listen")
        self.click(menu, "Quit")
        wait_for(lambda: os.path.exists(mark + ".terminated"), "the slow service to get SIGTERM")
        known = len(self.items())
        second_log = os.path.join(self.arguments.logs, "start_during_a_quit.out")
        with open(second_log, "w") as output:
            second = subprocess.Popen([self.arguments.app], stdout=output, stderr=subprocess.STDOUT, env=environment)
            check(first.wait(timeout=30) == 0, "the quitting instance did not end with status 0")
            # Within 10 s of the first's end: the second runs, and its service listens.
            deadline = time.monotonic() + 10
            wait_for(lambda: serves(4751) and second.poll() is None and self.items()[known:],
                     "the second start to run its service", deadline - time.monotonic())
            menu = self.menu(self.new_item(known))
            wait_for(lambda: self.labels(menu)[0] == RUNNING, "the second's status line",
                     deadline - time.monotonic())
            print(f"the start during a quit served 4751 {10 - (deadline - time.monotonic()):.1f} s after the "
                  "quitting instance had gone", flush=True)
            self.handshake()
            check(self.instances(home) == [second.pid], f"instances after the quit: {self.instances(home)}")
            check("this start waits for it to end" in read(second_log), "the second start did not say it waits")
            self.click(menu, "Quit")
            check(second.wait(timeout=60) == 0, "Quit did not end the second start with status 0")

    def login_item_and_settings_that_cannot_be_written(self, log):
        """A read-only autostart folder: the first-launch notice says that the login item was not
        registered, and why. A read-only configuration folder: each start says so once in its log and
        shows no notice."""
        home, environment = fresh_home("read-only autostart home")
        read_only(os.path.join(home, ".config", "autostart"))
        application, _, menu = self.start_application(log, environment=environment)
        notice = wait_for(lambda: next((line for line in read(log.name).splitlines()
                                        if "Alert: Velko Brisel Launched" in line), None), "the first-launch notice")
        check("will automatically launch" not in notice, f"the notice claims a login item: {notice}")
        check("Its login item could not be registered" in notice and "Read-only file system" in notice,
              f"the notice does not say what became of the login item: {notice}")
        check(self.toggle_state(menu) == 0, "a login item that could not be written shows a check mark")
        self.answer_alert(application, "the first-launch notice")
        self.click(menu, "Open at Login")  # the choice that cannot be carried out says why
        failed = self.alert_line(log, "Open at Login could not be changed")
        check("could not turn Open at Login on" in failed and "Read-only file system" in failed,
              f"the alert does not say why Open at Login stays off: {failed}")
        check(self.toggle_state(menu) == 0, "a login item that could not be written shows a check mark")
        self.answer_alert(application, "the Open at Login alert")
        self.click(menu, "Quit")
        check(application.wait(timeout=60) == 0, "Quit did not end the application with status 0")

        home, environment = fresh_home("read-only configuration home")
        read_only(os.path.join(home, ".config"))
        for start in (1, 2):
            start_log = os.path.join(self.arguments.logs, f"read_only_configuration_{start}.out")
            with open(start_log, "w") as output:
                application, _, menu = self.start_application(output, environment=environment)
                self.click(menu, "Quit")
                check(application.wait(timeout=60) == 0, "Quit did not end the application with status 0")
            text = read(start_log)
            check(text.count("Cannot save the settings:") == 1 and "Read-only file system" in text,
                  f"start {start} did not say once that the settings cannot be saved")
            check("Alert:" not in text, f"start {start} with read-only settings showed an alert")

    def status_line_names_the_port_holder_as_written(self, log):
        """Programs that hold 4751 and that the cleanup leaves alone: the status line, as the tray host
        shows the exported label, names each exactly as it is called. The left-click menu, which Qt
        draws, is shot for a person to look at."""
        home, environment = fresh_home("port holder home")
        no_notice(home)
        folder = os.path.join(os.environ["TMPDIR"], "port holders")
        os.makedirs(folder)
        here = os.path.dirname(os.path.abspath(__file__))
        for name in ("R&D&Co_srv", "brisel_core", "Velko Brisel"):
            os.symlink(os.path.join(here, "..", "app", "parent_stand_in.py" if name == "Velko Brisel" else
                                    "port_listener.py"), os.path.join(folder, name))
        holders = {
            # Any program: its name has both of the menus' mnemonic characters.
            "R&D&Co_srv": [os.path.join(folder, "R&D&Co_srv"), "4751"],
            # The service of another application instance (another session's, say).
            "brisel_core": [os.path.join(folder, "Velko Brisel"), os.path.join(folder, "brisel_core"), "4751"],
        }
        for name, command in holders.items():
            holder = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
            try:
                check(holder.stdout.readline().strip() == "4751", f"{name} does not listen on 4751")
                if name == "brisel_core":
                    pid = int(holder.stdout.readline())
                    expected = (f"brisel_core (process {pid}) of user root, the service of another Velko Brisel "
                                f"(process {holder.pid})")
                else:
                    expected = f"R&D&Co_srv (process {holder.pid}) of user root"
                expected = f"{NOT_RUNNING}: port 4751 is in use by {expected}"
                known = len(self.items())
                application = subprocess.Popen([self.arguments.app], stdout=log, stderr=subprocess.STDOUT,
                                                env=environment)
                item = self.new_item(known)
                menu = self.menu(item)
                wait_for(lambda: self.labels(menu)[0].startswith(NOT_RUNNING + ":"), f"the status line for {name}")
                label = self.labels(menu)[0]
                check(as_the_tray_host_shows(label) == expected,
                      f"the tray host shows {as_the_tray_host_shows(label)!r} (exported {label!r}), not {expected!r}")
                if name == "R&D&Co_srv":
                    self.bus.get_object(item, "/StatusNotifierItem").Activate(dbus.Int32(100), dbus.Int32(100),
                                                                               dbus_interface=ITEM)
                    grab = subprocess.run([self.arguments.screen_grab, self.arguments.screenshot],
                                          capture_output=True, text=True, timeout=60)
                    check(grab.returncode == 0, f"no screenshot of the left-click menu: {grab.stderr}")
                self.click(menu, "Quit")
                check(application.wait(timeout=60) == 0, "Quit did not end the application with status 0")
                check(holder.poll() is None, f"{name} was stopped")
            finally:
                holder.terminate()
                holder.wait(timeout=60)

    def quit_signal_during_the_stale_service_wait_starts_nothing(self, log):
        """A logout while the application waits for a stale service to leave 4751: it ends without
        starting brisel_core or showing the first-launch notice, and the next start shows the notice."""
        home, environment = fresh_home("quit during the launch home")
        folder = os.path.join(os.environ["TMPDIR"], "stale service")
        os.makedirs(folder)
        os.symlink(os.path.join(os.path.dirname(os.path.abspath(__file__)), "slow_ending_service.py"),
                   os.path.join(folder, "brisel_core"))
        mark = os.path.join(folder, "service")
        stale = subprocess.Popen([os.path.join(folder, "brisel_core")], env=dict(environment, SLOW_SERVICE_MARK=mark))
        wait_for(lambda: os.path.exists(mark + ".ready"), "the stale service to listen")
        first_log = os.path.join(self.arguments.logs, "quit_during_the_launch.out")
        with open(first_log, "w") as output:
            application = subprocess.Popen([self.arguments.app], stdout=output, stderr=subprocess.STDOUT,
                                           env=environment)
            wait_for(lambda: os.path.exists(mark + ".terminated"), "the cleanup to send the stale service SIGTERM")
            application.send_signal(signal.SIGTERM)  # as a logout while the cleanup waits
            check(application.wait(timeout=60) == 0, "SIGTERM did not end the application with status 0")
        check(stale.wait(timeout=60) == 0, "the stale service did not end")
        text = read(first_log)
        check("Quitting on signal 15" in text, "the application did not say that it quits on the signal")
        check("Started" not in text, f"a service was started after the quit signal:\n{text}")
        check("Alert:" not in text, f"an alert came after the quit signal:\n{text}")
        settings = os.path.join(home, ".config", "Velko", "Brisel.conf")
        check(not os.path.exists(settings) or "hasPresentedInitialHelpWindowKey" not in read(settings),
              "the first-launch notice counts as seen though it never showed")

        second_log = os.path.join(self.arguments.logs, "start_after_the_quit.out")
        with open(second_log, "w") as output:
            application, _, menu = self.start_application(output, environment=environment)
            wait_for(lambda: "Alert: Velko Brisel Launched" in read(second_log), "the first-launch notice")
            answer = subprocess.run([self.arguments.alert_key, str(application.pid), "Return"], capture_output=True,
                                    text=True, timeout=60)
            check(answer.returncode == 0, f"the first-launch notice was not answered: {answer.stderr}")
            self.click(menu, "Quit")
            check(application.wait(timeout=60) == 0, "Quit did not end the application with status 0")

    def update_alert_shows_its_texts_as_they_are(self, log):
        """"Check for Updates" against a feed on the loopback, on an 800x600 screen, read through the
        accessibility bus: an offer shows the download address exactly, and one whose version and address
        are as long as a feed may make them shows in a box that stays on the screen, without a character
        added."""
        address = "https://downloads.example.org/velko/brisel/releases/1.4.0/velko-brisel_1.4.0_amd64.deb"
        longest = ("7" * 64, "https://downloads.example.org/" + "a" * 4000 + ".deb")  # the feed's caps
        offers = [("1.4.0", address), longest]
        data = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "components", "data")
        feed = FeedServer(os.path.join(data, "loopback_certificate.pem"), os.path.join(data, "loopback_key.pem"),
                          offers)
        home, environment = fresh_home("update home")
        no_notice(home)
        display = SmallScreen(10)
        try:
            trust_only(os.path.join(data, "loopback_certificate.pem"))
            environment.update(DISPLAY=display.name, BRISEL_UPDATE_FEED_HOST=f"localhost:{feed.port}",
                               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            accessibility = Accessibility(self.bus)
            application, _, menu = self.start_application(log, environment=environment)
            for version, download in offers:
                self.click(menu, "Check for Updates")
                alert = wait_for(lambda: accessibility.window_of(application.pid, "Software Update"),
                                 f"the update alert offering {version[:10]}")
                texts = accessibility.texts(*alert)
                check(not any("\u200b" in text for text in texts), f"a text has a zero-width space: {texts}")
                x, y, width, height = accessibility.extents(*alert)
                check(0 <= x and 0 <= y and x + width <= 800 and y + height <= 600,
                      f"the alert at {x},{y} of {width}x{height} leaves the 800x600 screen")
                shown = next((text for text in texts if text.startswith(version)), None)
                check(shown is not None, f"no text of the alert begins with the version: {texts}")
                if download == address:
                    check(shown.endswith("\n" + address), f"the address is not shown as it is: {shown!r}")
                else:
                    check(len(shown) <= 1001 and shown.endswith("\u2026") and download[:800] in shown,
                          f"the longest offer is not cut where it should be: {shown[-80:]!r}")
                answer = subprocess.run([self.arguments.alert_key, str(application.pid), "Escape"],
                                        capture_output=True, text=True, timeout=60,
                                        env=dict(os.environ, DISPLAY=display.name))
                check(answer.returncode == 0, f"the update alert was not answered: {answer.stderr}")
                wait_for(lambda: accessibility.window_of(application.pid, "Software Update") is None,
                         "the update alert to close")
            self.click(menu, "Quit")
            check(application.wait(timeout=60) == 0, "Quit did not end the application with status 0")
            check(feed.requests == len(offers), f"{feed.requests} feed requests for {len(offers)} checks")
        finally:
            subprocess.run(["umount", "/etc/ssl/certs"], check=False)
            display.close()
            feed.close()

    def alert_line(self, log, message):
        """The log line of the alert with `message`, once it is shown."""
        return wait_for(lambda: next((line for line in read(log.name).splitlines() if f"Alert: {message}" in line),
                                     None), f'the alert "{message}"')

    def answer_alert(self, application, what):
        answer = subprocess.run([self.arguments.alert_key, str(application.pid), "Return"], capture_output=True,
                                text=True, timeout=60)
        check(answer.returncode == 0, f"{what} was not answered: {answer.stderr}")

    def quit(self, application, menu):
        self.click(menu, "Quit")
        check(application.wait(timeout=60) == 0, "Quit did not end the application with status 0")

    def full_disk_claims_nothing_that_was_not_written(self, log):
        """Homes on full file systems: no notice or check mark claims a login item that was not written,
        a good entry stays as it was through a start and a choice of Open at Login, which says why it
        failed, the settings file stays whole, and no empty crash report is queued."""
        # The autostart folder alone is full: the settings are saved, the entry is not.
        home, environment = fresh_home("full autostart home", crash_reports=True)
        small_file_system(os.path.join(home, ".config", "autostart"))
        fill(os.path.join(home, ".config", "autostart"))
        entry = os.path.join(home, ".config", "autostart", "com.Velko.BriselLaunchHelper.desktop")
        application, _, menu = self.start_application(log, environment=environment)
        notice = self.alert_line(log, "Velko Brisel Launched")
        check("will automatically launch" not in notice, f"the notice claims a login item: {notice}")
        check("Its login item could not be registered" in notice and "No space left on device" in notice,
              f"the notice does not say what became of the login item: {notice}")
        check(self.toggle_state(menu) == 0, "a login item that could not be written shows a check mark")
        check(not os.path.exists(entry), "an autostart entry was left though it could not be written")
        self.answer_alert(application, "the first-launch notice")
        self.quit(application, menu)
        check_no_empty_reports(home)

        # The whole home is full, on the first start and with a good entry of another installation.
        home, environment = fresh_home("full home", crash_reports=True)
        small_file_system(home)
        settings = os.path.join(home, ".config", "Velko", "Brisel.conf")
        entry = os.path.join(home, ".config", "autostart", "com.Velko.BriselLaunchHelper.desktop")
        other = ('[Desktop Entry]\nType=Application\nName=Velko Brisel Launcher\n'
                 'Exec="/opt/velko-old/libexec/brisel/BriselLaunchHelper"\nX-GNOME-Autostart-enabled=true\n')
        first_log = os.path.join(self.arguments.logs, "full_home_first_start.out")
        fill(home)
        with open(first_log, "w") as output:
            application, _, menu = self.start_application(output, environment=environment)
            check(self.toggle_state(menu) == 0, "a first start on a full disk shows a check mark")
            self.click(menu, "Open at Login")
            failed = self.alert_line(output, "Open at Login could not be changed")
            check("No space left on device" in failed, f"the alert does not say why: {failed}")
            grab = subprocess.run([self.arguments.screen_grab, self.arguments.screenshot], capture_output=True,
                                  text=True, timeout=60)
            check(grab.returncode == 0, f"no screenshot of the alert: {grab.stderr}")
            check(self.toggle_state(menu) == 0, "Open at Login that failed shows a check mark")
            check(not os.path.exists(entry), "an autostart entry was left though it could not be written")
            self.answer_alert(application, "the Open at Login alert")
            self.quit(application, menu)
        text = read(first_log)
        check(text.count("Cannot save the settings:") == 1 and "No space left on device" in text,
              "the first start on a full disk did not say once that the settings cannot be saved")
        check("Alert: Velko Brisel Launched" not in text, "a start that cannot save the settings showed the notice")
        check_no_empty_reports(home)

        os.remove(os.path.join(home, ".filler"))
        os.makedirs(os.path.dirname(entry), exist_ok=True)
        os.makedirs(os.path.dirname(settings), exist_ok=True)
        saved = "[General]\nhasPresentedInitialHelpWindowKey=true\nlaunchAtStartKey=true\n"
        for path, text in ((settings, saved),
                           (entry, other), (os.path.join(home, "hidden entry"), other + "Hidden=true\n")):
            with open(path, "w") as file:
                file.write(text)
        fill(home)
        starts = [("another installation's entry", other, 1, False),
                  ("a disabled entry", other + "Hidden=true\n", 0, True),
                  ("an empty entry", "", 0, False)]
        for number, (name, content, checked, toggle) in enumerate(starts, 1):
            if name == "a disabled entry":
                os.rename(os.path.join(home, "hidden entry"), entry)
            elif name == "an empty entry":
                os.truncate(entry, 0)  # as an older build left it on a full disk
            start_log = os.path.join(self.arguments.logs, f"full_home_{number}.out")
            with open(start_log, "w") as output:
                application, _, menu = self.start_application(output, environment=environment)
                check(self.toggle_state(menu) == checked, f"{name}: the check mark is not {checked}")
                if toggle:
                    self.click(menu, "Open at Login")
                    self.alert_line(output, "Open at Login could not be changed")
                    check(self.toggle_state(menu) == 0, f"{name}: Open at Login that failed shows a check mark")
                    self.answer_alert(application, "the Open at Login alert")
                check(read(entry) == content, f"{name}: the entry changed to {read(entry)!r}")
                self.quit(application, menu)
            check(read(settings) == saved, f"{name}: the settings changed to {read(settings)!r}")
            check_no_empty_reports(home)
        check("Cannot point the login item at this installation:" in read(os.path.join(self.arguments.logs,
                                                                                       "full_home_1.out")),
              "the start did not say that it could not point the entry at this installation")

    def display_end_is_a_quit(self, log):
        """The X server of the application ends, as at a logout: its quit path runs (the service stopped
        in order, the crash session ended as an exit), and the next start reports no abnormal end."""
        home, environment = fresh_home("display home", crash_reports=True)
        no_notice(home)
        display = SmallScreen(11)
        application, _, _ = self.start_application(log, environment=dict(environment, DISPLAY=display.name))
        service = wait_for(lambda: self.service_child(application.pid), "the service child")
        display.close()
        status = application.wait(timeout=60)
        check(ended(service), "the service outlived the application")
        text = read(log.name)
        check(status == 0 and "The display connection is gone" in text,
              f"the application did not quit (status {status}) or did not say why:\n{text}")
        check("The service was ended by signal 15" in text, f"the service was not stopped in order:\n{text}")
        running = os.path.join(home, ".local/share/velko/crash_reports/running")
        check(not any(name.endswith(".session") for name in os.listdir(running)), "the crash session stayed open")
        ended_first = {sid for sid, state in session_updates(home) if state == "exited"}
        check(len(ended_first) == 1, f"the first run's session did not end as an exit: {session_updates(home)}")

        second_log = os.path.join(self.arguments.logs, "start_after_the_display_ended.out")
        with open(second_log, "w") as output:
            application, item, menu = self.start_application(output, environment=environment)
            self.bus.get_object(item, "/StatusNotifierItem").Activate(dbus.Int32(100), dbus.Int32(100),
                                                                       dbus_interface=ITEM)
            grab = subprocess.run([self.arguments.screen_grab, self.arguments.screenshot], capture_output=True,
                                  text=True, timeout=60)
            check(grab.returncode == 0, f"no screenshot of the open menu: {grab.stderr}")
            self.quit(application, menu)
        updates = session_updates(home)
        check(not any(state == "abnormal" for _, state in updates), f"an abnormal end was reported: {updates}")
        check(sum(1 for sid, _ in updates if sid in ended_first) == 1,
              f"the first run's session has more than its exit: {updates}")

    def tray_host_after_the_wait(self, log, application, service, start_host, item_appears):
        """What a run with a late tray host shows: the alert names the cause and the remedy while the
        service runs; once the host has started (`start_host`) the alert closes, `item_appears` answers
        once the item is in the tray, the first-launch notice follows, and the service is the same."""
        alert = wait_for(lambda: next((line for line in read(log.name).splitlines()
                                       if "Alert: Velko Brisel failed to start" in line), None),
                         "the alert of a missing tray", 60)
        check("No system tray found" in alert and "AppIndicator extension" in alert,
              f"the alert does not name the cause and the remedy: {alert}")
        started = time.monotonic()
        host = start_host()
        found = item_appears()
        print(f"the item appeared {time.monotonic() - started:.1f} s after the tray host started", flush=True)
        check("Alert closed: Velko Brisel failed to start" in read(log.name), "the alert of a missing tray stayed")
        notice = wait_for(lambda: next((line for line in read(log.name).splitlines()
                                        if "Alert: Velko Brisel Launched" in line), None), "the first-launch notice")
        check("in the system tray" in notice, f"the notice does not send the user to the tray: {notice}")
        check(self.service_child(application) == service, "the service did not run throughout")
        self.handshake()
        answer = subprocess.run([self.arguments.alert_key, str(application), "Return"], capture_output=True,
                                text=True, timeout=60)
        check(answer.returncode == 0, f"the first-launch notice was not answered: {answer.stderr}")
        return host, found

    def late_status_notifier_host(self, log):
        """The application started directly, its tray host (a StatusNotifierWatcher) started once the
        application waits past its 10 s bound: the item appears, its menu works, the service runs
        throughout and no text speaks of a menu bar."""
        home, environment = fresh_home("late tray home")
        application = subprocess.Popen([self.arguments.app], stdout=log, stderr=subprocess.STDOUT, env=environment)
        service = wait_for(lambda: self.service_child(application.pid), "the service child")

        def start_watcher():
            watcher = subprocess.Popen([sys.executable, os.path.join(HERE, "status_notifier_watcher.py")],
                                       stdout=subprocess.PIPE, text=True)
            check(watcher.stdout.readline().strip() == "WATCHING", "the tray host did not start")
            return watcher

        watcher, item = self.tray_host_after_the_wait(log, application.pid, service, start_watcher,
                                                      lambda: self.new_item(0))
        try:
            menu = self.menu(item)
            self.wait_title(menu, RUNNING)
            check(self.labels(menu) == LABELS, f"menu labels {self.labels(menu)}")
            autostart = os.path.join(home, ".config/autostart/com.Velko.BriselLaunchHelper.desktop")
            for expected in (0, 1):
                self.click(menu, "Open at Login")
                wait_for(lambda: self.toggle_state(menu) == expected, f"the check mark {expected}")
                check(os.path.exists(autostart) == bool(expected), f"autostart entry present should be {expected}")
            self.bus.get_object(item, "/StatusNotifierItem").Activate(dbus.Int32(100), dbus.Int32(100),
                                                                       dbus_interface=ITEM)
            grab = subprocess.run([self.arguments.screen_grab, self.arguments.screenshot], capture_output=True,
                                  text=True, timeout=60)
            check(grab.returncode == 0, f"no screenshot of the left-click menu: {grab.stderr}")
            self.click(menu, "Quit")
            check(application.wait(timeout=60) == 0, "Quit did not end the application with status 0")
            check("menu bar" not in read(log.name), "a text speaks of a menu bar")
        finally:
            watcher.terminate()
            watcher.wait(timeout=60)

    @staticmethod
    def xembed_windows(pid):
        """The windows of process `pid` on the screen, as (window, width, height)."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                               text=True, timeout=60).stdout.split()
        windows = []
        for window in found:
            shape = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True,
                                   timeout=60).stdout
            size = next((line.split()[-1] for line in shape.splitlines() if "Geometry:" in line), "0x0")
            width, height = (int(value) for value in size.split("x"))
            windows.append((window, width, height))
        return windows

    def xembed_icon(self, pid):
        """The icon of process `pid` in the XEmbed tray; none while there is none."""
        return next((window for window, width, height in self.xembed_windows(pid) if width <= 32 and height <= 32),
                    None)

    def xembed_menu(self, pid, keys):
        """Opens the item's menu with a right click on its icon, clicking again each second while it is
        not open (as a user does when a tray has just embedded the icon, which Qt may embed anew when it
        hears of the tray itself), and chooses with `keys`."""
        shown = len(self.xembed_windows(pid))
        clicked = [0.0]

        def menu_open():
            if len(self.xembed_windows(pid)) > shown:
                return True
            icon = self.xembed_icon(pid)
            if icon and time.monotonic() - clicked[0] >= 1.0:
                subprocess.run(["xdotool", "mousemove", "--window", icon, "5", "5", "click", "3"], check=False,
                               stderr=subprocess.DEVNULL, timeout=60)
                clicked[0] = time.monotonic()
            return False

        wait_for(menu_open, "the menu of the XEmbed item")
        if keys:
            subprocess.run(["xdotool", "key", *keys], check=True, timeout=60)

    def late_xembed_tray_through_the_launcher(self, log):
        """The application started by the launcher, an XEmbed tray started once the application waits
        past its 10 s bound: the launcher ends at the alert, the icon docks into the tray, its menu (drawn
        by Qt) works, the service runs throughout and no text speaks of a menu bar."""
        home, environment = fresh_home("late XEmbed home")
        launcher = subprocess.Popen([self.arguments.launcher], stdout=log, stderr=subprocess.STDOUT, env=environment)
        application = wait_for(lambda: self.bus.name_has_owner("com.Velko.Brisel") and self.owner_pid(
            "com.Velko.Brisel"), "the application on the bus")
        service = wait_for(lambda: self.service_child(application), "the service child")

        def start_tray():
            return subprocess.Popen(["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                     "--height", "24"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        tray, _ = self.tray_host_after_the_wait(log, application, service, start_tray, lambda: wait_for(
            lambda: self.xembed_icon(application), "the icon in the XEmbed tray"))
        try:
            check(launcher.wait(timeout=60) == 0, "the launcher did not end on killLauncher")
            wait_for(lambda: len(self.xembed_windows(application)) == 1, "the first-launch notice to close")
            autostart = os.path.join(home, ".config/autostart/com.Velko.BriselLaunchHelper.desktop")
            check(os.path.exists(autostart), "first run: no autostart entry")
            # The fourth item of the menu, after the status line, is "Open at Login".
            self.xembed_menu(application, ["Down"] * 4 + ["Return"])
            wait_for(lambda: not os.path.exists(autostart), "Open at Login to remove the autostart entry")
            self.xembed_menu(application, [])
            grab = subprocess.run([self.arguments.screen_grab, self.arguments.screenshot], capture_output=True,
                                  text=True, timeout=60)
            check(grab.returncode == 0, f"no screenshot of the XEmbed menu: {grab.stderr}")
            subprocess.run(["xdotool", "key", *(["Down"] * 6), "Return"], check=True, timeout=60)  # "Quit"
            wait_for(lambda: ended(application), "Quit to end the application")
            text = read(log.name)
            check("The service was ended by signal 15" in text, "Quit did not end the service with SIGTERM")
            check("menu bar" not in text, "a text speaks of a menu bar")
        finally:
            tray.terminate()
            tray.wait(timeout=60)

    def launcher_follows_its_application(self, log):
        """No tray host at all. The application that the launcher started is killed during its tray wait,
        and another cannot open its display: each time the launcher ends within 10 s and says why."""
        home, environment = fresh_home("launcher home")
        for case, display in (("killed", os.environ["DISPLAY"]), ("no display", ":77")):
            case_log = os.path.join(self.arguments.logs, f"launcher_{case.replace(' ', '_')}.out")
            with open(case_log, "w") as output:
                launcher = subprocess.Popen([self.arguments.launcher], stdout=output, stderr=subprocess.STDOUT,
                                            env=dict(environment, DISPLAY=display))
                if case == "killed":
                    application = wait_for(lambda: self.bus.name_has_owner("com.Velko.Brisel") and self.owner_pid(
                        "com.Velko.Brisel"), "the application on the bus")
                    check("Alert:" not in read(case_log), "the application is past its tray wait")
                    os.kill(application, signal.SIGKILL)
                ending = time.monotonic()
                try:
                    status = launcher.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    launcher.kill()
                    check(False, f"{case}: the launcher did not end within 10 s:\n{read(case_log)}")
            print(f"{case}: the launcher ended {time.monotonic() - ending:.1f} s after the application's end or "
                  "start", flush=True)
            text = read(case_log)
            check(status == 0, f"{case}: the launcher ended with status {status}")
            check("before it told the launcher that it is up" in text, f"{case}: the launcher did not say why:\n{text}")
            if case == "killed":
                check("Velko Brisel ended (signal 9 (Killed))" in text, f"the launcher named another end:\n{text}")
            log.write(text)

    def update_check_that_never_finishes(self, log):
        """A feed server that sends a byte each second and never finishes: "Check for Updates" ends with
        the update error alert at the check's deadline (60 s, 6 s here with the waits scaled by 0.1), well
        within 90 s; a second click meanwhile is answered in the log and starts no second request."""
        data = os.path.join(HERE, "..", "components", "data")
        feed = TricklingFeedServer(os.path.join(data, "loopback_certificate.pem"),
                                   os.path.join(data, "loopback_key.pem"))
        home, environment = fresh_home("trickle home")
        no_notice(home)
        try:
            trust_only(os.path.join(data, "loopback_certificate.pem"))
            environment.update(BRISEL_UPDATE_FEED_HOST=f"localhost:{feed.port}", BRISEL_TIME_SCALE=str(SCALE),
                               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
            accessibility = Accessibility(self.bus)
            application, _, menu = self.start_application(log, environment=environment)
            started = time.monotonic()
            self.click(menu, "Check for Updates")
            wait_for(lambda: feed.bytes_sent >= 2, "the feed to trickle")
            self.click(menu, "Check for Updates")
            wait_for(lambda: "An update check is running already" in read(log.name), "the answer to the second click")
            alert = wait_for(lambda: accessibility.window_of(application.pid, "Software Update"),
                             "the update error alert", 90)
            print(f"the update error alert came {time.monotonic() - started:.1f} s after the click", flush=True)
            texts = accessibility.texts(*alert)
            check("Update Error!" in texts, f"not the update error alert: {texts}")
            check(any("did not arrive within 6 s" in text for text in texts), f"the alert does not say why: {texts}")
            check(feed.requests == 1, f"{feed.requests} feed requests for one running check")
            answer = subprocess.run([self.arguments.alert_key, str(application.pid), "Escape"], capture_output=True,
                                    text=True, timeout=60)
            check(answer.returncode == 0, f"the update alert was not answered: {answer.stderr}")
            self.click(menu, "Quit")
            check(application.wait(timeout=60) == 0, "Quit did not end the application with status 0")
        finally:
            subprocess.run(["umount", "/etc/ssl/certs"], check=False)
            feed.close()

    def preferences_keep_no_field_and_save_relaunches(self, log):
        """Preferences, read through the accessibility bus: its buttons and no field whose text would be
        kept nowhere; its Save relaunches the application, whose Preferences are the same."""
        home, environment = fresh_home("preferences home")
        no_notice(home)
        environment.update(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        accessibility = Accessibility(self.bus)
        application, item, menu = self.start_application(log, environment=environment)
        pid = application.pid
        for instance in ("first", "relaunched"):
            self.click(menu, "Preferences")
            window = wait_for(lambda: accessibility.window_of(pid, "Preferences"), f"the {instance} Preferences")
            names = [accessibility.name(*part) for part in accessibility.descendants(*window)]
            for button in ("Reset", "Developer", "Save"):
                check(button in names, f"{instance}: no {button} button in {names}")
            editable = [accessibility.name(*part) for part in accessibility.descendants(*window)
                        if accessibility.editable(*part)]
            check(not editable, f"{instance}: Preferences has fields that keep nothing: {editable}")
            if instance == "first":
                known = len(self.items())
                save = next(part for part in accessibility.descendants(*window) if accessibility.name(*part) == "Save")
                accessibility.press(*save)
                check(application.wait(timeout=60) == 0, "Save did not end the first instance with status 0")
                item = self.new_item(known)
                pid = self.owner_pid(item)
                menu = self.menu(item)
                self.wait_title(menu, RUNNING)
        self.click(menu, "Quit")
        wait_for(lambda: ended(pid), "the relaunched application to quit")
        check(read(log.name).count("Relaunched") == 1, "Save did not relaunch exactly once")

    def killed_application_takes_its_service_along(self, log):
        application, _, _ = self.start_application(log)
        service = wait_for(lambda: self.service_child(application.pid), "the service child")
        application.kill()  # no quit path at all: the service's parent-death signal ends it
        application.wait(timeout=60)
        wait_for(lambda: ended(service), "the orphaned service to end")


def ended(pid):
    """Whether the process is gone or only a zombie waiting for its new parent."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def as_the_tray_host_shows(label):
    """A dbusmenu label as a tray host shows it: "__" is "_", and "_x" is x with a mnemonic."""
    shown, index = "", 0
    while index < len(label):
        if label[index] == "_" and index + 1 < len(label):
            index += 1
        shown += label[index]
        index += 1
    return shown


def no_notice(home):
    """Settings that say that the first-launch notice was shown."""
    os.makedirs(os.path.join(home, ".config", "Velko"))
    with open(os.path.join(home, ".config", "Velko", "Brisel.conf"), "w") as settings:
        settings.write("[General]\nhasPresentedInitialHelpWindowKey=true\n")


def trust_only(certificate):
    """Makes `certificate` the one authority that programs started from now on trust, by a bind mount
    of a folder that holds it (under its hash) over the system's (the session's own mount namespace)."""
    folder = os.path.join(os.environ["TMPDIR"], "authorities")
    os.makedirs(folder)
    digest = subprocess.run(["openssl", "x509", "-hash", "-noout", "-in", certificate], capture_output=True,
                            text=True, check=True).stdout.strip()
    shutil.copy(certificate, os.path.join(folder, digest + ".0"))
    subprocess.run(["mount", "--bind", folder, "/etc/ssl/certs"], check=True)


class HttpsServer:
    """A server over HTTPS on the loopback, on a port of its own, that answers with `handler` on threads
    of its own (which end with the server)."""

    def serve(self, handler, certificate, key):
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(certificate, key)
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.thread.join()
        self.httpd.server_close()


class FeedServer(HttpsServer):
    """An update feed over HTTPS on the loopback: the n-th request gets a feed whose one item offers the
    n-th (version, download address)."""

    def __init__(self, certificate, key, offers):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                version, download = offers[min(server.requests, len(offers) - 1)]
                server.requests += 1
                body = ('<?xml version="1.0" encoding="utf-8"?>\n'
                        '<rss version="2.0" xmlns:velko="urn:velko:update"><channel><title>Velko Brisel</title>'
                        f'<item><title>Velko Brisel</title><velko:build>{server.requests + 100000}</velko:build>'
                        f'<velko:version>{version}</velko:version><enclosure url="{download}" length="1" '
                        'type="application/vnd.debian.binary-package"/></item></channel></rss>').encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/rss+xml")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *arguments):
                pass

        self.requests = 0
        self.serve(Handler, certificate, key)


class TricklingFeedServer(HttpsServer):
    """An update feed over HTTPS on the loopback whose answer never finishes: it announces a body and
    sends one byte of it each second, for as long as the client stays."""

    def __init__(self, certificate, key):
        server = self
        self.requests = 0
        self.bytes_sent = 0
        self.stop = threading.Event()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                server.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/rss+xml")
                self.send_header("Content-Length", "100000")
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b" ")
                        self.wfile.flush()
                        server.bytes_sent += 1
                        if server.stop.wait(1.0):  # the pace of the server, not a wait of the test
                            return
                except OSError:
                    return  # the client gave up

            def log_message(self, *arguments):
                pass

        self.serve(Handler, certificate, key)

    def close(self):
        self.stop.set()
        super().close()


class SmallScreen:
    """An X server of its own with one 800x600 screen, for as long as the run lasts."""

    def __init__(self, number):
        self.name = f":{number}"
        self.server = subprocess.Popen(["Xvfb", self.name, "-nolock", "-nolisten", "tcp", "-screen", "0",
                                        "800x600x24"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{number}"), "the 800x600 X server")

    def close(self):
        self.server.terminate()
        self.server.wait(timeout=60)


class Accessibility:
    """What assistive technology reads of the applications, over the accessibility bus of the session."""
    ACCESSIBLE = "org.a11y.atspi.Accessible"

    def __init__(self, session_bus):
        launcher = session_bus.get_object("org.a11y.Bus", "/org/a11y/bus")
        self.bus = dbus.bus.BusConnection(str(launcher.GetAddress(dbus_interface="org.a11y.Bus")))

    def _object(self, name, path):
        return self.bus.get_object(name, path, introspect=False)

    def _property(self, name, path, interface, key):
        return self._object(name, path).Get(interface, key, dbus_interface=PROPERTIES)

    def _children(self, name, path):
        return [(str(child[0]), str(child[1]))
                for child in self._object(name, path).GetChildren(dbus_interface=self.ACCESSIBLE)]

    def window_of(self, pid, title):
        """The window of process `pid` named `title`, as (bus name, object path); none when there is none."""
        daemon = self.bus.get_object("org.freedesktop.DBus", "/org/freedesktop/DBus")
        for name in daemon.ListNames(dbus_interface="org.freedesktop.DBus"):
            try:
                if not name.startswith(":") or daemon.GetConnectionUnixProcessID(
                        name, dbus_interface="org.freedesktop.DBus") != pid:
                    continue
                for window in self._children(name, "/org/a11y/atspi/accessible/root"):
                    if str(self._property(*window, self.ACCESSIBLE, "Name")) == title:
                        return window
            except dbus.exceptions.DBusException:
                continue
        return None

    SHOWING = 25  # the state bit of what is on the screen

    def texts(self, name, path):
        """The names and the texts of the object and of everything in it that is on the screen."""
        accessible = self._object(name, path)
        state = accessible.GetState(dbus_interface=self.ACCESSIBLE)
        if not int(state[self.SHOWING // 32]) & (1 << (self.SHOWING % 32)):
            return []
        found = [str(self._property(name, path, self.ACCESSIBLE, "Name"))]
        if "org.a11y.atspi.Text" in accessible.GetInterfaces(dbus_interface=self.ACCESSIBLE):
            found.append(str(accessible.GetText(0, -1, dbus_interface="org.a11y.atspi.Text")))
        for child in self._children(name, path):
            found += self.texts(*child)
        return found

    def name(self, name, path):
        return str(self._property(name, path, self.ACCESSIBLE, "Name"))

    def descendants(self, name, path):
        """Everything in the object, depth first, as (bus name, object path)."""
        for child in self._children(name, path):
            yield child
            yield from self.descendants(*child)

    def editable(self, name, path):
        """Whether the object takes typed text."""
        return "org.a11y.atspi.EditableText" in self._object(name, path).GetInterfaces(
            dbus_interface=self.ACCESSIBLE)

    def press(self, name, path):
        """Presses a button, as a user does."""
        self._object(name, path).DoAction(0, dbus_interface="org.a11y.atspi.Action")

    def extents(self, name, path):
        """x, y, width and height on the screen."""
        return tuple(int(value) for value in self._object(name, path).GetExtents(
            dbus.UInt32(0), dbus_interface="org.a11y.atspi.Component"))


def fresh_home(name, crash_reports=False):
    """A new home folder of that name, and the environment that uses it; with `crash_reports`, crash
    reporting on, to a closed port of the loopback (the reports stay in the outbox)."""
    home = os.path.join(os.environ["TMPDIR"], name)
    os.makedirs(home)
    environment = dict(os.environ, HOME=home)
    if crash_reports:
        environment.update(BRISEL_CRASH_REPORT_HOST="127.0.0.1:9", BRISEL_CRASH_REPORT_PROJECT="1")
    return home, environment


def small_file_system(folder):
    """Mounts a small file system of its own on the folder (the session's own mount namespace)."""
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", folder], check=True)


def fill(folder):
    """Fills the file system of the folder with one file, ".filler", until nothing more fits."""
    descriptor = os.open(os.path.join(folder, ".filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    try:
        while True:
            os.write(descriptor, bytes(4096))
    except OSError as error:
        check(error.errno == errno.ENOSPC, f"filling {folder}: {error}")
    finally:
        os.close(descriptor)


def outbox(home):
    return os.path.join(home, ".local/share/velko/crash_reports/outbox")


def check_no_empty_reports(home):
    folder = outbox(home)
    reports = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    empty = [name for name in reports if os.path.getsize(os.path.join(folder, name)) == 0]
    check(not empty, f"empty crash reports were queued: {empty}")


def session_updates(home):
    """The (session, status) of each session update in the outbox, but the sessions' starts."""
    updates = []
    folder = outbox(home)
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), encoding="utf-8") as report:
            lines = report.read().splitlines()
        for header, payload in zip(lines[1::2], lines[2::2]):
            if json.loads(header).get("type") == "session" and not json.loads(payload).get("init"):
                updates.append((json.loads(payload)["sid"], json.loads(payload)["status"]))
    return updates


def read_only(folder):
    """Makes the folder read-only by a read-only bind mount over it (permissions do not hold for the
    namespace's root)."""
    os.makedirs(folder, exist_ok=True)
    for command in (["mount", "--bind", folder, folder], ["mount", "-o", "remount,bind,ro", folder]):
        subprocess.run(command, check=True)


def serves(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def scaled_environment():
    return dict(os.environ, BRISEL_TIME_SCALE=str(SCALE))


def read(path):
    with open(path) as text:
        return text.read()


def main():
    parser = argparse.ArgumentParser()
    for option in ("--app", "--launcher", "--client", "--screen-grab", "--alert-key", "--screenshot", "--logs"):
        parser.add_argument(option, required=True)
    single_runs = {
        "full_home": Session.full_disk_claims_nothing_that_was_not_written,
        "display_end": Session.display_end_is_a_quit,
        "late_status_notifier": Session.late_status_notifier_host,
        "late_xembed": Session.late_xembed_tray_through_the_launcher,
        "launcher_follows": Session.launcher_follows_its_application,
        "update_deadline": Session.update_check_that_never_finishes,
        "preferences": Session.preferences_keep_no_field_and_save_relaunches,
    }
    parser.add_argument("--runs", choices=("launches", "texts", *single_runs), default="launches")
    arguments = parser.parse_args()
    session = Session(arguments)
    if arguments.runs in single_runs:
        with open(os.path.join(arguments.logs, f"{arguments.runs}.out"), "w") as log:
            single_runs[arguments.runs](session, log)
        print("PASS", flush=True)
        return
    if arguments.runs == "texts":
        for number, run in enumerate([session.status_line_names_the_port_holder_as_written,
                                      session.quit_signal_during_the_stale_service_wait_starts_nothing,
                                      session.update_alert_shows_its_texts_as_they_are], 1):
            with open(os.path.join(arguments.logs, f"texts{number}.out"), "w") as log:
                run(log)
        print("PASS", flush=True)
        return
    runs = [session.first_run_through_the_launcher,
            session.second_start_leaves_the_first_alone_and_relaunch_restarts_once,
            session.login_item_follows_a_second_installation, session.second_run_loses_its_service,
            session.third_run_keeps_the_login_item_off, session.killed_application_takes_its_service_along,
            session.start_during_a_quit_waits_and_then_starts,
            session.login_item_and_settings_that_cannot_be_written]
    logs = {}
    for number, run in enumerate(runs, 1):
        logs[run.__name__] = os.path.join(arguments.logs, f"run{number}.out")
        with open(logs[run.__name__], "w") as log:
            run(log)
    first, second, third = (read(logs[run.__name__]) for run in (
        session.first_run_through_the_launcher, session.second_run_loses_its_service,
        session.third_run_keeps_the_login_item_off))
    starting, running = first.find("Status: Brisel starting..."), first.find("Status: " + RUNNING)
    check(0 <= starting < running, "the status line did not go from starting to running")
    check(first.count("Alert: Velko Brisel Launched") == 1, "the first run showed no first-launch notice")
    check("Alert: Velko Brisel Launched" not in second + third, "a later run showed the first-launch notice")
    for name, log in (("first", first), ("third", third)):
        check("The service was ended by signal 15" in log, f"the {name} run did not end its service with SIGTERM")
    check("The service was ended by signal 9" in second, "the second run did not see its service killed")
    print("PASS", flush=True)


if __name__ == "__main__":
    main()
