#include "standin/coregraphics/font.h"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace tq::standin::coregraphics {

class CGFont final : public Object {
 public:
  CGFont(const uint8_t* bytes, size_t length, uint32_t face) : bytes_(bytes), length_(length), face_(face) {}
  ~CGFont() override {
    if (bytes_ != nullptr) munmap(const_cast<uint8_t*>(bytes_), length_);
  }

  // The table directory of the face: (tag, offset, length) triples.
  struct Entry {
    uint32_t tag, offset, length;
  };
  std::vector<Entry> directory() const {
    std::vector<Entry> out;
    uint64_t dir = 0;
    if (u32(0) == 0x74746366) {  // a collection
      uint32_t count = u32(8);
      if (face_ >= count || 12 + 4 * uint64_t{face_} + 4 > length_) return out;
      dir = u32(12 + 4 * face_);
    }
    if (dir + 12 > length_) return out;
    uint32_t n = u16(dir + 4);
    for (uint32_t k = 0; k < n; ++k) {
      uint64_t at = dir + 12 + 16 * uint64_t{k};
      if (at + 16 > length_) break;
      Entry e{u32(at), u32(at + 8), u32(at + 12)};
      if (uint64_t{e.offset} + e.length > length_) continue;  // a table past the file's end is unusable
      out.push_back(e);
    }
    return out;
  }
  const uint8_t* bytes() const { return bytes_; }

 private:
  uint32_t u16(uint64_t at) const { return at + 2 <= length_ ? (uint32_t{bytes_[at]} << 8) | bytes_[at + 1] : 0; }
  uint32_t u32(uint64_t at) const { return at + 4 <= length_ ? (u16(at) << 16) | u16(at + 2) : 0; }

  const uint8_t* bytes_;
  size_t length_;
  uint32_t face_;
};

namespace {

// Fonts are found through a configuration of our own, loaded once, never
// through fontconfig's process-wide default: other libraries in the same
// process (a text layout library's font map, say) hold that default and
// its caches for the process's life. Ending fontconfig as a whole at exit
// (FcFini) while they do aborts the program on fontconfig's own check that
// every cache was released, so only our configuration goes back at exit
// (its memory then shows in no leak checker). fontconfig's calls are not
// all thread-safe, so ours run under one lock.
std::mutex& configLock() {
  static std::mutex m;
  return m;
}

FcConfig* g_fontConfig = nullptr;  // guarded by configLock()

// The load begun early on a thread of its own (CGFontStartLoading), and
// what it made: written by that thread before it ends, read once it has
// been joined. Guarded by configLock().
std::thread* g_loader = nullptr;
FcConfig* g_loaderMade = nullptr;

// The application's registered font files, guarded by configLock().
std::vector<std::string>& registeredFiles() {
  static std::vector<std::string> files;
  return files;
}

bool g_loaded = false;  // guarded by configLock()

// Registered once, by the first of the early load and the first use: joins
// an early load still running (the process may end before any font was
// asked for) and releases our configuration.
void releaseAtExit() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit([] {
    std::lock_guard<std::mutex> hold(configLock());
    if (g_loader != nullptr) {  // never taken: no font was looked up
      g_loader->join();
      delete g_loader;
      g_loader = nullptr;
      g_fontConfig = g_loaderMade;
      g_loaderMade = nullptr;
    }
    g_loaded = true;
    if (g_fontConfig != nullptr) FcConfigDestroy(g_fontConfig);
    g_fontConfig = nullptr;
  });
}

// Our configuration, or null when fontconfig has none to give (or after
// exit has released it). Called under configLock(). The load an early
// start began is waited for and taken: it read the same files this one
// would, so what is found does not depend on which of the two made it.
FcConfig* configuration() {
  if (!g_loaded) {
    g_loaded = true;
    if (g_loader != nullptr) {
      g_loader->join();
      delete g_loader;
      g_loader = nullptr;
      g_fontConfig = g_loaderMade;
      g_loaderMade = nullptr;
    } else {
      g_fontConfig = FcInitLoadConfigAndFonts();
    }
    releaseAtExit();
  }
  return g_fontConfig;
}

bool sameName(const char* a, const char* b) { return a != nullptr && b != nullptr && strcasecmp(a, b) == 0; }

bool patternNames(FcPattern* p, const char* object, const char* name) {
  FcChar8* value = nullptr;
  for (int k = 0; FcPatternGetString(p, object, k, &value) == FcResultMatch; ++k) {
    if (sameName(reinterpret_cast<const char*>(value), name)) return true;
  }
  return false;
}

