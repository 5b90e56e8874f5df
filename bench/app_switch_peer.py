#!/usr/bin/env python3
"""The peer of tq_bench_app_switch: the multi-app set's progress read back.

Usage: app_switch_peer.py DATA_ROOT [SWITCHES] [read|store] [0]

DATA_ROOT is the storage folder our bench run wrote; the stores of apps 3
and 7 ("appData3", "appData7") are found once under its bench document's
folder. Each switch reads the next app's file (alternating 7 and 3, as ours
switches) and decodes it whole with the standard library: the file's
header and name read, then every entry of its body (the script value
encoding, with its string, object and trait references). It sums the star
total the store holds under button 1 and prints "bench <switches>
<checksum> <own wall ms>". With "store" each switch also writes the
set's own store ("appConfig", which keeps the selected app) as ours does:
its bytes to a temporary beside it, flushed to disk, renamed over it, the
folder flushed. A last argument 0 makes the set-up only (the
files found, nothing read).
"""
import os
import struct
import sys
import time


class Reader:
    def __init__(self, data, at):
        self.d, self.i = data, at
        self.strings, self.objects, self.traits = [], [], []

    def u8(self):
        b = self.d[self.i]
        self.i += 1
        return b

    def u29(self):
        v = 0
        for n in range(4):
            b = self.u8()
            if n == 3:
                return (v << 8) | b
            v = (v << 7) | (b & 0x7F)
            if not b & 0x80:
                return v
        return v

    def string(self):
        h = self.u29()
        if not h & 1:
            return self.strings[h >> 1]
        n = h >> 1
        s = self.d[self.i:self.i + n].decode("utf-8")
        self.i += n
        if n:
            self.strings.append(s)
        return s

    def value(self):
        m = self.u8()
        if m == 0x00:
            return None
        if m == 0x01:
            return None
        if m == 0x02:
            return False
        if m == 0x03:
            return True
        if m == 0x04:
            v = self.u29()
            return v - (1 << 29) if v & (1 << 28) else v
        if m == 0x05:
            (v,) = struct.unpack_from(">d", self.d, self.i)
            self.i += 8
            return v
        if m == 0x06:
            return self.string()
        if m == 0x08:
            h = self.u29()
            if not h & 1:
                return self.objects[h >> 1]
            (v,) = struct.unpack_from(">d", self.d, self.i)
            self.i += 8
            self.objects.append(v)
            return v
        if m == 0x09:
            h = self.u29()
            if not h & 1:
                return self.objects[h >> 1]
            dense = []
            self.objects.append(dense)
            while True:
                k = self.string()
                if not k:
                    break
                self.value()  # associative part: read, not kept
            for _ in range(h >> 1):
                dense.append(self.value())
            return dense
        if m == 0x0A:
            h = self.u29()
            if not h & 1:
                return self.objects[h >> 1]
            if not h & 2:
                t = self.traits[h >> 2]
            else:
                t = (self.string(), bool(h & 8), [None] * (h >> 4))
                t = (t[0], t[1], [self.string() for _ in t[2]])
                self.traits.append(t)
            o = {}
            self.objects.append(o)
            for k in t[2]:
                o[k] = self.value()
            if t[1]:
                while True:
                    k = self.string()
                    if not k:
                        break
                    o[k] = self.value()
            return o
        if m == 0x0C:
            h = self.u29()
            if not h & 1:
                return self.objects[h >> 1]
            b = self.d[self.i:self.i + (h >> 1)]
            self.i += h >> 1
            self.objects.append(b)
            return b
        raise ValueError("marker %d" % m)


def read_store(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:2] != b"\x00\xbf" or data[6:10] != b"TCSO":
        raise ValueError("not a store file")
    (length,) = struct.unpack_from(">I", data, 2)
    (version,) = struct.unpack_from(">H", data, 10)
    at = 12 + (4 if version == 4 else 0)
    (name_length,) = struct.unpack_from(">H", data, at)
    at += 2 + name_length
    (encoding,) = struct.unpack_from(">I", data, at)
    if encoding != 3:
        raise ValueError("encoding %d" % encoding)
    # Each entry: a name (u16 length, UTF-8), the switch to the newer
    # encoding (0x11), the value, an end byte. The reference tables last
    # for the whole body.
    r = Reader(data, at + 4)
    end = 6 + length
    entries = {}
    while r.i < end:
        (n,) = struct.unpack_from(">H", data, r.i)
        k = data[r.i + 2:r.i + 2 + n].decode("utf-8")
        r.i += 2 + n
        if r.u8() != 0x11:
            raise ValueError("entry %s not in the newer encoding" % k)
        entries[k] = r.value()
        r.u8()
    return entries


def store(path, data):
    temporary = path + ".tmp"
    fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        os.write(fd, data)
        os.fdatasync(fd)
    finally:
        os.close(fd)
    os.rename(temporary, path)
    folder = os.open(os.path.dirname(path), os.O_RDONLY)
    try:
        os.fsync(folder)
    finally:
        os.close(folder)


def find(root, name):
    for folder, _, files in os.walk(root):
        if "MultiAppSwitchBenchDoc" not in folder:
            continue
        for f in files:
            if f.startswith(name + "_") and f.endswith(".sol"):
                return os.path.join(folder, f)
    raise SystemExit("no store %s under %s" % (name, root))


def main():
    root = sys.argv[1]
    switches = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    work = sys.argv[-1] != "0"
    storing = "store" in sys.argv[3:]
    stores = [find(root, "appData3"), find(root, "appData7")]
    config = find(root, "appConfig")
    with open(config, "rb") as f:
        config_bytes = f.read()
    start = time.perf_counter()
    checksum = 0
    if work:
        for i in range(switches):
            entries = read_store(stores[i % 2])
            checksum += entries["totalNumberOfStars1"][0][0]
            if storing:
                store(config, config_bytes)
    ms = (time.perf_counter() - start) * 1e3
    print("bench %d %d %.1f" % (switches if work else 0, checksum, ms))


main()
