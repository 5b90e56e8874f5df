/*
 * Stores what one run of characters looks like and links to, compares and hashes it, and caches
 * its font measurements. Each format owns one font object, made by the current factory at
 * construction and given up through release; copying a format copies names into that object and
 * never shares it. The text setters drop the cached metrics and cacheMetrics fills them again,
 * with a bit in styleFlags telling which state holds. Equality and the hash leave that bit out, so
 * measuring a format does not change its identity.
 */
#include "text/fields/char_format.h"

#include <cstring>

namespace tq::text {

namespace {

EFont* makeNamedFont(ECharFormat* owner) { return new NamedFont(owner); }
EFontFactory gFontFactory = &makeNamedFont;

void keepPrefix(GlintString* s, int32_t max) {
  if (s->length() > max) {
    // A second string holds the prefix because the bytes come from s itself.
    GlintString cut;
    cut.assign(s->text(), max);
    *s = cut;
  }
}

bool sameBytes(const GlintString& a, const GlintString& b) {
  if (a.length() != b.length()) return false;
  return a.length() == 0 || std::memcmp(a.text(), b.text(), size_t(a.length())) == 0;
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

uint64_t mixBytes(uint64_t h, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace

// Formats already made keep the font object they have; only later constructions use the new
// factory.
void setEFontFactory(EFontFactory factory) { gFontFactory = factory ? factory : &makeNamedFont; }

// Both slots are emptied before name is read, so name must not point into either. The same text
// set at version 5 and at version 6 lands in different slots, and namesEqual then answers false.
void EFont::setName(const char* name, uint32_t version) {
  legacyName_.clear();
  name_.clear();
  GlintString& slot = version < 6 ? legacyName_ : name_;
  slot.assignCString(name ? name : "");
  keepPrefix(&slot, 127);
}

void EFont::copyNames(const EFont& other) {
  legacyName_ = other.legacyName_;
  name_ = other.name_;
}

bool EFont::namesEqual(const EFont& other) const {
  return sameBytes(legacyName_, other.legacyName_) && sameBytes(name_, other.name_);
}

const char* EFont::activeName() const {
  if (name_.length() > 0) return name_.text();
  if (legacyName_.length() > 0) return legacyName_.text();
  return "";
}

// font is the first data member, so the factory runs before the others are initialised: it may
// keep the owner pointer but must not read the format through it.
ECharFormat::ECharFormat() : font(gFontFactory(this)) {}

ECharFormat::ECharFormat(const ECharFormat& other) : font(gFontFactory(this)) { copyFrom(other); }

ECharFormat& ECharFormat::operator=(const ECharFormat& other) {
  if (&other != this) copyFrom(other);
  return *this;
}

ECharFormat::~ECharFormat() {
  if (font) font->release();
  font = nullptr;
}

void ECharFormat::copyFrom(const ECharFormat& other) {
  font->copyFrom(*other.font);
  std::memcpy(target, other.target, 32);
  // Byte 31 always ends the text, which bounds the loops in operator== and identityHash.
  target[31] = 0;
  url = other.url;
  imageTag = other.imageTag;
  styleFlags = other.styleFlags;
  color = other.color;
  height = other.height;
  letterSpacing = other.letterSpacing;
  ascent = other.ascent;
  descent = other.descent;
  nominalSize = other.nominalSize;
}

// Code that writes height or styleFlags directly must call this itself, or cacheMetrics keeps the
// old values.
void ECharFormat::invalidateMetrics() {
  ascent = descent = nominalSize = -1;
  styleFlags &= ~uint32_t(kCharMetricsValid);
}

void ECharFormat::setUrl(const char* text, bool keepLong) {
  url.assignCString(text ? text : "");
  if (!keepLong) keepPrefix(&url, 128);
  invalidateMetrics();
}

void ECharFormat::setTarget(const char* text) {
  std::memset(target, 0, sizeof target);
  if (text) std::strncpy(target, text, 32);
  // strncpy writes no terminator when text has 32 or more characters, so a 40-character target is
  // ended here after 31.
  target[31] = 0;
  invalidateMetrics();
}

void ECharFormat::setFontName(const char* name, uint32_t version) {
  font->setNameFor(name, version);
  invalidateMetrics();
}

void ECharFormat::init(const char* fontName, int32_t h, uint32_t style, uint32_t c, uint32_t version) {
  font->setNameFor(fontName, version);
  color = c;
  height = h;
  // The flags are stored whole: style must come without kCharMetricsValid, or the -1 metrics below
  // would pass as measured.
  styleFlags = style;
  target[0] = 0;
  url.clear();
  imageTag.clear();
  ascent = descent = nominalSize = -1;
}

bool ECharFormat::operator==(const ECharFormat& o) const {
  if (!font->namesEqual(*o.font)) return false;
  for (int i = 0;; ++i) {
    if (foldAscii(target[i]) != foldAscii(o.target[i])) return false;
    // One side is enough to test, as the folded characters were just found equal.
    if (!target[i]) break;
  }
  return sameBytes(url, o.url) && sameBytes(imageTag, o.imageTag) && height == o.height &&
         ((styleFlags ^ o.styleFlags) & ~uint32_t(kCharMetricsValid)) == 0 && color == o.color &&
         letterSpacing == o.letterSpacing;
}

bool ECharFormat::sameStyle(const ECharFormat& o) const {
  return font->namesEqual(*o.font) && height == o.height &&
         ((styleFlags ^ o.styleFlags) & ~uint32_t(kCharMetricsValid)) == 0 && color == o.color &&
         letterSpacing == o.letterSpacing;
}

void ECharFormat::cacheMetrics(TextLayoutContext* context, uint32_t version) {
  if (metricsValid() || !context) return;
  context->selectFormat(*this, version);
  // Reports on the font selected just before, so the two calls must keep this order.
  context->selectedMetrics(&ascent, &descent, &nominalSize);
  styleFlags |= kCharMetricsValid;
}

uint64_t ECharFormat::identityHash() const {
  uint64_t h = 0xCBF29CE484222325ull;
  const GlintString& a = font->legacyName();
  const GlintString& b = font->name();
  h = mixBytes(h, a.text() ? a.text() : "", size_t(a.length()));
  // The separator keeps neighbouring fields apart: without it "ab" then "c" would hash like "a"
  // then "bc".
  h = mixBytes(h, "\x01", 1);
  h = mixBytes(h, b.text() ? b.text() : "", size_t(b.length()));
  h = mixBytes(h, "\x01", 1);
  for (int i = 0; target[i]; ++i) {
    char c = foldAscii(target[i]);
    h = mixBytes(h, &c, 1);
  }
  h = mixBytes(h, "\x01", 1);
  h = mixBytes(h, url.text() ? url.text() : "", size_t(url.length()));
  h = mixBytes(h, "\x01", 1);
  h = mixBytes(h, imageTag.text() ? imageTag.text() : "", size_t(imageTag.length()));
  const uint32_t words[4] = {uint32_t(height), styleFlags & ~uint32_t(kCharMetricsValid), color,
                             uint32_t(letterSpacing)};
  return mixBytes(h, words, sizeof words);
}

}  // namespace tq::text
