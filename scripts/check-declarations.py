#!/usr/bin/env python3
"""Checks that every function of ours has one type wherever it is declared or defined.

Reads the headers and sources of the given folders, collects the file-scope declarations and
definitions of functions that are not static, and compares their types after spelling them the
same way (parameter names dropped, the base library's typedefs and struct tags resolved). Two
disagreeing declarations of one name fail the check, because the linker joins C names without
looking at types and a caller then reads a result that was never returned.

Also reported: names declared in more than one file, and prototypes of other files' functions
typed into .cpp files (an owner's header should say each once). With --multi-allow and
--inline-allow these fail too, unless listed.

Usage: check-declarations.py [--allow FILE] [--multi-allow FILE] [--inline-allow FILE] [--quiet]
                             ROOT FOLDER...
--allow names a file of names (one a line, '#' comments) whose disagreements are known and listed
there; they are reported but do not fail. A listed name that no longer disagrees fails, so that
the list only shrinks. --multi-allow lists the names still declared in more than one file, and
--inline-allow the "file name" pairs of prototypes still typed into a source file, on the same
terms.
"""
import argparse
import os
import re
import sys

BASE_TYPEDEFS = {
    'gboolean': 'int', 'gint': 'int', 'gint32': 'int', 'int32_t': 'int',
    'guint': 'unsigned int', 'guint32': 'unsigned int', 'uint32_t': 'unsigned int',
    'gunichar': 'unsigned int', 'unsigned': 'unsigned int', 'signed': 'int',
    'gchar': 'char', 'guchar': 'unsigned char', 'guint8': 'unsigned char', 'uint8_t': 'unsigned char',
    'gint8': 'signed char', 'int8_t': 'signed char',
    'gshort': 'short', 'gint16': 'short', 'int16_t': 'short',
    'gushort': 'unsigned short', 'guint16': 'unsigned short', 'uint16_t': 'unsigned short',
    'gunichar2': 'unsigned short',
    'glong': 'long', 'gulong': 'unsigned long',
    'gint64': 'long long', 'int64_t': 'long long', 'guint64': 'unsigned long long',
    'uint64_t': 'unsigned long long',
    'gfloat': 'float', 'gdouble': 'double',
    'gsize': 'unsigned int', 'size_t': 'unsigned int', 'uintptr_t': 'unsigned int',
    'gssize': 'int', 'ssize_t': 'int', 'intptr_t': 'int', 'ptrdiff_t': 'int',
    'gpointer': 'void *', 'gconstpointer': 'const void *',
    '_Bool': 'bool',
}

KEYWORDS_NOT_NAMES = {
    'int', 'char', 'long', 'short', 'unsigned', 'signed', 'float', 'double', 'void', 'bool',
    'const', 'volatile', 'struct', 'enum', 'union', '__restrict', 'restrict',
}

# Words that may stand before a declaration without being part of its type.
SPECIFIERS = {'extern', 'inline', '__inline', '__inline__', 'static', 'constexpr', 'ORVA_API',
              'ORVAEG_NORETURN', '[[noreturn]]', '[[nodiscard]]', '[[maybe_unused]]'}

IDENT = r'[A-Za-z_][A-Za-z0-9_]*'


