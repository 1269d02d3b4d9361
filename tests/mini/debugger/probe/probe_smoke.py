#!/usr/bin/env python3
"""Runs the value probe on one case and feeds its own output back.

As written, the output is not all valid input: pointers are written with their own tag but read
only as longs, and enums are written with their flag set but read only with it clear. Fed back
raw, exactly the fields holding those must fail; fed back the way a client sends them, every
field must decode and the managed check must pass.

probe_smoke.py EMULATOR PROBE FIXTURE CASE [PROBE ARGS...]
"""
import subprocess
import sys

TAG_NULL, TAG_TYPE, TAG_PARENT = 0xF0, 0xF1, 0xF2
FOUR = {0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0C, 0x0E, 0x12, 0x14, 0x1C, 0x1D, TAG_TYPE, TAG_PARENT}
EIGHT = {0x0A, 0x0B, 0x0D}
PTR, VTYPE, I8 = 0x0F, 0x11, 0x0A


def client_form(data, pos, out, changed):
    """Copies one value from data[pos:] to out as a client sends it; returns the next position."""
    tag = data[pos]
    pos += 1
    if tag == PTR:
        out.append(I8)
        changed.add('ptr')
        out.extend(data[pos:pos + 8])
        return pos + 8
    out.append(tag)
    if tag in FOUR:
        out.extend(data[pos:pos + 4])
        return pos + 4
    if tag in EIGHT:
        out.extend(data[pos:pos + 8])
        return pos + 8
    if tag in (TAG_NULL, 0x01):
        return pos
    if tag == VTYPE:
        if data[pos]:
            changed.add('enum')
        out.append(0)
        out.extend(data[pos + 1:pos + 9])
        count = int.from_bytes(data[pos + 5:pos + 9], 'big')
        pos += 9
        for _ in range(count):
            pos = client_form(data, pos, out, changed)
        return pos
    sys.exit('unknown tag 0x%02x' % tag)


def run(cmd, text):
    return subprocess.run(cmd, input=text, capture_output=True, text=True, timeout=120)


def main():
    emulator, probe, fixture, case = sys.argv[1:5]
    cmd = [emulator, probe, fixture, '--case', case] + sys.argv[5:]
    first = run(cmd, 'end\n')
    lines = first.stdout.splitlines()
    if not lines or not lines[0].startswith('type ') or 'end' not in lines:
        sys.exit('first run:\n' + first.stdout + first.stderr)
    fields = [l for l in lines[1:lines.index('end')]]
    raw, fixed, must_fail = [], [], set()
    for l in fields:
        _, name, hexval = l.split(' ')
        data = bytes.fromhex(hexval)
        out, changed = bytearray(), set()
        end = client_form(data, 0, out, changed)
        if end != len(data):
            sys.exit('%s: %d bytes left over' % (name, len(data) - end))
        raw.append(l)
        fixed.append('field %s %s' % (name, out.hex()))
        if changed:
            must_fail.add(name)

    again = run(cmd, '\n'.join(raw) + '\nend\n')
    failed = {l.split(' ')[1] for l in again.stdout.splitlines() if l.startswith('error ')}
    if failed != must_fail:
        sys.exit('raw output: failed %s, expected %s\n%s%s' % (sorted(failed), sorted(must_fail), again.stdout,
                                                                 again.stderr))
    last = run(cmd, '\n'.join(fixed) + '\nend\n')
    tail = last.stdout.splitlines()
    if last.returncode != 0 or tail[-1:] != ['check ok'] or any(l.startswith('error ') for l in tail):
        sys.exit('client form: %d\n%s%s' % (last.returncode, last.stdout, last.stderr))


if __name__ == '__main__':
    main()
