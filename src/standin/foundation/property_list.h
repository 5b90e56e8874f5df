#pragma once
// XML property lists (Info.plist, defaults) and strings files.
//
// Property lists: dict, array, string, integer, real, true, false, date (kept
// as its text) and data (base64, decoded). Binary lists, unknown elements,
// bad numbers, unbalanced tags, duplicate keys, nesting deeper than 64 and
// files over 16 MB are refused with the line of the fault; nothing is half
// read.
//
// Strings files (UTF-8, or UTF-16 with its byte-order mark): "key" = "value";
// with C and C++ comments and the escapes
// \" \\ \n \t \r and \Uxxxx; an unquoted key or value of letters, digits
// and _.-/: is accepted as the system does.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tq::standin::foundation {

struct PlistEntry;

struct PlistValue {
  enum class Kind { String, Integer, Real, Boolean, Date, Data, Array, Dict };
  Kind kind = Kind::String;
  std::string text;  // String, Date, Data (bytes)
  int64_t integer = 0;
  double real = 0;
  bool boolean = false;
  std::vector<PlistValue> array;
  std::vector<PlistEntry> dict;  // in file order

  const PlistValue* find(std::string_view key) const;
  // Convenience readers with a fallback for a missing key or another kind.
  std::string stringFor(std::string_view key, std::string fallback = "") const;
  bool boolFor(std::string_view key, bool fallback = false) const;
  int64_t integerFor(std::string_view key, int64_t fallback = 0) const;
};

// A dictionary entry (a struct of its own: a pair of an incomplete type is not
// portable).
struct PlistEntry {
  std::string key;
  PlistValue value;
};

inline constexpr size_t kMaxPropertyListBytes = 16u << 20;

struct PlistResult {
  bool ok = false;
  PlistValue value;
  std::string error;  // "property list line N: ..."
};

PlistResult parsePropertyList(std::string_view text);
PlistResult readPropertyListFile(const std::string& path);

struct StringsResult {
  bool ok = false;
  std::map<std::string, std::string> table;
  std::string error;  // "strings line N: ..."
};
StringsResult parseStringsFile(std::string_view text);

}  // namespace tq::standin::foundation
