#!/usr/bin/env python3
"""Round trip of Dorvane through a real *.msg tosser (crashmail), run from
the shipped set-up in examples/crashmail/.

For each variant, in a scratch directory laid out as the set-up's file
system (the gate directory var/lib/ftn, the spool var/spool/ftn, the log
var/log/ftn), the set-up's files are copied into the gate directory and
their absolute paths are moved into the scratch directory; drive C is
mapped onto it, so dorvane.cfg's DOS paths need no change. A variant may
then add its switches. crashwrite makes netmail packets whose texts carry
DOMAIN kludges or an "@DOMAIN" first line (and, in one variant, echomail)
and puts them into crashmail's inbound; crashmail tosses them into the
netmail directory; dorvane (with SETLOCAL and KEEPKLUDGES) rewrites them;
crashmail scans the netmail directory and writes the outgoing packets, which
this script decodes and then removes, as a mailer would once it has sent
them; the packets for one OTHERNET node go to a crashmail of its own, which
must store the message in CP866 with its CHRS and MSGID lines. The
cycle runs twice, with a second batch of packets in the second cycle: every
message must leave exactly once, for the right node through the outbound
of the right domain, with the right kludges, and a message that must stay
(no DOMAIN line) must never leave.

    tests/tosser/roundtrip.py [--bin-dir DIR] [--setup DIR] [--keep]
                              [--variant NAME]...

DIR holds dorvane and dorvane-nodelist (default: found on PATH); when
dorvane-check is beside dorvane, each variant first checks that
dorvane-check --strict --dry-run passes the set-up as laid out, and each
cycle that its dry run tells every message's fate and writes nothing.
--setup names the set-up's directory (default: examples/crashmail; the
package test's round trip runs the installed copy). crashmail and
crashwrite come from PATH. Variants: gate, sent-kept,
killsent-highwater, no-setlocal, forceintl, echomail (see VARIANTS).
"""

import argparse
import dataclasses
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import packet_reader

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
# The shipped set-up, and where its README puts the gate directory (the
# home of the mailer's user), below the scratch root.
SETUP = os.path.normpath(os.path.join(HERE, "..", "..", "examples",
                                      "crashmail"))
GATE_DIR = os.path.join("var", "lib", "ftn")
# The zone of the AKA of crashmail's netmail area, and the outbound
# directory of each zone's domain (crashmail's 5D outbound).
NETMAIL_AREA_ZONE = 1
DOMAIN_OUTBOUND = {1: "fidonet", 7: "othernet.007"}
# The marker line of gated and returned mail: ^ADorvane 2.60 Release.
MARKER_KEYWORD, MARKER_REST = "Dorvane", "2.60 Release"
RETURN_NOTICE = b"The following message is being returned to you."
UNLISTED_REASON = (b"   Destination address on DOMAIN line not known to this "
                   b"gateway.")
# FTS-0001 attribute bits.
PRIVATE, SENT, KILL_SENT, LOCAL = 0x0001, 0x0008, 0x0080, 0x0100
# The names crashmail gives netmail packets in a BinkleyTerm outbound:
# net and node in hex, and the flavour (out: normal, cut/dut/hut: crash,
# direct, hold).
OUTBOUND_PACKET = re.compile(r"^([0-9a-f]{4})([0-9a-f]{4})\.[ocdh]ut$")
# A flow file (normal, crash, direct, hold), whose lines name the files to
# send: here the plain echomail packets crashmail writes for a NODE without
# a packer.
FLOW_FILE = re.compile(r"^([0-9a-f]{4})([0-9a-f]{4})\.[fcdh]lo$")
# crashmail's keywords that name a file, not a directory.
FILE_KEYWORDS = ("LOGFILE", "DUPEFILE", "STATSFILE")


# "Greetings from zone 1." in Russian, in the CP866 charset.
CP866_TEXT = "Привет из первой зоны.".encode("cp866")
# The receiving system: a crashmail at OTHERNET's 7:1/7 that tosses the
# packets the gateway's crashmail leaves for it.
RECEIVER = "7:1/7"


@dataclasses.dataclass
class Mail:
    """One test message: what crashwrite writes and where it must go."""
    subject: str
    sender: str  # 4D, as crashwrite's FROMADDR
    text: bytes  # lines ended by CR
    # gated, returned, forwarded, stays; echomail: echo-passed (sent on
    # while tossing, never in the netmail directory) or echo-gated (in the
    # netmail directory through BAD, its origin gated, never sent)
    fate: str
    dest: str = ""  # the packet's destination node, 4D
    kludges: dict = dataclasses.field(default_factory=dict)  # keyword: rest
    absent: tuple = ()  # kludge keywords that must not be there
    present: tuple = ()  # kludge keywords that must be there, any value
    contains: tuple = ()  # byte strings the text must hold
    lacks: tuple = ()  # byte strings the text must not hold
    msg_orig: tuple = ()  # the packed message's (net, node) of origin
    msg_dest: tuple = ()  # and of destination
    outcome: str = ""  # dorvane-check --dry-run's whole outcome, when given
    to: str = "1:100/200"  # crashwrite's TOADDR, the packet's destination
    area: str = ""  # echomail: crashwrite's AREA
    origin: str = ""  # echomail: crashwrite's ORIGIN text
    stored: str = ""  # echo-passed: the area's directory, below the root
    # crashwrite gives every message an INTL line; sent without one (taken
    # out of the packet), as from a node whose software writes none for
    # netmail within its zone
    without_intl: bool = False
    # Tossed by the receiving system (RECEIVER): the kludges its stored
    # message must show (keyword: rest), and byte strings its text must hold.
    received: dict = dataclasses.field(default_factory=dict)
    received_contains: tuple = ()

    def echomail(self):
        return bool(self.area)


