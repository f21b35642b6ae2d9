#!/usr/bin/env python3
"""Round trip of Dorvane through a real *.msg tosser (crashmail).

For each variant of crashmail's configuration, in a scratch directory:
crashwrite makes netmail packets whose texts carry DOMAIN kludges or an
"@DOMAIN" first line; crashmail tosses them into the netmail directory;
dorvane (with SETLOCAL) rewrites them; crashmail scans the netmail
directory and writes the outgoing packets, which this script decodes and
then removes, as a mailer would once it has sent them. The cycle runs twice,
with a second batch of packets in the second cycle: every message must leave
exactly once, for the right node, with the right kludges, and a message
that must stay (no DOMAIN line) must never leave.

    tests/tosser/roundtrip.py [--bin-dir DIR] [--keep] [--variant NAME]...

DIR holds dorvane and dorvane-nodelist (default: found on PATH); when
dorvane-check is beside dorvane, each cycle also checks that its dry run
tells every message's fate and writes nothing. crashmail and crashwrite come
from PATH. Variants: sent-kept, killsent-highwater, no-setlocal (see
VARIANTS).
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

import packet_reader

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")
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


@dataclasses.dataclass
class Mail:
    """One test message: what crashwrite writes and where it must go."""
    subject: str
    sender: str  # 4D, as crashwrite's FROMADDR
    text: bytes  # lines ended by CR
    fate: str  # gated, returned, forwarded, stays
    dest: str = ""  # the packet's destination node, 4D
    kludges: dict = dataclasses.field(default_factory=dict)  # keyword: rest
    absent: tuple = ()  # kludge keywords that must not be there
    contains: tuple = ()  # byte strings the text must hold
    lacks: tuple = ()  # byte strings the text must not hold
    msg_orig: tuple = ()  # the packed message's (net, node) of origin
    msg_dest: tuple = ()  # and of destination
    outcome: str = ""  # dorvane-check --dry-run's whole outcome, when given


# Sent in the first cycle.
FIRST_BATCH = [
    Mail("gated by kludge", "1:2/3",
         b"\x01DOMAIN OTHERNET 7:1/2.5 FIDONET 1:2/3\rHello Bob,\r\r"
         b"How are you?\r",
         "gated", dest="7:1/2",
         kludges={MARKER_KEYWORD: MARKER_REST, "DOMAIN": "OTHERNET 7:1/2.5 FIDONET 1:2/3",
                  "INTL": "7:1/2 7:10/20", "TOPT": "5"},
         absent=("FMPT",),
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
         absent=("TOPT", "FMPT"),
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
         absent=("TOPT", "FMPT"),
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
         absent=("DOMAIN", "TOPT", "FMPT"),
         contains=(RETURN_NOTICE, UNLISTED_REASON,
                   b"@DOMAIN OTHERNET 7:99/99 FIDONET 1:2/3\r"),
         msg_orig=(100, 200), msg_dest=(2, 3)),
    Mail("returned, domain not served", "1:2/4",
         b"\x01DOMAIN NOWHERENET 5:5/5 FIDONET 1:2/4\rNo gateway for it.\r",
         "returned", dest="1:2/4",
         kludges={"INTL": "1:2/4 1:100/200"},
         absent=("DOMAIN",),
         contains=(RETURN_NOTICE, b"No gateway for it.\r"),
         lacks=(UNLISTED_REASON,),
         msg_orig=(100, 200), msg_dest=(2, 4)),
    Mail("forwarded", "1:2/3",
         b"\x01DOMAIN WIDGETNET 9:9/9 FIDONET 1:2/3\rFor the widget people."
         b"\r",
         "forwarded", dest="1:300/400",
         kludges={"DOMAIN": "WIDGETNET 9:9/9 FIDONET 1:2/3",
                  "INTL": "1:300/400 1:100/200"},
         absent=(MARKER_KEYWORD, "TOPT", "FMPT"),
         contains=(b"For the widget people.\r",),
         msg_orig=(100, 200), msg_dest=(300, 400)),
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

# The crashmail switches of each variant, and whether dorvane runs with
# SETLOCAL.
VARIANTS = {
    # Exported messages stay in the netmail directory with Sent set.
    "sent-kept": {"prefs": [], "setlocal": True},
    # Exported messages with Kill/Sent are deleted; 1.msg keeps a high-water
    # mark.
    "killsent-highwater": {"prefs": ["ALLOWKILLSENT", "MSG_HIGHWATER"],
                           "setlocal": True},
    # Without SETLOCAL nothing Dorvane rewrites is exported.
    "no-setlocal": {"prefs": [], "setlocal": False},
}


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


class Scratch:
    """The scratch system: crashmail's directories, the gateway's
    configuration and nodelist indexes, drive C mapped onto it."""

    def __init__(self, root, variant, bin_dir):
        self.root = root
        self.variant = variant
        self.dorvane = os.path.join(bin_dir, "dorvane") if bin_dir else \
            shutil.which("dorvane")
        self.nodelist = os.path.join(bin_dir, "dorvane-nodelist") \
            if bin_dir else shutil.which("dorvane-nodelist")
        for sub in ("inbound", "out/fidonet", "tmp", "netmail", "bad",
                    "nodelist/fidonet", "nodelist/othernet", "packets"):
            os.makedirs(os.path.join(root, sub), exist_ok=True)
        with open(os.path.join(FIXTURES, "crashmail.prefs.in")) as f:
            prefs = f.read().replace("@DIR@", root)
        prefs += "".join(line + "\n" for line in VARIANTS[variant]["prefs"])
        self.prefs = os.path.join(root, "crashmail.prefs")
        with open(self.prefs, "w") as f:
            f.write(prefs)
        with open(os.path.join(FIXTURES, "dorvane.cfg")) as f:
            config = f.read()
        if not VARIANTS[variant]["setlocal"]:
            config = re.sub(r"(?m)^SETLOCAL\n", "", config)
        with open(os.path.join(root, "dorvane.cfg"), "w") as f:
            f.write(config)
        for domain in ("fidonet", "othernet"):
            run([self.nodelist, "-o", os.path.join(root, "nodelist", domain),
                 os.path.join(FIXTURES, domain + ".lst")], root)

    def crashmail(self, *args):
        return run(["crashmail", "SETTINGS", self.prefs, *args], self.root)

    def write_packets(self, batch):
        packets = os.path.join(self.root, "packets")
        for mail in batch:
            text = os.path.join(self.root, "text.txt")
            with open(text, "wb") as f:
                f.write(mail.text)
            run(["crashwrite", "DIR", packets, "FROMNAME", "Ann Sender",
                 "FROMADDR", mail.sender, "TONAME", "Gate Sysop",
                 "TOADDR", "1:100/200", "SUBJECT", mail.subject,
                 "TEXT", text], self.root)
            os.remove(text)

    def toss(self):
        return self.crashmail("TOSSDIR", os.path.join(self.root, "packets"),
                              "NOSECURITY")

    def gateway(self):
        env = dict(os.environ, DORVANE_DRIVE_C=self.root)
        return run([self.dorvane], self.root, env=env, what="dorvane")

    def dry_run(self):
        """dorvane-check --dry-run's outcome line of each message, by name;
        None when there is no dorvane-check beside dorvane."""
        check = os.path.join(os.path.dirname(self.dorvane), "dorvane-check")
        if not os.access(check, os.X_OK):
            return None
        env = dict(os.environ, DORVANE_DRIVE_C=self.root)
        output = run([check, "--dry-run"], self.root, env=env,
                     what="dorvane-check --dry-run")
        return dict(re.findall(r"(?m)^(\d+\.msg): (.*)$", output))

    def netmail(self):
        """The netmail directory: file name -> (subject, attribute, bytes)."""
        found = {}
        directory = os.path.join(self.root, "netmail")
        for name in sorted(os.listdir(directory)):
            with open(os.path.join(directory, name), "rb") as f:
                data = f.read()
            subject = data[72:144].split(b"\0")[0].decode("latin-1")
            (attribute,) = struct.unpack_from("<H", data, 186)
            found[name] = (subject, attribute, data)
        return found

    def take_outbound(self, failures):
        """Decodes and removes every packet crashmail left for the mailer:
        a list of (packet file, packet, message)."""
        sent = []
        out = os.path.join(self.root, "out")
        for directory, _, names in sorted(os.walk(out)):
            for name in sorted(names):
                path = os.path.join(directory, name)
                relative = os.path.relpath(path, out)
                match = OUTBOUND_PACKET.match(name)
                if not failures.check(match, f"unexpected file {relative} in "
                                      "the outbound"):
                    continue
                packet = packet_reader.read_packet_file(path)
                zone_dir = os.path.basename(directory)
                zone = int(zone_dir.rsplit(".", 1)[1], 16) \
                    if "." in zone_dir else 1
                failures.check(
                    (zone, int(match[1], 16), int(match[2], 16)) ==
                    (packet.dest.zone, packet.dest.net, packet.dest.node),
                    f"{relative} holds a packet for {packet.dest}")
                for message in packet.messages:
                    sent.append((relative, packet, message))
                os.remove(path)
        return sent


def totals(output):
    """The gated and forwarded counts of dorvane's totals."""
    gated = re.search(r"Netmail Messages Actually Gated: (\d+)", output)
    forwarded = re.search(r"Domain Forwarded Messages: (\d+)", output)
    if not gated or not forwarded:
        raise RuntimeError(f"dorvane printed no totals:\n{output}")
    return int(gated[1]), int(forwarded[1])


