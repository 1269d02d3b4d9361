"""Calls into the stopped program: VM INVOKE_METHOD, INVOKE_METHODS and ABORT_INVOKE. Every call
reply comes from the invoking thread under the command's id."""
from collections import namedtuple

from . import protocol as P
from .client import HANG
from .wire import Null, Reader, Writer, decode_value, encode_value

# VM commands.
INVOKE_METHOD = 7
ABORT_INVOKE = 9
INVOKE_METHODS = 13

# Invoke flags.
NO_BREAKPOINTS = 1
ONE_THREAD = 2
RETURN_THIS = 4
RETURN_ARGS = 8

# Frame flag of the newest frame of an invoke.
FRAME_IN_INVOKE = 1

# One call's reply: kind 0 carries `exception`, otherwise `value`; `this` and `args` when the
# kind says so. `error` is the reply's error code (the rest is None unless it is ERR_OK).
Result = namedtuple("Result", "error kind exception value this args")


def _block(w, method, this, args):
    w.id(method)
    encode_value(w, Null() if this is None else this)
    w.int(len(args))
    for a in args:
        encode_value(w, a)


def send_invoke(c, thread, method, this=None, args=(), flags=0):
    """Sends INVOKE_METHOD; returns its packet id (the reply comes later)."""
    w = Writer().id(thread).int(flags)
    _block(w, method, this, args)
    return c.send(P.SET_VM, INVOKE_METHOD, w)


def send_invokes(c, thread, calls, flags=0):
    """INVOKE_METHODS of [(method, this, args)]; returns its packet id."""
    w = Writer().id(thread).int(flags).int(len(calls))
    for method, this, args in calls:
        _block(w, method, this, args)
    return c.send(P.SET_VM, INVOKE_METHODS, w)


def parse(packet):
    if packet.error != P.ERR_OK:
        return Result(packet.error, None, None, None, None, None)
    r = Reader(packet.body)
    kind = r.byte()
    if kind == 0:
        return Result(P.ERR_OK, 0, decode_value(r), None, None, None)
    value = decode_value(r)
    this = decode_value(r) if kind & 2 else None
    args = [decode_value(r) for _ in range(r.int())] if kind & 4 else None
    return Result(P.ERR_OK, kind, None, value, this, args)


def result(c, pid, timeout=HANG):
    """The next call reply under packet id `pid`."""
    return parse(c.wait_reply(pid, timeout))


def invoke(c, thread, method, this=None, args=(), flags=0, timeout=HANG):
    return result(c, send_invoke(c, thread, method, this, args, flags), timeout)


def send_abort(c, thread, invoke_id):
    return c.send(P.SET_VM, ABORT_INVOKE, Writer().id(thread).int(invoke_id))


def abort(c, thread, invoke_id):
    """ABORT_INVOKE's error code."""
    return c.wait_reply(send_abort(c, thread, invoke_id)).error
