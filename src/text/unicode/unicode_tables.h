// Shapes of the generated Unicode tables (unicode_data.cpp, written by
// tools/ucdgen/ucdgen.py). Only unicode.cpp and its tests read them.
#pragma once

#include <cstdint>

namespace tq::text::unicode_data {

// A sorted list of range entries: bits 0-20 the first code point of a range,
// bits 21-31 its value; the last entry starts at 0x110000. lowWindowEnd and
// latinWindowEnd bound the search windows for codes below 128 and 256.
struct RangeTable {
  const uint32_t* entries;
  int lowWindowEnd;
  int latinWindowEnd;
  int count;
};

struct BracketEntry {
  uint32_t code;
  uint32_t id;
};
struct MirrorEntry {
  uint32_t code;
  uint32_t mirror;
};
struct CompositionEntry {
  uint16_t codes[4];  // zero-padded
  uint16_t composite;
};
struct CaseEntry {
  uint32_t code, upper, lower, title;
};
struct SpecialCaseEntry {
  uint32_t code;
  uint8_t upperLength, titleLength, lowerLength;
  uint32_t upper[3], title[3], lower[3];
};

extern const RangeTable kGeneralCategory, kGraphemeClass, kScript, kLineWordBreak, kBidiClass,
    kEastAsianWidth, kJoiningType, kFlags, kVerticalOrientation;
extern const BracketEntry kBrackets[];
extern const int kBracketCount;
extern const MirrorEntry kMirrors[];
extern const int kMirrorCount;
extern const CompositionEntry kCompositions[];
extern const int kCompositionCount;
extern const CaseEntry kCases[];
extern const int kCaseCount;
extern const SpecialCaseEntry kSpecialCases[];
extern const int kSpecialCaseCount;

}  // namespace tq::text::unicode_data
