// Compares the locale services with Node's Intl (skipped without node) on
// what the formatters and the collator leave to the platform: default number,
// integer and currency formats, the four date and time styles in UTC, month
// and weekday names, the first weekday, sorting with each option set and
// casing. Node carries its own ICU and CLDR; where their versions differ
// from ours (ICU 72) the row is listed in kKnownDifferences with both
// sides' text, and is checked on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "ios/locale/collator.h"
#include "ios/locale/date_format.h"
#include "ios/locale/numeric_format.h"

namespace tq::ios {
namespace {

const char* const kLocales[] = {"de-DE", "ru-RU", "en-US", "cs-CZ", "fr-FR", "tr-TR", "ar-EG", "ja-JP"};
// Pairs with kLocales by index, so the two lists must grow together; buildCases reads exactly
// three letters of each code.
const char* const kCurrencies[] = {"EUR", "RUB", "USD", "CZK", "EUR", "TRY", "EGP", "JPY"};
// -0.0004 rounds to zero at Intl's default of three fraction digits, so its row tests how the sign
// of a negative zero is shown.
const double kNumbers[] = {0, 1, -1, 0.5, 1234.5678, -98765.4321, 1e9, 123456789.125, 0.001, -0.0004};
const int kInts[] = {0, 7, -42, 1000, 65536, -2147483647, 2147483647};
// 2024-03-05 14:07:09, the epoch, the leap day 2000-02-29 at midnight and 2099-12-31 23:59:59, in
// UTC.
const double kDates[] = {1709647629000.0, 0.0, 951782400000.0, 4102444799000.0};
// Groups that differ only by accent, case or number, so that the option sets below give different
// orders or ties. Words that tie keep the order of this list.
const std::vector<std::u16string> kWords = {u"peach", u"P\u00E9ch\u00E9", u"p\u00E9ch\u00E9", u"Peach",
                                            u"file10", u"file9",  u"file1",  u"\u00E4pfel", u"Apfel",
                                            u"zebra",  u"\u00C7ay", u"cay",   u"\u0131s\u0131k", u"Isik",
                                            u"\u00F6l", u"ol",     u"resume", u"R\u00E9sum\u00E9"};

// Reads back what the script prints: four hex digits for each UTF-16 unit, so "00e9" gives U+00E9.
// A tail shorter than four digits is ignored.
std::u16string fromHex(const std::string& h) {
  std::u16string out;
  for (size_t i = 0; i + 4 <= h.size(); i += 4) out += static_cast<char16_t>(std::stoul(h.substr(i, 4), nullptr, 16));
  return out;
}

std::string jsString(const std::u16string& s) {
  std::string out = "\"";
  char buf[8];
  for (char16_t c : s) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
    out += buf;
  }
  return out + "\"";
}

// The peer evaluates js, while ours is computed as the list is built. kKnownDifferences finds its
// rows by key, so a change in how keys are built breaks the listed rows.
struct Case {
  std::string key;
  std::string js;         // an expression giving a string
  std::u16string ours;
};

// 17 significant digits carry a double through text unchanged, so both sides format the same
// value. The digits also end up in the keys: -0.99 reads -0.98999999999999999.
std::string num(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

std::string joined(const std::vector<std::u16string>& v) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + jsString(v[i]);
  return out + "]";
}

std::u16string joinOurs(const std::vector<std::u16string>& v) {
  std::u16string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? u"|" : u"") + v[i];
  return out;
}

