#!/usr/bin/env python3
"""Prints stored messages (FTS-0001 *.msg) readably: the header fields, then
the text with ^A for kludge marks, CR/LF shown where they stand, and any
other control byte in hex.

  dump_msg.py FILE...
"""

import signal
import struct
import sys

FIELDS = ("TimesRead DestNode OrigNode Cost OrigNet DestNet DestZone "
          "OrigZone DestPoint OrigPoint ReplyTo Attribute NextReply").split()


def cstring(data):
    return data.split(b"\0", 1)[0].decode("latin-1")


def show_text(text):
    out = []
    for byte in text:
        if byte == 1:
            out.append("^A")
        elif byte == 13:
            out.append("<CR>")
        elif byte == 10:
            out.append("<LF>\n")
        elif byte == 0:
            out.append("<NUL>")
        elif byte < 32 or byte > 126:
            out.append("<%02X>" % byte)
        else:
            out.append(chr(byte))
    return "".join(out).replace("<CR>", "<CR>\n").replace("<CR>\n<LF>",
                                                           "<CR><LF>")


def dump(path):
    with open(path, "rb") as f:
        data = f.read()
    print("== %s (%d bytes)" % (path, len(data)))
    if len(data) < 190:
        print("   (shorter than a header)")
        return
    print("   From: %s  To: %s  Subject: %s  Date: %s" % (
        cstring(data[0:36]), cstring(data[36:72]), cstring(data[72:144]),
        cstring(data[144:164])))
    words = struct.unpack("<13H", data[164:190])
    print("   " + "  ".join("%s=%d" % f for f in zip(FIELDS, words)))
    for line in show_text(data[190:]).split("\n"):
        print("   | " + line)


def main():
    # A reader that stops early (| head) ends this one as it ends cat: by
    # SIGPIPE, without a word, instead of a BrokenPipeError traceback.
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    for path in sys.argv[1:]:
        dump(path)


if __name__ == "__main__":
    main()
