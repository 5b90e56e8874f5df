// ByteArray against Node (skipped without `node`): seeded typed writes and
// reads in both byte orders against DataView, writeUTFBytes against
// Buffer's UTF-8 (well-formed text only), Base64 and hex against Buffer, and
// zlib and raw deflate both ways: Node inflates what compress wrote and
// uncompress reads what Node's deflateSync/deflateRawSync wrote. (Node's
// zlib is its own build, whose level-9 streams differ from the system
// library's; byte identity with the system's compress2 is checked in
// bytearray_class_test.cpp.) Node computes the expected bytes at test time.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "vm/builtins/bytearray/byte_array_codecs.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

std::string lowerHex(const std::vector<uint8_t>& v) {
  std::string h = hexEncode(v.data(), v.size());
  for (char& c : h) c = char(std::tolower(static_cast<unsigned char>(c)));
  return h;
}

std::string doubleBits(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  std::vector<uint8_t> b(8);
  for (int k = 0; k < 8; ++k) b[size_t(k)] = uint8_t(u >> (56 - 8 * k));
  return lowerHex(b);
}

class ByteArrayNodeTest : public BuiltinLibraryCoreTest {
 protected:
  ByteArrayObject* make() { return byteArrayClassOf(top())->constructNoArgs(); }
  static std::vector<uint8_t> content(ByteArrayObject* a) {
    const uint8_t* d = a->bytes().readableData();
    return d ? std::vector<uint8_t>(d, d + a->get_length()) : std::vector<uint8_t>();
  }
  ByteArrayObject* withBytes(const std::vector<uint8_t>& v) {
    ByteArrayObject* a = make();
    if (!v.empty()) a->bytes().write(v.data(), uint32_t(v.size()));
    a->set_position(0);
    return a;
  }
  void setEndian(ByteArrayObject* a, bool little) {
    a->set_endian(core_->newStringLatin1(little ? "littleEndian" : "bigEndian"));
  }
};

struct Case {
  std::string line;
  std::string got;
  const char* algorithm = nullptr;  // a compression case: the input in `got`
};

