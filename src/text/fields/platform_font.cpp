/*
 * Resolves a character format to a platform font and remembers it. uiFontFor turns height and
 * style flags into a pixel size and style, tries the names in the comma-separated list in order,
 * then a default face for the version and font language. Each attempt goes through the shared
 * cache, if there is one, and then createUIFont. setUIFont stores the font with the style it was
 * found for, and uiFontFor reuses it while that style stands, so a change of name has to clear it.
 */
#include "text/fields/platform_font.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "text/fields/rich_edit.h"
#include "text/fields/rich_edit_host.h"
#include "text/fonts/device/device_font_names.h"

namespace tq::text {

namespace {

namespace uikit = standin::uikit;

// Neutral descriptions of the default faces (the stand-in resolves them).
constexpr const char* kDefaultLatin = "serif";
constexpr const char* kJapaneseGothic = "sans-serif:lang=ja";
constexpr const char* kKorean = "sans-serif:lang=ko";
constexpr const char* kSimplifiedChinese = "sans-serif:lang=zh-cn";
constexpr const char* kTraditionalChinese = "sans-serif:lang=zh-tw";
// The Japanese generic names in Shift-JIS ("_明朝", "_等幅"): a Japanese
// field first asks for the face its names lean to under the platform's
// Shift-JIS name. Shift-JIS is no UTF-8, so these never give a font and
// the gothic face follows; the step stays so the walk matches what
// platforms with Shift-JIS font names do.
constexpr const char* kSjisMincho = "\x5F\x96\xBE\x92\xA9";
constexpr const char* kSjisMonospace = "\x5F\x93\x99\x95\x9D";
constexpr const char* kSjisMinchoMark = "\x96\xBE\x92\xA9";  // "明朝"
constexpr size_t kLongestName = 255;

// Strict UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool validUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = uint8_t(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int n;
    uint32_t cp;
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // i + n is the last byte of the character: E6 98 on its own gives 0 + 2 >= 2 and is refused
    // before the loop reads past the view.
    if (i + size_t(n) >= s.size()) return false;
    for (int k = 1; k <= n; ++k) {
      const auto c = uint8_t(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The bytes E0 80 80 give 0, below 0x800, and ED A0 80 give 0xD800, a surrogate; both fail.
    if ((n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += size_t(n) + 1;
  }
  return true;
}

}  // namespace

PlatformFontField PlatformFontField::of(RichEdit& edit) {
  PlatformFontField f;
  f.embedsFonts = (edit.flags & kEditUseOutlines) != 0;
  f.version = edit.movieVersion();
  f.verticalScale = edit.toPixelsY;
  f.version8Rules = edit.floatMatrices;
  f.fontLanguage = edit.fontLanguageCode();
  return f;
}

UIFontRef createUIFont(const std::string& family, int32_t style, float size) {
  const bool bold = (style & 2) != 0, italic = (style & 1) != 0;
  const char* face = fonts::resolveDeviceFontAlias(family.c_str(), bold, italic);
  const std::string name(face);
  // Bad UTF-8 is the one case that gives null. A valid name the platform does not know gets the
  // system font, which ends the name walk in uiFontFor.
  if (!validUtf8(name)) return nullptr;
  std::optional<uikit::UIFont> named = uikit::UIFont::fontWithName(name, size);
  uikit::UIFont font = named ? *named : uikit::UIFont::systemFontOfSize(size);
  font.bold = bold;
  font.italic = italic;
  return std::make_shared<const uikit::UIFont>(std::move(font));
}

UIFontRef getCachedUIFont(DeviceFontCache* cache, const std::string& name, float size, int32_t style) {
  if (cache)
    if (DeviceFontCache::Font hit = cache->find(name, size, style))
      return std::static_pointer_cast<const uikit::UIFont>(hit);
  UIFontRef font = createUIFont(name, style, size);
  if (cache && font) cache->add(font, name, size, style);
  return font;
}

bool containsSubstring(const std::string& needle, const std::string& haystack) {
  return !needle.empty() && haystack.find(needle) != std::string::npos;
}

void PlatformFont::setNameFor(const char* name, uint32_t version) {
  // The style test in uiFontFor does not see a new name, so without this the old face would stay
  // in use.
  setUIFont(nullptr, 0);
  setName(name, version);
}

void PlatformFont::copyFrom(const EFont& other) {
  copyNames(other);
  setUIFont(nullptr, 0);
}

void PlatformFont::setUIFont(UIFontRef font, uint32_t style) {
  if (font == font_) return;
  font_ = std::move(font);
  // The metrics bit is no style: it is set and cleared as metrics are
  // cached, and keeping it here would make every later call resolve again.
  style_ = style & ~uint32_t(kCharMetricsValid);
  // Ascent and descent were measured with the old font; clearing the flag makes
  // RichEdit::formatMetrics ask again.
  if (ECharFormat* f = owner()) f->invalidateMetrics();
}

double PlatformFont::fontSizeInPixels(const PlatformFontField& field) const {
  const ECharFormat* f = owner();
  const int64_t h = f ? f->height : 0;
  // A negative height is taken as it is and a positive one in tenths, whole part only: -24 and 245
  // both give 24.
  int64_t base = h < 0 ? -h : h / 10;
  if (field.embedsFonts && field.version >= 13 && field.supersampling >= 1)
    base = int64_t(uint64_t(base) / uint64_t(field.supersampling));
  double size;
  if (field.version >= 8 && field.version8Rules) {
    // Rounds where the older path cuts off: base 250 at scale 0.05 gives 12.5 and a bit, so 13
    // here, while 250 x 3277 / 65536 there gives 12.
    size = std::nearbyint(double(base) * double(float(field.verticalScale)));
  } else {
    // 16.16 form of the scale: the entry rounded to 1/65536.
    const double scaled = std::nearbyint(field.verticalScale * 65536.0);
    const int64_t d16 = int64_t(std::fmax(std::fmin(scaled, 2147483647.0), -2147483648.0));
    // (base in 16.16) x d / 65536 is the size in 16.16; its whole pixels.
    size = double(base * d16 / 65536);
  }
  if (size == 0 && field.version >= 8) return 1.0;
  return size;
}

const UIFontRef& PlatformFont::uiFontFor(DeviceFontCache* cache, const PlatformFontField& field, uint32_t version) {
  const ECharFormat* owner = this->owner();
  const uint32_t flags = owner ? owner->styleFlags : 0;
  if (font_ && style_ == (flags & ~uint32_t(kCharMetricsValid))) return font_;
  const float size = float(int64_t(fontSizeInPixels(field)));
  const int32_t style = swappedStyle(flags);
  const GlintString& source = version < 6 ? legacyName() : name();
  const std::string names(fonts::mapGenericFontName(source.length() > 0 ? source.text() : ""));

  UIFontRef found;
  std::string last;
  // Empty entries are skipped but spaces are kept as part of a name. last ends up as the last name
  // tried, which the Japanese branch below looks at.
  for (size_t start = 0; !found && start <= names.size();) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    std::string one = names.substr(start, std::min(comma - start, kLongestName));
    start = comma + 1;
    if (one.empty()) continue;
    last = one;
    found = getCachedUIFont(cache, one, size, style);
  }
  if (!found) {
    const char* fallback = kDefaultLatin;
    // Before version 6 the font language is ignored and the double-byte flag alone decides.
    if (version < 6) {
      fallback = (flags & kCharDoubleByte) ? kJapaneseGothic : kDefaultLatin;
    } else {
      switch (field.fontLanguage) {
        case 2: {
          const bool mincho = containsSubstring(kSjisMinchoMark, last) || containsSubstring("Mincho", last);
          found = getCachedUIFont(cache, mincho ? kSjisMincho : kSjisMonospace, size, style);
          fallback = kJapaneseGothic;
          break;
        }
        case 3: fallback = kKorean; break;
        case 4: fallback = kSimplifiedChinese; break;
        case 5: fallback = kTraditionalChinese; break;
        default: break;
      }
    }
    if (!found) found = getCachedUIFont(cache, fallback, size, style);
  }
  setUIFont(std::move(found), flags);
  // The result refers to font_ itself, so it changes with the next setUIFont.
  return font_;
}

EFont* createPlatformFont(ECharFormat* owner) { return new PlatformFont(owner); }

// True for any name whose resolved form is valid UTF-8, since an unknown one gets the system font.
bool DeviceFontProbe::hasFont(const std::string& name) const { return createUIFont(name, 0, 12.0f) != nullptr; }

}  // namespace tq::text
