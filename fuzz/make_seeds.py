#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

The message seeds are real-shaped stored messages (FTS-0001: a 190-byte
header, then the text) for each thing the gateway does with the fuzzers'
fixed configuration (fuzz_world.cpp): gated into either domain, forwarded,
returned for both reasons, echomail gated or left alone, marked, already
sent, too short and too large. Regression inputs live beside the seeds as
regress-*; this script never touches them. Run it from anywhere.
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
A = "\x01"


def header(orig_net, orig_node, dest_net, dest_node, attribute=257,
           sender="Alice"):
    """The low bit of the sender's first letter turns KEEPKLUDGES on for
    fuzz_message: on for Alice (A is 0x41), off for Bert."""
    def text(value, width):
        data = value.encode("ascii")[:width - 1]
        return data + b"\0" * (width - len(data))
    return (text(sender, 36) + text("Bob", 36) + text("Greeting", 72) +
            text("22 Dec 26  04:00:00", 20) +
            struct.pack("<13H", 0, dest_node, orig_node, 0, orig_net,
                        dest_net, 0, 0, 0, 0, 0, attribute, 0))


def msg(head, text):
    return head + text.encode("latin-1")


TO_US = header(2, 3, 100, 200)
MESSAGES = {
    "gated-kludge": msg(TO_US, A + "INTL 1:100/200 1:2/3\r" + A +
                        "MSGID: 1:2/3 5f0e11aa\r" + A +
                        "DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\r"
                        "Hello Bob,\r\rHow are you?\r\0"),
    "gated-first-line-zone-gate": msg(
        TO_US, "@DOMAIN othernet 8:1/1 fidonet 1:2/3.4\r\nHi\r\n"),
    # Without a zone: it takes zone 8 from the OTHERNET record that lists
    # 1/1, and so goes to the zone gate.
    "gated-without-zone": msg(
        TO_US, A + "INTL 1:100/200 1:2/3\r"
        "@DOMAIN OTHERNET 1/1 FIDONET 1:2/3\rHi\r\0"),
    "gated-into-fidonet": msg(header(1, 2, 10, 20),
                              A + "DOMAIN FIDONET 1:105/6 OTHERNET 7:1/2\r"
                              + A + "FMPT 3\rText\r"),
    "gated-to-aka": msg(header(2, 3, 100, 201),
                        A + "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rHi\r"),
    "forwarded-unserved": msg(header(105, 6, 100, 200),
                              A + "INTL 1:100/200 1:105/6\r" + A +
                              "domain widgetnet 9:9/9 fidonet 1:105/6\r" + A +
                              "MSGID: 1:105/6 7f3e9a01\rHello\rmore text\r"),
    "forwarded-unlisted": msg(TO_US,
                              A + "DOMAIN OTHERNET 7:99/99 FIDONET 1:2/3\r"
                              "Where are you?\r"),
    "forwarded-then-first-line": msg(
        TO_US, A + "DOMAIN WIDGETNET 9:1/1 FIDONET 1:2/3\r"
        "@DOMAIN FIDONET 1:99/99 OTHERNET 7:1/2\rText\r"),
    "already-sent": msg(header(100, 200, 1, 2, 8 | 1),
                        "\r\n" + A + "DOMAIN WIDGETNET 9:9/9 FIDONET "
                        "1:105/6\r\n" + A + "INTL 2:300/400 1:100/200\r\n"
                        "Sent.\r"),
    "returned-unknown": msg(header(105, 6, 100, 200),
                            A + "INTL 1:100/200 1:105/6\r" + A + "FMPT 7\r"
                            "@DOMAIN FIDONET 1:99/99 OTHERNET 7:1/2\r"
                            "Is anybody there?\r\0"),
    "returned-not-served": msg(TO_US,
                               A + "DOMAIN FOONET 5:5/5 FIDONET 1:2/3\r"
                               "Anyone?\r"),
    "returned-bad-address": msg(TO_US,
                                A + "DOMAIN OTHERNET 7:x/2 FIDONET 1:2/3\r"
                                "Bad.\r"),
    "not-addressed-to-us": msg(header(2, 3, 5, 6),
                               A + "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r"
                               "Passing by\r"),
    "echomail-other-zone": msg(header(1, 2, 100, 200, 0),
                               "AREA:GENERAL\r" + A + "MSGID: 7:1/2 7f3e\r"
                               "Hello all\r--- Editor\r"
                               " * Origin: Far Away BBS (7:1/2)\r\0"),
    "echomail-intl-zone-list": msg(header(1, 2, 100, 200, 0),
                                   "AREA:TEST\r" + A + "INTL 1:1/1 3:5/5\r"
                                   "Body\r * Origin: Near (8:1/1)\r"
                                   "SEEN-BY: 1/1\r"),
    "echomail-own-zone": msg(header(1, 2, 100, 200, 0),
                             "AREA:LOCAL\rHi\r * Origin: Home (1:2/3)\r"),
    "echomail-no-zone": msg(header(1, 2, 100, 200, 0),
                            "AREA:LOCAL\rHi\r * Origin: Home (2/3.1)\r"),
    "echomail-unserved-zone": msg(header(1, 2, 100, 200, 0),
                                  "AREA:X\rHi\r * Origin: Far (9:1/1)\r"),
    "echomail-no-origin": msg(header(1, 2, 100, 200, 0),
                              "AREA:X\rHi\r--- Tear\r"),
    # Kludge lines KEEPKLUDGES keeps, above and below the DOMAIN line, among
    # those the writers replace; a line longer than the line reader's 255.
    "kept-forward": msg(header(105, 6, 100, 200),
                        A + "MSGID: 1:105/6 1\r" + A + "CHRS: CP866 2\r\n" +
                        A + "domain widgetnet 9:9/9 fidonet 1:105/6\r" + A +
                        "TOPT 3\n  " + A + "PID: x\x8d" + A + "SEEN: " +
                        "s" * 248 + " " + A + "tail\r" + A + "FLAGS DIR\r"
                        "Hello\r\0"),
    "kept-gated-first-line": msg(TO_US, A + "MSGID: 1:2/3 2\r" + A +
                                 "INTL 1:100/200 1:2/3\r"
                                 "@DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r" +
                                 A + "Dorvane 2.60 Release\r" + A +
                                 "TZUTC: 0300\rText\r\0"),
    "kept-returned": msg(TO_US, A + "MSGID: 1:2/3 3\r" + A + "REPLY: 1:2/3 "
                         "1\r" + A + "DOMAIN FOONET 5:5/5 FIDONET 1:2/3\r" +
                         A + "X-UNKNOWN\r" + A + "FMPT 4\r"),
    "not-kept-gated": msg(header(2, 3, 100, 200, sender="Bert"),
                          A + "MSGID: 1:2/3 4\r" + A +
                          "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r" + A +
                          "PID: y\rText\r\0"),
    "marked": msg(TO_US, "\r\n" + A + "Dorvane 2.60 Release\r\n" + A +
                  "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r\nDone\r\n"),
    "marked-other-gate": msg(TO_US, A + "UFGATE 1.0\r" + A +
                             "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\rDone\r"),
    "local": msg(TO_US, A + "INTL 1:100/200 1:2/3\rJust local mail.\r"),
    "header-only": header(2, 3, 100, 200),
    "too-short": header(2, 3, 100, 200)[:120],
    "lf-only-long-line": msg(TO_US, A + "DOMAIN OTHERNET 7:1/2 FIDONET "
                             "1:2/3\n" + "x" * 300 + "\n" + "\x8d" + "end"),
    "largest": msg(TO_US, A + "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r" +
                   "y" * (16384 - 190 - 38) + "\r"),
    "too-large": msg(TO_US, A + "DOMAIN OTHERNET 7:1/2 FIDONET 1:2/3\r" +
                     "z" * (16385 - 190 - 38) + "\r"),
}