std::vector<Case> buildCases() {
  std::vector<Case> cases;
  LocaleStatus s = 0;
  // Indexed by DateTimeStyle. The slots of custom and none are empty: custom is not used here, and
  // none leaves the option out.
  const char* styleNames[] = {"", "long", "short", "", "medium"};
  for (size_t li = 0; li < std::size(kLocales); ++li) {
    const std::string loc = kLocales[li];
    LocaleRecordPtr req = createLocaleRecord(kLocales[li], &s);
    auto nf = createNumericFormatCore(req.get(), kNumberFormatKind, &s);
    auto cf = createNumericFormatCore(req.get(), kCurrencyFormatKind, &s);
    std::u16string code(kCurrencies[li], kCurrencies[li] + 3);
    std::string js = "new Intl.NumberFormat('" + loc + "')";
    for (double v : kNumbers)
      cases.push_back({loc + " number " + num(v), js + ".format(" + num(v) + ")", formatDouble(nf.get(), v, &s)});
    for (int v : kInts)
      cases.push_back({loc + " int " + std::to_string(v), js + ".format(" + std::to_string(v) + ")",
                       formatInteger(nf.get(), v, &s)});
    for (double v : {1234.5, -0.99, 1e6}) {
      for (bool symbol : {true, false}) {
        std::string cjs = "new Intl.NumberFormat('" + loc + "',{style:'currency',currency:'" + kCurrencies[li] +
                          "',currencyDisplay:'" + (symbol ? "symbol" : "code") + "'}).format(" + num(v) + ")";
        cases.push_back({loc + " currency " + (symbol ? "symbol " : "code ") + num(v), cjs,
                         formatCurrency(cf.get(), v, symbol, &s)});
      }
    }
    for (int32_t d : {kDateStyleLong, kDateStyleMedium, kDateStyleShort, kDateStyleNone}) {
      for (int32_t t : {kDateStyleLong, kDateStyleMedium, kDateStyleShort, kDateStyleNone}) {
        // With neither style Intl falls back to a default date, while our side gives an empty
        // text, so this pair cannot be compared.
        if (d == kDateStyleNone && t == kDateStyleNone) continue;
        auto df = createDateTimeFormatCore(req.get(), d, t, &s);
        std::string opts = "{timeZone:'UTC'";
        if (d != kDateStyleNone) opts += std::string(",dateStyle:'") + styleNames[d] + "'";
        if (t != kDateStyleNone) opts += std::string(",timeStyle:'") + styleNames[t] + "'";
        opts += "}";
        for (double when : kDates)
          cases.push_back({loc + " date " + dateTimeStyleName(d) + "/" + dateTimeStyleName(t) + " " + num(when),
                           "new Intl.DateTimeFormat('" + loc + "'," + opts + ").format(" + num(when) + ")",
                           formatDateTime(df.get(), when, true, &s)});
      }
    }
    auto df = createDateTimeFormatCore(req.get(), kDateStyleLong, kDateStyleLong, &s);
    // Builds an expression that formats one date per name and picks a single field out of its
    // parts. Months use the 15th of each month of 2021; weekdays use the seven days from
    // 2021-01-03, a Sunday, so the list starts with Sunday as ours does.
    auto parts = [&](const std::string& opts, const std::string& type, bool months) {
      return "Array.from({length:" + std::string(months ? "12" : "7") +
             "},(_,i)=>new Intl.DateTimeFormat('" + loc + "',{timeZone:'UTC'," + opts + "}).formatToParts(" +
             (months ? "Date.UTC(2021,i,15)" : "Date.UTC(2021,0,3+i)") + ").find(p=>p.type==='" + type +
             "').value).join('|')";
    };
    // Asking for the day along with the month gives the form used inside a date; the month alone,
    // in the next row, gives the standalone form.
    cases.push_back({loc + " months format", parts("day:'numeric',month:'long'", "month", true),
                     joinOurs(getDateNames(df.get(), kMonthNames, &s))});
    cases.push_back({loc + " months standalone", parts("month:'long'", "month", true),
                     joinOurs(getDateNames(df.get(), kStandaloneMonthNames, &s))});
    cases.push_back({loc + " weekdays", parts("weekday:'long'", "weekday", false),
                     joinOurs(getDateNames(df.get(), kWeekdayNames, &s))});
    // Intl counts Monday as 1 to Sunday as 7, and % 7 turns the 7 into our 0. A failed lookup
    // gives -1 and so '/' in the row, which shows as a difference.
    int32_t first = getFirstWeekday(df.get(), &s);
    cases.push_back({loc + " first weekday", "String(new Intl.Locale('" + loc + "').weekInfo.firstDay % 7)",
                     std::u16string(1, static_cast<char16_t>(u'0' + first))});
    // Sorting with each option set.
    struct Sort {
      const char* name;
      uint32_t bits;
      const char* opts;
    } sorts[] = {{"variant", 0, "{sensitivity:'variant'}"},
                 {"accent", kCollatorIgnoreCase, "{sensitivity:'accent'}"},
                 {"case", kCollatorIgnoreDiacritics, "{sensitivity:'case'}"},
                 {"base", kCollatorIgnoreCase | kCollatorIgnoreDiacritics, "{sensitivity:'base'}"},
                 {"numeric", kCollatorNumericComparison, "{numeric:true}"}};
    auto coll = createCollatorCore(req.get(), &s);
    for (const Sort& so : sorts) {
      coll->attributes = so.bits;
      CollatorRecord::applyOptions(coll.get());
      std::vector<std::u16string> words = kWords;
      // Both sorts are stable, so words that compare equal under an option set stay in kWords
      // order on both sides.
      std::stable_sort(words.begin(), words.end(), [&](const std::u16string& a, const std::u16string& b) {
        LocaleStatus cs = 0;
        return compareStrings(coll.get(), a.data(), static_cast<int64_t>(a.size()), b.data(),
                              static_cast<int64_t>(b.size()), &cs) < 0;
      });
      cases.push_back({loc + " sort " + so.name,
                       joined(kWords) + ".sort(new Intl.Collator('" + loc + "'," + so.opts + ").compare).join('|')",
                       joinOurs(words)});
    }
  }
  for (const char* loc : {"tr-TR", "de-DE"}) {
    LocaleRecordPtr req = createLocaleRecord(loc, &s);
    LocalePair pair;
    openLocalePair(&pair, req.get(), "collation", &s);
    // Turkish pairs i with U+0130 and U+0131 with I, German does not, and the upper case of U+00DF
    // is SS, so the result can be longer than the source.
    std::u16string text = u"istanbul \u0131\u0130 stra\u00DFe";
    char16_t buf[64];
    toUpperCaseLocale(&pair, buf, 64, text.data(), text.size(), &s);
    cases.push_back({std::string(loc) + " upper", jsString(text) + ".toLocaleUpperCase('" + loc + "')", buf});
    toLowerCaseLocale(&pair, buf, 64, text.data(), text.size(), &s);
    cases.push_back({std::string(loc) + " lower", jsString(text) + ".toLocaleLowerCase('" + loc + "')", buf});
  }
  return cases;
}

