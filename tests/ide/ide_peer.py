#!/usr/bin/env python3
"""Plays the IDE against the launcher, on loopback only, for one named scenario.

The bundle is copied into a temporary folder of the scenario's own, with the settings bundle and
configuration file the scenario needs, and started under the emulator with the launcher's log
level at 3 (TOVIK_TEST_LOG_LEVEL). Ports are ephemeral, so scenarios run in parallel.

  USB:   the launcher listens; the peer waits until the port is listening (and checks that it is
         bound to 127.0.0.1 only), then connects every 20 ms for up to 2 s.
  Wi-Fi: the peer listens on an ephemeral loopback port and the launcher connects to it.

Every command goes out as bytes([len]) + text, and every byte that comes back is checked.

  ide_peer.py --emulator qemu-i386 --bundle build/bundles/IdeApp.app --name IdeApp SCENARIO
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

# Bounds against hangs only: the launcher runs under an emulator on a loaded machine.
HANG = 90.0

# Variables a developer's shell may hold that would change start-up.
CLEARED = ("VALGRIND", "VALGRIND_RUNNING", "ORVA_PATH", "ORVA_DEBUG", "ORVA_TRACE", "ORVA_SDB_ENV_OPTIONS",
           "STANDIN_USER_DEFAULTS")

ENABLED = ("__tovik_debug_enabled", "<string>1</string>")

# Every launcher started, for the report and the clean-up.
LAUNCHERS = []


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Failure(message)


def root_plist(entries):
    items = "".join("<dict><key>Key</key><string>%s</string><key>DefaultValue</key>%s</dict>" % e
                    for e in entries)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<plist version="1.0"><dict>'
            "<key>PreferenceSpecifiers</key><array>%s</array></dict></plist>\n" % items)


class Launcher:
    """The app started from its bundle copy; standard output and error are collected."""

    def __init__(self, args, words, files=()):
        self.tmp = os.path.realpath(tempfile.mkdtemp(prefix="tovik-ide-"))
        bundle = os.path.join(self.tmp, args.name + ".app")
        shutil.copytree(args.bundle, bundle)
        for name, text in files:
            path = os.path.join(bundle, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        program = os.path.join(bundle, args.name)
        env = {k: v for k, v in os.environ.items() if k not in CLEARED and not k.startswith("TOVIK_TEST_")}
        env["TOVIK_TEST_LOG_LEVEL"] = "3"
        self.cmd = [args.emulator, "-0", program, program] + list(words)
        self.p = subprocess.Popen(self.cmd, cwd=self.tmp, env=env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.chunks = {"out": [], "err": []}
        self.readers = [threading.Thread(target=self._drain, args=(s, self.chunks[k]), daemon=True)
                        for k, s in (("out", self.p.stdout), ("err", self.p.stderr))]
        for r in self.readers:
            r.start()
        LAUNCHERS.append(self)

    @staticmethod
    def _drain(stream, into):
        for chunk in iter(lambda: stream.read1(65536), b""):
            into.append(chunk)

    def running(self):
        return self.p.poll() is None

    def wait(self):
        try:
            rc = self.p.wait(HANG)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not end within %g s" % HANG)
        for r in self.readers:
            r.join(HANG)
        return rc

    def stdout(self):
        return b"".join(self.chunks["out"]).decode("utf-8", "replace")

    def stderr(self):
        return b"".join(self.chunks["err"]).decode("utf-8", "replace")

    def close(self):
        if self.running():
            self.p.kill()
            self.p.wait()
        shutil.rmtree(self.tmp, ignore_errors=True)


class Ide:
    """One connection with the launcher, from the IDE's side."""

    def __init__(self, sock):
        self.sock = sock
        sock.settimeout(HANG)

    def send(self, text):
        data = text.encode("ascii")
        check(len(data) <= 255, "command too long")
        self.sock.sendall(bytes([len(data)]) + data)

    def expect(self, data):
        got = b""
        while len(got) < len(data):
            chunk = self.sock.recv(len(data) - len(got))
            if not chunk:
                break
            got += chunk
        check(got == data, "expected %r from the launcher, got %r" % (data, got))

    def ping(self):
        self.send("ping")
        self.expect(b"pong\0")

    def read_to_end(self):
        data = b""
        while True:
            chunk = self.sock.recv(65536)
            if not chunk:
                return data.decode("utf-8", "replace")
            data += chunk

    def finish(self):
        """Ends the conversation; nothing more may come until the launcher's end closes (at
        the latest when the process ends)."""
        self.sock.shutdown(socket.SHUT_WR)
        rest = self.read_to_end()
        check(rest == "", "unexpected bytes after the conversation: %r" % rest)
        self.sock.close()


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


