// A small RTMP media server in Python for the connection tests: the
// handshake, chunk streams both ways, AMF0 commands and a scripted set of
// misbehaviours. Started per test on 127.0.0.1 (port printed on its first
// line), ended by its process id.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/net/test_peer_process.h"

namespace tq::rtmp::testing {

inline const char* kRtmpPeerScript = R"PY(
import socket, struct, sys, os, threading

mode = sys.argv[1]
arg = sys.argv[2] if len(sys.argv) > 2 else ''

def enc(v):
    if v is None: return b'\x05'
    if v is True or v is False: return b'\x01' + (b'\x01' if v else b'\x00')
    if isinstance(v, (int, float)): return b'\x00' + struct.pack('>d', float(v))
    if isinstance(v, str):
        b = v.encode()
        if len(b) < 65536: return b'\x02' + struct.pack('>H', len(b)) + b
        return b'\x0c' + struct.pack('>I', len(b)) + b
    if isinstance(v, list): return b'\x0a' + struct.pack('>I', len(v)) + b''.join(enc(x) for x in v)
    if isinstance(v, dict):
        out = b'\x03'
        for k, x in v.items():
            kb = k.encode(); out += struct.pack('>H', len(kb)) + kb + enc(x)
        return out + b'\x00\x00\x09'
    raise Exception('enc')

def dec(b, i):
    t = b[i]; i += 1
    if t == 0: return struct.unpack('>d', b[i:i+8])[0], i + 8
    if t == 1: return b[i] != 0, i + 1
    if t == 2:
        n = struct.unpack('>H', b[i:i+2])[0]; return b[i+2:i+2+n].decode(), i + 2 + n
    if t == 12:
        n = struct.unpack('>I', b[i:i+4])[0]; return b[i+4:i+4+n].decode(), i + 4 + n
    if t in (3, 8):
        if t == 8: i += 4
        o = {}
        while True:
            n = struct.unpack('>H', b[i:i+2])[0]; i += 2
            k = b[i:i+n].decode(); i += n
            if b[i] == 9: return o, i + 1
            o[k], i = dec(b, i)
    if t == 5 or t == 6: return None, i
    if t == 10:
        n = struct.unpack('>I', b[i:i+4])[0]; i += 4; a = []
        for _ in range(n):
            x, i = dec(b, i); a.append(x)
        return a, i
    raise Exception('dec %d' % t)

def decall(b):
    out, i = [], 0
    while i < len(b):
        v, i = dec(b, i); out.append(v)
    return out

srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(('127.0.0.1', 0)); srv.listen(4)
print(srv.getsockname()[1], flush=True)
log = open(arg, 'w') if arg else None
def note(s):
    if log: log.write(s + '\n'); log.flush()

def exact(c, n):
    b = b''
    while len(b) < n:
        x = c.recv(n - len(b))
        if not x: raise EOFError()
        b += x
    return b

tls = threading.local()
counter, counter_lock = [0], threading.Lock()
def chunks(csid, mtype, sid, payload, ts=0):
    out_chunk = getattr(tls, 'chunk', 128)
    h = bytes([csid]) + struct.pack('>I', ts)[1:] + struct.pack('>I', len(payload))[1:] + bytes([mtype]) + struct.pack('<I', sid)
    out, first = b'', True
    for k in range(0, max(len(payload), 1), out_chunk):
        out += (h if first else bytes([0xC0 | csid])) + payload[k:k+out_chunk]; first = False
    return out

def cmd(*vals, sid=0):
    return chunks(3, 20, sid, b''.join(enc(v) for v in vals))

def ctrl(mtype, payload):
    return chunks(2, mtype, 0, payload)

# Remote shared objects (mode 'so'): one store of raw values per object
# name, 'seed' planted; a change request is answered with success, except
# one for 'contested', which the server overrides; a send comes back to the
# sender; a send of 'damage' answers with damaged messages, then a status.
so_store = {}
def u16s(t):
    b = t.encode(); return struct.pack('>H', len(b)) + b
def so_msg(mtype, name, events):
    out = (b'\x00' if mtype == 16 else b'') + u16s(name) + struct.pack('>III', 1, 0, 0)
    return chunks(3, mtype, 0, out + b''.join(bytes([t]) + struct.pack('>I', len(p)) + p for t, p in events))
def so_handle(c, mtype, body):
    i = 1 if mtype == 16 else 0
    n = struct.unpack('>H', body[i:i+2])[0]; full = body[i+2:i+2+n].decode(); i += 2 + n + 12
    name = full.split('?')[0]
    store = so_store.setdefault(name, {'seed': enc('planted')})
    answer = []
    while i + 5 <= len(body):
        t = body[i]; ln = struct.unpack('>I', body[i+1:i+5])[0]; p = body[i+5:i+5+ln]; i += 5 + ln
        note('so %s event %d %s' % (full, t, p.hex()))
        if t == 1:
            answer.append((11, b''))
            for k, v in store.items(): answer.append((4, u16s(k) + v))
        elif t == 3:
            kn = struct.unpack('>H', p[:2])[0]; k = p[2:2+kn].decode()
            if k == 'contested':
                store[k] = enc('theirs'); answer.append((4, u16s(k) + store[k]))
            else:
                store[k] = p[2+kn:]; answer.append((5, u16s(k)))
        elif t == 10:
            kn = struct.unpack('>H', p[:2])[0]; k = p[2:2+kn].decode()
            store.pop(k, None); answer.append((5, u16s(k)))
        elif t == 6:
            if p.startswith(enc('damage')) or p.startswith(b'\x11\x06\x0ddamage'):
                head = (b'\x00' if mtype == 16 else b'') + u16s(name) + struct.pack('>III', 1, 0, 0)
                # Another object's change; an event longer than its message;
                # a change whose value is cut; a header cut short.
                c.sendall(so_msg(mtype, 'nobody', [(4, u16s('stray') + enc(1))]))
                c.sendall(chunks(3, mtype, 0, head + b'\x04\xff\xff\xff\xf0' + u16s('past')))
                c.sendall(so_msg(mtype, name, [(4, u16s('broken') + b'\x02\x00\x10ab')]))
                c.sendall(chunks(3, mtype, 0, head[:3]))
                # An AMF3 message must start with 0: this clear is not one.
                if mtype == 16: c.sendall(chunks(3, mtype, 0, b'\x01' + head[1:] + b'\x08\x00\x00\x00\x00'))
                # Then an unknown event, skipped, and a status.
                c.sendall(so_msg(mtype, name, [(42, b'zz'), (7, u16s('Test.AfterDamage') + u16s('status'))]))
            else:
                answer.append((6, p))
        elif t == 2:
            pass
    if answer: c.sendall(so_msg(mtype, name, answer))

# Streams: 'play' of any name answers with the stream's begin, its
# statuses and data, then the audio and video tags of the KDV file given
# as the third argument (or a few synthetic sound messages), a text data
# message, the completion and the end; 'missing' is not found (after a
# few damaged messages); 'pause',
# 'seek' and 'closeStream' are answered with their statuses.
media = sys.argv[3] if len(sys.argv) > 3 else ''
def stream_status(sid, code, level='status', **extra):
    info = {'level': level, 'code': code}
    info.update(extra)
    return chunks(5, 20, sid, b''.join(enc(v) for v in ['onStatus', 0, None, info]))
def stream_data(sid, ts, *vals):
    return chunks(5, 18, sid, b''.join(enc(v) for v in vals), ts)
def user_control(event, sid, *values):
    return chunks(2, 4, 0, struct.pack('>hI', event, sid) + b''.join(struct.pack('>I', v) for v in values))
def kdv_tags(path):
    b = open(path, 'rb').read()
    i = struct.unpack('>I', b[5:9])[0] + 4
    while i + 11 <= len(b):
        t = b[i]; n = struct.unpack('>I', b'\x00' + b[i+1:i+4])[0]
        ts = struct.unpack('>I', b[i+7:i+8] + b[i+4:i+7])[0]
        yield t, ts, b[i+11:i+11+n]
        i += 11 + n + 4
def stream_command(c, sid, name, vals):
    if name == 'play':
        if vals[3] == 'controls':
            # Every user control event a stream hears, one for another id,
            # short ones, unknown and negative types, then a status.
            c.sendall(user_control(31, sid) + user_control(31, 99) + user_control(32, sid) +
                      user_control(43, sid) + user_control(43, sid, 1500) + user_control(44, sid, 2500) +
                      user_control(44, sid) + user_control(45, sid, 3500) + user_control(45, sid) +
                      user_control(46, sid) + user_control(-1, sid) + user_control(2, sid))
            c.sendall(stream_status(sid, 'NetStream.Play.Start')); return
        if vals[3] == 'missing':
            # Damaged messages first: an onStatus short of values, one
            # whose info is no object, another command, the AMF3 data form
            # without its 0, a data name cut short, data for another id.
            c.sendall(chunks(5, 20, sid, enc('onStatus') + enc(0)))
            c.sendall(chunks(5, 20, sid, b''.join(enc(v) for v in ['onStatus', 0, None, 'no object'])))
            c.sendall(chunks(5, 20, sid, b''.join(enc(v) for v in ['serverCall', 0, None, 1])))
            c.sendall(chunks(5, 15, sid, enc('onTextData')))
            c.sendall(chunks(5, 18, sid, b'\x02\x00\x40on'))
            c.sendall(chunks(5, 18, 99, enc('onTextData') + enc({'text': 'nobody'})))
            c.sendall(stream_status(sid, 'NetStream.Play.StreamNotFound', 'error', details=vals[3])); return
        c.sendall(user_control(4, sid) + user_control(0, sid))
        c.sendall(stream_status(sid, 'NetStream.Play.Reset', description='Playing and resetting ' + vals[3]))
        c.sendall(stream_status(sid, 'NetStream.Play.Start', description='Started playing ' + vals[3]))
        c.sendall(stream_data(sid, 0, '|RtmpSampleAccess', True, True))
        c.sendall(stream_data(sid, 0, 'onMetaData', {'duration': 1, 'width': 320, 'height': 240}))
        if media:
            out = b''.join(chunks(6 if t == 9 else 4, t, sid, payload, ts)
                           for t, ts, payload in kdv_tags(media) if t in (8, 9))
        else:
            out = b''.join(chunks(4, 8, sid, b'\x3e' + bytes(440), k * 20) for k in range(10))
        c.sendall(out)
        # An 'inbufferlive' server's stream goes on: nothing after the media.
        if mode == 'inbufferlive': return
        if mode == 'zeroflood':
            # The stream's media sent again on the connection's own id, as
            # some servers do, more than the command channel may hold.
            zero = chunks(4, 8, 0, b'\xaf' * 60000) + chunks(6, 9, 0, b'\x22' * 60000)
            for k in range(600): c.sendall(zero)
        c.sendall(stream_data(sid, 100, 'onTextData', {'text': 'hello ' + vals[3]}))
        c.sendall(stream_data(sid, 0, 'onPlayStatus', {'level': 'status', 'code': 'NetStream.Play.Complete'}))
        c.sendall(stream_status(sid, 'NetStream.Play.Stop', description='Stopped playing ' + vals[3]))
        c.sendall(user_control(1, sid))
    elif name == 'publish':
        # Any name but 'taken', which another publisher holds.
        if vals[3] == 'taken':
            c.sendall(stream_status(sid, 'NetStream.Publish.BadName', 'error', description=vals[3] + ' is already published.'))
        else:
            c.sendall(stream_status(sid, 'NetStream.Publish.Start', description=vals[3] + ' is now published.'))
    elif name == 'pause':
        c.sendall(stream_status(sid, 'NetStream.Pause.Notify' if vals[3] else 'NetStream.Unpause.Notify'))
    elif name == 'seek':
        # From the key frame at or before the time (all the sound after
        # it), as a recorded stream restarts.
        c.sendall(stream_status(sid, 'NetStream.Seek.Notify', description='Seeking %d' % vals[3]))
        c.sendall(stream_status(sid, 'NetStream.Play.Start', description='Started playing again'))
        if media:
            tags = list(kdv_tags(media))
            keys = [ts for t, ts, p in tags if t == 9 and p[:1] and p[0] >> 4 == 1 and ts <= vals[3]]
            start = keys[-1] if keys else 0
            out = b''
            for t, ts, payload in tags:
                if t in (8, 9) and ts >= start: out += chunks(6 if t == 9 else 4, t, sid, payload, ts)
            c.sendall(out)
        c.sendall(user_control(1, sid))

def handshake(c):
    c0c1 = exact(c, 1537)
    if mode == 'badversion':
        c.sendall(b'\x09' + os.urandom(1536 * 2)); return False
    s1 = b'\x00' * 8 + os.urandom(1528)
    c.sendall(b'\x03' + s1 + c0c1[1:])
    exact(c, 1536)
    return True

def serve(c):
    if not handshake(c):
        c.recv(100); return
    if mode == 'hugelen':
        c.sendall(bytes([3]) + b'\x00\x00\x00' + b'\xff\xff\xff' + b'\x14' + b'\x00\x00\x00\x00' + b'x' * 10)
        c.recv(100); return
    if mode == 'zerochunk':
        c.sendall(ctrl(1, struct.pack('>I', 0))); c.recv(100); return
    state, inchunk, partial = {}, 128, {}
    streams = [0]
    buf = b''
    pong = [-1]
    # A 'pong' question asked before the ping answer came is answered when
    # it comes: the client answers pings on its own thread, in no order
    # with the commands it sends.
    pong_asked = [None]
    def need(n):
        nonlocal buf
        while len(buf) < n:
            x = c.recv(65536)
            if not x: raise EOFError()
            buf += x
    while True:
        need(1)
        b0 = buf[0]; fmt = b0 >> 6; csid = b0 & 63; p = 1
        if csid == 0: need(2); csid = 64 + buf[1]; p = 2
        elif csid == 1: need(3); csid = 64 + buf[1] + 256 * buf[2]; p = 3
        st = state.setdefault(csid, {'ts': 0, 'len': 0, 'type': 0, 'sid': 0, 'ext': False})
        hl = [11, 7, 3, 0][fmt]
        need(p + hl)
        hdr = buf[p:p+hl]; p += hl
        if fmt <= 2:
            t = struct.unpack('>I', b'\x00' + hdr[0:3])[0]; st['ext'] = t == 0xFFFFFF
        if fmt <= 1:
            st['len'] = struct.unpack('>I', b'\x00' + hdr[3:6])[0]; st['type'] = hdr[6]
        if fmt == 0: st['sid'] = struct.unpack('<I', hdr[7:11])[0]
        if st['ext']: need(p + 4); p += 4
        have = partial.get(csid, b'')
        take = min(inchunk, st['len'] - len(have))
        need(p + take)
        have += buf[p:p+take]; buf = buf[p+take:]
        if len(have) < st['len']:
            partial[csid] = have; continue
        partial[csid] = b''
        mtype, body = st['type'], have
        if mtype == 1: inchunk = struct.unpack('>I', body[:4])[0]; continue
        if mtype == 4:
            ev = struct.unpack('>H', body[:2])[0]
            if ev == 7:
                pong[0] = struct.unpack('>I', body[2:6])[0]
                if pong_asked[0] is not None:
                    c.sendall(cmd('_result', pong_asked[0], None, pong[0])); pong_asked[0] = None
            continue
        if mtype in (3, 5, 6): continue
        if mtype in (16, 19) and mode == 'so':
            so_handle(c, mtype, body); continue
        if mtype in (16, 19):
            note('type %d %s' % (mtype, body.hex()))
            c.sendall(chunks(3, mtype, 0, body)); continue
        # An AMF3 client's commands (type 17): a 0, then AMF0 values.
        if mtype == 17 and body[:1] == b'\x00': mtype, body = 20, body[1:]
        # A publisher's data messages with their payloads, its pictures'
        # lengths and first bytes.
        if mtype in (15, 18): note('data %d %s on %d' % (mtype, body.hex(), st['sid'])); continue
        if mtype == 9: note('type 9 %d %s' % (len(body), body[:1].hex())); continue
        if mtype != 20: note('type %d' % mtype); continue
        vals = decall(body)
        name, tx = vals[0], vals[1]
        sid = st['sid']
        note('cmd ' + repr(vals) + (' on %d' % sid if sid else ''))
        if sid:
            stream_command(c, sid, name, vals); continue
        if name == 'connect':
            if mode == 'reject':
                c.sendall(cmd('_error', tx, None, {'level': 'error', 'code': 'NetConnection.Connect.Rejected', 'description': 'no'}))
                c.close(); return
            if mode == 'cut':
                # The n-th connection gets the reply cut after n bytes.
                with counter_lock:
                    n = counter[0]; counter[0] += 1
                whole = cmd('_result', tx, {'fmsVer': 'X'}, {'level': 'status', 'code': 'NetConnection.Connect.Success'})
                if n < len(whole):
                    c.sendall(whole[:n]); c.close(); return
                c.sendall(whole); continue
            c.sendall(ctrl(5, struct.pack('>I', 2500000)) + ctrl(6, struct.pack('>IB', 2500000, 2)))
            c.sendall(ctrl(1, struct.pack('>I', 4096))); tls.chunk = 4096
            # The shared-object server speaks the client's encoding.
            speaks = vals[2].get('objectEncoding', 0) if mode == 'so' else 0
            # An 'outlives' server's connections outlive their transport.
            # An 'inbuffer' server lets its clients seek inside their buffers.
            caps = 63 if mode == 'outlives' else 95 if mode in ('inbuffer', 'inbufferlive') else 31
            c.sendall(cmd('_result', tx, {'fmsVer': 'X', 'capabilities': caps}, {'level': 'status', 'code': 'NetConnection.Connect.Success', 'description': 'ok', 'objectEncoding': speaks}))
            c.sendall(chunks(2, 4, 0, struct.pack('>HI', 6, 1234)))
            if mode == 'stray':
                c.sendall(cmd('_result', 999, None, 'nobody'))
                c.sendall(cmd('_result', 'x', None))
                c.sendall(cmd(5, 1))
                c.sendall(chunks(3, 20, 0, b'\x00\x00'))
            if mode == 'pending':
                for k in range(300): c.sendall(chunks(4, 18, 7, b'\x02\x00\x01x' + b'p' * 8000))
                c.sendall(chunks(4, 8, 7, b'\xaf' * 100))
            continue
        if name == 'echo': c.sendall(cmd('_result', tx, None, *vals[3:]))
        elif name == 'fail': c.sendall(cmd('_error', tx, None, {'level': 'error', 'code': 'NetConnection.Call.Failed', 'description': 'bad'}))
        elif name == 'createStream':
            streams[0] += 1; c.sendall(cmd('_result', tx, None, streams[0]))
        elif name == 'pong':
            if pong[0] == -1: pong_asked[0] = tx
            else: c.sendall(cmd('_result', tx, None, pong[0]))
        elif name == 'askClient': c.sendall(cmd('clientMethod', 0, None, 'hello', 7))
        elif name == 'askClientReply': c.sendall(cmd('clientMethod', 41, None, 'hello', 7))
        elif name == 'askMissing': c.sendall(cmd('onBWDone', 0, None, 8))
        elif name == 'status': c.sendall(cmd('onStatus', 0, None, {'level': 'status', 'code': 'Custom.Status'}))
        elif name == 'drop': c.close(); return
        elif name == 'mediaOnZero':
            # Sound and pictures on the connection's own id (as some
            # servers send a stream's), more than the command channel may
            # hold, then a status.
            sound, picture = chunks(4, 8, 0, b'\xaf' * 60000), chunks(6, 9, 0, b'\x22' * 60000)
            for k in range(int(vals[3])): c.sendall(sound + picture)
            c.sendall(cmd('onStatus', 0, None, {'level': 'status', 'code': 'Custom.Status'}))
        elif name == 'flood':
            body = b''.join(enc(v) for v in ['noSuchMethod', 0, None, 'z' * 60000])
            for k in range(int(vals[3])): c.sendall(chunks(3, 20, 0, body))

def handle(c):
    try: serve(c)
    except (EOFError, ConnectionError, OSError): pass
    try: c.close()
    except OSError: pass

while True:
    c, _ = srv.accept()
    threading.Thread(target=handle, args=(c,), daemon=True).start()
)PY";

