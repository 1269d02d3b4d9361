"""A debugger client over one connection: the handshake, commands with replies found by id, an
event queue, and raw sends for malformed input."""
import queue
import socket
import threading
import time

from . import protocol as P
from .wire import Packet, Reader, WireError, Writer, decode_composite, pack_command, split_packets

# Time-outs only guard against hangs: the programs run under an emulator on a loaded machine.
HANG = 120.0


class ReplyError(Exception):
    def __init__(self, packet):
        Exception.__init__(self, "reply %d: %s" % (packet.id, P.ERROR_NAMES.get(packet.error, packet.error)))
        self.packet = packet


def recv_exactly(sock, n, timeout=HANG):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


class Connection:
    """A connected socket to the agent. `handshake` first; then `start` runs the reader thread,
    which files replies by id and events in `events` (each item: (policy, [Event], packet id))."""

    def __init__(self, sock):
        self.sock = sock
        self.declared = None
        self.next_id = 1
        self.lock = threading.Lock()
        self.cond = threading.Condition(self.lock)
        self.replies = {}
        self.events = queue.Queue()
        self.reads = []          # (time, number of packets completed by that read)
        self.arrived = []        # every packet in arrival order
        self.closed = False
        self.error = None
        self.reader = None

    # Handshake.

    def handshake(self, answer=P.GREETING):
        """Reads the agent's greeting and sends `answer` back (None sends nothing); returns what
        the agent sent."""
        got = recv_exactly(self.sock, len(P.GREETING))
        if answer is not None:
            self.sock.sendall(answer)
        return got

    def start(self):
        self.reader = threading.Thread(target=self._read_loop, daemon=True)
        self.reader.start()
        return self

    def connect(self):
        got = self.handshake()
        if got != P.GREETING:
            raise WireError("greeting %r" % got)
        return self.start()

    def _read_loop(self):
        buf = b""
        self.sock.settimeout(None)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    break
                buf += chunk
                packets, buf = split_packets(buf)
                with self.lock:
                    self.reads.append((time.monotonic(), len(packets)))
                    for p in packets:
                        self.arrived.append(p)
                        if p.is_reply:
                            self.replies.setdefault(p.id, []).append(p)
                        else:
                            self._event(p)
                    self.cond.notify_all()
        except (OSError, WireError) as e:
            self.error = e
        with self.lock:
            self.closed = True
            self.cond.notify_all()
        self.events.put(None)

    def _event(self, p):
        if p.cmd_set != P.SET_EVENT or p.cmd != P.EVENT_COMPOSITE:
            self.error = WireError("agent sent command %d/%d" % (p.cmd_set, p.cmd))
            return
        policy, evs = decode_composite(p.body, self.declared)
        self.events.put((policy, evs, p.id))

    # Sending.

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, cmd_set, cmd, body=b""):
        if isinstance(body, Writer):
            body = body.bytes()
        with self.lock:
            pid = self.next_id
            self.next_id += 1
        self.sock.sendall(pack_command(pid, cmd_set, cmd, body))
        return pid

    def wait_reply(self, pid, timeout=HANG):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not self.replies.get(pid):
                left = deadline - time.monotonic()
                if self.closed:
                    raise EOFError("connection closed before the reply to %d" % pid)
                if left <= 0:
                    raise TimeoutError("no reply to %d" % pid)
                self.cond.wait(left)
            return self.replies[pid].pop(0)

    def request(self, cmd_set, cmd, body=b"", timeout=HANG):
        """Sends a command and returns its reply packet, whatever its error."""
        return self.wait_reply(self.send(cmd_set, cmd, body), timeout)

    def call(self, cmd_set, cmd, body=b"", timeout=HANG):
        """A command that must succeed: a Reader over its reply body."""
        p = self.request(cmd_set, cmd, body, timeout)
        if p.error != P.ERR_OK:
            raise ReplyError(p)
        return Reader(p.body)

    def wait_closed(self, timeout=HANG):
        deadline = time.monotonic() + timeout
        with self.lock:
            while not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(left)
        return True

    def next_event(self, timeout=HANG, kind=None):
        """The next (policy, [Event], packet id) holding an event of `kind` (any when None);
        packets skipped are lost. None when the connection closed."""
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no event of kind %r" % kind)
            try:
                item = self.events.get(timeout=left)
            except queue.Empty:
                raise TimeoutError("no event of kind %r" % kind)
            if item is None:
                self.events.put(None)
                return None
            if kind is None or any(e.kind == kind for e in item[1]):
                return item

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    # VM commands.

    def version(self, timeout=HANG):
        r = self.call(P.SET_VM, P.VM_VERSION, timeout=timeout)
        return r.string(), r.int(), r.int()

    def set_protocol_version(self, major, minor):
        self.declared = (major, minor)
        self.call(P.SET_VM, P.VM_SET_PROTOCOL_VERSION, Writer().int(major).int(minor))

    def all_threads(self):
        r = self.call(P.SET_VM, P.VM_ALL_THREADS)
        return [r.id() for _ in range(r.int())]

    def get_types(self, name, ignore_case=False):
        return self._types(P.VM_GET_TYPES, name, ignore_case)

    def get_types_for_source_file(self, name, ignore_case=False):
        return self._types(P.VM_GET_TYPES_FOR_SOURCE_FILE, name, ignore_case)

    def _types(self, cmd, name, ignore_case):
        r = self.call(P.SET_VM, cmd, Writer().string(name).byte(1 if ignore_case else 0))
        return [r.id() for _ in range(r.int())]
