"""Second opinions on the encoder's work from Python's base64, quopri and binascii.

For every NAME.bin in the folder given as the only argument, writes Python's own
encodings of it (NAME.py.*) and Python's decodings of the encoder's output
(NAME.our.* into NAME.dec.*). The C++ test compares the files.
"""
import base64
import binascii
import pathlib
import quopri
import sys


def uu_encode(data):
    lines = [binascii.b2a_uu(data[i:i + 45], backtick=True) for i in range(0, len(data), 45)]
    return b"".join(lines) + b"`\n"


def uu_decode(text):
    out = []
    for line in text.replace(b"\r", b"").split(b"\n"):
        if not line:
            continue
        if line[:1] in (b"`", b" "):
            break
        out.append(binascii.a2b_uu(line))
    return b"".join(out)


def main(folder):
    for source in sorted(folder.glob("*.bin")):
        data = source.read_bytes()
        stem = source.with_suffix("")

        def put(kind, value):
            stem.with_name(stem.name + kind).write_bytes(value)

        def ours(kind):
            return stem.with_name(stem.name + ".our." + kind).read_bytes()

        if stem.name.startswith("text"):
            put(".py.quopri", quopri.encodestring(data))
            put(".dec.quopri", quopri.decodestring(ours("qp")))
            continue
        put(".py.b64", base64.b64encode(data))
        put(".py.b64lines", base64.encodebytes(data))
        put(".py.qp", binascii.b2a_qp(data, istext=False))
        put(".py.uu", uu_encode(data))
        put(".dec.b64", base64.b64decode(ours("b64")))
        put(".dec.qp", binascii.a2b_qp(ours("qp")))
        put(".dec.quopri", quopri.decodestring(ours("qp")))
        put(".dec.uu", uu_decode(ours("uu")))


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
