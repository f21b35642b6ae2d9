#!/usr/bin/env python3
"""Three FTN systems on loopback, each with its own binkd and crashmail: the
FIDONET link 1:300/400 (also the WIDGETNET gateway), the gate of the
shipped set-up (examples/crashmail and examples/binkd, only its paths,
addresses, ports and passwords changed) between FIDONET and OTHERNET, and
the OTHERNET link 7:1/2. The gate's binkd runs as a server; the links poll
it once per step (binkd -p), and binkd's exec line runs the gate after each
session that brought packets. Over two cycles every message must arrive at
its receiver exactly once, with the right kludges, plain netmail must stay
at the gate, linked echomail posted at toss time and at scan time must
reach every link once, and every outbound must be empty at the end.

Run as the user the gate's binkd runs as (not root):

    tests/stack/three_systems.py [--bin-dir DIR] [--setup DIR]
                                 [--binkd DIR] [--keep]
"""

import argparse
import fcntl
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tosser"))
import packet_reader  # noqa: E402

EXAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "examples"))
FIXTURES = os.path.join(HERE, "..", "tosser", "fixtures")
MARKER = "Dorvane 2.60 Release"
LOCAL, SENT = 0x0100, 0x0008
ECHO_AREA = "STACKECHO"


class Failures(list):
    def check(self, ok, what):
        if not ok:
            self.append(what)
        return ok


def run(args, cwd=None, env=None, what=None, check=True):
    result = subprocess.run(args, cwd=cwd, env=env, capture_output=True,
                            stdin=subprocess.DEVNULL, timeout=300)
    output = (result.stdout + result.stderr).decode("latin-1")
    if check and result.returncode != 0:
        raise RuntimeError(f"{what or args[0]} exited with "
                           f"{result.returncode}:\n{output}")
    return output


def free_ports(count):
    sockets = [socket.socket() for _ in range(count)]
    for s in sockets:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


def read_messages(directory):
    """The stored messages of a directory: (subject, attribute, bytes)."""
    found = []
    if not os.path.isdir(directory):
        return found
    for name in sorted(os.listdir(directory)):
        if not name.endswith(".msg") or name == "1.msg":
            continue
        with open(os.path.join(directory, name), "rb") as f:
            data = f.read()
        subject = data[72:144].split(b"\0")[0].decode("latin-1")
        (attribute,) = struct.unpack_from("<H", data, 186)
        found.append((subject, attribute, data))
    return found


def write_local_echo(directory, subject, text, sender, origin_address,
                     serial):
    """A message posted at the gate into a *.msg echo area: the Local bit,
    for crashmail's scan to export."""
    os.makedirs(directory, exist_ok=True)
    numbers = [int(n[:-4]) for n in os.listdir(directory)
               if n.endswith(".msg") and n[:-4].isdigit()]
    name = os.path.join(directory, f"{max(numbers, default=1) + 1}.msg")
    net, node = map(int, origin_address.split(":")[1].split("/"))

    def field(value, size):
        return value.encode("latin-1")[:size - 1].ljust(size, b"\0")

    header = (field(sender, 36) + field("All", 36) + field(subject, 72) +
              field("02 Jan 27  12:00:00", 20) +
              # times read, destination node, origin node, cost, origin
              # net, destination net, four 4D words, reply, attribute,
              # next reply
              struct.pack("<13H", 0, 0, node, 0, net, 0, 0, 0, 0, 0, 0,
                          LOCAL, 0))
    assert len(header) == 190, len(header)
    body = f"\x01MSGID: {origin_address} 2a2b2c{serial:02x}\r" \
        .encode("latin-1") + \
        text + f"\r--- \r * Origin: The Gate ({origin_address})\r" \
        .encode("latin-1") + b"\0"
    with open(name, "wb") as f:
        f.write(header + body)