# Sent in the first cycle.
FIRST_BATCH = [
    Mail("gated by kludge", "1:2/3",
         b"\x01DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\rHello Bob,\r\r"
         b"How are you?\r",
         "gated", dest="7:1/2",
         kludges={MARKER_KEYWORD: MARKER_REST, "DOMAIN": "OTHERNET 7:1/2.5 FIDONET 1:2/3",
                  "INTL": "7:1/2 7:10/20", "TOPT": "5"},
         absent=("FMPT",), present=("MSGID",),
         contains=(b">@DOMAIN FIDONET 1:2/3 OTHERNET 7:1/2.5",
                   b"Message gated by Dorvane 2.60 Release at:  OTHERNET "
                   b"7:10/20", b"Hello Bob,\r\rHow are you?\r"),
         lacks=(b"INTL 1:100/200 1:2/3",),
         msg_orig=(10, 20), msg_dest=(1, 2)),
    Mail("gated by first line", "1:2/3",
         b"@DOMAIN OTHERNET 7:1/7 FIDONET 1:2/3\rFor Dee, from the first "
         b"line.\r",
         "gated", dest="7:1/7",
         kludges={"DOMAIN": "OTHERNET 7:1/7 FIDONET 1:2/3",
                  "INTL": "7:1/7 7:10/20"},
         absent=("TOPT", "FMPT"), present=("MSGID",),
         contains=(b">@DOMAIN FIDONET 1:2/3 OTHERNET 7:1/7",
                   b"For Dee, from the first line.\r"),
         lacks=(b"\r@DOMAIN",),
         msg_orig=(10, 20), msg_dest=(1, 7)),
    # Without a zone, crashmail would send it to 1:1/2 (the netmail area's
    # zone): it takes zone 7 from the OTHERNET index record that lists it.
    Mail("gated without a zone", "1:2/4",
         b"@DOMAIN OTHERNET 1/2 FIDONET 1:2/4\rBob, in zone 7.\r",
         "gated", dest="7:1/2",
         kludges={"DOMAIN": "OTHERNET 7:1/2 FIDONET 1:2/4",
                  "INTL": "7:1/2 7:10/20"},
         absent=("TOPT", "FMPT"), present=("MSGID",),
         contains=(b">@DOMAIN FIDONET 1:2/4 OTHERNET 7:1/2\r",
                   b"Bob, in zone 7.\r"),
         lacks=(b"OTHERNET 1/2",),
         msg_orig=(10, 20), msg_dest=(1, 2),
         outcome="gated into OTHERNET, to 7:1/2 (zone 7 taken from the "
                 "nodelist index)"),
    Mail("returned, not listed", "1:2/3",
         b"@DOMAIN OTHERNET 7:99/99 FIDONET 1:2/3\rNobody is at 7:99/99.\r",
         "returned", dest="1:2/3",
         kludges={"INTL": "1:2/3 1:100/200"},
         absent=("DOMAIN", "TOPT", "FMPT", "MSGID"),
         contains=(RETURN_NOTICE, UNLISTED_REASON,
                   b"@DOMAIN OTHERNET 7:99/99 FIDONET 1:2/3\r"),
         msg_orig=(100, 200), msg_dest=(2, 3)),
    Mail("returned, domain not served", "1:2/4",
         b"\x01DOMAIN NOWHERENET 5:5/5 FIDONET 1:2/4\rNo gateway for it.\r",
         "returned", dest="1:2/4",
         kludges={"INTL": "1:2/4 1:100/200"},
         absent=("DOMAIN", "MSGID"),
         contains=(RETURN_NOTICE, b"No gateway for it.\r"),
         lacks=(UNLISTED_REASON,),
         msg_orig=(100, 200), msg_dest=(2, 4)),
    # From a node of OTHERNET to our address there, without INTL: crashmail
    # stores it with the header's zones (7 -> 7), and would send a return
    # without INTL in its netmail area's zone, to 1:1/2. The return names
    # the sender's zone in an INTL line of its own.
    Mail("returned across zones", "7:1/2",
         b"\x01DOMAIN FIDONET 1:9/9 OTHERNET 7:1/2\rIs 1:9/9 there?\r",
         "returned", dest="7:1/2", to="7:10/20", without_intl=True,
         kludges={MARKER_KEYWORD: MARKER_REST, "INTL": "7:1/2 7:10/20"},
         absent=("DOMAIN", "TOPT", "FMPT"),
         contains=(RETURN_NOTICE, UNLISTED_REASON, b"Is 1:9/9 there?\r"),
         msg_orig=(10, 20), msg_dest=(1, 2),
         outcome="returned to 7:1/2: destination not known to this gateway"),
    Mail("forwarded", "1:2/3",
         b"\x01DOMAIN WIDGETNET 9:9/9 FIDONET 1:2/3\rFor the widget people."
         b"\r",
         "forwarded", dest="1:300/400",
         kludges={"DOMAIN": "WIDGETNET 9:9/9 FIDONET 1:2/3",
                  "INTL": "1:300/400 1:100/200"},
         absent=(MARKER_KEYWORD, "TOPT", "FMPT"), present=("MSGID",),
         contains=(b"For the widget people.\r",),
         msg_orig=(100, 200), msg_dest=(300, 400)),
    # Russian text in CP866 with its CHRS kludge and its own MSGID (so
    # crashwrite writes none): KEEPKLUDGES carries both across, after the
    # gateway's kludges, and the receiving system stores them.
    Mail("gated in CP866", "1:2/3",
         b"\x01MSGID: 1:2/3 0badcafe\r\x01CHRS: CP866 2\r"
         b"\x01DOMAIN OTHERNET 7:1/7 FIDONET 1:2/3\r\x01TZUTC: 0300\r" +
         CP866_TEXT + b"\r",
         "gated", dest="7:1/7",
         kludges={MARKER_KEYWORD: MARKER_REST,
                  "DOMAIN": "OTHERNET 7:1/7 FIDONET 1:2/3",
                  "INTL": "7:1/7 7:10/20", "MSGID": "1:2/3 0badcafe",
                  "CHRS": "CP866 2", "TZUTC": "0300"},
         absent=("TOPT", "FMPT"),
         contains=(b"\x01INTL 7:1/7 7:10/20\r\n\x01MSGID: 1:2/3 0badcafe\r\n"
                   b"\x01CHRS: CP866 2\r\n\x01TZUTC: 0300\r\n"
                   b">@DOMAIN FIDONET 1:2/3 OTHERNET 7:1/7\r\n",
                   CP866_TEXT + b"\r"),
         lacks=(b"INTL 1:100/200 1:2/3",),
         msg_orig=(10, 20), msg_dest=(1, 7),
         received={"MSGID": "1:2/3 0badcafe", "CHRS": "CP866 2"},
         received_contains=(CP866_TEXT,)),
    Mail("no domain line", "1:2/3", b"Just for the sysop.\r", "stays"),
]

