"""Reads FTS-0001 type-2 packets: what a tosser hands the mailer to send.

A packet is a 58-byte header, then packed messages, each beginning with the
word 2, and two zero bytes at the end. All words are 16-bit little-endian.
The header gives the packet's origin and destination node; the zones and,
when the type-2+ capability word is valid, the points come from the
extension words. A packed message has a fixed 14-byte head (type, origin
and destination node and net, attribute, cost), a 20-byte date field, then
the to-name, from-name and subject and the text, each ended by a NUL.

    python3 packet_reader.py FILE...   prints every packet readably
"""

import dataclasses
import struct
import sys

HEADER_SIZE = 58
MESSAGE_TYPE = 2
# Type-2+ (FSC-0048) capability bit 0: the zone and point words at 46..53
# are valid.
CAPABILITY_TYPE2PLUS = 0x0001


class PacketError(ValueError):
    """The bytes are not a well-formed type-2 packet."""


@dataclasses.dataclass(frozen=True)
class Address:
    zone: int
    net: int
    node: int
    point: int = 0

    def __str__(self):
        text = f"{self.zone}:{self.net}/{self.node}"
        return text + (f".{self.point}" if self.point else "")


@dataclasses.dataclass
class PackedMessage:
    orig_net: int
    orig_node: int
    dest_net: int
    dest_node: int
    attribute: int
    cost: int
    date: bytes
    to_name: bytes
    from_name: bytes
    subject: bytes
    text: bytes

    def lines(self):
        """The text's lines, split at CR (a following LF belongs to it)."""
        lines = self.text.replace(b"\r\n", b"\r").split(b"\r")
        if lines and lines[-1] == b"":
            lines.pop()
        return lines

    def kludges(self):
        """Every ^A line anywhere in the text, without the ^A."""
        return [line[1:].decode("latin-1") for line in self.lines()
                if line.startswith(b"\x01")]

    def kludge(self, keyword):
        """The rest of the first ^A line whose first word is keyword (any
        case, a colon after it allowed), or None."""
        for line in self.kludges():
            word, _, rest = line.partition(" ")
            if word.rstrip(":").upper() == keyword.upper():
                return rest
        return None


@dataclasses.dataclass
class Packet:
    orig: Address
    dest: Address
    password: bytes
    type2plus: bool
    messages: list


def _words(data, offset, count):
    return struct.unpack_from(f"<{count}H", data, offset)


def _string(data, pos, limit, what):
    """A NUL-ended string at pos of at most limit bytes (None: no limit)."""
    end = data.find(b"\0", pos)
    if end < 0:
        raise PacketError(f"{what} at byte {pos} has no NUL before the end")
    if limit is not None and end - pos > limit:
        raise PacketError(f"{what} at byte {pos} is longer than {limit} bytes")
    return data[pos:end], end + 1


def read_header(data):
    if len(data) < HEADER_SIZE:
        raise PacketError(f"{len(data)} bytes: shorter than the "
                          f"{HEADER_SIZE}-byte header")
    (orig_node, dest_node, _year, _month, _day, _hour, _minute, _second,
     _baud, packet_type, orig_net, dest_net) = _words(data, 0, 12)
    if packet_type != 2:
        raise PacketError(f"packet type {packet_type}, not 2")
    password = data[26:34].rstrip(b"\0")
    orig_zone, dest_zone = _words(data, 34, 2)
    cap_valid = struct.unpack_from(">H", data, 40)[0]
    cap_word = struct.unpack_from("<H", data, 44)[0]
    type2plus = cap_word == cap_valid and cap_word & CAPABILITY_TYPE2PLUS
    orig_point = dest_point = 0
    if type2plus:
        zone2_orig, zone2_dest, orig_point, dest_point = _words(data, 46, 4)
        orig_zone = zone2_orig or orig_zone
        dest_zone = zone2_dest or dest_zone
    return Packet(Address(orig_zone, orig_net, orig_node, orig_point),
                  Address(dest_zone, dest_net, dest_node, dest_point),
                  password, bool(type2plus), [])


def read_packet(data):
    """Decodes a whole packet; raises PacketError for malformed bytes."""
    packet = read_header(data)
    pos = HEADER_SIZE
    while True:
        if pos + 2 > len(data):
            raise PacketError(f"packet ends at byte {len(data)} without the "
                              "two zero bytes that close it")
        (message_type,) = _words(data, pos, 1)
        if message_type == 0:
            break
        if message_type != MESSAGE_TYPE:
            raise PacketError(f"message at byte {pos} has type "
                              f"{message_type}, not 2")
        if pos + 34 > len(data):
            raise PacketError(f"message at byte {pos} is cut off in its head")
        (_, orig_node, dest_node, orig_net, dest_net, attribute,
         cost) = _words(data, pos, 7)
        date = data[pos + 14:pos + 34].rstrip(b"\0")
        at = pos + 34
        to_name, at = _string(data, at, 36, "to-name")
        from_name, at = _string(data, at, 36, "from-name")
        subject, at = _string(data, at, 72, "subject")
        text, at = _string(data, at, None, "text")
        packet.messages.append(PackedMessage(
            orig_net, orig_node, dest_net, dest_node, attribute, cost, date,
            to_name, from_name, subject, text))
        pos = at
    return packet


def read_packet_file(path):
    with open(path, "rb") as f:
        data = f.read()
    try:
        return read_packet(data)
    except PacketError as error:
        raise PacketError(f"{path}: {error}") from None


def describe(packet):
    out = [f"packet {packet.orig} -> {packet.dest}"
           f"{' (2+)' if packet.type2plus else ''}"]
    for m in packet.messages:
        out.append(f"  message {m.orig_net}/{m.orig_node} -> "
                   f"{m.dest_net}/{m.dest_node} attribute {m.attribute:#06x}"
                   f" subject {m.subject.decode('latin-1')!r}")
        for line in m.lines():
            out.append("    | " + line.decode("latin-1").replace("\x01", "^A"))
    return "\n".join(out)


def main(paths):
    for path in paths:
        print(f"== {path}")
        print(describe(read_packet_file(path)))


if __name__ == "__main__":
    main(sys.argv[1:])