def strip_comments_and_strings(text):
    """Blanks out comments and the insides of string and character literals, keeping newlines."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c == '/' and i + 1 < n and text[i + 1] == '/':
            j = text.find('\n', i)
            j = n if j < 0 else j
            i = j
        elif c == '/' and i + 1 < n and text[i + 1] == '*':
            j = text.find('*/', i + 2)
            j = n if j < 0 else j + 2
            out.append(''.join('\n' if ch == '\n' else ' ' for ch in text[i:j]))
            i = j
        elif c == '"' or c == "'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == '\\' else 1
            # keep extern "C" readable
            lit = text[i:j + 1]
            out.append(lit if lit == '"C"' else c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return ''.join(out)


def strip_preprocessor(text):
    lines = text.split('\n')
    out = []
    cont = False
    for line in lines:
        stripped = line.lstrip()
        if cont or stripped.startswith('#'):
            cont = line.rstrip().endswith('\\')
            out.append('')
        else:
            out.append(line)
    return '\n'.join(out)


def remove_attributes(s):
    # __attribute__ ((...)) with nested parentheses
    while True:
        m = re.search(r'__attribute__\s*\(', s)
        if not m:
            break
        depth, j = 0, m.end() - 1
        while j < len(s):
            if s[j] == '(':
                depth += 1
            elif s[j] == ')':
                depth -= 1
                if depth == 0:
                    break
            j += 1
        s = s[:m.start()] + ' ' + s[j + 1:]
    s = re.sub(r'\[\[[^\]]*\]\]', ' ', s)
    s = re.sub(r'\b__asm__\s*\([^)]*\)', ' ', s)
    s = re.sub(r'\bnoexcept\b', ' ', s)
    return s


def scope(stack):
    """'' at file scope, None inside an anonymous namespace, else 'name::'."""
    names = [n for n in stack if n is not None]
    if '' in names:
        return None
    return ''.join(n + '::' for n in names)


def top_level_statements(text):
    """Yields (statement text, line, is_definition, scope) for the file scope, looking through
    extern "C" and namespace blocks."""
    stmt_start = 0
    i, n = 0, len(text)
    depth_stack = []  # the scopes that are not function bodies: None for extern "C", else a namespace name
    body_depth = 0
    line = 1
    buf = []
    buf_line = None
    while i < n:
        c = text[i]
        if c == '\n':
            line += 1
        if body_depth > 0:
            if c == '{':
                body_depth += 1
            elif c == '}':
                body_depth -= 1
            i += 1
            continue
        if c == '{':
            head = ''.join(buf)
            m = re.search(r'(extern\s+"C"|\bnamespace(\s+' + IDENT + r')?)\s*$', head)
            if m:
                depth_stack.append(None if m.group(1).startswith('extern') else (m.group(2) or '').strip())
                buf, buf_line = [], None
            else:
                yield head, buf_line or line, True, scope(depth_stack)
                buf, buf_line = [], None
                body_depth = 1
            i += 1
            continue
        if c == '}':
            if depth_stack:
                depth_stack.pop()
            buf, buf_line = [], None
            i += 1
            continue
        if c == ';':
            yield ''.join(buf), buf_line or line, False, scope(depth_stack)
            buf, buf_line = [], None
            i += 1
            continue
        if buf_line is None and not c.isspace():
            buf_line = line
        buf.append(c)
        i += 1


def split_params(s):
    parts, depth, cur = [], 0, []
    for c in s:
        if c in '(<[':
            depth += 1
        elif c in ')>]':
            depth -= 1
        if c == ',' and depth == 0:
            parts.append(''.join(cur))
            cur = []
        else:
            cur.append(c)
    parts.append(''.join(cur))
    return [p.strip() for p in parts if p.strip()]


class Canon:
    def __init__(self, typedefs):
        self.typedefs = dict(BASE_TYPEDEFS)
        self.typedefs.update(typedefs)

    def type_words(self, s):
        s = s.replace('*', ' * ').replace('&', ' & ').replace('[', ' [ ').replace(']', ' ] ')
        s = s.replace('(', ' ( ').replace(')', ' ) ').replace(',', ' , ')
        words = s.split()
        out = []
        k = 0
        while k < len(words):
            w = words[k]
            if w in ('struct', 'enum', 'union', 'class') and k + 1 < len(words):
                k += 1
                w = words[k]
            if w in ('unsigned', 'signed') and k + 1 < len(words) and words[k + 1] in ('int', 'char', 'short', 'long'):
                out.append(w)
                k += 1
                continue
            seen = set()
            while w in self.typedefs and w not in seen:
                seen.add(w)
                w = self.typedefs[w]
            out.extend(w.split())
            k += 1
        # "const T" and "T const" are one type
        text = ' '.join(out)
        text = re.sub(r'\bsigned (int|short|long)\b', r'\1', text)
        text = re.sub(r'\blong int\b', 'long', text)
        text = re.sub(r'\bshort int\b', 'short', text)
        text = re.sub(r'(\w+) const\b', r'const \1', text)
        return text

    def param(self, p):
        p = re.sub(r'=.*$', '', p).strip()  # default argument
        if p == 'void' or p == '...':
            return p
        # function pointer: ret (*name)(args)
        m = re.match(r'^(.*)\(\s*\*\s*(' + IDENT + r')?\s*\)\s*\((.*)\)\s*$', p)
        if m:
            args = ', '.join(self.param(a) for a in split_params(m.group(3)))
            return '%s (*)(%s)' % (self.type_words(m.group(1)), args)
        m = re.match(r'^(.*?)(' + IDENT + r')\s*((\[[^\]]*\]\s*)*)$', p)
        if m and m.group(2) not in KEYWORDS_NOT_NAMES:
            before = m.group(1).strip()
            if before and before not in ('const', 'volatile', 'struct', 'enum', 'union', 'unsigned', 'signed'):
                arrays = m.group(3)
                t = before + (' *' if arrays.strip() else '')
                return self.type_words(t)
        return self.type_words(p)

    def params(self, s):
        ps = split_params(s)
        if ps == ['void']:
            ps = []
        return '(' + ', '.join(self.param(p) for p in ps) + ')'


DECL_RE = re.compile(r'^(?P<ret>[^()=]*?[\s*&])(?P<name>' + IDENT + r')\s*\((?P<params>.*)\)\s*(?P<tail>[^()]*)$', re.S)


def object_macros(text):
    """The object-like macros a file defines whose text is only declaration words (extern,
    attributes, linkage), which a declaration may carry in front of its type."""
    macros = {}
    text = strip_comments_and_strings(text)
    for m in re.finditer(r'^\s*#\s*define\s+([A-Z][A-Z0-9_]*)(?:[ \t]+(.*))?$', text, re.M):
        body = (m.group(2) or '').strip()
        probe = remove_attributes(re.sub(r'\bextern\s+"C"', ' ', body))
        if not probe.strip() or re.fullmatch(r'(\s|extern|static|inline|ORVAEG_NORETURN)*', probe):
            macros[m.group(1)] = body
    return macros


def expand(stmt, macros):
    for _ in range(3):
        new = re.sub(r'\b[A-Z][A-Z0-9_]*\b', lambda m: macros.get(m.group(0), m.group(0)), stmt)
        if new == stmt:
            break
        stmt = new
    return stmt


def parse_file(path, text, macros):
    """Returns [(name, ret, params, line, is_definition, is_static)]."""
    macros = dict(macros)
    macros.update(object_macros(text))
    text = strip_preprocessor(strip_comments_and_strings(text))
    found = []
    for stmt, line, is_def, where in top_level_statements(text):
        s = remove_attributes(expand(stmt, macros))
        # a trailing function-like attribute macro, such as a printf-format marker
        s = re.sub(r'\)\s*[A-Z][A-Z0-9_]*\s*\([^()]*\)\s*$', ')', s.strip())
        s = re.sub(r'\bORVAEG_(BEGIN|END)_DECLS\b', ' ', s)
        s = re.sub(r'\bextern\s+"C"', ' extern ', s)
        s = ' '.join(s.split())
        if not s or 'typedef' in s.split() or s.startswith('using ') or s.startswith('template'):
            continue
        if 'operator' in s or '::' in s:
            continue
        m = DECL_RE.match(' ' + s)
        if not m:
            continue
        tail = m.group('tail').strip()
        if tail and not re.fullmatch(r'(const|override|final|\s)*', tail):
            continue
        words = m.group('ret').split()
        if not words:
            continue
        is_static = 'static' in words
        ret_words = [w for w in words if w not in SPECIFIERS and not w.startswith('ORVA_API')]
        if not ret_words:
            continue  # a call or a macro use at file scope, not a declaration
        ret = ' '.join(ret_words)
        if re.search(r'[^\w\s*&:<>,]', ret):
            continue
        params = m.group('params')
        # a variable initialised by a call, or a macro invocation, has no type words before the name
        if ret in ('return', 'else', 'do', 'case', 'goto', 'new', 'delete', 'sizeof'):
            continue
        if re.match(r'^[A-Z0-9_]+$', ret_words[-1]) and ret_words[-1] not in ('EXPORT',):
            # an all-capitals word is a macro (a declaration macro hides its own type)
            continue
        if where is None:
            is_static = True
        found.append(((where or '') + m.group('name'), ret, params, line, is_def, is_static))
    return found


def collect_typedefs(files):
    typedefs = {}
    for path, text in files:
        t = strip_preprocessor(strip_comments_and_strings(text))
        for m in re.finditer(r'\btypedef\s+(?:struct|union|enum)\s+(' + IDENT + r')\s+(' + IDENT + r')\s*;', t):
            if m.group(1) != m.group(2):
                typedefs[m.group(1)] = m.group(2)
        for m in re.finditer(r'\btypedef\s+((?:unsigned |signed |const )?' + IDENT + r'(?:\s*\*)*)\s*(' + IDENT + r')\s*;', t):
            src, dst = m.group(1).strip(), m.group(2)
            if src.split()[0] in ('struct', 'union', 'enum') or src == dst:
                continue
            if dst not in BASE_TYPEDEFS:
                typedefs[dst] = src
    return typedefs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--allow', help='file of names whose disagreement is known')
    ap.add_argument('--multi-allow', help='file of names still declared in more than one file')
    ap.add_argument('--inline-allow', help='file of "file name" prototypes still typed into sources')
    ap.add_argument('--quiet', action='store_true', help='print only what fails')
    ap.add_argument('root')
    ap.add_argument('folders', nargs='+')
    args = ap.parse_args()

    files = []
    for folder in args.folders:
        top = os.path.join(args.root, folder)
        for dirpath, dirnames, filenames in os.walk(top):
            dirnames.sort()
            for f in sorted(filenames):
                if f.endswith(('.h', '.cpp', '.c')):
                    p = os.path.join(dirpath, f)
                    with open(p, encoding='utf-8', errors='replace') as fh:
                        files.append((os.path.relpath(p, args.root), fh.read()))

    canon = Canon(collect_typedefs(files))
    macros = {}
    for path, text in files:
        if path.endswith('.h'):
            macros.update(object_macros(text))
    decls = {}  # name -> list of (file, line, signature, is_def)
    inline_prototypes = []
    for path, text in files:
        for name, ret, params, line, is_def, is_static in parse_file(path, text, macros):
            if is_static:
                continue
            sig = canon.type_words(ret) + ' ' + canon.params(params)
            decls.setdefault(name, []).append((path, line, sig, is_def))
            if path.endswith(('.cpp', '.c')) and not is_def:
                inline_prototypes.append((path, line, name))
    # a forward declaration of the file's own function is not a copy of another file's
    inline_prototypes = [p for p in inline_prototypes
                         if not any(d[0] == p[0] and d[3] for d in decls[p[2]])]

    def read_list(path):
        entries = set()
        if path:
            with open(path) as fh:
                for line in fh:
                    line = line.split('#', 1)[0].strip()
                    if line:
                        entries.add(' '.join(line.split()))
        return entries

    allowed = read_list(args.allow)

    failures, known = [], []
    for name in sorted(decls):
        sigs = {d[2] for d in decls[name]}
        if len(sigs) > 1:
            (known if name in allowed else failures).append(name)

    def show(name, out):
        for path, line, sig, is_def in decls[name]:
            print('  %s:%d: %s: %s%s' % (path, line, name, sig, ' (definition)' if is_def else ''), file=out)

    multi = sorted(n for n, ds in decls.items() if len({d[0] for d in ds if not d[3]}) > 1)
    listed_failures = []
    if args.multi_allow:
        listed = read_list(args.multi_allow)
        for name in multi:
            if name not in listed:
                listed_failures.append('error: %s is declared in more than one file: %s' % (
                    name, ', '.join(sorted({d[0] for d in decls[name] if not d[3]}))))
        for name in sorted(listed - set(multi)):
            listed_failures.append('error: %s is on the list of names declared more than once but is '
                                   'declared once now; take it off' % name)
    if args.inline_allow:
        listed = read_list(args.inline_allow)
        found = {'%s %s' % (path, name) for path, line, name in inline_prototypes}
        for path, line, name in inline_prototypes:
            if '%s %s' % (path, name) not in listed:
                listed_failures.append('error: %s:%d: %s is declared in a source file; include its owner\'s '
                                       'header instead' % (path, line, name))
        for entry in sorted(listed - found):
            listed_failures.append('error: %s is on the list of prototypes in source files but is gone; '
                                   'take it off' % entry)
    if not args.quiet:
        print('Functions declared in more than one file: %d' % len(multi))
        for name in multi:
            print('  %s: %s' % (name, ', '.join(sorted({d[0] for d in decls[name] if not d[3]}))))
        print('Prototypes typed into source files: %d' % len(inline_prototypes))
        for path, line, name in inline_prototypes:
            print('  %s:%d: %s' % (path, line, name))
    if known:
        print('Known disagreements (allow-list): %d' % len(known))
        for name in known:
            show(name, sys.stdout)
    stale = sorted(allowed - set(known))
    for name in stale:
        print('error: %s is on the allow-list but no longer disagrees; take it off' % name)
    for name in failures:
        print('error: %s is declared with types that disagree:' % name)
        show(name, sys.stdout)
    for line in listed_failures:
        print(line)
    return 1 if failures or stale or listed_failures else 0


if __name__ == '__main__':
    sys.exit(main())
