/*
 * Builds shared-object images in one string and takes them apart again. Writing has a fixed order:
 * beginSolFile puts down the header with a zero length, the caller appends the body, and
 * finishSolFile measures the result, patches the length and may add a full-name block;
 * encodeSolFile runs all three for a body already in hand. parseSolFile reads an image back and
 * reports the body as an offset and size, not a copy.
 */
#include "storage/shared_objects/sol_file.h"

namespace tq {

namespace {

constexpr uint16_t kTagData = 2;
constexpr uint16_t kTagFullName = 3;

void putU16(std::string& s, uint32_t v) {
  s += char((v >> 8) & 0xFF);
  s += char(v & 0xFF);
}
void putU32(std::string& s, uint32_t v) {
  putU16(s, v >> 16);
  putU16(s, v & 0xFFFF);
}
uint32_t getU16(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 8) | uint8_t(s[at + 1]);
}
uint32_t getU32(const std::string& s, size_t at) { return (getU16(s, at) << 16) | getU16(s, at + 2); }

void putBlock(std::string& out, uint16_t tag, const std::string& content) {
  // The low six bits all set mean that a u32 length follows; tag 3 gives (3 << 6) | 0x3F = 0x00FF.
  putU16(out, uint32_t(tag << 6) | 0x3F);
  putU32(out, uint32_t(content.size()));
  out += content;
}

// One block header at `at`: its tag and content span. False when it does
// not fit in the bytes.
bool readBlock(const std::string& s, size_t at, uint16_t& tag, size_t& content, size_t& size) {
  // Needs at <= s.size(), or the unsigned subtraction wraps. Comparing with the bytes left, here
  // and in the return, avoids a sum that could overflow.
  if (s.size() - at < 2) return false;
  uint32_t word = getU16(s, at);
  tag = uint16_t(word >> 6);
  if ((word & 0x3F) == 0x3F) {
    if (s.size() - at < 6) return false;
    size = getU32(s, at + 2);
    content = at + 6;
  } else {
    // Short form: the word itself holds a length of 0 to 62, so 0x00C5 is tag 3 with 5 content
    // bytes.
    size = word & 0x3F;
    content = at + 2;
  }
  return size <= s.size() - content;
}

}  // namespace

size_t beginSolFile(std::string& out, const std::string& storedName, uint32_t stamp, size_t reserve) {
  // Written in place into one buffer: the body is the bulk of the image,
  // and an unchanged flush builds the image only to compare it, so each
  // further copy of the body was most of its cost.
  const size_t start = out.size();
  // 18 is the fixed header: tag 2, length 4, signature 4, version 2, stamp 4, name length 2.
  out.reserve(start + 18 + storedName.size() + reserve);
  putU16(out, uint32_t(kTagData << 6) | 0x3F);
  putU32(out, 0);  // the block length, filled in by finishSolFile
  out += "TCSO";
  putU16(out, kSolVersion);
  putU32(out, stamp);
  putU16(out, uint32_t(storedName.size()));
  out += storedName;
  return start;
}

void finishSolFile(std::string& out, size_t start, const std::string& fullName) {
  // Leaves out the 6 bytes of tag word and length. A 5-byte name and a 20-byte body make 43 bytes,
  // so 37 is stored.
  const uint32_t content = uint32_t(out.size() - start - 6);
  for (int i = 0; i < 4; ++i) out[start + 2 + size_t(i)] = char((content >> (24 - 8 * i)) & 0xFF);
  if (!fullName.empty()) {
    std::string text;
    putU16(text, uint32_t(fullName.size()));
    text += fullName;
    putBlock(out, kTagFullName, text);
  }
}

std::string encodeSolFile(const std::string& storedName, uint32_t stamp, const std::string& body,
                          const std::string& fullName) {
  std::string out;
  const size_t start =
      beginSolFile(out, storedName, stamp, body.size() + (fullName.empty() ? 0 : 8 + fullName.size()));
  out += body;
  finishSolFile(out, start, fullName);
  return out;
}

bool parseSolFile(const std::string& bytes, SolFileView& out, std::string& reason) {
  out = {};
  uint16_t tag = 0;
  size_t content = 0, size = 0;
  if (bytes.size() < 10) {
    reason = "too short";
    return false;
  }
  if (getU16(bytes, 0) != ((kTagData << 6) | 0x3F) || !readBlock(bytes, 0, tag, content, size)) {
    reason = getU16(bytes, 0) != ((kTagData << 6) | 0x3F) ? "bad header" : "block length past the end";
    return false;
  }
  const size_t end = content + size;
  // Testing size first keeps the comparison inside the block and makes sure that end - at cannot
  // wrap below.
  if (size < 4 || bytes.compare(content, 4, "TCSO") != 0) {
    reason = "bad signature";
    return false;
  }
  size_t at = content + 4;
  if (end - at < 2) {
    reason = "truncated header";
    return false;
  }
  out.version = uint16_t(getU16(bytes, at));
  at += 2;
  if (out.version < 2 || out.version > 4) {
    reason = "unknown version " + std::to_string(out.version);
    return false;
  }
  if (out.version == 4) {
    if (end - at < 4) {
      reason = "truncated header";
      return false;
    }
    out.stamp = getU32(bytes, at);
    at += 4;
  }
  if (end - at < 2 || end - at - 2 < getU16(bytes, at)) {
    reason = "name length past the block";
    return false;
  }
  size_t nameLength = getU16(bytes, at);
  out.name = bytes.substr(at + 2, nameLength);
  at += 2 + nameLength;
  out.bodyOffset = at;
  out.bodySize = end - at;
  // What follows must be whole blocks; a full-name block is kept.
  size_t next = end;
  while (next < bytes.size()) {
    if (!readBlock(bytes, next, tag, content, size)) {
      reason = "trailing bytes";
      return false;
    }
    if (tag == kTagFullName) {
      if (size < 2 || getU16(bytes, content) != size - 2) {
        reason = "bad full-name block";
        return false;
      }
      // Blocks with other tags are stepped over; if the full-name block repeats, the last one
      // stands.
      out.fullName = bytes.substr(content + 2, size - 2);
    }
    next = content + size;
  }
  return true;
}

std::string solFileFullName(const std::string& bytes) {
  SolFileView view;
  std::string reason;
  // A refusal can come after view.fullName was set, for example on a stray byte behind that block,
  // so the view is ignored.
  if (!parseSolFile(bytes, view, reason)) return {};
  return view.fullName;
}

}  // namespace tq