# Sent in the second cycle, when the first batch has left already.
SECOND_BATCH = [
    Mail("gated in the second cycle", "1:2/4",
         b"\x01DOMAIN OTHERNET 7:1/2 FIDONET 1:2/4\rSecond batch.\r",
         "gated", dest="7:1/2",
         kludges={"DOMAIN": "OTHERNET 7:1/2 FIDONET 1:2/4",
                  "INTL": "7:1/2 7:10/20"},
         absent=("TOPT",),
         contains=(b"Second batch.\r",),
         msg_orig=(10, 20), msg_dest=(1, 2)),
]

# Echomail from the OTHERNET link to the gateway's 7:10/20, sent with the
# first batch of the echomail variant: one message for an area with EXPORT
# lines, one for an area crashmail.prefs does not define.
ECHO_BATCH = [
    Mail("echo in a linked area", "7:1/2", b"Hello all, from zone 7.\r",
         "echo-passed", to="7:10/20", area="LINKED", origin="Far Away BBS",
         dest="1:300/400", stored="var/spool/ftn/echo/linked",
         contains=(b"AREA:LINKED\r", b"Hello all, from zone 7.\r",
                   b"\r * Origin: Far Away BBS (7:1/2"),
         lacks=(b"Dorvane", b"# Origin")),
    Mail("echo in an unknown area", "7:1/2", b"Is anybody there?\r",
         "echo-gated", to="7:10/20", area="UNLINKED", origin="Far Away BBS",
         contains=(b"AREA:UNLINKED\r", b"Is anybody there?\r",
                   b"\r # Origin: Far Away BBS (7:1/2.0)\r",
                   b"\r\n   @DOMAIN OTHERNET 7:1/2 <your address: domain "
                   b"z:n/n>\r\n",
                   b"\n * Origin: Dorvane Gate (FIDONET 1:100/200)\r\n")),
]

# What each variant changes in the set-up: crashmail switches appended to
# crashmail.prefs ("prefs") or taken out of it ("drop_prefs"), SETLOCAL dropped from dorvane.cfg ("setlocal"),
# crashmail's BAD area pointed at the netmail directory ("bad_in_netmail").
# "gate": each cycle is one run of the gate script; otherwise the test runs
# its steps one by one and looks between them.
VARIANTS = {
    # The set-up exactly as shipped, through its gate script: exported
    # messages with Kill/Sent are deleted (ALLOWKILLSENT), a forward stays
    # with Sent set.
    "gate": {"gate": True},
    # Step by step, with dorvane-check's dry run between the toss and
    # dorvane, and without ALLOWKILLSENT: exported messages stay in the
    # netmail directory with Sent set.
    "sent-kept": {"drop_prefs": ["ALLOWKILLSENT"]},
    # As shipped, step by step; 1.msg keeps a high-water mark.
    "killsent-highwater": {"prefs": ["MSG_HIGHWATER"]},
    # Without SETLOCAL nothing Dorvane rewrites is exported.
    "no-setlocal": {"setlocal": False},
    # FORCEINTL, to show why the set-up leaves it out: crashmail puts an
    # INTL line of its own, in the netmail area's zone, before the
    # gateway's.
    "forceintl": {"prefs": ["FORCEINTL"]},
    # Echomail to the gateway: an area with EXPORT lines sends it on while
    # tossing; BAD, pointed at the netmail directory (a trailing "/", since
    # crashmail refuses two areas with the same path), puts echomail of an
    # unknown area there.
    "echomail": {"prefs": ['AREA "LINKED" 7:10/20.0 MSG '
                           '"/var/spool/ftn/echo/linked"',
                           "EXPORT 7:1/2.0 1:300/400.0"],
                 "bad_in_netmail": True, "echomail": True},
}


# Arrives while the gate variant's first run holds the gate directory, after
# that run's toss: another start of the gate leaves it to the running one.
LATE = Mail("gated while a run went on", "1:2/4",
            b"\x01DOMAIN OTHERNET 7:1/7 FIDONET 1:2/4\rLate, but not left.\r",
            "gated", dest="7:1/7",
            kludges={"DOMAIN": "OTHERNET 7:1/7 FIDONET 1:2/4",
                     "INTL": "7:1/7 7:10/20"},
            contains=(b"Late, but not left.\r",),
            msg_orig=(10, 20), msg_dest=(1, 7))


def variant_batches(shape):
    """The batches of each cycle: one cycle without SETLOCAL (nothing
    leaves), the echomail beside the first batch in the echomail variant,
    the late message in the first cycle of the gate variant."""
    if not shape.get("setlocal", True):
        return [FIRST_BATCH]
    first = FIRST_BATCH + (ECHO_BATCH if shape.get("echomail") else []) + \
        ([LATE] if shape.get("gate") else [])
    return [first, SECOND_BATCH]


class Failures:
    def __init__(self, variant):
        self.variant = variant
        self.items = []

    def check(self, ok, what):
        if not ok:
            self.items.append(f"[{self.variant}] {what}")
        return ok


def parse_address(text):
    match = re.fullmatch(r"(\d+):(\d+)/(\d+)(?:\.(\d+))?", text)
    zone, net, node, point = match.groups()
    return packet_reader.Address(int(zone), int(net), int(node),
                                 int(point or 0))


def run(args, cwd, env=None, what=None):
    """Runs a program; its output is returned, and shown when it fails."""
    result = subprocess.run(args, cwd=cwd, env=env, capture_output=True,
                            stdin=subprocess.DEVNULL)
    output = (result.stdout + result.stderr).decode("latin-1")
    if result.returncode != 0:
        raise RuntimeError(f"{what or args[0]} exited with "
                           f"{result.returncode}:\n{output}")
    return output


def read_messages(directory):
    """The stored messages of a directory: file name -> (subject,
    attribute, bytes)."""
    found = {}
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        subject = data[72:144].split(b"\0")[0].decode("latin-1")
        (attribute,) = struct.unpack_from("<H", data, 186)
        found[name] = (subject, attribute, data)
    return found


def move_paths(prefs, config, root):
    """The set-up's absolute paths moved below root: every quoted absolute
    path of crashmail.prefs, and every host path (a word beginning with
    "/") of dorvane.cfg. Its DOS paths stay: drive C is mapped to root."""
    return (prefs.replace('"/', f'"{root}/'),
            re.sub(r"(?<=[ \t])/(?=\S)", lambda _: root + "/",
                   config))


