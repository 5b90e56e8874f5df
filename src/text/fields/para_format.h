// Paragraph formats of rich text. Tab stops and the per-line float indent
// arrays are shared between copies and copied on the first write: a field
// holds one entry per distinct paragraph format, and every cell, the caret
// format and its saved copy refer to those values.
#pragma once

#include <cstdint>

#include "platform/text/glint_string.h"

namespace tq::text {

class TabStopList {
 public:
  TabStopList() = default;
  TabStopList(const TabStopList& other);
  TabStopList& operator=(const TabStopList& other);
  ~TabStopList();

  void assign(const int32_t* values, int32_t n);
  void clear();
  bool equals(const TabStopList& other) const;
  // Decimal values separated by "," (nothing for an empty list).
  void appendText(GlintString* out) const;
  // One entry more than the text has commas; digits accumulate into the
  // current entry (saturating at INT32_MAX), anything else but a comma is
  // skipped. An empty or null text gives no entries.
  void parse(const char* text);

  int32_t count() const { return block_ ? block_->count : 0; }
  const int32_t* values() const { return block_ ? block_->values : nullptr; }
  int32_t at(int32_t i) const { return values()[i]; }
  bool sharesWith(const TabStopList& other) const { return block_ && block_ == other.block_; }
  uint64_t hash() const;

 private:
  struct Block {
    int32_t refs;
    int32_t count;
    int32_t values[1];
  };
  static Block* allocBlock(int32_t n);
  void drop();
  Block* block_ = nullptr;
};

enum ParaAlign : int32_t { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2, kAlignJustify = 3 };

class EParaFormat {
 public:
  EParaFormat();
  EParaFormat(const EParaFormat& other);
  EParaFormat& operator=(const EParaFormat& other);
  ~EParaFormat();

  bool operator==(const EParaFormat& other) const;
  bool operator!=(const EParaFormat& other) const { return !(*this == other); }
  bool isDefault() const;
  // Both arrays get exactly n zero entries.
  void resizeFloatIndents(uint32_t n);
  // Lengthens both arrays so that the line index fits (by 10 when close,
  // else by the gap plus 10); old values stay.
  void growFloatIndents(uint32_t line);
  uint32_t floatIndentCount() const { return floats_->count; }
  uint16_t leftFloatIndent(uint32_t line) const { return line < floats_->count ? floats_->left()[line] : 0; }
  uint16_t rightFloatIndent(uint32_t line) const { return line < floats_->count ? floats_->right()[line] : 0; }
  void setFloatIndents(uint32_t line, uint16_t left, uint16_t right);
  bool sharesFloatsWith(const EParaFormat& other) const { return floats_ == other.floats_; }
  uint64_t identityHash() const;

  TabStopList tabStops;
  int32_t align = kAlignLeft;
  int32_t leftMargin = 0;
  int32_t rightMargin = 0;
  int32_t indent = 0;
  int32_t leading = 0;
  int32_t blockIndent = 0;
  uint8_t bullet = 0;
  GlintString note;  // lives with the record: neither copied nor compared

 private:
  // The header of a block whose values follow it: count left values, then
  // count right values (reached through the block, not a declared array,
  // whose bound they would pass).
  struct Floats {
    int32_t refs;
    uint32_t count;
    uint16_t* data() { return reinterpret_cast<uint16_t*>(this + 1); }
    const uint16_t* data() const { return reinterpret_cast<const uint16_t*>(this + 1); }
    uint16_t* left() { return data(); }
    uint16_t* right() { return data() + count; }
  };
  static Floats* allocFloats(uint32_t n);
  static void dropFloats(Floats* f);
  void makeFloatsOwn();
  Floats* floats_;
};

}  // namespace tq::text
