#!/usr/bin/env python3
"""A loopback profiler for tests: its own AMF3 codec, written from the format.

usage: telemetry_profiler.py PORT_FILE LOG_FILE [REQUEST_JSON ...]

Listens on 127.0.0.1 (a free port, written to PORT_FILE), accepts a
connection, sends each request (JSON: {"method": M, "params": [...], "id": N}
with id optional, or {"raw": HEX} for bytes as they are) as an AMF3 ".request" object, then reads the stream until
the player closes it and logs every top-level record as one JSON line.
A request with "after": NAME is held until NAME has appeared in the stream
(a string's text is sent in full the first time it occurs); one with
"spans": {"name": NAME, "count": K} until K ".span" records of that name
have come (counted as the records arrive, so a run can end on events).
Connections made while the first is open (a worker's player) are read
whole and logged to LOG_FILE.1, LOG_FILE.2, ... in the order they came.
A request {"answerAfter": SECONDS} makes the profiler slow to take the
connection (see main). In a request's params, {"vector": T, "fixed": F, "items": [...]} is sent
as a Vector (T "int", "uint" or "double", else an object vector of that
type name) and {"dictionary": [[K, V], ...]} as a Dictionary.
The log lines are
{"class": C, "members": {...}} (doubles that are ids stay doubles).
"""
import json
import os
import socket
import threading
import struct
import sys
import time


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0
        self.strings = []
        self.traits = []
        self.objects = []

    def byte(self):
        if self.pos >= len(self.data):
            raise EOFError
        b = self.data[self.pos]
        self.pos += 1
        return b

    def take(self, n):
        if self.pos + n > len(self.data):
            raise EOFError
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u29(self):
        v = 0
        for i in range(4):
            b = self.byte()
            if i == 3:
                return (v << 8) | b
            v = (v << 7) | (b & 0x7F)
            if not b & 0x80:
                return v
        return v

    def string_body(self):
        h = self.u29()
        if not h & 1:
            return self.strings[h >> 1]
        n = h >> 1
        if n == 0:
            return ""
        s = self.take(n).decode("utf-8", "replace")
        self.strings.append(s)
        return s

    def value(self):
        m = self.byte()
        if m in (0, 1):
            return None
        if m == 2:
            return False
        if m == 3:
            return True
        if m == 4:
            v = self.u29()
            return v - (1 << 29) if v & 0x10000000 else v
        if m == 5:
            return struct.unpack(">d", self.take(8))[0]
        if m == 6:
            return self.string_body()
        h = self.u29()
        if not h & 1 and m != 10:
            return self.objects[h >> 1]
        if m in (7, 11):
            s = self.take(h >> 1).decode("utf-8", "replace")
            self.objects.append(s)
            return s
        if m == 8:
            d = struct.unpack(">d", self.take(8))[0]
            self.objects.append(d)
            return d
        if m == 9:
            out = {"dense": [], "assoc": {}}
            self.objects.append(out)
            while True:
                k = self.string_body()
                if not k:
                    break
                out["assoc"][k] = self.value()
            for _ in range(h >> 1):
                out["dense"].append(self.value())
            return out
        if m == 10:
            if not h & 1:
                return self.objects[h >> 1]
            if (h & 3) == 1:
                name, members, dynamic = self.traits[h >> 2]
            else:
                name = self.string_body()
                members = [self.string_body() for _ in range(h >> 4)]
                dynamic = bool(h & 8)
                self.traits.append((name, members, dynamic))
            obj = {"class": name, "members": {}}
            self.objects.append(obj)
            for k in members:
                obj["members"][k] = self.value()
            if dynamic:
                while True:
                    k = self.string_body()
                    if not k:
                        break
                    obj["members"][k] = self.value()
            return obj
        if m == 12:
            b = self.take(h >> 1)
            self.objects.append(b.hex())
            return b.hex()
        if m in (13, 14, 15):
            self.byte()
            width, fmt = (8, ">d") if m == 15 else (4, ">i" if m == 13 else ">I")
            out = [struct.unpack(fmt, self.take(width))[0] for _ in range(h >> 1)]
            self.objects.append(out)
            return out
        if m == 16:
            self.byte()
            self.string_body()
            out = []
            self.objects.append(out)
            for _ in range(h >> 1):
                out.append(self.value())
            return out
        if m == 17:
            self.byte()
            out = []
            self.objects.append(out)
            for _ in range(h >> 1):
                out.append([self.value(), self.value()])
            return out
        raise ValueError("marker %d" % m)


