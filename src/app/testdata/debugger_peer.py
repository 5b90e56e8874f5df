#!/usr/bin/env python3
"""A loopback remote debugger for tests, written from the message table.

usage: debugger_peer.py PORT_FILE LOG_FILE MODE [PLAYER_PORT]

Listens on 127.0.0.1 (a free port, written to PORT_FILE), accepts one
player, and logs every message it receives as a JSON line
{"type": T, "payload": HEX, "texts": [...]} until the player closes the
connection. Every frame-processed message (25) is acknowledged (23).

The player halts once before its scripts run (the first 17): the peer
asks why (35) and continues it (15), and counts that halt as none of the
mode's.

MODE says what the debugger does once the player's announcement has ended
(message 15):
  good   sets options in mixed case, turns squelch off, asks for the halt
         reason, the sessions and a breakpoint the player cannot set, and
         once it has had three trace lines and acknowledged a frame sends
         exit (13)
  zoom   zooms in (0) with the first frame's acknowledgement (so one frame
         has been shown whole); once the player's state says zoomed, shows all (3)
         with the next frame's acknowledgement; once the state says not
         zoomed, sends exit (13) with the next one
  quality
         sets the quality to "LOW" (4) with the first frame's
         acknowledgement; sends exit (13) with the fourth after it
  break:FILE:LINE
         once the announcement has ended and FILE has been announced,
         asks for a breakpoint at LINE - 1 of FILE (refused: a body's
         defining line takes none) and at LINE; at each
         halt asks for frame 0's variables, then continues; the player
         ends the session when its frames are played
  assign:FILE:LINE
         as break, with squelch off; at the first halt it reads the
         receiver's member _frames (34), assigns it 100 (11), reads it
         again, lists the receiver's members (25 with children) and reads
         its getter spin, which never returns (34), calls the receiver's
         onTimeout("debugger") found from frame 0, a member the receiver
         lacks and the global trace("from the debugger") (48), then
         continues
  off:FILE:LINE
         as break, but turns the virtual machine's debugger off (51 with
         0) at the end of the announcement, before the breakpoints
  watch:FILE:LINE
         as break; at the first halt it watches the receiver's member
         _frames (49: kind 2, tag 7), asks for a read watch (kind 1) and
         one on the getter spin (both refused), clears the breakpoints and
         continues; at the next halt it asks why (35), removes the watch
         (50) and continues
  hold:MS:FILE:LINE
         as break, but holds the first halt at the breakpoint MS
         milliseconds (reading nothing) before it continues
  steps:FILE:LINE
         as break; at each halt it asks why (35) and then, in turn: clears
         every breakpoint (19) and steps into (21); steps over (20); steps
         out (22); continues (15), and continues at every later halt
  focus  turns squelch off; focuses the first clip announced (13) whose
         path starts with "/b" (14), and once that clip's _x (property 0)
         has been sent (1) as other than 0, sets it to 250 (12)
  huge   sends a length word of 0xFFFFFFF0 (more than any message may be)
  close  closes the connection
  garbage
         at once on connecting (so it arrives during the announcement),
         before reading anything: requests cut short, without their
         texts' ends, naming ids, frames, movies, scripts and properties
         that do not exist or counts past any payload, unknown types and
         a 70,000-byte message; then behaves as log
  cut    on the first clip announced (13) sends three bytes of a message
         header and closes the connection
  members
         once the announcement has ended, turns squelch off and, on the
         clip announced as "/" (13): assigns its member probe the number 5
         (11), reads it (34), a member it lacks, the same on an id never
         sent, assigns probe "changed", reads its stored value (25) and
         asks for frame 0's variables (26); then it only acknowledges
         frames
  clips  once the announcement has ended, turns squelch off and lists
         (34 with children and getters) the member _parent of the clip
         announced as "/b" (13), then the member b of the clip announced
         as "/"; then it only acknowledges frames
  silent:N
         at the first halt sends N requests for frame 0's receiver with
         its children (25), each of which has a long answer, and reads
         nothing more; then sends a halt-reason request (35) every 50 ms
         until a send fails (the player has closed the connection)
  log    only acknowledges frames and continues the first halt
With PLAYER_PORT the player listens instead: the peer writes that port to
PORT_FILE and connects to 127.0.0.1:PLAYER_PORT, trying again every 10 ms
for up to 30 s.
Messages: uint32 payload length, uint32 type, payload, little-endian.
"""
import json
import socket
import struct
import sys


