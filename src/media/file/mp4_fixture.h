// Test helper: builds MP4 boxes byte by byte, so each test states the file it
// parses.
#pragma once

#include <cstdint>
#include <array>
#include <initializer_list>
#include <string>
#include <vector>

namespace tq::mp4test {

using Bytes = std::vector<uint8_t>;

// Builds the boxes as plain byte vectors, from the inside out. W appends big-endian fields to d
// and returns itself for chaining, and each integer writer keeps only the low bits of its width.
// The box helpers turn a finished payload into a new vector with its header in front, so children
// must be complete before their parent measures them. Nothing checks that the values make a valid
// file.
struct W {
  Bytes d;
  W& u8(uint64_t v) { d.push_back(uint8_t(v)); return *this; }
  W& u16(uint64_t v) { return u8(v >> 8).u8(v); }
  W& u32(uint64_t v) { return u16(v >> 16).u16(v); }
  W& u64(uint64_t v) { return u32(v >> 32).u32(v); }
  W& cc(const char* s) { for (int i = 0; i < 4; ++i) u8(uint8_t(s[i])); return *this; }
  W& b(const Bytes& x) { d.insert(d.end(), x.begin(), x.end()); return *this; }
  W& zeros(size_t n) { d.insert(d.end(), n, 0); return *this; }
  W& str(const std::string& s) { d.insert(d.end(), s.begin(), s.end()); return *this; }
};

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes box(const char* type, const Bytes& payload) {
  // The size counts its own eight header bytes, so a 4-byte payload gives 12. The type must have
  // at least four characters.
  return W().u32(8 + payload.size()).cc(type).b(payload).d;
}

inline Bytes fullBox(const char* type, int version, const Bytes& payload) {
  return box(type, W().u8(version).u8(0).u16(0).b(payload).d);
}

inline Bytes mvhd(uint32_t timescale, uint32_t duration) {
  return fullBox("mvhd", 0, W().u32(0).u32(0).u32(timescale).u32(duration).zeros(80).d);
}

// The default is the identity matrix: 0x10000 is 1.0 in 16.16 and 0x40000000 is 1.0 in 2.30. Pass
// nine values, or the two size fields after them shift.
inline Bytes tkhd(std::initializer_list<int32_t> matrix = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}) {
  W w;
  w.zeros(20).zeros(16);
  for (int32_t v : matrix) w.u32(uint32_t(v));
  return fullBox("tkhd", 0, w.u32(0).u32(0).d);
}

// The language packs three 5-bit letters, each less 0x60: e=5, n=14, g=7 gives 0x1400 + 0x1C0 + 7
// = 0x15C7.
inline Bytes mdhd(uint32_t timescale, uint32_t duration, uint16_t language = 0x15C7 /* "eng" */) {
  return fullBox("mdhd", 0, W().u32(0).u32(0).u32(timescale).u32(duration).u16(language).u16(0).d);
}

inline Bytes visualEntry(const char* type, int w, int h, const Bytes& children = {}) {
  W e;
  e.zeros(6).u16(1).zeros(16).u16(w).u16(h).u32(0x480000).u32(0x480000).u32(0).u16(1).zeros(32)
      .u16(24).u16(0xFFFF).b(children);
  return box(type, e.d);
}

inline Bytes audioEntry(const char* type, uint32_t rate, int channels, const Bytes& children = {}) {
  W e;
  // The rate is 16.16 fixed point, so it must stay below 65536; 44100 is stored as 0xAC440000.
  e.zeros(6).u16(1).u16(0).zeros(6).u16(channels).u16(16).zeros(4).u32(rate << 16).b(children);
  return box(type, e.d);
}

inline Bytes plainEntry(const char* type, const Bytes& rest = {}) {
  return box(type, W().zeros(6).u16(1).b(rest).d);
}

inline Bytes avcC(uint8_t profile = 66, uint8_t level = 30) {
  return box("avcC", W().u8(1).u8(profile).u8(0).u8(level).u8(0xFF).u8(0xE0).d);
}

inline Bytes esds(const Bytes& audioConfig) {
  W w;
  // Each length covers the descriptors nested in it: a 2-byte config gives 25, 17 and 2. One
  // length byte carries seven bits, so the config may be at most 104 bytes.
  w.u8(3).u8(uint8_t(23 + audioConfig.size())).u16(1).u8(0);
  w.u8(4).u8(uint8_t(15 + audioConfig.size())).u8(0x40).u8(0x15).zeros(11);
  w.u8(5).u8(uint8_t(audioConfig.size())).b(audioConfig);
  w.u8(6).u8(1).u8(2);
  return fullBox("esds", 0, w.d);
}

inline Bytes stsd(std::initializer_list<Bytes> entries) {
  W w;
  w.u32(uint32_t(entries.size()));
  for (const Bytes& e : entries) w.b(e);
  return fullBox("stsd", 0, w.d);
}

inline Bytes pairs(const char* type, std::initializer_list<std::pair<uint32_t, int32_t>> v) {
  W w;
  w.u32(uint32_t(v.size()));
  // A negative second value is stored as two's complement, so -1 becomes 0xFFFFFFFF.
  for (auto [a, b] : v) w.u32(a).u32(uint32_t(b));
  return fullBox(type, 0, w.d);
}

inline Bytes stsc(std::initializer_list<std::array<uint32_t, 3>> runs) {
  W w;
  w.u32(uint32_t(runs.size()));
  for (auto r : runs) w.u32(r[0]).u32(r[1]).u32(r[2]);
  return fullBox("stsc", 0, w.d);
}

inline Bytes list32(const char* type, std::initializer_list<uint32_t> v) {
  W w;
  w.u32(uint32_t(v.size()));
  for (uint32_t x : v) w.u32(x);
  return fullBox(type, 0, w.d);
}

inline Bytes stsz(uint32_t constant, std::initializer_list<uint32_t> sizes) {
  W w;
  // A nonzero constant fixes the count at 7 and wants an empty list, as any sizes given are still
  // written.
  w.u32(constant).u32(uint32_t(constant ? 7 : sizes.size()));
  for (uint32_t x : sizes) w.u32(x);
  return fullBox("stsz", 0, w.d);
}

// A whole track: the sample tables given, wrapped in trak/mdia/minf/stbl.
inline Bytes trak(const Bytes& header, const Bytes& media, const Bytes& tables) {
  return box("trak", cat({header, box("mdia", cat({media, box("minf", box("stbl", tables))}))}));
}

}  // namespace tq::mp4test
