/*
 * Turns the tags of an MP3 buffer into an ordered list of name and value pairs. readId3Properties
 * takes the fixed block in the last 128 bytes first, then has an Id3TagReader walk the frames at
 * the start, so frame values land later and win in find. The reader is a cursor over borrowed
 * bytes: readHeader must run first, since it sets the bounds and the unsynchronisation state that
 * nextTextFrame continues from. A frame's bytes pass through body_, are inflated if compressed,
 * and end as UTF-8 in text_.
 */
#include "sound/natives/id3_tag_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "platform/text/utf.h"

namespace tq::sound {

namespace {

constexpr int32_t kLargestFrame = 715827882;  // 6 x this still fits in 32 bits
// A deflate stream expands by at most about 1032:1; a stated length beyond
// that (plus a little for tiny inputs) cannot be met and is refused before
// any memory is spent on it.
constexpr int64_t kMaxInflateRatio = 1032;

char* appendUtf8(char* out, uint32_t cp) { return out + writeUtf8CodePoint(cp, out); }

// Inflates `in` into exactly `expected` bytes; false on a zlib error or any
// other length. Output grows with what the stream really produces.
bool inflateExactly(const std::vector<uint8_t>& in, uint32_t expected, std::vector<uint8_t>* out) {
  out->clear();
  if (static_cast<int64_t>(expected) > static_cast<int64_t>(in.size()) * kMaxInflateRatio + 1024) return false;
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return false;
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  size_t have = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (have == out->size()) {
      if (out->size() >= expected) {
        // Full: one more byte of output means the stated length lied.
        uint8_t extra;
        zs.next_out = &extra;
        zs.avail_out = 1;
        // This call also lets zlib read the stream's end and checksum when the output filled up
        // before them; without it a correct stream could stop at Z_OK and be refused.
        rc = inflate(&zs, Z_NO_FLUSH);
        if (zs.avail_out == 0) rc = Z_DATA_ERROR;
        break;
      }
      // Grows to 4096 bytes, then doubles, capped at the stated length: 10000 is reached as 4096,
      // 8192, 10000.
      size_t grow = std::max<size_t>(out->size(), 4096);
      out->resize(std::min<size_t>(expected, out->size() + grow));
    }
    zs.next_out = out->data() + have;
    zs.avail_out = static_cast<uInt>(out->size() - have);
    rc = inflate(&zs, Z_NO_FLUSH);
    have = out->size() - zs.avail_out;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) break;  // input ran out early
  }
  inflateEnd(&zs);
  if (rc != Z_STREAM_END || have != expected) return false;
  out->resize(have);
  return true;
}

}  // namespace

void trimTrailingSpaces(char* text) {
  size_t n = std::strlen(text);
  while (n > 0) {
    char c = text[n - 1];
    if (c != '\t' && c != '\n' && c != '\r' && c != ' ') break;
    text[--n] = '\0';
  }
}

bool Id3TagReader::atEnd() const { return position_ >= std::min(tagEnd_, dataLength_); }

uint8_t Id3TagReader::readByte() {
  int32_t limit = std::min(tagEnd_, dataLength_);
  // The stuffed zero is dropped only when the byte after it is asked for, so after a 0xFF the
  // position still rests on the 0x00: FF 00 E0 reads as FF, then E0.
  if (unsync_ && lastByte_ == 0xFF && position_ < limit && data_[position_] == 0x00) ++position_;
  if (position_ >= limit) {
    position_ = limit;
    return 0;
  }
  uint8_t b = data_[position_++];
  // With unsynchronisation off this is cleared, so a 0xFF read as plain data cannot make a later
  // read drop a zero.
  lastByte_ = unsync_ ? b : 0;
  return b;
}

uint32_t Id3TagReader::readNumber(int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | readByte();
  return v;
}

// Reads the stored bytes directly, without dropping stuffed zeros, and weighs them by 128: 00 00
// 02 01 gives 257, where readNumber gives 513. The top bits are not masked, but even four 0xFF
// bytes fit.
uint32_t Id3TagReader::readSyncSafe() {
  uint32_t v = 0;
  int32_t limit = std::min(tagEnd_, dataLength_);
  for (int i = 0; i < 4; ++i) {
    uint8_t b = position_ < limit ? data_[position_] : 0;
    if (position_ < limit) ++position_;
    v = v * 128 + b;
  }
  return v;
}

void Id3TagReader::skip(int64_t bytes) {
  int64_t to = std::min<int64_t>(static_cast<int64_t>(position_) + std::max<int64_t>(bytes, 0), tagEnd_);
  position_ = static_cast<int32_t>(std::max<int64_t>(to, position_));
}

