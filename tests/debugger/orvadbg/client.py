"""A debugger client over one connection: the handshake, commands with replies found by id, an
event queue, and raw sends for malformed input."""
import queue
import socket
from collections import namedtuple
import threading
import time

from . import protocol as P
from .wire import (Packet, Reader, WireError, Writer, decode_composite, encode_modifiers, pack_command,
                   split_packets)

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
                raise TimeoutError("no event of kind %s" % P.EVENT_NAMES.get(kind, kind))
            try:
                item = self.events.get(timeout=left)
            except queue.Empty:
                raise TimeoutError("no event of kind %s" % P.EVENT_NAMES.get(kind, kind))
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

    def all_events(self):
        """Every event received so far, in arrival order (also those next_event skipped)."""
        with self.lock:
            packets = [p for p in self.arrived if not p.is_reply]
        return [e for p in packets for e in decode_composite(p.body, self.declared)[1]]

    def resume(self):
        self.call(P.SET_VM, P.VM_RESUME)

    def suspend(self):
        self.call(P.SET_VM, P.VM_SUSPEND)

    # Event requests. Modifiers are built by the mod_* functions of wire; their version-gated
    # fields follow the version this connection declared.

    def request_set_packet(self, kind, policy, mods=()):
        """REQUEST_SET's reply packet, whatever its error."""
        body = Writer().byte(kind).byte(policy).raw(encode_modifiers(mods, self.declared))
        return self.request(P.SET_EVENT_REQUEST, P.REQUEST_SET, body)

    def request_set(self, kind, policy=P.SUSPEND_POLICY_ALL, mods=()):
        """A request that must be accepted: its id."""
        p = self.request_set_packet(kind, policy, mods)
        if p.error != P.ERR_OK:
            raise ReplyError(p)
        return Reader(p.body).int()

    def request_clear(self, kind, rid):
        self.call(P.SET_EVENT_REQUEST, P.REQUEST_CLEAR, Writer().byte(kind).int(rid))

    def clear_all_breakpoints(self):
        self.call(P.SET_EVENT_REQUEST, P.REQUEST_CLEAR_ALL_BREAKPOINTS)

    def breakpoint(self, method, il_offset, policy=P.SUSPEND_POLICY_ALL, mods=()):
        return self.request_set(P.EVENT_BREAKPOINT, policy, [mod_location(method, il_offset)] + list(mods))

    def step(self, thread, size, depth, flt=None, policy=P.SUSPEND_POLICY_ALL, mods=()):
        return self.request_set(P.EVENT_STEP, policy, [mod_step(thread, size, depth, flt)] + list(mods))

    def wait_event(self, kind, timeout=HANG):
        """The next packet holding an event of `kind` (others before it are skipped), as
        (policy, [Event], packet id); a closed connection or a time-out fails by the event's name."""
        item = self.next_event(timeout, kind)
        if item is None:
            raise EOFError("connection closed before a %s event" % P.EVENT_NAMES.get(kind, kind))
        return item

    def event_of(self, kind, timeout=HANG):
        """The first event of `kind` in the next packet holding one."""
        _, evs, _ = self.wait_event(kind, timeout)
        return next(e for e in evs if e.kind == kind)

    # THREAD, METHOD, TYPE and OBJECT_REF commands.

    def frames(self, thread):
        """[Frame] of a suspended thread, innermost first."""
        r = self.call(P.SET_THREAD, P.THREAD_GET_FRAME_INFO, Writer().id(thread).int(0).int(-1))
        return [Frame(r.int(), r.id(), r.int(), r.byte()) for _ in range(r.int())]

    def method_name(self, method):
        return self.call(P.SET_METHOD, P.METHOD_GET_NAME, Writer().id(method)).string()

    def declaring_type(self, method):
        return self.call(P.SET_METHOD, P.METHOD_GET_DECLARING_TYPE, Writer().id(method)).id()

    def method_token(self, method):
        """The metadata token of METHOD GET_INFO (after its flags and implementation flags)."""
        r = self.call(P.SET_METHOD, P.METHOD_GET_INFO, Writer().id(method))
        r.int()
        r.int()
        return r.int() & 0xFFFFFFFF

    def method_type_args(self, method):
        """The method type arguments METHOD GET_INFO names (at 2.15 or later)."""
        r = self.call(P.SET_METHOD, P.METHOD_GET_INFO, Writer().id(method))
        r.int()
        r.int()
        r.int()
        r.byte()
        r.id()
        return [r.id() for _ in range(r.int())]

    def type_info(self, type_id):
        """(namespace, name, full name, assembly id) of TYPE GET_INFO."""
        r = self.call(P.SET_TYPE, P.TYPE_GET_INFO, Writer().id(type_id))
        return r.string(), r.string(), r.string(), r.id()

    def type_methods(self, type_id):
        r = self.call(P.SET_TYPE, P.TYPE_GET_METHODS, Writer().id(type_id))
        return [r.id() for _ in range(r.int())]

    def object_type(self, obj):
        return self.call(P.SET_OBJECT_REF, P.OBJECT_REF_GET_TYPE, Writer().id(obj)).id()

    def find_type(self, full_name, timeout=HANG):
        """The type id of a loaded class, waiting (bounded) until some assembly holding it is
        loaded."""
        deadline = time.monotonic() + timeout
        while True:
            found = self.get_types(full_name)
            if found:
                return found[0]
            if time.monotonic() > deadline or self.closed:
                raise LookupError("no type " + full_name)
            time.sleep(0.05)

    def find_method(self, full_type_name, name):
        """The id of the first method called `name` of the type."""
        for m in self.type_methods(self.find_type(full_type_name)):
            if self.method_name(m) == name:
                return m
        raise LookupError("no method %s.%s" % (full_type_name, name))

    def method_of_token(self, type_id, token):
        for m in self.type_methods(type_id):
            if self.method_token(m) == token:
                return m
        raise LookupError("no method with token 0x%x" % token)


Frame = namedtuple("Frame", "id method il_offset flags")


def mod_count(n):
    return (P.MOD_COUNT, n)


def mod_thread(thread):
    return (P.MOD_THREAD_ONLY, thread)


def mod_location(method, il_offset):
    return (P.MOD_LOCATION_ONLY, method, il_offset)


def mod_exception(type_id=0, caught=True, uncaught=True, subclasses=True):
    return (P.MOD_EXCEPTION_ONLY, type_id, caught, uncaught, subclasses)


def mod_step(thread, size, depth, flt=None):
    return (P.MOD_STEP, thread, size, depth, flt)


def mod_assemblies(ids):
    return (P.MOD_ASSEMBLY_ONLY, list(ids))


def mod_source_files(names):
    return (P.MOD_SOURCE_FILE_ONLY, list(names))


def mod_type_names(names):
    return (P.MOD_TYPE_NAME_ONLY, list(names))


def mod_raw(kind, payload=b""):
    """A modifier of any kind with the given bytes after its kind byte."""
    return ("raw", kind, bytes(payload))
