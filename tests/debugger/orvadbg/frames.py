"""The STACK_FRAME set and THREAD SET_IP, with the local slots of a fixture's methods read from
its PDB (never from the agent)."""
import os
import re
import subprocess

from . import protocol as P
from .client import ReplyError
from .wire import Reader, Writer

THREAD_SET_IP = 7

STACK_FRAME_GET_VALUES = 1
STACK_FRAME_GET_THIS = 2
STACK_FRAME_SET_VALUES = 3

FRAME_IN_INVOKE = 1
FRAME_TO_NATIVE = 2


def frame_info_packet(c, thread, start=0, length=-1):
    return c.request(P.SET_THREAD, P.THREAD_GET_FRAME_INFO, Writer().id(thread).int(start).int(length))


def values_packet(c, thread, frame, positions):
    w = Writer().id(thread).int(frame).int(len(positions))
    for pos in positions:
        w.int(pos)
    return c.request(P.SET_STACK_FRAME, STACK_FRAME_GET_VALUES, w)


def values(c, thread, frame, positions):
    """The values at the positions (-1 the first parameter, 0 the first local)."""
    p = values_packet(c, thread, frame, positions)
    if p.error != P.ERR_OK:
        raise ReplyError(p)
    r = Reader(p.body)
    return [r.value() for _ in positions]


def this_packet(c, thread, frame):
    return c.request(P.SET_STACK_FRAME, STACK_FRAME_GET_THIS, Writer().id(thread).int(frame))


def this(c, thread, frame):
    p = this_packet(c, thread, frame)
    if p.error != P.ERR_OK:
        raise ReplyError(p)
    return Reader(p.body).value()


def set_values_packet(c, thread, frame, pairs):
    """pairs: [(position, Value)]."""
    w = Writer().id(thread).int(frame).int(len(pairs))
    for pos, v in pairs:
        w.int(pos).value(v)
    return c.request(P.SET_STACK_FRAME, STACK_FRAME_SET_VALUES, w)


def set_ip_packet(c, thread, method, il_offset):
    return c.request(P.SET_THREAD, THREAD_SET_IP, Writer().id(thread).id(method).long(il_offset))


METHOD = re.compile(r"^method 0x([0-9a-f]{8}) ")
LOCAL = re.compile(r"^  local (\d+) (\S+) scope \d+$")


def local_slots(image):
    """{(method token, local name): slot} of every named local in the image's PDB."""
    pdb = re.sub(r"\.[^./]*$", ".pdb", image)
    env = dict(os.environ, DOTNET_CLI_TELEMETRY_OPTOUT="1", DOTNET_NOLOGO="1")
    out = subprocess.run([os.environ["ORVA_DOTNET"], os.environ["ORVA_PDBDUMP"], image, pdb],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, check=True,
                         universal_newlines=True, timeout=300).stdout
    slots, token = {}, None
    for line in out.splitlines():
        m = METHOD.match(line)
        if m:
            token = int(m.group(1), 16)
            continue
        m = LOCAL.match(line)
        if m and token is not None:
            slots[(token, m.group(2))] = int(m.group(1))
    return slots
