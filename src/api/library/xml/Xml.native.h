// The native halves of the DOM-like XML classes: a token's fields, the
// tokenizer state over one source text, and XML escaping.
#pragma once

#include "api/glint/xml/XMLTag.h"
#include "gc/collector/gc_bases.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/objects/script_object.h"
#include "vm/exec/pc/handles.h"
#include "vm/exec/pc/value.h"

namespace api::natives {

class XMLNodeClass : public tq::ClassClosure {
 public:
  XMLNodeClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
  // Double quote, ampersand, apostrophe, less-than and greater-than as
  // their entities.
  tq::String* escapeXML(tq::String* value);
};

class XMLTagObject : public tq::ScriptObject {
 public:
  XMLTagObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  uint32_t get_type() { return type_; }
  void set_type(uint32_t value) { type_ = value; }
  bool get_empty() { return empty_; }
  void set_empty(bool value) { empty_ = value; }
  tq::String* get_value() { return value_.get(); }
  void set_value(tq::String* value) { value_ = value; }
  tq::pc::Value get_attrs();
  void set_attrs(tq::pc::Value value);

 private:
  uint32_t type_ = 0;
  bool empty_ = false;
  tq::GCMemberRC<tq::String> value_;
  tq::GCMemberRC<tq::ScriptObject> attrs_;
};

class XMLTagClass : public tq::ClassClosure {
 public:
  XMLTagClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// The scan keeps the source and the position of the next token; each
// getNext tokenizes from there, so no pointer into the text outlives a call.
class XMLParserObject : public tq::ScriptObject {
 public:
  XMLParserObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  bool gcTrace(tq::Collector* c, size_t cursor) override;

  void startParse(tq::String* source, bool ignoreWhite);
  int32_t getNext(api::glint_xml::XMLTag tag);

 private:
  tq::GCMemberRC<tq::String> source_;
  int32_t position_ = 0;
  bool ignoreWhite_ = false;
};

class XMLParserClass : public tq::ClassClosure {
 public:
  XMLParserClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

}  // namespace api::natives