def check_departure(failures, mail, sent):
    """Checks how one message left: once, for its node, as rewritten."""
    mine = [(f, p, m) for f, p, m in sent
            if m.subject.decode("latin-1") == mail.subject]
    if mail.fate == "stays" or not mail.dest:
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
    own = "7:10/20" if dest.zone == 7 else "1:100/200"
    failures.check(str(packet.orig) == own,
                   f"{where} packet comes from {packet.orig}, not {own}")
    failures.check((message.orig_net, message.orig_node) == mail.msg_orig and
                   (message.dest_net, message.dest_node) == mail.msg_dest,
                   f"{where} is addressed {message.orig_net}/"
                   f"{message.orig_node} -> {message.dest_net}/"
                   f"{message.dest_node}, not {mail.msg_orig} -> "
                   f"{mail.msg_dest}")
    for keyword, rest in mail.kludges.items():
        found = message.kludge(keyword)
        failures.check(found == rest, f"{where} ^A{keyword} is {found!r}, "
                       f"not {rest!r}")
    for keyword in mail.absent:
        found = message.kludge(keyword)
        failures.check(found is None,
                       f"{where} has ^A{keyword} {found!r}, and must not")
    marker = message.kludge(MARKER_KEYWORD) == MARKER_REST
    failures.check(marker == (mail.fate != "forwarded"),
                   f"{where} marker line {'present' if marker else 'missing'}")
    for needle in mail.contains:
        failures.check(needle in message.text, f"{where} text lacks {needle!r}")
    for needle in mail.lacks:
        failures.check(needle not in message.text,
                       f"{where} text holds {needle!r}")