def strip_intl(packet_path):
    """Takes every INTL line out of the messages of a packet (a packed
    message's text ends at its NUL, so nothing else needs to change)."""
    with open(packet_path, "rb") as f:
        data = f.read()
    with open(packet_path, "wb") as f:
        f.write(re.sub(rb"\x01INTL [^\r\0]*\r", b"", data))


class Scratch:
    """The scratch system: the set-up's files in the gate directory, the
    directories their paths name, the nodelist indexes, drive C mapped onto
    the scratch root."""

    def __init__(self, root, variant, bin_dir, setup):
        self.root = root
        shape = VARIANTS[variant]
        self.dorvane = os.path.join(bin_dir, "dorvane") if bin_dir else \
            shutil.which("dorvane")
        self.nodelist = os.path.join(bin_dir, "dorvane-nodelist") \
            if bin_dir else shutil.which("dorvane-nodelist")
        self.check = os.path.join(os.path.dirname(self.dorvane),
                                  "dorvane-check")
        self.env = dict(os.environ, DORVANE_DRIVE_C=root)
        if bin_dir:
            self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        self.gate_dir = os.path.join(root, GATE_DIR)
        # Every packet taken from the outbound: (destination, bytes).
        self.departed = []
        shutil.copytree(setup, self.gate_dir)
        self.prefs = os.path.join(self.gate_dir, "crashmail.prefs")
        config_path = os.path.join(self.gate_dir, "dorvane.cfg")
        with open(self.prefs) as f:
            prefs = f.read()
        with open(config_path) as f:
            config = f.read()
        for line in shape.get("drop_prefs", []):
            prefs = re.sub(rf"(?m)^{re.escape(line)}\n", "", prefs)
        prefs += "".join(line + "\n" for line in shape.get("prefs", []))
        self.killsent = bool(re.search(r"(?m)^ALLOWKILLSENT$", prefs))
        if not shape.get("setlocal", True):
            config = re.sub(r"(?m)^SETLOCAL\n", "", config)
        netmail = re.search(r'(?m)^NETMAIL "[^"]*" \S+ MSG "([^"]*)"', prefs)[1]
        if shape.get("bad_in_netmail"):
            prefs = re.sub(r'(?m)^(AREA "BAD" \S+ MSG )"[^"]*"',
                           lambda m: f'{m[1]}"{netmail}/"', prefs)
        prefs, config = move_paths(prefs, config, root)
        with open(self.prefs, "w") as f:
            f.write(prefs)
        with open(config_path, "w") as f:
            f.write(config)
        self.lay_out(prefs, config)

    def lay_out(self, prefs, config):
        """Makes the directories that crashmail.prefs names and compiles each
        served domain's nodelist into the directory its ADDRESS line names."""
        for line in prefs.splitlines():
            keyword = line.split(" ", 1)[0]
            for path in re.findall(r'"(/[^"]*)"', line):
                if keyword in FILE_KEYWORDS:
                    path = os.path.dirname(path)
                os.makedirs(path, exist_ok=True)
                if keyword == "INBOUND":
                    self.inbound = path
                elif keyword == "OUTBOUND":
                    self.outbound = os.path.dirname(path)
                elif keyword == "NETMAIL":
                    self.netmail_dir = path
                elif line.startswith('AREA "BAD" '):
                    self.bad_dir = path.rstrip("/")
        for domain, dos_path in re.findall(
                r"(?mi)^ADDRESS \S+@(\S+) ([A-Z]:\\\S*)", config):
            host = os.path.join(self.root, dos_path[3:].replace("\\", "/")
                                .lower())
            os.makedirs(host, exist_ok=True)
            run([self.nodelist, "-o", host,
                 os.path.join(FIXTURES, domain.lower() + ".lst")], self.root)

    def crashmail(self, *args):
        """crashmail in the gate directory, reading crashmail.prefs there."""
        return run(["crashmail", *args], self.gate_dir)

    def write_packets(self, batch):
        for mail in batch:
            text = os.path.join(self.root, "text.txt")
            with open(text, "wb") as f:
                f.write(mail.text)
            args = ["crashwrite", "DIR", self.inbound, "FROMNAME",
                    "Ann Sender", "FROMADDR", mail.sender, "TONAME",
                    "All" if mail.echomail() else "Gate Sysop",
                    "TOADDR", mail.to, "SUBJECT", mail.subject,
                    "TEXT", text]
            if mail.echomail():
                args += ["AREA", mail.area, "ORIGIN", mail.origin]
            before = set(os.listdir(self.inbound))
            if b"\x01MSGID" in mail.text:
                args.append("NOMSGID")
            run(args, self.root)
            os.remove(text)
            if mail.without_intl:
                for name in set(os.listdir(self.inbound)) - before:
                    strip_intl(os.path.join(self.inbound, name))

    def toss(self):
        return self.crashmail("TOSS")

    def gateway(self):
        return run([self.dorvane], self.gate_dir, env=self.env,
                   what="dorvane")

    def gate(self, env=None):
        """One run of the set-up's gate script, started from elsewhere (it
        goes to its own directory)."""
        return run(["sh", os.path.join(self.gate_dir, "gate")], self.root,
                   env=env or self.env, what="the gate script")

    def gate_on_terminal(self, failures):
        """One run of the gate on a terminal (script(1) gives it one):
        dorvane must not clear crashmail's report away, and its lines must
        come after crashmail's. The output, its line ends made plain."""
        result = subprocess.run(
            ["script", "-qfec", f"sh {os.path.join(self.gate_dir, 'gate')}",
             "/dev/null"], cwd=self.root, env=self.env, capture_output=True,
            stdin=subprocess.DEVNULL)
        output = result.stdout.decode("latin-1").replace("\r\n", "\n")
        if result.returncode != 0:
            raise RuntimeError(f"the gate on a terminal exited with "
                               f"{result.returncode}:\n{output}")
        failures.check("\x1b[" not in output,
                       f"the gate on a terminal wrote an escape sequence:\n"
                       f"{output!r}")
        toss = output.find("CrashMail")
        banner = output.find("Dorvane 2.60 Release")
        failures.check(0 <= toss < banner,
                       f"on a terminal, crashmail's report is not above the "
                       f"gateway's console:\n{output}")
        return output

    def gate_verdict(self, failures):
        """The gate's verdict on the mail alone, on the set-up as laid out
        with an empty inbound: a log that cannot be written does not stop
        the gateway (it says so on standard error); a line the gateway
        would skip does, and the gate says why on standard error."""
        config = os.path.join(self.gate_dir, "dorvane.cfg")
        with open(config) as f:
            saved = f.read()
        gate = ["sh", os.path.join(self.gate_dir, "gate")]
        cases = [
            ("a log that cannot be written",
             f"LOGFILE {self.root}/nowhere/dorvane.log\n", 0,
             ("dorvane: cannot open the log ",)),
            ("a keyword typo", "ADRESS 8:1/1@thirdnet C:\\NOWHERE\\\n", 1,
             ("gate: dorvane did not run in ",
              "  warning: line ", "Result: ")),
        ]
        try:
            for what, line, status, told in cases:
                with open(config, "w") as f:
                    f.write(saved + line)
                result = subprocess.run(gate, cwd=self.root, env=self.env,
                                        capture_output=True,
                                        stdin=subprocess.DEVNULL)
                out = result.stdout.decode("latin-1")
                err = result.stderr.decode("latin-1")
                failures.check(result.returncode == status,
                               f"the gate, with {what}, exited with "
                               f"{result.returncode}, not {status}:\n"
                               f"{out}{err}")
                for needle in told:
                    failures.check(needle in err, f"the gate, with {what}, "
                                   f"did not say {needle!r} on standard "
                                   f"error:\n{err}")
                ran = "Netmail Messages Actually Gated" in out
                failures.check(ran == (status == 0),
                               f"with {what}, the gate "
                               f"{'ran' if ran else 'did not run'} dorvane")
        finally:
            with open(config, "w") as f:
                f.write(saved)

    def held_gate(self, failures, late):
        """A run of the gate held after its first toss, while another start
        of the gate meets the lock and late's packet arrives: the held run
        must toss, gate and pack it before it ends. Its output."""
        shim = os.path.join(self.root, "shim")
        os.makedirs(shim)
        hold, held = os.path.join(shim, "hold"), os.path.join(shim, "held")
        with open(os.path.join(shim, "crashmail"), "w") as f:
            f.write(f"""#!/bin/sh
{shutil.which("crashmail")} "$@"
code=$?
if [ "$1" = TOSS ] && [ -e {hold} ]; then
  : >{held}
  while [ -e {hold} ]; do sleep 0.05; done
fi
exit $code
""")
        os.chmod(os.path.join(shim, "crashmail"), 0o755)
        open(hold, "w").close()
        env = dict(self.env, PATH=shim + os.pathsep + self.env["PATH"])
        first = subprocess.Popen(
            ["sh", os.path.join(self.gate_dir, "gate")], cwd=self.root,
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL)
        try:
            for _ in range(600):
                if os.path.exists(held) or first.poll() is not None:
                    break
                time.sleep(0.05)
            failures.check(os.path.exists(held),
                           "the held gate never reached its first toss")
            self.write_packets([late])
            inbound = sorted(os.listdir(self.inbound))
            output = self.gate()
            failures.check("another run is going on" in output,
                           f"the gate script, its directory locked, said:\n"
                           f"{output}")
            failures.check(sorted(os.listdir(self.inbound)) == inbound,
                           "the gate script tossed while its directory was "
                           "locked")
        finally:
            if os.path.exists(hold):
                os.remove(hold)
            out, _ = first.communicate(timeout=120)
        output = out.decode("latin-1")
        if first.returncode != 0:
            raise RuntimeError(f"the held gate exited with "
                               f"{first.returncode}:\n{output}")
        failures.check(not os.listdir(self.inbound),
                       f"the held gate ended with the inbound "
                       f"{os.listdir(self.inbound)}")
        shutil.rmtree(shim)
        return output

    def has_check(self):
        return os.access(self.check, os.X_OK)

    def strict_check(self):
        """dorvane-check --strict --dry-run: (status, output)."""
        result = subprocess.run([self.check, "--strict", "--dry-run"],
                                cwd=self.gate_dir, env=self.env,
                                capture_output=True, stdin=subprocess.DEVNULL)
        return result.returncode, (result.stdout +
                                   result.stderr).decode("latin-1")

    def dry_run(self):
        """dorvane-check --dry-run's outcome line of each message, by name;
        None when there is no dorvane-check beside dorvane."""
        if not self.has_check():
            return None
        output = run([self.check, "--dry-run"], self.gate_dir, env=self.env,
                     what="dorvane-check --dry-run")
        return dict(re.findall(r"(?m)^(\d+\.msg): (.*)$", output))

    def netmail(self):
        """The netmail directory: file name -> (subject, attribute, bytes)."""
        return read_messages(self.netmail_dir)

    def take_outbound(self, failures):
        """Decodes and removes every packet crashmail left for the mailer,
        in the outbound directories and through the flow files: a list of
        (packet or flow file, packet, message)."""
        sent = []
        out = self.outbound
        files = [os.path.join(directory, name)
                 for directory, _, names in sorted(os.walk(out))
                 for name in sorted(names)]
        flows = {}  # flow file -> the files it names
        for path in files:
            if FLOW_FILE.match(os.path.basename(path)):
                with open(path) as f:
                    flows[path] = [line.strip().lstrip("#^~-!@")
                                   for line in f if line.strip()]
        named = {p for listed in flows.values() for p in listed}
        for path in files:
            if path in named:
                continue
            name = os.path.basename(path)
            relative = os.path.relpath(path, out)
            match = OUTBOUND_PACKET.match(name) or FLOW_FILE.match(name)
            if not failures.check(match, f"unexpected file {relative} in "
                                  "the outbound"):
                continue
            zone_dir = os.path.basename(os.path.dirname(path))
            zone = int(zone_dir.rsplit(".", 1)[1], 16) \
                if "." in zone_dir else 1
            for packet_path in flows.get(path, [path]):
                packet = packet_reader.read_packet_file(packet_path)
                with open(packet_path, "rb") as f:
                    self.departed.append((packet.dest, f.read()))
                failures.check(
                    (zone, int(match[1], 16), int(match[2], 16)) ==
                    (packet.dest.zone, packet.dest.net, packet.dest.node),
                    f"{relative} holds a packet for {packet.dest}")
                for message in packet.messages:
                    sent.append((relative, packet, message))
                if packet_path != path:
                    os.remove(packet_path)
            os.remove(path)
        return sent


