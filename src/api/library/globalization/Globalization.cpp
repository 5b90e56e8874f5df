// The globalization classes over the locale services of ios/locale: each
// object owns its core and keeps the status of its last operation, which
// `lastOperationStatus` names. Null arguments and impossible constructions
// are script errors; everything the platform refuses only sets the status.
// Strings are handed to the cores whole, by their length.
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "bodies/Globalization.bodies.h"
#include "Globalization.native.h"
#include "api/glint/globalization/Collator.h"
#include "api/glint/globalization/CurrencyFormatter.h"
#include "api/glint/globalization/CurrencyParseResult.h"
#include "api/glint/globalization/DateTimeFormatter.h"
#include "api/glint/globalization/LocaleID.h"
#include "api/glint/globalization/NumberFormatter.h"
#include "api/glint/globalization/NumberParseResult.h"
#include "api/glint/globalization/StringTools.h"
#include "player/script/native_checks.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/utf8.h"

namespace api::impl {

using namespace api::glint_globalization;
namespace loc = tq::ios;

namespace {

// Copies a script string out as UTF-16 units, whichever of the two storage widths it has, so the
// calls below deal with one form. Null gives an empty string, which means a caller that must tell
// null from empty has to check before calling. Units are copied one by one with no validation, so
// unpaired surrogates and embedded zeros come through.
std::u16string unitsOf(String* s) {
  std::u16string out;
  if (!s) return out;
  int32_t n = s->length();
  out.resize(size_t(n));
  if (s->is8Bit()) {
    const uint8_t* c = s->chars8();
    // Reading through `uint8_t` matters: byte 0xE9 widens to 0x00E9, while a signed char would
    // sign-extend it to 0xFFE9.
    for (int32_t i = 0; i < n; ++i) out[size_t(i)] = char16_t(c[i]);
  } else {
    const char16_t* c = s->chars16();
    out.assign(c, c + n);
  }
  return out;
}

// Converts in two passes over the same units: the first call, with no buffer, only measures, and
// the second writes into a string of exactly that size. The single unit 0x00E9 measures as 2
// bytes, so the result cannot be sized from the unit count. Null and empty both give an empty
// string.
std::string utf8Of(String* s) {
  std::u16string u = unitsOf(s);
  int32_t need = tq::utf16ToUtf8(u.data(), int32_t(u.size()), nullptr, 0);
  // A negative measure would turn into a huge `size_t`, so it is folded to zero here, and the
  // `need > 0` test then skips the writing pass.
  std::string out(size_t(need < 0 ? 0 : need), '\0');
  if (need > 0) tq::utf16ToUtf8(u.data(), int32_t(u.size()), reinterpret_cast<uint8_t*>(out.data()), need);
  return out;
}

// The length travels with the pointer, so the view needs no terminator and may cover just part of
// a larger buffer, as `caseText` relies on.
String* stringOf(pc::Frame& f, std::u16string_view text) {
  return f.core()->newStringUTF16(text.data(), int32_t(text.size()));
}

String* stringOfUtf8(pc::Frame& f, std::string_view text) {
  return f.core()->newStringUTF8(text.data(), int32_t(text.size()));
}

String* statusName(pc::Frame& f, loc::LocaleStatus status) {
  return f.core()->newStringLatin1(loc::localeStatusName(status));
}

// The parsed request; a null name never reaches here (2007 first).
loc::LocaleRecordPtr requestOf(String* name, loc::LocaleStatus* status) {
  // The UTF-8 text is a temporary that lives until the end of this statement, so the view is good
  // for the duration of the call and no longer. The status goes wherever the caller points:
  // LocaleID passes its own field, the other constructors a local.
  return loc::createLocaleRecord(std::string_view(utf8Of(name)), status);
}

// The pair's requested (2) or actual (0) name; null when it cannot be read.
String* pairName(pc::Frame& f, const loc::LocalePair& pair, int which) {
  // This status is local on purpose of the getters built on it: asking for a locale name leaves
  // `lastOperationStatus` as the previous operation set it.
  loc::LocaleStatus st = 0;
  loc::LocaleRecordPtr copy = loc::pairLocale(&pair, which, &st);
  if (!copy) return nullptr;
  // The copied record owns the name and is released on return, so the script string has to be made
  // while `copy` is still in scope.
  return stringOfUtf8(f, copy->name);
}

// The vector starts with length 0, and callers append by storing at the next index. They must hand
// out indices from 0 without gaps.
tq::VectorInstanceBase* newStringVector(pc::Frame& f) {
  tq::Toplevel* top = f.toplevel();
  return tq::newVectorOf(top, top->builtinClass(tq::builtin_classes::kString), 0);
}

pc::ObjectHandle namesVector(pc::Frame& f, const std::vector<std::u16string>& names) {
  tq::VectorInstanceBase* v = newStringVector(f);
  uint32_t n = 0;
  // Order is kept and an empty name still takes a slot, so entry i of the result is entry i of
  // `names`. Month and weekday lists depend on that, since scripts find a name by its position.
  for (const std::u16string& name : names) v->setUintProperty(n++, stringOf(f, name)->toAtom());
  return pc::handleOf<pc::ObjectHandle>(v);
}

// The names of the available locales of a category. `what` names the
// operation in the error raised when the enumeration cannot be made.
pc::ObjectHandle availableNames(pc::Frame& f, const char* category, const char* what) {
  // These are static calls with no object behind them, so there is no status field in which to
  // leave a failure. That is why this path raises an error where instance methods would just
  // record the status.
  loc::LocaleStatus st = 0;
  std::unique_ptr<loc::LocaleEnumerator> e = loc::openLocaleEnumerator(category, &st);
  // The loop below uses `e` without another test and so depends on this throw not returning.
  if (!e) f.toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, 1067, {f.core()->newStringLatin1(what)});
  tq::VectorInstanceBase* v = newStringVector(f);
  uint32_t n = 0;
  // The enumerator has to be advanced before the first read, which is why the step sits in the
  // loop condition and not at the end of the body.
  while (loc::nextAvailableLocale(e.get(), &st)) {
    loc::LocaleStatus copied = 0;
    loc::LocaleRecordPtr r = loc::currentAvailableLocale(e.get(), &copied);
    // One unreadable entry abandons the whole list, so a script gets either a list with no holes
    // or an error, never a partly filled vector.
    if (!r) f.toplevel()->throwError(tq::builtin_classes::kIllegalOperationError, 1067, {f.core()->newStringLatin1(what)});
    v->setUintProperty(n++, stringOfUtf8(f, r->name)->toAtom());
  }
  return pc::handleOf<pc::ObjectHandle>(v);
}

// These casts do no checking and rely on the typed `self` of the calling method. `numericOf`
// serves both NumberFormatter and CurrencyFormatter, which share one native object type and differ
// by the kind their core was created with.
CollatorObject* collatorOf(tq::ScriptObject* p) { return static_cast<CollatorObject*>(p); }
NumericFormatterObject* numericOf(tq::ScriptObject* p) { return static_cast<NumericFormatterObject*>(p); }
DateTimeFormatterObject* dateOf(tq::ScriptObject* p) { return static_cast<DateTimeFormatterObject*>(p); }
LocaleIDObject* localeOf(tq::ScriptObject* p) { return static_cast<LocaleIDObject*>(p); }
StringToolsObject* toolsOf(tq::ScriptObject* p) { return static_cast<StringToolsObject*>(p); }

}  // namespace