def listeners(port):
    """(IP version, address as /proc shows it) of every socket listening at the port."""
    found = []
    for path, version in (("/proc/net/tcp", 4), ("/proc/net/tcp6", 6)):
        try:
            with open(path) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            fields = row.split()
            addr, hexport = fields[1].split(":")
            if int(hexport, 16) == port and fields[3] == "0A":
                found.append((version, addr))
    return found


def wait_listening(launcher, port):
    deadline = time.monotonic() + HANG
    while time.monotonic() < deadline:
        found = listeners(port)
        if found:
            return found
        check(launcher.running(), "the launcher ended before it listened")
        time.sleep(0.02)
    raise Failure("nothing listened at port %d" % port)


def usb_connect(port):
    """Connects every 20 ms for up to 2 s."""
    deadline = time.monotonic() + 2.0
    while True:
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            s.connect(("127.0.0.1", port))
            return Ide(s)
        except OSError:
            s.close()
            if time.monotonic() >= deadline:
                raise Failure("could not connect to the launcher at port %d" % port)
            time.sleep(0.02)


def usb_start(a, words=()):
    port = free_port()
    launcher = Launcher(a, ["--connection-mode=usb", "--halvorn-port=%d" % port] + list(words),
                        [("Settings.bundle/Root.plist", root_plist([ENABLED]))])
    found = wait_listening(launcher, port)
    # 127.0.0.1 as /proc/net/tcp writes it.
    check(found == [(4, "0100007F")], "the launcher listens on %r, not on 127.0.0.1 only" % found)
    return launcher, port


def wifi_listener(family=socket.AF_INET, host="127.0.0.1"):
    s = socket.socket(family, socket.SOCK_STREAM)
    s.bind((host, 0))
    s.listen(4)
    return s, s.getsockname()[1]


def accept(listener, launcher):
    listener.settimeout(0.1)
    deadline = time.monotonic() + HANG
    while time.monotonic() < deadline:
        try:
            s, _ = listener.accept()
            return Ide(s)
        except socket.timeout:
            check(launcher.running(), "the launcher ended without connecting")
    raise Failure("the launcher did not connect")


def wifi_start(a, entries, config, port, words=None):
    files = [("Settings.bundle/Root.plist", root_plist(entries))]
    if config is not None:
        files.append(("TovikDebugConfiguration.txt", config))
    if words is None:
        words = ["--connection-mode=wifi", "--halvorn-port=%d" % port]
    return Launcher(a, words, files)


def expect_in(text, *parts):
    for p in parts:
        check(p in text, "missing %r" % p)


def expect_not_in(text, *parts):
    for p in parts:
        check(p not in text, "unexpected %r" % p)


def expect_ran(rc, text):
    check(rc == 0, "exit status %d" % rc)
    expect_in(text, "app: stdout line\n", "app: nslog line\n", "app: done\n")


PLAIN_CAST = "cast: Cannot cast from source type to destination type."
DETAILED_CAST = "cast: Unable to cast object of type 'System.String' to type 'Box'."

# ---- USB ----


def usb_protocol(a):
    launcher, port = usb_start(a)
    out = usb_connect(port)
    out.ping()
    out.ping()
    out.send("connect output")
    second = usb_connect(port)
    second.ping()
    second.send("set skelvo port: 0x10")
    unknown = "unknown-" + "x" * 243 + "-end"
    second.send(unknown)
    second.send("start debugger: no")
    second.ping()
    second.finish()
    text = out.read_to_end()
    expect_ran(launcher.wait(), text)
    expect_in(launcher.stderr(), "Tovik: Processing: 'connect output'\n")
    expect_in(text, "Tovik: Skelvo port is now: 16\n",
              "Tovik: Unknown command received from Halvorn: '%s'\n" % unknown,
              "Tovik: Successfully talked to Halvorn. Will continue startup now.\n", PLAIN_CAST)
    expect_not_in(text, "nobody connected", "Debugger loaded")
    expect_not_in(launcher.stdout(), "app:")