TEST_F(ByteArrayNodeTest, AgreesWithNode) {
  if (std::system("node --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "node is not installed";
  std::mt19937 gen(20261218u);
  auto pick = [&](uint32_t n) { return uint32_t(gen() % n); };
  auto randomBytes = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(gen());
    return v;
  };
  static const char* const kTypes[] = {"i8", "u8", "i16", "u16", "i32", "u32", "f32", "f64"};
  static const int kSizes[] = {1, 1, 2, 2, 4, 4, 4, 8};
  std::vector<Case> cases;
  for (int i = 0; i < 400; ++i) {
    const uint32_t t = pick(8);
    const bool little = pick(2);
    // Values at and around the type's edges, and fractions for the floats.
    static const double kEdges[] = {0, -0.0, 1, -1, 127, 128, -128, -129, 255, 256, 32767, 32768, -32768, 65535,
                                    65536, 2147483647, 2147483648.0, -2147483648.0, 4294967295.0, 0.1, -2.5e-40,
                                    3.4028235e38, 1e300, 5e-324};
    double value = pick(3) ? kEdges[pick(sizeof kEdges / sizeof kEdges[0])] : double(int32_t(gen()));
    if (t < 6) value = std::fabs(value) > 4294967295.0 ? 4294967295.0 : std::trunc(value);
    // The natives take int (or uint) for the integer writes: the value as
    // script converts it.
    ByteArrayObject* a = make();
    setEndian(a, little);
    switch (t) {
      case 0: case 1: a->writeByte(int32_t(int64_t(value))); break;
      case 2: case 3: a->writeShort(int32_t(int64_t(value))); break;
      case 4: a->writeInt(int32_t(uint32_t(int64_t(value)))); break;
      case 5: a->writeUnsignedInt(uint32_t(int64_t(value))); break;
      case 6: a->writeFloat(value); break;
      default: a->writeDouble(value); break;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", t < 6 ? double(int64_t(value) & 0xFFFFFFFF) : value);
    if (t < 6 && t % 2 == 0) std::snprintf(text, sizeof text, "%d", int32_t(uint32_t(int64_t(value))));
    cases.push_back({std::string("write\t") + kTypes[t] + "\t" + (little ? "1" : "0") + "\t" + text,
                     lowerHex(content(a))});
    // Reads of random bytes.
    std::vector<uint8_t> bytes = randomBytes(size_t(kSizes[t]));
    ByteArrayObject* r = withBytes(bytes);
    setEndian(r, little);
    double got = 0;
    switch (t) {
      case 0: got = r->readByte(); break;
      case 1: got = r->readUnsignedByte(); break;
      case 2: got = r->readShort(); break;
      case 3: got = r->readUnsignedShort(); break;
      case 4: got = r->readInt(); break;
      case 5: got = r->readUnsignedInt(); break;
      case 6: got = r->readFloat(); break;
      default: got = r->readDouble(); break;
    }
    // NaN payloads differ between engines: compare NaN as one value.
    if (std::isnan(got)) continue;
    cases.push_back({std::string("read\t") + kTypes[t] + "\t" + (little ? "1" : "0") + "\t" + lowerHex(bytes),
                     doubleBits(got)});
  }
  for (int i = 0; i < 100; ++i) {
    // Well-formed UTF-16: BMP characters and surrogate pairs.
    std::u16string units;
    std::string unitHex;
    for (uint32_t n = pick(12); n > 0; --n) {
      uint32_t cp = pick(4) == 0 ? 0x10000 + pick(0x100000) : pick(0xD800);
      if (cp == 0) cp = 1;
      if (cp >= 0x10000) {
        units += char16_t(0xD800 + ((cp - 0x10000) >> 10));
        units += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        units += char16_t(cp);
      }
    }
    for (char16_t u : units) {
      char h[8];
      std::snprintf(h, sizeof h, "%04x", unsigned(u));
      unitHex += h;
    }
    ByteArrayObject* a = make();
    a->writeUTFBytes(core_->newStringUTF16(units.data(), int32_t(units.size())));
    cases.push_back({"utf8\t" + unitHex, lowerHex(content(a))});
    // And back.
    a->set_position(0);
    String* back = a->readUTFBytes(a->get_length());
    EXPECT_EQ(std::u16string(Utf16Temp(back).data(), size_t(back->length())), units);
  }
  for (int i = 0; i < 60; ++i) {
    std::vector<uint8_t> bytes = randomBytes(pick(40));
    ByteArrayObject* a = withBytes(bytes);
    std::string b64 = Utf8Temp(a->toBase64()).c_str();
    std::string hx = Utf8Temp(a->toHexString()).c_str();
    cases.push_back({"base64\t" + lowerHex(bytes), lowerHex(std::vector<uint8_t>(b64.begin(), b64.end()))});
    cases.push_back({"hex\t" + lowerHex(bytes), lowerHex(std::vector<uint8_t>(hx.begin(), hx.end()))});
    // Text-like input for the compressors, so that matches occur.
    std::vector<uint8_t> text;
    for (uint32_t n = pick(600); n > 0; --n) text.push_back(uint8_t("abcab \n"[pick(7)]));
    for (const char* algorithm : {"zlib", "deflate"}) {
      ByteArrayObject* z = withBytes(text);
      z->_compress(core_->newStringLatin1(algorithm));
      // An empty array stays empty; Node still writes a stream for it.
      if (text.empty()) continue;
      cases.push_back({std::string(algorithm) + "\t" + lowerHex(text) + "\t" + lowerHex(content(z)),
                       lowerHex(text), algorithm});
    }
  }
  char path[] = "/tmp/tq_bytearray_cases_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    std::ofstream out(path);
    for (const Case& c : cases) out << c.line << '\n';
  }
  std::string command = std::string("node ") + TQ_BUILTIN_TESTDATA + "/bytearray_oracle.js " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string answers;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) answers.append(buffer, n);
  pclose(pipe);
  close(fd);
  std::remove(path);
  std::istringstream lines(answers);
  std::string want;
  size_t index = 0;
  for (; index < cases.size() && std::getline(lines, want); ++index) {
    const Case& c = cases[index];
    if (!c.algorithm) {
      EXPECT_EQ(c.got, want) << c.line;
      continue;
    }
    ASSERT_GE(want.size(), 2u) << c.line;
    EXPECT_EQ(want.substr(0, 2), "1\t") << "Node does not inflate " << c.line;
    std::vector<uint8_t> theirs;
    ASSERT_TRUE(hexDecode(reinterpret_cast<const uint8_t*>(want.data() + 2), want.size() - 2, theirs));
    ByteArrayObject* a = withBytes(theirs);
    a->_uncompress(core_->newStringLatin1(c.algorithm));
    EXPECT_EQ(lowerHex(content(a)), c.got) << c.line;
  }
  EXPECT_EQ(index, cases.size());
}

}  // namespace
}  // namespace tq