def expected_totals(batch):
    return (sum(m.fate == "gated" for m in batch),
            sum(m.fate == "forwarded" for m in batch))


def run_variant(variant, bin_dir, root):
    failures = Failures(variant)
    scratch = Scratch(root, variant, bin_dir)
    setlocal = VARIANTS[variant]["setlocal"]
    killsent = "ALLOWKILLSENT" in VARIANTS[variant]["prefs"]
    batches = [FIRST_BATCH, SECOND_BATCH] if setlocal else [FIRST_BATCH]
    left = {}  # subject -> cycle in which it left
    for cycle, batch in enumerate(batches, start=1):
        before = scratch.netmail()
        scratch.write_packets(batch)
        scratch.toss()
        tossed = scratch.netmail()
        new = {n: v for n, v in tossed.items() if n not in before}
        failures.check(sorted(v[0] for v in new.values()) ==
                       sorted(m.subject for m in batch),
                       f"cycle {cycle}: crashmail tossed "
                       f"{sorted(v[0] for v in new.values())}")
        check_dry_run(failures, cycle, scratch, batch, new, tossed)
        gated, forwarded = totals(scratch.gateway())
        failures.check((gated, forwarded) == expected_totals(batch),
                       f"cycle {cycle}: dorvane gated {gated} and forwarded "
                       f"{forwarded}, not {expected_totals(batch)}")
        rewritten = scratch.netmail()
        # What was left in the netmail directory by the cycle before (sent,
        # marked, or plain) must not be rewritten again.
        for name, value in before.items():
            failures.check(rewritten.get(name) == value,
                           f"cycle {cycle}: dorvane rewrote {name} "
                           f"('{value[0]}') again")
        if not setlocal:
            check_classic_attributes(failures, batch, new, rewritten)
        scratch.crashmail("SCAN")
        sent = scratch.take_outbound(failures)
        for mail in batch:
            check_departure(failures, mail if setlocal else
                            dataclasses.replace(mail, dest=""), sent)
        for relative, _, message in sent:
            subject = message.subject.decode("latin-1")
            failures.check(subject not in left,
                           f"cycle {cycle}: '{subject}' left again "
                           f"({relative}), after cycle {left.get(subject)}")
            failures.check(any(m.subject == subject
                               for b in batches for m in b),
                           f"cycle {cycle}: unexpected message '{subject}' "
                           f"left ({relative})")
            left.setdefault(subject, cycle)
        if setlocal:
            check_after_scan(failures, cycle, batch, new, scratch.netmail(),
                             killsent)
    bad = os.listdir(os.path.join(root, "bad"))
    failures.check(not bad, f"crashmail put messages into BAD: {bad}")
    return failures.items


