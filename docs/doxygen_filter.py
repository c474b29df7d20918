#!/usr/bin/python3
"""Doxygen input filter: the headers' own `//` comments as the reference's text.

The headers are commented in plain `//` lines, written for a reader of the
code. This turns, on the way into Doxygen only, the comment block above a
declaration into a `///` block, a comment after a member on its line into
`///<`, and a file's opening comment into its `@file` text. Comments inside
function bodies, above preprocessor lines or namespaces, and section marks
(`// --- ...`) stay plain. Characters Doxygen would read as commands or markup
are escaped (outside double quotes, where Doxygen takes the text as it is),
so the text appears as written. Lines are neither added nor
removed: Doxygen's line numbers stay the header's.
"""
import re
import sys

SPECIAL = re.compile(r'([\\@<>&$#%])')
QUOTED = re.compile(r'"(?:\\"|[^"\n])*"')
# A line that opens a namespace, class or enumeration (not a function that
# merely names a class in its template header or parameters).
SCOPE = re.compile(r'^\s*(template\s*<.*>\s*)?(inline\s+)?(namespace|class|struct|enum|union)\b')


def escape(text):
    """Text as Doxygen shows it written: special characters escaped, except
    inside a double-quoted span of the line, which Doxygen keeps as it is.
    The spans are found as Doxygen finds them, where \\" does not end one."""
    out = []
    last = 0
    for m in QUOTED.finditer(text):
        out.append(SPECIAL.sub(r'\\\1', text[last:m.start()]))
        out.append(m.group())
        last = m.end()
    out.append(SPECIAL.sub(r'\\\1', text[last:]))
    return ''.join(out)


def split_comment(line):
    """(code, comment) of a line: the comment after `//` outside literals."""
    quote = None
    i = 0
    while i < len(line):
        c = line[i]
        if quote:
            if c == '\\':
                i += 1
            elif c == quote:
                quote = None
        elif c in '"\'':
            # A digit separator (1'000) is no character literal.
            if c == "'" and i > 0 and line[i - 1].isalnum() and i + 1 < len(line) \
                    and line[i + 1].isalnum():
                pass
            else:
                quote = c
        elif line.startswith('//', i):
            return line[:i], line[i + 2:]
        i += 1
    return line, None


def strip_literals(code):
    return re.sub(r'"(\\.|[^"\\])*"|\'(\\.|[^\'\\])*\'', '""', code)


def is_plain(comment):
    body = comment.strip()
    return body.startswith('---') or body.startswith('clang-format') or body.startswith('/')


def documents(code):
    """Whether a comment block above this code line would document it."""
    text = code.strip()
    if not text or text.startswith('#') or text.startswith('}'):
        return False
    if re.match(r'(public|protected|private)\s*:', text):
        return False
    return not re.match(r'namespace\b', text)


def main():
    lines = open(sys.argv[1], encoding='utf-8').read().split('\n')
    out = list(lines)
    # Brace stack: True for a scope (namespace, class, enum), False for a body.
    stack = []
    in_body = False
    block = []  # indexes of the comment lines just above
    at_top = True
    for n, line in enumerate(lines):
        code, comment = split_comment(line)
        if comment is not None and not code.strip():
            if at_top:
                # The command ends the first line: a word after it on the
                # line would be taken for the file's name.
                out[n] = code + '/// ' + escape(comment.strip()) + (' @file' if n == 0 else '')
            elif not in_body and not is_plain(comment):
                block.append(n)
            else:
                # A section mark or a body's comment ends the block above.
                block = []
            continue
        at_top = False
        if block and not in_body and documents(code):
            for i in block:
                c, text = split_comment(lines[i])
                out[i] = c + '/// ' + escape(text.strip())
        block = []
        if comment is not None and not in_body and not is_plain(comment) \
                and code.rstrip().endswith((';', ',')) and documents(code):
            out[n] = code + '///< ' + escape(comment.strip())
        bare = strip_literals(code)
        for m in re.finditer(r'[{}]', bare):
            if m.group() == '{':
                before = bare[:m.start()]
                scope = not in_body and (SCOPE.search(before) is not None or
                                         (not before.strip() and n > 0 and
                                          SCOPE.search(strip_literals(
                                              split_comment(lines[n - 1])[0])) is not None))
                stack.append(scope)
            elif stack:
                stack.pop()
            in_body = any(not s for s in stack)
    sys.stdout.write('\n'.join(out))


if __name__ == '__main__':
    main()