// Rows where the peer's ICU and CLDR (newer than ours) give another text.
struct KnownDifference {
  const char* key;
  const char16_t* ours;
  const char16_t* peer;
};
// Entries have the form the test prints for unlisted differences, so its output can be taken over
// here once checked.
const std::vector<KnownDifference> kKnownDifferences = {
#include "intl_differential_known.inc"
};

bool haveNode() { return std::system("node --version > /dev/null 2>&1") == 0; }

TEST(IntlDifferential, AgreesWithNodeIntl) {
  if (!haveNode()) GTEST_SKIP() << "node not found";
  std::vector<Case> cases = buildCases();
  // split('') cuts by UTF-16 unit, not by code point, which gives the four digits per unit that
  // fromHex expects and keeps text encodings out of the pipe.
  std::string script = "const out=[];const hex=s=>Array.from(s.split(''),c=>c.charCodeAt(0).toString(16).padStart(4,'0')).join('');\n";
  script += "console.log('icu '+process.versions.icu);\n";
  // Each row has its own try, so an expression that throws prints its number and ! instead of
  // ending the script.
  for (size_t i = 0; i < cases.size(); ++i)
    script += "try{console.log('" + std::to_string(i) + " '+hex(" + cases[i].js + "))}catch(e){console.log('" +
              std::to_string(i) + " !')}\n";
  std::string path = ::testing::TempDir() + "intl_differential.js";
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_TRUE(f);
  std::fwrite(script.data(), 1, script.size(), f);
  std::fclose(f);
  FILE* p = popen(("node " + path).c_str(), "r");
  ASSERT_TRUE(p);
  std::map<size_t, std::u16string> peer;
  char line[1 << 16];
  while (std::fgets(line, sizeof line, p)) {
    std::string l(line);
    if (!l.empty() && l.back() == '\n') l.pop_back();
    if (l.rfind("icu ", 0) == 0) {
      std::printf("peer ICU %s, ours 72\n", l.c_str() + 4);
      continue;
    }
    size_t sp = l.find(' ');
    // A failed row is left out here and caught by the count below. An empty result still has its
    // number and space and is stored as an empty text.
    if (sp == std::string::npos || l.substr(sp + 1) == "!") continue;
    peer[std::stoul(l.substr(0, sp))] = fromHex(l.substr(sp + 1));
  }
  pclose(p);
  // Rows are numbered without gaps, so equal counts mean that peer[i] below finds a real entry for
  // each case.
  ASSERT_EQ(peer.size(), cases.size());
  std::map<std::string, const KnownDifference*> known;
  for (const KnownDifference& k : kKnownDifferences) known[k.key] = &k;
  size_t listed = 0, spaced = 0;
  std::string unlisted;
  // ICU 72's CLDR puts U+202F (narrow no-break space) before the day
  // period and the Russian year mark; the peer writes U+0020 there. Checked
  // on both sides: ours has U+202F, the peer none, and they agree otherwise.
  auto spacingOnly = [](const std::u16string& ours, const std::u16string& theirs) {
    if (ours.find(u'\u202F') == std::u16string::npos || theirs.find(u'\u202F') != std::u16string::npos) return false;
    std::u16string mapped = ours;
    std::replace(mapped.begin(), mapped.end(), u'\u202F', u' ');
    return mapped == theirs;
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::u16string& theirs = peer[i];
    auto k = known.find(c.key);
    if (k != known.end()) {
      ++listed;
      // Both sides as listed: a change on either side shows here.
      EXPECT_EQ(c.ours, k->second->ours) << c.key;
      EXPECT_EQ(theirs, k->second->peer) << c.key;
      continue;
    }
    // Only date rows get this allowance: French numbers use U+202F as their grouping separator,
    // and a change there should show.
    if (c.key.find(" date ") != std::string::npos && spacingOnly(c.ours, theirs)) {
      ++spaced;
      continue;
    }
    if (c.ours != theirs)
      unlisted += "    {\"" + c.key + "\", u" + jsString(c.ours) + ", u" + jsString(theirs) + "},\n";
  }
  // A key that no row produces, or one listed twice, makes the count fall short of the table.
  EXPECT_EQ(listed, kKnownDifferences.size()) << "a listed key no longer exists";
  std::printf("%zu rows compared, %zu listed differences, %zu differ by U+202F only\n", cases.size(), listed, spaced);
  EXPECT_TRUE(unlisted.empty()) << "differences not listed:\n" << unlisted;
}

}  // namespace
}  // namespace tq::ios