# What dorvane-check --dry-run says of a message, by its fate.
DRY_RUN_OUTCOMES = {"gated": "gated into ", "forwarded": "forwarded to ",
                    "returned": "returned to ", "stays": "left alone"}


def check_dry_run(failures, cycle, scratch, batch, new, tossed):
    """dorvane-check --dry-run on the tossed directory: it tells each new
    message's fate, calls the earlier cycle's messages left alone, and
    writes nothing."""
    outcomes = scratch.dry_run()
    if outcomes is None:
        return
    failures.check(scratch.netmail() == tossed,
                   f"cycle {cycle}: dorvane-check --dry-run changed the "
                   "netmail directory")
    for name, (subject, _, _) in tossed.items():
        if name in new:
            mail = next(m for m in batch if m.subject == subject)
            want = DRY_RUN_OUTCOMES[mail.fate]
        else:
            want = DRY_RUN_OUTCOMES["stays"]
        said = outcomes.get(name, "(nothing)")
        failures.check(said.startswith(want), f"cycle {cycle}: dorvane-check "
                       f"--dry-run says {name} ('{subject}'): {said}; "
                       f"expected {want}...")
        if name in new and mail.outcome:
            failures.check(said == mail.outcome, f"cycle {cycle}: "
                           f"dorvane-check --dry-run says {name} "
                           f"('{subject}'): {said}; expected {mail.outcome}")


def check_classic_attributes(failures, batch, new, rewritten):
    """Without SETLOCAL: 129 for gated and returned mail, the tossed word
    less Sent for forwarded mail, and no Local bit anywhere."""
    for name, (subject, tossed_attribute, _) in new.items():
        mail = next(m for m in batch if m.subject == subject)
        attribute = rewritten[name][1]
        want = {"gated": PRIVATE | KILL_SENT, "returned": PRIVATE | KILL_SENT,
                "forwarded": tossed_attribute & ~SENT,
                "stays": tossed_attribute}[mail.fate]
        failures.check(attribute == want, f"'{subject}' has attribute "
                       f"{attribute:#06x} without SETLOCAL, not {want:#06x}")


def check_after_scan(failures, cycle, batch, new, after, killsent):
    """What crashmail leaves in the netmail directory after its scan."""
    for name, (subject, _, _) in new.items():
        mail = next(m for m in batch if m.subject == subject)
        if mail.fate == "stays":
            failures.check(name in after, f"cycle {cycle}: '{subject}' "
                           "is gone from the netmail directory")
            continue
        # Gated and returned mail carries Kill/Sent: deleted once sent
        # where crashmail may; forwarded mail keeps its own word (no
        # Kill/Sent from crashwrite) and so stays, marked Sent.
        gone = killsent and mail.fate != "forwarded"
        if gone:
            failures.check(name not in after, f"cycle {cycle}: '{subject}' "
                           "was sent with Kill/Sent and is still there")
        elif failures.check(name in after, f"cycle {cycle}: '{subject}' "
                            "is gone from the netmail directory"):
            failures.check(after[name][1] & SENT, f"cycle {cycle}: "
                           f"'{subject}' left but is not marked Sent")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir", help="where dorvane and "
                        "dorvane-nodelist are (default: PATH)")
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
    all_failures = []
    for variant in args.variant or VARIANTS:
        root = tempfile.mkdtemp(prefix=f"dorvane-tosser-{variant}-")
        try:
            failures = run_variant(variant, bin_dir, root)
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
