// The qualified name an XML node keeps when its namespace is not the unnamed
// public one: name, namespace and a third counted reference (the node's
// own use), each held with the reference-counting barrier.
#pragma once

#include "gc/collector/gc_object.h"
#include "vm/core/names/namespace.h"
#include "vm/core/strings/string.h"

namespace tq {

class XMLNameRecord final : public GCTraceableObject {
 public:
  static XMLNameRecord* create(Collector* c, String* name, Namespace* ns, RcObjectBase* third);
  bool gcTrace(Collector* c, size_t cursor) override;
  // The record's own size plus the sizes of its three parts (when present).
  size_t bytesUsed() const;

  String* name() const { return name_.get(); }
  Namespace* ns() const { return ns_.get(); }
  RcObjectBase* third() const { return third_.get(); }
  void setName(String* s) { name_ = s; }
  void setNamespace(Namespace* ns) { ns_ = ns; }
  void setThird(RcObjectBase* o) { third_ = o; }

 private:
  XMLNameRecord() = default;
  GCMemberRC<String> name_;
  GCMemberRC<Namespace> ns_;
  GCMemberRC<RcObjectBase> third_;
};

}  // namespace tq
