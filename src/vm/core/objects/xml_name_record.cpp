#include "vm/core/objects/xml_name_record.h"

namespace tq {

XMLNameRecord* XMLNameRecord::create(Collector* c, String* name, Namespace* ns,
                                     RcObjectBase* third) {
  auto* r = new (c, kGCZero) XMLNameRecord();
  r->name_ = name;
  r->ns_ = ns;
  r->third_ = third;
  return r;
}

bool XMLNameRecord::gcTrace(Collector* c, size_t /*cursor*/) {
  name_.trace(c);
  ns_.trace(c);
  third_.trace(c);
  return false;
}

size_t XMLNameRecord::bytesUsed() const {
  size_t n = Collector::objectSize(this);
  if (name_) n += name_->bytesUsed();
  if (ns_) n += ns_->bytesUsed();
  if (third_) n += third_->bytesUsed();
  return n;
}

}  // namespace tq