// --- Collator ---------------------------------------------------------------

void Collator_ctor(pc::FrameOf<Collator>& f, NN<Collator> self, String* requestedLocaleIDName, String* initialMode) {
  // Errors come in a fixed order: null arguments first, then a locale that yields no core, and
  // last an unknown mode. With a locale that cannot be opened and a misspelt mode, the script
  // therefore sees the constructor failure and not the argument error.
  tq::throwIfNull(f, requestedLocaleIDName, "requestedLocaleIDName");
  tq::throwIfNull(f, initialMode, "initialMode");
  CollatorObject* c = collatorOf(self.p);
  loc::LocaleStatus st = 0;
  loc::LocaleRecordPtr request = requestOf(requestedLocaleIDName, &st);
  c->core = loc::createCollatorCore(request.get(), &st);
  // The status is stored before the core is tested, so the field is filled in even when the next
  // line throws.
  c->status = st;
  // Only a missing core fails the construction; a nonzero status with a core present leaves a
  // usable object that reports it. The other Collator members use the core without a null test on
  // the strength of this line.
  tq::throwIfNull(f, c->core.get(), "Constructor Failed");
  int mode;
  // There is no default mode: text other than these two words, the empty string included, ends in
  // the argument error. As that throw does not return, `mode` has a value whenever the code after
  // the chain runs.
  if (initialMode->equalsLatin1("sorting")) {
    mode = loc::kCollatorSorting;
  } else if (initialMode->equalsLatin1("matching")) {
    mode = loc::kCollatorMatching;
  } else {
    f.toplevel()->throwArgumentError(1508, {f.core()->newStringLatin1("initialMode")});
  }
  // The mode step reports into its own variable and is merged afterwards. Passing `c->status`
  // directly could let a clean mode step overwrite something the creation had reported.
  loc::LocaleStatus modeStatus = 0;
  loc::applyCollatorMode(c->core.get(), mode, &modeStatus);
  loc::mergeLocaleStatus(&c->status, modeStatus);
}

namespace {
// Reading an option involves no status, so a script can look at the options after a comparison and
// still find that comparison's outcome in `lastOperationStatus`. The setter below does hand the
// status field to the core.
bool collatorOption(NN<Collator> self, uint32_t bit) {
  return loc::getCollatorOption(collatorOf(self.p)->core.get(), bit);
}
// The six option properties come through here and differ just in the bit. The flags live in the
// core and are not mirrored in the script object, so getters and setters cannot drift apart.
void setCollatorOption(NN<Collator> self, uint32_t bit, bool on) {
  CollatorObject* c = collatorOf(self.p);
  loc::setCollatorOption(c->core.get(), bit, on, &c->status);
}
// Serves both `compare` and `equals`, which keeps their null errors and their effect on the status
// identical. The argument names in the errors are those of the script signature.
int32_t compareTexts(pc::Frame& f, NN<Collator> self, String* a, String* b) {
  tq::throwIfNull(f, a, "string1");
  tq::throwIfNull(f, b, "string2");
  CollatorObject* c = collatorOf(self.p);
  std::u16string ua = unitsOf(a), ub = unitsOf(b);
  // Lengths are counted in UTF-16 units and passed beside the pointers, so a zero unit inside a
  // text does not mark its end.
  return loc::compareStrings(c->core.get(), ua.data(), int64_t(ua.size()), ub.data(), int64_t(ub.size()), &c->status);
}
}  // namespace

bool Collator_get_ignoreCase(pc::FrameOf<Collator>& f, NN<Collator> self) { return collatorOption(self, loc::kCollatorIgnoreCase); }
void Collator_set_ignoreCase(pc::FrameOf<Collator>& f, NN<Collator> self, bool value) { setCollatorOption(self, loc::kCollatorIgnoreCase, value); }
bool Collator_get_ignoreDiacritics(pc::FrameOf<Collator>& f, NN<Collator> self) { return collatorOption(self, loc::kCollatorIgnoreDiacritics); }
void Collator_set_ignoreDiacritics(pc::FrameOf<Collator>& f, NN<Collator> self, bool value) { setCollatorOption(self, loc::kCollatorIgnoreDiacritics, value); }
bool Collator_get_ignoreKanaType(pc::FrameOf<Collator>& f, NN<Collator> self) { return collatorOption(self, loc::kCollatorIgnoreKanaType); }
void Collator_set_ignoreKanaType(pc::FrameOf<Collator>& f, NN<Collator> self, bool value) { setCollatorOption(self, loc::kCollatorIgnoreKanaType, value); }
bool Collator_get_ignoreSymbols(pc::FrameOf<Collator>& f, NN<Collator> self) { return collatorOption(self, loc::kCollatorIgnoreSymbols); }
void Collator_set_ignoreSymbols(pc::FrameOf<Collator>& f, NN<Collator> self, bool value) { setCollatorOption(self, loc::kCollatorIgnoreSymbols, value); }
bool Collator_get_ignoreCharacterWidth(pc::FrameOf<Collator>& f, NN<Collator> self) { return collatorOption(self, loc::kCollatorIgnoreCharacterWidth); }
void Collator_set_ignoreCharacterWidth(pc::FrameOf<Collator>& f, NN<Collator> self, bool value) { setCollatorOption(self, loc::kCollatorIgnoreCharacterWidth, value); }
bool Collator_get_numericComparison(pc::FrameOf<Collator>& f, NN<Collator> self) { return collatorOption(self, loc::kCollatorNumericComparison); }
void Collator_set_numericComparison(pc::FrameOf<Collator>& f, NN<Collator> self, bool value) { setCollatorOption(self, loc::kCollatorNumericComparison, value); }

