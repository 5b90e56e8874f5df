// The data messages of MP4 file playback, built as AMF0 byte strings from the
// parser's model and from sample bytes: onMetaData (the file's facts),
// onTextData (one timed text sample), onImageData (one image sample) and
// onXMPData (the file's XMP packet, found by XmpBoxScanner).
//
// A message for a script-3 stream (amf3Message) starts with one 0 byte and
// may carry AMF3 byte arrays after the AMF0 switch marker; without it images
// are left out (cover art becomes the number 0).
//
// Texts are written as UTF-8: a text beginning FF FF is empty; one beginning
// with the UTF-16 byte-order mark FE FF is converted unit by unit over its
// whole length. Times use 64-bit arithmetic before becoming doubles.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tq {

class Mp4BoxParser;
class MediaByteSource;

class AmfMessageWriter {
 public:
  AmfMessageWriter(const Mp4BoxParser* parser, bool amf3Message)
      : parser_(parser), amf3Message_(amf3Message) {
    buffer_.reserve(2048);
  }

  void writeByte(uint8_t b) { buffer_.push_back(b); }
  void writeBytes(const uint8_t* p, size_t n) { buffer_.insert(buffer_.end(), p, p + n); }
  // A key (no marker, 16-bit length) or a string value (0x02 and a 16-bit
  // length, or 0x0C and a 32-bit length from 65,536 bytes on).
  void writeString(std::string_view text, bool withMarker);
  void writeNumber(double value);
  void writeNumberProperty(std::string_view key, double value);
  void writeStringProperty(std::string_view key, std::string_view text);
  void writeU29(uint32_t value);
  // 0x11, then an AMF3 byte array.
  void writeAmf3ByteArray(const uint8_t* data, size_t length);
  void beginObject() { writeByte(0x03); }
  void beginEcmaArray(uint32_t count);
  void beginStrictArray(uint32_t count);
  void endObject();  // empty key and 0x09

  // Hands the bytes over and leaves the writer empty.
  std::vector<uint8_t> finish();

  const Mp4BoxParser* parser() const { return parser_; }
  bool amf3Message() const { return amf3Message_; }

  static std::string fourCharCodeText(uint32_t code);
  static std::string languageText(uint16_t language);

 private:
  std::vector<uint8_t> buffer_;
  const Mp4BoxParser* parser_;
  bool amf3Message_;
};

// Each returns false (and no bytes) when the message cannot be built.
bool buildMetaData(AmfMessageWriter& writer, std::vector<uint8_t>* out);
bool buildTextData(AmfMessageWriter& writer, uint32_t trackIndex, const uint8_t* sample,
                   size_t length, std::vector<uint8_t>* out);
bool buildImageData(AmfMessageWriter& writer, uint32_t trackIndex, const uint8_t* image,
                    size_t length, std::vector<uint8_t>* out);

// Finds the XMP packet: a top-level uuid box before the movie box or among
// the uuid boxes directly after it.
class XmpBoxScanner {
 public:
  XmpBoxScanner() = default;
  XmpBoxScanner(const XmpBoxScanner&) = delete;
  XmpBoxScanner& operator=(const XmpBoxScanner&) = delete;
  virtual ~XmpBoxScanner() = default;

  virtual bool scan(MediaByteSource* source, const std::atomic<uint8_t>* abort,
                    int64_t expectedSize, int64_t endPosition);
  bool finished() const { return finished_; }
  bool found() const { return found_; }
  const std::string& packet() const { return packet_; }

 private:
  bool finished_ = false;
  bool found_ = false;
  std::string packet_;
};

bool buildXmpData(const XmpBoxScanner& scanner, bool amf3Message, std::vector<uint8_t>* out);

}  // namespace tq
