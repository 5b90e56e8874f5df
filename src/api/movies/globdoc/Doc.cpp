// Doc: traces the globalization classes' output for eight locales (a
// number, an integer, currencies, a date in UTC, a month name, the first
// weekday and a sorted word list), then their edge cases, one line each,
// catching each error it provokes; last, Date's prototype getters on a Date
// and on a subclass that overrides one.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bodies/Doc.bodies.h"
#include "api/glint/globalization/Collator.h"
#include "api/glint/globalization/CollatorMode.h"
#include "api/glint/globalization/CurrencyFormatter.h"
#include "api/glint/globalization/CurrencyParseResult.h"
#include "api/glint/globalization/DateTimeFormatter.h"
#include "api/glint/globalization/DateTimeStyle.h"
#include "api/glint/globalization/LastOperationStatus.h"
#include "api/glint/globalization/LocaleID.h"
#include "api/glint/globalization/NationalDigitsType.h"
#include "api/glint/globalization/NumberFormatter.h"
#include "api/glint/globalization/NumberParseResult.h"
#include "api/glint/globalization/StringTools.h"
#include "globdoc/tq/globdoc/Doc.h"
#include "globdoc/tq/globdoc/LateDate.h"
#include "vm/builtins/date/date_object.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"

namespace globdoc::impl {

using tq_globdoc::Doc;
using namespace api::glint_globalization;

namespace {

// Lets one check fail without ending the constructor: the error is traced with its label and
// control returns to the caller. No line for a label means that nothing was raised.
template <class F>
void traced(pc::Frame& f, pc::StrLit what, F body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

// For text with letters outside ASCII or held in a C string. The text ends at its first zero byte,
// so strings containing a zero unit are built from UTF-16 with an explicit length instead.
String* u8(pc::Frame& f, const char* text) { return f.core()->newStringUTF8(text); }

// ms counts from the start of 1970 in UTC and is negative for earlier moments.
pc::ObjectHandle date(pc::Frame& f, double ms) {
  return pc::handleOf<pc::ObjectHandle>(tq::DateObject::create(f.toplevel(), ms));
}

// Uses the script's own string conversion, which for a vector or array joins the elements with
// commas.
String* joined(pc::Frame& f, pc::ObjectHandle v) { return f.toString(pc::Value::ofObject(v.p)); }

// A null pointer in texts becomes a null string element, so callers can test null entries as well
// as a null vector.
pc::ObjectHandle stringVector(pc::Frame& f, std::initializer_list<const char*> texts) {
  tq::Toplevel* top = f.toplevel();
  tq::VectorInstanceBase* v = tq::newVectorOf(top, top->builtinClass(tq::builtin_classes::kString), 0);
  uint32_t n = 0;
  // The vector starts with length 0 and each write goes to the index equal to its current length,
  // which appends. Skipping an index would break that.
  for (const char* t : texts) v->setUintProperty(n++, t ? u8(f, t)->toAtom() : tq::kNullStringAtom);
  return pc::handleOf<pc::ObjectHandle>(v);
}

constexpr const char* kLocales[] = {"de-DE", "ru-RU", "en-US", "cs-CZ", "fr-FR", "tr-TR", "ar-EG", "ja-JP"};
// The words are picked for rules that differ by language: accents and case in the peach group, ch
// sorting after h in Czech, dotless ı before i in Turkish, and file10 against file9 for digits.
constexpr const char* kWords[] = {"peach", "péché", "Péché", "apple", "Zebra", "zoo", "ähnlich", "Ärger",
                                  "ch", "cz", "hotel", "ıslak", "ilk", "file10", "file9"};

// 2024-03-05 14:07:09 UTC.
constexpr double kMoment = 1709647629000.0;

// Builds one object of each kind for the locale and traces their results as a single line with
// bars between the fields.
void localeLine(pc::Frame& f, const char* name) {
  NN<NumberFormatter> nf = f.construct<NumberFormatter>(u8(f, name));
  NN<CurrencyFormatter> cf = f.construct<CurrencyFormatter>(u8(f, name));
  NN<DateTimeFormatter> df = f.construct<DateTimeFormatter>(u8(f, name), f.str("medium"_s), f.str("short"_s));
  NN<Collator> co = f.construct<Collator>(u8(f, name));
  // Sorts indexes into kWords, so the vector holds plain integers and no pointers to script
  // strings.
  std::vector<int> order;
  for (int i = 0; i < int(std::size(kWords)); ++i) order.push_back(i);
  // A stable sort leaves words that compare as equal in list order, which keeps the line
  // reproducible. The strict < 0 is needed as well: the sort requires that no word comes before
  // itself.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return co.compare(u8(f, kWords[a]), u8(f, kWords[b])) < 0; });
  String* sorted = f.str(""_s);
  // The first word gets no space before it; each later one brings its own.
  for (size_t i = 0; i < order.size(); ++i)
    sorted = f.concat(sorted, i ? f.concat(f.str(" "_s), u8(f, kWords[order[i]])) : u8(f, kWords[order[i]]));
  // The date is formatted in UTC, so the host's time zone does not change the line. The two
  // currency calls differ in asking for the symbol or not as well as in sign.
  imports::trace(f, u8(f, name), nf.actualLocaleIDName(), f.str("|"_s), nf.formatNumber(1234567.891), f.str("|"_s),
                 nf.formatInt(-1234567), f.str("|"_s), cf.format(1234.5, true), f.str("|"_s), cf.format(-1234.5),
                 f.str("|"_s), df.formatUTC(date(f, kMoment)), f.str("|"_s),
                 joined(f, df.getMonthNames(f.str("full"_s), f.str("format"_s))), f.str("|"_s),
                 df.getFirstWeekday(), f.str("|"_s), sorted);
}

}  // namespace

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  // Runs before the single checks and builds new objects for each locale, so nothing set below can
  // affect these lines.
  for (const char* name : kLocales) localeLine(f, name);

