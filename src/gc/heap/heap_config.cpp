/*
 * Turns environment variables and command-line options into heap settings. Both sources read page
 * counts through the same strict digit parser but treat bad text differently: a bad variable sets
 * its limit to 0 and raises envLimitError, while a bad option leaves the setting alone and raises
 * the caller's error flag. Options are matched one after another, some by prefix, so the order of
 * the tests matters.
 */
#include "gc/heap/heap_config.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/port/port.h"

namespace tq {

HeapConfig::HeapConfig() {
  // The defaults in the class are already in place here, so a variable that is not set keeps its
  // default.
  heapLimitsFromEnv(*this);
}

bool parseHeapPages(const char* text, uint64_t* out) {
  if (text == nullptr) return false;
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  if (*text < '0' || *text > '9') return false;  // no sign, no empty text
  // strtoull reports overflow through errno and never clears it, so an old ERANGE would make a
  // good number look too large.
  errno = 0;
  char* stop = nullptr;
  const unsigned long long v = std::strtoull(text, &stop, 10);
  // Trailing blanks are refused as well: "64 " stops at the blank, not at the end.
  if (errno == ERANGE || *stop != '\0') return false;
  *out = v;
  return true;
}

bool heapLimitsFromEnv(HeapConfig& config) {
  // Text that is not a number of pages counts as 0 pages, as before, but is
  // no longer mistaken for a number: "-1" was no limit at all, "12abc" 12.
  auto read = [&config](const char* name, uint64_t* limit) {
    const char* s = platformGetenv(name);
    if (s == nullptr) return;
    if (!parseHeapPages(s, limit)) {
      *limit = 0;
      config.envLimitError = true;
    }
  };
  read("TQGC_HEAP_LIMIT", &config.heapLimit);
  read("TQGC_HEAP_SOFT_LIMIT", &config.heapSoftLimit);
  return !config.envLimitError;
}

namespace {

// "-name value" takes the next argument; "-name=value", "-name value" glued
// into one text, or "-name==  value" take the rest after '=' and blanks.
const char* optionValue(const char* option, const char* name, const char* nextArg) {
  size_t n = std::strlen(name);
  // nextArg may be null here, which is why the parsers that receive the result test for null.
  if (std::strcmp(option, name) == 0) return nextArg;
  // The option must begin with name. For "-memlimit=256" n is 9, rest starts at "=256" and the
  // result is "256".
  const char* rest = option + n;
  while (*rest == '=' || *rest == ' ' || *rest == '\t') ++rest;
  return rest;
}

bool startsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A whole-text decimal or floating number.
bool parseDouble(const char* begin, const char* end, double* out) {
  if (begin == end) return false;
  char buf[64];
  size_t len = static_cast<size_t>(end - begin);
  // The copy gives strtod a terminated text holding one list item alone; with the terminator that
  // leaves room for 63 characters.
  if (len >= sizeof buf) return false;
  std::memcpy(buf, begin, len);
  buf[len] = '\0';
  char* stop = nullptr;
  errno = 0;
  double v = std::strtod(buf, &stop);
  if (stop != buf + len) return false;
  // A value too small for a double also sets ERANGE but is accepted as strtod returned it.
  if (errno == ERANGE && (v == HUGE_VAL || v == -HUGE_VAL)) return false;  // overflow
  *out = v;
  return true;
}

bool parseWholeDouble(const char* text, double* out) {
  return text != nullptr && parseDouble(text, text + std::strlen(text), out);
}

bool parsePages(const char* text, uint64_t* out) {
  // No leading blanks here: optionValue already skipped those it allows.
  return text != nullptr && *text >= '0' && *text <= '9' && parseHeapPages(text, out);
}

// L1,T1,L2,T2,...[,Ln]: validated whole before anything is stored.
bool parseLoad(HeapConfig& config, const char* text) {
  if (text == nullptr || *text == '\0') return false;
  double numbers[2 * kHeapLoadEntries];
  int count = 0;
  const char* p = text;
  for (;;) {
    const char* comma = std::strchr(p, ',');
    const char* end = comma != nullptr ? comma : p + std::strlen(p);
    // Tested before the write below, so a fifteenth number cannot land past the 14 slots.
    if (count == 2 * kHeapLoadEntries) return false;  // more than 7 entries
    if (!parseDouble(p, end, &numbers[count])) return false;
    ++count;
    if (comma == nullptr) break;
    p = comma + 1;
  }
  for (int i = 0; i < count; ++i) {
    // Even positions are loads and must exceed 1, odd ones are cutoffs and must not be negative.
    // The negated comparisons also refuse NaN, which strtod accepts as text.
    if (i % 2 == 0 ? !(numbers[i] > 1.0) : !(numbers[i] >= 0.0)) return false;
  }
  // Rounds up for a last load without a cutoff: "2,10,1.5" has 3 numbers and gives 2 entries,
  // loads 2 and 1.5 with cutoffs 10 and DBL_MAX.
  int entries = (count + 1) / 2;
  for (int i = 0; i < entries; ++i) {
    config.gcLoad[i] = numbers[2 * i];
    config.gcLoadCutoff[i] = 2 * i + 1 < count ? numbers[2 * i + 1] : DBL_MAX;
  }
  // The last entry has no upper bound even when the text gave one: "2,10" stores load 2 with
  // cutoff DBL_MAX, not 10.
  config.gcLoadCutoff[entries - 1] = DBL_MAX;
  return true;
}

}  // namespace

bool heapParseOptions(HeapConfig& config, const char* option, bool* error, const char* nextArg) {
  if (option == nullptr) return false;
  if (std::strcmp(option, "-memstats") == 0) {
    config.gcstats = true;
    return true;
  }
  if (std::strcmp(option, "-memstats-verbose") == 0) {
    config.gcstats = true;
    config.verbose = true;
    return true;
  }
  if (startsWith(option, "-memlimit")) {
    uint64_t pages = 0;
    if (parsePages(optionValue(option, "-memlimit", nextArg), &pages)) {
      config.heapLimit = pages;
    } else {
      *error = true;
    }
    // True even after a bad value: the option was recognised, and the caller learns of the failure
    // from *error.
    return true;
  }
  if (std::strcmp(option, "-eagersweep") == 0) {
    config.eagerSweeping = true;
    return true;
  }
  // Must come before the "-load" test, whose prefix matches this option too and would try to read
  // "Ceiling=2" as a load list.
  if (startsWith(option, "-loadCeiling")) {
    double v = 0;
    if (parseWholeDouble(optionValue(option, "-loadCeiling", nextArg), &v) && v >= 1.0) {
      config.gcLoadCeiling = v;
    } else {
      *error = true;
    }
    return true;
  }
  if (startsWith(option, "-load")) {
    if (!parseLoad(config, optionValue(option, "-load", nextArg))) *error = true;
    return true;
  }
  if (startsWith(option, "-gcwork")) {
    double v = 0;
    if (parseWholeDouble(optionValue(option, "-gcwork", nextArg), &v) && v > 0.0 && v <= 1.0) {
      config.gcEfficiency = v;
    } else {
      *error = true;
    }
    return true;
  }
  return false;
}

}  // namespace tq