def totals(output):
    """The netmail gated, forwarded and echomail gated counts of dorvane's
    totals, summed over its runs."""
    found = [re.findall(rf"{label}: (\d+)", output) for label in (
        "Netmail Messages Actually Gated", "Domain Forwarded Messages",
        "Echomail Messages Actually Gated")]
    if not all(found):
        raise RuntimeError(f"dorvane printed no totals:\n{output}")
    return tuple(sum(map(int, counts)) for counts in found)


def expected_totals(batch):
    return (sum(m.fate == "gated" for m in batch),
            sum(m.fate == "forwarded" for m in batch),
            sum(m.fate == "echo-gated" for m in batch))


def in_netmail(mail):
    """Whether crashmail's toss puts the message into the netmail
    directory."""
    return mail.fate != "echo-passed"


def intl_lines(message):
    return [line.partition(" ")[2] for line in message.kludges()
            if line.partition(" ")[0].upper() == "INTL"]


def check_departure(failures, mail, sent, forceintl=False):
    """Checks how one message left: once, for its node, through the outbound
    of its domain, as rewritten."""
    mine = [(f, p, m) for f, p, m in sent
            if m.subject.decode("latin-1") == mail.subject]
    if not mail.dest:
        failures.check(not mine, f"'{mail.subject}' left, and must not: "
                       f"{[f for f, _, _ in mine]}")
        return
    if not failures.check(len(mine) == 1, f"'{mail.subject}' left "
                          f"{len(mine)} times, not once"):
        return
    relative, packet, message = mine[0]
    where = f"'{mail.subject}' ({relative})"
    dest = parse_address(mail.dest)
    failures.check(packet.dest == dest,
                   f"{where} left for {packet.dest}, not {dest}")
    failures.check(relative.split(os.sep)[0] == DOMAIN_OUTBOUND[dest.zone],
                   f"{where} left through the outbound of another domain, "
                   f"not {DOMAIN_OUTBOUND[dest.zone]}")
    if mail.echomail():
        # Sent on by crashmail from the area's AKA, which it was sent to.
        failures.check(str(packet.orig) == mail.to,
                       f"{where} packet comes from {packet.orig}, not "
                       f"{mail.to}")
        failures.check(message.kludge(MARKER_KEYWORD) is None,
                       f"{where} has the gateway's marker line")
    else:
        check_netmail_departure(failures, mail, where, packet, message,
                                forceintl)
    for needle in mail.contains:
        failures.check(needle in message.text, f"{where} text lacks {needle!r}")
    for needle in mail.lacks:
        failures.check(needle not in message.text,
                       f"{where} text holds {needle!r}")