int32_t Id3TagReader::readHeader(const uint8_t* data, int32_t length) {
  data_ = data;
  dataLength_ = data ? std::max(length, 0) : 0;
  position_ = 0;
  tagEnd_ = -1;
  tagUnsync_ = unsync_ = false;
  majorVersion_ = 4;
  lastByte_ = 0;
  if (dataLength_ < 10 || std::memcmp(data, "ID3", 3) != 0) return -1;
  uint8_t version = data[3];
  uint8_t flags = data[5];
  if (version < 2 || version > 4) return -1;
  if (flags & ~0xD0) return -1;  // only unsynchronisation, extended header, footer
  int32_t size = 0;
  for (int i = 6; i < 10; ++i) size = size * 128 + data[i];  // at most 255 x 2^21 + ...: fits
  majorVersion_ = version;
  tagUnsync_ = (flags & 0x80) != 0;
  tagEnd_ = 10 + size;
  position_ = 10;
  // tagEnd_ stays beyond the data here, which makes nextTextFrame return 0 rather than walk a
  // partial tag.
  if (tagEnd_ > dataLength_) return 0;
  if ((flags & 0x40) && version >= 3) {
    unsync_ = tagUnsync_;
    uint32_t extended = version == 4 ? readSyncSafe() : readNumber(4);
    unsync_ = false;
    skip(extended);
  }
  return tagEnd_;
}

const uint8_t* Id3TagReader::decodeText(char* out, const uint8_t* from, const uint8_t* to, int encoding) {
  if (from > to) from = to;
  switch (encoding) {
    case 0:
      while (from < to) {
        uint8_t c = *from++;
        if (c == 0) break;
        out = appendUtf8(out, c);
      }
      break;
    case 3:
      while (from < to) {
        uint8_t c = *from++;
        if (c == 0) break;
        *out++ = static_cast<char>(c);
      }
      break;
    case 1:
    case 2: {
      // Without a byte-order mark the text is taken as big-endian. The mark is looked for in each
      // call, so two strings of one frame may differ in byte order.
      bool bigEndian = true;
      if (encoding == 1 && to - from >= 2) {
        if (from[0] == 0xFF && from[1] == 0xFE) {
          bigEndian = false;
          from += 2;
        } else if (from[0] == 0xFE && from[1] == 0xFF) {
          from += 2;
        }
      }
      pendingHigh_ = 0;
      while (to - from >= 2) {
        uint16_t unit = bigEndian ? static_cast<uint16_t>(from[0] << 8 | from[1])
                                  : static_cast<uint16_t>(from[1] << 8 | from[0]);
        from += 2;
        if (unit == 0) break;
        bool high = unit >= 0xD800 && unit <= 0xDBFF;
        bool low = unit >= 0xDC00 && unit <= 0xDFFF;
        if (pendingHigh_ != 0) {
          // D83D DE00 gives 0x10000 + 0x3D x 1024 + 0x200 = U+1F600.
          if (low) out = appendUtf8(out, 0x10000 + (pendingHigh_ - 0xD800u) * 1024 + (unit - 0xDC00u));
          pendingHigh_ = 0;  // any other unit drops both
        } else if (high) {
          pendingHigh_ = unit;
        } else {
          out = appendUtf8(out, unit);
        }
      }
      pendingHigh_ = 0;
      break;
    }
    default:
      from = to;
      break;
  }
  *out = '\0';
  return from;
}