  // Collator modes and options.
  NN<Collator> matching = f.construct<Collator>(f.str("i-default"_s), f.str("matching"_s));
  imports::trace(f, "matching"_s, matching.ignoreCase(), matching.ignoreDiacritics(), matching.ignoreKanaType(),
                 matching.ignoreSymbols(), matching.ignoreCharacterWidth(), matching.numericComparison());
  NN<Collator> sorting = f.construct<Collator>(f.str("en-US"_s));
  imports::trace(f, "sorting"_s, sorting.ignoreCase(), sorting.ignoreDiacritics(), sorting.ignoreKanaType(),
                 sorting.ignoreSymbols(), sorting.ignoreCharacterWidth(), sorting.numericComparison(),
                 sorting.lastOperationStatus());
  sorting.set_ignoreSymbols(true);
  // Saved before the trace calls a getter, so it is the setter's status whatever the getter does
  // to it. C++ does not fix the order of call arguments; the same pattern recurs below.
  String* symbolsStatus = sorting.lastOperationStatus();
  imports::trace(f, "ignoreSymbols"_s, sorting.ignoreSymbols(), symbolsStatus);
  imports::trace(f, "empty"_s, sorting.compare(f.str(""_s), f.str("a"_s)), sorting.compare(f.str("a"_s), f.str(""_s)),
                 sorting.compare(f.str(""_s), f.str(""_s)));
  // Compared by character, 9 comes after 1, so file9 sorts after file10. With numeric comparison
  // on, 9 is less than 10 and the sign flips.
  imports::trace(f, "numeric off"_s, sorting.compare(f.str("file9"_s), f.str("file10"_s)));
  // The option stays on for the later checks that use this collator, as does ignoreSymbols.
  sorting.set_numericComparison(true);
  imports::trace(f, "numeric on"_s, sorting.compare(f.str("file9"_s), f.str("file10"_s)));
  // Strings are compared whole: a zero unit does not end them.
  String* zeroB = f.core()->newStringUTF16(u"a\0b", 3);
  // The length 3 is passed because the literal contains a zero. The two strings differ only after
  // it, so a comparison that stopped there would call them equal.
  String* zeroC = f.core()->newStringUTF16(u"a\0c", 3);
  imports::trace(f, "zero unit"_s, sorting.compare(zeroB, zeroC), sorting.equals(zeroB, zeroB));
  NN<Collator> caseless = f.construct<Collator>(f.str("en-US"_s), f.str("matching"_s));
  // The words differ in both case and accents, so they are equal only if both differences are
  // ignored.
  imports::trace(f, "matching equals"_s, caseless.equals(u8(f, "Péché"), f.str("peche"_s)));
  traced(f, "mode Sorting"_s, [&] { f.construct<Collator>(f.str("en-US"_s), f.str("Sorting"_s)); });
  // The cast gives the null a string type, which a bare nullptr in the argument list would not
  // carry.
  traced(f, "null locale"_s, [&] { f.construct<Collator>(static_cast<String*>(nullptr)); });
  traced(f, "null string"_s, [&] { sorting.compare(f.str("a"_s), static_cast<String*>(nullptr)); });
  // The id is well formed but names no known locale, so the outcome is read from the status beside
  // the name as requested.
  NN<Collator> unknown = f.construct<Collator>(f.str("zz-QQ"_s));
  imports::trace(f, "unmatched"_s, unknown.lastOperationStatus(), unknown.requestedLocaleIDName());
  std::string longName(300, 'a');
  NN<Collator> overlong = f.construct<Collator>(u8(f, longName.c_str()));
  imports::trace(f, "overlong"_s, overlong.lastOperationStatus());
  // Traces only whether there are more than 100, because the exact count depends on the locale
  // data in use.
  imports::trace(f, "collator locales"_s, f.toNumber(f.get(pc::Value::ofObject(f.classOf<Collator>().getAvailableLocaleIDNames().p), "length"_n)) > 100);

