// A fixed AMF host for the tests: registered classes from a script-2 object
// the test keeps (name -> constructor), dates of kind 8 keeping their time in
// a hidden member, a fixed time-zone offset, and a fake XML codec whose
// document text is the member "text".
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "net/amf/amf_host.h"
#include "net/amf/amf_serializer.h"
#include "script2/objects/test_host.h"

namespace tq::amf::testing {

using namespace tq::script2;

class TestAmfHost : public AmfHost, public Script2XmlCodec {
 public:
  Script2Runtime* rt = nullptr;
  Script2Object* classes = nullptr;      // kept alive by the test
  Script2Object* objectProto = nullptr;  // given for class "Object"
  int32_t offsetMinutes = 0;
  bool withCodec = true;
  int constructed = 0;

  Script2Object* registeredClass(const char* name) override {
    if (!classes) return nullptr;
    Script2Member* m = classes->findMemberByCString(name);
    return m ? Script2Value::fromWord(m->value.word()).object() : nullptr;
  }
  void giveClass(Script2Object* o, const char* className) override {
    if (objectProto && std::strcmp(className, "Object") == 0)
      o->setProto(Script2Value::fromWord(objectProto->toAtom()), kAttrDontEnum);
  }
  Script2Value newDate() override {
    return Script2Value::fromObject(*rt, Script2Object::create(*rt, 4, 8));
  }
  bool dateTime(Script2Object* d, double* t) override {
    Script2Member* m = d->findMemberByCString("__time");
    if (!m) return false;
    *t = script2ToNumber(*rt, Script2Value::fromWord(m->value.word()));
    return true;
  }
  void setDateTime(Script2Object* d, double t) override {
    d->setMemberByName("__time", Script2Value::fromNumber(*rt, t), kAttrDontEnum);
  }
  int32_t timeZoneOffsetMinutes(double) override { return offsetMinutes; }
  void construct(Script2Object* constructor, Script2Object* self) override {
    ++constructed;
    AmfHost::construct(constructor, self);
  }
  Script2XmlCodec* xmlCodec() override { return withCodec ? this : nullptr; }

  char* documentText(Script2Object* d) override {
    Script2Member* m = d->findMemberByCString("text");
    return m ? toCString(*rt, Script2Value::fromWord(m->value.word())) : nullptr;
  }
  bool parseInto(Script2Object* o, const char* text, uint32_t) override {
    o->setKind(10);
    o->setStringMemberByName("text", text);
    return true;
  }
};

class AmfTest : public script2::testing::Script2Test {
 protected:
  void SetUp() override {
    Script2Test::SetUp();
    amfHost.rt = &rt();
  }

  std::vector<uint8_t> write(const Script2Value& v, bool strict = false) {
    AmfSerializer s(rt(), amfHost, strict);
    Script2Value copy = v;
    s.serialize(copy, true);
    lastWriteError = s.stream().error();
    return {s.stream().buffer(), s.stream().buffer() + s.stream().position()};
  }
  // Reads one value; error tells whether the stream ran short or refused.
  Script2Value read(const std::vector<uint8_t>& bytes, bool* error = nullptr, int* marker = nullptr) {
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
