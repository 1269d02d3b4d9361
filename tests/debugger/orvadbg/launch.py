"""Starts `orva` (under the emulator) with the agent on and connects to it in one of the three
ways: socket-fd (a socketpair), client mode (we listen first) and server mode (the agent listens).

Paths come from the environment the CTest entry sets: ORVA (the driver), ORVA_EMULATOR (may be
empty), ORVA_DEBUGGER_PROGRAMS (the folder of the compiled fixtures)."""
import os
import queue
import re
import shlex
import socket
import subprocess
import threading
import time

from .client import HANG, Connection


def orva():
    return os.environ["ORVA"]


def emulator():
    return shlex.split(os.environ.get("ORVA_EMULATOR", ""))


def program(name):
    return os.path.join(os.environ["ORVA_DEBUGGER_PROGRAMS"], name)


class Process:
    """A running program whose standard output is read line by line into a queue (with the
    time each line arrived) and whose standard error is kept."""

    def __init__(self, argv, env=None, pass_fds=(), stdin=False):
        e = dict(os.environ)
        e.update(env or {})
        self.argv = argv
        self.p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
                                  env=e, pass_fds=pass_fds)
        self.pid = self.p.pid
        self.lines = queue.Queue()
        self.out = []
        self.err = b""
        self._t_out = threading.Thread(target=self._read_out, daemon=True)
        self._t_err = threading.Thread(target=self._read_err, daemon=True)
        self._t_out.start()
        self._t_err.start()

    def _read_out(self):
        for raw in self.p.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            item = (time.monotonic(), line)
            self.out.append(item)
            self.lines.put(item)
        self.p.stdout.close()
        self.lines.put(None)

    def _read_err(self):
        self.err = self.p.stderr.read()
        self.p.stderr.close()

    def write(self, text):
        self.p.stdin.write(text.encode())
        self.p.stdin.flush()

    def wait_line(self, pattern, timeout=HANG):
        """The first line from now on matching the regular expression; None at the end of output."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no line matching %r; output so far: %r" % (pattern, self.stdout()))
            try:
                item = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if item is None:
                self.lines.put(None)
                return None
            if re.search(pattern, item[1]):
                return item[1]

    def lines_since(self, t):
        return [l for (when, l) in list(self.out) if when >= t]

    def stdout(self):
        return "\n".join(l for (_, l) in list(self.out))

    def stderr(self):
        self._t_err.join(0)
        return self.err.decode("utf-8", "replace")

    def wait(self, timeout=HANG):
        rc = self.p.wait(timeout)
        self._t_out.join(timeout)
        self._t_err.join(timeout)
        return rc

    def alive(self):
        return self.p.poll() is None

    def kill(self):
        if self.p.stdin:
            try:
                self.p.stdin.close()
            except OSError:
                pass
        if self.p.poll() is None:
            self.p.kill()
        try:
            self.p.wait(30)
        except subprocess.TimeoutExpired:
            pass


def command(agent_options, prog, args=(), orva_args=()):
    argv = emulator() + [orva()] + list(orva_args)
    if agent_options is not None:
        argv.append("--debugger-agent=" + agent_options)
    return argv + [prog] + list(args)


def start(agent_options, prog, args=(), env=None, pass_fds=(), stdin=False, orva_args=()):
    return Process(command(agent_options, prog, args, orva_args), env=env, pass_fds=pass_fds, stdin=stdin)


def with_extra(options, extra):
    return options + ("," + extra if extra else "")


def start_socket_fd(prog, args=(), extra="", env=None, stdin=False):
    """(process, our end of a socketpair): the agent's end is passed as a descriptor."""
    ours, theirs = socket.socketpair()
    fd = theirs.fileno()
    p = start(with_extra("transport=socket-fd,address=%d" % fd, extra), prog, args, env=env,
              pass_fds=(fd,), stdin=stdin)
    theirs.close()
    return p, ours


def start_client_mode(prog, args=(), extra="", env=None, stdin=False):
    """(process, accepted socket): we listen on an ephemeral loopback port first, the agent
    connects to it."""
    lst = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lst.bind(("127.0.0.1", 0))
    lst.listen(1)
    port = lst.getsockname()[1]
    p = start(with_extra("transport=dt_socket,address=127.0.0.1:%d" % port, extra), prog, args,
              env=env, stdin=stdin)
    lst.settimeout(HANG)
    try:
        s, _ = lst.accept()
    except socket.timeout:
        p.kill()
        raise TimeoutError("the agent did not connect; stderr: %s" % p.stderr())
    finally:
        lst.close()
    return p, s


def connect_to(port, timeout=HANG, host="127.0.0.1"):
    deadline = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection((host, port), timeout=HANG)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.1)


def start_server_printed(prog, args=(), extra="", env=None, stdin=False):
    """(process, socket, port): server mode without an address; the agent prints
    127.0.0.1:<port> and we connect to it."""
    p = start(with_extra("transport=dt_socket,server=y", extra), prog, args, env=env, stdin=stdin)
    line = p.wait_line(r"^\d+\.\d+\.\d+\.\d+:\d+$")
    if line is None:
        raise RuntimeError("no address printed; stderr: %s" % p.stderr())
    port = int(line.rsplit(":", 1)[1])
    return p, connect_to(port), line


def listening(pid):
    """[(address, port)] of the TCP sockets the process listens on, from /proc."""
    inodes = set()
    fddir = "/proc/%d/fd" % pid
    try:
        names = os.listdir(fddir)
    except OSError:
        return []
    for n in names:
        try:
            target = os.readlink(os.path.join(fddir, n))
        except OSError:
            continue
        m = re.match(r"socket:\[(\d+)\]", target)
        if m:
            inodes.add(m.group(1))
    found = []
    for table, width in (("/proc/net/tcp", 8), ("/proc/net/tcp6", 32)):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if len(cols) < 10 or cols[3] != "0A" or cols[9] not in inodes:
                continue
            addr_hex, port_hex = cols[1].split(":")
            found.append((_addr(addr_hex, width), int(port_hex, 16)))
    return found


def _addr(h, width):
    if width == 8:
        # Stored as a little-endian 32-bit word.
        return ".".join(str(int(h[i:i + 2], 16)) for i in (6, 4, 2, 0))
    words = [h[i:i + 8] for i in range(0, 32, 8)]
    raw = b"".join(bytes.fromhex(w)[::-1] for w in words)
    return socket.inet_ntop(socket.AF_INET6, raw)


def wait_listening(pid, timeout=HANG):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = listening(pid)
        if found:
            return found
        time.sleep(0.1)
    raise TimeoutError("process %d never listened" % pid)


def start_server_found(prog, args=(), extra="", address="127.0.0.1:0", env=None, stdin=False):
    """(process, socket, port): server mode at an address (port 0 by default); the port is found
    in /proc."""
    p = start(with_extra("transport=dt_socket,server=y,address=%s" % address, extra), prog, args,
              env=env, stdin=stdin)
    (host, port), = wait_listening(p.pid)
    return p, connect_to(port, host=host), port


def connected(sock):
    """A Connection after a right handshake, its reader running."""
    return Connection(sock).connect()
