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

}  // namespace

uint32_t dictionarySize(const uint8_t props[kPropsSize]) {
  return uint32_t(props[1]) | uint32_t(props[2]) << 8 | uint32_t(props[3]) << 16 |
         uint32_t(props[4]) << 24;
}

void setDictionarySize(uint8_t props[kPropsSize], uint32_t size) {
  for (int i = 0; i < 4; ++i) props[1 + i] = uint8_t(size >> (8 * i));
}

StreamDecoder::StreamDecoder() : state_(new CLzmaDec) { LzmaDec_Construct(decoder(state_)); }

StreamDecoder::~StreamDecoder() {
  release();
  delete decoder(state_);
}

int StreamDecoder::allocate(const uint8_t props[kPropsSize]) {
  release();
  SRes result = LzmaDec_Allocate(decoder(state_), props, unsigned(kPropsSize), &gAllocator);
  if (result != SZ_OK) return result;
  LzmaDec_Init(decoder(state_));
  allocated_ = true;
  return kOk;
}

void StreamDecoder::release() {
  if (!allocated_) return;
  LzmaDec_Free(decoder(state_), &gAllocator);
  LzmaDec_Construct(decoder(state_));
  allocated_ = false;
}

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
  SizeT outSize = out.size(), propsSize = kPropsSize;
  SRes result = LzmaEncode(out.data(), &outSize, data, length, &encodeProps, props, &propsSize,
                           options.endMarker ? 1 : 0, nullptr, &gAllocator, &gAllocator);
  out.resize(result == SZ_OK ? outSize : 0);
  return result;
}

}  // namespace tq::lzma
