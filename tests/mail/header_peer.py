"""Reads header lines, one per line, and prints what Python's
email.headerregistry makes of each: a line "= header line", then for a
Content-Type or Content-Disposition field one line "+ name<TAB>value" per
parameter, for any other field one line "+ decoded value"."""
import sys
from email.headerregistry import HeaderRegistry

registry = HeaderRegistry()
out = sys.stdout.buffer
for raw in open(sys.argv[1], encoding="utf-8"):
    line = raw.rstrip("\n")
    if not line:
        continue
    out.write(("= " + line + "\n").encode("utf-8"))
    name, _, value = line.partition(":")
    header = registry(name, value.strip())
    if name.lower() in ("content-type", "content-disposition"):
        for key, param in header.params.items():
            out.write(("+ %s\t%s\n" % (key, param)).encode("utf-8"))
    else:
        out.write(("+ " + str(header) + "\n").encode("utf-8"))