  // Parse results and enumerations.
  NN<NumberParseResult> npr = f.construct<NumberParseResult>();
  imports::trace(f, "number result"_s, npr.value(), npr.startIndex(), npr.endIndex());
  NN<CurrencyParseResult> cpr = f.construct<CurrencyParseResult>();
  // The brackets make an empty currency string visible in the trace.
  imports::trace(f, "currency result"_s, cpr.value(), f.concat(f.str("["_s), f.concat(cpr.currencyString(), f.str("]"_s))));
  imports::trace(f, "digits"_s, f.classOf<NationalDigitsType>().TAMIL(), f.classOf<NationalDigitsType>().OSMANYA(),
                 f.classOf<NationalDigitsType>().DEVANAGARI(), f.classOf<CollatorMode>().MATCHING(),
                 f.classOf<DateTimeStyle>().MEDIUM(), f.classOf<LastOperationStatus>().PLATFORM_API_FAILED(),
                 f.classOf<LocaleID>().DEFAULT());

  // Number formatting.
  NN<NumberFormatter> en = f.construct<NumberFormatter>(f.str("en-US"_s));
  imports::trace(f, "en defaults"_s, en.fractionalDigits(), en.useGrouping(), en.leadingZero(), en.trailingZeros(),
                 en.groupingPattern(), en.decimalSeparator(), en.groupingSeparator(), en.negativeSymbol(),
                 en.digitsType(), en.negativeNumberFormat());
  // The digits type is the code point of the script's zero. 1632 is Arabic-Indic zero, so the
  // digit 5 becomes 1637.
  en.set_digitsType(1632);
  String* arabic = en.formatNumber(1234.5);
  imports::trace(f, "arabic digits"_s, arabic, en.lastOperationStatus());
  en.set_digitsType(3046);
  // Counted up from Tamil zero, 907 becomes the code points 3055, 3046, 3053.
  imports::trace(f, "tamil digits"_s, en.formatInt(907));
  // 65 is the letter A, which is not the zero of any digit set. The value and status read next
  // show how that is handled.
  en.set_digitsType(65);
  String* digitsStatus = en.lastOperationStatus();
  imports::trace(f, "digits A"_s, en.digitsType(), digitsStatus);
  NN<NumberFormatter> indian = f.construct<NumberFormatter>(f.str("en-US"_s));
  // The last group has three digits and those before it have two, repeated by the star: 123456789
  // becomes 12,34,56,789.
  indian.set_groupingPattern(f.str("3;2;*"_s));
  imports::trace(f, "grouping 3;2;*"_s, indian.formatNumber(123456789.0), indian.groupingPattern());
  // The largest 32-bit integer. The check below bounds the length of the formatted text instead of
  // tracing it, since it could be very long.
  indian.set_fractionalDigits(2147483647);
  String* hugeStatus = indian.lastOperationStatus();
  imports::trace(f, "huge fraction"_s, indian.fractionalDigits(), hugeStatus,
                 indian.formatNumber(0.5)->length() < 4096);
  indian.set_fractionalDigits(-1);
  String* negativeStatus = indian.lastOperationStatus();
  imports::trace(f, "negative fraction"_s, indian.fractionalDigits(), negativeStatus);
  NN<NumberFormatter> neg = f.construct<NumberFormatter>(f.str("en-US"_s));
  // Formats 0 to 4 place the minus sign or parentheses differently around 12.5. The loop leaves
  // neg on format 4, which the next check's negative values then use.
  for (uint32_t i = 0; i < 5; ++i) {
    neg.set_negativeNumberFormat(i);
    imports::trace(f, "negative format"_s, i, neg.formatNumber(-12.5));
  }
  // In order: not a number, negative zero, the smallest positive double, the largest finite one
  // and negative infinity.
  imports::trace(f, "specials"_s, neg.formatNumber(std::nan("")), neg.formatNumber(-0.0), neg.formatNumber(5e-324),
                 neg.formatNumber(1.7976931348623157e308), neg.formatNumber(-1.0 / 0.0));
  NN<NumberFormatter> plain = f.construct<NumberFormatter>(f.str("en-US"_s));
  // The number has eight characters starting at index 3, so the index just past it is 11. The
  // letters on both sides test that parse can find it.
  NN<NumberParseResult> p2 = f.deref(plain.parse(f.str("xx -1,234.5 yy"_s)));
  imports::trace(f, "parse"_s, p2.value(), p2.startIndex(), p2.endIndex(), plain.lastOperationStatus());
  NN<NumberParseResult> p3 = f.deref(plain.parse(f.str("none"_s)));
  imports::trace(f, "parse none"_s, p3.value(), p3.startIndex(), p3.endIndex(), plain.lastOperationStatus());
  double whole = plain.parseNumber(f.str("1,234.5"_s));
  // Must be read before the next parse on the same formatter, which replaces the status.
  String* wholeStatus = plain.lastOperationStatus();
  // Same number with one letter after it, to compare a string that is wholly a number with one
  // that is not.
  double trailing = plain.parseNumber(f.str("1,234.5x"_s));
  imports::trace(f, "parseNumber"_s, whole, wholeStatus, trailing, plain.lastOperationStatus());
  NN<NumberFormatter> de = f.construct<NumberFormatter>(f.str("de-DE"_s));
  // German swaps the two separators: the point groups and the comma marks the fraction, so the
  // value is 1234.5.
  imports::trace(f, "de parse"_s, de.parseNumber(f.str("1.234,5"_s)), de.decimalSeparator());
  traced(f, "null parse"_s, [&] { plain.parse(static_cast<String*>(nullptr)); });
  traced(f, "null separator"_s, [&] { plain.set_decimalSeparator(static_cast<String*>(nullptr)); });

