// A fixed AMF host for tests and the fuzz target: registered classes from a
// script-2 object the caller keeps (name -> constructor), dates of kind 8
// keeping their time in a hidden member, a fixed time-zone offset, and a fake
// XML codec whose document text is the member "text".
#pragma once

#include <cstring>

#include "net/amf/amf_host.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"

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

}  // namespace tq::amf::testing
