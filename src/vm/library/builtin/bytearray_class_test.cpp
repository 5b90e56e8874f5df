// ByteArray on the declared builtin library: growth and capacities, the
// zero bytes every length increase shows, typed reads and writes at their
// edges, byte indexing, the atomics, sharing and the native guard, the text
// forms, compression (round trips, byte identity with the library's
// one-call forms, failures that leave the array as it was), domain memory
// and the transfer between workers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <atomic>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include "platform/lzma/lzma_sdk.h"
#include "platform/text/code_pages.h"
#include "platform/text/string_hash_table.h"
#include "vm/builtins/bytearray/byte_array_codecs.h"
#include "vm/builtins/bytearray/code_page_text.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/errors/exception.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"
#include "vm/core/traits/traits.h"
#include "vm/exec/loader/builtin_loading.h"
#include "vm/exec/manager/execution_manager.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/safepoint/safepoint_monitor.h"
#include "vm/exec/workers/aggregate.h"
#include "vm/exec/workers/test_support.h"
#include "vm/library/builtin/builtin_block.h"
#include "vm/library/builtin/builtin_test_core.h"

namespace tq {
namespace {

class ByteArrayClassTest : public BuiltinLibraryCoreTest {
 public:
  ByteArrayObject* make() { return byteArrayClassOf(top())->constructNoArgs(); }
  ByteArrayObject* make(const std::vector<uint8_t>& bytes) {
    ByteArrayObject* a = make();
    if (!bytes.empty()) a->bytes().write(bytes.data(), uint32_t(bytes.size()));
    a->set_position(0);
    return a;
  }
  static std::vector<uint8_t> content(ByteArrayObject* a) {
    const uint8_t* d = a->bytes().readableData();
    return d ? std::vector<uint8_t>(d, d + a->get_length()) : std::vector<uint8_t>();
  }
  static std::string hex(ByteArrayObject* a) {
    std::vector<uint8_t> c = content(a);
    return hexEncode(c.data(), c.size());
  }
  String* str(const char* s) { return core_->newStringUTF8(s); }
  std::string text(String* s) { return s ? std::string(Utf8Temp(s).c_str()) : "(null)"; }
  // The number of the script error fn raised, 0 for none.
  template <class F>
  int32_t raised(F&& fn) {
    try {
      fn();
    } catch (const ScriptException& x) {
      return atomToInt32(top()->getPublicProperty(x.exception->value(), "errorID"));
    }
    return 0;
  }
};

TEST_F(ByteArrayClassTest, NewArrayAndCapacityGrowth) {
  ByteArrayObject* a = make();
  EXPECT_EQ(a->get_length(), 0u);
  EXPECT_EQ(a->bytes().capacity(), 0u);
  EXPECT_EQ(a->get_position(), 0u);
  EXPECT_EQ(text(a->get_endian()), "bigEndian");
  EXPECT_EQ(a->get_objectEncoding(), 3u);
  // The script setter allocates an empty array's first block exactly.
  a->set_length(10);
  EXPECT_EQ(a->bytes().capacity(), 10u);
  ByteArrayObject* b = make();
  b->writeByte(1);
  EXPECT_EQ(b->bytes().capacity(), 4096u);
  b->set_position(4096);
  b->writeByte(2);
  EXPECT_EQ(b->bytes().capacity(), 8192u);
  EXPECT_EQ(b->get_length(), 4097u);
  // 24 MiB steps for large arrays, which may shrink the block.
  ByteArrayObject* big = make();
  big->set_length(0x1800000 + 1);
  EXPECT_EQ(big->bytes().capacity(), 0x3000000u);
  big->set_length(100);
  EXPECT_EQ(big->bytes().capacity(), 0x1800000u);
  EXPECT_EQ(raised([&] { big->set_length(0xFFFFE000u); }), 1000);
  EXPECT_EQ(big->get_length(), 100u);
  big->set_length(0);
  // Default encoding from the class.
  byteArrayClassOf(top())->set_defaultObjectEncoding(0);
  EXPECT_EQ(make()->get_objectEncoding(), 0u);
  byteArrayClassOf(top())->set_defaultObjectEncoding(3);
}

// Every path that grows the length shows zero bytes where a shrink left old
// ones, a view made private first.
TEST_F(ByteArrayClassTest, GrowthAfterAShrinkShowsZeros) {
  const struct {
    const char* path;
    void (*grow)(ByteArrayClassTest& t, ByteArrayObject* a);
  } rows[] = {
      {"length setter", [](ByteArrayClassTest&, ByteArrayObject* a) { a->set_length(16); }},
      {"write past the end",
       [](ByteArrayClassTest&, ByteArrayObject* a) {
         a->set_position(15);
         a->writeByte(0);
       }},
      {"indexed store", [](ByteArrayClassTest&, ByteArrayObject* a) { a->setUintProperty(15, atomFromInt32(0)); }},
      {"readBytes gap",
       [](ByteArrayClassTest& t, ByteArrayObject* a) {
         ByteArrayObject* src = t.make({0});
         src->readBytes(pc::Value::ofObject(a), 15, 1);
       }},
      {"compare-and-swap length", [](ByteArrayClassTest&, ByteArrayObject* a) { a->atomicCompareAndSwapLength(4, 16); }},
  };
  for (const auto& row : rows) {
    ByteArrayObject* a = make(std::vector<uint8_t>(16, 0xAA));
    a->set_length(4);
    row.grow(*this, a);
    EXPECT_EQ(hex(a), "AAAAAAAA" + std::string(24, '0')) << row.path;
  }
  // A view over borrowed bytes: growing never writes them.
  static const uint8_t kOwned[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ByteArrayObject* owner = make();
  ByteArrayObject* view = make();
  view->bytes().setCopyOnWriteData(owner, kOwned, sizeof kOwned);
  EXPECT_TRUE(view->bytes().copyOnWrite());
  view->set_length(2);
  view->set_length(8);
  EXPECT_EQ(hex(view), "0102000000000000");
  EXPECT_FALSE(view->bytes().copyOnWrite());
  EXPECT_EQ(kOwned[2], 3);
  ByteArrayObject* view2 = make();
  view2->bytes().setCopyOnWriteData(owner, kOwned, sizeof kOwned);
  view2->writeByte(9);
  EXPECT_EQ(hex(view2), "0902030405060708");
  EXPECT_EQ(kOwned[0], 1);
}

TEST_F(ByteArrayClassTest, TypedReadsAndWritesBothOrders) {
  for (const char* endian : {"bigEndian", "littleEndian"}) {
    const bool little = std::string(endian) == "littleEndian";
    ByteArrayObject* a = make();
    a->set_endian(str(endian));
    a->writeInt(0x01020304);
    a->writeShort(-2);
    a->writeFloat(1.5);
    a->writeDouble(-0.25);
    a->writeUnsignedInt(0xFFFFFFFEu);
    EXPECT_EQ(hex(a).substr(0, 8), little ? "04030201" : "01020304") << endian;
    a->set_position(0);
    EXPECT_EQ(a->readInt(), 0x01020304);
    EXPECT_EQ(a->readShort(), -2);
    EXPECT_EQ(a->readFloat(), 1.5);
    EXPECT_EQ(a->readDouble(), -0.25);
    EXPECT_EQ(a->readUnsignedInt(), 0xFFFFFFFEu);
    // One byte short: EOF, position unchanged.
    for (auto read : {+[](ByteArrayObject* x) { x->readByte(); }, +[](ByteArrayObject* x) { x->readShort(); },
                      +[](ByteArrayObject* x) { x->readInt(); }, +[](ByteArrayObject* x) { x->readFloat(); },
                      +[](ByteArrayObject* x) { x->readDouble(); }}) {
      a->set_position(a->get_length());
      EXPECT_EQ(raised([&] { read(a); }), 2030);
      EXPECT_EQ(a->get_position(), a->get_length());
    }
    a->set_position(a->get_length() - 3);
    EXPECT_EQ(raised([&] { a->readInt(); }), 2030);
    EXPECT_EQ(a->get_position(), a->get_length() - 3);
  }
  ByteArrayObject* a = make();
  EXPECT_EQ(raised([&] { a->set_endian(nullptr); }), 2007);
  EXPECT_EQ(raised([&] { a->set_endian(str("middle")); }), 2008);
  EXPECT_EQ(raised([&] { a->set_objectEncoding(1); }), 2008);
  // A position beyond the length: nothing available, writes fill the gap.
  a->set_position(3);
  EXPECT_EQ(a->get_bytesAvailable(), 0u);
  a->writeByte(7);
  EXPECT_EQ(hex(a), "00000007");
}

TEST_F(ByteArrayClassTest, IndexingAndAtomics) {
  ByteArrayObject* a = make();
  a->setAtomProperty(atomFromInt32(5), atomFromInt32(300));
  EXPECT_EQ(hex(a), "00000000002C");
  EXPECT_EQ(atomToInt32(a->getAtomProperty(atomFromInt32(5))), 44);
  EXPECT_TRUE(atomIsUndefined(a->getAtomProperty(atomFromInt32(10))));
  EXPECT_TRUE(a->hasUintProperty(5));
  EXPECT_FALSE(a->hasUintProperty(6));
  EXPECT_EQ(raised([&] { a->setUintProperty(0xFFFFFFFFu, atomFromInt32(1)); }), 1000);

  ByteArrayObject* w = make(std::vector<uint8_t>(8, 0));
  // Index 2 is not a multiple of 4; -4 passes both range tests as an int.
  for (int32_t bad : {2, -4, 8, 5}) EXPECT_EQ(raised([&] { w->atomicCompareAndSwapIntAt(bad, 0, 1); }), 1506) << bad;
  EXPECT_EQ(w->atomicCompareAndSwapIntAt(0, 0, 7), 0);
  EXPECT_EQ(w->atomicCompareAndSwapIntAt(0, 0, 9), 7);
  EXPECT_EQ(hex(w), "0700000000000000");
  ByteArrayObject* six = make(std::vector<uint8_t>(6, 1));
  EXPECT_EQ(six->atomicCompareAndSwapLength(5, 100), 6);
  EXPECT_EQ(six->get_length(), 6u);

  // Random bytes over the whole length, position kept.
  ByteArrayObject* r = make(std::vector<uint8_t>(16, 0));
  r->set_position(8);
  r->writeRandomBytes();
  EXPECT_EQ(r->get_position(), 8u);
  EXPECT_EQ(r->get_length(), 16u);
  EXPECT_NE(hex(r), std::string(32, '0'));
}

TEST_F(ByteArrayClassTest, SharingAndTheNativeGuard) {
  ByteArrayObject* a = make({1, 2});
  {
    SharedByteArrayGuard guard(a, top());
    EXPECT_EQ(raised([&] { a->set_shareable(true); }), 3735);
  }
  a->set_shareable(true);
  a->set_shareable(false);
  EXPECT_TRUE(a->get_shareable());
  EXPECT_EQ(raised([&] { SharedByteArrayGuard guard(a, top()); }), 3735);
}

TEST_F(ByteArrayClassTest, TextReadsAndWrites) {
  ByteArrayObject* a = make();
  a->writeUTF(str(""));
  EXPECT_EQ(hex(a), "0000");
  a->set_position(0);
  EXPECT_EQ(text(a->readUTF()), "");
  ByteArrayObject* b = make({0x61, 0x62, 0x00, 0x63, 0x64});
  EXPECT_EQ(text(b->readUTFBytes(5)), "ab");
  EXPECT_EQ(b->get_position(), 5u);
  ByteArrayObject* bom = make({0xEF, 0xBB, 0xBF, 0x41});
  EXPECT_EQ(text(bom->readUTFBytes(4)), "A");
  // A length read from the data is checked against what is there.
  ByteArrayObject* claim = make({0xFF, 0xFF, 0x41});
  EXPECT_EQ(raised([&] { claim->readUTF(); }), 2030);
  ByteArrayObject* c = make();
  std::string max(65535, 'x');
  c->writeUTF(str(max.c_str()));
  EXPECT_EQ(c->get_length(), 65537u);
  ByteArrayObject* d = make();
  EXPECT_EQ(raised([&] { d->writeUTF(str((max + "x").c_str())); }), 2006);
  EXPECT_EQ(d->get_length(), 0u);
  EXPECT_EQ(raised([&] { d->writeUTFBytes(nullptr); }), 2007);
  EXPECT_EQ(raised([&] { d->readMultiByte(0, nullptr); }), 2007);
}

// Multi-byte text goes through the toplevel's code pages (the hooks a
// player fills; here a test table): UTF-16 reads whole units, the text ends
// at its first zero character, a failed conversion writes the code units,
// and a toplevel without code pages (or a process without hooks) reads
// nothing, answers "" and writes nothing.
TEST_F(ByteArrayClassTest, MultiByteTextThroughTheCodePageHooks) {
  static Toplevel* gWithout = nullptr;
  CodePageHooks& hooks = codePageHooks();
  auto reset = [&] {
    hooks.codePageForName.store(nullptr);
    hooks.decode.store(nullptr);
    hooks.encode.store(nullptr);
  };
  auto noPages = [&](ByteArrayObject* a) {
    a->set_position(0);
    EXPECT_EQ(text(a->readMultiByte(2, str("utf-16le"))), "");
    EXPECT_EQ(a->get_position(), 0u);
    const uint32_t before = a->get_length();
    a->writeMultiByte(str("x"), str("windows-1252"));
    EXPECT_EQ(a->get_length(), before);
  };
  noPages(make({0x68, 0x00}));
  hooks.codePageForName.store([](Toplevel* t, String* name) -> int32_t {
    if (t == gWithout) return -1;
    if (name->equalsLatin1("utf-16le")) return 1200;
    if (name->equalsLatin1("windows-1252")) return 1252;
    if (name->equalsLatin1("nope")) return 77;
    return 0;
  });
  hooks.decode.store([](Toplevel* t, int32_t cp, const uint8_t* b, uint32_t n) -> String* {
    ScriptCore* core = t->core();
    if (cp != 1200) return core->newStringLatin1(reinterpret_cast<const char*>(b), int32_t(n));
    std::u16string u;
    for (uint32_t i = 0; i + 1 < n; i += 2) u += char16_t(b[i] | b[i + 1] << 8);
    return core->newStringUTF16(u.data(), int32_t(u.size()));
  });
  hooks.encode.store([](Toplevel*, int32_t cp, String* s, std::string* out) {
    if (cp == 77) return false;
    for (int32_t i = 0; i < s->length(); ++i) out->push_back(char(s->charCodeAt(i)));
    return true;
  });
  ByteArrayObject* a = make({'h', 0, 'i', 0, 0, 0, 'x', 0, 'z'});
  EXPECT_EQ(text(a->readMultiByte(9, str("utf-16le"))), "hi");
  EXPECT_EQ(a->get_position(), 8u);
  EXPECT_EQ(raised([&] { a->readMultiByte(2, str("utf-16le")); }), 2030);
  ByteArrayObject* c = make({0x63, 0x61, 0x66, 0xE9});
  EXPECT_EQ(text(c->readMultiByte(4, str("windows-1252"))), "caf\xC3\xA9");
  EXPECT_EQ(c->get_position(), 4u);
  ByteArrayObject* w = make();
  w->writeMultiByte(str("caf\xC3\xA9"), str("windows-1252"));
  EXPECT_EQ(hex(w), "636166E9");
  w->writeMultiByte(str("h\xC3\xA9"), str("nope"));
  EXPECT_EQ(hex(w), "636166E96800E900");
  GCRoot<Toplevel> other(heap_->c(), createBuiltinToplevel(core_.get(), nullptr));
  gWithout = other.get();
  ByteArrayObject* o = byteArrayClassOf(other.get())->constructNoArgs();
  o->writeByte(0x68);
  o->writeByte(0);
  noPages(o);
  gWithout = nullptr;
  reset();
  noPages(make({0x68, 0x00}));
}

// The conversions over the platform's code pages, for a host whose
// toplevels have them (this test's main toplevel; a second one has none).
TEST_F(ByteArrayClassTest, MultiByteTextOverThePlatformCodePages) {
  static Toplevel* gHost = nullptr;
  static StringHashTable* gCharsets = nullptr;  // the host's charset table
  gHost = top();
  buildCharsetTable(&gCharsets);
  PlatformCodePageHost host;
  host.hasCodePages = [](Toplevel* t) { return t == gHost; };
  host.codePageOfCharset = [](Toplevel*, const char* name) -> int32_t { return charsetToCodePage(&gCharsets, name); };
  installPlatformCodePages(host);
  const struct {
    const char* charSet;
    const char* text;  // UTF-8
    const char* bytes;  // hex as written
    const char* back;  // read back (UTF-8)
  } rows[] = {
      {"windows-1252", "caf\xC3\xA9 \xE2\x82\xAC", "636166E92080", "caf\xC3\xA9 \xE2\x82\xAC"},
      {"WINDOWS-1252", "\xC3\xA9", "E9", "\xC3\xA9"},  // names are case-insensitive
      {"iso-8859-1", "\xC3\xA9", "E9", "\xC3\xA9"},
      {"unicode", "h\xC3\xA9", "6800E900", "h\xC3\xA9"},
      {"unicodeFFFE", "h\xC3\xA9", "006800E9", "h\xC3\xA9"},
      {"utf-8", "\xE2\x82\xAC", "E282AC", "\xE2\x82\xAC"},
  };
  for (const auto& row : rows) {
    ByteArrayObject* a = make();
    a->writeMultiByte(str(row.text), str(row.charSet));
    EXPECT_EQ(hex(a), row.bytes) << row.charSet;
    a->set_position(0);
    EXPECT_EQ(text(a->readMultiByte(a->get_length(), str(row.charSet))), row.back) << row.charSet;
    EXPECT_EQ(a->get_position(), a->get_length()) << row.charSet;
  }
  // Damaged bytes change only themselves: no ASCII from overlong UTF-8 or
  // from bytes past ASCII, and one unassigned byte keeps its neighbours.
  const struct {
    const char* charSet;
    std::vector<uint8_t> bytes;
    const char* back;  // UTF-8
  } damaged[] = {
      {"utf-8", {0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"utf-8", {0xE0, 0x80, 0xAF, 0x41}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD" "A"},
      {"us-ascii", {0xC0, 0xAF}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"windows-1252", {0x80, 0x41, 0x81}, "\xE2\x82\xAC" "A\xC2\x81"},
      {"windows-1251", {0xC0, 0xC1, 0x98}, "\xD0\x90\xD0\x91\xEF\xBF\xBD"},
  };
  for (const auto& row : damaged) {
    ByteArrayObject* a = make(row.bytes);
    EXPECT_EQ(text(a->readMultiByte(a->get_length(), str(row.charSet))), row.back) << row.charSet;
  }
  // The text read ends at its first zero; the count is consumed whole.
  ByteArrayObject* z = make({0x61, 0x00, 0x62});
  EXPECT_EQ(text(z->readMultiByte(3, str("windows-1252"))), "a");
  EXPECT_EQ(z->get_position(), 3u);
  // A toplevel that is not the host's has no code pages.
  GCRoot<Toplevel> other(heap_->c(), createBuiltinToplevel(core_.get(), nullptr));
  ByteArrayObject* o = byteArrayClassOf(other.get())->constructNoArgs();
  o->writeMultiByte(str("x"), str("windows-1252"));
  EXPECT_EQ(o->get_length(), 0u);
  CodePageHooks& hooks = codePageHooks();
  hooks.codePageForName.store(nullptr);
  hooks.decode.store(nullptr);
  hooks.encode.store(nullptr);
  gHost = nullptr;
  deleteCharsetTable(&gCharsets);
}

TEST_F(ByteArrayClassTest, BulkTransfers) {
  ByteArrayObject* src = make({1, 2, 3});
  ByteArrayObject* dst = make();
  // The script form: offset beyond the source with length 0 is out of range.
  EXPECT_EQ(raised([&] { dst->writeBytes(pc::Value::ofObject(src), 4, 0); }), 2006);
  EXPECT_EQ(raised([&] { dst->writeBytes(pc::Value::ofObject(src), 1, 3); }), 2006);
  EXPECT_EQ(raised([&] { dst->writeBytes(pc::Value::null(), 0, 0); }), 2007);
  dst->writeBytes(pc::Value::ofObject(src), 1, 0);
  EXPECT_EQ(hex(dst), "0203");
  EXPECT_EQ(src->get_position(), 0u);
  // Reading with count 0 and nothing available reads nothing.
  ByteArrayObject* empty = make();
  empty->readBytes(pc::Value::ofObject(dst), 0, 0);
  EXPECT_EQ(hex(dst), "0203");
  EXPECT_EQ(raised([&] { src->readBytes(pc::Value::ofObject(dst), 0, 4); }), 2030);
  // An array written into itself while it grows copies its own old bytes.
  std::vector<uint8_t> full(4096);
  for (size_t k = 0; k < full.size(); ++k) full[k] = uint8_t(k * 7);
  ByteArrayObject* self = make(full);
  EXPECT_EQ(self->bytes().capacity(), 4096u);
  self->set_position(4096);
  self->writeBytes(pc::Value::ofObject(self), 0, 0);
  std::vector<uint8_t> twice = full;
  twice.insert(twice.end(), full.begin(), full.end());
  EXPECT_EQ(content(self), twice);
}

TEST_F(ByteArrayClassTest, Base64AndHexText) {
  const struct {
    const char* bytes;
    const char* base64;
  } rfc[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
             {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& row : rfc) {
    ByteArrayObject* a = make();
    a->writeUTFBytes(str(row.bytes));
    EXPECT_EQ(text(a->toBase64()), row.base64);
    ByteArrayObject* b = make();
    EXPECT_EQ(b->writeBase64(str(row.base64)), uint32_t(strlen(row.bytes)));
    EXPECT_EQ(content(a), content(b)) << row.base64;
  }
  const struct {
    const char* text;
    const char* hex;  // null: invalid
  } decode[] = {{"Zm8", "666F"},      {"Zg", "66"},         {"Z", nullptr},        {"Zm=v", "6660"},
                {"Zg==Zg==", nullptr}, {"Z===", nullptr},    {"=Zg=", nullptr},     {"-_-_", "FBFFBF"},
                {"+/+/", "FBFFBF"},    {"Zm9v\n", nullptr},  {"Zg=", nullptr},      {"Zm9vYg==", "666F6F62"}};
  for (const auto& row : decode) {
    ByteArrayObject* a = make();
    int32_t err = raised([&] { a->writeBase64(str(row.text)); });
    if (row.hex) {
      EXPECT_EQ(err, 0) << row.text;
      EXPECT_EQ(hex(a), row.hex) << row.text;
    } else {
      EXPECT_EQ(err, 1508) << row.text;
      EXPECT_EQ(a->get_length(), 0u);
    }
  }
  // Every length from 0 to 200 and a large one, random bytes, against a
  // plain digit-by-digit encoding (the encoder takes 12 bytes a step where
  // the processor allows) and back.
  std::mt19937 g(11);
  for (size_t n = 0; n <= 201; ++n) {
    std::vector<uint8_t> bytes(n == 201 ? 100003 : n);
    for (auto& b : bytes) b = uint8_t(g());
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string plain;
    for (size_t i = 0; i < bytes.size(); i += 3) {
      uint32_t w = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                   (i + 2 < bytes.size() ? bytes[i + 2] : 0);
      plain += kDigits[w >> 18];
      plain += kDigits[(w >> 12) & 63];
      plain += i + 1 < bytes.size() ? kDigits[(w >> 6) & 63] : '=';
      plain += i + 2 < bytes.size() ? kDigits[w & 63] : '=';
    }
    ByteArrayObject* a = make(bytes);
    String* encoded = a->toBase64();
    ASSERT_EQ(text(encoded), plain) << n;
    ByteArrayObject* back = make();
    back->writeBase64(encoded);
    ASSERT_TRUE(content(back) == bytes) << n;
  }
  // Long texts through the whole-group path: 8-bit and 16-bit strings, a
  // bad character anywhere refused with the array as it was, a write inside
  // the content and past its end (the gap reads zero).
  std::string body;
  for (int k = 0; k < 300; ++k) body += "Zm9vYmFy";
  body += "Zg==";
  std::u16string wide(body.begin(), body.end());
  ByteArrayObject* w = make();
  EXPECT_EQ(w->writeBase64(String::createUTF16(core_.get(), wide.data(), int32_t(wide.size()), 1)), 1801u);
  ByteArrayObject* n8 = make();
  EXPECT_EQ(n8->writeBase64(str(body.c_str())), 1801u);
  EXPECT_EQ(content(w), content(n8));
  EXPECT_EQ(hex(w).substr(0, 12), "666F6F626172");
  EXPECT_EQ(hex(w).substr(3600), "66");
  for (size_t at : {size_t(0), size_t(13), body.size() - 5}) {
    for (char16_t bad : {u'*', u'\xE9', u'\x20AC', u'='}) {
      std::u16string t = wide;
      t[at] = bad;
      std::string narrow = body;
      if (bad < 0x80) narrow[at] = char(bad);
      ByteArrayObject* f = make({1, 2, 3});
      f->set_position(1);
      EXPECT_EQ(raised([&] { f->writeBase64(String::createUTF16(core_.get(), t.data(), int32_t(t.size()), 1)); }), 1508)
          << at << " " << int(bad);
      if (bad < 0x80) {
        EXPECT_EQ(raised([&] { f->writeBase64(str(narrow.c_str())); }), 1508) << at;
      }
      EXPECT_EQ(hex(f), "010203");
      EXPECT_EQ(f->get_position(), 1u);
    }
  }
  // Every character value at places the sixteen-at-a-time steps read and
  // one they leave to the group loop, in 8-bit and 16-bit texts: a digit
  // of either alphabet ("-" and "_" stand for "+" and "/") decodes as its
  // standard twin, anything else is refused. Units above 255 must not pass
  // as the byte they end in.
  static const char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto digitOf = [](char32_t c) -> int {
    if (c == '-') return 62;
    if (c == '_') return 63;
    const char* at = c && c < 0x80 ? std::strchr(kStandard, int(c)) : nullptr;
    return at ? int(at - kStandard) : -1;
  };
  std::u16string plain(44, u'A');
  plain[42] = plain[43] = u'=';
  for (size_t at : {size_t(0), size_t(5), size_t(17), size_t(31), size_t(35)}) {
    for (char32_t c = 0; c < 0x240; ++c) {
      const char16_t unit = c < 0x200 ? char16_t(c) : char16_t(0xFF00 + (c - 0x200) * 7);
      std::u16string t = plain;
      t[at] = unit;
      const int d = digitOf(unit);
      std::vector<uint8_t> expected;
      if (d >= 0) {
        std::string twin(plain.begin(), plain.end());
        twin[at] = kStandard[d];
        ByteArrayObject* e = make();
        e->writeBase64(str(twin.c_str()));
        expected = content(e);
      }
      // On the stack, which the collector scans.
      String* forms[2] = {String::createUTF16(core_.get(), t.data(), int32_t(t.size()), 1), nullptr};
      const std::string narrow(t.begin(), t.end());
      if (unit < 0x100) forms[1] = core_->newStringLatin1(narrow.data(), int32_t(narrow.size()));
      for (String* form : forms) {
        if (!form) continue;
        ByteArrayObject* f = make();
        const int32_t err = raised([&] { f->writeBase64(form); });
        ASSERT_EQ(err, d >= 0 ? 0 : 1508) << at << " " << uint32_t(unit) << " " << form->is8Bit();
        ASSERT_TRUE(content(f) == expected) << at << " " << uint32_t(unit);
      }
    }
  }
  ByteArrayObject* mid = make({1, 2, 3, 4, 5});
  mid->set_position(1);
  EXPECT_EQ(mid->writeBase64(str("AAAA")), 3u);
  EXPECT_EQ(hex(mid), "0100000005");
  mid->set_position(7);
  EXPECT_EQ(mid->writeBase64(str("/w")), 1u);
  EXPECT_EQ(hex(mid), "01000000050000FF");
  EXPECT_EQ(mid->get_position(), 8u);
  ByteArrayObject* h = make();
  EXPECT_EQ(h->writeHexString(str("aBcD")), 2u);
  EXPECT_EQ(hex(h), "ABCD");
  EXPECT_EQ(raised([&] { h->writeHexString(str("abc")); }), 1508);
  EXPECT_EQ(raised([&] { h->writeHexString(str("zz")); }), 1508);
  EXPECT_EQ(raised([&] { h->writeBase64(nullptr); }), 2007);
  EXPECT_EQ(text(make({0x0A, 0xFF})->toHexString()), "0AFF");
  EXPECT_EQ(text(make()->toHexString()), "");
  auto* cls = byteArrayClassOf(top());
  auto* created = static_cast<ByteArrayObject*>(atomPointer(Atom(cls->createFromBase64(str("AQID")).word())));
  EXPECT_EQ(created->get_length(), 3u);
  EXPECT_EQ(created->get_position(), 3u);
  // Byte-order marks.
  for (auto bytes : {std::vector<uint8_t>{0xFF, 0xFE, 0x41, 0x00}, std::vector<uint8_t>{0xFE, 0xFF, 0x00, 0x41},
                     std::vector<uint8_t>{0xEF, 0xBB, 0xBF, 0x41}})
    EXPECT_EQ(text(make(bytes)->_toString()), "A");
  EXPECT_EQ(make({0xFF, 0xFE})->_toString()->length(), 2);  // no mark: two replacement characters
  EXPECT_EQ(text(make()->_toString()), "");
}

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(g());
  return v;
}

TEST_F(ByteArrayClassTest, CompressionRoundTrips) {
  const std::vector<std::vector<uint8_t>> inputs = {{}, {42}, randomBytes(1 << 20, 1),
                                                    std::vector<uint8_t>(1 << 20, 0)};
  // LZMA at level 9 takes about a second per random megabyte in a release
  // build: a quarter of it keeps the sanitizer run short.
  const std::vector<uint8_t> lzmaRandom = randomBytes(1 << 18, 1);
  for (const char* algorithm : {"zlib", "deflate", "lzma"}) {
    for (const auto& full : inputs) {
      const bool lzma = std::string(algorithm) == "lzma";
      const auto& input = lzma && &full == &inputs[2] ? lzmaRandom : full;
      ByteArrayObject* a = make(input);
      a->_compress(str(algorithm));
      EXPECT_EQ(a->get_position(), a->get_length()) << algorithm;
      if (input.empty()) {
        EXPECT_EQ(a->get_length(), 0u);
      }
      a->_uncompress(str(algorithm));
      EXPECT_EQ(a->get_position(), 0u);
      EXPECT_TRUE(content(a) == input) << algorithm << " " << input.size();
    }
  }
}

// Inflating sizes the block from the ratio seen so far: the result's block
// stays close to its length (doubling from the packed size ended 1.6 times
// over here, after copying more than the output through its blocks).
TEST_F(ByteArrayClassTest, InflatingSizesTheBlockFromTheRatio) {
  // About 8.4 to 1 at level 1: doubling from the packed size overshoots to
  // 16 times it.
  static const char* const kWords[] = {"seven ", "plus ", "eight ", "makes "};
  std::mt19937 g(3);
  std::vector<uint8_t> text;
  while (text.size() < (5u << 20)) {
    const char* w = kWords[g() % 4];
    text.insert(text.end(), w, w + std::strlen(w));
  }
  std::vector<uint8_t> packed(compressBound(text.size()));
  uLongf n = packed.size();
  ASSERT_EQ(compress2(packed.data(), &n, text.data(), text.size(), 1), Z_OK);
  packed.resize(n);
  ByteArrayObject* a = make(packed);
  a->_uncompress(str("zlib"));
  ASSERT_EQ(a->get_length(), text.size());
  EXPECT_TRUE(content(a) == text);
  EXPECT_LE(a->bytes().capacity(), text.size() + text.size() / 4 + 4096);
}

TEST_F(ByteArrayClassTest, CompressionMatchesTheOneCallForms) {
  std::vector<uint8_t> input = randomBytes(5000, 2);
  for (size_t k = 0; k < input.size(); k += 3) input[k] = 'a';
  ByteArrayObject* a = make(input);
  a->_compress(str("zlib"));
  std::vector<uint8_t> ref(compressBound(input.size()));
  uLongf refLen = ref.size();
  ASSERT_EQ(compress2(ref.data(), &refLen, input.data(), input.size(), 9), Z_OK);
  ref.resize(refLen);
  EXPECT_EQ(content(a), ref);
  EXPECT_EQ(hex(a).substr(0, 4), "78DA");
  // Raw deflate: the same stream without header and trailer.
  ByteArrayObject* d = make(input);
  d->_compress(str("deflate"));
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<uint8_t> raw(deflateBound(&z, input.size()));
  z.next_in = input.data();
  z.avail_in = uInt(input.size());
  z.next_out = raw.data();
  z.avail_out = uInt(raw.size());
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  raw.resize(z.total_out);
  deflateEnd(&z);
  EXPECT_EQ(content(d), raw);
  // LZMA: header with the length, high half zero.
  ByteArrayObject* l = make(std::vector<uint8_t>(100, 'q'));
  l->_compress(str("lzma"));
  EXPECT_EQ(hex(l).substr(10, 16), "6400000000000000");
}

// The LZMA end marker is written for the one application id that asks for
// it, and only when the player registered that id; both forms read back.
TEST_F(ByteArrayClassTest, LzmaEndMarkerForOneApplication) {
  static const char* gId = nullptr;
  ByteArrayClass::setApplicationIdQuery([](Toplevel*) { return gId; });
  const std::vector<uint8_t> input(300, 'q');
  auto packed = [&](const char* id) {
    gId = id;
    ByteArrayObject* a = make(input);
    a->_compress(str("lzma"));
    return content(a);
  };
  const std::vector<uint8_t> none = packed(nullptr), other = packed("com.dovren.zoa.Other"),
                             marked = packed("com.dovren.zoa.QpvCompress");
  ByteArrayClass::setApplicationIdQuery(nullptr);
  EXPECT_EQ(none, other);
  EXPECT_EQ(packed(nullptr), none);
  ASSERT_GT(marked.size(), none.size());
  for (const auto* bytes : {&none, &marked}) {
    // Room past the end: only a marked stream ends there by itself.
    std::vector<uint8_t> out(input.size() + (bytes == &marked ? 16 : 0));
    size_t outLen = out.size(), inLen = bytes->size() - 13;
    lzma::Status status;
    ASSERT_EQ(lzma::decodeOneShot(out.data(), &outLen, bytes->data() + 13, &inLen, bytes->data(),
                                  lzma::Finish::kAny, &status),
              lzma::kOk);
    EXPECT_EQ(outLen, input.size());
    EXPECT_EQ(status == lzma::Status::kFinishedWithMark, bytes == &marked);
    ByteArrayObject* back = make(*bytes);
    back->_uncompress(str("lzma"));
    EXPECT_TRUE(content(back) == input);
  }
}

TEST_F(ByteArrayClassTest, CompressionFailuresLeaveTheArray) {
  auto unchanged = [&](ByteArrayObject* a, const char* algorithm, int32_t error) {
    std::vector<uint8_t> before = content(a);
    a->set_position(2);
    EXPECT_EQ(raised([&] { a->_uncompress(str(algorithm)); }), error) << algorithm;
    EXPECT_EQ(content(a), before) << algorithm;
    EXPECT_EQ(a->get_position(), 2u) << algorithm;
  };
  unchanged(make(randomBytes(300, 3)), "zlib", 2058);
  unchanged(make(randomBytes(300, 3)), "deflate", 2058);
  // A truncated zlib stream.
  ByteArrayObject* z = make(randomBytes(3000, 4));
  z->_compress(str("zlib"));
  z->set_length(z->get_length() - 5);
  unchanged(z, "zlib", 2058);
  // LZMA: a header claiming almost 4 GB over a few bytes of stream gives
  // 2058 after decoding what is there, not an allocation of the claim.
  ByteArrayObject* l = make(randomBytes(64, 5));
  l->_compress(str("lzma"));
  std::vector<uint8_t> c = content(l);
  for (uint32_t claim : {0xFFFFDFFFu, 200u, 1u}) {
    for (int k = 0; k < 4; ++k) c[5 + k] = uint8_t(claim >> (8 * k));
    unchanged(make(c), "lzma", 2058);
  }
  // The properties' dictionary size is another claim: a valid stream whose
  // header asks for a 4 GB dictionary decodes without one being allocated.
  {
    std::vector<uint8_t> text(5000, 'z');
    ByteArrayObject* d = make(text);
    d->_compress(str("lzma"));
    std::vector<uint8_t> packed = content(d);
    for (int k = 1; k <= 4; ++k) packed[size_t(k)] = 0xFF;
    ByteArrayObject* e = make(packed);
    e->_uncompress(str("lzma"));
    EXPECT_EQ(content(e), text);
  }
  std::vector<uint8_t> high(13, 0);
  high[9] = 1;
  unchanged(make(high), "lzma", 1000);
  ByteArrayObject* twelve = make(std::vector<uint8_t>(12, 1));
  twelve->_uncompress(str("lzma"));
  EXPECT_EQ(twelve->get_length(), 12u);
  ByteArrayObject* a = make({1, 2, 3});
  EXPECT_EQ(raised([&] { a->_compress(str("ZLIB")); }), 2058);
  EXPECT_EQ(raised([&] { a->_compress(nullptr); }), 2007);
  // Extra bytes after a zlib stream are dropped.
  ByteArrayObject* extra = make({5, 6, 7});
  extra->_compress(str("zlib"));
  extra->writeByte(0x55);
  extra->_uncompress(str("zlib"));
  EXPECT_EQ(hex(extra), "050607");
  // An empty array: nothing happens either way.
  ByteArrayObject* e = make();
  e->_uncompress(str("lzma"));
  e->_compress(str("zlib"));
  EXPECT_EQ(e->get_length(), 0u);
}

TEST_F(ByteArrayClassTest, DomainMemory) {
  DomainEnv* scope = top()->aliasScope();
  ASSERT_NE(scope, nullptr);
  GCRoot<DomainEnv> root(heap_->c(), DomainEnv::create(heap_->c(), scope->domain(), nullptr));
  DomainEnv* env = root.get();
  ByteArrayObject* small = make(std::vector<uint8_t>(1023, 0));
  EXPECT_FALSE(env->installGlobalMemory(small));
  ByteArrayObject* a = make(std::vector<uint8_t>(2048, 0));
  ASSERT_TRUE(env->installGlobalMemory(a));
  EXPECT_EQ(env->memoryBase(), a->bytes().readableData());
  EXPECT_EQ(env->memorySize(), 2048u);
  a->set_length(100000);
  EXPECT_EQ(env->memoryBase(), a->bytes().readableData());
  EXPECT_EQ(env->memorySize(), 100000u);
  EXPECT_EQ(raised([&] { a->clear(); }), 1506);
  EXPECT_EQ(raised([&] { a->set_length(1000); }), 1506);
  EXPECT_EQ(raised([&] { a->atomicCompareAndSwapLength(100000, 10); }), 1506);
  EXPECT_EQ(raised([&] { a->_compress(str("zlib")); }), 3735);
  EXPECT_EQ(raised([&] { a->_uncompress(str("zlib")); }), 3735);
  EXPECT_TRUE(env->installGlobalMemory(nullptr));
  a->clear();
  EXPECT_EQ(a->get_length(), 0u);
}

// An environment and the array that is its memory die together: the sweep
// finalizes them in whatever order their allocators come, so the
// environment's end must not reach into the array (or its subscriber list)
// when that was finalized first. Environments of several sizes land in
// several size classes, on both sides of the list's. A dead environment
// whose array lives on drops out of its subscribers at the next change.
TEST_F(ByteArrayClassTest, EnvironmentAndItsMemoryDieInOneSweep) {
  Domain* domain = top()->aliasScope()->domain();
  Collector* c = heap_->c();
  GCRootRC<ByteArrayObject> survivor(c, make(std::vector<uint8_t>(2048, 0)));
  [&] {
    for (int round = 0; round < 40; ++round) {
      DomainEnv* env = DomainEnv::create(c, domain, nullptr);
      for (int depth = 0; depth < round % 8; ++depth) env = DomainEnv::create(c, domain, env);
      ASSERT_TRUE(env->installGlobalMemory(make(std::vector<uint8_t>(1024 + round, 0))));
      if (round % 4 == 0) {
        ASSERT_TRUE(env->installGlobalMemory(survivor.get()));
      }
    }
  }();
  c->collect(false);
  c->collect(false);
  // Only dead environments viewed the survivor: clear is allowed at once.
  ByteArrayObject* s = survivor.get();
  EXPECT_FALSE(s->hasSubscribers());
  s->clear();
  EXPECT_EQ(s->get_length(), 0u);
  // A live one beside dead entries still hears of moves.
  GCRoot<DomainEnv> live(c, DomainEnv::create(c, domain, nullptr));
  s->set_length(2048);
  [&] {
    DomainEnv* gone = DomainEnv::create(c, domain, nullptr);
    ASSERT_TRUE(gone->installGlobalMemory(s));
  }();
  ASSERT_TRUE(live->installGlobalMemory(s));
  c->collect(false);
  EXPECT_TRUE(s->hasSubscribers());
  s->set_length(1 << 20);
  EXPECT_EQ(live->memoryBase(), s->bytes().readableData());
  EXPECT_EQ(live->memorySize(), 1u << 20);
}

// An allocation observer on the collector hears of every new block of an
// array (its change notification, with the array) and of the array's end
// (its deallocation with size 0); a length change inside the block is no
// change of the block.
TEST_F(ByteArrayClassTest, TheSamplerHearsOfNewBlocksAndTheEnd) {
  struct Counting : Sampler {
    void* watched = nullptr;  // the script object: what its changes name
    void* watchedBytes = nullptr;  // the array inside it: what its end names
    int changed = 0, freed = 0;
    void objectChanged(void* o) override { changed += o == watched; }
    void objectFreed(void* o, size_t size) override { freed += o == watchedBytes && size == 0; }
  } sampler;
  Collector* c = heap_->c();
  c->setSampler(&sampler);
  [&] {
    ByteArrayObject* a = make();
    sampler.watched = static_cast<RcObjectBase*>(a);
    sampler.watchedBytes = &a->bytes();
    a->set_length(10);
    EXPECT_EQ(sampler.changed, 1);
    a->set_length(5);
    a->set_length(10);
    EXPECT_EQ(sampler.changed, 1);
    a->set_position(10);
    a->writeBytes(pc::Value::ofObject(make(std::vector<uint8_t>(9000, 1))), 0, 0);
    EXPECT_EQ(sampler.changed, 2);
    a->_compress(str("zlib"));
    EXPECT_EQ(sampler.changed, 3);
    a->_uncompress(str("zlib"));
    EXPECT_EQ(sampler.changed, 4);
    a->_compress(str("lzma"));
    EXPECT_EQ(sampler.changed, 5);
    a->_uncompress(str("lzma"));
    EXPECT_EQ(sampler.changed, 6);
  }();
  EXPECT_EQ(sampler.freed, 0);
  c->collect(false);
  c->setSampler(nullptr);
  EXPECT_EQ(sampler.freed, 1);
}

TEST_F(ByteArrayClassTest, TransferToAnotherToplevel) {
  GCRoot<Toplevel> other(heap_->c(), createBuiltinToplevel(core_.get(), nullptr));
  // A copy: later changes of the sender stay behind; the receiver starts at
  // position 0 in big-endian order.
  ByteArrayObject* a = make({1, 2, 3});
  a->set_endian(str("littleEndian"));
  a->set_position(2);
  std::unique_ptr<ByteArrayTransfer> t(a->makeTransfer());
  a->writeByte(9);
  auto* got = static_cast<ByteArrayObject*>(atomPointer(t->materialize(other.get())));
  EXPECT_EQ(hex(got), "010203");
  EXPECT_EQ(got->get_position(), 0u);
  EXPECT_EQ(text(got->get_endian()), "bigEndian");
  EXPECT_FALSE(got->get_shareable());
  // Shared: one record, changes seen both ways, the same object twice.
  ByteArrayObject* s = make({4, 5});
  s->set_shareable(true);
  std::unique_ptr<ByteArrayTransfer> t1(s->makeTransfer());
  std::unique_ptr<ByteArrayTransfer> t2(s->makeTransfer());
  auto* r1 = static_cast<ByteArrayObject*>(atomPointer(t1->materialize(other.get())));
  auto* r2 = static_cast<ByteArrayObject*>(atomPointer(t2->materialize(other.get())));
  EXPECT_EQ(r1, r2);
  EXPECT_TRUE(r1->get_shareable());
  r1->setUintProperty(0, atomFromInt32(7));
  EXPECT_EQ(hex(s), "0705");
  s->set_length(3);
  EXPECT_EQ(r1->get_length(), 3u);
  EXPECT_NE(t1->id(), t2->id());
  // A shared view of embedded bytes owns a copy before it is shared.
  static const uint8_t kEmbedded[2] = {8, 9};
  ByteArrayObject* v = make();
  v->bytes().setCopyOnWriteData(make(), kEmbedded, 2);
  v->set_shareable(true);
  std::unique_ptr<ByteArrayTransfer> t3(v->makeTransfer());
  EXPECT_FALSE(v->bytes().copyOnWrite());
  EXPECT_NE(v->bytes().readableData(), kEmbedded);
  // Shared and so refused by compression.
  EXPECT_EQ(raised([&] { s->_compress(str("zlib")); }), 3735);
}

TEST_F(ByteArrayClassTest, ImplementsItsPackageInternalInterfaces) {
  Traits* ba = cls(ByteArrayObject::kClassNumber)->instanceVTable()->traits();
  for (uint32_t iface : {43u, 44u, 55u, 56u})
    EXPECT_TRUE(ba->subtypeOf(cls(iface)->instanceVTable()->traits())) << iface;
}

TEST_F(ByteArrayClassTest, AGuardedFieldChangedAloneEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ByteArrayObject* a = make({1, 2, 3});
  EXPECT_DEATH(
      {
        *a->bytes().buffer()->rawLengthForTest() = 1000;
        a->get_length();
      },
      "");
}

// Two cores on two threads share one record: each materializes the
// transfer in its own toplevel and counts up the same words with
// compare-and-swap; no increment is lost and the record goes with the last
// holder (the sanitizer builds check the rest).
TEST(ByteArrayThreads, TwoCoresShareOneRecord) {
  installRecordBuiltinLibraryLoader();
  constexpr int kIncrements = 20000;
  std::unique_ptr<ByteArrayTransfer> transfer;
  std::atomic<int> ready{0};
  auto run = [&](int k) {
    testing::ThreadHeap heap;
    exec::ExecutionManager exec;
    testing::WorkerTestCore core(heap.c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(core);
    GCRoot<Toplevel> top(heap.c(), createBuiltinToplevel(&core, nullptr));
    if (k == 0) {
      ByteArrayObject* a = byteArrayClassOf(top.get())->constructNoArgs();
      a->set_length(8);
      a->set_shareable(true);
      transfer.reset(a->makeTransfer());
      ready.store(1);
    }
    while (ready.load() == 0) std::this_thread::yield();
    auto* mine = static_cast<ByteArrayObject*>(atomPointer(transfer->materialize(top.get())));
    ready.fetch_add(1);
    while (ready.load() < 3) std::this_thread::yield();
    EXPECT_TRUE(mine->get_shareable());
    for (int i = 0; i < kIncrements; ++i) {
      for (int32_t index : {0, 4}) {
        int32_t seen = 0;
        for (;;) {
          int32_t found = mine->atomicCompareAndSwapIntAt(index, seen, seen + 1);
          if (found == seen) break;
          seen = found;
        }
      }
    }
    ready.fetch_add(1);
    while (ready.load() < 5) std::this_thread::yield();
    int32_t total[2];
    std::memcpy(total, mine->bytes().readableData(), 8);
    EXPECT_EQ(total[0], 2 * kIncrements);
    EXPECT_EQ(total[1], 2 * kIncrements);
    ready.fetch_add(1);
    // Both read the totals before either core (and its reference) goes.
    while (ready.load() < 7) std::this_thread::yield();
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  transfer.reset();
}

// A core that was not running script when another core moved a shared
// record refreshes its domain memory when it next enters script (takes
// part in safepoints), not before and never from the other thread.
TEST(ByteArrayThreads, AViewIsRefreshedWhenItsCoreEntersScript) {
  installRecordBuiltinLibraryLoader();
  std::unique_ptr<ByteArrayTransfer> transfer;
  std::atomic<int> stage{0};
  std::atomic<int> bad{0};
  auto run = [&](int k) {
    testing::ThreadHeap heap;
    exec::ExecutionManager exec;
    testing::WorkerTestCore core(heap.c(), nullptr, &exec);
    builtin_library::initBuiltinsOf(core);
    GCRoot<Toplevel> top(heap.c(), createBuiltinToplevel(&core, nullptr));
    if (k == 0) {
      ByteArrayObject* a = byteArrayClassOf(top.get())->constructNoArgs();
      a->set_length(2048);
      a->set_shareable(true);
      transfer.reset(a->makeTransfer());
      stage.store(1);
      while (stage.load() < 2) std::this_thread::yield();
      a->set_length(1 << 20);
      stage.store(3);
      while (stage.load() < 4) std::this_thread::yield();
      return;
    }
    while (stage.load() < 1) std::this_thread::yield();
    auto* mine = static_cast<ByteArrayObject*>(atomPointer(transfer->materialize(top.get())));
    GCRoot<DomainEnv> env(heap.c(), DomainEnv::create(heap.c(), top->aliasScope()->domain(), nullptr));
    if (!env->installGlobalMemory(mine)) bad.fetch_add(100);
    const uint8_t* first = env->memoryBase();
    stage.store(2);
    while (stage.load() < 3) std::this_thread::yield();
    // Not refreshed yet: the old (retired, still readable) block, kept for
    // this core's view.
    if (env->memoryBase() != first || env->memorySize() != 2048) bad.fetch_add(1);
    if (mine->bytes().buffer()->retiredCount() != 1) bad.fetch_add(1000);
    {
      SafepointMonitor monitor;
      SafepointScope entered(&monitor, &core, 1);
      if (env->memoryBase() != mine->bytes().readableData() || env->memorySize() != (1u << 20)) bad.fetch_add(10);
      // Every core has refreshed past the move: the old block is freed now,
      // not when the record goes.
      if (mine->bytes().buffer()->retiredCount() != 0) bad.fetch_add(10000);
    }
    stage.store(4);
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  transfer.reset();
  EXPECT_EQ(bad.load(), 0);
}

// Two workers of one group share a record. One grows it step by step
// through the length setter, each change a safepoint task that parks the
// other; the other polls its safepoints and reads the last word the grower
// stored, through the record's current block, the whole time. Every length
// it sees is one the grower set, and every word is there at the end. The
// reader's domain memory views the record: whenever it runs, its view is
// the record's current block and length (refreshed by its own core when the
// safepoint lets it go, not by the grower).
TEST(ByteArrayThreads, GrowthInASafepointTaskIsSeenByAnotherWorker) {
  installRecordBuiltinLibraryLoader();
  constexpr int32_t kSteps = 48;
  constexpr uint32_t kStep = 4096;
  SharedRef<Aggregate> group(new testing::TestAggregate());
  auto* groupOf = static_cast<testing::TestAggregate*>(group.get());
  std::unique_ptr<ByteArrayTransfer> transfer;
  std::atomic<int> stage{0};
  std::atomic<int> bad{0};
  std::atomic<int> parked{0};
  auto work = [&](testing::TestIsolate& self, bool grower) {
    testing::ThreadHeap heap;
    exec::ExecutionManager exec;
    {
      testing::WorkerTestCore core(heap.c(), &self, &exec);
      builtin_library::initBuiltinsOf(core);
      GCRoot<Toplevel> top(heap.c(), createBuiltinToplevel(&core, nullptr));
      SafepointScope scope(&self.aggregate()->safepointMonitor(), &core, self.id());
      auto poll = [&] {
        if (core.interruptReason() != kSafepointRequest) return;
        parked.fetch_add(1);
        core.takeInterrupt(nullptr, true);
      };
      ByteArrayObject* mine;
      if (grower) {
        mine = byteArrayClassOf(top.get())->constructNoArgs();
        mine->set_shareable(true);
        mine->set_length(kStep);
        transfer.reset(mine->makeTransfer());
        stage.store(1);
        while (stage.load() < 2) std::this_thread::yield();
        for (int32_t n = 1; n <= kSteps; ++n) {
          mine->set_length(uint32_t(n) * kStep);
          mine->atomicCompareAndSwapIntAt(int32_t(uint32_t(n) * kStep - 4), 0, n);
        }
        stage.store(3);
      } else {
        while (stage.load() < 1) std::this_thread::yield();
        mine = static_cast<ByteArrayObject*>(atomPointer(transfer->materialize(top.get())));
        GCRoot<DomainEnv> env(heap.c(), DomainEnv::create(heap.c(), top->aliasScope()->domain(), nullptr));
        if (!env->installGlobalMemory(mine)) bad.fetch_add(1000);
        int32_t views = 0;
        auto viewIsCurrent = [&] {
          if (env->memoryBase() != mine->bytes().readableData() || env->memorySize() != mine->get_length())
            bad.fetch_add(1);
          ++views;
        };
        stage.store(2);
        while (stage.load() < 3) {
          poll();
          viewIsCurrent();
          const uint32_t length = mine->get_length();
          if (length % kStep != 0 || length > kSteps * kStep) bad.fetch_add(1);
          const int32_t last = mine->atomicCompareAndSwapIntAt(int32_t(length - 4), -1, -1);
          if (last != 0 && last != int32_t(length / kStep)) bad.fetch_add(1);
        }
        for (int32_t n = 1; n <= kSteps; ++n)
          if (mine->atomicCompareAndSwapIntAt(int32_t(uint32_t(n) * kStep - 4), -1, -1) != n) bad.fetch_add(1);
        EXPECT_EQ(mine->get_length(), kSteps * kStep);
        viewIsCurrent();
        EXPECT_EQ(env->memorySize(), kSteps * kStep);
        EXPECT_GT(views, 1);
        // Both cores have refreshed past every move: no old block is kept.
        EXPECT_EQ(mine->bytes().buffer()->retiredCount(), 0u);
      }
      stage.fetch_add(10);
      // Both are done with the record before either core goes.
      while (stage.load() < 23) {
        poll();
        std::this_thread::yield();
      }
      while (self.aggregate()->safepointMonitor().taskRunning()) std::this_thread::yield();
    }
  };
  testing::TestIsolate* a = groupOf->newTestIsolate(nullptr);
  testing::TestIsolate* b = groupOf->newTestIsolate(nullptr);
  a->body = [&](testing::TestIsolate& self) { work(self, true); };
  b->body = [&](testing::TestIsolate& self) { work(self, false); };
  SharedRef<Isolate> keepA(a), keepB(b);
  ASSERT_TRUE(group->startIsolate(a));
  ASSERT_TRUE(group->startIsolate(b));
  group->awaitIsolates();
  EXPECT_EQ(bad.load(), 0);
  // The reader was parked for the grower's block changes (a growth inside
  // the capacity needs no task).
  EXPECT_GE(parked.load(), 1);
  transfer.reset();
  group->shutdown();
  group->awaitIsolates();
}


// The members typed with ByteArray are natives: the call path coerces a
// ByteArray argument (1034 for anything else, null passed on to the native)
// and the class functions' result is a ByteArray.
TEST_F(ByteArrayClassTest, ByteArrayTypedMembersThroughTheirNativeBinding) {
  auto call = [&](Atom receiver, const char* name, std::initializer_list<Atom> args) {
    Atom argv[4] = {receiver};
    int32_t n = 0;
    for (Atom a : args) argv[++n] = a;
    return top()->callProperty(receiver, Multiname(top()->publicNamespace(), core_->internStringLatin1(name)), n,
                               argv);
  };
  ByteArrayObject* src = make({1, 2, 3, 4});
  ByteArrayObject* dst = make();
  call(dst->toAtom(), "writeBytes", {src->toAtom(), atomFromInt32(1), atomFromInt32(2)});
  EXPECT_EQ(hex(dst), "0203");
  ByteArrayObject* into = make();
  call(src->toAtom(), "readBytes", {into->toAtom()});
  EXPECT_EQ(hex(into), "01020304");
  EXPECT_EQ(src->get_position(), 4u);
  Atom plain = top()->objectClass()->construct(0, std::array<Atom, 1>{kUndefinedAtom}.data());
  EXPECT_EQ(raised([&] { call(dst->toAtom(), "writeBytes", {plain}); }), 1034);
  EXPECT_EQ(raised([&] { call(dst->toAtom(), "readBytes", {atomFromInt32(5)}); }), 1034);
  EXPECT_EQ(raised([&] { call(dst->toAtom(), "readBytes", {kNullObjectAtom}); }), 2007);
  Atom cls = byteArrayClassOf(top())->toAtom();
  Atom fromBase64 = call(cls, "createFromBase64", {str("AQID")->toAtom()});
  ASSERT_TRUE(atomIsObject(fromBase64));
  auto* a = dynamic_cast<ByteArrayObject*>(static_cast<ScriptObject*>(atomPointer(fromBase64)));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(hex(a), "010203");
  auto* b = dynamic_cast<ByteArrayObject*>(
      static_cast<ScriptObject*>(atomPointer(call(cls, "createFromHexString", {str("0a0B")->toAtom()}))));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(hex(b), "0A0B");
}

}  // namespace
}  // namespace tq