  // Currency formatting.
  NN<CurrencyFormatter> usd = f.construct<CurrencyFormatter>(f.str("en-US"_s));
  imports::trace(f, "currency"_s, usd.format(1.5), usd.format(1.5, true), usd.currencyISOCode(), usd.currencySymbol(),
                 usd.negativeCurrencyFormat(), usd.positiveCurrencyFormat());
  // Code and symbol are set together. Asking below whether the symbol is safe for EUR and for USD
  // tests a code that matches this pair and one that does not.
  usd.setCurrency(f.str("EUR"_s), u8(f, "€"));
  imports::trace(f, "euro"_s, usd.format(-1234.5, true), usd.format(-1234.5), usd.formattingWithCurrencySymbolIsSafe(f.str("EUR"_s)),
                 usd.formattingWithCurrencySymbolIsSafe(f.str("USD"_s)));
  NN<CurrencyFormatter> cur = f.construct<CurrencyFormatter>(f.str("en-US"_s));
  // The value should be 1234.5 and the currency string the part that is not number, "$".
  NN<CurrencyParseResult> cp = f.deref(cur.parse(f.str("$1,234.50"_s)));
  imports::trace(f, "currency parse"_s, cp.value(), cp.currencyString(), cur.lastOperationStatus());
  NN<CurrencyParseResult> cp2 = f.deref(cur.parse(f.str("nothing"_s)));
  // Traces the length of the currency string, so an empty one shows as 0.
  imports::trace(f, "currency parse none"_s, cp2.value(), cp2.currencyString()->length(), cur.lastOperationStatus());