class Writer:
    def __init__(self):
        self.out = bytearray()
        self.strings = {}
        self.traits = {}

    def u29(self, v):
        v &= 0x1FFFFFFF
        if v < 0x80:
            self.out += bytes([v])
        elif v < 0x4000:
            self.out += bytes([(v >> 7) | 0x80, v & 0x7F])
        elif v < 0x200000:
            self.out += bytes([(v >> 14) | 0x80, ((v >> 7) & 0x7F) | 0x80, v & 0x7F])
        else:
            self.out += bytes([(v >> 22) | 0x80, ((v >> 15) & 0x7F) | 0x80, ((v >> 8) & 0x7F) | 0x80, v & 0xFF])

    def string_body(self, s):
        if not s:
            self.u29(1)
            return
        if s in self.strings:
            self.u29(self.strings[s] << 1)
            return
        self.strings[s] = len(self.strings)
        b = s.encode()
        self.u29((len(b) << 1) | 1)
        self.out += b

    def value(self, v):
        if v is None:
            self.out += b"\x01"
        elif v is True:
            self.out += b"\x03"
        elif v is False:
            self.out += b"\x02"
        elif isinstance(v, int) and -(1 << 28) <= v < (1 << 28):
            self.out += b"\x04"
            self.u29(v)
        elif isinstance(v, (int, float)):
            self.out += b"\x05" + struct.pack(">d", float(v))
        elif isinstance(v, str):
            self.out += b"\x06"
            self.string_body(v)
        elif isinstance(v, list):
            self.out += b"\x09"
            self.u29((len(v) << 1) | 1)
            self.u29(1)
            for x in v:
                self.value(x)
        elif isinstance(v, dict) and "vector" in v:
            kinds = {"int": (13, ">i"), "uint": (14, ">I"), "double": (15, ">d")}
            marker, fmt = kinds.get(v["vector"], (16, None))
            items = v.get("items", [])
            self.out += bytes([marker])
            self.u29((len(items) << 1) | 1)
            self.out += b"\x01" if v.get("fixed") else b"\x00"
            if fmt:
                for x in items:
                    self.out += struct.pack(fmt, x)
            else:
                self.string_body(v["vector"])
                for x in items:
                    self.value(x)
        elif isinstance(v, dict) and "dictionary" in v:
            self.out += b"\x11"
            self.u29((len(v["dictionary"]) << 1) | 1)
            self.out += b"\x00"
            for key, x in v["dictionary"]:
                self.value(key)
                self.value(x)
        else:
            raise ValueError(v)

    def request(self, method, params, rid):
        self.out += b"\x0a"
        if ".request" in self.traits:
            self.u29((self.traits[".request"] << 2) | 1)
        else:
            self.traits[".request"] = len(self.traits)
            self.u29((3 << 4) | 3)
            self.string_body(".request")
            for k in ("method", "params", "id"):
                self.string_body(k)
        self.value(method)
        self.value(params)
        self.value(rid)


class SpanCounter:
    """Counts the ".span" records by name as whole records arrive."""

    def __init__(self):
        self.reader = Reader(b"")
        self.counts = {}

    def feed(self, data):
        r = self.reader
        r.data = bytes(data)
        while r.pos < len(r.data):
            start, strings, traits = r.pos, len(r.strings), len(r.traits)
            try:
                v = r.value()
            except (EOFError, IndexError, ValueError):
                # A record cut short: read it again once the rest is here.
                r.pos = start
                del r.strings[strings:]
                del r.traits[traits:]
                break
            r.objects = []
            if isinstance(v, dict) and v.get("class") == ".span":
                name = v.get("members", {}).get("name")
                self.counts[name] = self.counts.get(name, 0) + 1