class System:
    """One FTN system: its directory, binkd configuration and crashmail."""

    def __init__(self, root, name):
        self.root = os.path.join(root, name)
        self.name = name
        os.makedirs(self.root)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def binkd_log(self):
        try:
            with open(self.binkd_log_path, encoding="latin-1") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def poll(self, failures, gate, what):
        """One poll of the gate (binkd -p): binkd exits 0 even when the
        call fails, so its log must show the session done, OK."""
        before = len(self.binkd_log())
        run(["binkd", "-p", "-P", gate, self.binkd_cfg], cwd=self.root,
            what=f"binkd -p on {self.name}")
        log = self.binkd_log()[before:]
        failures.check(re.search(r"done \(to \S+, OK", log),
                       f"{what}: {self.name}'s poll of {gate} did not end "
                       f"OK:\n{log}")
        return log

    def toss(self):
        return run(["crashmail", "TOSS"], cwd=self.root,
                   what=f"crashmail TOSS on {self.name}")

    def outbound_files(self):
        found = []
        for directory, _, names in os.walk(self.path("out")):
            for name in names:
                if not name.endswith((".bsy", ".csy", ".try", ".hld")):
                    found.append(os.path.relpath(os.path.join(directory,
                                                              name),
                                                 self.root))
        return sorted(found)


def link_system(root, name, address, domain, zone, gate_address, gate_port,
                port, password, echo_with=()):
    """A link of the gate: crashmail with one AKA, the gate as its NODE and
    the route for everything, an echo area linked with the gate (with
    echo_with, the gate's address of the area when it is another one);
    binkd with the gate as its node."""
    echo_nodes = list(echo_with) or [gate_address]
    nodes = "".join(f'NODE {n}.0 "" ""\n'
                    for n in dict.fromkeys([gate_address, *echo_nodes]))
    system = System(root, name)
    for d in ("inbound", "tmp", "netmail", "bad", "echo",
              f"out/{domain}"):
        os.makedirs(system.path(d))
    outbound = system.path("out", domain)
    with open(system.path("crashmail.prefs"), "w") as f:
        f.write(f"""SYSOP "Sysop {name}"
LOGFILE "{system.path('crashmail.log')}"
LOGLEVEL 3
DUPEFILE "{system.path('dupes')}" 200
DUPEMODE BAD
INBOUND "{system.path('inbound')}"
OUTBOUND "{outbound}"
TEMPDIR "{system.path('tmp')}"
CREATEPKTDIR "{system.path('tmp')}"
PACKETDIR "{outbound}"
DEFAULTZONE {zone}
AKA {address}.0
DOMAIN "{domain}"
STATSFILE "{system.path('crashmail.stats')}"
{nodes}ROUTE "*:*/*.*" "{gate_address}.0" {address}.0
NETMAIL "NETMAIL" {address}.0 MSG "{system.path('netmail')}"
AREA "BAD" {address}.0 MSG "{system.path('bad')}"
AREA "{ECHO_AREA}" {address}.0 MSG "{system.path('echo')}"
EXPORT {" ".join(n + ".0" for n in echo_nodes)}
""")
    system.binkd_log_path = system.path("binkd.log")
    system.binkd_cfg = system.path("binkd.cfg")
    with open(system.binkd_cfg, "w") as f:
        f.write(f"""sysname "{name}"
sysop "Sysop {name}"
location "Loopback"
nodeinfo 115200,TCP,BINKP
address {address}@{domain}
domain {domain} {outbound} {zone}
inbound {system.path('inbound')}
inbound-nonsecure {system.path('inbound')}
log {system.binkd_log_path}
loglevel 4
conlog 0
iport {port}
oport {gate_port}
pid-file {system.path('binkd.pid')}
node {gate_address}@{domain} 127.0.0.1:{gate_port} {password}
""")
    system.address = address
    system.domain = domain
    system.zone = zone
    system.outbound = outbound
    return system


def move_paths(text, root):
    """The set-up's absolute paths (/var/...) moved below root."""
    return re.sub(r'(?<=[ "\t])/(?=var/)', lambda _: root + "/", text)


