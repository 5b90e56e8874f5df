// Device fonts: the fonts installed on the machine, found by name through
// the platform font stand-in and read as ordinary sfnt fonts.
// CGFontTableSource hands out the platform's copies of a font's tables,
// cached until purged; DeviceFontCatalog makes and caches one font
// instance per name and style and serves the fallback table as its owner.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/fonts/device/device_font_names.h"
#include "text/fonts/device/font_fallback.h"
#include "text/fonts/sfnt/sfnt_source.h"

namespace tq::fonts {

constexpr int32_t kModDeviceCatalog = 0x1C;
constexpr int32_t kModPlatformSource = 0x3C;


// The platform font source: tables of the installed font with the
// request's name (only the name is used).
class CGFontTableSource final : public SfntSource {
 public:
  // Null with an error: 0xEF3C10 (the name is no valid UTF-16), 0xF53C10
  // (no such font, kind 16), 0x1103C07 (no outline table), 0x1173C01.
  static CGFontTableSource* create(EngineAllocator* allocator, EngineErrorCode* error, const DeviceFontRequest& request);

  const uint8_t* tableData(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag, uint64_t* lengthOut) override;
  bool hasTable(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) override;
  uint64_t tableLength(EngineErrorCode* error, uint32_t faceIndex, uint32_t tag) override;
  void purge() override;
  void purgeKeeping(const uint32_t* tags, int32_t count) override;
  void destroy() override;
  const char* name() const { return name_; }

 private:
  struct CachedTable;
  CGFontTableSource() = default;
  ~CGFontTableSource() override = default;
  char* name_ = nullptr;  // UTF-8, owned through the allocator
  CachedTable* cache_ = nullptr;
};

struct DeviceFontCacheEntry;

struct DeviceFontCatalog {
  FallbackOwner owner;  // first member: the catalog turns fallback names into fonts
  EngineAllocator* allocator;
  FontNameAliaser* aliaser;     // null when it could not be made: names are not aliased
  DeviceFontCacheEntry* cache;  // newest first; nothing leaves before destroy
};

// Null with 0x251C01 when it cannot be allocated; without its aliaser
// (0x243D01 in *error) when that cannot.
DeviceFontCatalog* createDeviceFontCatalog(EngineAllocator* allocator, EngineErrorCode* error);
// The cached font for the name and style, or a new one; null when the
// device lacks it (the source's error stays in *error) or *error was
// already set and the font is not cached yet. The name goes through the
// aliaser first; a style the face found lacks is synthesised by the font
// (its syntheticBold and syntheticItalic).
SfntFont* findDeviceFont(EngineErrorCode* error, DeviceFontCatalog* catalog, const DeviceFontRequest* request);
// Every cached font forgets its table bytes; they are read again on use.
void purgeDeviceFonts(DeviceFontCatalog* catalog);
void destroyDeviceFontCatalog(DeviceFontCatalog* catalog);
int32_t deviceFontCount(const DeviceFontCatalog* catalog);
// True when font is one of the catalog's cached fonts (a pointer kept
// elsewhere is checked before use).
bool deviceFontCached(const DeviceFontCatalog* catalog, const SfntFont* font);

// The installed family names (UTF-8) in the platform's order.
std::vector<std::string> copyFontFamilyNames();

// Where listDeviceFontFamilies puts each name; the script layer's sink
// appends them to a script array as strings of the owning movie's version.
struct FamilyNameSink {
  void (*append)(FamilyNameSink* self, const char* utf8Name);
};
// Hands the platform's family names to the sink in the platform's order,
// leaving out hidden ones (beginning with ".") and names longer than 256
// bytes of UTF-8. Without a sink it only makes the platform load its font
// list. Always true.
bool listDeviceFontFamilies(FamilyNameSink* sink);
// The filtering step over a given list (the platform's, or a test's).
void appendFamilyNames(const std::vector<std::string>& names, FamilyNameSink* sink);

}  // namespace tq::fonts