def usb_zero_length(a):
    launcher, port = usb_start(a)
    out = usb_connect(port)
    out.send("connect output")
    second = usb_connect(port)
    # The conversation ends at the empty command: the ping after it gets no answer. The ping
    # stays unread, so the socket is reset when it closes.
    second.sock.sendall(b"\0" + b"\4ping")
    try:
        rest = second.read_to_end()
    except ConnectionResetError:
        rest = ""
    check(rest == "", "unexpected bytes %r" % rest)
    text = out.read_to_end()
    expect_ran(launcher.wait(), text)
    expect_in(text, "Tovik: Error while receiving command from Halvorn (",
              "Tovik: Successfully talked to Halvorn. Will continue startup now.\n")
    expect_not_in(text, "Tovik: Processing: 'ping'")


def usb_exit(a):
    launcher, port = usb_start(a)
    ide = usb_connect(port)
    ide.ping()
    ide.send("exit process")
    rest = ide.read_to_end()
    check(rest == "", "unexpected bytes %r" % rest)
    rc = launcher.wait()
    check(rc == 0, "exit status %d" % rc)
    expect_in(launcher.stderr(), "Tovik: Halvorn requested an exit, will exit immediately.\n")
    expect_not_in(launcher.stdout(), "app:")


def usb_debugger(a):
    from orvadbg import protocol as P
    from orvadbg.client import Connection

    launcher, port = usb_start(a)
    ide = usb_connect(port)
    ide.send("start debugger: sdb")
    c = Connection(ide.sock)
    check(c.handshake() == P.GREETING, "no greeting from the debugger agent")
    c.start()
    _, major, minor = c.version()
    check((major, minor) == (P.MAJOR, P.MINOR), "protocol version %d.%d" % (major, minor))
    check(c.next_event(kind=P.EVENT_VM_START) is not None, "no VM start event")
    c.resume()
    rc = launcher.wait()
    c.close()
    expect_ran(rc, launcher.stdout() + launcher.stderr())
    expect_in(launcher.stderr(), "Tovik: Debugger loaded with custom transport (fd: ")
    # The debugger's start turned the detailed cast messages on.
    expect_in(launcher.stdout(), DETAILED_CAST)


# ---- Wi-Fi ----


def wifi_settings_host(a):
    lst, port = wifi_listener()
    launcher = wifi_start(a, [ENABLED, ("__halvorn_host", "<string>127.0.0.1</string>")],
                          "IP: 127.0.0.3\n", port)
    ide = accept(lst, launcher)
    ide.ping()
    ide.finish()
    expect_ran(launcher.wait(), launcher.stdout() + launcher.stderr())
    err = launcher.stderr()
    expect_in(err, "Tovik: Added host from settings to look for Halvorn: 127.0.0.1\n",
              "Tovik: Halvorn Port: %d Transport: WiFi\n" % port, "Tovik: Established connection with Halvorn (fd: ")
    expect_not_in(err, "Added IP")


def wifi_automatic_host(a):
    try:
        lst, port = wifi_listener(socket.AF_INET6, "::1")
    except OSError:
        raise Skip("no IPv6 loopback")
    launcher = wifi_start(a, [ENABLED, ("__halvorn_host", "<string>automatic</string>")],
                          "IP: not-an-ip\nUSB Debugging: YES\nIP: ::1\nIP: ::1\n", port)
    ide = accept(lst, launcher)
    ide.ping()
    ide.finish()
    expect_ran(launcher.wait(), launcher.stdout() + launcher.stderr())
    err = launcher.stderr()
    expect_in(err, "Tovik: Error parsing 'not-an-ip': unsupported address type\n")
    check(err.count("Tovik: Added IP to look for Halvorn: ::1\n") == 1, "::1 not added exactly once")
    expect_not_in(err, "Added host from settings")


def wifi_user_defaults(a):
    # Without a settings bundle both settings come from the user defaults ("-key value" words).
    lst, port = wifi_listener()
    launcher = Launcher(a, ["--connection-mode=wifi", "--halvorn-port=%d" % port, "-__tovik_debug_enabled", "YES",
                            "-__halvorn_host", "127.0.0.1"])
    ide = accept(lst, launcher)
    ide.ping()
    ide.finish()
    expect_ran(launcher.wait(), launcher.stdout() + launcher.stderr())
    expect_in(launcher.stderr(), "Tovik: Added host from settings to look for Halvorn: 127.0.0.1\n")


