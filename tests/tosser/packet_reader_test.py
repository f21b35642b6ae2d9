"""Tests of the packet reader on packets assembled here byte by byte, so
that a misread offset in the round trip's reader shows up on its own."""

import struct
import unittest

import packet_reader as pr


def header(orig=(1, 100, 200, 0), dest=(7, 1, 2, 0), type2plus=True,
           password=b"SECRET"):
    oz, onet, onode, opoint = orig
    dz, dnet, dnode, dpoint = dest
    h = struct.pack("<12H", onode, dnode, 2026, 11, 22, 4, 18, 47, 0, 2,
                    onet, dnet)
    h += bytes([0xFE, 0x01]) + password.ljust(8, b"\0")
    h += struct.pack("<HH", oz, dz)
    h += struct.pack("<H", 0)  # auxNet
    cap = 0x0001 if type2plus else 0
    h += struct.pack(">H", cap) + bytes([0, 7]) + struct.pack("<H", cap)
    h += struct.pack("<4H", oz, dz, opoint, dpoint) + b"\0" * 4
    assert len(h) == pr.HEADER_SIZE
    return h


def message(text, orig=(10, 20), dest=(1, 2), attribute=0x0181,
            to=b"Bob", frm=b"Ann", subject=b"hello"):
    m = struct.pack("<7H", 2, orig[1], dest[1], orig[0], dest[0], attribute, 0)
    m += b"22 Dec 26  04:18:37".ljust(20, b"\0")
    return m + to + b"\0" + frm + b"\0" + subject + b"\0" + text + b"\0"


class ReadPacketTest(unittest.TestCase):
    def test_header_addresses_and_points_of_a_type2plus_packet(self):
        p = pr.read_packet(header(orig=(7, 10, 20, 3), dest=(7, 1, 2, 5))
                           + b"\0\0")
        self.assertTrue(p.type2plus)
        self.assertEqual(p.orig, pr.Address(7, 10, 20, 3))
        self.assertEqual(p.dest, pr.Address(7, 1, 2, 5))
        self.assertEqual(p.password, b"SECRET")
        self.assertEqual(p.messages, [])

    def test_points_are_not_read_without_the_capability_word(self):
        data = bytearray(header(dest=(7, 1, 2, 5), type2plus=False) + b"\0\0")
        p = pr.read_packet(bytes(data))
        self.assertFalse(p.type2plus)
        self.assertEqual(p.dest, pr.Address(7, 1, 2, 0))

    def test_messages_fields_in_order(self):
        text = (b"\r\n\x01Dorvane 2.60 Release\r\n\x01INTL 7:1/2 7:10/20\r\n"
                b"\x01TOPT 5\r\nHello Bob,\r\r")
        data = (header() + message(text) +
                message(b"second\r", orig=(100, 200), dest=(2, 3),
                        attribute=0x0101, subject=b"two") + b"\0\0")
        p = pr.read_packet(data)
        self.assertEqual(len(p.messages), 2)
        first, second = p.messages
        self.assertEqual((first.orig_net, first.orig_node, first.dest_net,
                          first.dest_node), (10, 20, 1, 2))
        self.assertEqual(first.attribute, 0x0181)
        self.assertEqual(first.date, b"22 Dec 26  04:18:37")
        self.assertEqual((first.to_name, first.from_name, first.subject),
                         (b"Bob", b"Ann", b"hello"))
        self.assertEqual(first.text, text)
        self.assertEqual(first.kludge("INTL"), "7:1/2 7:10/20")
        self.assertEqual(first.kludge("topt"), "5")
        self.assertIsNone(first.kludge("FMPT"))
        self.assertEqual(first.lines(),
                         [b"", b"\x01Dorvane 2.60 Release",
                          b"\x01INTL 7:1/2 7:10/20", b"\x01TOPT 5",
                          b"Hello Bob,", b""])
        self.assertEqual((second.dest_net, second.dest_node,
                          second.subject), (2, 3, b"two"))

    def test_kludge_with_a_colon_after_its_keyword(self):
        m = pr.read_packet(header() + message(b"\x01MSGID: 1:2/3 abc\r")
                           + b"\0\0").messages[0]
        self.assertEqual(m.kludge("MSGID"), "1:2/3 abc")

    def test_malformed_packets_are_refused(self):
        good = header() + message(b"text\r") + b"\0\0"
        cases = {
            "short header": good[:40],
            "type 3 packet": good[:18] + struct.pack("<H", 3) + good[20:],
            "no end words": good[:-2],
            "message cut in its head": header() + message(b"x")[:20],
            "text without NUL": header() + message(b"text")[:-1],
            "message type 1": header() + struct.pack("<H", 1) + b"\0" * 40,
            "to-name too long": header() + message(b"t", to=b"x" * 37)
                                + b"\0\0",
        }
        for name, data in cases.items():
            with self.subTest(name):
                with self.assertRaises(pr.PacketError):
                    pr.read_packet(data)


if __name__ == "__main__":
    unittest.main()
