/*
 * Turns a keyed archive into a flat list of text pairs, and at launch reads such an archive from
 * the general pasteboard. The archive keeps its values in one "$objects" list and points into it
 * by index, so decoding means following references: "$top" leads to the root, and the root's two
 * lists lead to keys and values. A broken structure fails the whole decode, while a value with no
 * text form costs just its own entry.
 */
#include "ios/app/profiler_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "standin/foundation/property_list.h"
#include "standin/uikit/misc.h"

namespace tq::ios {

namespace {

using standin::foundation::PlistValue;
using Kind = PlistValue::Kind;

// A reference of the archive: a dictionary holding only "CF$UID", an
// integer. -1 when the value is none.
int64_t referenceOf(const PlistValue* v) {
  if (!v || v->kind != Kind::Dict || v->dict.size() != 1 || v->dict[0].key != "CF$UID" ||
      v->dict[0].value.kind != Kind::Integer)
    return -1;
  return v->dict[0].value.integer;
}

// The referenced object, or null when the reference is out of range.
const PlistValue* resolve(const std::vector<PlistValue>& objects, const PlistValue* ref) {
  const int64_t i = referenceOf(ref);
  if (i < 0 || uint64_t(i) >= objects.size()) return nullptr;
  return &objects[size_t(i)];
}

// An archived text: the object itself when it is a string, a number or a
// boolean; the null marker "$null" and everything else give none.
std::optional<std::string> textOf(const PlistValue& v) {
  switch (v.kind) {
    case Kind::String:
      if (v.text == "$null") return std::nullopt;
      return v.text;
    case Kind::Integer: return std::to_string(v.integer);
    case Kind::Boolean: return std::string(v.boolean ? "true" : "false");
    case Kind::Real: {
      char text[32];
      // Seventeen significant digits bring a double back unchanged when it is read again: 0.1
      // becomes "0.10000000000000001". The longest result, about 24 characters, fits the buffer.
      std::snprintf(text, sizeof text, "%.17g", v.real);
      return std::string(text);
    }
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<SettingsEntries> decodeKeyedDictionary(std::string_view archive) {
  standin::foundation::PlistResult parsed = standin::foundation::parsePropertyList(archive);
  if (!parsed.ok || parsed.value.kind != Kind::Dict) return std::nullopt;
  const PlistValue* objectsValue = parsed.value.find("$objects");
  const PlistValue* top = parsed.value.find("$top");
  if (!objectsValue || objectsValue->kind != Kind::Array || !top || top->kind != Kind::Dict) return std::nullopt;
  // The pointers found below lead into parsed, which must outlive them; textOf returns copies, so
  // the entries do not depend on it.
  const std::vector<PlistValue>& objects = objectsValue->array;
  const PlistValue* root = resolve(objects, top->find("root"));
  if (!root || root->kind != Kind::Dict) return std::nullopt;
  const PlistValue* keys = root->find("NS.keys");
  const PlistValue* values = root->find("NS.objects");
  // Key i belongs to value i, so lists of different lengths cannot be paired.
  if (!keys || !values || keys->kind != Kind::Array || values->kind != Kind::Array ||
      keys->array.size() != values->array.size())
    return std::nullopt;
  SettingsEntries entries;
  for (size_t i = 0; i < keys->array.size(); ++i) {
    const PlistValue* key = resolve(objects, &keys->array[i]);
    const PlistValue* value = resolve(objects, &values->array[i]);
    if (!key || !value) return std::nullopt;
    std::optional<std::string> k = textOf(*key), v = textOf(*value);
    // A key must be a string in the archive itself: an integer 7 has the text "7" but still fails
    // the decode, as does the null marker.
    if (key->kind != Kind::String || !k) return std::nullopt;
    if (v) entries.emplace_back(std::move(*k), std::move(*v));
  }
  return entries;
}

SettingsEntries readProfilerCompanionSettings(const std::string& systemVersion) {
  // atoi takes the leading number: "6.1" gives 6 and stops here, "16.0" gives 16. A text with no
  // leading number gives 0, so nothing is read.
  if (std::atoi(systemVersion.c_str()) < 7) return {};
  std::string archive;
  if (!standin::uikit::UIPasteboard::generalPasteboard()->valueForType(kProfilerSettingsType, &archive)) return {};
  std::optional<SettingsEntries> entries = decodeKeyedDictionary(archive);
  return entries ? std::move(*entries) : SettingsEntries{};
}

}  // namespace tq::ios
