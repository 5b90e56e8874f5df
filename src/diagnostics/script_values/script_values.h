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
// Class names on the wire are the aliases registered with the runtime: an
// object goes out under its class's alias (the empty name without one), and
// a parameter object whose class name is registered arrives as an instance
// of that class (a plain Object when the name is empty or unknown); a member
// the instance does not take is passed over.
//
// A typed object sends its class's sealed members (public variables and
// read-write accessors, as the runtime's own AMF3 encoder picks them) before
// its dynamic ones.
//
// Vectors are copied as they are (an object vector under its element
// class's alias); a Dictionary key by key when the root movie is above
// version 9, before that as a plain object. Coming in, a vector element or
// dictionary key that cannot be stored is passed over.
//
// With ObjectEncoding.dynamicPropertyWriter set, a dynamic object's dynamic
// members are the ones the writer writes (none when it throws).
//
// A function or a MovieClip goes out as null.
//
// Not built yet: the XMLDocument class (the system has none; an XML document
// parameter arrives as XML).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "diagnostics/amf3/amf3_stream.h"
#include "diagnostics/amf3/amf3_value.h"
#include "vm/core/values/atom.h"

namespace tq {

class Toplevel;

// Traits of a converted script object: its class's alias (empty without
// one), whether the class is dynamic, and the sealed members the runtime's
// AMF3 description of the class lists, in its order. Each object has its
// own, so the writer never refers back to them.
class ScriptTraits final : public AMF3Traits {
 public:
  AMF3Object* createInstance() const override { return nullptr; }
  const char* className() const override { return className_.c_str(); }
  int32_t memberCount() const override { return static_cast<int32_t>(members_.size()); }
  const char* memberName(int32_t i) const override {
    return i >= 0 && static_cast<size_t>(i) < members_.size() ? members_[i].c_str() : nullptr;
  }
  bool isDynamic() const override { return dynamic_; }
  bool isTemporary() const override { return true; }

  void set(std::string className, bool dynamic) {
    className_ = std::move(className);
    dynamic_ = dynamic;
  }
  void addMember(std::string name) { members_.push_back(std::move(name)); }

 private:
  std::string className_;
  bool dynamic_ = true;
  std::vector<std::string> members_;
};

// A script object's sealed members (one value per traits member, in order)
// and enumerable dynamic members, copied.
class ScriptObjectValue final : public AMF3Object {
 public:
  const AMF3Traits* traits() const override;
  void writeSealedMembers(AMF3Writer& w) const override;
  bool readSealedMember(AMF3Reader&, const char*) override { return false; }
  const char* nextDynamicMemberName() override;
  void writeDynamicMemberValue(AMF3Writer& w) override;
  bool readDynamicMember(AMF3Reader&, const char*) override { return false; }
  void forEachChild(const std::function<void(AMF3Counted*)>& fn) const override;
  void dropChildren() override {
    sealed.clear();
    members.clear();
  }

  std::vector<AMF3Value> sealed;
  std::vector<std::pair<std::string, AMF3Value>> members;
  ScriptTraits classTraits;

 private:
  size_t next_ = 0;
};

AMF3Value telemetryValueFromAtom(Toplevel* toplevel, Atom value);
void writeAtomAsTelemetryValue(AMF3Writer& writer, Toplevel* toplevel, Atom value);
// A value word made in `toplevel`.
Atom atomFromTelemetryValue(const AMF3Value& value, Toplevel* toplevel);

}  // namespace tq