int32_t Collator_compare(pc::FrameOf<Collator>& f, NN<Collator> self, String* string1, String* string2) {
  return compareTexts(f, self, string1, string2);
}
bool Collator_equals(pc::FrameOf<Collator>& f, NN<Collator> self, String* string1, String* string2) {
  // Equality means that the core ranks the two texts level under the current options, not that
  // their units match. Changing an option can therefore change the answer for the same pair of
  // strings.
  return compareTexts(f, self, string1, string2) == 0;
}
String* Collator_get_lastOperationStatus(pc::FrameOf<Collator>& f, NN<Collator> self) { return statusName(f, collatorOf(self.p)->status); }
String* Collator_get_actualLocaleIDName(pc::FrameOf<Collator>& f, NN<Collator> self) { return pairName(f, collatorOf(self.p)->core->locales, 0); }
String* Collator_get_requestedLocaleIDName(pc::FrameOf<Collator>& f, NN<Collator> self) { return pairName(f, collatorOf(self.p)->core->locales, 2); }
pc::ObjectHandle Collator_static_getAvailableLocaleIDNames(pc::Frame& f, NN<Collator::Class> self) {
  return availableNames(f, "collation", "Collator.getAvailableLocaleIDNames");
}

// --- parse results ------------------------------------------------------------

void NumberParseResult_ctor(pc::FrameOf<NumberParseResult>& f, NN<NumberParseResult> self, double value, int32_t startIndex,
                            int32_t endIndex) {
  // The three values are stored as given, without a range or order check. `NumberFormatter_parse`
  // constructs this object with the arguments in the same order, and since the two indices have
  // the same type, swapping them would compile unnoticed.
  auto* r = static_cast<NumberParseResultObject*>(self.p);
  r->value = value;
  r->startIndex = startIndex;
  r->endIndex = endIndex;
}
double NumberParseResult_get_value(pc::FrameOf<NumberParseResult>& f, NN<NumberParseResult> self) {
  return static_cast<NumberParseResultObject*>(self.p)->value;
}
int32_t NumberParseResult_get_startIndex(pc::FrameOf<NumberParseResult>& f, NN<NumberParseResult> self) {
  return static_cast<NumberParseResultObject*>(self.p)->startIndex;
}
int32_t NumberParseResult_get_endIndex(pc::FrameOf<NumberParseResult>& f, NN<NumberParseResult> self) {
  return static_cast<NumberParseResultObject*>(self.p)->endIndex;
}

void CurrencyParseResult_ctor(pc::FrameOf<CurrencyParseResult>& f, NN<CurrencyParseResult> self, double value, String* symbol) {
  auto* r = static_cast<CurrencyParseResultObject*>(self.p);
  r->value = value;
  // The symbol is kept without a null check, so a null passed to the constructor comes back as
  // null from `currencyString`.
  r->currency = symbol;
}
double CurrencyParseResult_get_value(pc::FrameOf<CurrencyParseResult>& f, NN<CurrencyParseResult> self) {
  return static_cast<CurrencyParseResultObject*>(self.p)->value;
}
String* CurrencyParseResult_get_currencyString(pc::FrameOf<CurrencyParseResult>& f, NN<CurrencyParseResult> self) {
  return static_cast<CurrencyParseResultObject*>(self.p)->currency.get();
}

// --- number and currency formatters ---------------------------------------------

namespace {

// Builds the core for both numeric formatters; `kind` is the one thing that tells them apart. A
// null name is a script error before anything is created, and a core that cannot be made is one
// afterwards, so the accessors below can use the core untested.
void makeNumericCore(pc::Frame& f, tq::ScriptObject* self, String* name, int kind) {
  tq::throwIfNull(f, name, "requestedLocaleIDName");
  NumericFormatterObject* n = numericOf(self);
  loc::LocaleStatus st = 0;
  loc::LocaleRecordPtr request = requestOf(name, &st);
  // The status of parsing the name stays in the local `st`; what the object reports first is what
  // the creation wrote. `request` is released when this function ends, so the core must not hold
  // on to the raw pointer.
  n->core = loc::createNumericFormatCore(request.get(), kind, &n->status);
  tq::throwIfNull(f, n->core.get(), "Constructor Failed");
}

// One `int64_t` channel carries digit counts, flags and unsigned format numbers alike, and callers
// narrow the result to their own type. The getter hands the status field to the core as well, so
// reading a numeric property can replace the status of an earlier operation; scripts should read
// the status first.
int64_t numericGet(tq::ScriptObject* self, int index) {
  NumericFormatterObject* n = numericOf(self);
  return loc::getNumericProperty(n->core.get(), index, &n->status);
}
// No range is checked here. A fractional digit count of -1 reaches the core as -1, and a refusal
// shows up in the status instead of as an exception.
void numericSet(tq::ScriptObject* self, int index, int64_t value) {
  NumericFormatterObject* n = numericOf(self);
  loc::setNumericProperty(n->core.get(), index, value, &n->status);
}
// Like `numericGet`, this passes the object's status field along, so reading a text property
// counts as an operation of its own.
String* textGet(pc::Frame& f, tq::ScriptObject* self, int index) {
  NumericFormatterObject* n = numericOf(self);
  return stringOf(f, loc::getTextProperty(n->core.get(), index, &n->status));
}
// `name` is used just for the null error. The check comes first because `unitsOf` would turn null
// into an empty text, and the core would then be asked to set that.
void textSet(pc::Frame& f, tq::ScriptObject* self, int index, String* value, const char* name) {
  tq::throwIfNull(f, value, name);
  NumericFormatterObject* n = numericOf(self);
  loc::setTextProperty(n->core.get(), index, unitsOf(value), &n->status);
}

}  // namespace

