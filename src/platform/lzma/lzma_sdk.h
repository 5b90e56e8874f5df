// The LZMA SDK behind a small C++ interface: the raw-stream decoder of movie
// bodies (buffer interface, resumable across chunks), the SDK's one-shot
// decode and its one-shot encoder. The SDK's own headers enter only
// lzma_sdk.cpp. All SDK memory comes from malloc, so an allocation failure is
// an ordinary error result, never the out-of-memory abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tq::lzma {

constexpr size_t kPropsSize = 5;  // properties byte + 32-bit dictionary size

// The SDK's decode status values, in its order.
enum class Status : int {
  kNotSpecified = 0,
  kFinishedWithMark = 1,
  kNotFinished = 2,
  kNeedsMoreInput = 3,
  kMaybeFinishedWithoutMark = 4,
};

// The SDK's result codes this interface passes on.
enum Result : int {
  kOk = 0,
  kErrorData = 1,
  kErrorMemory = 2,
  kErrorUnsupported = 4,
  kErrorParam = 5,
  kErrorInputEof = 6,
  kErrorOutputEof = 7,
};

enum class Finish : int { kAny = 0, kEnd = 1 };

// The dictionary size field of a properties block (little-endian bytes 1-4).
uint32_t dictionarySize(const uint8_t props[kPropsSize]);
void setDictionarySize(uint8_t props[kPropsSize], uint32_t size);

class StreamDecoder {
 public:
  StreamDecoder();
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Allocates probabilities and dictionary for the properties and resets the
  // state. kOk, kErrorUnsupported (bad properties) or kErrorMemory.
  int allocate(const uint8_t props[kPropsSize]);
  bool allocated() const { return allocated_; }
  void release();
  // Bytes the SDK holds for this decoder (probabilities and dictionary).
  size_t memoryBytes() const;

  // Allocates the probabilities alone: the caller's output block is the
  // dictionary (decodeInto). The properties' dictionary size allocates
  // nothing, so a stream cannot ask for memory by claiming a large one.
  int allocateForBlock(const uint8_t props[kPropsSize]);
  // Decodes into the caller's block, which holds every byte decoded so far
  // (*produced of them) and may have moved or grown since the last call;
  // decoding stops at capacity. *produced and *inLength are updated.
  int decodeInto(uint8_t* block, size_t capacity, size_t* produced, const uint8_t* in, size_t* inLength,
                 Finish finish, Status* status);

  // One buffer-to-buffer step: *outLength and *inLength hold the capacities
  // on entry and the bytes written and read on return.
  int decode(uint8_t* out, size_t* outLength, const uint8_t* in, size_t* inLength, Finish finish,
             Status* status);

 private:
  void* state_;      // the SDK's decoder record
  void* allocator_;  // counts what the SDK allocates for this decoder
  bool allocated_ = false;
  bool blockIsDictionary_ = false;
};

// The SDK's one-call decoder over a raw stream.
int decodeOneShot(uint8_t* out, size_t* outLength, const uint8_t* in, size_t* inLength,
                  const uint8_t props[kPropsSize], Finish finish, Status* status);

struct EncodeOptions {
  int level = 5;                   // 0..9
  uint32_t dictionarySize = 1u << 20;
  bool endMarker = true;
};

// Encodes data as a raw stream; props receives the properties block. kOk or
// an SDK error.
int encode(const uint8_t* data, size_t length, const EncodeOptions& options,
           std::vector<uint8_t>& out, uint8_t props[kPropsSize]);

// The same into a caller's block: *outLength holds the room on entry and the
// bytes written on return; kErrorOutputEof when the room is too small.
int encodeInto(uint8_t* out, size_t* outLength, const uint8_t* data, size_t length,
               const EncodeOptions& options, uint8_t props[kPropsSize]);

}  // namespace tq::lzma