CONFIGS = {
    "example": open(os.path.join(HERE, "..", "examples", "dorvane.cfg"),
                    "rb").read().replace(b"NODELIST\\", b"FIDO\\NODELIST\\")
    .replace(b"C:\\NETMAIL", b"C:\\FIDO\\NETMAIL"),
    "every-keyword": (
        "; all keywords\r\n"
        "address 1:100/200@fidonet C:\\FIDO\\NODELIST\\FIDONET\\ 2,3,$A ZG\r\n"
        "ADDRESS 7:10/20.5@othernet D:\\nodelist\\othernet 8\r\n"
        "AKA 1:100/201@fidonet\r\n"
        "FORWARD widgetnet 2:300/400.1@fidonet ZG\r\n"
        "FORWARD othernet 1:300/400@FIDONET\r\n"
        "NETMAILDIR C:\\FIDO\\NETMAIL\r\n"
        "INBOUND C:\\FIDO\\IN\r\n"
        "SETLOCAL\r\n"
        "KEEPKLUDGES\r\n"
        "ORIGIN  Two  blanks (kept)\r\n").encode("latin-1"),
    "bad-lines": (
        "ADDRESS 1:100/200 C:\\X\\\n"
        "ADDRESS 1:0/200@fidonet C:\\X\\\n"
        "ADDRESS 1:100/200@fidonet NODELIST\n"
        "ADDRESS 70000:1/1@big C:\\X\\\n"
        "AKA 1:1/1\n"
        "FORWARD\n"
        "FORWARD widgetnet 1:300/400@nowhere\n"
        "FORWARD widgetnet junk\n"
        "FROBNICATE 1 2 3\n"
        ";ADDRESS 1:2/3@commented C:\\X\\\n"
        "\tADDRESS 1:2/3@tabbed C:\\X\\\n"
        "ADDRESS 1:100/200@fidonet C:\\FIDO\\NODELIST\\FIDONET\\ "
        "1,2,3,4,5,6,7,8,9,10,11,12,x,,\n").encode("latin-1"),
    "host-netmail-dir": (
        "ADDRESS 1:100/200@fidonet C:\\FIDO\\NODELIST\\FIDONET\\\r"
        "NETMAILDIR /FIDO/NETMAIL\r").encode("latin-1"),
    "missing-nodelist": (
        "ADDRESS 7:10/20@othernet C:\\NOWHERE\\\r\n"
        "NETMAILDIR C:\\FIDO\\NETMAIL\r\n").encode("latin-1"),
    "unmapped-drive": (
        "ADDRESS 7:10/20@othernet Q:\\NODELIST\\\r\n"
        "NETMAILDIR C:\\FIDO\\NETMAIL\r\n").encode("latin-1"),
    "no-address": b"NETMAILDIR C:\\FIDO\\NETMAIL\r\nORIGIN x\r\n",
    "ctrl-z-and-long-line": (
        "ORIGIN " + "o" * 300 + "\r\n"
        "ADDRESS 1:100/200@fidonet C:\\FIDO\\NODELIST\\FIDONET\\\r\n"
        "\x1aADDRESS 7:10/20@othernet C:\\FIDO\\NODELIST\\OTHERNET\\\r\n"
    ).encode("latin-1"),
    "empty": b"",
}

WORDS = {
    "full-address": b"1:100/200.5@fidonet",
    "net-node": b"100/200",
    "hex-and-sign": b" -$7fFF:+12/ 0003.$ff@x",
    "overflow": b"65536:1/1",
    "big-number": b"2147483648",
    "largest-number": b"2147483647",
    "words": b"  DOMAIN othernet 7:1/2.5\tFIDONET  1:2/3\r\nnext",
    "cr-first": b"\rword two",
    "long-domain": b"1:2/3@" + b"d" * 60,
    "separators-only": b":/.@",
}


def write_all(target, items):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    for name, data in items.items():
        with open(os.path.join(directory, "seed-" + name), "wb") as out:
            out.write(data)


def main():
    write_all("fuzz_message", MESSAGES)
    write_all("fuzz_config", CONFIGS)
    write_all("fuzz_address", WORDS)


if __name__ == "__main__":
    main()