// The members both formatters share, spelled once per class.
#define TQ_NUMERIC_MEMBERS(C)                                                                                         \
  int32_t C##_get_fractionalDigits(pc::FrameOf<C>& f, NN<C> self) {                                                  \
    return int32_t(numericGet(self.p, loc::kNumFractionalDigits));                                                    \
  }                                                                                                                   \
  void C##_set_fractionalDigits(pc::FrameOf<C>& f, NN<C> self, int32_t value) {                                      \
    numericSet(self.p, loc::kNumFractionalDigits, value);                                                             \
  }                                                                                                                   \
  bool C##_get_useGrouping(pc::FrameOf<C>& f, NN<C> self) { return numericGet(self.p, loc::kNumUseGrouping) != 0; }   \
  void C##_set_useGrouping(pc::FrameOf<C>& f, NN<C> self, bool value) {                                              \
    numericSet(self.p, loc::kNumUseGrouping, value);                                                                  \
  }                                                                                                                   \
  bool C##_get_leadingZero(pc::FrameOf<C>& f, NN<C> self) { return numericGet(self.p, loc::kNumLeadingZero) != 0; }   \
  void C##_set_leadingZero(pc::FrameOf<C>& f, NN<C> self, bool value) {                                              \
    numericSet(self.p, loc::kNumLeadingZero, value);                                                                  \
  }                                                                                                                   \
  bool C##_get_trailingZeros(pc::FrameOf<C>& f, NN<C> self) {                                                        \
    return numericGet(self.p, loc::kNumTrailingZeros) != 0;                                                           \
  }                                                                                                                   \
  void C##_set_trailingZeros(pc::FrameOf<C>& f, NN<C> self, bool value) {                                            \
    numericSet(self.p, loc::kNumTrailingZeros, value);                                                                \
  }                                                                                                                   \
  uint32_t C##_get_digitsType(pc::FrameOf<C>& f, NN<C> self) { return uint32_t(numericGet(self.p, loc::kNumDigitsType)); } \
  void C##_set_digitsType(pc::FrameOf<C>& f, NN<C> self, uint32_t value) {                                           \
    numericSet(self.p, loc::kNumDigitsType, value);                                                                   \
  }                                                                                                                   \
  String* C##_get_groupingPattern(pc::FrameOf<C>& f, NN<C> self) { return textGet(f, self.p, loc::kTextGroupingPattern); } \
  void C##_set_groupingPattern(pc::FrameOf<C>& f, NN<C> self, String* value) {                                       \
    textSet(f, self.p, loc::kTextGroupingPattern, value, "value");                                                   \
  }                                                                                                                   \
  String* C##_get_decimalSeparator(pc::FrameOf<C>& f, NN<C> self) { return textGet(f, self.p, loc::kTextDecimalSeparator); } \
  void C##_set_decimalSeparator(pc::FrameOf<C>& f, NN<C> self, String* value) {                                      \
    textSet(f, self.p, loc::kTextDecimalSeparator, value, "value");                                                  \
  }                                                                                                                   \
  String* C##_get_groupingSeparator(pc::FrameOf<C>& f, NN<C> self) { return textGet(f, self.p, loc::kTextGroupingSeparator); } \
  void C##_set_groupingSeparator(pc::FrameOf<C>& f, NN<C> self, String* value) {                                     \
    textSet(f, self.p, loc::kTextGroupingSeparator, value, "value");                                                 \
  }                                                                                                                   \
  String* C##_get_negativeSymbol(pc::FrameOf<C>& f, NN<C> self) { return textGet(f, self.p, loc::kTextNegativeSymbol); } \
  void C##_set_negativeSymbol(pc::FrameOf<C>& f, NN<C> self, String* value) {                                        \
    textSet(f, self.p, loc::kTextNegativeSymbol, value, "value");                                                    \
  }                                                                                                                   \
  String* C##_get_lastOperationStatus(pc::FrameOf<C>& f, NN<C> self) { return statusName(f, numericOf(self.p)->status); } \
  String* C##_get_actualLocaleIDName(pc::FrameOf<C>& f, NN<C> self) {                                                \
    return pairName(f, numericOf(self.p)->core->locales, 0);                                                          \
  }                                                                                                                   \
  String* C##_get_requestedLocaleIDName(pc::FrameOf<C>& f, NN<C> self) {                                             \
    return pairName(f, numericOf(self.p)->core->locales, 2);                                                          \
  }

// Token pasting turns the class name into the function prefix, giving
// `NumberFormatter_get_fractionalDigits` here and the currency twin on the next line. Flags go in
// as 0 or 1 and are read back as "not zero". Unsigned values widen without a sign, so a
// `digitsType` of 0xFFFFFFFF arrives as 4294967295 and not as -1. Members that one class alone has
// are written out separately below.
TQ_NUMERIC_MEMBERS(NumberFormatter)
TQ_NUMERIC_MEMBERS(CurrencyFormatter)
#undef TQ_NUMERIC_MEMBERS

