#!/usr/bin/env python3
"""Writes the bundled example: dorvane.cfg, a netmail directory holding one
message for each thing the gateway does, and the two nodelist indexes
(QNL_IDX.BBS: 7-byte records of zone, net, node as little-endian words and a
node-type byte).

Run it from anywhere; it writes next to itself. The files it makes are
committed, so this is only needed after changing it.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

CONFIG = """\
; Example gateway between FIDONET (zone 1) and OTHERNET (zone 7).
; Drive C is the example's own directory: DORVANE_DRIVE_C points there.
ADDRESS 1:100/200@fidonet C:\\NODELIST\\FIDONET\\
ADDRESS 7:10/20@othernet C:\\NODELIST\\OTHERNET\\
; Netmail for WIDGETNET, which this system does not serve, goes to its
; gateway in FIDONET.
FORWARD widgetnet 1:300/400@fidonet
NETMAILDIR C:\\NETMAIL
ORIGIN Dorvane Example Gate
; Gated, forwarded and returned netmail keeps its own kludge lines (MSGID,
; CHRS, ...) besides the ones the gateway writes.
KEEPKLUDGES
"""


def header(orig_net, orig_node, dest_net, dest_node, attribute,
           from_name, to_name, subject):
    def text(value, width):
        data = value.encode("ascii")[:width - 1]
        return data + b"\0" * (width - len(data))
    return (text(from_name, 36) + text(to_name, 36) + text(subject, 72) +
            text("22 Dec 26  04:00:00", 20) +
            struct.pack("<13H", 0, dest_node, orig_node, 0, orig_net,
                        dest_net, 0, 0, 0, 0, 0, attribute, 0))


A = "\x01"
MESSAGES = {
    # Addressed to us in FIDONET, with a DOMAIN kludge naming a node that
    # OTHERNET's index lists: gated into OTHERNET.
    "2.msg": (header(2, 3, 100, 200, 257, "Alice", "Bob", "Across"),
              A + "INTL 1:100/200 1:2/3\r" + A + "MSGID: 1:2/3 5f0e11aa\r" +
              A + "DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\r"
              "Hello Bob,\r\rHow are you?\r\0"),
    # WIDGETNET is not served here but has a FORWARD gateway: forwarded.
    "3.msg": (header(105, 6, 100, 200, 257, "Carol", "Dave", "Widgets"),
              A + "INTL 1:100/200 1:105/6\r" +
              A + "domain widgetnet 9:9/9 fidonet 1:105/6\r" +
              A + "MSGID: 1:105/6 7f3e9a01\rHello\rmore text\r\0"),
    # OTHERNET is served, but its index does not list 7:99/99 and there is
    # no FORWARD for it: returned to the sender with the reason.
    "4.msg": (header(105, 6, 100, 200, 257, "Erin", "Frank", "Lost"),
              A + "INTL 1:100/200 1:105/6\r" + A + "FMPT 7\r"
              "@DOMAIN OTHERNET 7:99/99 FIDONET 1:105/6\r"
              "Is anybody there?\r\0"),
    # Echomail from zone 7 (OTHERNET): origin line replaced.
    "5.msg": (header(1, 2, 100, 200, 0, "Grace", "All", "Hello"),
              "AREA:GENERAL\r" + A + "MSGID: 7:1/2 7f3e9a01\r"
              "Hello all\r--- Editor\r * Origin: Far Away BBS (7:1/2)\r\0"),
    # Local netmail without a DOMAIN line: left alone.
    "6.msg": (header(2, 3, 100, 200, 257, "Heidi", "Ivan", "Local"),
              A + "INTL 1:100/200 1:2/3\rJust local mail.\r\0"),
}

INDEXES = {
    "FIDONET": [(1, 1, 0, 1), (1, 100, 0, 3), (1, 100, 200, 0),
                (1, 105, 6, 0), (1, 2, 3, 0), (1, 300, 400, 0)],
    "OTHERNET": [(7, 7, 0, 1), (7, 10, 20, 0), (7, 1, 2, 0), (7, 1, 3, 0)],
}


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    write(os.path.join(HERE, "dorvane.cfg"), CONFIG.encode("ascii"))
    for name, (head, text) in MESSAGES.items():
        write(os.path.join(HERE, "netmail", name),
              head + text.encode("latin-1"))
    for domain, records in INDEXES.items():
        write(os.path.join(HERE, "nodelist", domain.lower(), "QNL_IDX.BBS"),
              b"".join(struct.pack("<3HB", *r) for r in records))


if __name__ == "__main__":
    main()