def frame(kind, payload=b""):
    return struct.pack("<II", len(payload), kind) + payload


def text(s):
    return s.encode() + b"\0"


def garbage():
    q = lambda v: struct.pack("<Q", v)
    out = [
        frame(14, b"\x01\x02\x03"),
        frame(12, b"\x00"),
        frame(12, struct.pack("<QH", 0, 0xFFFF) + text("number") + text("1e999")),
        frame(34, b"\xff" * 8 + b"noterm"),
        frame(25, q(2**64 - 1)),
        frame(11, q(12345) + text("x") + text("number") + text("NaN")),
        frame(17, struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF)),
        frame(18),
        frame(26, struct.pack("<I", 0xFFFFFFFF)),
        frame(28, b"BREAK_ON_FAULT"),
        frame(27),
        frame(29, struct.pack("<H", 0xFFFF) + b"w"),
        frame(49, q(2**63) + text("m") + struct.pack("<HH", 0xFFFF, 0xFFFF)),
        frame(50),
        frame(32, struct.pack("<H", 0xFFFF)),
        frame(33, b"\x05"),
        frame(36),
        frame(37, struct.pack("<HHII", 0, 0, 0, 0xFFFFFFFF)),
        frame(38, struct.pack("<HH", 65535, 0)),
        frame(39, struct.pack("<H", 9)),
        frame(40, struct.pack("<II", 0xFFFFFFFF, 0xFFFFFFFF)),
        frame(48, struct.pack("<II", 1, 0xFFFFFFFF) + text("object") + text("-2") + text("nowhere") +
              struct.pack("<I", 0xFFFFFFFF)),
        frame(51, b"\x07"),
        frame(52, struct.pack("<IB", 1, 0xFF) + b"x\0"),
        frame(53),
        frame(24, b"\x01"),
        frame(0xDEADBEEF, bytes(range(256))),
        frame(99, b"\0" * 70000),
    ]
    return b"".join(out)


