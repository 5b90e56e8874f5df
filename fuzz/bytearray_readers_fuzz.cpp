// Fuzzes the byte array's readers and decoders: the input is both the
// array's content and a program of operations (each a byte: the operation,
// then its operands from the following bytes) run over it. Every operation
// either succeeds or raises one of the listed errors (2030 end of data,
// 2006 index out of range, 1000 out of memory, 1508 invalid text); a failed
// read moves the position only by a length it read whole, and Base64 text of the content always
// decodes back to it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "vm/builtins/bytearray/byte_array.h"
#include "vm/builtins/bytearray/byte_array_codecs.h"
#include "vm/core/model/model_world.h"

namespace {

using tq::fuzz::check;

bool listed(int32_t id) { return id == 2030 || id == 2006 || id == 1000 || id == 1508; }

struct World : tq::testing::ModelWorld {
  World() { setUp(); }
  ~World() { tearDown(); }

  void run(const uint8_t* data, size_t size) {
    if (size < 2) return;
    // The first byte splits the input: content, then the program.
    const size_t split = std::min<size_t>(data[0], size - 1);
    tq::ByteArray a(top(), nullptr), b(top(), nullptr);
    if (split) a.write(data + 1, uint32_t(split));
    a.setPosition(0);
    const uint8_t* p = data + 1 + split;
    const uint8_t* end = data + size;
    auto operand = [&]() -> uint32_t {
      uint32_t v = 0;
      for (int k = 0; k < 2 && p < end; ++k) v = v << 8 | *p++;
      return v;
    };
    uint32_t peak = a.length();
    while (p < end) {
      const uint8_t op = *p++;
      const uint32_t before = a.position();
      try {
        switch (op % 16) {
          case 0: a.endian = op >> 7; break;
          case 1: a.readValue<uint8_t>(); break;
          case 2: a.readValue<uint16_t>(); break;
          case 3: a.readValue<uint32_t>(); break;
          case 4: a.readValue<float>(); break;
          case 5: a.readValue<double>(); break;
          case 6: a.readUTFBytesDirect(a.readValue<uint16_t>()); break;
          case 7: a.readUTFBytesDirect(operand()); break;
          case 8: a.readBytes(b, operand(), operand()); break;
          case 9: b.setPosition(0); a.writeBytes(b, operand(), operand()); break;
          case 10: a.setPosition(operand()); break;
          case 11: a.setLength(operand()); break;
          case 12: a.DataInput::readUTF(); break;
          case 13: {
            std::vector<uint8_t> out;
            const uint32_t n = std::min<uint32_t>(operand(), uint32_t(end - p));
            if (tq::base64Decode(p, n, out) && !out.empty()) a.write(out.data(), uint32_t(out.size()));
            p += n;
            break;
          }
          case 14: {
            std::vector<uint8_t> out;
            const uint32_t n = std::min<uint32_t>(operand(), uint32_t(end - p));
            if (tq::hexDecode(p, n, out) && !out.empty()) a.write(out.data(), uint32_t(out.size()));
            p += n;
            break;
          }
          default: {
            std::string s = tq::base64Encode(a.readableData(), a.length());
            std::vector<uint8_t> back;
            check(tq::base64Decode(reinterpret_cast<const uint8_t*>(s.data()), s.size(), back));
            check(back.size() == a.length() && (back.empty() || std::memcmp(back.data(), a.readableData(), back.size()) == 0));
            break;
          }
        }
      } catch (const tq::ScriptException& e) {
        int32_t id = tq::atomToInt32(top()->getPublicProperty(e.exception->value(), "errorID"));
        if (!listed(id)) std::fprintf(stderr, "error %d after operation %d\n", id, op % 16);
        check(listed(id));
        // readUTF consumes its length before it finds the text too short.
        const bool utf = op % 16 == 6 || op % 16 == 12;
        if (id == 2030) check(a.position() == before || (utf && a.position() == before + 2));
      }
      // Growth doubles: the block stays within twice the largest length the
      // array had (the setter keeps the block when it shrinks).
      peak = std::max(peak, a.length());
      check(a.capacity() <= std::max<uint32_t>(4096, peak * 2));
    }
    if (++runs_ % 256 == 0) c()->collect(true, false);
  }

  uint32_t runs_ = 0;
};

}  // namespace

TQ_FUZZ_WORLD_ENTRY_POINTS(World)