  // Dates.
  NN<DateTimeFormatter> dd = f.construct<DateTimeFormatter>(f.str("en-US"_s));
  String* madeStatus = dd.lastOperationStatus();
  imports::trace(f, "date styles"_s, dd.getDateStyle(), dd.getTimeStyle(), madeStatus);
  traced(f, "custom style"_s, [&] { f.construct<DateTimeFormatter>(f.str("en-US"_s), f.str("custom"_s)); });
  traced(f, "unknown style"_s, [&] { f.construct<DateTimeFormatter>(f.str("en-US"_s), f.str("Long"_s)); });
  // Not wrapped in traced, unlike the constructor given "custom" above: the outcome is read from
  // the status, and an error raised here would leave the constructor.
  dd.setDateTimeStyles(f.str("custom"_s), f.str("none"_s));
  String* customStatus = dd.lastOperationStatus();
  imports::trace(f, "styles custom none"_s, customStatus, dd.getDateStyle());
  // The fixed moment is 5 March 2024, so this pattern gives 5.3.2024 without leading zeros.
  dd.setDateTimePattern(f.str("d.M.yyyy"_s));
  String* patternStatus = dd.lastOperationStatus();
  imports::trace(f, "pattern"_s, dd.getDateStyle(), dd.getDateTimePattern(), patternStatus,
                 dd.formatUTC(date(f, kMoment)));
  dd.setDateTimePattern(f.str("ddd.MM"_s));
  String* cutStatus = dd.lastOperationStatus();
  imports::trace(f, "pattern cut"_s, dd.getDateTimePattern(), cutStatus);
  // The quote is opened and not closed, so the literal text has no end.
  dd.setDateTimePattern(f.str("yyyy 'at"_s));
  String* quoteStatus = dd.lastOperationStatus();
  imports::trace(f, "pattern quote"_s, dd.getDateTimePattern(), quoteStatus);
  // The pattern left by this call is the one that the year 1600 check below formats with.
  dd.setDateTimePattern(f.str("x yyyy"_s));
  String* xStatus = dd.lastOperationStatus();
  imports::trace(f, "pattern x"_s, dd.getDateTimePattern(), xStatus);
  // 1600-06-01 UTC.
  String* old = dd.formatUTC(date(f, -11670998400000.0));
  // The date was formatted in the statement before, so the status read here belongs to that call.
  imports::trace(f, "year 1600"_s, f.concat(f.str("["_s), f.concat(old, f.str("]"_s))), dd.lastOperationStatus());
  imports::trace(f, "weekdays short format"_s,
                 joined(f, dd.getWeekdayNames(f.str("shortAbbreviation"_s), f.str("format"_s))));
  imports::trace(f, "months"_s, joined(f, dd.getMonthNames()));
  traced(f, "month context"_s, [&] { dd.getMonthNames(f.str("full"_s), f.str("other"_s)); });
  // An empty object handle stands for a null date.
  traced(f, "null date"_s, [&] { dd.format(pc::ObjectHandle{}); });
  NN<DateTimeFormatter> us = f.construct<DateTimeFormatter>(f.str("en-US"_s));
  NN<DateTimeFormatter> fr = f.construct<DateTimeFormatter>(f.str("fr-FR"_s));
  // The weeks start on Sunday in the United States and on Monday in France, so the two numbers
  // should differ.
  imports::trace(f, "first weekday"_s, us.getFirstWeekday(), fr.getFirstWeekday());

