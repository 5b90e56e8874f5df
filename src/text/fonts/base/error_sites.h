// The failure sites of the base library. Each failure point of the font
// engine owns one site number; every library keeps its own table with
// numbers from its own range, and a test walks all tables for duplicates.
#pragma once

#define TQ_FONT_BASE_SITES(X) \
  X(ArrayGrow, 1)             \
  X(ArrayGrowSize, 2)         \
  X(ArrayAt, 3)               \
  X(ArrayInsert, 4)           \
  X(ArrayErase, 5)

namespace tq::fonts {

enum class BaseSite : int32_t {
#define TQ_FONT_SITE_ENUM(name, number) name = number,
  TQ_FONT_BASE_SITES(TQ_FONT_SITE_ENUM)
#undef TQ_FONT_SITE_ENUM
};

}  // namespace tq::fonts