class Gate(System):
    """The shipped set-up below its own root: crashmail.prefs, dorvane.cfg
    and the gate script in var/lib/ftn, binkd.cfg built from
    examples/binkd/binkd.conf."""

    def __init__(self, root, setup, binkd_dir, bin_dir, port, links):
        super().__init__(root, "gate")
        self.gate_dir = self.path("var/lib/ftn")
        shutil.copytree(setup, self.gate_dir)
        for name in ("crashmail.prefs", "dorvane.cfg"):
            with open(os.path.join(self.gate_dir, name)) as f:
                text = move_paths(f.read(), self.root)
            if name == "crashmail.prefs":
                # The echo area linked with both links.
                text += (f'AREA "{ECHO_AREA}" 1:100/200.0 MSG '
                         f'"{self.path("var/spool/ftn/echo")}"\n'
                         f"EXPORT 1:300/400.0 7:1/2.0\n")
            with open(os.path.join(self.gate_dir, name), "w") as f:
                f.write(text)
        for d in ("var/spool/ftn/inbound", "var/spool/ftn/out/fidonet",
                  "var/spool/ftn/out/othernet.007", "var/spool/ftn/tmp",
                  "var/spool/ftn/netmail", "var/spool/ftn/bad",
                  "var/spool/ftn/echo", "var/log/ftn",
                  "var/lib/ftn/nodelist/fidonet",
                  "var/lib/ftn/nodelist/othernet", "var/log/binkd"):
            os.makedirs(self.path(d), exist_ok=True)
        nodelist = os.path.join(bin_dir, "dorvane-nodelist") if bin_dir \
            else "dorvane-nodelist"
        for domain in ("fidonet", "othernet"):
            run([nodelist, "-o", self.path("var/lib/ftn/nodelist", domain),
                 os.path.join(FIXTURES, f"{domain}.lst")])
        with open(os.path.join(binkd_dir, "binkd.conf")) as f:
            fragment = move_paths(f.read(), self.root)
        for address, link in links.items():
            fragment = re.sub(
                rf"(?m)^node {re.escape(address)}@(\S+) \S+ \S+$",
                f"node {address}@\\1 127.0.0.1:{link[0]} {link[1]}",
                fragment)
        self.binkd_log_path = self.path("var/log/binkd/binkd.log")
        self.binkd_cfg = self.path("binkd.cfg")
        with open(self.binkd_cfg, "w") as f:
            f.write(f"""sysname "The Gate"
sysop "Gate Sysop"
location "Loopback"
nodeinfo 115200,TCP,BINKP
log {self.binkd_log_path}
loglevel 4
conlog 0
iport {port}
pid-file {self.path('binkd.pid')}
""" + fragment)
        self.netmail_dir = self.path("var/spool/ftn/netmail")
        self.env = dict(os.environ, DORVANE_DRIVE_C=self.root)
        if bin_dir:
            self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        self.server = None

    def start(self):
        # What the gates that binkd starts print goes where binkd's own
        # output goes (binkd.service's journal).
        self.server_output = self.path("binkd.out")
        with open(self.server_output, "w") as out:
            self.server = subprocess.Popen(
                ["binkd", self.binkd_cfg], cwd=self.root, env=self.env,
                stdin=subprocess.DEVNULL, stdout=out,
                stderr=subprocess.STDOUT)
        for _ in range(100):
            if "BEGIN" in self.binkd_log() or \
                    self.server.poll() is not None:
                break
            time.sleep(0.05)
        if self.server.poll() is not None:
            raise RuntimeError(f"the gate's binkd ended at once:\n"
                               f"{self.binkd_log()}")

    def stop(self):
        """Only the binkd this test started, by its pid."""
        if self.server and self.server.poll() is None:
            os.kill(self.server.pid, signal.SIGTERM)
            try:
                self.server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.kill(self.server.pid, signal.SIGKILL)
                self.server.wait()

    def wait_for_gate(self, sessions):
        """Waits until binkd's process of each of the sessions so far has
        ended (binkd logs its rc; a session's exec line runs before), and
        the gate has finished: no request is waiting, the lock is free."""
        deadline = time.time() + 120
        while time.time() < deadline:
            log = self.binkd_log()
            if len(re.findall(r"rc\(\d+\)=", log)) >= sessions and \
                    not os.path.exists(os.path.join(self.gate_dir,
                                                    "gate.request")):
                held = os.open(self.gate_dir, os.O_RDONLY)
                try:
                    fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    fcntl.flock(held, fcntl.LOCK_UN)
                    return
                except BlockingIOError:
                    pass
                finally:
                    os.close(held)
            time.sleep(0.1)
        raise RuntimeError(f"the gate never finished:\n{self.binkd_log()}")