def wifi_refused(a):
    port = free_port()
    launcher = wifi_start(a, [ENABLED], "IP: 127.0.0.1\n", port)
    expect_ran(launcher.wait(), launcher.stdout() + launcher.stderr())
    pattern = (r"Tovik: (Socket error while connecting to Halvorn on 127\.0\.0\.1:%d|"
               r"Failed to connect to 127\.0\.0\.1 on port %d): Connection refused\n" % (port, port))
    check(re.search(pattern, launcher.stderr()), "the refused port is not logged")


def wifi_port_from_file(a):
    lst, port = wifi_listener()
    launcher = wifi_start(a, [ENABLED], "IP: 127.0.0.1\nPort: %d\n" % port, port, ["--connection-mode=wifi"])
    ide = accept(lst, launcher)
    ide.ping()
    ide.finish()
    expect_ran(launcher.wait(), launcher.stdout() + launcher.stderr())
    expect_in(launcher.stderr(), "Tovik: Halvorn Port: %d Transport: WiFi\n" % port)


def wifi_port_option_wins(a):
    lst, port = wifi_listener()
    launcher = wifi_start(a, [ENABLED], "Port: %d\nIP: 127.0.0.1\n" % free_port(), port)
    ide = accept(lst, launcher)
    ide.ping()
    ide.finish()
    expect_ran(launcher.wait(), launcher.stdout() + launcher.stderr())
    expect_in(launcher.stderr(), "Tovik: Halvorn Port: %d Transport: WiFi\n" % port)


def wifi_reconnect(a):
    lst, port = wifi_listener()
    launcher = wifi_start(a, [ENABLED], "IP: 127.0.0.1\n", port)
    out = accept(lst, launcher)
    out.send("connect output")
    second = accept(lst, launcher)
    second.ping()
    second.send("start debugger: no")
    second.finish()
    text = out.read_to_end()
    expect_ran(launcher.wait(), text)
    expect_in(text, "Tovik: Established connection with Halvorn (fd: ", "Tovik: Processing: 'ping'\n")
    expect_not_in(launcher.stdout(), "app:")


def expect_no_connection(lst):
    lst.setblocking(False)
    try:
        lst.accept()
    except BlockingIOError:
        return
    raise Failure("the launcher connected")


def wifi_true_is_not_enabled(a):
    lst, port = wifi_listener()
    launcher = wifi_start(a, [("__tovik_debug_enabled", "<true/>"), ("__halvorn_host", "<string>127.0.0.1</string>")],
                          None, port)
    expect_ran(launcher.wait(), launcher.stdout() + launcher.stderr())
    expect_no_connection(lst)
    err = launcher.stderr()
    expect_in(err, "Tovik: Added host from settings to look for Halvorn: 127.0.0.1\n")
    expect_not_in(err, "Halvorn Port")


def none(a):
    lst, port = wifi_listener()
    launcher = wifi_start(a, [ENABLED, ("__halvorn_host", "<string>127.0.0.1</string>")],
                          "IP: 127.0.0.1\nPort: %d\n" % port, port, ["--connection-mode=none", "--halvorn-port=%d" % port])
    expect_ran(launcher.wait(), launcher.stdout() + launcher.stderr())
    expect_no_connection(lst)
    logs = re.findall(r"Tovik: [^\n]*", launcher.stderr())
    check(logs == ["Tovik: Not connecting to Halvorn, debug has been disabled"], "log lines %r" % logs)


SCENARIOS = {f.__name__.replace("_", "-"): f for f in (
    usb_protocol, usb_zero_length, usb_exit, usb_debugger, wifi_settings_host, wifi_automatic_host,
    wifi_user_defaults, wifi_refused,
    wifi_port_from_file, wifi_port_option_wins, wifi_reconnect, wifi_true_is_not_enabled, none)}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--emulator", required=True)
    p.add_argument("--bundle", required=True)
    p.add_argument("--name", required=True)
    p.add_argument("scenario", choices=sorted(SCENARIOS))
    a = p.parse_args()

    try:
        SCENARIOS[a.scenario](a)
        return 0
    except Skip as e:
        print("skipped:", e)
        return 77
    except Exception as e:
        for l in LAUNCHERS:
            print("command:", " ".join(l.cmd))
            print("--- stdout\n" + l.stdout() + "--- stderr\n" + l.stderr() + "---")
        print("FAIL:", e)
        return 1
    finally:
        for l in LAUNCHERS:
            l.close()


if __name__ == "__main__":
    sys.exit(main())