def check_netmail_departure(failures, mail, where, packet, message,
                            forceintl):
    dest = parse_address(mail.dest)
    own = "7:10/20" if dest.zone == 7 else "1:100/200"
    failures.check(str(packet.orig) == own,
                   f"{where} packet comes from {packet.orig}, not {own}")
    failures.check((message.orig_net, message.orig_node) == mail.msg_orig and
                   (message.dest_net, message.dest_node) == mail.msg_dest,
                   f"{where} is addressed {message.orig_net}/"
                   f"{message.orig_node} -> {message.dest_net}/"
                   f"{message.dest_node}, not {mail.msg_orig} -> "
                   f"{mail.msg_dest}")
    kludges = dict(mail.kludges)
    if forceintl:
        # crashmail's own INTL line comes first, in its netmail area's zone
        # with the header's nets and nodes; the gateway's follows it.
        zone = NETMAIL_AREA_ZONE
        theirs = (f"{zone}:{mail.msg_dest[0]}/{mail.msg_dest[1]} "
                  f"{zone}:{mail.msg_orig[0]}/{mail.msg_orig[1]}")
        found = intl_lines(message)
        failures.check(found == [theirs, kludges.pop("INTL")],
                       f"{where} has the INTL lines {found}, not "
                       f"crashmail's {theirs!r} and then the gateway's")
    for keyword, rest in kludges.items():
        found = message.kludge(keyword)
        failures.check(found == rest, f"{where} ^A{keyword} is {found!r}, "
                       f"not {rest!r}")
    for keyword in mail.absent:
        found = message.kludge(keyword)
        failures.check(found is None,
                       f"{where} has ^A{keyword} {found!r}, and must not")
    for keyword in mail.present:
        failures.check(message.kludge(keyword) is not None,
                       f"{where} has no ^A{keyword}")
    marker = message.kludge(MARKER_KEYWORD) == MARKER_REST
    failures.check(marker == (mail.fate != "forwarded"),
                   f"{where} marker line {'present' if marker else 'missing'}")


class Cycle:
    """One cycle's batch and what the netmail directory held before it."""

    def __init__(self, number, batch, before):
        self.number = number
        self.batch = batch
        self.before = before

    def mail(self, subject):
        return next(m for m in self.batch if m.subject == subject)

    def check_new(self, failures, found, when, killsent=False):
        """The names that are new in found, checked against the messages
        that the toss puts into the netmail directory (and, after a scan
        with killsent, the scan does not delete)."""
        new = {n: v for n, v in found.items() if n not in self.before}
        failures.check(sorted(v[0] for v in new.values()) ==
                       sorted(m.subject for m in self.batch if in_netmail(m)
                              and not (killsent and
                                       m.fate in ("gated", "returned"))),
                       f"cycle {self.number}: {when}, the netmail directory "
                       f"has the new messages "
                       f"{sorted(v[0] for v in new.values())}")
        return new

    def check_earlier_kept(self, failures, found):
        """What earlier cycles left in the netmail directory (sent, marked,
        or plain) must not be rewritten again."""
        for name, value in self.before.items():
            failures.check(found.get(name) == value,
                           f"cycle {self.number}: {name} ('{value[0]}') "
                           "was rewritten again")

    def check_totals(self, failures, output):
        got = totals(output)
        failures.check(got == expected_totals(self.batch),
                       f"cycle {self.number}: dorvane gated, forwarded and "
                       f"gated echomail {got}, not "
                       f"{expected_totals(self.batch)}")


