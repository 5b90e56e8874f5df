// Platform fonts of text fields that do not embed their fonts.
//
// `PlatformFont` is the EFont a character format gets once the platform
// factory is installed (`installPlatformFontFactory`): besides the names it
// keeps the UIFont resolved for them (`uiFontFor`) and the style it was
// resolved for; a new name, a copy or a style change resolves again.
// Resolution walks the format's name as a comma-separated list (the
// generic names mapped over the whole string first), asks the platform
// player's font cache (`PlatformPlayer::deviceFontCache`) for each name,
// and ends in a default chosen by the movie version and the field's font
// language. `createUIFont` maps a
// family and style to a face description and asks the UIFont stand-in;
// a name the platform lacks still gives the system font of the size, a
// name that is no valid UTF-8 gives nothing.
//
// `DeviceFontProbe` answers whether the platform makes a font of a name:
// with the system-font fallback, that is every name that decodes as UTF-8.
//
// Used on the thread of the player that owns the field; the cache is that
// player's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "standin/uikit/text_controls.h"
#include "surface/window/device_font_cache.h"
#include "text/fields/char_format.h"

namespace tq::text {

class RichEdit;

// A resolved platform font; shared ownership stands for the retain count.
using UIFontRef = std::shared_ptr<const standin::uikit::UIFont>;

// What the size of a field's font depends on, read from its rich edit
// (`of`) or set by a caller that knows more (the rasterizer's
// supersampling factor).
struct PlatformFontField {
  bool embedsFonts = false;     // the field draws the movie's outlines
  uint32_t version = 12;        // movie file version
  int32_t supersampling = 1;    // the field's rasterizer factor
  double verticalScale = 0.05;  // the d entry of the field's matrix to its surface (twips to pixels)
  bool version8Rules = true;    // the player keeps matrices in float form
  int32_t fontLanguage = 1;     // 2 Japanese, 3 Korean, 4 simplified, 5 traditional Chinese

  static PlatformFontField of(RichEdit& edit);
};

// The two low style bits reversed: bit 1 bold, bit 0 italic.
inline int32_t swappedStyle(uint32_t styleFlags) {
  return int32_t(((styleFlags & kCharBold) << 1) | ((styleFlags & kCharItalic) >> 1));
}

// A font for the family (UTF-8 bytes) in the swapped style at size
// points: the family's face by the alias table, else the system font of
// the size; null when the bytes are no valid UTF-8.
UIFontRef createUIFont(const std::string& family, int32_t style, float size);
// Through the platform player's cache when one is given (a miss is
// added); null as createUIFont.
UIFontRef getCachedUIFont(DeviceFontCache* cache, const std::string& name, float size, int32_t style);
// True when needle (non-empty) occurs in haystack.
bool containsSubstring(const std::string& needle, const std::string& haystack);

class PlatformFont final : public EFont {
 public:
  explicit PlatformFont(ECharFormat* owner) : EFont(owner) {}
  void release() override { delete this; }
  void setNameFor(const char* name, uint32_t version) override;
  void copyFrom(const EFont& other) override;
  void dropPlatformFont() override { setUIFont(nullptr, 0); }

  // Holds font with style; a different font clears the owner's metrics.
  void setUIFont(UIFontRef font, uint32_t style);
  double fontSizeInPixels(const PlatformFontField& field) const;
  // The UIFont for the owner's names, style and size (kept until they
  // change); never null after a first call with a valid default.
  const UIFontRef& uiFontFor(DeviceFontCache* cache, const PlatformFontField& field, uint32_t version);

  const UIFontRef& heldFont() const { return font_; }
  uint32_t heldStyle() const { return style_; }

 private:
  ~PlatformFont() override = default;
  UIFontRef font_;
  uint32_t style_ = 0;
};

EFont* createPlatformFont(ECharFormat* owner);
// Every character format made from now on gets a PlatformFont.
inline void installPlatformFontFactory() { setEFontFactory(&createPlatformFont); }

class DeviceFontProbe {
 public:
  // A font of that name at 12 points in the regular style can be made.
  bool hasFont(const std::string& name) const;
};

}  // namespace tq::text