int Id3TagReader::nextTextFrame(char id[5], const char** text) {
  if (majorVersion_ < 3 || tagEnd_ < 0 || tagEnd_ > dataLength_) return 0;
  while (position_ < tagEnd_) {
    unsync_ = tagUnsync_;
    for (int i = 0; i < 4; ++i) id[i] = static_cast<char>(readByte());
    id[4] = '\0';
    if (id[0] == 0 || atEnd()) return 0;
    int64_t size = majorVersion_ == 4 ? readSyncSafe() : readNumber(4);
    uint32_t flags = readNumber(2);
    if (size > INT32_MAX || position_ + size > tagEnd_) return 0;
    // Fixed before the optional fields below are read, because the frame's size counts them.
    const int32_t frameEnd = position_ + static_cast<int32_t>(size);

    bool readable;
    bool frameUnsync = tagUnsync_;
    bool compressed = false;
    uint32_t expected = 0;
    if (majorVersion_ == 4) {
      // The optional fields must be read in stored order so that the position ends at the body:
      // here group byte, encryption byte, data length. A flag outside the mask means an unknown
      // layout, so the frame is skipped.
      readable = (flags & ~0x704Fu) == 0;
      if (readable) {
        frameUnsync = tagUnsync_ || (flags & 0x02);
        compressed = (flags & 0x08) != 0;
        if (flags & 0x40) readByte();
        if (flags & 0x04) {
          readByte();
          readable = false;
        }
        if (flags & 0x01) expected = readSyncSafe();
      }
    } else {
      // Version 3 orders them differently: a plain four-byte inflated length, encryption byte,
      // group byte. Encrypted frames are stepped over in both versions.
      readable = (flags & ~0xE0E0u) == 0;
      if (readable) {
        compressed = (flags & 0x80) != 0;
        if (compressed) expected = readNumber(4);
        if (flags & 0x40) {
          readByte();
          readable = false;
        }
        if (flags & 0x20) readByte();
      }
    }
    const bool isComment = std::memcmp(id, "COMM", 4) == 0;
    const bool isText = id[0] == 'T';
    const bool isUrl = id[0] == 'W';
    const bool describedValue = std::memcmp(id + 1, "XXX", 3) == 0;
    if (!readable || !(isComment || isText || isUrl) || size == 0 || size > kLargestFrame ||
        position_ >= frameEnd) {
      // The optional fields can overrun a tiny frame, so the larger position is kept and the walk
      // only moves forward.
      position_ = std::max(position_, frameEnd);
      continue;
    }

    body_.clear();
    unsync_ = frameUnsync;
    while (position_ < frameEnd) {
      uint8_t b = readByte();
      if (position_ > frameEnd) break;  // a skipped 0x00 ran over the frame's end
      body_.push_back(b);
    }
    // Undoes a read that ran over, so the next header starts exactly at the frame's end.
    position_ = frameEnd;
    unsync_ = tagUnsync_;

    if (compressed) {
      std::vector<uint8_t> inflated;
      // A frame that fails to inflate ends the whole walk, unlike an unreadable one, which is only
      // skipped.
      if (!inflateExactly(body_, expected, &inflated)) return 0;
      body_.swap(inflated);
    }
    if (body_.empty()) continue;

    const uint8_t* from = body_.data();
    const uint8_t* to = from + body_.size();
    int encoding = 0;
    if (isText || isComment || describedValue) {
      encoding = *from++;
      if (encoding > 3) continue;
      if (isComment) from += std::min<ptrdiff_t>(3, to - from);
    }
    size_t need = body_.size() * 6 + 2;
    if (text_.size() < need) text_.resize(need);
    from = decodeText(text_.data(), from, to, encoding);
    // These frames hold a description and then the value. The first decode serves to find where
    // the value starts, and this one overwrites its text: 03 'k' 00 'v' returns v. A comment with
    // no terminator yields an empty value. A URL is read as ISO-8859-1 whatever the description's
    // encoding.
    if (isComment || describedValue) decodeText(text_.data(), from, to, isUrl ? 0 : encoding);
    *text = text_.data();
    return 1;
  }
  return 0;
}

const std::string* Id3Properties::find(const std::string& name) const {
  for (auto it = values.rbegin(); it != values.rend(); ++it)
    if (it->first == name) return &it->second;
  return nullptr;
}

Id3Properties readId3Properties(int codec, const uint8_t* data, int64_t length, bool dataComplete) {
  Id3Properties props;
  if (!data || length <= 0 || (codec & ~8) != 2) return props;

  if (dataComplete && length >= 128) {
    const uint8_t* block = data + length - 128;
    if (std::memcmp(block, "TAG", 3) == 0) {
      auto field = [&](const char* name, int offset, int size) {
        char buf[31];
        int n = 0;
        while (n < size && block[offset + n] != 0) {
          buf[n] = static_cast<char>(block[offset + n]);
          ++n;
        }
        buf[n] = '\0';
        trimTrailingSpaces(buf);
        props.values.emplace_back(name, buf);
      };
      // A zero at offset 125, the 29th comment byte, marks the layout that gives up the comment's
      // last two bytes: the zero itself and a track number at 126.
      const bool hasTrack = block[125] == 0;
      field("songName", 3, 30);
      field("artist", 33, 30);
      field("album", 63, 30);
      field("year", 93, 4);
      field("comment", 97, hasTrack ? 28 : 30);
      if (hasTrack) props.values.emplace_back("track", std::to_string(block[126]));
      props.values.emplace_back("genre", std::to_string(block[127]));
    }
  }

  static constexpr std::pair<const char*, const char*> kMapping[] = {
      {"TALB", "album"}, {"TCON", "genre"}, {"TPE1", "artist"}, {"TIT2", "songName"},
      {"TYER", "year"},  {"TRCK", "track"}, {"COMM", "comment"},
  };
  Id3TagReader reader;
  int32_t available = static_cast<int32_t>(std::min<int64_t>(length, INT32_MAX));
  if (reader.readHeader(data, available) > 0) {
    char id[5];
    const char* text = nullptr;
    while (reader.nextTextFrame(id, &text) == 1) {
      // A mapped text frame is listed twice, under the friendly name and its own id: TIT2 gives
      // songName and TIT2. COMM goes to the comments array instead of its id, and the last one is
      // what find returns for comment.
      for (const auto& [frame, name] : kMapping)
        if (std::strcmp(id, frame) == 0) props.values.emplace_back(name, text);
      if (std::strcmp(id, "COMM") == 0) {
        props.comments.emplace_back(text);
        props.hasComments = true;
      } else {
        props.values.emplace_back(id, text);
      }
    }
  }
  return props;
}

}  // namespace tq::sound