def run_variant(variant, bin_dir, root, setup=SETUP):
    failures = Failures(variant)
    scratch = Scratch(root, variant, bin_dir, setup)
    shape = VARIANTS[variant]
    setlocal = shape.get("setlocal", True)
    killsent = scratch.killsent
    batches = variant_batches(shape)
    if scratch.has_check():
        status, output = scratch.strict_check()
        failures.check(status == 0, "dorvane-check --strict --dry-run ended "
                       f"with status {status} on the set-up:\n{output}")
    left = {}  # subject -> cycle in which it left
    receiver = Receiver(root)
    for number, batch in enumerate(batches, start=1):
        cycle = Cycle(number, batch, scratch.netmail())
        if shape.get("gate"):
            if LATE in batch:
                # Before any packet: the verdict's runs toss what is there.
                scratch.gate_verdict(failures)
            scratch.write_packets([m for m in batch if m is not LATE])
            if LATE in batch:
                output = scratch.held_gate(failures, LATE)
            elif shutil.which("script"):
                output = scratch.gate_on_terminal(failures)
            else:
                output = scratch.gate()
            cycle.check_totals(failures, output)
            forwarded = output.count("Domain Forwarded Messages: 1")
            failures.check(LATE not in batch or forwarded == 1,
                           f"cycle {number}: the forward was forwarded "
                           f"{forwarded} times, not once")
            after = scratch.netmail()
            new = cycle.check_new(failures, after, "after the gate",
                                  killsent)
            cycle.check_earlier_kept(failures, after)
            sent = scratch.take_outbound(failures)
        else:
            scratch.write_packets(batch)
            scratch.toss()
            # What leaves while tossing: echomail of a linked area only.
            sent = scratch.take_outbound(failures)
            failures.check(
                sorted(m.subject.decode("latin-1") for _, _, m in sent) ==
                sorted(m.subject for m in batch if m.fate == "echo-passed"),
                f"cycle {number}: the toss itself sent "
                f"{sorted(m.subject for _, _, m in sent)}")
            check_stored_echomail(failures, scratch, batch)
            tossed = scratch.netmail()
            new = cycle.check_new(failures, tossed, "after the toss")
            check_dry_run(failures, cycle, scratch, new, tossed)
            cycle.check_totals(failures, scratch.gateway())
            rewritten = scratch.netmail()
            cycle.check_earlier_kept(failures, rewritten)
            if not setlocal:
                check_classic_attributes(failures, cycle, new, rewritten)
            scratch.crashmail("SCAN")
            sent += scratch.take_outbound(failures)
            after = scratch.netmail()
        for mail in batch:
            check_departure(failures, mail if setlocal else
                            dataclasses.replace(mail, dest=""), sent,
                            "FORCEINTL" in shape.get("prefs", []))
        for relative, _, message in sent:
            subject = message.subject.decode("latin-1")
            failures.check(subject not in left,
                           f"cycle {number}: '{subject}' left again "
                           f"({relative}), after cycle {left.get(subject)}")
            failures.check(any(m.subject == subject
                               for b in batches for m in b),
                           f"cycle {number}: unexpected message '{subject}' "
                           f"left ({relative})")
            left.setdefault(subject, number)
        if setlocal:
            check_after_scan(failures, cycle, new, after, killsent)
            check_received(failures, scratch, batch, receiver)
    if not shape.get("bad_in_netmail"):
        bad = os.listdir(scratch.bad_dir)
        failures.check(not bad, f"crashmail put messages into BAD: {bad}")
    return failures.items


class Receiver:
    """The receiving system: a crashmail of its own at RECEIVER, below the
    scratch root, with the gateway's 7:10/20 as its link."""

    def __init__(self, root):
        self.dir = os.path.join(root, "receiver")
        self.inbound = os.path.join(self.dir, "inbound")
        self.netmail_dir = os.path.join(self.dir, "netmail")
        for name in ("inbound", "out", "tmp", "netmail", "bad"):
            os.makedirs(os.path.join(self.dir, name))
        d = self.dir
        prefs = [
            'SYSOP "Dee Receiver"', f'LOGFILE "{d}/crashmail.log"',
            "LOGLEVEL 3", f'DUPEFILE "{d}/crashmail.dupes" 200',
            f'INBOUND "{d}/inbound"', f'OUTBOUND "{d}/out"',
            f'TEMPDIR "{d}/tmp"', f'CREATEPKTDIR "{d}/tmp"',
            f'PACKETDIR "{d}/out"', f'STATSFILE "{d}/crashmail.stats"',
            "DEFAULTZONE 7", f"AKA {RECEIVER}.0", 'DOMAIN "othernet"',
            'NODE 7:10/20.0 "" ""',
            f'NETMAIL "NETMAIL" {RECEIVER}.0 MSG "{d}/netmail"',
            f'AREA "BAD" {RECEIVER}.0 MSG "{d}/bad"']
        with open(os.path.join(d, "crashmail.prefs"), "w") as f:
            f.write("".join(line + "\n" for line in prefs))
        self.count = 0

    def toss(self, packets):
        """Tosses the packets as a mailer would hand them over; the stored
        netmail afterwards."""
        for data in packets:
            self.count += 1
            with open(os.path.join(self.inbound, f"{self.count:08x}.pkt"),
                      "wb") as f:
                f.write(data)
        run(["crashmail", "TOSS"], self.dir, what="the receiver's crashmail")
        return read_messages(self.netmail_dir)


def check_received(failures, scratch, batch, receiver):
    """The messages of batch that the receiving system gets: its crashmail
    tosses the packets left for it, and its stored message shows the
    kludges and text each must have."""
    mails = [m for m in batch if m.received or m.received_contains]
    packets = [data for dest, data in scratch.departed
               if str(dest) == RECEIVER]
    scratch.departed.clear()
    if not mails:
        return
    stored = receiver.toss(packets)
    for mail in mails:
        texts = [data[190:] for subject, _, data in stored.values()
                 if subject == mail.subject]
        where = f"'{mail.subject}' as the receiver stored it"
        if not failures.check(len(texts) == 1, f"'{mail.subject}' is "
                              f"{len(texts)} times in the receiver's "
                              "netmail directory, not once"):
            continue
        message = packet_reader.PackedMessage(0, 0, 0, 0, 0, 0, b"", b"",
                                              b"", b"", texts[0])
        for keyword, rest in mail.received.items():
            found = message.kludge(keyword)
            failures.check(found == rest, f"{where}: ^A{keyword} is "
                           f"{found!r}, not {rest!r}")
        for needle in mail.received_contains:
            failures.check(needle in texts[0], f"{where}: the text lacks "
                           f"{needle!r}")


