#pragma once
// Platform fonts by name over fontconfig: a font is found by family name,
// full name or PostScript name (compared without regard to ASCII case);
// a name fontconfig can only answer with some other family is not
// available. A generic description ("sans-serif", "serif:slant=italic",
// "sans-serif:lang=ja:weight=bold", ...) is answered with whatever face
// fontconfig chooses for it. The font's file is mapped into memory, and its sfnt tables
// are handed out as copies. A font once made is kept: the same name
// answers the same font until a font file is registered.
//
// Objects follow the create and copy rules: the caller releases what a
// Create or Copy function answers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standin/corefoundation/object.h"

namespace tq::standin::coregraphics {

class CGFont;
using CGFontRef = CGFont*;

// Immutable bytes (a table copy).
class CGData final : public Object {
 public:
  explicit CGData(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  const uint8_t* bytePtr() const { return bytes_.data(); }
  size_t length() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};
using CGDataRef = CGData*;

// name: UTF-8 (a family, full or PostScript name, or a generic
// description). Null when no installed font has that name.
CGFontRef CGFontCreateWithFontName(const char* name);
void CGFontRelease(CGFontRef font);
// The face's table tags in directory order; empty when the file is no
// readable sfnt.
std::vector<uint32_t> CGFontCopyTableTags(CGFontRef font);
// The table's bytes, or null when the face has no such table.
CGDataRef CGFontCopyTableForTag(CGFontRef font, uint32_t tag);
inline size_t CGDataGetLength(CGDataRef data) { return data->length(); }
inline const uint8_t* CGDataGetBytePtr(CGDataRef data) { return data->bytePtr(); }
inline void CGDataRelease(CGDataRef data) {
  if (data != nullptr) data->release();
}

// Begins loading the font configuration (fontconfig's files and caches) on
// a thread of its own, so a launch can go on meanwhile; the first lookup
// waits for it and takes what it made. Fonts are found as they would be
// without it. Once per process; a no-op once fonts were looked up.
void CGFontStartLoading();

// Installed family names in fontconfig's order, without duplicates.
std::vector<std::string> CGFontCopyFamilyNames();

// Makes the fonts of one file (an application's own) findable by name for
// the rest of the process. False when the file holds no font fontconfig
// can read.
bool CTFontManagerRegisterFontsForURL(const std::string& path);
// The files registered so far, in order (the stand-in's other font users,
// such as the text controls, take them into their own configuration).
std::vector<std::string> CTFontManagerRegisteredFontFiles();

}  // namespace tq::standin::coregraphics