  // Locale ids.
  NN<LocaleID> enUs = f.construct<LocaleID>(f.str("en_us"_s));
  // Called ahead of the trace so that the status read there follows getRegion.
  String* usRegion = enUs.getRegion();
  imports::trace(f, "en_us"_s, enUs.name(), usRegion, enUs.lastOperationStatus());
  // Has a language but no region, so getRegion has nothing to report and the status is read with
  // it.
  NN<LocaleID> enOnly = f.construct<LocaleID>(f.str("en"_s));
  String* enRegion = enOnly.getRegion();
  imports::trace(f, "en"_s, enRegion, enOnly.lastOperationStatus());
  NN<LocaleID> ar = f.construct<LocaleID>(f.str("ar-EG"_s));
  NN<LocaleID> mn = f.construct<LocaleID>(f.str("mn-Mong"_s));
  // Gives neither script nor region, so getScript has only the language to go by.
  NN<LocaleID> sr = f.construct<LocaleID>(f.str("sr"_s));
  imports::trace(f, "direction"_s, ar.isRightToLeft(), mn.isRightToLeft(), sr.getScript(), sr.getLanguage());
  NN<LocaleID> kw = f.construct<LocaleID>(f.str("de@collation=phonebook"_s));
  // Keywords follow the @ sign; here the key collation has the value phonebook and is read as a
  // property of the returned object.
  imports::trace(f, "keywords"_s, f.get(kw.getKeysAndValues(), "collation"_n));
  NN<LocaleID> at = f.construct<LocaleID>(f.str("@"_s));
  String* atStatus = at.lastOperationStatus();
  imports::trace(f, "at alone"_s, f.concat(f.str("["_s), f.concat(at.name(), f.str("]"_s))), atStatus);
  // The exact match comes last in the list of what is on offer, so a change of order in the result
  // shows that the list was ranked.
  pc::ObjectHandle ranked = f.classOf<LocaleID>().determinePreferredLocales(
      stringVector(f, {"fr-CA"}), stringVector(f, {"en-US", "fr-FR", "fr-CA"}));
  imports::trace(f, "preferred"_s, joined(f, ranked));
  // Both lists hold a null element, and "de" can match "de-AT" by language alone. The check after
  // this one passes a null list instead and expects an error.
  pc::ObjectHandle rankedNull = f.classOf<LocaleID>().determinePreferredLocales(
      stringVector(f, {nullptr, "de"}), stringVector(f, {"de-AT", nullptr, "ja"}), f.str("userinterface"_s));
  imports::trace(f, "preferred nulls"_s, joined(f, rankedNull));
  traced(f, "null want"_s, [&] { f.classOf<LocaleID>().determinePreferredLocales(pc::ObjectHandle{}, stringVector(f, {})); });

  // Casing.
  NN<StringTools> tr = f.construct<StringTools>(f.str("tr-TR"_s));
  NN<StringTools> root = f.construct<StringTools>(f.str("i-default"_s));
  // Turkish pairs i with İ and ı with I, so the Turkish and the neutral results differ in the
  // first letter, and lowering ISTANBUL starts with ı.
  String* trUpper = tr.toUpperCase(f.str("istanbul"_s));
  String* rootUpper = root.toUpperCase(f.str("istanbul"_s));
  String* trLower = tr.toLowerCase(f.str("ISTANBUL"_s));
  imports::trace(f, "casing"_s, trUpper, rootUpper, trLower, tr.lastOperationStatus());
  NN<StringTools> deTools = f.construct<StringTools>(f.str("de-DE"_s));
  // Upper-casing ß gives SS, so six letters become seven and the result is longer than its input.
  imports::trace(f, "sharp s"_s, deTools.toUpperCase(u8(f, "straße")));
  String* upperZero = root.toUpperCase(zeroB);
  // Length 3 and code 66, a capital B, show that casing went on past the zero unit.
  imports::trace(f, "zero upper"_s, upperZero->length(), int32_t(upperZero->charCodeAt(2)));
  traced(f, "null casing"_s, [&] { tr.toUpperCase(static_cast<String*>(nullptr)); });

  // Date's prototype getters: a plain Date's year, a subclass's own
  // getFullYear, and a getter it does not override.
  NN<tq_globdoc::LateDate> late = f.construct<tq_globdoc::LateDate>();
  pc::Value lateValue = pc::Value::ofObject(late.p);
  // 1e12 milliseconds falls in September 2001, far from a new year, so the year is the same in
  // every time zone.
  f.call(lateValue, "setTime"_n, 1e12);
  // Calls by name, so the object's own class decides: the plain date gives 2001, the subclass
  // gives its fixed 1, and the getter it inherits gives 2001.
  imports::trace(f, "date getters"_s, f.call(pc::Value::ofObject(date(f, 1e12).p), "getFullYear"_n),
                 f.call(lateValue, "getFullYear"_n), f.call(lateValue, "getUTCFullYear"_n));
  imports::trace(f, "done"_s);
}

// Returns a constant that cannot be the real year of the time set, so the trace tells this
// override from the inherited getter.
double LateDate_getFullYear(pc::FrameOf<tq_globdoc::LateDate>& f, NN<tq_globdoc::LateDate> self) { return 1; }

}  // namespace globdoc::impl
