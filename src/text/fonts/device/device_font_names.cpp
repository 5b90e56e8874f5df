#include "text/fonts/device/device_font_names.h"

#include <cstring>

namespace tq::fonts {

namespace {

constexpr EngineErrorCode kAliaserAllocation = makeError(0x24, kModFontNameAliaser, kErrAlloc);

// Neutral descriptions of the faces the generic names stand for.
constexpr const char* kSans = "sans-serif";
constexpr const char* kSerif = "serif";
constexpr const char* kMono = "monospace";
constexpr const char* kJapaneseGothic = "sans-serif:lang=ja";
constexpr const char* kJapaneseLightGothic = "sans-serif:lang=ja:weight=light";

struct GenericName {
  const char* name;
  const char* result;
};

// In this order; the first match wins.
const GenericName kGenericNames[] = {
    {"_sans", kSans},
    {"_serif", kSerif},
    {"_typewriter", kMono},
    {"\x5F\x83\x53\x83\x56\x83\x62\x83\x4E", kJapaneseGothic},    // Shift-JIS "_ゴシック"
    {"\x5F\x93\x99\x95\x9D", kJapaneseGothic},                    // Shift-JIS "_等幅"
    {"\x5F\x96\xBE\x92\xA9", kJapaneseLightGothic},               // Shift-JIS "_明朝"
    {"_\xE3\x82\xB4\xE3\x82\xB7\xE3\x83\x83\xE3\x82\xAF", kJapaneseGothic},  // UTF-8 "_ゴシック"
    {"_\xE7\xAD\x89\xE5\xB9\x85", kJapaneseGothic},                          // UTF-8 "_等幅"
    {"\xE6\x98\x8E\xE6\x9C\x9D", kJapaneseLightGothic},  // UTF-8 "明朝", without the underscore
};

// ASCII letters without regard to case, every other byte exactly (also
// bytes of a multi-byte character that happen to be ASCII letters).
bool sameGenericName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
    if (x == 0) return true;
  }
}

struct AliasRow {
  const char* family;
  const char* faces[4];  // regular, bold, italic, bold italic; null: no such face
};

// Sorted by byte order of the family. Each family the generic names lead
// to has its styled faces, so a style the platform has is taken from the
// platform rather than synthesised; the Japanese faces come in two
// weights and no italics.
const AliasRow kAliasRows[] = {
    {"monospace",
     {"monospace", "monospace:weight=bold", "monospace:slant=italic", "monospace:weight=bold:slant=italic"}},
    {"sans-serif",
     {"sans-serif", "sans-serif:weight=bold", "sans-serif:slant=italic", "sans-serif:weight=bold:slant=italic"}},
    {"sans-serif:lang=ja", {"sans-serif:lang=ja", "sans-serif:lang=ja:weight=bold", nullptr, nullptr}},
    {"sans-serif:lang=ja:weight=light",
     {"sans-serif:lang=ja:weight=light", "sans-serif:lang=ja:weight=medium", nullptr, nullptr}},
    {"serif", {"serif", "serif:weight=bold", "serif:slant=italic", "serif:weight=bold:slant=italic"}},
};
constexpr int32_t kAliasRowCount = static_cast<int32_t>(sizeof(kAliasRows) / sizeof(kAliasRows[0]));

}  // namespace

const char* mapGenericFontName(const char* name) {
  if (name == nullptr) return nullptr;
  for (const GenericName& g : kGenericNames) {
    if (sameGenericName(name, g.name)) return g.result;
  }
  return name;
}

const char* mapGenericFontNameForEngine(const char* name) {
  // The engine's row: its "_sans" face keeps the metrics of the sans face
  // text fields use, which as a description is the same generic family.
  if (name != nullptr && sameGenericName(name, "_sans")) return kSans;
  return mapGenericFontName(name);
}

const char* lookupDeviceFontAlias(const char* family, bool bold, bool italic) {
  if (family == nullptr) return nullptr;
  int32_t lower = 0, upper = kAliasRowCount;
  while (lower < upper) {
    int32_t mid = (lower + upper) / 2;
    int c = std::strcmp(family, kAliasRows[mid].family);
    if (c == 0) return kAliasRows[mid].faces[(bold ? 1 : 0) + (italic ? 2 : 0)];
    if (c < 0) {
      upper = mid;
    } else {
      lower = mid + 1;
    }
  }
  return nullptr;
}

const char* resolveDeviceFontAlias(const char* family, bool bold, bool italic) {
  const char* face = lookupDeviceFontAlias(family, bold, italic);
  return face != nullptr ? face : family;
}

int32_t deviceFontAliasRowCount() { return kAliasRowCount; }

FontNameAliaser* createFontNameAliaser(EngineAllocator* allocator, EngineErrorCode* error) {
  auto* a = static_cast<FontNameAliaser*>(allocator->allocate(sizeof(FontNameAliaser)));
  if (a == nullptr) {
    setFirstError(error, kAliaserAllocation);
    return nullptr;
  }
  a->allocator = allocator;
  std::memset(a->buffer, 0, sizeof(a->buffer));
  return a;
}

void destroyFontNameAliaser(FontNameAliaser* aliaser) {
  if (aliaser != nullptr) aliaser->allocator->release(aliaser);
}

DeviceFontRequest mapFontRequest(EngineErrorCode*, FontNameAliaser* aliaser, const DeviceFontRequest& request) {
  if (aliaser == nullptr || request.name == nullptr || request.length <= 0 ||
      request.length > FontNameAliaser::kLongestMappedName) {
    return request;
  }
  char ascii[FontNameAliaser::kLongestMappedName + 1];
  for (int32_t k = 0; k < request.length; ++k) {
    if (request.name[k] == 0 || request.name[k] >= 128) return request;
    ascii[k] = static_cast<char>(request.name[k]);
  }
  ascii[request.length] = 0;
  const char* face = lookupDeviceFontAlias(ascii, request.bold != 0, request.italic != 0);
  if (face == nullptr) return request;
  int32_t n = 0;
  while (face[n] != 0 && n < FontNameAliaser::kCapacity) {
    aliaser->buffer[n] = static_cast<uint16_t>(static_cast<unsigned char>(face[n]));
    ++n;
  }
  return {aliaser->buffer, n, request.bold, request.italic};
}

}  // namespace tq::fonts
