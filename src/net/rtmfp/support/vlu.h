#pragma once
// Variable-length unsigned numbers (VLUs) and option lists.
//
// A VLU is big-endian 7-bit groups, bit 7 set on every byte but the last.
// The writer uses the fewest bytes (at most 10 for 64 bits); the reader also
// accepts leading 0x80 bytes and stores all ones when the number does not
// fit in 64 bits. Every reader takes the end of the bytes it may read and
// never reads at or beyond it: packets are hostile.
//
// An option is VLU(length), VLU(type), value, the length counting type and
// value; length 0 is the marker that ends a list.

#include <cstddef>
#include <cstdint>

namespace tq::rtmfp {

class ByteBuffer;

// Bytes written (1..10); a null out only measures.
int encodeVlu(uint64_t value, uint8_t* out);
// Bytes read, or 0 (null or empty range, or no final byte before end). The
// value goes to out when out is given (all ones on overflow).
int decodeVlu(const uint8_t* start, uint64_t* out, const uint8_t* end);
// As decodeVlu, storing the value only on success.
int decodeVlu64(const uint8_t* start, uint64_t* out, const uint8_t* end);
// A length followed by that many bytes: 0 when the value exceeds the bytes
// left after the number.
int decodeVluLength(const uint8_t* start, uint32_t* out, const uint8_t* end);

bool appendVlu(uint64_t value, ByteBuffer* buffer);
// Appends one option; on failure the buffer is cut back (nothing partial).
bool appendOption(uint64_t type, const void* value, uint32_t valueLength, ByteBuffer* buffer);

// One option of a list; `value` points into the list's bytes.
struct OptionView {
  uint64_t type = 0;
  const uint8_t* value = nullptr;
  uint32_t length = 0;
};

// Walks an option list over [start, end).
class OptionListReader {
 public:
  enum Step {
    kOption,     // `option` holds the next option
    kMarker,     // the list ended at its marker; `position` is past it
    kEnd,        // the data ended without a marker
    kMalformed,  // a length or type does not fit
  };

  OptionListReader(const uint8_t* start, const uint8_t* end) : position_(start), end_(end) {}
  Step next(OptionView& option);
  const uint8_t* position() const { return position_; }

 private:
  const uint8_t* position_;
  const uint8_t* end_;
  bool done_ = false;
  Step last_ = kOption;
};

}  // namespace tq::rtmfp
