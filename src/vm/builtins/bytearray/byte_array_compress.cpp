// Compression of a byte array's whole content in place: zlib, raw deflate
// (both at level 9, byte-identical to the library's one-call form) and LZMA
// with a 13-byte header. Every failure puts the saved block, length,
// position, view flag and owner back before it raises.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "gc/collector/collector.h"
#include "platform/lzma/lzma_sdk.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_codecs.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/builtins/bytearray/byte_array_resize.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/strings/string.h"

namespace tq {

int compressionAlgorithmFromString(Toplevel* toplevel, String* name) {
  if (!name) toplevel->throwTypeError(2007, {toplevel->core()->newStringLatin1("algorithm")});
  if (name->equalsLatin1("zlib")) return kCompressZlib;
  if (name->equalsLatin1("deflate")) return kCompressDeflate;
  if (name->equalsLatin1("lzma")) return kCompressLzma;
  toplevel->throwIOError(2058);
}

// The next block size while inflating: `produced` bytes came from
// `consumed` of `total` input bytes.
uint64_t nextUncompressBlock(uint64_t produced, uint64_t consumed, uint64_t total) {
  uint64_t next = produced + produced / 2;
  if (consumed > 0 && consumed < total) {
    const uint64_t predicted = produced * total / consumed;
    next = std::max(next, predicted + predicted / 8);
  }
  // Past the largest block only a full one asks for more (and fails there).
  if (next > kMaxByteArrayCapacity) next = std::max<uint64_t>(kMaxByteArrayCapacity, produced + 1);
  return next;
}

struct ByteArrayCompression {
  ByteArray& a;
  uint8_t* data;
  uint32_t capacity;
  uint32_t length;
  uint32_t position;
  bool copyOnWrite;
  ScriptObject* owner;  // on the stack while the operation runs

  explicit ByteArrayCompression(ByteArray& array)
      : a(array),
        data(array.buffer()->data()),
        capacity(array.capacity()),
        length(array.length()),
        position(array.position()),
        copyOnWrite(array.copyOnWrite()),
        owner(array.object() ? array.object()->owner() : nullptr) {
    // Shared or domain-memory arrays are refused before anything changes, so
    // no other worker can take a reference meanwhile.
    if (array.isShared() || array.hasSubscribers()) array.toplevel()->throwArgumentError(3735);
  }

  // The saved block stays alive as the input while the array starts empty.
  void empty() {
    a.buffer()->assign(nullptr, 0, 0, false);
    a.position_ = 0;
    if (a.object()) a.object()->clearOwner();
  }
  // Frees what was built and puts the saved state back.
  void restore() {
    ByteArrayBuffer* b = a.buffer();
    if (uint8_t* built = b->data(); built && built != data) {
      if (b->capacity()) a.collector_->signalExternalFree(b->capacity());
      freeByteArrayData(built);
    }
    b->assign(data, capacity, length, copyOnWrite);
    a.position_ = position;
    if (a.object()) a.object()->setOwner(owner);
  }
  // Success: the saved block goes unless it was borrowed.
  void finish() {
    if (data && !copyOnWrite) {
      freeByteArrayData(data);
      if (capacity) a.collector_->signalExternalFree(capacity);
    }
    a.notifySubscribers();
  }
  // Grows the emptied array; an exception restores first.
  void grow(uint64_t size) {
    try {
      ByteArray::Resize r(a, size);
      r.ensureCapacity(false);
    } catch (...) {
      restore();
      throw;
    }
  }
  [[noreturn]] void fail(int error) {
    restore();
    if (error == 1000) a.throwMemoryError();
    a.toplevel()->throwIOError(2058);
  }

  void compressZlib(bool raw) {
    empty();
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, raw ? -15 : 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail(1000);
    const uint64_t bound = deflateBound(&z, length);
    try {
      grow(bound);
    } catch (...) {
      deflateEnd(&z);
      throw;
    }
    z.next_in = data;
    z.avail_in = length;
    z.next_out = a.buffer()->data();
    z.avail_out = a.capacity();
    int rc = deflate(&z, Z_FINISH);
    const uint32_t produced = uint32_t(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) fail(1000);
    a.buffer()->setLength(produced);
    a.position_ = produced;
    finish();
  }

  void uncompressZlib(bool raw) {
    empty();
    z_stream z{};
    if (inflateInit2(&z, raw ? -15 : 15) != Z_OK) fail(1000);
    int rc = Z_OK;
    try {
      // The decompressor writes straight into the array's block: with the
      // whole output as its room it keeps no window copies of its own (a
      // small bounce block made it ten times slower than the one-call
      // form). A full block grows to what the ratio so far predicts for the
      // whole input, an eighth more, and at least half again: plain
      // doubling copied and touched more than twice the output (a 16 MB
      // result went through five blocks up to 27 MB).
      grow(std::max<uint32_t>(capacity, 4096));
      z.next_in = data;
      z.avail_in = length;
      while (rc == Z_OK) {
        const uint32_t produced = uint32_t(z.total_out);
        if (produced == a.capacity()) {
          a.buffer()->setLength(produced);
          grow(nextUncompressBlock(produced, uint64_t(z.total_in), length));
        }
        uint8_t* block = a.buffer()->data();
        z.next_out = block + produced;
        z.avail_out = a.capacity() - produced;
        rc = inflate(&z, Z_NO_FLUSH);
        a.buffer()->setLength(uint32_t(z.total_out));
      }
    } catch (...) {
      inflateEnd(&z);
      throw;  // grow restored the saved state
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) fail(2058);
    a.position_ = 0;
    finish();
  }

