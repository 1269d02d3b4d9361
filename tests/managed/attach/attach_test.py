#!/usr/bin/env python3
"""The attach agent end to end: the waiting program runs under the emulator, the attach client
(scripts/orva-attach.py) starts the agent and sends messages, and the checks read the program's
output, the agent's marker file and the per-user directory.

Usage: attach_test.py --orva ORVA --emulator EMU --fixtures DIR --client CLIENT
                      [--preload LIB] CASE
CASE is one of the functions named in CASES. Every case uses the one per-user directory
/tmp/orva-<user>: whatever is there is moved aside and put back afterwards (the CTest entries
share a resource lock). Exit status 77 skips (no password entry, or a root-only case).
"""
import argparse
import importlib.util
import os
import pwd
import random
import shutil
import signal
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77


class Failure(Exception):
    pass


def check(cond, what, program=None):
    if not cond:
        raise Failure(what + ('\n--- program output ---\n' + program.output() if program else ''))


def load_client(path):
    spec = importlib.util.spec_from_file_location('orva_attach', path)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


class Program:
    """The waiting program under the emulator, output (both streams) in a file."""

    def __init__(self, env, work, options=(), preload=None, agent_opts=()):
        self.work = work
        self.stop_file = os.path.join(work, 'stop')
        self.out_path = os.path.join(work, 'out')
        self.marker = os.path.join(work, 'marker')
        cmd = [env.emulator]
        if preload:
            cmd += ['-E', 'LD_PRELOAD=' + preload]
        cmd += [env.orva] + list(options) + list(agent_opts) + [env.waiter, self.stop_file]
        penv = dict(os.environ, ORVA_ATTACH_MARKER=self.marker)
        self.out = open(self.out_path, 'w')
        self.proc = subprocess.Popen(cmd, stdout=self.out, stderr=subprocess.STDOUT, env=penv, cwd=work)
        self.pid = self.proc.pid

    def output(self):
        with open(self.out_path, errors='replace') as f:
            return f.read()

    def wait_for(self, text, count=1, timeout=60.0):
        """True once TEXT occurs COUNT times in the output."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.output().count(text) >= count:
                return True
            if self.proc.poll() is not None:
                return self.output().count(text) >= count
            time.sleep(0.05)
        return False

    def marker_lines(self):
        try:
            with open(self.marker) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_marker(self, n, timeout=60.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end and len(self.marker_lines()) < n:
            time.sleep(0.05)
        return self.marker_lines()

    def alive(self):
        return self.proc.poll() is None

    def finish(self, timeout=90.0):
        open(self.stop_file, 'w').close()
        try:
            return self.proc.wait(timeout)
        finally:
            self.out.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


class UserDirectory:
    """Moves the per-user directory aside (when there is one) and puts it back afterwards."""

    def __init__(self, path):
        self.path = path
        self.saved = None

    def __enter__(self):
        if os.path.lexists(self.path):
            self.saved = '%s.saved-%d' % (self.path, os.getpid())
            os.rename(self.path, self.saved)
        return self

    def clear(self):
        if os.path.islink(self.path) or (os.path.exists(self.path) and not os.path.isdir(self.path)):
            os.unlink(self.path)
        elif os.path.isdir(self.path):
            os.chmod(self.path, 0o700)
            shutil.rmtree(self.path)

    def __exit__(self, *exc):
        self.clear()
        if self.saved:
            os.rename(self.saved, self.path)


def send_and_expect_close(client, pid, data, timeout=30.0):
    """Sends DATA on a new connection; True when the runtime closes it."""
    with client.connect(pid, timeout) as s:
        s.sendall(data)
        try:
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    return True
        except ConnectionResetError:
            # Closed with bytes of ours unread.
            return True
        except socket.timeout:
            return False


def started_program(env, work, **kw):
    p = Program(env, work, **kw)
    check(p.wait_for('ready'), 'the program never said ready', p)
    return p


# ---- cases -------------------------------------------------------------------------------

def case_start(env):
    """The start, the socket and its directory, messages on one connection, agent failures,
    and SIGQUIT before and after the start."""
    c = env.client
    p = started_program(env, env.work)
    try:
        os.kill(p.pid, signal.SIGQUIT)
        check(p.wait_for('Full thread dump:'), 'SIGQUIT without the trigger file printed no dump', p)
        # The client's command line: start request, socket, one message.
        r = subprocess.run([sys.executable, env.client_path, str(p.pid), env.agent, 'cli'],
                           capture_output=True, text=True, timeout=120)
        check(r.returncode == 0, 'the client failed: %s' % r.stderr, p)
        check(p.wait_marker(1) == ['[cli]'], 'the client\'s message ran no agent', p)
        check(not os.path.exists(c.trigger_path(p.pid)), 'the client left the trigger file', p)
        check(p.wait_for("attach: Listening on 'unix://%s/.orva-%d?/vm'..." % (c.user_directory(), p.pid)),
              'no listening line', p)
        st = os.lstat(c.socket_path(p.pid))
        check(stat.S_ISSOCK(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600,
              'socket file mode %o' % st.st_mode)
        dt = os.lstat(c.user_directory())
        check(stat.S_ISDIR(dt.st_mode) and stat.S_IMODE(dt.st_mode) == 0o700 and dt.st_uid == os.getuid(),
              'per-user directory mode %o owner %d' % (dt.st_mode, dt.st_uid))
        check(p.output().count('Full thread dump:') == 1, 'the attach request also printed a dump', p)

        agent, noentry = env.agent, env.noentry
        with c.connect(p.pid) as s:
            # message | marker lines after it | output after it
            steps = [
                (c.attach_message(agent, 'one'), ['[cli]', '[one]'], 'agent ran: [one]'),
                (c.attach_message(agent, 'two words'), ['[cli]', '[one]', '[two words]'], 'agent ran: [two words]'),
                (c.attach_message(agent, None), ['[cli]', '[one]', '[two words]', '<none>'], 'agent ran: <none>'),
                # The agent's exception is dropped; the next message is served.
                (c.attach_message(agent, 'throw'), ['[cli]', '[one]', '[two words]', '<none>', '[throw]'],
                 'agent ran: [throw]'),
                (c.attach_message(noentry, 'x'), None, "Assembly '%s' doesn't have an entry point." % noentry),
                (c.attach_message(os.path.join(env.work, 'missing.dll'), 'x'), None,
                 "Cannot open agent assembly '%s'" % os.path.join(env.work, 'missing.dll')),
                # A two-byte length (0x80 0x05).
                (c.attach_message(agent, 'k' * 0x8005),
                 ['[cli]', '[one]', '[two words]', '<none>', '[throw]', '[%s]' % ('k' * 0x8005)],
                 'agent ran: [' + 'k' * 0x8005 + ']'),
            ]
            for msg, marker, text in steps:
                s.sendall(msg)
                check(p.wait_for(text), 'no "%s" after a message' % text, p)
                if marker:
                    check(p.wait_marker(len(marker)) == marker, 'marker %r' % p.marker_lines(), p)
        check(p.wait_for('attach: Disconnected.', 2), 'the closed connection was not noticed', p)
        check(p.output().count("attach: Loading agent '%s'." % agent) == 6, 'loading lines', p)

        # The trigger file again after the start: a dump request.
        c.request_start(p.pid)
        try:
            check(p.wait_for('Full thread dump:', 2), 'SIGQUIT after the start printed no dump', p)
        finally:
            os.unlink(c.trigger_path(p.pid))
        status = p.finish()
        check(status == 3, 'exit status %d' % status, p)
        check(not os.path.exists(c.socket_path(p.pid)), 'the socket file outlived the program', p)
    finally:
        p.kill()


def mutated_bodies(c, rng):
    """Bodies the receiver must refuse by closing the connection; their framing is complete, so
    nothing but the refusal ends the connection."""
    ok = c.encode_string
    agent = ok('agent.dll')
    cases = [
        bytes([19, 1, 65]) + agent + ok('x'),                        # unknown type byte
        ok('attach') + bytes([18, 0xFF, 0xFF, 0x7F]) + b'a' * 70000,  # length 65536 or more
        ok('attach') + bytes([18, 0x81, 0x80, 0x00]),                # three-byte length
        ok('attach') + bytes([18, 20]) + b'short',                   # text past the body
        ok('attach') + bytes([18]),                                  # length past the body
        b'',                                                         # no command
        ok('attach')[:4],                                            # truncated command
        ok('detach') + agent + ok('x'),                              # another command
        ok(None) + agent + ok('x'),                                  # null command
        ok('attach') + ok(None) + ok('x'),                           # null agent name
        ok('attach') + agent,                                        # no argument
        ok('attach') + agent + bytes([18, 0x80]),                    # argument's length cut
    ]
    rng.shuffle(cases)
    return [c.frame(b) for b in cases]


def case_bodies(env):
    """A bad header and malformed bodies each close their connection; the process lives and the
    next connection loads an agent."""
    c = env.client
    p = started_program(env, env.work)
    try:
        check(c.start(p.pid), 'no socket after the attach request', p)
        check(send_and_expect_close(c, p.pid, b'ORVA' + bytes([2, 0]) + struct.pack('<I', 0)),
              'a bad header did not close the connection', p)
        check(p.wait_for('attach: message from server has unknown header.'), 'no header message', p)
        seed = int(os.environ.get('ORVA_ATTACH_SEED', '86'))
        rng = random.Random(seed)
        raw = [c.frame(b'')[:6] + struct.pack('<I', 0xFFFFFFFF),
               c.frame(b'')[:6] + struct.pack('<I', 65536) + bytes(rng.randrange(256) for _ in range(65536))]
        for i, data in enumerate(raw + mutated_bodies(c, rng)):
            check(send_and_expect_close(c, p.pid, data), 'body %d (seed %d) kept its connection' % (i, seed), p)
            check(p.alive(), 'the process died on body %d (seed %d)' % (i, seed), p)
        with c.connect(p.pid) as s:
            s.sendall(c.attach_message(env.agent, 'after'))
            check(p.wait_marker(1) == ['[after]'], 'no agent after the malformed bodies', p)
        check("Loading agent 'agent.dll'" not in p.output(), 'a malformed body reached the loader', p)
        check(p.finish() == 3, 'exit status', p)
    finally:
        p.kill()


def case_disabled(env):
    """--attach=disable: the request is swallowed, no socket, no dump."""
    c = env.client
    p = started_program(env, env.work, options=['--attach=disable'])
    try:
        check(not c.start(p.pid, timeout=3.0), 'a socket although disabled', p)
        check(p.alive(), 'the process died', p)
        check('Full thread dump:' not in p.output(), 'a dump although the signal was an attach request', p)
        check(not os.path.exists(c.user_directory()), 'the per-user directory was made', p)
        check(p.finish() == 3, 'exit status', p)
    finally:
        p.kill()


def other_user():
    for name in ('nobody', 'daemon', 'bin'):
        try:
            return pwd.getpwnam(name).pw_uid
        except KeyError:
            pass
    return None


def case_refusals(env):
    """A per-user directory the runtime must not use: one message, no socket, never retried, and
    the program finishes normally."""
    c = env.client
    d = c.user_directory()
    target = os.path.join(env.work, 'elsewhere')
    os.mkdir(target, 0o700)

    def wrong_mode():
        os.mkdir(d)
        os.chmod(d, 0o755)

    def symlink():
        os.symlink(target, d)

    def foreign():
        os.mkdir(d, 0o700)
        os.chown(d, other_user(), -1)

    # directory state | expected message | runs
    table = [
        (wrong_mode, "attach: directory '%s' should have protection 0700." % d, True),
        (symlink, "attach: path '%s' is not a directory." % d, True),
        (foreign, "attach: directory '%s' is not owned by the current user." % d,
         os.getuid() == 0 and other_user() is not None),
    ]
    ran = 0
    for prepare, message, runs in table:
        if not runs:
            print('skipped (needs root and another user): %s' % message)
            continue
        ran += 1
        with UserDirectory(d) as ud:
            ud.clear()
            prepare()
            work = tempfile.mkdtemp(dir=env.work)
            p = started_program(env, work)
            try:
                c.request_start(p.pid)
                try:
                    check(p.wait_for(message), 'no refusal message "%s"' % message, p)
                finally:
                    os.unlink(c.trigger_path(p.pid))
                check(not os.path.exists(c.socket_path(p.pid)), 'a socket in a refused directory', p)
                check(not os.path.exists(os.path.join(target, '.orva-%d' % p.pid)), 'a socket through the link', p)
                # Not retried: the next request is a dump request again.
                c.request_start(p.pid)
                try:
                    check(p.wait_for('Full thread dump:'), 'a second request was not a dump request', p)
                finally:
                    os.unlink(c.trigger_path(p.pid))
                check(p.output().count(message) == 1, 'the set-up was retried', p)
                check(p.finish() == 3, 'exit status', p)
            finally:
                p.kill()
    return ran


def case_listen_fails(env):
    """listen failing: the message, no socket, and the program ends with its own status."""
    c = env.client
    p = started_program(env, env.work, preload=env.preload)
    try:
        c.request_start(p.pid)
        try:
            check(p.wait_for('attach: listen () failed: '), 'no listen message', p)
        finally:
            os.unlink(c.trigger_path(p.pid))
        check(not os.path.exists(c.socket_path(p.pid)), 'the socket file was left', p)
        check(p.finish() == 3, 'exit status', p)
    finally:
        p.kill()


def case_startup_agents(env):
    """--agent=: agents run in order before Main with their argument; failures exit 1."""
    missing = os.path.join(env.work, 'missing.dll')
    # agent options | status | output lines in order | marker
    table = [
        (['--agent=%s:x' % env.agent, '--agent=%s' % env.agent], 3,
         ['agent ran: [x]', 'agent ran: <none>', 'ready', 'done'], ['[x]', '<none>']),
        (['--agent=%s:a:b' % env.agent], 3, ['agent ran: [a:b]', 'ready'], ['[a:b]']),
        (['--agent=%s:x' % missing], 1, ["Cannot open agent assembly '%s': " % missing], []),
        (['--agent=%s:x' % env.noentry], 1, ["Assembly '%s' doesn't have an entry point." % env.noentry], []),
    ]
    for opts, status, lines, marker in table:
        work = tempfile.mkdtemp(dir=env.work)
        p = Program(env, work, agent_opts=opts)
        open(p.stop_file, 'w').close()
        try:
            got = p.proc.wait(120)
        finally:
            p.kill()
        out = p.output()
        check(got == status, '%s: exit status %d' % (opts, got), p)
        pos = 0
        for line in lines:
            at = out.find(line, pos)
            check(at >= 0, '%s: no "%s" in order' % (opts, line), p)
            pos = at + len(line)
        if status == 1:
            check('ready' not in out, '%s: Main ran after a failing agent' % opts, p)
        check(p.marker_lines() == marker, '%s: marker %r' % (opts, p.marker_lines()), p)


def case_client(env):
    """The client's string encoding: the runtime's length rule exactly, refusing what it cannot say."""
    c = env.client
    # length | encoded length bytes, or None when refused
    table = [(0, b'\x00'), (5, b'\x05'), (127, b'\x7f'), (128, None), (200, None), (32767, None),
             (0x8000, b'\x80\x00'), (0x8105, b'\x81\x05'), (0x8180, None), (0xFF7F, b'\xff\x7f'),
             (0xFF80, None), (65536, None)]
    for n, want in table:
        try:
            got = c.encode_length(n)
        except c.EncodingError:
            got = None
        check(got == want, 'length %d encoded as %r, expected %r' % (n, got, want))
    check(c.encode_string(None) == b'\x11', 'null string')
    check(c.encode_string('hello') == b'\x12\x05hello', 'string of 5')
    check(c.attach_message('a', None) == b'ORVA\x01\x00\x0c\x00\x00\x00\x12\x06attach\x12\x01a\x11', 'message')
    r = subprocess.run([sys.executable, env.client_path, str(os.getpid()), 'a.dll', 'x' * 200],
                       capture_output=True, text=True)
    check(r.returncode == 1 and 'cannot be sent' in r.stderr and not os.path.exists(c.trigger_path(os.getpid())),
          'the client did not refuse an unsendable argument first: %r' % (r.stderr,))


CASES = {
    'start': case_start,
    'bodies': case_bodies,
    'disabled': case_disabled,
    'refusals': case_refusals,
    'listen-fails': case_listen_fails,
    'startup-agents': case_startup_agents,
    'client': case_client,
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--orva', required=True)
    ap.add_argument('--emulator', required=True)
    ap.add_argument('--fixtures', required=True)
    ap.add_argument('--client', required=True)
    ap.add_argument('--preload')
    ap.add_argument('case', choices=sorted(CASES))
    a = ap.parse_args()
    try:
        pwd.getpwuid(os.getuid())
    except KeyError:
        print('skipped: the user has no password entry')
        return SKIP

    class Env:
        pass

    env = Env()
    env.orva, env.emulator, env.preload = a.orva, a.emulator, a.preload
    env.client_path = a.client
    env.client = load_client(a.client)
    env.waiter = os.path.join(a.fixtures, 'Waiter.exe')
    env.agent = os.path.join(a.fixtures, 'Agent.exe')
    env.noentry = os.path.join(a.fixtures, 'NoEntry.dll')
    env.work = tempfile.mkdtemp(prefix='orva-attach-test-')
    try:
        if a.case == 'client':
            ran = case_client(env)
        else:
            with UserDirectory(env.client.user_directory()):
                ran = CASES[a.case](env)
        if ran == 0:
            return SKIP
    except Failure as e:
        print('FAIL %s: %s' % (a.case, e))
        return 1
    finally:
        shutil.rmtree(env.work, ignore_errors=True)
    print('PASS %s' % a.case)
    return 0


if __name__ == '__main__':
    sys.exit(main())
