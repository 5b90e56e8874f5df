#pragma once
// ID3 tags of MP3 sounds: the ID3v2 reader (versions 2.3 and 2.4 are read;
// 2.2 is recognised, its size known, but no frame of it is read), the
// 128-byte ID3v1 block at the end of a file, and the property list the
// `id3` getter of a sound builds from both.
//
// Everything here reads only inside the bytes it is given and is bounded by
// them: sizes that lie end the walk, compressed frames inflate into at most
// their stated length (and never more than what a deflate stream of their
// size can produce), text buffers grow to six bytes per input byte, which
// bounds the UTF-8 of every encoding.
//
// Not built yet: the script-2 engine's ID3 notification ("onID3"), which
// needs that engine's sound state; the script object (`ID3Info`) is made by
// the natives from `Id3Properties`.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tq::sound {

// Removes trailing tabs, line feeds, carriage returns and spaces of a
// NUL-terminated byte string in place.
void trimTrailingSpaces(char* text);

class Id3TagReader {
 public:
  Id3TagReader() = default;
  Id3TagReader(const Id3TagReader&) = delete;
  Id3TagReader& operator=(const Id3TagReader&) = delete;

  // -1: no valid tag (fewer than 10 bytes, no "ID3", a major version other
  // than 2 to 4, an unknown header flag); 0: the tag is longer than the
  // data (not complete yet); otherwise the tag's total size (10 + size).
  // Leaves the position at the first frame (after an extended header).
  int32_t readHeader(const uint8_t* data, int32_t length);

  // 1 with the id (4 characters, NUL-terminated) and the UTF-8 text of the
  // next text-bearing frame; 0 when the frames end. The text stays valid
  // until the next call. Version 2.2 gives 0 at once.
  int nextTextFrame(char id[5], const char** text);

  // Decodes one string of `encoding` (0 ISO-8859-1, 1 UTF-16 with
  // byte-order mark, 2 UTF-16 big-endian, 3 UTF-8) from [from, to) into
  // `out` as NUL-terminated UTF-8 (out needs 6 bytes per input byte + 2).
  // Returns where the input stopped: after the terminating NUL, where a
  // second string begins.
  const uint8_t* decodeText(char* out, const uint8_t* from, const uint8_t* to, int encoding);

  int majorVersion() const { return majorVersion_; }
  int32_t tagEnd() const { return tagEnd_; }
  int32_t position() const { return position_; }

 private:
  bool atEnd() const;
  uint8_t readByte();
  uint32_t readNumber(int bytes);
  uint32_t readSyncSafe();
  void skip(int64_t bytes);

  const uint8_t* data_ = nullptr;
  int32_t dataLength_ = 0;
  int32_t position_ = 0;
  int32_t tagEnd_ = -1;
  bool tagUnsync_ = false;
  bool unsync_ = false;  // applies to the bytes being read now
  uint8_t majorVersion_ = 4;
  uint8_t lastByte_ = 0;
  uint16_t pendingHigh_ = 0;
  std::vector<char> text_;
  std::vector<uint8_t> body_;
};

// What the `id3` getter sets, in order: later entries overwrite earlier
// ones of the same name (ID3v2 values overwrite ID3v1 values). `comments`
// is the "COMM" array when `hasComments`.
struct Id3Properties {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> comments;
  bool hasComments = false;

  // The last value set under `name`, or null.
  const std::string* find(const std::string& name) const;
};

// The tag reading of the `id3` getter over a sound's stream buffer: only an
// MP3 codec field (bit 3 ignored) reads tags; ID3v1 needs the whole file
// (`dataComplete`), ID3v2 a complete tag at the start.
Id3Properties readId3Properties(int codec, const uint8_t* data, int64_t length, bool dataComplete);

}  // namespace tq::sound
