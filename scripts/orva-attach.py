#!/usr/bin/env python3
"""Loads an agent assembly into a running orva process of the same user.

Usage: orva-attach.py [--timeout SECONDS] PID AGENT [ARG]

Creates the process's trigger file, sends it SIGQUIT, waits for its socket in the per-user
directory and sends one message naming AGENT and ARG (no ARG: the agent gets no arguments).
The runtime sends no reply: what the agent does shows in the program's output. PID is the
process running the runtime (under the emulator, the emulator's process).
"""
import argparse
import os
import pwd
import signal
import socket
import struct
import sys
import time

STRING_NULL = 17
STRING_TEXT = 18
MAGIC = b'ORVA'
VERSION = (1, 0)


class EncodingError(ValueError):
    pass


def encode_length(n):
    """The runtime reads length bytes most significant first, continuing while the top bit is
    set and keeping that bit in the value: one byte says 0 to 127, two bytes say 256 * hi + lo
    with hi >= 0x80 and lo <= 0x7F. No other length can be written."""
    if 0 <= n <= 0x7F:
        return bytes([n])
    hi, lo = n >> 8, n & 0xFF
    if 0x80 <= hi <= 0xFF and lo <= 0x7F:
        return bytes([hi, lo])
    raise EncodingError('a string of %d bytes cannot be sent: the message format can say '
                        'lengths 0 to 127 and from 32768 to 65407 with a low byte up to 127' % n)


def encode_string(value):
    """None is the null string; text is sent as UTF-8."""
    if value is None:
        return bytes([STRING_NULL])
    data = value.encode('utf-8') if isinstance(value, str) else bytes(value)
    return bytes([STRING_TEXT]) + encode_length(len(data)) + data


def frame(body):
    """A message: magic, version and the body's length (u32, little-endian) before it."""
    return MAGIC + bytes(VERSION) + struct.pack('<I', len(body)) + body


def attach_message(agent, arg=None, command='attach'):
    return frame(encode_string(command) + encode_string(agent) + encode_string(arg))


def trigger_path(pid):
    return '/tmp/.orva_attach_pid%d' % pid


def user_directory(uid=None):
    return '/tmp/orva-%s' % pwd.getpwuid(os.getuid() if uid is None else uid).pw_name


def socket_path(pid):
    return '%s/.orva-%d' % (user_directory(), pid)


def request_start(pid):
    """Creates the trigger file and sends SIGQUIT: the runtime opens its socket."""
    with open(trigger_path(pid), 'w'):
        pass
    os.kill(pid, signal.SIGQUIT)


def wait_for_socket(pid, timeout=30.0):
    """True once the socket file exists; False after TIMEOUT or when the process is gone."""
    path = socket_path(pid)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if os.path.exists(path):
            return True
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return False
        time.sleep(0.05)
    return False


def connect(pid, timeout=30.0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(socket_path(pid))
    return s


def start(pid, timeout=30.0):
    """Asks the process to open its socket and waits for it; the trigger file is removed, so a
    later SIGQUIT is a dump request again."""
    request_start(pid)
    try:
        return wait_for_socket(pid, timeout)
    finally:
        try:
            os.unlink(trigger_path(pid))
        except FileNotFoundError:
            pass


def attach(pid, agent, arg=None, timeout=30.0):
    # Refuse an unsendable argument before the process is disturbed.
    message = attach_message(agent, arg)
    if not os.path.exists(socket_path(pid)) and not start(pid, timeout):
        raise OSError('process %d opened no attach socket at %s' % (pid, socket_path(pid)))
    with connect(pid, timeout) as s:
        s.sendall(message)


def main(argv):
    parser = argparse.ArgumentParser(description='Loads an agent assembly into a running orva process.')
    parser.add_argument('--timeout', type=float, default=30.0)
    parser.add_argument('pid', type=int)
    parser.add_argument('agent')
    parser.add_argument('arg', nargs='?')
    a = parser.parse_args(argv)
    try:
        attach(a.pid, a.agent, a.arg, a.timeout)
    except (EncodingError, OSError) as e:
        print('orva-attach: %s' % e, file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
