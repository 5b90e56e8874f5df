/*
 * Opens installed fonts through the platform font API and keeps them as SfntFont instances, one
 * per mapped name and style. A lookup maps the requested name, searches the catalog's list and, on
 * a miss, builds a table source, a font reading through it and an entry that owns both. The source
 * stores the font's name instead of a platform handle, so it reopens the font for a table it has
 * not cached. Fallback lookups enter by the catalog's owner member and take the same route. Fonts
 * are destroyed before their sources, and font pointers handed out last until the catalog is
 * destroyed.
 */
#include "text/fonts/device/device_fonts.h"

#include <new>

#include "platform/text/utf.h"
#include "standin/coregraphics/font.h"
#include "text/fonts/sfnt/sfnt_font.h"

namespace tq::fonts {

namespace cg = standin::coregraphics;

namespace {

constexpr EngineErrorCode kBadName = makeError(0xEF, kModPlatformSource, kErrNoPlatformFont);
constexpr EngineErrorCode kNoFont = makeError(0xF5, kModPlatformSource, kErrNoPlatformFont);
constexpr EngineErrorCode kNoOutlines = makeError(0x110, kModPlatformSource, kErrMalformed);
constexpr EngineErrorCode kSourceAllocation = makeError(0x117, kModPlatformSource, kErrAlloc);
constexpr EngineErrorCode kFontGone = makeError(0x30, kModPlatformSource, kErrNoPlatformFont);
constexpr EngineErrorCode kCacheNodeAllocation = makeError(0x56, kModPlatformSource, kErrAlloc);
constexpr EngineErrorCode kCatalogAllocation = makeError(0x25, kModDeviceCatalog, kErrAlloc);
constexpr EngineErrorCode kEntryAllocation = makeError(0x64, kModDeviceCatalog, kErrAlloc);
constexpr EngineErrorCode kNameAllocation = makeError(0x6F, kModDeviceCatalog, kErrAlloc);

// UTF-16 to NUL-terminated UTF-8 through the allocator; null when the
// text is no valid UTF-16 (or memory runs out: *outOfMemory).
char* utf8Name(EngineAllocator* a, const uint16_t* s, int32_t n, bool* outOfMemory) {
  *outOfMemory = false;
  // An empty name leaves *outOfMemory false, so create reports it as a bad name and not as a
  // failed allocation.
  if (s == nullptr || n <= 0) return nullptr;
  // Three bytes per unit suffice: a unit on its own needs at most 3 bytes of UTF-8, and a
  // surrogate pair takes 4 where its two units reserve 6. The extra byte holds the terminator.
  auto* out = static_cast<char*>(a->allocate(static_cast<size_t>(n) * 3 + 1));
  if (out == nullptr) {
    *outOfMemory = true;
    return nullptr;
  }
  size_t w = 0;
  for (int32_t k = 0; k < n; ++k) {
    uint32_t c = s[k];
    if (c >= 0xD800 && c <= 0xDBFF && k + 1 < n && s[k + 1] >= 0xDC00 && s[k + 1] <= 0xDFFF) {
      // The pre-increment consumes the low half too. For 0xD83D 0xDE00 this gives 0x10000 + 0xF400
      // + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++k] - 0xDC00u);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      a->release(out);
      return nullptr;
    }
    if (c == 0) {  // a NUL would cut the name short
      a->release(out);
      return nullptr;
    }
    w += size_t(writeUtf8CodePoint(c, out + w));
  }
  out[w] = 0;
  return out;
}

bool isOutlineTag(uint32_t t) {
  return t == makeTag('C', 'F', 'F', ' ') || t == makeTag('g', 'l', 'y', 'f') || t == makeTag('h', 'v', 'g', 'l');
}

}  // namespace

struct CGFontTableSource::CachedTable {
  uint32_t tag;
  cg::CGDataRef data;
  CachedTable* next;
};

// Opens the font once to check that it exists and has outlines, then keeps only the name. Failures
// after the conversion have to release the name; on success it passes to the source, and destroy
// releases it.
CGFontTableSource* CGFontTableSource::create(EngineAllocator* a, EngineErrorCode* error,
                                             const DeviceFontRequest& request) {
  bool outOfMemory = false;
  char* name = utf8Name(a, request.name, request.length, &outOfMemory);
  if (name == nullptr) {
    setFirstError(error, outOfMemory ? kSourceAllocation : kBadName);
    return nullptr;
  }
  cg::CGFontRef font = cg::CGFontCreateWithFontName(name);
  if (font == nullptr) {
    setFirstError(error, kNoFont);
    a->release(name);
    return nullptr;
  }
  std::vector<uint32_t> tags = cg::CGFontCopyTableTags(font);
  cg::CGFontRelease(font);
  bool outlines = false;
  for (uint32_t t : tags) outlines = outlines || isOutlineTag(t);
  if (!outlines) {
    setFirstError(error, kNoOutlines);
    a->release(name);
    return nullptr;
  }
  void* memory = a->allocate(sizeof(CGFontTableSource));
  if (memory == nullptr) {
    setFirstError(error, kSourceAllocation);
    a->release(name);
    return nullptr;
  }
  auto* s = new (memory) CGFontTableSource();
  s->kind = 1;
  s->allocator = a;
  s->name_ = name;
  return s;
}

// Returns bytes owned by the cache, valid until the table is purged. Null with *error still 0
// means the font has no such table; a word already set on entry gives null even for a cached tag.
// The face index is ignored, as the name alone picks the face.
const uint8_t* CGFontTableSource::tableData(EngineErrorCode* error, uint32_t, uint32_t tag, uint64_t* lengthOut) {
  *lengthOut = 0;
  if (*error != 0) return nullptr;
  CachedTable* node = cache_;
  while (node != nullptr && node->tag != tag) node = node->next;
  if (node == nullptr) {
    cg::CGFontRef font = cg::CGFontCreateWithFontName(name_);
    if (font == nullptr) {
      setFirstError(error, kFontGone);
      return nullptr;
    }
    cg::CGDataRef data = cg::CGFontCopyTableForTag(font, tag);
    cg::CGFontRelease(font);
    if (data == nullptr) return nullptr;  // absent tables are not cached
    node = static_cast<CachedTable*>(allocator->allocate(sizeof(CachedTable)));
    if (node == nullptr) {
      setFirstError(error, kCacheNodeAllocation);
      cg::CGDataRelease(data);
      return nullptr;
    }
    *node = {tag, data, cache_};
    cache_ = node;
  }
  *lengthOut = cg::CGDataGetLength(node->data);
  return cg::CGDataGetBytePtr(node->data);
}

// Reads the platform's tag list each time and loads no table. False also covers a font that no
// longer opens, but then an error is set as well.
bool CGFontTableSource::hasTable(EngineErrorCode* error, uint32_t, uint32_t tag) {
  cg::CGFontRef font = cg::CGFontCreateWithFontName(name_);
  if (font == nullptr) {
    setFirstError(error, kFontGone);
    return false;
  }
  std::vector<uint32_t> tags = cg::CGFontCopyTableTags(font);
  cg::CGFontRelease(font);
  for (uint32_t t : tags) {
    if (t == tag) return true;
  }
  return false;
}

uint64_t CGFontTableSource::tableLength(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) {
  uint64_t length = 0;
  tableData(error, faceIndex, tag, &length);
  return length;
}

void CGFontTableSource::purge() { purgeKeeping(nullptr, 0); }

// Walks by the address of the link, so the head is unlinked like any other node. With count 0 the
// tags pointer is never read and everything goes, which is how purge uses it.
void CGFontTableSource::purgeKeeping(const uint32_t* tags, int32_t count) {
  CachedTable** link = &cache_;
  while (*link != nullptr) {
    CachedTable* node = *link;
    bool keep = false;
    for (int32_t k = 0; k < count && !keep; ++k) keep = tags[k] == node->tag;
    if (keep) {
      link = &node->next;
      continue;
    }
    *link = node->next;
    cg::CGDataRelease(node->data);
    allocator->release(node);
  }
}

void CGFontTableSource::destroy() {
  purge();
  // Copied out because the member cannot be read once the destructor has run, while the object's
  // memory still has to go back. The purge comes first, as the defaulted destructor releases no
  // tables.
  EngineAllocator* a = allocator;
  a->release(name_);
  this->~CGFontTableSource();
  a->release(this);
}

// One cached font with its key. The name is the mapped one, copied without a terminator, and bold
// and italic are 0 or 1. The entry owns name, source and font.
struct DeviceFontCacheEntry {
  uint16_t* name;
  int32_t length;
  int32_t bold;
  int32_t italic;
  CGFontTableSource* source;
  SfntFont* font;
  DeviceFontCacheEntry* next;
};

namespace {

// Adapts the fallback callback to findDeviceFont. The cast holds only while owner is the catalog's
// first member. The allocator passed in is unused, since the catalog allocates with its own.
SfntFont* lookupForFallback(FallbackOwner* owner, EngineAllocator*, EngineErrorCode* error, const FontNameRecord* name,
                            const FallbackStyle* style) {
  auto* catalog = reinterpret_cast<DeviceFontCatalog*>(owner);
  DeviceFontRequest request{name->chars, name->length, style != nullptr && style->bold ? 1 : 0,
                            style != nullptr && style->italic ? 1 : 0};
  return findDeviceFont(error, catalog, &request);
}

}  // namespace

DeviceFontCatalog* createDeviceFontCatalog(EngineAllocator* a, EngineErrorCode* error) {
  auto* c = static_cast<DeviceFontCatalog*>(a->allocate(sizeof(DeviceFontCatalog)));
  if (c == nullptr) {
    setFirstError(error, kCatalogAllocation);
    return nullptr;
  }
  *c = {{lookupForFallback}, a, nullptr, nullptr};
  c->aliaser = createFontNameAliaser(a, error);
  return c;
}

SfntFont* findDeviceFont(EngineErrorCode* error, DeviceFontCatalog* c, const DeviceFontRequest* request) {
  if (c == nullptr || request == nullptr) return nullptr;
  const DeviceFontRequest mapped = c->aliaser != nullptr ? mapFontRequest(error, c->aliaser, *request) : *request;
  const DeviceFontRequest* r = &mapped;
  int32_t bold = r->bold != 0, italic = r->italic != 0;
  for (DeviceFontCacheEntry* e = c->cache; e != nullptr; e = e->next) {
    if (e->length != r->length || e->bold != bold || e->italic != italic) continue;
    bool same = true;
    // Lengths are already equal, so the loop stays inside both names. The match is exact, unit by
    // unit, and a hit is returned even while *error is set.
    for (int32_t k = 0; k < r->length && same; ++k) same = e->name[k] == r->name[k];
    if (same) return e->font;
  }
  // The face is found by name; the style asked for and the face's own
  // style decide what the font synthesises.
  CGFontTableSource* source = *error == 0 ? CGFontTableSource::create(c->allocator, error, *r) : nullptr;
  const FontStyleRequest style{bold, italic};
  SfntFont* font = source != nullptr ? createStyledSfntFont(c->allocator, error, source, 0, &style) : nullptr;
  // An error raised while the font was being built discards it even if a pointer came back. The
  // font goes first, as it reads through the source.
  if (*error != 0 || font == nullptr) {
    if (font != nullptr) destroySfntFont(font);
    if (source != nullptr) source->destroy();
    return nullptr;
  }
  auto* entry = static_cast<DeviceFontCacheEntry*>(c->allocator->allocate(sizeof(DeviceFontCacheEntry)));
  if (entry == nullptr) {
    // Returned uncached would leak the font and its source: nothing else
    // owns them. Give them back and report.
    destroySfntFont(font);
    source->destroy();
    setFirstError(error, kEntryAllocation);
    return nullptr;
  }
  // Only names that create accepted get this far, so the length is above zero.
  auto* name = static_cast<uint16_t*>(c->allocator->allocate(sizeof(uint16_t) * static_cast<size_t>(r->length)));
  if (name == nullptr) {
    c->allocator->release(entry);
    destroySfntFont(font);
    source->destroy();
    setFirstError(error, kNameAllocation);
    return nullptr;
  }
  for (int32_t k = 0; k < r->length; ++k) name[k] = r->name[k];
  *entry = {name, r->length, bold, italic, source, font, c->cache};
  c->cache = entry;
  return font;
}

// Compares addresses without dereferencing font, so a pointer whose font is already gone can be
// passed.
bool deviceFontCached(const DeviceFontCatalog* c, const SfntFont* font) {
  if (c == nullptr || font == nullptr) return false;
  for (const DeviceFontCacheEntry* e = c->cache; e != nullptr; e = e->next)
    if (e->font == font) return true;
  return false;
}

void purgeDeviceFonts(DeviceFontCatalog* c) {
  if (c == nullptr) return;
  for (DeviceFontCacheEntry* e = c->cache; e != nullptr; e = e->next) purgeTables(e->font);
}

void destroyDeviceFontCatalog(DeviceFontCatalog* c) {
  if (c == nullptr) return;
  for (DeviceFontCacheEntry* e = c->cache; e != nullptr;) {
    DeviceFontCacheEntry* next = e->next;
    c->allocator->release(e->name);
    destroySfntFont(e->font);
    e->source->destroy();
    c->allocator->release(e);
    e = next;
  }
  destroyFontNameAliaser(c->aliaser);
  c->allocator->release(c);
}

int32_t deviceFontCount(const DeviceFontCatalog* c) {
  int32_t n = 0;
  for (const DeviceFontCacheEntry* e = c != nullptr ? c->cache : nullptr; e != nullptr; e = e->next) ++n;
  return n;
}

std::vector<std::string> copyFontFamilyNames() { return cg::CGFontCopyFamilyNames(); }

void appendFamilyNames(const std::vector<std::string>& names, FamilyNameSink* sink) {
  if (sink == nullptr) return;
  // A name converts into a 257-byte buffer; one that does not fit would
  // come out empty, and an empty family is no font anyone can ask for.
  constexpr size_t kLongestName = 256;
  for (const std::string& name : names) {
    // The empty test must come before name[0] is looked at. A 256-byte name passes, as it fills
    // the 257-byte buffer together with its terminator; one of 257 bytes is left out.
    if (name.empty() || name.size() > kLongestName || name[0] == '.') continue;
    if (name.find('\0') != std::string::npos) continue;
    // The characters belong to the vector, which listDeviceFontFamilies drops on return, so a sink
    // that keeps a name has to copy it.
    sink->append(sink, name.c_str());
  }
}

bool listDeviceFontFamilies(FamilyNameSink* sink) {
  std::vector<std::string> names = copyFontFamilyNames();
  appendFamilyNames(names, sink);
  return true;
}

}  // namespace tq::fonts
