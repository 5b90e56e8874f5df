// Fuzzes byte-array decompression: the first byte picks zlib, raw deflate
// or LZMA, the rest is the array's content. Any input either decompresses
// (position 0) or raises IOError 2058 or MemoryError 1000 and leaves the
// bytes, length and position as they were; whatever an LZMA header claims,
// the block never grows past twice what was decoded (at least 64 KB).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_codecs.h"
#include "vm/core/model/model_world.h"

namespace {

using tq::fuzz::check;

struct World : tq::testing::ModelWorld {
  World() { setUp(); }
  ~World() { tearDown(); }

  void run(const uint8_t* data, size_t size) {
    if (size < 1) return;
    const int algorithm = data[0] % 3;
    tq::ByteArray a(top(), nullptr);
    if (size > 1) a.write(data + 1, uint32_t(size - 1));
    a.setPosition(uint32_t((size - 1) / 2));
    try {
      tq::byteArrayUncompress(a, algorithm);
      if (size > 1 && !(algorithm == tq::kCompressLzma && size - 1 < 13)) check(a.position() == 0);
      if (algorithm == tq::kCompressLzma) check(a.capacity() <= std::max<uint32_t>(65536, a.length() * 2 + 1));
    } catch (const tq::ScriptException& e) {
      int32_t id = tq::atomToInt32(top()->getPublicProperty(e.exception->value(), "errorID"));
      check(id == 2058 || id == 1000);
      check(a.length() == size - 1);
      check(a.position() == uint32_t((size - 1) / 2));
      check(std::memcmp(a.readableData(), data + 1, size - 1) == 0);
    }
    if (++runs_ % 256 == 0) c()->collect(true, false);
  }

  uint32_t runs_ = 0;
};

}  // namespace

TQ_FUZZ_WORLD_ENTRY_POINTS(World)
