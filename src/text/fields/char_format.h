// Character formats of rich text: the font, size, style bits, colour,
// letter spacing and link of a run of characters, with a small cache of
// font metrics. EFont is the font part: it holds the font name and, in a
// platform implementation, the platform font resolved for it. NamedFont is
// the implementation that keeps names only (tests, and every field until a
// platform font factory is installed).
#pragma once

#include <cstdint>

#include "platform/text/glint_string.h"

namespace tq::text {

class ECharFormat;

class EFont {
 public:
  explicit EFont(ECharFormat* owner) : owner_(owner) {}
  EFont(const EFont&) = delete;
  EFont& operator=(const EFont&) = delete;

  virtual void release() = 0;
  // Forgets any resolved platform font, then stores the name (setName).
  virtual void setNameFor(const char* name, uint32_t version) = 0;
  // Copies both names and forgets any resolved platform font.
  virtual void copyFrom(const EFont& other) = 0;
  virtual void dropPlatformFont() = 0;

  // Empties both names, keeps the name (cut to 127 bytes) as the legacy
  // name below version 6, else as the name.
  void setName(const char* name, uint32_t version);
  void copyNames(const EFont& other);
  bool namesEqual(const EFont& other) const;
  // The name that is set (legacy or current).
  const char* activeName() const;

  ECharFormat* owner() const { return owner_; }
  const GlintString& legacyName() const { return legacyName_; }
  const GlintString& name() const { return name_; }

 protected:
  virtual ~EFont() = default;

 private:
  ECharFormat* owner_;
  GlintString legacyName_;
  GlintString name_;
};

// Names only: no platform font is ever resolved.
class NamedFont final : public EFont {
 public:
  explicit NamedFont(ECharFormat* owner) : EFont(owner) {}
  void release() override { delete this; }
  void setNameFor(const char* name, uint32_t version) override { setName(name, version); }
  void copyFrom(const EFont& other) override { copyNames(other); }
  void dropPlatformFont() override {}

 private:
  ~NamedFont() override = default;
};

// Makes the font object of a new format. The default makes a NamedFont.
using EFontFactory = EFont* (*)(ECharFormat* owner);
void setEFontFactory(EFontFactory factory);  // null restores the default

enum CharFormatFlags : uint32_t {
  kCharBold = 0x01,
  kCharItalic = 0x02,
  kCharUnderline = 0x08,
  kCharDoubleByte = 0x40,
  kCharKerning = 0x100,
  kCharMetricsValid = 0x4000,
};

// Asked by cacheMetrics: selects the format for the version and reports
// the selected font's ascent, descent and nominal size.
class TextLayoutContext {
 public:
  virtual void selectFormat(const ECharFormat& format, uint32_t version) = 0;
  virtual void selectedMetrics(int32_t* ascent, int32_t* descent, int32_t* nominalSize) = 0;

 protected:
  ~TextLayoutContext() = default;
};

class ECharFormat {
 public:
  ECharFormat();
  ECharFormat(const ECharFormat& other);
  ECharFormat& operator=(const ECharFormat& other);
  ~ECharFormat();

  void copyFrom(const ECharFormat& other);
  void invalidateMetrics();
  // Cut to 128 bytes unless keepLong (callers pass version > 7).
  void setUrl(const char* text, bool keepLong);
  // At most 31 characters survive.
  void setTarget(const char* text);
  void setFontName(const char* name, uint32_t version);
  void init(const char* fontName, int32_t height, uint32_t styleFlags, uint32_t color, uint32_t version);
  // Identity: names, target (ASCII case-blind), url, imageTag, height,
  // flags but the metrics bit, colour, letter spacing.
  bool operator==(const ECharFormat& other) const;
  bool operator!=(const ECharFormat& other) const { return !(*this == other); }
  // Names, height, flags but the metrics bit, colour, letter spacing.
  bool sameStyle(const ECharFormat& other) const;
  void cacheMetrics(TextLayoutContext* context, uint32_t version);
  bool metricsValid() const { return (styleFlags & kCharMetricsValid) != 0; }
  // A hash of exactly the fields operator== compares (target folded).
  uint64_t identityHash() const;
  // Height in points (magnitude / 20) and in twips (magnitude).
  int32_t points() const { return twips() / 20; }
  int32_t twips() const { return height < 0 ? -height : height; }

  EFont* font = nullptr;
  char target[33] = {};
  GlintString url;
  GlintString imageTag;
  uint32_t styleFlags = 0;
  uint32_t color = 0xFF000000u;
  int32_t height = -1;
  int32_t letterSpacing = 0;
  int32_t ascent = -1;
  int32_t descent = -1;
  int32_t nominalSize = -1;
};

}  // namespace tq::text
