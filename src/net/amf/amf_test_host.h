// The AMF tests' fixture over the fixed host of fixed_amf_host.h.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/amf/amf_host.h"
#include "net/amf/fixed_amf_host.h"
#include "net/amf/amf_serializer.h"
#include "script2/objects/test_host.h"

namespace tq::amf::testing {

using namespace tq::script2;


class AmfTest : public script2::testing::Script2Test {
 protected:
  void SetUp() override {
    Script2Test::SetUp();
    // The host creates dates and converts numbers through this runtime, so it must be set before a
    // test writes or reads a value.
    amfHost.rt = &rt();
  }

  std::vector<uint8_t> write(const Script2Value& v, bool strict = false) {
    AmfSerializer s(rt(), amfHost, strict);
    // serialize takes a mutable reference, so the caller's const value is copied first.
    Script2Value copy = v;
    s.serialize(copy, true);
    lastWriteError = s.stream().error();
    // The bytes are copied out because the stream frees its buffer with s. The end is position(),
    // since size() of a writing stream is its capacity.
    return {s.stream().buffer(), s.stream().buffer() + s.stream().position()};
  }
  // Reads one value; error tells whether the stream ran short or refused.
  Script2Value read(const std::vector<uint8_t>& bytes, bool* error = nullptr, int* marker = nullptr) {
    // The stream only borrows bytes, which outlives s here.
    AmfSerializer s(bytes.data(), uint32_t(bytes.size()), rt(), amfHost, false);
    Script2Value v;
    int m = s.serialize(v, true);
    if (error) *error = s.stream().error();
    if (marker) *marker = m;
    return v;
  }
  static std::string hex(const std::vector<uint8_t>& b) {
    static const char* digits = "0123456789ABCDEF";
    std::string r;
    for (uint8_t x : b) {
      if (!r.empty()) r += ' ';
      // High nibble first: 0x00, 0xBF becomes "00 BF".
      r += digits[x >> 4];
      r += digits[x & 15];
    }
    return r;
  }
  static std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> r;
    for (int x : list) r.push_back(uint8_t(x));
    return r;
  }

  TestAmfHost amfHost;
  bool lastWriteError = false;
};

}  // namespace tq::amf::testing
