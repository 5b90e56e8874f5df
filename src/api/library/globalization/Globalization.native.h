// The globalization classes' native objects: each owns its locale core
// (ios/locale) and the status word of its last operation. The cores hold
// no collected pointers; the objects' destructors free them.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "gc/collector/gc_object.h"
#include "ios/locale/collator.h"
#include "ios/locale/date_format.h"
#include "ios/locale/locale_services.h"
#include "ios/locale/numeric_format.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/strings/string.h"

namespace api {

class GlobalizationClass final : public tq::ClassClosure {
 public:
  GlobalizationClass(tq::DispatchTable* table, tq::ScriptObject* delegate) : ClassClosure(table, delegate) {}
};

// Nothing here overrides gcTrace, since the core holds no collected pointer; a field that did
// would need one, as CurrencyParseResultObject shows.
class CollatorObject final : public tq::ScriptObject {
 public:
  CollatorObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  // Empty until a core is assigned, so a reader must test it before use; the unique_ptr makes this
  // object the sole owner.
  std::unique_ptr<tq::ios::CollatorRecord> core;
  tq::ios::LocaleStatus status = 0;
};

class NumericFormatterObject final : public tq::ScriptObject {
 public:
  NumericFormatterObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  std::unique_ptr<tq::ios::NumericFormatCore> core;
  tq::ios::LocaleStatus status = 0;
};

class DateTimeFormatterObject final : public tq::ScriptObject {
 public:
  DateTimeFormatterObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  std::unique_ptr<tq::ios::DateTimeFormatCore> core;
  tq::ios::LocaleStatus status = 0;
};

class LocaleIDObject final : public tq::ScriptObject {
 public:
  LocaleIDObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  tq::ios::LocaleRecordPtr record;
  tq::ios::LocaleStatus status = 0;
};

class StringToolsObject final : public tq::ScriptObject {
 public:
  StringToolsObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  tq::ios::LocalePair locales;
  tq::ios::LocaleStatus status = 0;
};

// The parse results hold what the parser found, read-only to script code.
class NumberParseResultObject final : public tq::ScriptObject {
 public:
  NumberParseResultObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  // NaN until a parse result is stored. NaN compares unequal even to itself, so test it with
  // std::isnan.
  double value = std::nan("");
  // Both indices start at the largest int32_t, which keeps an unfilled result distinct from a
  // match at position 0.
  int32_t startIndex = 2147483647;
  int32_t endIndex = 2147483647;
};

class CurrencyParseResultObject final : public tq::ScriptObject {
 public:
  CurrencyParseResultObject(tq::DispatchTable* table, tq::ScriptObject* delegate) : ScriptObject(table, delegate) {}
  // Marks the currency string, then lets the base class trace its part with the same cursor and
  // returns the base's answer. The string is traced on each call, whatever the cursor. Without
  // this override the collector would not learn of the string from here; another collected field
  // needs its own trace call beside it.
  bool gcTrace(tq::Collector* c, size_t cursor) override {
    currency.trace(c);
    return ScriptObject::gcTrace(c, cursor);
  }
  double value = std::nan("");
  // The one collected pointer among these classes' own fields, and the reason this class overrides
  // gcTrace.
  tq::GCMemberRC<tq::String> currency;
};

}  // namespace api