def main():
    port_file, log_file = sys.argv[1], sys.argv[2]
    requests = [json.loads(a) for a in sys.argv[3:]]
    # {"answerAfter": SECONDS}: a profiler slow to take the connection. A
    # connection of our own fills the queue of a listen(0) socket, so the
    # kernel drops the player's handshake and the player's system retries
    # it (after 1, 3, 7 s); the queue frees SECONDS after the port is
    # written.
    hold = [r["answerAfter"] for r in requests if "answerAfter" in r]
    requests = [r for r in requests if "answerAfter" not in r]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(0 if hold else 4)
    server.settimeout(60)
    filler = None
    if hold:
        filler = socket.create_connection(server.getsockname())
    with open(port_file + ".tmp", "w") as f:
        f.write(str(server.getsockname()[1]))
    os.rename(port_file + ".tmp", port_file)
    if filler:
        time.sleep(hold[0])
        server.accept()[0].close()
        filler.close()
        server.listen(4)
    conn, _ = server.accept()
    conn.settimeout(60)
    done = threading.Event()
    extra = []

    def accept_more():
        server.settimeout(0.1)
        while not done.is_set():
            try:
                c, _ = server.accept()
            except socket.timeout:
                continue
            t = threading.Thread(target=read_all, args=(c, "%s.%d" % (log_file, len(extra) + 1)))
            t.start()
            extra.append(t)

    acceptor = threading.Thread(target=accept_more)
    acceptor.start()
    w = Writer()
    data = bytearray()
    spans = SpanCounter()

    def send_ready():
        # Requests in order; one waiting for a name holds the rest back.
        while requests:
            r = requests[0]
            if "after" in r and r["after"].encode() not in data:
                break
            if "spans" in r:
                spans.feed(data)
                if spans.counts.get(r["spans"]["name"], 0) < r["spans"]["count"]:
                    break
            requests.pop(0)
            if "raw" in r:  # damaged input, as hex
                w.out += bytes.fromhex(r["raw"])
            else:
                w.request(r["method"], r.get("params", []), r.get("id"))
        if w.out:
            conn.sendall(bytes(w.out))
            w.out = bytearray()

    send_ready()

    def received(chunk):
        if requests:
            send_ready()

    receive(conn, data, received)
    # A worker's player connects while the main one streams: each further
    # connection is logged to LOG_FILE.1, LOG_FILE.2, ... once it closes.
    done.set()
    acceptor.join()
    for t in extra:
        t.join(60)
    write_log(log_file, data)


def receive(conn, data, received=None):
    """Appends what arrives to data until the peer closes (or goes quiet)."""
    conn.settimeout(60)
    while True:
        try:
            chunk = conn.recv(65536)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
        if received:
            received(chunk)
    conn.close()


def read_all(conn, log_file):
    data = bytearray()
    receive(conn, data)
    write_log(log_file, data)


def write_log(log_file, data):
    reader = Reader(bytes(data))
    with open(log_file + ".tmp", "w") as log:
        while reader.pos < len(reader.data):
            start = reader.pos
            try:
                v = reader.value()
            except (EOFError, IndexError, ValueError) as e:
                log.write(json.dumps({"class": "!error", "at": start, "why": repr(e)}) + "\n")
                break
            reader.objects = []
            if isinstance(v, dict) and "class" in v:
                log.write(json.dumps(v) + "\n")
            else:
                log.write(json.dumps({"class": "!scalar", "value": v}) + "\n")
    os.rename(log_file + ".tmp", log_file)


if __name__ == "__main__":
    main()