void NumberFormatter_ctor(pc::FrameOf<NumberFormatter>& f, NN<NumberFormatter> self, String* requestedLocaleIDName) {
  makeNumericCore(f, self.p, requestedLocaleIDName, loc::kNumberFormatKind);
}
uint32_t NumberFormatter_get_negativeNumberFormat(pc::FrameOf<NumberFormatter>& f, NN<NumberFormatter> self) {
  // The negative format has a separate property index for numbers and for currencies, which is why
  // this accessor is not among the shared members.
  return uint32_t(numericGet(self.p, loc::kNumNegativeNumberFormat));
}
void NumberFormatter_set_negativeNumberFormat(pc::FrameOf<NumberFormatter>& f, NN<NumberFormatter> self, uint32_t value) {
  numericSet(self.p, loc::kNumNegativeNumberFormat, value);
}
String* NumberFormatter_formatInt(pc::FrameOf<NumberFormatter>& f, NN<NumberFormatter> self, int32_t value) {
  NumericFormatterObject* n = numericOf(self.p);
  // A signed value widens with its sign, so -5 stays -5 in the 64-bit parameter.
  return stringOf(f, loc::formatInteger(n->core.get(), value, &n->status));
}
String* NumberFormatter_formatUint(pc::FrameOf<NumberFormatter>& f, NN<NumberFormatter> self, uint32_t value) {
  NumericFormatterObject* n = numericOf(self.p);
  // Widening from unsigned keeps the upper half of the range positive: 4294967295 is formatted as
  // that number, where a detour through `int32_t` would make it -1.
  return stringOf(f, loc::formatInteger(n->core.get(), int64_t(value), &n->status));
}
String* NumberFormatter_formatNumber(pc::FrameOf<NumberFormatter>& f, NN<NumberFormatter> self, double value) {
  NumericFormatterObject* n = numericOf(self.p);
  return stringOf(f, loc::formatDouble(n->core.get(), value, &n->status));
}
NumberParseResult NumberFormatter_parse(pc::FrameOf<NumberFormatter>& f, NN<NumberFormatter> self, String* parseString) {
  tq::throwIfNull(f, parseString, "parseString");
  NumericFormatterObject* n = numericOf(self.p);
  // A text the core cannot parse does not throw. A result object is built from whatever the scan
  // holds, so a script has to read `lastOperationStatus` to know whether the value and indices
  // mean anything.
  loc::NumberScan scan = loc::parseNumberResult(n->core.get(), unitsOf(parseString), &n->status);
  return f.construct<NumberParseResult>(scan.value, scan.start, scan.end);
}
double NumberFormatter_parseNumber(pc::FrameOf<NumberFormatter>& f, NN<NumberFormatter> self, String* parseString) {
  tq::throwIfNull(f, parseString, "parseString");
  NumericFormatterObject* n = numericOf(self.p);
  // This goes through a different core function than `parse` and is not just its `value`. Check
  // both functions before folding one method into the other.
  return loc::parseNumber(n->core.get(), unitsOf(parseString), &n->status);
}
pc::ObjectHandle NumberFormatter_static_getAvailableLocaleIDNames(pc::Frame& f, NN<NumberFormatter::Class> self) {
  // Both numeric formatters enumerate the same category, so the two static methods differ just in
  // the operation name placed in the error.
  return availableNames(f, "numberformat", " NumberFormatter.getAvailableLocaleIDNames");
}

void CurrencyFormatter_ctor(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self, String* requestedLocaleIDName) {
  makeNumericCore(f, self.p, requestedLocaleIDName, loc::kCurrencyFormatKind);
}
uint32_t CurrencyFormatter_get_negativeCurrencyFormat(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self) {
  return uint32_t(numericGet(self.p, loc::kNumNegativeCurrencyFormat));
}
void CurrencyFormatter_set_negativeCurrencyFormat(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self, uint32_t value) {
  numericSet(self.p, loc::kNumNegativeCurrencyFormat, value);
}
uint32_t CurrencyFormatter_get_positiveCurrencyFormat(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self) {
  return uint32_t(numericGet(self.p, loc::kNumPositiveCurrencyFormat));
}
void CurrencyFormatter_set_positiveCurrencyFormat(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self, uint32_t value) {
  numericSet(self.p, loc::kNumPositiveCurrencyFormat, value);
}
String* CurrencyFormatter_get_currencyISOCode(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self) {
  // The ISO code and the symbol have getters but no setters of their own; `setCurrency` is the way
  // to change them.
  return textGet(f, self.p, loc::kTextCurrencyIsoCode);
}
String* CurrencyFormatter_get_currencySymbol(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self) {
  return textGet(f, self.p, loc::kTextCurrencySymbol);
}
void CurrencyFormatter_setCurrency(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self, String* currencyISOCode,
                                   String* currencySymbol) {
  tq::throwIfNull(f, currencyISOCode, "currencyISOCode");
  tq::throwIfNull(f, currencySymbol, "currencySymbol");
  NumericFormatterObject* n = numericOf(self.p);
  // Code and symbol go to the core in a single call, so a script has no way to change one while
  // forgetting the other. Both null checks are done by now, so a null symbol cannot leave a
  // half-made change behind.
  loc::setCurrency(n->core.get(), unitsOf(currencyISOCode), unitsOf(currencySymbol), &n->status);
}
String* CurrencyFormatter_format(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self, double value, bool withSymbol) {
  // Only forwards. Changes to how amounts are formatted belong in `formatImplementation`, which is
  // a member in its own right, so both entries keep giving the same text.
  return CurrencyFormatter_formatImplementation(f, self, value, withSymbol);
}
String* CurrencyFormatter_formatImplementation(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self, double value,
                                               bool withSymbol) {
  NumericFormatterObject* n = numericOf(self.p);
  return stringOf(f, loc::formatCurrency(n->core.get(), value, withSymbol, &n->status));
}
bool CurrencyFormatter_formattingWithCurrencySymbolIsSafe(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self,
                                                          String* requestedISOCode) {
  tq::throwIfNull(f, requestedISOCode, "requestedISOCode");
  NumericFormatterObject* n = numericOf(self.p);
  // The code is passed on as the script wrote it, with no case folding or length check, so judging
  // a malformed one is left to the core and its status.
  return loc::formattingWithCurrencySymbolIsSafe(n->core.get(), unitsOf(requestedISOCode), &n->status);
}
CurrencyParseResult CurrencyFormatter_parse(pc::FrameOf<CurrencyFormatter>& f, NN<CurrencyFormatter> self, String* value) {
  tq::throwIfNull(f, value, "value");
  NumericFormatterObject* n = numericOf(self.p);
  loc::CurrencyParse parsed = loc::parseCurrency(n->core.get(), unitsOf(value), &n->status);
  // The currency text always goes through `stringOf`, so empty text is turned into a script string
  // too instead of being passed as null. As with number parsing, failure is told by the status
  // alone.
  return f.construct<CurrencyParseResult>(parsed.value, stringOf(f, parsed.currency));
}
pc::ObjectHandle CurrencyFormatter_static_getAvailableLocaleIDNames(pc::Frame& f, NN<CurrencyFormatter::Class> self) {
  return availableNames(f, "numberformat", " CurrencyFormatter.getAvailableLocaleIDNames");
}

