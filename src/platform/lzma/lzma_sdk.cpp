/*
 * Wraps the SDK's C calls, turning its status values and size types into the interface's own and
 * returning its result codes unchanged. A StreamDecoder is set up in one of two ways, and that
 * choice fixes which decode call goes with it: allocate gives the SDK its own dictionary for
 * decode, while allocateForBlock leaves the dictionary to the block handed to decodeInto. Its
 * memory goes through a counting allocator of its own; the one-shot calls share a plain malloc
 * allocator and keep nothing between calls.
 */
#include "platform/lzma/lzma_sdk.h"

#include <cstdlib>

extern "C" {
#include "LzmaDec.h"
#include "LzmaEnc.h"
}

namespace tq::lzma {

namespace {

void* sdkAlloc(void*, size_t size) { return size == 0 ? nullptr : std::malloc(size); }
void sdkFree(void*, void* address) { std::free(address); }
ISzAlloc gAllocator = {sdkAlloc, sdkFree};

CLzmaDec* decoder(void* state) { return static_cast<CLzmaDec*>(state); }

// An allocator that remembers how much it handed out; the SDK passes the
// ISzAlloc itself back as the context, so it comes first.
struct CountingAllocator {
  ISzAlloc base;
  size_t bytes = 0;
};
// Stores the requested size in front of each block so that countingFree can subtract it again.
// With an 8-byte size_t, a request for 100 bytes mallocs 108, adds 100 to the count and returns
// the address 8 bytes in.
void* countingAlloc(void* p, size_t size) {
  if (size == 0) return nullptr;
  auto* self = static_cast<CountingAllocator*>(p);
  auto* block = static_cast<size_t*>(std::malloc(size + sizeof(size_t)));
  if (!block) return nullptr;
  *block = size;
  self->bytes += size;
  return block + 1;
}
void countingFree(void* p, void* address) {
  if (!address) return;
  auto* self = static_cast<CountingAllocator*>(p);
  size_t* block = static_cast<size_t*>(address) - 1;
  self->bytes -= *block;
  std::free(block);
}
CountingAllocator* counting(void* allocator) { return static_cast<CountingAllocator*>(allocator); }

}  // namespace

// Bytes 1 to 4 holding 00 00 10 00 give 0x00100000, a dictionary of 1 MiB. Each byte is widened
// before its shift, since a plain byte would promote to int and a high top byte would reach the
// sign bit.
uint32_t dictionarySize(const uint8_t props[kPropsSize]) {
  return uint32_t(props[1]) | uint32_t(props[2]) << 8 | uint32_t(props[3]) << 16 |
         uint32_t(props[4]) << 24;
}

// Leaves props[0], the properties byte, as it was.
void setDictionarySize(uint8_t props[kPropsSize], uint32_t size) {
  for (int i = 0; i < 4; ++i) props[1 + i] = uint8_t(size >> (8 * i));
}

StreamDecoder::StreamDecoder()
    : state_(new CLzmaDec), allocator_(new CountingAllocator{{countingAlloc, countingFree}, 0}) {
  // Nulls the record's pointers, which new leaves indeterminate, before the SDK's allocate calls
  // look at them.
  LzmaDec_Construct(decoder(state_));
}

StreamDecoder::~StreamDecoder() {
  // Must come first: freeing the SDK's memory needs both the decoder record and the allocator
  // deleted below.
  release();
  delete decoder(state_);
  delete counting(allocator_);
}

size_t StreamDecoder::memoryBytes() const { return counting(allocator_)->bytes; }

int StreamDecoder::allocate(const uint8_t props[kPropsSize]) {
  release();
  SRes result = LzmaDec_Allocate(decoder(state_), props, unsigned(kPropsSize),
                                 &counting(allocator_)->base);
  // After a failure allocated_ is still false from the release above, so a later release does
  // nothing.
  if (result != SZ_OK) return result;
  LzmaDec_Init(decoder(state_));
  allocated_ = true;
  return kOk;
}

int StreamDecoder::allocateForBlock(const uint8_t props[kPropsSize]) {
  release();
  SRes result = LzmaDec_AllocateProbs(decoder(state_), props, unsigned(kPropsSize),
                                      &counting(allocator_)->base);
  if (result != SZ_OK) return result;
  // There is no dictionary yet; decodeInto sets the block and its size before each decode.
  decoder(state_)->dic = nullptr;
  decoder(state_)->dicBufSize = 0;
  LzmaDec_Init(decoder(state_));
  allocated_ = true;
  blockIsDictionary_ = true;
  return kOk;
}

// Earlier output has to stay in the block, because matches copy from it. With *produced at 1000
// and a capacity of 4096, decoding writes from byte 1000, and *produced comes back as the new
// total, not as the bytes added by this call.
int StreamDecoder::decodeInto(uint8_t* block, size_t capacity, size_t* produced, const uint8_t* in,
                              size_t* inLength, Finish finish, Status* status) {
  CLzmaDec* d = decoder(state_);
  // The block holds the whole output from its start, so the decoder's
  // position in it is the count produced and no match wraps around it.
  d->dic = block;
  d->dicBufSize = capacity;
  d->dicPos = *produced;
  ELzmaStatus sdkStatus = LZMA_STATUS_NOT_SPECIFIED;
  SizeT inSize = *inLength;
  SRes result = LzmaDec_DecodeToDic(d, capacity, in, &inSize,
                                    finish == Finish::kEnd ? LZMA_FINISH_END : LZMA_FINISH_ANY, &sdkStatus);
  *produced = d->dicPos;
  *inLength = inSize;
  *status = Status(int(sdkStatus));
  return result;
}

void StreamDecoder::release() {
  if (!allocated_) return;
  // A borrowed block belongs to the caller, so only the probabilities are freed. LzmaDec_Free
  // would also pass the block to countingFree, which expects a size header in front of it.
  if (blockIsDictionary_) {
    LzmaDec_FreeProbs(decoder(state_), &counting(allocator_)->base);
    decoder(state_)->dic = nullptr;
  } else {
    LzmaDec_Free(decoder(state_), &counting(allocator_)->base);
  }
  blockIsDictionary_ = false;
  LzmaDec_Construct(decoder(state_));
  allocated_ = false;
}

// The SDK decodes into its own dictionary and copies from there to out, so each call may bring a
// different output buffer.
int StreamDecoder::decode(uint8_t* out, size_t* outLength, const uint8_t* in, size_t* inLength,
                          Finish finish, Status* status) {
  ELzmaStatus sdkStatus = LZMA_STATUS_NOT_SPECIFIED;
  SizeT outSize = *outLength, inSize = *inLength;
  SRes result = LzmaDec_DecodeToBuf(decoder(state_), out, &outSize, in, &inSize,
                                    finish == Finish::kEnd ? LZMA_FINISH_END : LZMA_FINISH_ANY,
                                    &sdkStatus);
  *outLength = outSize;
  *inLength = inSize;
  *status = Status(int(sdkStatus));
  return result;
}

// The output buffer itself serves as the dictionary, so only the probabilities are allocated, and
// they are freed before the call returns.
int decodeOneShot(uint8_t* out, size_t* outLength, const uint8_t* in, size_t* inLength,
                  const uint8_t props[kPropsSize], Finish finish, Status* status) {
  ELzmaStatus sdkStatus = LZMA_STATUS_NOT_SPECIFIED;
  SizeT outSize = *outLength, inSize = *inLength;
  SRes result = LzmaDecode(out, &outSize, in, &inSize, props, unsigned(kPropsSize),
                           finish == Finish::kEnd ? LZMA_FINISH_END : LZMA_FINISH_ANY, &sdkStatus,
                           &gAllocator);
  *outLength = outSize;
  *inLength = inSize;
  *status = Status(int(sdkStatus));
  return result;
}

int encodeInto(uint8_t* out, size_t* outLength, const uint8_t* data, size_t length,
               const EncodeOptions& options, uint8_t props[kPropsSize]) {
  CLzmaEncProps encodeProps;
  // Has to run before the fields are assigned, as it resets every one to its default.
  LzmaEncProps_Init(&encodeProps);
  encodeProps.level = options.level;
  encodeProps.dictSize = options.dictionarySize;
  encodeProps.writeEndMark = options.endMarker ? 1 : 0;
  encodeProps.numThreads = 1;
  SizeT outSize = *outLength, propsSize = kPropsSize;
  SRes result = LzmaEncode(out, &outSize, data, length, &encodeProps, props, &propsSize,
                           options.endMarker ? 1 : 0, nullptr, &gAllocator, &gAllocator);
  *outLength = result == SZ_OK ? outSize : 0;
  return result;
}

int encode(const uint8_t* data, size_t length, const EncodeOptions& options,
           std::vector<uint8_t>& out, uint8_t props[kPropsSize]) {
  CLzmaEncProps encodeProps;
  LzmaEncProps_Init(&encodeProps);
  encodeProps.level = options.level;
  encodeProps.dictSize = options.dictionarySize;
  encodeProps.writeEndMark = options.endMarker ? 1 : 0;
  encodeProps.numThreads = 1;
  // Incompressible data grows by a little; leave room for it.
  out.resize(length + length / 3 + 256);
  // For 3000 input bytes the room is 3000 + 1000 + 256 = 4256; empty input still gets 256.
  SizeT outSize = out.size(), propsSize = kPropsSize;
  SRes result = LzmaEncode(out.data(), &outSize, data, length, &encodeProps, props, &propsSize,
                           options.endMarker ? 1 : 0, nullptr, &gAllocator, &gAllocator);
  // Trims the vector to the bytes written, or empties it on failure.
  out.resize(result == SZ_OK ? outSize : 0);
  return result;
}

}  // namespace tq::lzma