def place_packet(system, gate_address, mails, work):
    """The link's sysop's mail for the gate in the link's outbound
    (BinkleyTerm style: net and node in hex): netmail in one .out packet,
    each echomail posting in a packet of its own that a flow file names, so
    that a session brings the gate more than one packet."""
    net, node = map(int, gate_address.split(":")[1].split("/"))
    base = os.path.join(system.outbound, f"{net:04x}{node:04x}")
    for i, mail in enumerate(mails):
        target = base + ".out"
        directory = os.path.join(work, f"pkt-{system.name}-{i}")
        os.makedirs(directory)
        text = os.path.join(work, "text.txt")
        with open(text, "wb") as f:
            f.write(mail["text"])
        args = ["crashwrite", "DIR", directory, "FROMNAME", "Sender",
                "FROMADDR", system.address, "TONAME",
                mail.get("toname", "Gate Sysop"), "TOADDR", gate_address,
                "SUBJECT", mail["subject"], "TEXT", text]
        if mail.get("area"):
            args += ["AREA", mail["area"], "ORIGIN", f"{system.name} BBS"]
        run(args)
        (made,) = os.listdir(directory)
        packet = os.path.join(directory, made)
        if mail.get("area"):
            target = os.path.join(system.outbound, made)
            with open(base + ".flo", "a") as f:
                f.write(f"^{target}\n")
        if os.path.exists(target):
            # One .out for the gate: append this packet's messages.
            with open(packet, "rb") as f:
                data = f.read()
            with open(target, "r+b") as f:
                old = f.read()
                assert old.endswith(b"\0\0")
                f.seek(len(old) - 2)
                f.write(data[58:])
        else:
            shutil.move(packet, target)
        shutil.rmtree(directory)
        os.remove(text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bin-dir")
    parser.add_argument("--setup", default=os.path.join(EXAMPLES,
                                                        "crashmail"))
    parser.add_argument("--binkd", default=os.path.join(EXAMPLES, "binkd"))
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    if os.geteuid() == 0:
        sys.exit("three_systems: run it as the gate's user, not as root")
    for tool in ("binkd", "crashmail", "crashwrite"):
        if not shutil.which(tool):
            sys.exit(f"three_systems: {tool} is not on PATH")
    bin_dir = os.path.abspath(args.bin_dir) if args.bin_dir else None
    os.umask(0o007)
    root = tempfile.mkdtemp(prefix="dorvane-stack-")
    failures = Failures()
    gate = None
    try:
        gate, a, c = build(root, args, bin_dir)
        gate.start()
        exercise(failures, gate, a, c, root)
    except (RuntimeError, packet_reader.PacketError,
            subprocess.TimeoutExpired) as error:
        failures.append(str(error))
    finally:
        if gate:
            gate.stop()
    real = failures
    for failure in real:
        print("FAIL " + failure)
    if real or args.keep:
        print(f"scratch directory kept: {root}")
    else:
        shutil.rmtree(root)
    if real:
        sys.exit(1)
    print("Three systems: every message arrived once, where it should.")


def build(root, args, bin_dir):
    gate_port, a_port, c_port = free_ports(3)
    a = link_system(root, "fido-link", "1:300/400", "fidonet", 1,
                    "1:100/200", gate_port, a_port, "AlphaPass")
    c = link_system(root, "other-link", "7:1/2", "othernet", 7, "7:10/20",
                    gate_port, c_port, "CharliePass",
                    echo_with=("1:100/200",))
    gate = Gate(root, args.setup, args.binkd, bin_dir, gate_port,
                {"1:300/400": (a_port, "AlphaPass"),
                 "7:1/2": (c_port, "CharliePass")})
    return gate, a, c


# Each cycle's mail: (sender, subject, text, extra); the checks below name
# the subjects.
def cycle_mail(number):
    if number == 1:
        from_a = [
            {"subject": "A gated by kludge",
             "text": b"\x01DOMAIN OTHERNET 7:1/2 FIDONET 1:300/400\r"
                     b"Kludge form.\r"},
            {"subject": "A gated by first line",
             "text": b"@DOMAIN OTHERNET 7:1/2 FIDONET 1:300/400\r"
                     b"First-line form.\r"},
            {"subject": "A gated zoneless",
             "text": b"@DOMAIN OTHERNET 1/2 FIDONET 1:300/400\r"
                     b"No zone given.\r"},
            {"subject": "A returned",
             "text": b"@DOMAIN OTHERNET 7:99/99 FIDONET 1:300/400\r"
                     b"Nobody there.\r"},
            {"subject": "A plain",
             "text": b"Just for the gate's sysop.\r"},
            {"subject": "A echo at toss time", "area": ECHO_AREA,
             "toname": "All", "text": b"Posted in FIDONET.\r"},
        ]
        from_c = [
            {"subject": "C gated by kludge",
             "text": b"\x01DOMAIN FIDONET 1:300/400 OTHERNET 7:1/2\r"
                     b"Back the other way.\r"},
            {"subject": "C forwarded",
             "text": b"\x01DOMAIN WIDGETNET 9:9/9 OTHERNET 7:1/2\r"
                     b"For the widget people.\r"},
            {"subject": "C returned",
             "text": b"@DOMAIN FIDONET 1:99/99 OTHERNET 7:1/2\r"
                     b"Nobody there either.\r"},
            {"subject": "C echo at toss time", "area": ECHO_AREA,
             "toname": "All", "text": b"Posted in OTHERNET.\r"},
        ]
    else:
        from_a = [{"subject": "A gated in cycle 2",
                   "text": b"\x01DOMAIN OTHERNET 7:1/2 FIDONET 1:300/400\r"
                           b"Second cycle.\r"},
                  {"subject": "A echo in cycle 2", "area": ECHO_AREA,
                   "toname": "All", "text": b"Tossed beside a scan.\r"}]
        from_c = [{"subject": "C gated in cycle 2",
                   "text": b"\x01DOMAIN FIDONET 1:300/400 OTHERNET 7:1/2\r"
                           b"Second cycle, back.\r"}]
    return from_a, from_c


def exercise(failures, gate, a, c, root):
    work = os.path.join(root, "work")
    os.makedirs(work)
    sessions = 0
    for number in (1, 2):
        what = f"cycle {number}"
        from_a, from_c = cycle_mail(number)
        place_packet(a, "1:100/200", from_a, work)
        place_packet(c, "7:10/20", from_c, work)
        # A posting at the gate, which the gate's scan exports to both
        # links in the same run whose toss sends the FIDONET link's
        # posting on to the OTHERNET link: crashmail names packets by the
        # second, and a scan in the toss's second would replace the
        # toss's packet.
        write_local_echo(gate.path("var/spool/ftn/echo"),
                         f"Gate echo at scan time {number}",
                         b"Posted at the gate.\r", "Gate Sysop",
                         "1:100/200", number)
        # The FIDONET link calls: the gate's hook gates its mail.
        a.poll(failures, "1:100/200@fidonet", what)
        sessions += 1
        gate.wait_for_gate(sessions)
        # The OTHERNET link calls: it takes what came from FIDONET and
        # brings its own.
        c.poll(failures, "7:10/20@othernet", what)
        sessions += 1
        gate.wait_for_gate(sessions)
        # Both call once more for what the last gate run packed.
        a.poll(failures, "1:100/200@fidonet", what)
        c.poll(failures, "7:10/20@othernet", what)
        sessions += 2
        gate.wait_for_gate(sessions)
        a.toss()
        c.toss()
    check_arrivals(failures, gate, a, c)
    for system in (a, gate, c):
        left = system.outbound_files()
        failures.check(not left, f"{system.name}'s outbound is not empty at "
                       f"the end: {left}")
        inbound = os.listdir(system.path("inbound") if system is not gate
                             else gate.path("var/spool/ftn/inbound"))
        failures.check(not inbound, f"{system.name}'s inbound is not empty "
                       f"at the end: {inbound}")
    # binkd 1.1a runs an exec line once per session that received a
    # matching file, however many did: the first session brought two
    # packets.
    # Every gate binkd started ran cleanly: no complaint of its own, no
    # error of the gateway's.
    with open(gate.server_output, encoding="latin-1") as f:
        told = [line.rstrip("\n") for line in f
                if line.startswith(("gate: ", "dorvane: ", "dorvane-check: "))
                and "another run is going on" not in line]
    failures.check(not told, "the gates binkd started said:\n" +
                   "\n".join(told))
    runs = len(re.findall(r"executing `", gate.binkd_log()))
    failures.check(runs == 4, f"binkd ran the gate's exec line {runs} times "
                   "over the 4 sessions that brought packets")


def kludge(data, keyword):
    for line in re.split(rb"\r\n?|\n", data[190:]):
        if line.startswith(b"\x01" + keyword.encode() + b" ") or \
                line.startswith(b"\x01" + keyword.encode() + b":"):
            return line[len(keyword) + 2:].decode("latin-1").strip()
    return None


def check_arrivals(failures, gate, a, c):
    at_a = read_messages(a.path("netmail"))
    at_c = read_messages(c.path("netmail"))

    def arrived(messages, subject):
        return [data for s, _, data in messages if s == subject]

    def once(messages, subject, where):
        found = arrived(messages, subject)
        failures.check(len(found) == 1, f"'{subject}' arrived {len(found)} "
                       f"times at {where}, not once")
        return found[0] if found else b""

    # Gated both ways, in both forms, and without a zone.
    for subject, domain_line, intl in (
            ("A gated by kludge", "OTHERNET 7:1/2 FIDONET 1:300/400",
             "7:1/2 7:10/20"),
            ("A gated by first line", "OTHERNET 7:1/2 FIDONET 1:300/400",
             "7:1/2 7:10/20"),
            ("A gated zoneless", "OTHERNET 7:1/2 FIDONET 1:300/400",
             "7:1/2 7:10/20"),
            ("A gated in cycle 2", "OTHERNET 7:1/2 FIDONET 1:300/400",
             "7:1/2 7:10/20")):
        data = once(at_c, subject, "the OTHERNET link")
        if data:
            failures.check(kludge(data, "DOMAIN") == domain_line,
                           f"'{subject}' DOMAIN {kludge(data, 'DOMAIN')!r}")
            failures.check(kludge(data, "INTL") == intl,
                           f"'{subject}' INTL {kludge(data, 'INTL')!r}")
            failures.check(b"\x01" + MARKER.encode() in data,
                           f"'{subject}' lacks the marker line")
    for subject in ("C gated by kludge", "C gated in cycle 2"):
        data = once(at_a, subject, "the FIDONET link")
        if data:
            failures.check(kludge(data, "INTL") == "1:300/400 1:100/200",
                           f"'{subject}' INTL {kludge(data, 'INTL')!r}")
    # A forward, delivered exactly once over the two cycles.
    data = once(at_a, "C forwarded", "the WIDGETNET gateway")
    if data:
        failures.check(kludge(data, "DOMAIN") ==
                       "WIDGETNET 9:9/9 OTHERNET 7:1/2",
                       f"'C forwarded' DOMAIN {kludge(data, 'DOMAIN')!r}")
    # Returns to the senders of both domains.
    once(at_a, "A returned", "its sender in FIDONET")
    data = once(at_c, "C returned", "its sender in OTHERNET")
    if data:
        failures.check(kludge(data, "INTL") == "7:1/2 7:10/20",
                       f"'C returned' INTL {kludge(data, 'INTL')!r}")
    # Plain netmail stays at the gate.
    for subject, where in (("A plain", "the OTHERNET link"),):
        failures.check(not arrived(at_c, subject) and
                       not arrived(at_a, subject),
                       f"'{subject}' left the gate")
    kept = [s for s, _, _ in read_messages(gate.netmail_dir)]
    failures.check("A plain" in kept, f"'A plain' is not in the gate's "
                   f"netmail directory: {kept}")
    # Nothing delivered twice anywhere.
    for where, messages in (("the FIDONET link", at_a),
                            ("the OTHERNET link", at_c)):
        subjects = [s for s, _, _ in messages]
        twice = sorted({s for s in subjects if subjects.count(s) > 1})
        failures.check(not twice, f"delivered twice at {where}: {twice}")
    # Linked echomail: each posting once at every other link.
    echo_a = read_messages(a.path("echo"))
    echo_c = read_messages(c.path("echo"))
    once(echo_c, "A echo at toss time", "the OTHERNET link's echo area")
    once(echo_a, "C echo at toss time", "the FIDONET link's echo area")
    once(echo_c, "A echo in cycle 2", "the OTHERNET link's echo area")
    for number in (1, 2):
        for echo, where in ((echo_a, "the FIDONET link's echo area"),
                            (echo_c, "the OTHERNET link's echo area")):
            once(echo, f"Gate echo at scan time {number}", where)
    failures.check(not arrived(echo_a, "A echo at toss time") and
                   not arrived(echo_a, "A echo in cycle 2"),
                   "the FIDONET link got its own posting back")
    failures.check(not arrived(echo_c, "C echo at toss time"),
                   "the OTHERNET link got its own posting back")


if __name__ == "__main__":
    main()