// --- DateTimeFormatter ---------------------------------------------------------------

namespace {

// Maps a style name to its number. Negative is the lookup's answer for an unknown name, so values
// from 0 up are valid styles. An unknown name is a script error and not a status, and it is raised
// before the caller has touched its object.
int32_t styleArgument(pc::Frame& f, String* value, const char* name) {
  tq::throwIfNull(f, value, name);
  int32_t style = loc::dateTimeStyleFromName(utf8Of(value));
  if (style < 0) tq::throwNotAcceptedValue(f.toplevel(), "DateTimeFormatterStyle");
  return style;
}

// The reverse of `styleArgument`. A number without a name raises an error in which `what`
// identifies the getter that asked.
String* styleName(pc::Frame& f, int32_t style, const char* what) {
  const char* name = loc::dateTimeStyleName(style);
  if (!name) tq::throwNotAcceptedValue(f.toplevel(), what);
  return f.core()->newStringLatin1(name);
}

}  // namespace

void DateTimeFormatter_ctor(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self, String* requestedLocaleIDName,
                            String* dateStyle, String* timeStyle) {
  // The null checks run ahead of any style lookup. With an unknown `dateStyle` and a null
  // `timeStyle`, the error is therefore about the null `timeStyle`.
  tq::throwIfNull(f, requestedLocaleIDName, "requestedLocaleIDName");
  tq::throwIfNull(f, dateStyle, "dateStyle");
  tq::throwIfNull(f, timeStyle, "timeStyle");
  // Both names are resolved before the core is created, so an unknown style never leaves an object
  // with a core behind. Collator does this the other way round and checks its mode after creation.
  int32_t ds = styleArgument(f, dateStyle, "dateStyle");
  int32_t ts = styleArgument(f, timeStyle, "timeStyle");
  DateTimeFormatterObject* d = dateOf(self.p);
  loc::LocaleStatus st = 0;
  loc::LocaleRecordPtr request = requestOf(requestedLocaleIDName, &st);
  // The two styles are plain `int32_t` values in date, time order; swapping them would compile and
  // silently exchange the formats.
  d->core = loc::createDateTimeFormatCore(request.get(), ds, ts, &d->status);
  tq::throwIfNull(f, d->core.get(), "Constructor Failed");
}
void DateTimeFormatter_setDateTimeStyles(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self, String* dateStyle,
                                         String* timeStyle) {
  tq::throwIfNull(f, dateStyle, "dateStyle");
  tq::throwIfNull(f, timeStyle, "timeStyle");
  // Resolving both names before calling the core makes the change all or nothing with respect to
  // bad names: if `timeStyle` is unknown, the date style has not been changed either.
  int32_t ds = styleArgument(f, dateStyle, "dateStyle");
  int32_t ts = styleArgument(f, timeStyle, "timeStyle");
  DateTimeFormatterObject* d = dateOf(self.p);
  loc::setDateTimeStyles(d->core.get(), ds, ts, &d->status);
}
String* DateTimeFormatter_getDateStyle(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self) {
  DateTimeFormatterObject* d = dateOf(self.p);
  // The style is read straight from the core's field, with no call that would write a status, so
  // the getter resets it by hand. Without this, the failure of an earlier operation would look
  // like the outcome of this one.
  d->status = 0;
  return styleName(f, d->core->dateStyle, "getDateStyle");
}
String* DateTimeFormatter_getTimeStyle(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self) {
  DateTimeFormatterObject* d = dateOf(self.p);
  d->status = 0;
  return styleName(f, d->core->timeStyle, "getTimeStyle");
}
void DateTimeFormatter_setDateTimePattern(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self, String* pattern) {
  tq::throwIfNull(f, pattern, "pattern");
  DateTimeFormatterObject* d = dateOf(self.p);
  // Only null is refused here. Whether the pattern is acceptable is decided by the core and
  // reported in the status.
  loc::setDateTimePattern(d->core.get(), unitsOf(pattern), &d->status);
}
String* DateTimeFormatter_getDateTimePattern(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self) {
  DateTimeFormatterObject* d = dateOf(self.p);
  return stringOf(f, loc::getDateTimePattern(d->core.get(), &d->status));
}
// `format` and `formatUTC` both end here, with `utc` false and true. The time value handed to the
// core is the same in both cases, so the flag alone accounts for the difference between their
// texts.
String* DateTimeFormatter_formatImplementation(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self, pc::ObjectHandle dateTime,
                                               bool utc) {
  tq::throwIfNull(f, dateTime.p, "dateTime");
  DateTimeFormatterObject* d = dateOf(self.p);
  double time = static_cast<tq::DateObject*>(dateTime.p)->time();
  return stringOf(f, loc::formatDateTime(d->core.get(), time, utc, &d->status));
}
String* DateTimeFormatter_format(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self, pc::ObjectHandle dateTime) {
  return DateTimeFormatter_formatImplementation(f, self, dateTime, false);
}
String* DateTimeFormatter_formatUTC(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self, pc::ObjectHandle dateTime) {
  return DateTimeFormatter_formatImplementation(f, self, dateTime, true);
}

namespace {
// Style and context are looked up as a pair, giving one number that says which list to fetch;
// `months` picks the lookup table for month or weekday names. Unlike a refusal by the core, an
// unaccepted pair is a script error.
pc::ObjectHandle dateNames(pc::Frame& f, tq::ScriptObject* self, String* nameStyle, String* context, bool months) {
  tq::throwIfNull(f, nameStyle, "nameStyle");
  tq::throwIfNull(f, context, "context");
  std::string style = utf8Of(nameStyle), where = utf8Of(context);
  int kind = months ? loc::monthNameKind(style, where) : loc::weekdayNameKind(style, where);
  // Zero is the lookup's "no such pair". It does not tell which half was wrong, which is why the
  // message names both.
  if (kind == 0) tq::throwNotAcceptedValue(f.toplevel(), "invalid style or context");
  DateTimeFormatterObject* d = dateOf(self);
  return namesVector(f, loc::getDateNames(d->core.get(), kind, &d->status));
}
}  // namespace

