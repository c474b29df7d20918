"""Reads address-list forms, one per line, and prints what Python's
email.headerregistry makes of each: a line "= form", then one line
"+ display name<TAB>bare address" per mailbox, groups flattened."""
import sys
from email.headerregistry import HeaderRegistry

registry = HeaderRegistry()
out = sys.stdout.buffer
for raw in open(sys.argv[1], encoding="utf-8"):
    form = raw.rstrip("\n")
    if not form:
        continue
    out.write(("= " + form + "\n").encode("utf-8"))
    header = registry("To", form)
    for group in header.groups:
        for address in group.addresses:
            line = "+ %s\t%s\n" % (address.display_name, address.addr_spec)
            out.write(line.encode("utf-8"))