def main():
    port_file, log_file, mode = sys.argv[1:4]
    import os
    import time
    if len(sys.argv) > 4:
        player_port = int(sys.argv[4])
        with open(port_file + ".tmp", "w") as f:
            f.write(str(player_port))
        os.replace(port_file + ".tmp", port_file)
        conn = None
        deadline = time.monotonic() + 30
        while conn is None and time.monotonic() < deadline:
            try:
                conn = socket.create_connection(("127.0.0.1", player_port), timeout=1)
            except OSError:
                time.sleep(0.01)
        if conn is None:
            return
    else:
        server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        server.settimeout(60)
        with open(port_file + ".tmp", "w") as f:
            f.write(str(server.getsockname()[1]))
        os.replace(port_file + ".tmp", port_file)
        try:
            conn, _ = server.accept()
        except socket.timeout:
            return
    conn.settimeout(60)
    if mode == "garbage":
        conn.sendall(garbage())
        mode = "log"
    log = []
    buf = b""
    traces = 0
    acknowledged = 0
    exited = False
    done = False
    # zoom mode: -1 no frame shown yet, 0 asked to zoom in, 1 zoomed, 2
    # asked to show all, 3 shown whole, 4 exit sent
    phase = -1
    scripts = {}
    break_file, break_line = None, 0
    announced = asked = False
    started = False
    assign = False
    assigned = False
    watch = False
    watched_id = None
    holder = None
    clips = {}
    started_focus = False
    focused = None
    moved = False
    if mode.startswith("assign:"):
        assign = True
        mode = "break:" + mode[len("assign:"):]
    if mode.startswith("watch:"):
        watch = True
        mode = "break:" + mode[len("watch:"):]
    switch_off = False
    if mode.startswith("off:"):
        switch_off = True
        mode = "break:" + mode[len("off:"):]
    hold_ms = 0
    if mode.startswith("hold:"):
        ms, rest = mode[len("hold:"):].split(":", 1)
        hold_ms = int(ms)
        mode = "break:" + rest
    steps = None
    if mode.startswith("steps:"):
        steps = [frame(19) + frame(21), frame(20), frame(22)]
        mode = "break:" + mode[len("steps:"):]
    if mode.startswith("break:"):
        break_file, line = mode[len("break:"):].rsplit(":", 1)
        break_line = int(line)
        mode = "break"
    while True:
        try:
            chunk = conn.recv(65536)
        except (socket.timeout, ConnectionError):
            break
        if not chunk:
            break
        buf += chunk
        while len(buf) >= 8:
            length, kind = struct.unpack_from("<II", buf)
            if len(buf) < 8 + length:
                break
            payload = buf[8:8 + length]
            buf = buf[8 + length:]
            texts = [t.decode(errors="replace") for t in payload.split(b"\0")[:-1]]
            log.append({"type": kind, "payload": payload.hex(), "texts": texts})
            out = b""
            if kind == 17 and mode.startswith("silent:"):
                flood = frame(25, struct.pack("<Q", 0) + text("this") + struct.pack("<I", 2))
                try:
                    conn.sendall(flood * int(mode.split(":")[1]))
                    while True:
                        time.sleep(0.05)
                        conn.sendall(frame(35))
                except OSError:
                    pass
                log.append({"type": -1, "payload": "", "texts": ["the player closed the connection"]})
                done = True
                break
            if kind == 17 and not started:
                # The first halt: the player stops before its scripts run
                # (halt reason 7) so that breakpoints can be set; the
                # mode's requests are on their way by then: go on.
                started = True
                try:
                    conn.sendall(frame(35) + frame(15))
                except OSError:
                    done = True
                    break
                continue
            if kind == 25:
                out += frame(23)
                acknowledged += 1
            if kind == 15 and mode == "good":
                out += frame(28, text("BREAK_ON_FAULT") + text("On"))
                out += frame(27, text("Wide_Line_Player"))
                out += frame(24, struct.pack("<I", 0))
                out += frame(35)
                out += frame(53)
                out += frame(28, text("notify_on_failure") + text("true"))
                out += frame(17, struct.pack("<II", 1, 1 | 12 << 16))
                out += frame(99, b"ignored")
            elif kind == 14 and mode == "break" and len(payload) >= 4 and len(texts) >= 1:
                # id, a zero word, then the file's name
                name = payload[8:].split(b"\0")[0].decode(errors="replace")
                scripts[name] = struct.unpack_from("<I", payload)[0]
            elif kind == 15 and mode == "break":
                if switch_off:
                    out += frame(51, b"\0")
                out += frame(28, text("notify_on_failure") + text("true"))
                if assign:
                    out += frame(24, struct.pack("<I", 0))
                announced = True
            elif kind == 17 and mode == "break" and any(e["type"] == 16 for e in log):
                # The halt's end marker: look at the frame, then go on (at
                # the first halt in assign mode, once the frame's receiver
                # is known).
                if hold_ms:
                    time.sleep(hold_ms / 1000)
                    hold_ms = 0
                out += frame(26, struct.pack("<I", 0))
                if steps is not None:
                    out += frame(35)
                    out += steps.pop(0) if steps else frame(15)
                if watch and watched_id is not None:
                    out += frame(35)
                    out += frame(50, watched_id + text("_frames"))
                if not (assign or watch or steps is not None) or assigned:
                    out += frame(15)
            elif kind == 31 and watch and not assigned and b"this\0" in payload:
                at = payload.index(b"this\0") + 5 + 6
                watched_id = payload[at:at + 8]
                assigned = True
                out += frame(49, watched_id + text("_frames") + struct.pack("<HH", 2, 7))
                out += frame(49, watched_id + text("_frames") + struct.pack("<HH", 1, 8))
                out += frame(49, watched_id + text("spin") + struct.pack("<HH", 2, 9))
                out += frame(19)
                out += frame(15)
            elif kind == 31 and assign and not assigned and b"this\0" in payload:
                # The receiver's record: name, type (2), flags (4), id (8).
                at = payload.index(b"this\0") + 5 + 6
                self_id = payload[at:at + 8]
                assigned = True
                out += frame(34, self_id + text("_frames") + struct.pack("<I", 0))
                out += frame(11, self_id + text("_frames") + text("number") + text("100"))
                out += frame(34, self_id + text("_frames") + struct.pack("<I", 0))
                out += frame(25, self_id + text("") + struct.pack("<I", 2))
                # A getter that never returns: the read ends at the
                # debugger's getter time limit with the error's text.
                out += frame(34, self_id + text("spin") + struct.pack("<I", 0))
                # Calls: one found from frame 0's receiver, with a string
                # argument; one on the receiver by its id, of a member it
                # lacks (the throw's text comes back).
                out += frame(48, struct.pack("<II", 0, 0) + text("undefined") + text("") + text("onTimeout") +
                             struct.pack("<I", 1) + text("string") + text("debugger"))
                word = str(struct.unpack("<Q", self_id)[0])
                out += frame(48, struct.pack("<II", 0, 0) + text("object") + text(word) + text("nowhere") +
                             struct.pack("<I", 0))
                # A global function the frame reaches through its domain.
                out += frame(48, struct.pack("<II", 0, 0) + text("undefined") + text("") + text("trace") +
                             struct.pack("<I", 1) + text("string") + text("from the debugger"))
                out += frame(15)
            elif kind == 15 and mode == "focus" and not started_focus:
                started_focus = True
                out += frame(24, struct.pack("<I", 0))
            elif kind == 13 and mode == "focus" and focused is None and len(texts) >= 1:
                path = payload[8:].split(b"\0")[0].decode(errors="replace")
                if path.startswith("/b"):
                    focused = payload[:8]
                    out += frame(14, focused)
            elif (kind == 1 and mode == "focus" and not moved and payload[8:10] == b"\0\0" and
                  payload[10:].split(b"\0")[0] not in (b"", b"0")):
                moved = True
                out += frame(12, struct.pack("<QH", 0, 0) + text("number") + text("250"))
            elif kind == 13 and mode == "members" and holder is None and texts[-1:] == ["/"]:
                holder = payload[:8]
            elif kind == 15 and mode == "members" and holder is not None:
                made_up = struct.pack("<Q", struct.unpack("<Q", holder)[0] + 8)
                out += frame(24, struct.pack("<I", 0))
                out += frame(11, holder + text("probe") + text("number") + text("5"))
                out += frame(34, holder + text("probe") + struct.pack("<I", 0))
                out += frame(34, holder + text("nothere") + struct.pack("<I", 0))
                out += frame(34, made_up + text("probe") + struct.pack("<I", 0))
                out += frame(11, holder + text("probe") + text("string") + text("changed"))
                out += frame(25, holder + text("probe") + struct.pack("<I", 0))
                out += frame(26, struct.pack("<I", 0))
            elif kind == 13 and mode == "clips" and texts[-1:] in (["/"], ["/b"]):
                clips[texts[-1]] = payload[:8]
            elif kind == 15 and mode == "clips" and "/" in clips and "/b" in clips:
                out += frame(24, struct.pack("<I", 0))
                out += frame(34, clips["/b"] + text("_parent") + struct.pack("<I", 3))
                out += frame(34, clips["/"] + text("b") + struct.pack("<I", 3))
            elif kind == 15 and mode == "huge":
                out += struct.pack("<II", 0xFFFFFFF0, 27)
            elif kind == 15 and mode == "close":
                done = True
            elif kind == 13 and mode == "cut":
                conn.sendall(b"\x10\x00\x00")
                done = True
            # The file may be announced with the session or once its movie
            # has loaded, after the end of the announcement.
            if mode == "break" and announced and not asked and break_file in scripts:
                asked = True
                sid = scripts[break_file]
                for line in (break_line - 1, break_line):
                    out += frame(17, struct.pack("<II", 1, sid | line << 16))
            if kind == 5:
                traces += 1
            if mode == "zoom":
                menu = struct.unpack_from("<I", payload)[0] if kind == 0 and len(payload) >= 4 else None
                if kind == 25 and phase == -1:
                    # A frame has been shown whole: only now zoom in.
                    out += frame(0)
                    phase = 0
                elif menu is not None and phase == 0 and menu & 2:
                    phase = 1
                elif menu is not None and phase == 2 and not menu & 2:
                    phase = 3
                elif kind == 25 and phase in (1, 3):
                    # The frame after the state change has been shown.
                    out += frame(3) if phase == 1 else frame(13, b"\0")
                    phase += 1
            if mode == "quality" and kind == 25:
                if phase == -1:
                    out += frame(4, text("LOW"))
                elif phase == 3:
                    out += frame(13, b"\0")
                phase += 1
            if mode == "good" and not exited and traces >= 3 and acknowledged > 0:
                exited = True
                out += frame(13, b"\0")
            if out:
                try:
                    conn.sendall(out)
                except OSError:
                    done = True
            if done:
                break
        if done:
            break
    conn.close()
    with open(log_file, "w") as f:
        for entry in log:
            f.write(json.dumps(entry) + "\n")


main()