// The server process; port() is 0 when it could not start.
class RtmpPeer {
 public:
  // mediaPath: a KDV file whose sound and pictures the server's streams
  // send (none: a few synthetic sound messages).
  explicit RtmpPeer(const char* mode, const std::string& logPath = std::string(),
                    const std::string& mediaPath = std::string()) {
    char path[] = "/tmp/tq-rtmp-peer-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    script_ = path;
    if (write(fd, kRtmpPeerScript, std::char_traits<char>::length(kRtmpPeerScript)) < 0) {
      ::close(fd);
      return;
    }
    ::close(fd);
    int out[2];
    if (pipe(out) != 0) return;
    std::vector<std::string> args = {"python3", script_, mode, logPath};
    if (!mediaPath.empty()) args.push_back(mediaPath);
    pid_ = tq::testing::spawnTestPeer(std::move(args), out[1], out[0]);
    ::close(out[1]);
    FILE* f = fdopen(out[0], "r");
    if (f && pid_ > 0 && std::fscanf(f, "%d", &port_) != 1) port_ = 0;
    if (f) std::fclose(f);
  }
  ~RtmpPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!script_.empty()) unlink(script_.c_str());
  }
  RtmpPeer(const RtmpPeer&) = delete;
  RtmpPeer& operator=(const RtmpPeer&) = delete;
  int port() const { return port_; }

 private:
  std::string script_;
  pid_t pid_ = -1;
  int port_ = 0;
};

inline bool havePython() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

}  // namespace tq::rtmp::testing
