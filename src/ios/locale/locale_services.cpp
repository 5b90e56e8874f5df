/*
 * Parses locale names, finds the closest locale the platform offers, and builds ranking, casing
 * and small text tests for parsers on top of that. A name is split once into spans over its own
 * text, and script and region defaults are filled in from tables; the getters and the matching
 * then work on these records. Opening a pair scores the request against a registry that is filled
 * on first use under a mutex, and falls back to the current locale when nothing is close enough.
 * Records handed to callers are copies they own, except for pointers into the registry, which end
 * when it is released.
 */
#include "ios/locale/locale_services.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

namespace tq::ios {

namespace st = tq::standin;

// The names stand in the order of the codes 0 to 14, so the array must keep one name per code. The
// two warnings are handled apart, and other values share the name of code 1.
const char* localeStatusName(LocaleStatus status) {
  static const char* const kNames[] = {
      "noError",           "errorCodeUnknown",     "unexpectedToken",      "patternSyntaxError",
      "parseError",        "invalidAttrValue",     "illegalArgumentError", "numberOverflowError",
      "invalidCharFound",  "truncatedCharFound",   "indexOutOfBoundsError", "platformAPIFailed",
      "unsupportedError",  "bufferOverflowError",  "memoryAllocationError",
  };
  if (status >= 0 && status <= 14) return kNames[status];
  if (status == kLocaleUsingFallbackWarning) return "usingFallbackWarning";
  if (status == kLocaleUsingDefaultWarning) return "usingDefaultWarning";
  return "errorCodeUnknown";
}

void mergeLocaleStatus(LocaleStatus* into, LocaleStatus code) {
  if (!into || code == 0) return;
  if (*into == 0 || *into < code) *into = code;
}

namespace {

void setStatus(LocaleStatus* status, LocaleStatus code) {
  if (status) *status = code;
}

struct LanguageRow {
  const char* language;
  const char* script;
  const char* region;
};

// Likely script and region of each language (sorted by language).
const LanguageRow kLanguageRows[] = {
    {"aa", "Latn", "ET"}, {"ab", "Cyrl", "GE"}, {"ady", "Cyrl", "RU"}, {"af", "Latn", "ZA"},
    {"ak", "Latn", "GH"}, {"am", "Ethi", "ET"}, {"ar", "Arab", "SA"}, {"arn", "Latn", "CL"},
    {"as", "Beng", "IN"}, {"ast", "Latn", "ES"}, {"av", "Cyrl", "RU"}, {"ay", "Latn", "BO"},
    {"az", "Latn", "AZ"}, {"ba", "Cyrl", "RU"}, {"be", "Cyrl", "BY"}, {"bg", "Cyrl", "BG"},
    {"bi", "Latn", "VU"}, {"bn", "Beng", "BD"}, {"bo", "Tibt", "CN"}, {"br", "Latn", "FR"},
    {"bs", "Latn", "BA"}, {"ca", "Latn", "ES"}, {"ce", "Cyrl", "RU"}, {"ceb", "Latn", "PH"},
    {"ch", "Latn", "GU"}, {"chk", "Latn", "FM"}, {"co", "Latn", "FR"}, {"cpe", "Latn", ""},
    {"crk", "Cans", "CA"}, {"cs", "Latn", "CZ"}, {"cwd", "Cans", "CA"}, {"cy", "Latn", "GB"},
    {"da", "Latn", "DK"}, {"de", "Latn", "DE"}, {"dsb", "Latn", "DE"}, {"dv", "Thaa", "MV"},
    {"dz", "Tibt", "BT"}, {"ee", "Latn", "GH"}, {"efi", "Latn", "NG"}, {"el", "Grek", "GR"},
    {"en", "Latn", "US"}, {"eo", "Latn", ""}, {"es", "Latn", "ES"}, {"et", "Latn", "EE"},
    {"eu", "Latn", "ES"}, {"fa", "Arab", "IR"}, {"fi", "Latn", "FI"}, {"fil", "Latn", "PH"},
    {"fj", "Latn", "FJ"}, {"fo", "Latn", "FO"}, {"fr", "Latn", "FR"}, {"frr", "Latn", "DE"},
    {"frs", "Latn", "DE"}, {"fur", "Latn", "IT"}, {"fy", "Latn", "NL"}, {"ga", "Latn", "IE"},
    {"gaa", "Latn", "GH"}, {"gd", "Latn", "GB"}, {"gil", "Latn", "KI"}, {"gl", "Latn", "ES"},
    {"gn", "Latn", "PY"}, {"gsw", "Latn", "FR"}, {"gu", "Gujr", "IN"}, {"gv", "Latn", "IM"},
    {"ha", "Latn", "NG"}, {"haw", "Latn", "US"}, {"he", "Hebr", "IL"}, {"hi", "Deva", "IN"},
    {"hil", "Latn", "PH"}, {"ho", "Latn", "PG"}, {"hr", "Latn", "HR"}, {"hsb", "Latn", "DE"},
    {"ht", "Latn", "HT"}, {"hu", "Latn", "HU"}, {"hy", "Armn", "AM"}, {"id", "Latn", "ID"},
    {"ig", "Latn", "NG"}, {"ii", "Yiii", "CN"}, {"ilo", "Latn", "PH"}, {"in", "Latn", "ID"},
    {"inh", "Cyrl", "RU"}, {"is", "Latn", "IS"}, {"it", "Latn", "IT"}, {"iu", "Cans", "CA"},
    {"iw", "Hebr", "IL"}, {"ja", "Jpan", "JP"}, {"jv", "Latn", "ID"}, {"ka", "Geor", "GE"},
    {"kaj", "Latn", "NG"}, {"kam", "Latn", "KE"}, {"kbd", "Cyrl", "RU"}, {"kha", "Latn", "IN"},
    {"kk", "Cyrl", "KZ"}, {"kl", "Latn", "GL"}, {"km", "Khmr", "KH"}, {"kn", "Knda", "IN"},
    {"ko", "Kore", "KR"}, {"koi", "Cyrl", "RU"}, {"kok", "Deva", "IN"}, {"kos", "Latn", "FM"},
    {"kpe", "Latn", "LR"}, {"kpv", "Cyrl", "RU"}, {"krc", "Cyrl", "RU"}, {"ks", "Arab", "IN"},
    {"ku", "Arab", "IQ"}, {"kum", "Cyrl", "RU"}, {"kw", "Latn", "GB"}, {"ky", "Cyrl", "KG"},
    {"la", "Latn", "VA"}, {"lah", "Arab", "PK"}, {"lb", "Latn", "LU"}, {"lbe", "Cyrl", "RU"},
    {"lez", "Cyrl", "RU"}, {"ln", "Latn", "CD"}, {"lo", "Laoo", "LA"}, {"lt", "Latn", "LT"},
    {"lv", "Latn", "LV"}, {"mai", "Deva", "IN"}, {"mdf", "Cyrl", "RU"}, {"mdh", "Latn", "PH"},
    {"men", "Latn", "SL"}, {"mg", "Latn", "MG"}, {"mh", "Latn", "MH"}, {"mi", "Latn", "NZ"},
    {"mk", "Cyrl", "MK"}, {"ml", "Mlym", "IN"}, {"mn", "Cyrl", "MN"}, {"mo", "Latn", "MD"},
    {"moh", "Latn", "CA"}, {"mr", "Deva", "IN"}, {"ms", "Latn", "MY"}, {"mt", "Latn", "MT"},
    {"my", "Mymr", "MM"}, {"myv", "Cyrl", "RU"}, {"na", "Latn", "NR"}, {"nb", "Latn", "NO"},
    {"nd", "Latn", "ZW"}, {"nds", "Latn", "DE"}, {"ne", "Deva", "NP"}, {"niu", "Latn", "NU"},
    {"nl", "Latn", "NL"}, {"nn", "Latn", "NO"}, {"no", "Latn", "NO"}, {"nqo", "Nkoo", ""},
    {"nr", "Latn", "ZA"}, {"nso", "Latn", "ZA"}, {"ny", "Latn", "MW"}, {"oc", "Latn", "FR"},
    {"om", "Latn", "ET"}, {"or", "Orya", "IN"}, {"os", "Cyrl", "GE"}, {"pa", "Guru", "IN"},
    {"pag", "Latn", "PH"}, {"pap", "Latn", "AN"}, {"pau", "Latn", "PW"}, {"pl", "Latn", "PL"},
    {"pon", "Latn", "FM"}, {"prs", "Arab", "AF"}, {"ps", "Arab", "AF"}, {"pt", "Latn", "BR"},
    {"qu", "Latn", "PE"}, {"qut", "Latn", "GT"}, {"quz", "Latn", "BO"}, {"rm", "Latn", "CH"},
    {"rn", "Latn", "BI"}, {"ro", "Latn", "RO"}, {"ru", "Cyrl", "RU"}, {"rw", "Latn", "RW"},
    {"sa", "Deva", "IN"}, {"sah", "Cyrl", "RU"}, {"sat", "Beng", "IN"}, {"sd", "Arab", "IN"},
    {"se", "Latn", "NO"}, {"sg", "Latn", "CF"}, {"si", "Sinh", "LK"}, {"sid", "Latn", "ET"},
    {"sk", "Latn", "SK"}, {"sl", "Latn", "SI"}, {"sm", "Latn", "WS"}, {"sma", "Latn", "NO"},
    {"smj", "Latn", "NO"}, {"smn", "Latn", "FI"}, {"sms", "Latn", "FI"}, {"sn", "Latn", "ZW"},
    {"so", "Latn", "SO"}, {"son", "Latn", ""}, {"sq", "Latn", "AL"}, {"sr", "Cyrl", "RS"},
    {"ss", "Latn", "ZA"}, {"st", "Latn", "ZA"}, {"su", "Latn", "ID"}, {"sv", "Latn", "SE"},
    {"sw", "Latn", "TZ"}, {"swb", "Arab", "KM"}, {"syr", "Syrc", "SY"}, {"ta", "Taml", "IN"},
    {"te", "Telu", "IN"}, {"tem", "Latn", "SL"}, {"tet", "Latn", "TL"}, {"tg", "Cyrl", "TJ"},
    {"th", "Thai", "TH"}, {"ti", "Ethi", "ET"}, {"tig", "Ethi", "ER"}, {"tk", "Latn", "TM"},
    {"tkl", "Latn", "TK"}, {"tl", "Latn", "PH"}, {"tmh", "Latn", "NG"}, {"tn", "Latn", "ZA"},
    {"to", "Latn", "TO"}, {"tpi", "Latn", "PG"}, {"tr", "Latn", "TR"}, {"trv", "Latn", "TW"},
    {"ts", "Latn", "ZA"}, {"tsg", "Latn", "PH"}, {"tt", "Cyrl", "RU"}, {"tts", "Thai", "TH"},
    {"tvl", "Latn", "TV"}, {"tw", "Latn", "GH"}, {"ty", "Latn", "PF"}, {"tyv", "Cyrl", "RU"},
    {"tzm", "Latn", "DZ"}, {"udm", "Cyrl", "RU"}, {"ug", "Arab", "CN"}, {"uk", "Cyrl", "UA"},
    {"uli", "Latn", "FM"}, {"ur", "Arab", "PK"}, {"uz", "Cyrl", "UZ"}, {"ve", "Latn", "ZA"},
    {"vi", "Latn", "VN"}, {"wal", "Ethi", "ET"}, {"war", "Latn", "PH"}, {"wo", "Latn", "SN"},
    {"xh", "Latn", "ZA"}, {"yap", "Latn", "FM"}, {"yi", "Hebr", ""}, {"yo", "Latn", "NG"},
    {"za", "Hans", "CN"}, {"zbl", "Blis", ""}, {"zh", "Hans", "CN"}, {"zu", "Latn", "ZA"},
};

struct PairRow {
  const char* key;
  const char* value;
};
const PairRow kLanguageRegionScript[] = {{"az_IR", "Arab"}, {"ha_SD", "Arab"}, {"ku_TR", "Latn"},
                                         {"mn_CN", "Mong"}, {"pa_PK", "Arab"}, {"uz_AF", "Arab"},
                                         {"zh_HK", "Hant"}, {"zh_MO", "Hant"}, {"zh_TW", "Hant"}};
// The way back, from language and script to region. Several regions can share a script, so the
// result need not be the region started from: zh_HK gives Hant, and zh_Hant gives TW.
const PairRow kLanguageScriptRegion[] = {{"az_Arab", "IR"}, {"ku_Latn", "TR"}, {"mn_Mong", "CN"},
                                         {"pa_Arab", "PK"}, {"uz_Arab", "AF"}, {"zh_Hani", "CN"},
                                         {"zh_Hans", "CN"}, {"zh_Hant", "TW"}};

struct DirectionRow {
  const char* script;
  int characterOrder;
};
const DirectionRow kDirections[] = {{"Arab", 2}, {"Hebr", 2}, {"Syrc", 2}, {"Syre", 2},
                                    {"Syrj", 2}, {"Syrn", 2}, {"Thaa", 2}, {"Mong", 4}};

// Binary search, so a row added to kLanguageRows out of order can make lookups miss. The rows are
// in lower case, the form parseName leaves languages in.
const LanguageRow* findLanguage(std::string_view language) {
  auto end = std::end(kLanguageRows);
  auto it = std::lower_bound(std::begin(kLanguageRows), end, language,
                             [](const LanguageRow& r, std::string_view l) { return std::string_view(r.language) < l; });
  return it != end && language == it->language ? it : nullptr;
}

// Compares with a key of the form a_b without building one: for zh and TW the length must be 2 + 1
// + 2. An empty half means no match. The returned view points into the static table, so it stays
// valid.
std::string_view lookupPair(const PairRow* rows, size_t n, std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return {};
  for (size_t i = 0; i < n; ++i) {
    std::string_view key(rows[i].key);
    if (key.size() == a.size() + 1 + b.size() && key.substr(0, a.size()) == a && key[a.size()] == '_' &&
        key.substr(a.size() + 1) == b)
      return rows[i].value;
  }
  return {};
}

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

enum Sep : int { kStart, kDash, kAt, kSemi, kEquals };
enum Action : int { kLanguage, kScript, kRegion, kVariant, kKeywordName, kKeywordValue };

// A row applies while the parser's state is at most stateLimit, and next becomes the new state.
// Optional parts can so be skipped but not come back: after a language (1) the script and region
// rows both apply, after a region (3) neither does. The first fitting row wins, so order matters:
// a four-letter token after a language also fits the last variant row.
struct Rule {
  int stateLimit;
  Sep sep;
  uint32_t minLen, maxLen;
  int kind, restKind;
  Action action;
  int next;
};
// Kinds: 1 letter, 2 digit, 3 both (rest only), 0 nothing after the first.
const Rule kRules[] = {
    {0, kStart, 2, 8, 1, 1, kLanguage, 1},     {1, kDash, 4, 4, 1, 1, kScript, 2},
    {2, kDash, 2, 2, 1, 1, kRegion, 3},        {2, kDash, 3, 3, 2, 2, kRegion, 3},
    {3, kDash, 5, 8, 1, 1, kVariant, 3},       {3, kDash, 4, 4, 2, 1, kVariant, 3},
    {3, kDash, 1, 20, 1, 1, kVariant, 3},      {3, kAt, 1, 20, 1, 1, kKeywordName, 5},
    {4, kSemi, 1, 20, 1, 1, kKeywordName, 5},  {5, kEquals, 1, 20, 1, 1, kKeywordValue, 4},
    {5, kEquals, 1, 20, 2, 2, kKeywordValue, 4}, {5, kEquals, 1, 20, 1, 3, kKeywordValue, 4},
};

// Grows one span from its first part to the end of the newest, separators included, so parts must
// come in rising position. For de-DE-aaaaa-bbbbb the span starts at 6 and the second part at 12,
// and the length becomes 12 + 5 - 6 = 11.
void extend(LocaleSpan& span, uint32_t at, uint32_t len) {
  if (!span.present()) {
    span.offset = at;
    span.length = len;
  } else {
    span.length = at + len - span.offset;
  }
}

// Reads the name token by token and picks a row of kRules for each by the state, the separator
// before it, its length and its mix of letters and digits. Case is changed in place and separators
// are swapped one for one, so the name keeps its length and the spans stay right. zh_hant_tw
// becomes zh-Hant-TW through the states 1, 2 and 3.
void parseName(LocaleRecord& r) {
  std::string& n = r.name;
  for (char& c : n) {
    if (c == ',') c = ';';
    if (c == '_') c = '-';
  }
  size_t pos = 0;
  Sep sep = kStart;
  int state = 0;
  for (;;) {
    size_t start = pos;
    int kind = 0, rest = 0;
    while (pos < n.size() && (isLetter(n[pos]) || isDigit(n[pos]))) {
      int k = isLetter(n[pos]) ? 1 : 2;
      if (pos == start)
        kind = k;
      else
        rest |= k;
      ++pos;
    }
    uint32_t len = static_cast<uint32_t>(pos - start);
    // An empty token after a separator ends parsing; only the first token
    // must be readable.
    if (len == 0 && sep != kStart) break;
    const Rule* hit = nullptr;
    if (len > 0) {
      for (const Rule& rule : kRules) {
        if (state <= rule.stateLimit && sep == rule.sep && len >= rule.minLen && len <= rule.maxLen &&
            kind == rule.kind && rest == rule.restKind) {
          hit = &rule;
          break;
        }
      }
    }
    if (!hit) {
      // Before the first keyword is read, an unreadable token makes the whole name the language,
      // in lower case: en-1 becomes the language en-1, which matches only a candidate with that
      // same language. Later on, the parts found so far are kept.
      if (state <= 3) {
        r.language.offset = 0;
        r.language.length = static_cast<uint32_t>(n.size());
        for (char& c : n) c = lower(c);
      }
      return;
    }
    auto at = static_cast<uint32_t>(start);
    switch (hit->action) {
      case kLanguage:
        r.language = {at, len};
        for (size_t i = start; i < pos; ++i) n[i] = lower(n[i]);
        break;
      case kScript:
        r.script = {at, len};
        for (size_t i = start; i < pos; ++i) n[i] = lower(n[i]);
        n[start] = upper(n[start]);
        break;
      case kRegion:
        r.region = {at, len};
        for (size_t i = start; i < pos; ++i) n[i] = upper(n[i]);
        break;
      case kVariant:
        extend(r.variants, at, len);
        for (size_t i = start; i < pos; ++i) n[i] = upper(n[i]);
        break;
      case kKeywordName:
        for (size_t i = start; i < pos; ++i) n[i] = lower(n[i]);
        extend(r.keywords, at, len);
        break;
      case kKeywordValue:
        extend(r.keywords, at, len);
        break;
    }
    state = hit->next;
    if (pos >= n.size()) return;
    // An unknown character ends the parse but keeps what was read: en-US.x gives en and US.
    switch (n[pos]) {
      case '-': sep = kDash; break;
      case '@': sep = kAt; break;
      case ';': sep = kSemi; break;
      case '=': sep = kEquals; break;
      default: return;  // a position with no letter, digit or separator
    }
    ++pos;
  }
}

// The default script comes from the region when there is one (zh-TW gives Hant), else from the
// script given, and failing both from the language's row. The default region is then looked up
// from that script, not copied from the region: zh-HK gets Hant and so TW. localeMatchScore relies
// on this to tell a language's main region from others. With no script found at all, the region
// itself becomes the default.
void fillDefaults(LocaleRecord& r) {
  std::string_view language = r.part(r.language);
  std::string_view script = r.part(r.script);
  std::string_view region = r.part(r.region);
  const LanguageRow* row = findLanguage(language);
  std::string_view ds = region.empty() ? script : lookupPair(kLanguageRegionScript, std::size(kLanguageRegionScript), language, region);
  if (ds.empty() && row) ds = row->script;
  std::string_view dr;
  if (!ds.empty()) {
    r.defaultScript.assign(ds);
    dr = lookupPair(kLanguageScriptRegion, std::size(kLanguageScriptRegion), language, ds);
  } else {
    dr = region;
  }
  if (dr.empty() && row) dr = row->region;
  if (!dr.empty()) r.defaultRegion.assign(dr);
}

}  // namespace

// Splits the keyword span anew on each call. The views point into name, so they must not outlive
// the record or a change of its name. An item without = gets an empty value.
std::vector<std::pair<std::string_view, std::string_view>> LocaleRecord::keywordList() const {
  std::vector<std::pair<std::string_view, std::string_view>> out;
  std::string_view all = part(keywords);
  while (!all.empty()) {
    size_t semi = all.find(';');
    std::string_view item = all.substr(0, semi);
    size_t eq = item.find('=');
    out.emplace_back(item.substr(0, eq), eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    all.remove_prefix(semi + 1);
  }
  return out;
}

// Null stands for i-default, which openLocalePair resolves to the current locale. No rule reads a
// one-letter first token, so the language of that record is the whole of i-default.
LocaleRecordPtr createLocaleRecord(const char* name, LocaleStatus* status) {
  return createLocaleRecord(std::string_view(name ? name : "i-default"), status);
}

LocaleRecordPtr createLocaleRecord(std::string_view name, LocaleStatus* status) {
  setStatus(status, 0);
  LocaleRecordPtr r(new (std::nothrow) LocaleRecord());
  if (!r) {
    setStatus(status, kLocaleMemoryAllocation);
    return nullptr;
  }
  // The terminator counts toward the capacity. A longer name still gives a record and status 0,
  // but with an empty name and overlong set, so callers must look at overlong before they take the
  // empty name for a request for the current locale.
  if (name.size() + 1 > LocaleRecord::kNameCapacity) {
    r->overlong = true;
    return r;
  }
  r->name.assign(name);
  parseName(*r);
  fillDefaults(*r);
  return r;
}

// A null record becomes the i-default one, which lets openLocalePair take null as a request for
// the current locale. The spans are offsets, not pointers, so they hold for the copied name too.
LocaleRecordPtr copyLocaleRecord(const LocaleRecord* record, LocaleStatus* status) {
  if (!record) return createLocaleRecord(static_cast<const char*>(nullptr), status);
  setStatus(status, 0);
  LocaleRecordPtr r(new (std::nothrow) LocaleRecord(*record));
  if (!r) {
    setStatus(status, kLocaleMemoryAllocation);
    return nullptr;
  }
  r->platform = st::CFLocaleCreateCopy(record->platform.get());
  return r;
}

namespace {

// Sizes count the terminator. Capacity 0 is a query that returns the size without an error; a
// buffer that is too small is emptied and gives 0 with overflow, never a cut text. For en the size
// is 3.
size_t writeText(std::string_view text, char* buffer, size_t capacity, LocaleStatus* status) {
  size_t need = text.size() + 1;
  if (capacity == 0) return need;
  if (!buffer || capacity < need) {
    if (buffer) buffer[0] = 0;
    setStatus(status, kLocaleBufferOverflow);
    return 0;
  }
  if (!text.empty()) std::memcpy(buffer, text.data(), text.size());  // an absent part has no data
  buffer[text.size()] = 0;
  return need;
}

}  // namespace

size_t getLocaleText(const LocaleRecord* r, int part, char* buffer, size_t capacity, LocaleStatus* status) {
  setStatus(status, 0);
  if (!r) {
    setStatus(status, kLocaleIllegalArgument);
    return 0;
  }
  std::string_view text;
  switch (part) {
    case kLocaleWholeName: text = r->name; break;
    case kLocaleLanguage: text = r->part(r->language); break;
    case kLocaleScript: text = r->part(r->script); break;
    case kLocaleDefaultScript: text = r->defaultScript; break;
    case kLocaleRegion: text = r->part(r->region); break;
    case kLocaleDefaultRegion: text = r->defaultRegion; break;
    case kLocaleVariants: text = r->part(r->variants); break;
    default: setStatus(status, kLocaleIllegalArgument); return 0;
  }
  return writeText(text, buffer, capacity, status);
}

// The default is marked by a warning, set only after the copy succeeded, as it would otherwise
// hide an overflow. A null record falls through to getLocaleText, which reports it.
size_t getScriptOrDefault(const LocaleRecord* r, char* buffer, size_t capacity, LocaleStatus* status) {
  if (r && !r->script.present()) {
    size_t n = getLocaleText(r, kLocaleDefaultScript, buffer, capacity, status);
    if (!localeFailed(status)) setStatus(status, kLocaleUsingFallbackWarning);
    return n;
  }
  return getLocaleText(r, kLocaleScript, buffer, capacity, status);
}

size_t getRegionOrDefault(const LocaleRecord* r, char* buffer, size_t capacity, LocaleStatus* status) {
  if (r && !r->region.present()) {
    size_t n = getLocaleText(r, kLocaleDefaultRegion, buffer, capacity, status);
    if (!localeFailed(status)) setStatus(status, kLocaleUsingFallbackWarning);
    return n;
  }
  return getLocaleText(r, kLocaleRegion, buffer, capacity, status);
}

size_t getKeywordCount(const LocaleRecord* r, LocaleStatus* status) {
  setStatus(status, 0);
  if (!r) {
    setStatus(status, kLocaleIllegalArgument);
    return 0;
  }
  return r->keywordList().size();
}

size_t getKeywordName(const LocaleRecord* r, size_t index, char* buffer, size_t capacity, LocaleStatus* status) {
  setStatus(status, 0);
  if (!r) {
    setStatus(status, kLocaleIllegalArgument);
    return 0;
  }
  auto list = r->keywordList();
  if (index >= list.size()) {
    setStatus(status, kLocaleIndexOutOfBounds);
    return 0;
  }
  return writeText(list[index].first, buffer, capacity, status);
}

// The keyword is compared as it stands with names that parseName put in lower case, so Calendar
// finds nothing. A keyword present without a value gives another status than an absent one.
size_t getKeywordValue(const LocaleRecord* r, const char* keyword, char* buffer, size_t capacity,
                       LocaleStatus* status) {
  setStatus(status, 0);
  if (!r || !keyword) {
    setStatus(status, kLocaleIllegalArgument);
    return 0;
  }
  for (auto& [k, v] : r->keywordList()) {
    if (k != keyword) continue;
    if (v.empty()) {
      setStatus(status, kLocaleUnexpectedToken);
      return 0;
    }
    return writeText(v, buffer, capacity, status);
  }
  setStatus(status, kLocaleIndexOutOfBounds);
  return 0;
}

// A null record and a script that is not in kDirections both give 1 with status 0; unlike in the
// getters above, null is no error here.
int scriptDirection(const LocaleRecord* r, LocaleStatus* status) {
  setStatus(status, 0);
  if (!r) return 1;
  std::string_view s = r->scriptOrDefault();
  for (const DirectionRow& d : kDirections)
    if (s == d.script) return d.characterOrder;
  return 1;
}

// ---- registry and resolution ----

namespace {

std::mutex registryMutex;
std::vector<LocaleRecordPtr>* registry = nullptr;  // guarded by registryMutex; immutable once filled

std::string asciiIdentifier(const std::string& id, size_t limit) {
  std::string out;
  for (char c : id) {
    if (out.size() >= limit) break;
    if (static_cast<unsigned char>(c) < 0x80) out.push_back(c);
  }
  return out;
}

bool isDefaultName(const LocaleRecord* r) { return !r || r->name == "i-default"; }

}  // namespace

// Fills the registry once; callers that arrive meanwhile wait on the mutex and then find it ready.
// The list is published only when complete. The platform locale is made from the original
// identifier, since the record's name has had its underscores changed to dashes.
void ensureLocaleRegistry(LocaleStatus* status) {
  setStatus(status, 0);
  std::lock_guard<std::mutex> lock(registryMutex);
  if (registry) return;
  auto* list = new std::vector<LocaleRecordPtr>();
  for (const std::string& id : st::CFLocaleCopyAvailableLocaleIdentifiers()) {
    LocaleStatus s = 0;
    LocaleRecordPtr r = createLocaleRecord(std::string_view(asciiIdentifier(id, 1023)), &s);
    if (!r || r->overlong) continue;
    r->platform = st::CFLocaleCreate(id.c_str());
    list->push_back(std::move(r));
  }
  registry = list;
}

size_t registryCount() {
  std::lock_guard<std::mutex> lock(registryMutex);
  return registry ? registry->size() : 0;
}

const LocaleRecord* registryAt(size_t index) {
  std::lock_guard<std::mutex> lock(registryMutex);
  return registry && index < registry->size() ? (*registry)[index].get() : nullptr;
}

// Call this only while no enumeration or openLocalePair is running: both keep plain pointers to
// records after the lock is dropped. A later ensureLocaleRegistry fills the registry anew.
void releaseLocaleRegistry() {
  std::lock_guard<std::mutex> lock(registryMutex);
  delete registry;
  registry = nullptr;
}

// For the category collation the record gets no platform locale, so users of that field must cope
// with null. Without a current locale the name is en.
LocaleRecordPtr currentLocaleRecord(const char* category, LocaleStatus* status) {
  st::Ref<st::CFLocale> current = st::CFLocaleCopyCurrent();
  std::string id = current ? asciiIdentifier(current->identifier(), 199) : std::string("en");
  LocaleRecordPtr r = createLocaleRecord(std::string_view(id), status);
  if (r && !(category && std::strcmp(category, "collation") == 0)) r->platform = current;
  return r;
}

namespace {

// Rewrites or drops the calendar keyword of an actual name built from a
// request with keywords.
void fixCalendarKeyword(std::string& text) {
  size_t at = text.find('@');
  if (at == std::string::npos) return;
  size_t pos = at + 1;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view item(text.data() + pos, end - pos);
    if (item.substr(0, 9) == "calendar=") {
      std::string value(item.substr(9));
      static const std::pair<const char*, const char*> kRenames[] = {
          {"arabic", "islamic"}, {"civil-arabic", "islamic-civil"}, {"thai-buddhist", "buddhist"}};
      for (auto& [from, to] : kRenames) {
        if (value == from) {
          // 9 is the length of calendar=, so only the value is replaced:
          // th-TH@calendar=thai-buddhist ends as th-TH@calendar=buddhist.
          text.replace(pos + 9, value.size(), to);
          return;
        }
      }
      // A calendar the platform cannot make is dropped. If it was the only keyword, the @ goes
      // too, which leaves the plain locale name.
      if (!st::CFCalendarCreateWithIdentifier(value.c_str())) {
        text.erase(pos, end - pos);  // a separator that followed stays
        if (text.back() == '@') text.pop_back();
      }
      return;
    }
    pos = end + 1;
  }
}

}  // namespace

// Resolves a request into two owned records: a copy of what was asked for and the locale to use. A
// null, empty or i-default request takes the current locale at once. Otherwise the best registry
// entry is taken if it is close enough, and failing that the current locale with a warning.
void openLocalePair(LocalePair* pair, const LocaleRecord* requested, const char* category, LocaleStatus* status) {
  setStatus(status, 0);
  if (!pair) {
    setStatus(status, kLocaleIllegalArgument);
    return;
  }
  LocaleStatus s = 0;
  pair->requested = copyLocaleRecord(requested, &s);
  if (!pair->requested) {
    setStatus(status, kLocaleMemoryAllocation);
    return;
  }
  const LocaleRecord* req = pair->requested.get();
  // An overlong name was not read: it is an unmatched request, never a
  // request for the current locale.
  if (!req->overlong && (isDefaultName(req) || req->name.empty())) {
    pair->actual = currentLocaleRecord(category, status);
    return;
  }
  ensureLocaleRegistry(&s);
  int32_t best = 0;
  const LocaleRecord* winner = nullptr;
  // The strict comparison keeps the first of equal candidates, so ties follow the platform's order
  // of identifiers. winner is used after the lock ends, which relies on the registry not being
  // released meanwhile.
  if (!req->overlong) {
    std::lock_guard<std::mutex> lock(registryMutex);
    static const std::vector<LocaleRecordPtr> kNone;
    for (const LocaleRecordPtr& r : registry ? *registry : kNone) {
      int32_t score = localeMatchScore(req, r.get(), category);
      if (score > best) {
        best = score;
        winner = r.get();
      }
    }
  }
  // A score of 0xC000 or more needs the same script as well as the same language: with another
  // script the base is at most 0xA100 and the bonuses add at most 0x1E00, giving 0xBF00 before the
  // small keyword counts. zh-TW against zh-CN gets 0x9D00 and is refused.
  if (winner && best > 0xBFFF) {
    if (!req->keywords.present()) {
      pair->actual = copyLocaleRecord(winner, &s);
      // 0xE400 tells the same region from another: en-US answered by en-GB scores 0xD500 and gets
      // the fallback warning, while an exact en-US scores 0xFD00 and does not.
      if (pair->actual && best < 0xE400) mergeLocaleStatus(status, kLocaleUsingFallbackWarning);
    } else {
      // The request's keywords are put on the winner's name, and the result is parsed and made
      // into a platform locale afresh. If they do not fit, they are dropped as a whole.
      std::string text = winner->name;
      size_t at = req->name.find('@');
      if (at != std::string::npos) text += req->name.substr(at);
      if (text.size() + 1 > LocaleRecord::kNameCapacity) text = winner->name;
      fixCalendarKeyword(text);
      pair->actual = createLocaleRecord(std::string_view(text), &s);
      if (pair->actual) pair->actual->platform = st::CFLocaleCreate(text.c_str());
    }
    if (!pair->actual) setStatus(status, kLocaleMemoryAllocation);
    return;
  }
  // Nothing came close enough. The default warning is set only if the current locale could be
  // made, so a failure stays visible.
  LocaleStatus cs = 0;
  pair->actual = currentLocaleRecord(category, &cs);
  if (cs > 0) setStatus(status, cs);
  if (!localeFailed(status)) setStatus(status, kLocaleUsingDefaultWarning);
}

void closeLocalePair(LocalePair* pair) {
  if (!pair) return;
  pair->actual.reset();
  pair->requested.reset();
}

// 2 gives the requested locale; 0 and 1 both give the actual one. The copy is the caller's and
// outlives the pair.
LocaleRecordPtr pairLocale(const LocalePair* pair, int which, LocaleStatus* status) {
  setStatus(status, 0);
  if (!pair || which < 0 || which > 2) {
    setStatus(status, kLocaleIllegalArgument);
    return nullptr;
  }
  const LocaleRecord* r = which == 2 ? pair->requested.get() : pair->actual.get();
  if (!r) {
    setStatus(status, kLocaleIllegalArgument);
    return nullptr;
  }
  return copyLocaleRecord(r, status);
}

std::unique_ptr<LocaleEnumerator> openLocaleEnumerator(const char* category, LocaleStatus* status) {
  setStatus(status, 0);
  std::unique_ptr<LocaleEnumerator> e(new (std::nothrow) LocaleEnumerator());
  if (!e) {
    setStatus(status, kLocaleMemoryAllocation);
    return nullptr;
  }
  e->category = category ? category : "";
  ensureLocaleRegistry(status);
  return e;
}

// Stops only at entries that resolve to themselves under the category. It opens a pair for each
// entry to find out, so a single step can scan the whole registry more than once. The current
// pointer belongs to the registry; currentAvailableLocale hands out a copy.
bool nextAvailableLocale(LocaleEnumerator* e, LocaleStatus* status) {
  setStatus(status, 0);
  if (!e) {
    setStatus(status, kLocaleIllegalArgument);
    return false;
  }
  size_t n = registryCount();
  for (++e->index; static_cast<size_t>(e->index) < n; ++e->index) {
    const LocaleRecord* r = registryAt(static_cast<size_t>(e->index));
    LocalePair pair;
    LocaleStatus s = 0;
    try {
      openLocalePair(&pair, r, e->category.c_str(), &s);
    } catch (const std::bad_alloc&) {
      s = kLocaleMemoryAllocation;
    }
    if (!pair.actual) {
      setStatus(status, kLocaleMemoryAllocation);  // skipped for lack of memory
      continue;
    }
    if (pair.actual->name == r->name) {
      e->current = r;
      return true;
    }
  }
  // Cleared so that currentAvailableLocale fails after the end instead of repeating the last
  // entry.
  e->current = nullptr;
  setStatus(status, kLocaleIndexOutOfBounds);
  return false;
}

LocaleRecordPtr currentAvailableLocale(const LocaleEnumerator* e, LocaleStatus* status) {
  if (!e || !e->current) {
    setStatus(status, kLocaleIllegalArgument);
    return nullptr;
  }
  return copyLocaleRecord(e->current, status);
}

// ---- ranking ----

int32_t localeMatchScore(const LocaleRecord* record, const LocaleRecord* candidate, const char* keyword) {
  if (!record || !candidate) return 0;
  if (record->part(record->language) != candidate->part(candidate->language)) return 0;
  bool sameScript = record->scriptOrDefault() == candidate->scriptOrDefault();
  bool sameRegion = record->regionOrDefault() == candidate->regionOrDefault();
  // Script counts more than region: 0xC100 for the script alone against 0xA100 for the region
  // alone. The bonuses below add at most 0x1E00, less than the 0x2000 between bases, so they order
  // candidates within a level. en-US against itself gives 0xE100 + 0x1000 + 0x400 + 0x800 =
  // 0xFD00.
  int32_t score = sameScript ? (sameRegion ? 0xE100 : 0xC100) : (sameRegion ? 0xA100 : 0x8100);
  bool ui = keyword && std::strcmp(keyword, "userinterface") == 0;
  // Outside userinterface a candidate that names its region beats the bare language: for en-US,
  // the candidate en-US gets this bonus and en does not.
  if (!ui && candidate->region.present()) score += 0x1000;
  if (record->part(record->variants) == candidate->part(candidate->variants)) score += 0x0400;
  auto recordKeys = record->keywordList();
  auto candidateKeys = candidate->keywordList();
  auto valueOf = [](const std::vector<std::pair<std::string_view, std::string_view>>& keys,
                    std::string_view name) -> std::pair<bool, std::string_view> {
    for (auto& [k, v] : keys)
      if (k == name) return {true, v};
    return {false, {}};
  };
  auto equalValues = [&](std::string_view name) {
    auto a = valueOf(recordKeys, name);
    auto b = valueOf(candidateKeys, name);
    return a.first && b.first && a.second == b.second;
  };
  if (!ui) {
    // Favours a candidate in its language's main region, which decides when the wanted region is
    // not on offer: for en-AU, en-US gets this and en-GB does not.
    if (candidate->regionOrDefault() == std::string_view(candidate->defaultRegion)) score += 0x0800;
    if (keyword && *keyword && equalValues(keyword)) score += 0x0200;
  } else if (record->region.present() == candidate->region.present()) {
    score += 0x0800;
  }
  // Both lists are walked, so a keyword equal on both sides adds 2, one with different values
  // takes off 2, and one present on a single side takes off 1.
  for (auto& kv : recordKeys) score += equalValues(kv.first) ? 1 : -1;
  for (auto& kv : candidateKeys) score += equalValues(kv.first) ? 1 : -1;
  return score;
}

// Two nulls score 0xFE00 without parsing. A single null is read as i-default, whose language is
// the full text, so it scores 0 against en.
int32_t localeMatchScoreOfNames(const char* name, const char* candidate, const char* keyword) {
  if (!name && !candidate) return 0xFE00;
  LocaleRecordPtr a = createLocaleRecord(name, nullptr);
  LocaleRecordPtr b = createLocaleRecord(candidate, nullptr);
  return localeMatchScore(a.get(), b.get(), keyword);
}

// Reorders have so that entries matching the wanted locales come first, and returns how many those
// are. Only the pointers move; the strings stay the caller's. Unmatched entries keep their order
// behind the ranked ones.
size_t determinePreferredLocales(const std::vector<const char*>& wantIn, std::vector<const char*>& have,
                                 const char* keyword, LocaleStatus* status) {
  setStatus(status, 0);
  std::vector<LocaleRecordPtr> want;
  for (const char* w : wantIn)
    if (w) want.push_back(createLocaleRecord(w, nullptr));
  // Null entries of `have` stay behind the ranked ones, never ranked.
  std::vector<const char*> names;
  std::vector<LocaleRecordPtr> records;
  size_t nulls = 0;
  for (const char* h : have) {
    if (!h) {
      ++nulls;
      continue;
    }
    names.push_back(h);
    records.push_back(createLocaleRecord(h, nullptr));
  }
  size_t ranked = 0;
  std::vector<size_t> order(names.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::vector<int32_t> scores(names.size());
  size_t run = 0;
  while (run < want.size() && ranked < order.size()) {
    // A run is a stretch of wanted entries that each match its first one at 0xC000 or more, such
    // as en-US and en-GB. It holds at least one entry, so the outer loop advances.
    size_t runEnd = run + 1;
    while (runEnd < want.size() && localeMatchScore(want[runEnd].get(), want[run].get(), keyword) >= 0xC000) ++runEnd;
    // The entries of a run are all tried at a strict threshold before a looser one. With en-US and
    // en-GB wanted and en-AU and en-GB on offer, en-GB is settled first at 0xE400, as it scores
    // 0xF500 for the second wish, and en-AU follows at 0xC000.
    for (int32_t threshold : {0xFE00, 0xE400, 0xC000}) {
      for (size_t w = run; w < runEnd && ranked < order.size(); ++w) {
        // The scores of one want entry do not change as entries move: take
        // every qualifying one in score order, ties by current position.
        std::vector<size_t> picks;
        for (size_t i = ranked; i < order.size(); ++i) {
          // scores goes by index into names but picks by position in order, so the sort below
          // reads scores through order.
          scores[order[i]] = localeMatchScore(want[w].get(), records[order[i]].get(), keyword);
          if (scores[order[i]] >= threshold) picks.push_back(i);
        }
        std::stable_sort(picks.begin(), picks.end(),
                         [&](size_t a, size_t b) { return scores[order[a]] > scores[order[b]]; });
        std::vector<size_t> rest;
        std::vector<bool> taken(order.size(), false);
        for (size_t p : picks) taken[p] = true;
        // Rebuilt as the settled entries, then the picks in score order, then the others as they
        // stood. ranked must grow only after this, since its old value marks where the settled
        // part ends.
        std::vector<size_t> next(order.begin(), order.begin() + static_cast<long>(ranked));
        for (size_t p : picks) next.push_back(order[p]);
        for (size_t i = ranked; i < order.size(); ++i)
          if (!taken[i]) next.push_back(order[i]);
        ranked += picks.size();
        order.swap(next);
      }
    }
    run = runEnd;
  }
  std::vector<const char*> out;
  out.reserve(have.size());
  for (size_t i : order) out.push_back(names[i]);
  out.insert(out.end(), nulls, nullptr);
  have.swap(out);
  return ranked;
}

// ---- casing ----

namespace {

// Maps into a string of its own before writing to dest, since casing can change the length (U+00DF
// becomes SS). The locale is that of the pair's actual record; without a pair or a platform
// locale, null goes to the platform call.
size_t caseMap(const LocalePair* pair, char16_t* dest, size_t capacity, const char16_t* source, size_t length,
               LocaleStatus* status, bool toUpper) {
  setStatus(status, 0);
  if (capacity == SIZE_MAX) {
    setStatus(status, kLocaleNumberOverflow);
    return 0;
  }
  if (capacity > 0 && !dest) {
    setStatus(status, kLocaleIllegalArgument);
    return 0;
  }
  // Must come before the length scan, which would read through a null source. SIZE_MAX as the
  // length means null-terminated text. An empty text returns 1, for the terminator.
  if (!source) length = 0;
  if (length == SIZE_MAX) length = std::char_traits<char16_t>::length(source);
  if (length == 0) {
    if (capacity > 0) dest[0] = 0;
    return 1;
  }
  st::Ref<st::CFString> s = st::CFStringCreateWithCharacters(source, static_cast<long>(length));
  st::Ref<st::CFString> m = st::CFStringCreateMutableCopy(s.get());
  if (!m) {
    setStatus(status, kLocaleMemoryAllocation);
    return 0;
  }
  const st::CFLocale* locale = pair && pair->actual ? pair->actual->platform.get() : nullptr;
  if (toUpper)
    st::CFStringUppercase(m.get(), locale);
  else
    st::CFStringLowercase(m.get(), locale);
  const std::u16string& t = m->text();
  size_t need = t.size() + 1;
  if (capacity == 0) return need;
  if (capacity < need) {
    dest[0] = 0;
    setStatus(status, kLocaleBufferOverflow);
    return 0;
  }
  std::copy(t.begin(), t.end(), dest);
  dest[t.size()] = 0;
  return need;
}

}  // namespace

size_t toUpperCaseLocale(const LocalePair* pair, char16_t* dest, size_t capacity, const char16_t* source,
                         size_t sourceLength, LocaleStatus* status) {
  return caseMap(pair, dest, capacity, source, sourceLength, status, true);
}

size_t toLowerCaseLocale(const LocalePair* pair, char16_t* dest, size_t capacity, const char16_t* source,
                         size_t sourceLength, LocaleStatus* status) {
  return caseMap(pair, dest, capacity, source, sourceLength, status, false);
}

// ---- text helpers ----

char32_t normalizeCharacter(char32_t c) {
  switch (c) {
    case 0x00A0: case 0x202F: case 0x3000: return U' ';
    case 0x2212: case 0xFE63: case 0xFF0D: return U'-';
    case 0xFB29: case 0xFE62: case 0xFF0B: return U'+';
    default: break;
  }
  // The full-width forms keep the ASCII order, so one offset serves them: U+FF11 becomes 0x10 +
  // 0x21 = 0x31, the digit 1.
  if (c >= 0xFF01 && c <= 0xFF5E) return c - 0xFF01 + 0x21;
  struct Range {
    char32_t start, count;
  };
  static const Range kDigits[] = {
      {0x0660, 10}, {0x06F0, 10}, {0x0966, 10}, {0x09E6, 10}, {0x0A66, 10}, {0x0AE6, 10}, {0x0B66, 10},
      {0x0C66, 10}, {0x0CE6, 10}, {0x0D66, 10}, {0x0E50, 10}, {0x0ED0, 10}, {0x17E0, 10}, {0x07C0, 10},
      {0x0BE6, 10}, {0x0F20, 16}, {0x1040, 16}, {0x1090, 16}, {0x1810, 16}, {0x1946, 10}, {0x19D0, 10},
      {0x1B50, 10}, {0x1BB0, 10}, {0x1C40, 10}, {0x1C50, 10}, {0xA620, 10}, {0xA8D0, 10}, {0xA900, 10},
      {0xAA50, 10}, {0x104A0, 10}};
  // The distance from the start of a range is added to '0': U+0665 gives 5.
  for (const Range& r : kDigits)
    if (c >= r.start && c < r.start + r.count) return U'0' + (c - r.start);
  return c;
}

// D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. An unpaired surrogate comes back as
// itself with one unit, so a loop still moves on. At the end of the text units is 0, so a loop
// must test for the end itself.
char32_t decodeCodePoint(std::u16string_view text, size_t at, size_t* units) {
  if (at >= text.size()) {
    if (units) *units = 0;
    return 0;
  }
  char32_t c = text[at];
  if (c >= 0xD800 && c < 0xDC00 && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000) {
    if (units) *units = 2;
    return 0x10000 + ((c - 0xD800) << 10) + (text[at + 1] - 0xDC00);
  }
  if (units) *units = 1;
  return c;
}

// Each side has its own index because equal characters can take a different number of units:
// U+104A1 takes two and equals the digit 1. The order is that of the normalized code points, and a
// text that is the beginning of the other comes first.
int compareNormalized(std::u16string_view a, std::u16string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    size_t ua, ub;
    char32_t ca = normalizeCharacter(decodeCodePoint(a, i, &ua));
    char32_t cb = normalizeCharacter(decodeCodePoint(b, j, &ub));
    if (ca != cb) return ca < cb ? -1 : 1;
    i += ua;
    j += ub;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

bool isParserWhitespace(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool isDirectionalMark(char32_t c) { return c >= 0x202A && c <= 0x202D; }

bool isValidCodePoint(char32_t c) {
  return c < 0x110000 && c != 0xFFFE && c != 0xFFFF && !(c >= 0xD800 && c < 0xE000);
}

// The reverse of decodeCodePoint for code points that need two units; for others out is left
// untouched. U+1F600 less 0x10000 is 0xF600, which splits into 0x3D and 0x200 and gives D83D DE00.
void encodeSurrogatePair(char32_t c, char16_t out[2], LocaleStatus* status) {
  setStatus(status, 0);
  if (c < 0x10000 || c >= 0x110000) {
    setStatus(status, kLocaleIllegalArgument);
    return;
  }
  c -= 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (c >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

// Reads a minus, digits and a point, whatever the locale; a plus sign, grouping or exponent is not
// read. At least one digit is needed, so .5 and 5. pass but a lone minus or point does not.
// Without strict, reading stops at the first other character: 12abc gives 12. result may be null
// for a mere test and is written only on success.
bool parseDecimalText(std::string_view text, double* result, bool strict) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  double value = 0;
  size_t digits = 0;
  while (i < text.size() && isDigit(text[i])) {
    value = value * 10 + (text[i++] - '0');
    ++digits;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    double divisor = 1;
    while (i < text.size() && isDigit(text[i])) {
      divisor *= 10;
      // -1.25 is built as 1 + 2/10 + 5/100, and the sign is put on at the end.
      value += (text[i++] - '0') / divisor;
      ++digits;
    }
  }
  if (digits == 0 || (strict && i != text.size())) return false;
  if (result) *result = negative ? -value : value;
  return true;
}

}  // namespace tq::ios