  void compressLzma() {
    empty();
    uint64_t room = std::max<uint32_t>(capacity, 13);
    lzma::EncodeOptions options;
    options.level = 9;
    options.dictionarySize = 0x100000;
    // The end marker is written only for the one application that asks for
    // it; without a registered application id there is none.
    options.endMarker = ByteArrayClass::lzmaEndMarkerWanted(a.toplevel());
    for (;;) {
      grow(room);
      uint8_t* out = a.buffer()->data();
      size_t outSize = a.capacity() - 13;
      int rc = lzma::encodeInto(out + 13, &outSize, data, length, options, out);
      if (rc == lzma::kErrorOutputEof) {
        room += std::max<uint32_t>(capacity, 13);
        continue;
      }
      if (rc != lzma::kOk) fail(rc == lzma::kErrorMemory ? 1000 : 2058);
      for (int k = 0; k < 4; ++k) out[5 + k] = uint8_t(length >> (8 * k));
      std::memset(out + 9, 0, 4);
      const uint32_t total = uint32_t(13 + outSize);
      a.buffer()->setLength(total);
      a.position_ = total;
      finish();
      return;
    }
  }

  void uncompressLzma() {
    if (length < 13) return;
    const uint32_t size = uint32_t(data[5]) | uint32_t(data[6]) << 8 | uint32_t(data[7]) << 16 |
                          uint32_t(data[8]) << 24;
    if (data[9] | data[10] | data[11] | data[12]) a.throwMemoryError();
    empty();
    lzma::StreamDecoder decoder;
    // The array's own block is the decoder's dictionary: the properties'
    // dictionary size, another claim of the input, allocates nothing.
    if (int rc = decoder.allocateForBlock(data); rc != lzma::kOk) fail(rc == lzma::kErrorMemory ? 1000 : 2058);
    // The header's size is a claim, not a fact: the block grows as output
    // arrives and never past that size, so a short stream claiming 4 GB
    // costs what it decodes.
    const uint8_t* in = data + 13;
    size_t inLeft = length - 13;
    size_t produced = 0;
    lzma::Status status = lzma::Status::kNotSpecified;
    for (;;) {
      if (produced == a.capacity() && produced < size) {
        uint64_t next = std::min<uint64_t>(std::max<uint64_t>(uint64_t(produced) * 2, 65536), size);
        if (next > kMaxByteArrayCapacity) fail(1000);
        uint8_t* block = allocateByteArrayData(uint32_t(next));
        if (!block) fail(1000);
        a.collector_->signalExternalAlloc(size_t(next));
        ByteArrayBuffer* b = a.buffer();
        if (uint8_t* old = b->data()) {
          std::memcpy(block, old, produced);
          a.collector_->signalExternalFree(b->capacity());
          freeByteArrayData(old);
        }
        b->assign(block, uint32_t(next), uint32_t(produced), false);
        if (Sampler* s = a.collector_->sampler()) s->objectChanged(a.sampledObject());
      }
      const uint32_t limit = std::min<uint32_t>(a.capacity(), size);
      size_t inLen = inLeft;
      const size_t before = produced;
      lzma::Finish mode = limit == size ? lzma::Finish::kEnd : lzma::Finish::kAny;
      // A header claiming nothing still needs a (zero-sized) place to write.
      uint8_t none = 0;
      uint8_t* out = a.buffer()->data() ? a.buffer()->data() : &none;
      int rc = decoder.decodeInto(out, limit, &produced, in, &inLen, mode, &status);
      in += inLen;
      inLeft -= inLen;
      if (rc != lzma::kOk) fail(2058);
      if (produced == size || (produced == before && inLen == 0)) break;
    }
    const bool whole = produced == size && (status == lzma::Status::kFinishedWithMark ||
                                            status == lzma::Status::kMaybeFinishedWithoutMark);
    if (!whole) fail(2058);
    a.buffer()->setLength(size);
    a.position_ = 0;
    finish();
  }
};

void byteArrayCompress(ByteArray& array, int algorithm) {
  ByteArrayCompression op(array);
  if (op.length == 0) return;
  if (algorithm == kCompressLzma)
    op.compressLzma();
  else
    op.compressZlib(algorithm == kCompressDeflate);
}

void byteArrayUncompress(ByteArray& array, int algorithm) {
  ByteArrayCompression op(array);
  if (op.length == 0) return;
  if (algorithm == kCompressLzma)
    op.uncompressLzma();
  else
    op.uncompressZlib(algorithm == kCompressDeflate);
}

}  // namespace tq
