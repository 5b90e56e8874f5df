// Script values in telemetry: `telemetryValueFromAtom` turns a script value
// into a telemetry AMF3 value tree, `writeAtomAsTelemetryValue` converts and
// writes in one step, `atomFromTelemetryValue` makes script objects from a
// value read off the wire (command parameters).
//
// Script to telemetry takes a snapshot: a script object's members are copied
// into a `ScriptObjectValue` while converting, so no collected pointer lives
// in telemetry memory and script run later cannot change what is written.
// An object met twice (or in a cycle) converts once; the writer sends the
// second occurrence as a back-reference. All containers made by one
// conversion share one cycle group, so a self-referencing object is freed
// with the value.
//
// Not built yet (later work fills these): class aliases (every object is
// sent with the empty class name, and a parameter object arrives as a plain
// Object), sealed members of typed objects (only enumerable dynamic members
// are sent), ObjectEncoding.dynamicPropertyWriter, Vectors and Dictionaries
// (both directions: sent as plain objects, received as undefined), the
// XMLDocument class (an XML document parameter arrives as XML).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "diagnostics/amf3/amf3_stream.h"
#include "diagnostics/amf3/amf3_value.h"
#include "vm/core/values/atom.h"

namespace tq {

class Toplevel;

// Traits of a converted script object: anonymous, dynamic, no sealed
// members (see the note above).
class ScriptTraits final : public AMF3Traits {
 public:
  AMF3Object* createInstance() const override { return nullptr; }
  const char* className() const override { return ""; }
  int32_t memberCount() const override { return 0; }
  const char* memberName(int32_t) const override { return nullptr; }
  bool isDynamic() const override { return true; }
};

// A script object's dynamic members, copied.
class ScriptObjectValue final : public AMF3Object {
 public:
  const AMF3Traits* traits() const override;
  void writeSealedMembers(AMF3Writer&) const override {}
  bool readSealedMember(AMF3Reader&, const char*) override { return false; }
  const char* nextDynamicMemberName() override;
  void writeDynamicMemberValue(AMF3Writer& w) override;
  bool readDynamicMember(AMF3Reader&, const char*) override { return false; }
  void forEachChild(const std::function<void(AMF3Counted*)>& fn) const override;
  void dropChildren() override { members.clear(); }

  std::vector<std::pair<std::string, AMF3Value>> members;

 private:
  size_t next_ = 0;
};

AMF3Value telemetryValueFromAtom(Toplevel* toplevel, Atom value);
void writeAtomAsTelemetryValue(AMF3Writer& writer, Toplevel* toplevel, Atom value);
// A value word made in `toplevel`.
Atom atomFromTelemetryValue(const AMF3Value& value, Toplevel* toplevel);

}  // namespace tq
