// The records of a timeline button character (definition tags 7 and 34):
// one record per character the button shows, with the states it belongs
// to. The reader walks the definition body (id first) as the dictionary
// keeps it and stops at the end marker, at the end of the data or at the
// first record it cannot read whole (a cut or corrupt definition keeps the
// records read so far).
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/geometry.h"
#include "render/pixels/color_transform.h"

namespace tq {

struct DisplayCharacterDef;

struct ButtonRecord {
  enum State : uint8_t { kUp = 0x1, kOver = 0x2, kDown = 0x4, kHitTest = 0x8 };
  uint8_t states = 0;
  uint16_t characterId = 0;
  uint16_t depth = 0;
  MATRIX matrix;
  ColorTransformRecord colorTransform;  // identity for tag 7
  uint8_t blendMode = 1;
};

struct ButtonDefinition {
  std::vector<ButtonRecord> records;
  bool trackAsMenu = false;  // tag 34's flag bit 0
};

// tagCode 7 or 34; version: the defining movie's (filters and blend modes
// are read from version 8 on). Another tag code reads no records.
ButtonDefinition readButtonDefinition(const uint8_t* body, int32_t length, int tagCode, int version);

// Whether a button character asks to be tracked as a menu (a press that
// enters it tracks it); false for anything else.
bool buttonTracksAsMenu(const DisplayCharacterDef* def);

// The state bit of a shown state (1 idle/up, 2 over-up, 3 over-down,
// 4 out-down; above 4 counts as 4): up, over, down, over.
uint8_t buttonStateBit(int32_t state);

}  // namespace tq