pc::ObjectHandle DateTimeFormatter_getMonthNames(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self, String* nameStyle,
                                                 String* context) {
  return dateNames(f, self.p, nameStyle, context, true);
}
pc::ObjectHandle DateTimeFormatter_getWeekdayNames(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self, String* nameStyle,
                                                   String* context) {
  return dateNames(f, self.p, nameStyle, context, false);
}
int32_t DateTimeFormatter_getFirstWeekday(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self) {
  DateTimeFormatterObject* d = dateOf(self.p);
  // The number is returned as the core gives it, with no shift, so its base is that of the core.
  return loc::getFirstWeekday(d->core.get(), &d->status);
}
String* DateTimeFormatter_get_lastOperationStatus(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self) {
  return statusName(f, dateOf(self.p)->status);
}
String* DateTimeFormatter_get_actualLocaleIDName(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self) {
  return pairName(f, dateOf(self.p)->core->locales, 0);
}
String* DateTimeFormatter_get_requestedLocaleIDName(pc::FrameOf<DateTimeFormatter>& f, NN<DateTimeFormatter> self) {
  return pairName(f, dateOf(self.p)->core->locales, 2);
}
pc::ObjectHandle DateTimeFormatter_static_getAvailableLocaleIDNames(pc::Frame& f, NN<DateTimeFormatter::Class> self) {
  // Dates enumerate under "calendar", while the numeric formatters use "numberformat" and the
  // collator and string tools use "collation".
  return availableNames(f, "calendar", "DateTimeFormatter.getAvailableLocaleIDNames");
}

// --- LocaleID ---------------------------------------------------------------------------

namespace {
// Fetches one part of the locale as text. Script and region go through functions of their own that
// can supply a default, so a script may get a region its name never mentioned; language, variants
// and the whole name are read by part number.
String* localePart(pc::Frame& f, tq::ScriptObject* self, int part) {
  LocaleIDObject* l = localeOf(self);
  // The size passed along covers the terminator too, so at most 255 bytes of UTF-8 text fit.
  char buffer[256];
  size_t n;
  if (part == loc::kLocaleScript)
    n = loc::getScriptOrDefault(l->record.get(), buffer, sizeof buffer, &l->status);
  else if (part == loc::kLocaleRegion)
    n = loc::getRegionOrDefault(l->record.get(), buffer, sizeof buffer, &l->status);
  else
    n = loc::getLocaleText(l->record.get(), part, buffer, sizeof buffer, &l->status);
  // Failure and "nothing written" both give an empty string, never null. The zero test also
  // protects the next line, where `n - 1` on an unsigned 0 would wrap to the largest `size_t`.
  if (loc::localeFailed(&l->status) || n == 0) return f.core()->newStringLatin1("");
  // The count includes the terminating zero: for "en" it is 3, and the view covers 2 bytes.
  return stringOfUtf8(f, std::string_view(buffer, n - 1));
}
}  // namespace

void LocaleID_ctor(pc::FrameOf<LocaleID>& f, NN<LocaleID> self, String* name) {
  tq::throwIfNull(f, name, "name");
  LocaleIDObject* l = localeOf(self.p);
  // No record is not a constructor error here, unlike a missing core in the other classes. The
  // object survives with the reason in its status, and members must allow for a null record, as
  // `getKeysAndValues` does.
  l->record = requestOf(name, &l->status);
}
String* LocaleID_getLanguage(pc::FrameOf<LocaleID>& f, NN<LocaleID> self) { return localePart(f, self.p, loc::kLocaleLanguage); }
String* LocaleID_getRegion(pc::FrameOf<LocaleID>& f, NN<LocaleID> self) { return localePart(f, self.p, loc::kLocaleRegion); }
String* LocaleID_getScript(pc::FrameOf<LocaleID>& f, NN<LocaleID> self) { return localePart(f, self.p, loc::kLocaleScript); }
String* LocaleID_getVariant(pc::FrameOf<LocaleID>& f, NN<LocaleID> self) { return localePart(f, self.p, loc::kLocaleVariants); }
String* LocaleID_get_name(pc::FrameOf<LocaleID>& f, NN<LocaleID> self) { return localePart(f, self.p, loc::kLocaleWholeName); }
pc::Value LocaleID_getKeysAndValues(pc::FrameOf<LocaleID>& f, NN<LocaleID> self) {
  LocaleIDObject* l = localeOf(self.p);
  tq::Toplevel* top = f.toplevel();
  // A plain script object is created up front, so the result is an object even when there is no
  // record or the locale has no keywords; it is then simply empty. The status is not touched by
  // this method.
  tq::ScriptObject* o = tq::ScriptObject::create(top->objectClass()->instanceVTable(), top->objectClass()->prototype());
  if (l->record) {
    for (const auto& [key, value] : l->record->keywordList()) {
      // The key is interned because it becomes a property name, while the value is an ordinary
      // string.
      String* k = f.core()->internStringUTF8(key.data(), int32_t(key.size()));
      o->setAtomProperty(k->toAtom(), stringOfUtf8(f, value)->toAtom());
    }
  }
  return pc::Value::ofObject(o);
}
bool LocaleID_isRightToLeft(pc::FrameOf<LocaleID>& f, NN<LocaleID> self) {
  LocaleIDObject* l = localeOf(self.p);
  // Only a direction of exactly 2 counts as right to left; any other answer, whatever the reason
  // for it, gives false.
  return loc::scriptDirection(l->record.get(), &l->status) == 2;
}
String* LocaleID_get_lastOperationStatus(pc::FrameOf<LocaleID>& f, NN<LocaleID> self) { return statusName(f, localeOf(self.p)->status); }