bool namesMatch(FcPattern* p, const char* name) {
  return patternNames(p, FC_FAMILY, name) || patternNames(p, FC_FULLNAME, name) ||
         patternNames(p, FC_POSTSCRIPT_NAME, name);
}

// A generic description: "serif", "sans-serif", "monospace" or "emoji",
// then optional elements ":lang=xx" (or "xx-yy"), ":weight=light",
// "regular", "medium" or "bold", ":slant=roman" or "italic". Only these
// forms are read (a name is never handed to fontconfig's own name
// parser); anything else is a family name. Whatever fontconfig answers a
// description with is that description's font.
bool parseDescription(const char* name, FcPattern* p) {
  std::string text(name);
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  const std::string& family = parts[0];
  if (family != "serif" && family != "sans-serif" && family != "monospace" && family != "emoji") return false;
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  bool lang = false, weight = false, slant = false;
  for (size_t k = 1; k < parts.size(); ++k) {
    const std::string& e = parts[k];
    if (e.rfind("lang=", 0) == 0 && !lang) {
      std::string tag = e.substr(5);
      bool ok = tag.size() >= 2 && tag.size() <= 8;
      for (char c : tag) ok = ok && ((c >= 'a' && c <= 'z') || c == '-');
      if (!ok) return false;
      FcPatternAddString(p, FC_LANG, reinterpret_cast<const FcChar8*>(tag.c_str()));
      lang = true;
    } else if (e.rfind("weight=", 0) == 0 && !weight) {
      std::string w = e.substr(7);
      int value = w == "light" ? FC_WEIGHT_LIGHT : w == "regular" ? FC_WEIGHT_REGULAR
                  : w == "medium" ? FC_WEIGHT_MEDIUM : w == "bold" ? FC_WEIGHT_BOLD : -1;
      if (value < 0) return false;
      FcPatternAddInteger(p, FC_WEIGHT, value);
      weight = true;
    } else if (e.rfind("slant=", 0) == 0 && !slant) {
      std::string v = e.substr(6);
      if (v != "roman" && v != "italic") return false;
      FcPatternAddInteger(p, FC_SLANT, v == "italic" ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
      slant = true;
    } else {
      return false;
    }
  }
  return true;
}

// The file and face index of the installed font with that name.
bool findFont(const char* name, std::string* file, int* index) {
  std::lock_guard<std::mutex> hold(configLock());
  FcConfig* config = configuration();
  if (config == nullptr) return false;
  bool found = false;
  auto take = [&](FcPattern* p) {
    FcChar8* path = nullptr;
    if (FcPatternGetString(p, FC_FILE, 0, &path) != FcResultMatch) return;
    if (FcPatternGetInteger(p, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
    *file = reinterpret_cast<const char*>(path);
    found = true;
  };
  // The best face of a family (regular style first), as fontconfig ranks them.
  FcPattern* request = FcPatternCreate();
  FcPattern* described = FcPatternCreate();
  const bool generic = parseDescription(name, described);
  if (generic) {
    FcPatternDestroy(request);
    request = described;
  } else {
    FcPatternDestroy(described);
    FcPatternAddString(request, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
  }
  FcConfigSubstitute(config, request, FcMatchPattern);
  FcDefaultSubstitute(request);
  FcResult result;
  if (generic) {
    // A description answers with the best face that has outlines: a face
    // of bitmaps only (a colour emoji font of strikes) can be no device
    // font, so it must not hide the outline faces ranked after it.
    FcFontSet* sorted = FcFontSort(config, request, FcFalse, nullptr, &result);
    for (int k = 0; sorted != nullptr && k < sorted->nfont && !found; ++k) {
      FcBool outline = FcFalse;
      if (FcPatternGetBool(sorted->fonts[k], FC_OUTLINE, 0, &outline) == FcResultMatch && outline) {
        take(sorted->fonts[k]);
      }
    }
    if (sorted != nullptr) FcFontSetDestroy(sorted);
  } else {
    FcPattern* match = FcFontMatch(config, request, &result);
    if (match != nullptr && namesMatch(match, name)) take(match);
    if (match != nullptr) FcPatternDestroy(match);
  }
  FcPatternDestroy(request);
  if (found) return true;
  // A face by its full or PostScript name.
  for (const char* object : {FC_POSTSCRIPT_NAME, FC_FULLNAME}) {
    FcPattern* p = FcPatternCreate();
    FcPatternAddString(p, object, reinterpret_cast<const FcChar8*>(name));
    FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_FULLNAME, FC_POSTSCRIPT_NAME, nullptr);
    FcFontSet* set = FcFontList(config, p, os);
    if (set != nullptr) {
      for (int k = 0; k < set->nfont && !found; ++k) {
        if (namesMatch(set->fonts[k], name)) take(set->fonts[k]);
      }
      FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(os);
    FcPatternDestroy(p);
    if (found) return true;
  }
  return false;
}

}  // namespace

namespace {

// Fonts already made, by the name they were asked for: the system keeps a
// font it has made and answers the same one for the same name, and text
// asks for the same few names over and over (each table of a face, each
// probe for one). A registered file can change the answers, so it empties
// the cache. Entries hold a retain; guarded by configLock(). Kept to the
// very end (never destroyed), so text drawn while the process exits still
// finds its fonts.
std::map<std::string, CGFontRef>& madeFonts() {
  static auto* fonts = new std::map<std::string, CGFontRef>();
  return *fonts;
}

void forgetMadeFonts() {
  for (auto& [name, font] : madeFonts()) font->release();
  madeFonts().clear();
}

}  // namespace

CGFontRef CGFontCreateWithFontName(const char* name) {
  if (name == nullptr || name[0] == 0) return nullptr;
  {
    std::lock_guard<std::mutex> hold(configLock());
    auto it = madeFonts().find(name);
    if (it != madeFonts().end()) {
      it->second->retain();
      return it->second;
    }
  }
  std::string file;
  int index = 0;
  if (!findFont(name, &file, &index)) return nullptr;
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  void* map = MAP_FAILED;
  if (fstat(fd, &st) == 0 && st.st_size > 12) {
    map = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  }
  close(fd);
  if (map == MAP_FAILED) return nullptr;
  auto* font = new CGFont(static_cast<const uint8_t*>(map), static_cast<size_t>(st.st_size),
                          static_cast<uint32_t>(index));
  font->retain();
  std::lock_guard<std::mutex> hold(configLock());
  // Made twice at once on two threads: the first one kept serves.
  auto [it, added] = madeFonts().emplace(name, font);
  it->second->retain();
  if (!added) font->release();
  return it->second;
}

void CGFontRelease(CGFontRef font) {
  if (font != nullptr) font->release();
}

std::vector<uint32_t> CGFontCopyTableTags(CGFontRef font) {
  std::vector<uint32_t> tags;
  if (font == nullptr) return tags;
  for (const CGFont::Entry& e : font->directory()) tags.push_back(e.tag);
  return tags;
}

CGDataRef CGFontCopyTableForTag(CGFontRef font, uint32_t tag) {
  if (font == nullptr) return nullptr;
  for (const CGFont::Entry& e : font->directory()) {
    if (e.tag != tag) continue;
    auto* data = new CGData(std::vector<uint8_t>(font->bytes() + e.offset, font->bytes() + e.offset + e.length));
    data->retain();
    return data;
  }
  return nullptr;
}

bool CTFontManagerRegisterFontsForURL(const std::string& path) {
  std::lock_guard<std::mutex> hold(configLock());
  FcConfig* config = configuration();
  if (config == nullptr || FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str())) != FcTrue)
    return false;
  registeredFiles().push_back(path);
  forgetMadeFonts();
  return true;
}

void CGFontStartLoading() {
  std::lock_guard<std::mutex> hold(configLock());
  if (g_loaded || g_loader != nullptr) return;
  releaseAtExit();
  // The thread touches no state of ours but its own result: fontconfig
  // keeps each configuration apart, and its shared caches are locked
  // inside it.
  g_loader = new std::thread([] { g_loaderMade = FcInitLoadConfigAndFonts(); });
}

std::vector<std::string> CTFontManagerRegisteredFontFiles() {
  std::lock_guard<std::mutex> hold(configLock());
  return registeredFiles();
}

std::vector<std::string> CGFontCopyFamilyNames() {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> hold(configLock());
  FcConfig* config = configuration();
  if (config == nullptr) return names;
  FcPattern* p = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(config, p, os);
  std::set<std::string> seen;
  if (set != nullptr) {
    for (int k = 0; k < set->nfont; ++k) {
      FcChar8* family = nullptr;
      if (FcPatternGetString(set->fonts[k], FC_FAMILY, 0, &family) != FcResultMatch) continue;
      std::string s = reinterpret_cast<const char*>(family);
      if (seen.insert(s).second) names.push_back(s);
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(os);
  FcPatternDestroy(p);
  return names;
}

}  // namespace tq::standin::coregraphics