def check_stored_echomail(failures, scratch, batch):
    """Echomail of a linked area is imported into the area's directory,
    without its AREA: line."""
    for mail in batch:
        if not mail.stored:
            continue
        texts = [data[190:] for subject, _, data in read_messages(
                     os.path.join(scratch.root, mail.stored)).values()
                 if subject == mail.subject]
        if failures.check(len(texts) == 1, f"'{mail.subject}' is "
                          f"{len(texts)} times in {mail.stored}, not once"):
            failures.check(b"AREA:" not in texts[0], f"'{mail.subject}' "
                           f"keeps its AREA: line in {mail.stored}")


# What dorvane-check --dry-run says of a message, by its fate.
DRY_RUN_OUTCOMES = {"gated": "gated into ", "forwarded": "forwarded to ",
                    "returned": "returned to ", "stays": "left alone",
                    "echo-gated": "echomail origin replaced"}


def check_dry_run(failures, cycle, scratch, new, tossed):
    """dorvane-check --dry-run on the tossed directory: it tells each new
    message's fate, calls the earlier cycle's messages left alone, and
    writes nothing."""
    outcomes = scratch.dry_run()
    if outcomes is None:
        return
    failures.check(scratch.netmail() == tossed,
                   f"cycle {cycle.number}: dorvane-check --dry-run changed "
                   "the netmail directory")
    for name, (subject, _, _) in tossed.items():
        mail = cycle.mail(subject) if name in new else None
        want = DRY_RUN_OUTCOMES[mail.fate if mail else "stays"]
        said = outcomes.get(name, "(nothing)")
        failures.check(said.startswith(want), f"cycle {cycle.number}: "
                       f"dorvane-check --dry-run says {name} ('{subject}'): "
                       f"{said}; expected {want}...")
        if mail and mail.outcome:
            failures.check(said == mail.outcome, f"cycle {cycle.number}: "
                           f"dorvane-check --dry-run says {name} "
                           f"('{subject}'): {said}; expected {mail.outcome}")


def check_classic_attributes(failures, cycle, new, rewritten):
    """Without SETLOCAL: 129 for gated and returned mail, the tossed word
    less Sent for forwarded mail, and no Local bit anywhere."""
    for name, (subject, tossed_attribute, _) in new.items():
        mail = cycle.mail(subject)
        attribute = rewritten[name][1]
        want = {"gated": PRIVATE | KILL_SENT, "returned": PRIVATE | KILL_SENT,
                "forwarded": tossed_attribute & ~SENT,
                "stays": tossed_attribute}[mail.fate]
        failures.check(attribute == want, f"'{subject}' has attribute "
                       f"{attribute:#06x} without SETLOCAL, not {want:#06x}")


def check_after_scan(failures, cycle, new, after, killsent):
    """What crashmail leaves in the netmail directory after its scan."""
    for name, (subject, _, _) in new.items():
        mail = cycle.mail(subject)
        if mail.fate in ("stays", "echo-gated"):
            if failures.check(name in after, f"cycle {cycle.number}: "
                              f"'{subject}' is gone from the netmail "
                              "directory"):
                data = after[name][2]
                for needle in mail.contains:
                    failures.check(needle in data, f"'{subject}' ({name}) "
                                   f"lacks {needle!r}")
                # Gated echomail keeps the word BAD gave it: no Local bit,
                # so crashmail's scan never exports it.
                failures.check(mail.fate != "echo-gated" or
                               not after[name][1] & LOCAL,
                               f"'{subject}' ({name}) has the Local bit")
            continue
        # Gated and returned mail carries Kill/Sent: deleted once sent
        # where crashmail may; forwarded mail keeps its own word (no
        # Kill/Sent from crashwrite) and so stays, marked Sent.
        gone = killsent and mail.fate != "forwarded"
        if gone:
            failures.check(name not in after, f"cycle {cycle.number}: "
                           f"'{subject}' was sent with Kill/Sent and is "
                           "still there")
        elif failures.check(name in after, f"cycle {cycle.number}: "
                            f"'{subject}' is gone from the netmail "
                            "directory"):
            failures.check(after[name][1] & SENT, f"cycle {cycle.number}: "
                           f"'{subject}' left but is not marked Sent")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", help="where dorvane and "
                        "dorvane-nodelist are (default: PATH)")
    parser.add_argument("--setup", default=SETUP,
                        help="the set-up's directory (default: %(default)s)")
    parser.add_argument("--keep", action="store_true",
                        help="keep the scratch directories")
    parser.add_argument("--variant", action="append", choices=VARIANTS,
                        help="run only this variant (repeatable)")
    args = parser.parse_args()
    for tool in ("crashmail", "crashwrite"):
        if not shutil.which(tool):
            sys.exit(f"roundtrip: {tool} is not on PATH (Debian package "
                     "crashmail)")
    bin_dir = os.path.abspath(args.bin_dir) if args.bin_dir else None
    for tool in ("dorvane", "dorvane-nodelist"):
        path = os.path.join(bin_dir, tool) if bin_dir else shutil.which(tool)
        if not path or not os.access(path, os.X_OK):
            sys.exit(f"roundtrip: {tool} not found"
                     f"{' in ' + bin_dir if bin_dir else ' on PATH'}")
    for name in ("dorvane.cfg", "crashmail.prefs", "gate"):
        if not os.path.isfile(os.path.join(args.setup, name)):
            sys.exit(f"roundtrip: the set-up {args.setup} has no {name}")
    all_failures = []
    for variant in args.variant or VARIANTS:
        root = tempfile.mkdtemp(prefix=f"dorvane-tosser-{variant}-")
        try:
            failures = run_variant(variant, bin_dir, root,
                                   os.path.abspath(args.setup))
        except (RuntimeError, packet_reader.PacketError) as error:
            failures = [f"[{variant}] {error}"]
        all_failures += failures
        if failures or args.keep:
            print(f"{variant}: {'FAILED' if failures else 'ok'}, scratch "
                  f"directory kept: {root}")
        else:
            print(f"{variant}: ok")
            shutil.rmtree(root)
    for failure in all_failures:
        print("FAIL " + failure)
    if all_failures:
        sys.exit(1)
    print("Tosser round trip: every message left once, as it should.")


if __name__ == "__main__":
    main()