namespace {
// The vector's entries as UTF-8 texts; a null entry stays null (the ranking
// skips it).
void vectorTexts(pc::ObjectHandle v, std::vector<std::string>& texts, std::vector<bool>& present) {
  // A handle that does not hold a vector counts as an empty list, because the failed cast gives
  // length 0.
  auto* vector = dynamic_cast<tq::VectorInstanceBase*>(v.p);
  uint32_t n = vector ? vector->length() : 0;
  texts.resize(n);
  present.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    tq::Atom a = vector->elementAtom(i);
    // Entries that are not strings are treated like null ones. The parallel `present` flag is what
    // separates those from a genuine empty string: "en", null, "" gives the texts "en", "", ""
    // with the flags true, false, true.
    String* s = tq::atomIsString(a) ? static_cast<String*>(tq::atomPointer(a)) : nullptr;
    present[i] = s != nullptr;
    if (s) texts[i] = utf8Of(s);
  }
}
}  // namespace

pc::ObjectHandle LocaleID_static_determinePreferredLocales(pc::Frame& f, NN<LocaleID::Class> self, pc::ObjectHandle want,
                                                           pc::ObjectHandle have, String* keyword) {
  tq::throwIfNull(f, want.p, "want");
  tq::throwIfNull(f, have.p, "have");
  tq::throwIfNull(f, keyword, "keyword");
  std::vector<std::string> wantTexts, haveTexts;
  std::vector<bool> wantPresent, havePresent;
  vectorTexts(want, wantTexts, wantPresent);
  vectorTexts(have, haveTexts, havePresent);
  // These lists only borrow pointers from the text vectors. `wantTexts` and `haveTexts` must not
  // be resized or edited from here until the result has been built, or the pointers would dangle.
  std::vector<const char*> wantList, haveList;
  for (size_t i = 0; i < wantTexts.size(); ++i) wantList.push_back(wantPresent[i] ? wantTexts[i].c_str() : nullptr);
  for (size_t i = 0; i < haveTexts.size(); ++i) haveList.push_back(havePresent[i] ? haveTexts[i].c_str() : nullptr);
  std::string key = utf8Of(keyword);
  loc::LocaleStatus st = 0;
  // The ranking works on `haveList` itself: afterwards its first `ranked` entries are the ones to
  // return, best placed first. If `have` was "fr", "en", "de" and the call leaves "en", "fr" in
  // front and returns 2, the script receives "en", "fr".
  size_t ranked = loc::determinePreferredLocales(wantList, haveList, key.c_str(), &st);
  tq::VectorInstanceBase* out = newStringVector(f);
  uint32_t n = 0;
  // `n` advances separately from `i` so that a skipped null leaves no gap in the vector. The
  // second bound keeps the loop inside the list whatever count comes back.
  for (size_t i = 0; i < ranked && i < haveList.size(); ++i)
    if (haveList[i]) out->setUintProperty(n++, stringOfUtf8(f, haveList[i])->toAtom());
  return pc::handleOf<pc::ObjectHandle>(out);
}

// --- StringTools ------------------------------------------------------------------------------

void StringTools_ctor(pc::FrameOf<StringTools>& f, NN<StringTools> self, String* requestedLocaleIDName) {
  tq::throwIfNull(f, requestedLocaleIDName, "requestedLocaleIDName");
  StringToolsObject* t = toolsOf(self.p);
  loc::LocaleStatus st = 0;
  loc::LocaleRecordPtr request = requestOf(requestedLocaleIDName, &st);
  // String tools have no core; the object holds the locale pair directly and opens it under the
  // collation category. The actual locale is what decides success, so the methods below can count
  // on its being there.
  loc::openLocalePair(&t->locales, request.get(), "collation", &t->status);
  tq::throwIfNull(f, t->locales.actual.get(), "Constructor Failed");
}

namespace {
// Shared by both case conversions. It measures first and then converts into a buffer of that size,
// and failure at either stage gives an empty string with the reason left in the status.
String* caseText(pc::Frame& f, tq::ScriptObject* self, String* s, bool upper) {
  tq::throwIfNull(f, s, "s");
  StringToolsObject* t = toolsOf(self);
  std::u16string source = unitsOf(s);
  // Choosing the function once guarantees that the measuring and the writing pass use the same
  // mapping; a size measured for one direction need not fit the other.
  auto run = upper ? loc::toUpperCaseLocale : loc::toLowerCaseLocale;
  // The output length cannot be taken from the source, because case mapping may change it: in full
  // Unicode upper-casing "ß" becomes "SS", one unit turning into two.
  size_t need = run(&t->locales, nullptr, 0, source.data(), source.size(), &t->status);
  // A nonzero status alone is no reason to stop, since it may accompany a valid size. Only when no
  // size came back either is there nothing to convert into.
  if (t->status != 0 && need == 0) return f.core()->newStringLatin1("");
  std::u16string out(need, u'\0');
  size_t written = run(&t->locales, out.data(), out.size(), source.data(), source.size(), &t->status);
  // The zero test has to come before the subtraction below, which would otherwise wrap around.
  if (loc::localeFailed(&t->status) || written == 0) return f.core()->newStringLatin1("");
  // `written` includes the terminator, so "SS" is reported as 3 and the view takes 2 units.
  // Without the subtraction, script strings would end in a stray zero character.
  return stringOf(f, std::u16string_view(out.data(), written - 1));
}
}  // namespace

String* StringTools_toLowerCase(pc::FrameOf<StringTools>& f, NN<StringTools> self, String* s) { return caseText(f, self.p, s, false); }
String* StringTools_toUpperCase(pc::FrameOf<StringTools>& f, NN<StringTools> self, String* s) { return caseText(f, self.p, s, true); }
String* StringTools_get_lastOperationStatus(pc::FrameOf<StringTools>& f, NN<StringTools> self) { return statusName(f, toolsOf(self.p)->status); }
String* StringTools_get_actualLocaleIDName(pc::FrameOf<StringTools>& f, NN<StringTools> self) {
  return pairName(f, toolsOf(self.p)->locales, 0);
}
String* StringTools_get_requestedLocaleIDName(pc::FrameOf<StringTools>& f, NN<StringTools> self) {
  return pairName(f, toolsOf(self.p)->locales, 2);
}
pc::ObjectHandle StringTools_static_getAvailableLocaleIDNames(pc::Frame& f, NN<StringTools::Class> self) {
  return availableNames(f, "collation", "StringTools.getAvailableLocaleIDNames");
}

}  // namespace api::impl
