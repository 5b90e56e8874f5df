// RangeAndTypeButtonRenderer, the option button logic of the app
// configurations: a task mode chooses the range and type buttons the level
// selection screen offers (which exist, their titles, font sizes and
// widths) and the scale of its tasks, from the table below; then the game
// type and mode are made active, which loads their generator. Modes that
// switch buttons on without titles draw the button texts themselves, from
// the text tables further down.
#include "bodies/RangeAndTypeButtonRenderer.bodies.h"

#include <initializer_list>
#include <string>
#include <string_view>

#include "game/AppSettings.h"
#include "game/Main.h"
#include "game/games/RangeAndTypeButtonRenderer.h"

namespace game::impl {

using game::games::RangeAndTypeButtonRenderer;

namespace {

// What a row does with the range buttons: nothing, switch the listed ones
// on (their texts drawn by the configuration), add titles made from a
// pattern and int values, or add decimal titles as they are.
enum class RangeKind : uint8_t { None, On, Ints, Decimals };
// The same for the type buttons: nothing, all four on, or a title set.
enum class TypeKind : uint8_t { None, On, Set };

// Both ends are included: {0, 1} covers two modes and {14, 14} a single one.
struct ModeSpan {
  int32_t first, last;
};

// One table entry: which modes it covers and what they configure. Only the first `spans` elements
// of `modes` count. The rest are zero-filled and would read as a span holding mode 0, so `spans`
// must match the list exactly. `count` likewise limits `values` or `decimals`, whichever the range
// kind uses, and so may not exceed 6 or 4.
struct ModeRow {
  ModeSpan modes[16];
  uint8_t spans;
  double scale;  // 0: the scale is left alone
  double rangeWidth;  // 0: no width set
  RangeKind ranges;
  uint8_t on;  // range buttons switched on, bit k - 1 for button k
  const char* pattern;  // its first "%" takes each value
  double fontSize;
  int32_t values[6];
  uint8_t count;  // values or decimal titles
  const char* decimals[4];
  double typeWidth;  // 0: no width set
  TypeKind types;
  char set;  // 'A' .. 'I'
};

// Four titles sharing one font size. They are added in array order, so their position decides
// which type button they label.
struct ModeTitleSet {
  double fontSize;
  const char* titles[4];
};

// Found by position, with letter 'A' for the first entry and 'I' for the ninth. A new set belongs
// at the end, with the next letter; inserting one earlier would give the rows that follow it
// different titles.
constexpr ModeTitleSet kTypeSets[] = {
    {45, {"1+2=?", "1+?=3", "?+1=3", "?+?=?"}},
    {45, {"3-2=?", "3-?=1", "?-2=1", "?+?=?"}},
    {42, {"16-9=?", "16-?=7", "?-9=7", "?-?=?"}},
    {42, {"30-20=?", "30-?=10", "?-20=10", "?-?=?"}},
    {42, {"300-200=?", "300-?=100", "?-200=100", "?-?=?"}},
    {42, {"1,1+2,2=?", "1,1+?=3,3", "?+2,2=3,3", "?+?=?"}},
    {42, {"3,3-2,2=?", "3,3-?=1,1", "?-2,2=1,1", "?-?=?"}},
    {42, {"a+b=?", "a+?=c", "?+b=c", "?+?=?"}},
    {42, {"a-b=?", "a-?=c", "?-b=c", "?-?=?"}},
};

// Packs button numbers into a mask at compile time: {1, 2} gives 3, and {2, 3, 4, 5, 6} gives 62.
// Numbers must lie within 1 to 8 to fit the byte, and repeating one changes nothing.
constexpr uint8_t buttonsOn(std::initializer_list<int> buttons) {
  uint8_t mask = 0;
  for (int b : buttons) mask = uint8_t(mask | (1u << (b - 1)));
  return mask;
}

// The mode table, in its documented order. Modes not in it configure no
// buttons.
constexpr ModeRow kModes[] = {
    {{{0, 1}}, 1, 0, 0, RangeKind::On, buttonsOn({1, 2, 3, 4, 5, 6}), nullptr, 0, {}, 0, {}, 0, TypeKind::On, 0},
    {{{2, 3}}, 1, 0, 0, RangeKind::On, buttonsOn({2, 3, 4, 5, 6}), nullptr, 0, {}, 0, {}, 0, TypeKind::On, 0},
    {{{11, 12}, {26, 27}, {29, 30}, {49, 49}}, 4, 0, 180, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 0, TypeKind::Set, 'A'},
    {{{14, 14}, {16, 16}, {22, 23}, {118, 118}}, 4, 0, 180, RangeKind::Ints, 0, "%", 40, {10, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{25, 25}}, 1, 0, 180, RangeKind::Ints, 0, "%", 40, {30, 50, 99}, 3, {}, 0, TypeKind::None, 0},
    {{{31, 31}, {64, 64}, {67, 67}, {89, 89}, {96, 96}, {124, 124}, {138, 138}, {146, 149}, {159, 159}, {195, 195},
      {203, 203}},
     11, 0.8, 0, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{32, 32}}, 1, 0, 180, RangeKind::Ints, 0, "%", 40, {60, 80, 99}, 3, {}, 0, TypeKind::None, 0},
    {{{33, 33}}, 1, 0.8, 180, RangeKind::Ints, 0, "%", 40, {30, 50, 99}, 3, {}, 0, TypeKind::None, 0},
    {{{34, 34}, {41, 41}, {50, 50}, {52, 52}, {54, 54}, {57, 57}, {119, 119}, {122, 122}},
     8, 0.7, 180, RangeKind::Ints, 0, "%", 45, {200, 300, 500, 999}, 4, {}, 0, TypeKind::None, 0},
    {{{35, 35}, {55, 55}}, 2, 0, 180, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 0, TypeKind::Set, 'B'},
    {{{36, 36}}, 1, 0, 180, RangeKind::Ints, 0, "%", 40, {30, 50, 70, 99}, 4, {}, 180, TypeKind::Set, 'C'},
    {{{37, 37}, {51, 51}, {56, 56}, {65, 65}, {92, 92}, {95, 95}, {121, 121}, {123, 123}},
     8, 0.8, 180, RangeKind::Ints, 0, "%", 45, {30, 50, 70, 99}, 4, {}, 0, TypeKind::None, 0},
    {{{38, 38}}, 1, 0, 0, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 180, TypeKind::Set, 'D'},
    {{{39, 39}}, 1, 0.7, 0, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 220, TypeKind::Set, 'E'},
    {{{53, 53}}, 1, 0.7, 180, RangeKind::Ints, 0, "%", 45, {2000, 3000, 5000, 9999}, 4, {}, 0, TypeKind::None, 0},
    {{{58, 58}}, 1, 0.7, 180, RangeKind::Ints, 0, "%", 40, {5000, 9999, 50000, 99999}, 4, {}, 0, TypeKind::None, 0},
    {{{59, 59}}, 1, 0.7, 180, RangeKind::Ints, 0, "%", 45, {100, 200, 500, 999}, 4, {}, 0, TypeKind::None, 0},
    {{{66, 66}, {93, 93}, {127, 128}}, 3, 0.8, 180, RangeKind::Ints, 0, "%", 45, {300, 500, 700, 999}, 4, {}, 0, TypeKind::None, 0},
    {{{73, 73}, {126, 126}}, 2, 0.9, 0, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{83, 85}, {132, 133}}, 2, 0.8, 180, RangeKind::On, buttonsOn({1, 2, 3, 4}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{86, 86}}, 1, 0.65, 240, RangeKind::Decimals, 0, nullptr, 40, {}, 3, {"0,1 ... 9,9", "0,01 ... 9,99", "0,001 ... 9,999"},
     172, TypeKind::Set, 'F'},
    {{{87, 87}}, 1, 0.65, 240, RangeKind::Decimals, 0, nullptr, 40, {}, 3, {"0,1 ... 9,9", "0,01 ... 9,99", "0,001 ... 9,999"},
     172, TypeKind::Set, 'G'},
    {{{88, 88}, {144, 144}}, 2, 0.6, 240, RangeKind::Decimals, 0, nullptr, 40, {}, 2, {"0,1 ... 9,9", "0,01 ... 9,99"}, 0,
     TypeKind::None, 0},
    {{{90, 91}}, 1, 0, 0, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 0, TypeKind::On, 0},
    {{{94, 94}, {129, 130}}, 2, 0.7, 180, RangeKind::Ints, 0, "%", 45, {3000, 5000, 7000, 9999}, 4, {}, 0, TypeKind::None, 0},
    {{{98, 98}}, 1, 0, 180, RangeKind::Ints, 0, "2 ... %", 40, {11, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{99, 99}}, 1, 0, 180, RangeKind::Ints, 0, "3 ... %", 40, {12, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{100, 100}}, 1, 0, 180, RangeKind::Ints, 0, "4 ... %", 40, {13, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{101, 101}}, 1, 0, 180, RangeKind::Ints, 0, "5 ... %", 40, {14, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{102, 102}}, 1, 0, 180, RangeKind::Ints, 0, "6 ... %", 40, {15, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{103, 103}}, 1, 0, 180, RangeKind::Ints, 0, "7 ... %", 40, {16, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{104, 104}}, 1, 0, 180, RangeKind::Ints, 0, "8 ... %", 40, {17, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{105, 105}}, 1, 0, 180, RangeKind::Ints, 0, "9 ... %", 40, {18, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{106, 106}}, 1, 0, 180, RangeKind::Ints, 0, "10 ... %", 40, {20, 30}, 2, {}, 0, TypeKind::None, 0},
    {{{107, 107}}, 1, 0, 180, RangeKind::Ints, 0, "11 ... %", 40, {20, 30}, 2, {}, 0, TypeKind::None, 0},
    {{{108, 117}}, 1, 0, 180, RangeKind::Ints, 0, "1 ... %", 45, {10, 20}, 2, {}, 0, TypeKind::None, 0},
    {{{120, 120}}, 1, 0.8, 160, RangeKind::Ints, 0, "%", 40, {10, 20, 30, 50, 99}, 5, {}, 0, TypeKind::None, 0},
    {{{125, 125}}, 1, 0.9, 0, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 180, TypeKind::On, 0},
    {{{131, 131}, {156, 156}, {158, 158}}, 3, 0.7, 0, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{134, 134}}, 1, 0.6, 220, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{135, 135}}, 1, 0.7, 220, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{136, 137}}, 1, 0.8, 180, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{139, 140}}, 1, 0.7, 200, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{141, 141}, {175, 175}}, 2, 0.7, 180, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{142, 142}, {150, 150}}, 2, 0.65, 240, RangeKind::Decimals, 0, nullptr, 40, {}, 2, {"0,01 ... 9,99", "0,001 ... 9,999"},
     180, TypeKind::Set, 'F'},
    {{{143, 143}, {151, 151}}, 2, 0.65, 240, RangeKind::Decimals, 0, nullptr, 40, {}, 2, {"0,01 ... 9,99", "0,001 ... 9,999"},
     180, TypeKind::Set, 'G'},
    {{{145, 145}}, 1, 0.7, 260, RangeKind::Decimals, 0, nullptr, 40, {}, 2, {"0,01 ... 9,99", "0,001 ... 99,999"}, 0, TypeKind::None,
     0},
    {{{152, 152}, {155, 155}}, 2, 0.55, 0, RangeKind::None, 0, nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{153, 154}, {157, 157}}, 2, 0.7, 240, RangeKind::Decimals, 0, nullptr, 40, {}, 2, {"0,1 ... 9,9", "0,01 ... 9,99"}, 0,
     TypeKind::None, 0},
    {{{160, 160}}, 1, 0.8, 180, RangeKind::On, buttonsOn({1, 2, 3, 4}), nullptr, 0, {}, 0, {}, 180, TypeKind::Set, 'H'},
    {{{161, 161}}, 1, 0.8, 180, RangeKind::On, buttonsOn({1, 2, 3, 4}), nullptr, 0, {}, 0, {}, 180, TypeKind::Set, 'I'},
    {{{162, 162}}, 1, 0.6, 220, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 180, TypeKind::Set, 'H'},
    {{{163, 163}}, 1, 0.6, 220, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 180, TypeKind::Set, 'I'},
    {{{164, 164}}, 1, 0.8, 180, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 180, TypeKind::Set, 'H'},
    {{{165, 165}}, 1, 0.8, 180, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 180, TypeKind::Set, 'I'},
    {{{167, 168}}, 1, 0.6, 220, RangeKind::On, buttonsOn({1, 2, 3}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{169, 169}, {174, 174}}, 2, 0.7, 180, RangeKind::On, buttonsOn({1, 2, 3}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{170, 170}, {176, 176}}, 2, 0.7, 180, RangeKind::On, buttonsOn({1, 2}), nullptr, 0, {}, 0, {}, 180, TypeKind::On, 0},
    {{{171, 173}, {177, 177}}, 2, 0.7, 220, RangeKind::On, buttonsOn({1, 2, 3}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{186, 186}}, 1, 0.7, 180, RangeKind::On, buttonsOn({1, 2, 3, 4}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{187, 188}}, 1, 0.7, 220, RangeKind::On, buttonsOn({1, 2, 3, 4}), nullptr, 0, {}, 0, {}, 180, TypeKind::Set, 'H'},
    {{{189, 190}}, 1, 0.7, 220, RangeKind::On, buttonsOn({1, 2, 3, 4}), nullptr, 0, {}, 0, {}, 180, TypeKind::Set, 'I'},
    {{{191, 191}, {193, 193}}, 2, 0.7, 220, RangeKind::On, buttonsOn({1, 2, 3}), nullptr, 0, {}, 0, {}, 180, TypeKind::On, 0},
    {{{192, 192}, {194, 194}}, 2, 0.7, 220, RangeKind::On, buttonsOn({1, 2, 3, 4}), nullptr, 0, {}, 0, {}, 0, TypeKind::None, 0},
    {{{196, 196}}, 1, 0.7, 220, RangeKind::Decimals, 0, nullptr, 40, {}, 4,
     {"-10 ... 10", "-20 ... 20", "-100 ... 100", "-1000 ... 1000"}, 180, TypeKind::Set, 'H'},
    {{{197, 197}}, 1, 0.7, 220, RangeKind::Decimals, 0, nullptr, 40, {}, 4,
     {"-10 ... 10", "-20 ... 20", "-100 ... 100", "-1000 ... 1000"}, 180, TypeKind::Set, 'I'},
    {{{198, 198}}, 1, 0.7, 220, RangeKind::Decimals, 0, nullptr, 40, {}, 4,
     {"-10 ... 10", "-20 ... 20", "-50 ... 50", "-100 ... 100"}, 180, TypeKind::On, 0},
    {{{199, 199}}, 1, 0.7, 240, RangeKind::Decimals, 0, nullptr, 40, {}, 3, {"-20 ... 20", "-100 ... 100", "-1000 ... 1000"}, 0,
     TypeKind::On, 0},
    {{{200, 201}}, 1, 0.55, 220, RangeKind::Decimals, 0, nullptr, 40, {}, 3, {"-10 ... 10", "-20 ... 20", "-100 ... 100"}, 0,
     TypeKind::None, 0},
    {{{202, 202}}, 1, 0.55, 180, RangeKind::Decimals, 0, nullptr, 40, {}, 2, {"-10 ... 10", "-20 ... 20"}, 0, TypeKind::None, 0},
    {{{215, 220}}, 1, 0, 180, RangeKind::Ints, 0, "1 ... %", 45, {6, 10}, 2, {}, 0, TypeKind::None, 0},
    {{{221, 226}}, 1, 0, 180, RangeKind::Ints, 0, "1 ... %", 45, {10, 15, 20}, 3, {}, 0, TypeKind::None, 0},
    {{{227, 232}}, 1, 0, 180, RangeKind::Ints, 0, "1 ... %", 45, {20, 50, 70, 100}, 4, {}, 0, TypeKind::None, 0},
    {{{233, 256}}, 1, 0, 180, RangeKind::Ints, 0, "1 ... %", 45, {10, 12}, 2, {}, 0, TypeKind::None, 0},
    {{{257, 262}}, 1, 0, 180, RangeKind::Ints, 0, "%", 45, {50, 100}, 2, {}, 0, TypeKind::None, 0},
};

// 75 rows holding 200 modes, none in two rows.
constexpr int modesIn() {
  // Adds up the width of each span, so {146, 149} contributes 4 and {31, 31} contributes 1.
  int n = 0;
  for (const ModeRow& row : kModes)
    for (uint8_t i = 0; i < row.spans; ++i) n += row.modes[i].last - row.modes[i].first + 1;
  return n;
}
// Tests each mode number against all spans. The scan runs from -1 to 263, one past the lowest and
// highest modes of the table, which are 0 and 262.
constexpr bool noModeTwice() {
  for (int32_t m = -1; m <= 263; ++m) {
    // Counts matching spans, so an overlap inside a single row is caught as well as one between
    // two rows.
    int rows = 0;
    for (const ModeRow& row : kModes)
      for (uint8_t i = 0; i < row.spans; ++i) rows += m >= row.modes[i].first && m <= row.modes[i].last;
    if (rows > 1) return false;
  }
  return true;
}
// Stops the build when a table edit drops or repeats a mode. Adding a row or a mode means changing
// the two totals here, and a mode above 263 also needs a higher bound in noModeTwice.
static_assert(sizeof(kModes) / sizeof(kModes[0]) == 75 && modesIn() == 200 && noModeTwice());

// Walks the table from the top and returns the row whose span holds the mode. Because no mode is
// listed twice, the first hit is the only one and row order has no effect. The pointer refers to
// constant data and stays valid.
const ModeRow* modeRowOf(int32_t mode) {
  for (const ModeRow& row : kModes)
    for (uint8_t i = 0; i < row.spans; ++i)
      if (mode >= row.modes[i].first && mode <= row.modes[i].last) return &row;
  // A mode in a gap of the table, such as 13, ends here; callers must be ready for null.
  return nullptr;
}

// Turns a table text into a string object of the runtime. The text must be UTF-8 and end with a
// zero byte.
String* modeText(pc::Frame& f, const char* utf8) { return pc::stringDefault(f, utf8); }

// The pattern with its first "%" replaced by the value's decimal digits.
String* modeTitle(pc::Frame& f, const char* pattern, int32_t value) {
  // Pattern "2 ... %" with value 11 becomes "2 ... 11", and a bare "%" with 30 becomes "30".
  const std::string_view p(pattern);
  const size_t at = p.find('%');
  // Without a placeholder the pattern itself is the title and the value does not appear in it.
  if (at == std::string_view::npos) return modeText(f, pattern);
  // The pieces are copied into strings because a piece of a view has no zero byte at its end,
  // which modeText needs.
  const std::string before(p.substr(0, at)), after(p.substr(at + 1));
  String* t = f.concat(modeText(f, before.c_str()), f.toString(value));
  return f.concat(t, modeText(f, after.c_str()));
}


// --- Button texts ---------------------------------------------------------

struct TypeTextRow {
  // Only the first `count` entries are modes. The remaining ones are zero, which is itself a valid
  // mode, so the count is what keeps mode 0 from matching the wrong row.
  int32_t modes[3];
  uint8_t count;
  double size;
  // Indexed by type number less one, as is the array below; the two must describe the same task at
  // the same position.
  const char* signs[4];  // sign notation 1
  const char* colons[4];  // every other notation
};

// Plain type texts, centred.
constexpr TypeTextRow kTypeTexts[] = {
    {{0}, 1, 60, {"1+2=?", "1+?=3", "?+2=3", "?+?=?"}, {"1+2=?", "1+?=3", "?+2=3", "?+?=?"}},
    {{1}, 1, 60, {"3-2=?", "3-?=1", "?-2=1", "?-?=?"}, {"3-2=?", "3-?=1", "?-2=1", "?-?=?"}},
    {{3, 125}, 2, 45, {"6\u00F73=?", "6\u00F7?=2", "?\u00F73=2", "?\u00F7?=?"}, {"6:3=?", "6:?=2", "?:3=2", "?:?=?"}},
    {{176, 193, 199}, 3, 45, {"a\u00F7b=?", "a\u00F7?=c", "?\u00F7b=c", "?\u00F7?=?"},
     {"a:b=?", "a:?=c", "?:b=c", "?:?=?"}},
};

// Multiplication type texts: with the cross, or with a space over which a
// narrowly stretched dash stands as the raised dot.
struct DotTextRow {
  // As in TypeTextRow, `count` limits how many of these are read.
  int32_t modes[3];
  uint8_t count;
  // The position, size and stretch of the dash are shared by the row's four texts; only its x
  // differs from text to text.
  double size, dotY, dotSize, dotStretch;
  const char* crosses[4];
  const char* spaces[4];
  // One x for each entry of `spaces`, because the gap between the factors moves with the width of
  // the characters around it. Changing a text or the font size means adjusting these as well.
  double dotX[4];
};

// The first row has to stay first: renderTypeButtonText recognises it by its address and treats
// unknown type numbers differently there.
constexpr DotTextRow kDotTexts[] = {
    {{2}, 1, 60, -18, 74, 0.31, {"2\u00D73=?", "2\u00D7?=6", "?\u00D73=6", "?\u00D7?=?"},
     {"2 3=?", "2 ?=6", "? 3=6", "? ?=?"}, {58, 56, 50, 56}},
    {{90, 91}, 2, 45, 6, 45, 0.42, {"3\u00D72=?", "3\u00D7?=6", "?\u00D72=6", "?\u00D7?=?"},
     {"3 2=?", "3 ?=6", "? 2=6", "? ?=?"}, {65, 65, 61, 65}},
    {{170, 191, 198}, 3, 45, 6, 45, 0.42, {"a\u00D7b=?", "a\u00D7?=c", "?\u00D7b=c", "?\u00D7?=?"},
     {"a b=?", "a ?=c", "? b=c", "? ?=?"}, {69, 71, 67, 69}},
};

// Fraction ranges: from 1/d to (d - 1)/d, or to the mixed number
// (d - 1) (d - 1)/d; the x of each placed part (x5, the whole part, only
// for a mixed number).
struct FractionTextRow {
  // A row applies to one range button of these modes, so a group of modes appears once for each
  // range it offers.
  int32_t modes[8];
  uint8_t count;
  int32_t range;
  int32_t denominator;
  // Decides whether the upper limit gets a whole part. With denominator 10 the limit is 9/10 when
  // false and 9 9/10 when true.
  bool mixed;
  // In drawing order: the first fraction's numerator, bar and denominator, the dots, the whole
  // part, then the second fraction's numerator, bar and denominator. Rows without a whole part
  // hold an unused 0 at index 4.
  double x[8];
};

// Looked up by mode and range together. Mode 83 with range 2 finds denominator 20 and shows 1/20
// ... 19/20, while mode 134 with range 1 finds the same denominator as a mixed number and shows
// 1/20 ... 19 19/20. The x values are fitted to each text, so a changed denominator needs new
// ones.
constexpr FractionTextRow kFractionTexts[] = {
    {{83, 84, 85, 132, 133, 160, 161, 186}, 8, 1, 10, false, {41, 19, 32, 72, 0, 114, 95, 107}},
    {{83, 84, 85, 132, 133, 160, 161, 186}, 8, 2, 20, false, {40, 13, 27, 74, 0, 110, 93, 107}},
    {{83, 84, 85, 132, 133, 160, 161, 186}, 8, 3, 50, false, {39, 10, 26, 73, 0, 107, 92, 108}},
    {{83, 84, 85, 132, 133, 160, 161, 186}, 8, 4, 100, false, {34, -11, 13, 73, 0, 113, 83, 108}},
    {{134, 135, 162, 163}, 4, 1, 20, true, {43, 16, 30, 77, 110, 148, 131, 145}},
    {{134, 135, 162, 163}, 4, 2, 100, true, {24, -13, 11, 73, 106, 158, 127, 151}},
    {{136, 137, 141, 164, 165, 170, 176}, 7, 1, 10, false, {42, 20, 33, 73, 0, 115, 96, 108}},
    {{136, 137, 141, 164, 165, 170, 176}, 7, 2, 20, false, {41, 14, 28, 75, 0, 111, 94, 108}},
    {{139, 140}, 2, 1, 10, true, {41, 19, 32, 73, 106, 137, 118, 130}},
    {{139, 140}, 2, 2, 20, true, {33, 6, 20, 67, 100, 138, 121, 135}},
    {{167, 168}, 2, 1, 10, true, {52, 30, 43, 84, 117, 148, 129, 141}},
    {{167, 168}, 2, 2, 20, true, {43, 16, 30, 77, 110, 148, 131, 145}},
    {{167, 168}, 2, 3, 100, true, {24, -13, 11, 73, 106, 158, 127, 151}},
    {{169, 174, 175}, 3, 1, 6, false, {41, 19, 37, 73, 0, 117, 98, 114}},
    {{169, 174, 175}, 3, 2, 10, false, {42, 20, 33, 73, 0, 115, 96, 108}},
    {{169, 174, 175}, 3, 3, 20, false, {40, 13, 27, 74, 0, 110, 93, 107}},
    {{171, 172, 173, 177, 191, 193}, 6, 1, 6, true, {50, 28, 46, 82, 115, 146, 127, 143}},
    {{171, 172, 173, 177, 191, 193}, 6, 2, 10, true, {51, 29, 42, 83, 116, 147, 128, 140}},
    {{171, 172, 173, 177, 191, 193}, 6, 3, 20, true, {43, 16, 30, 77, 110, 148, 131, 145}},
    {{187, 188, 189, 190}, 4, 1, 10, true, {51, 29, 42, 83, 116, 147, 128, 140}},
    {{187, 188, 189, 190}, 4, 2, 20, true, {44, 17, 31, 78, 111, 149, 132, 146}},
    {{187, 188, 189, 190}, 4, 3, 50, true, {39, 10, 26, 73, 106, 149, 134, 150}},
    {{187, 188, 189, 190}, 4, 4, 100, true, {24, -13, 11, 73, 106, 158, 127, 151}},
    {{192, 194}, 2, 1, 6, true, {51, 29, 47, 83, 116, 147, 128, 144}},
    {{192, 194}, 2, 2, 10, true, {51, 29, 42, 83, 116, 147, 128, 140}},
    {{192, 194}, 2, 3, 20, true, {43, 16, 30, 77, 110, 148, 131, 145}},
    {{192, 194}, 2, 4, 50, true, {39, 10, 26, 73, 106, 149, 134, 150}},
};

// Works for any row type with `modes` and `count`, which lets the three text tables share it.
template <class Row>
bool listsMode(const Row& row, int32_t mode) {
  // Stops at `count`, since the zero-filled rest of the array would otherwise match mode 0.
  for (uint8_t i = 0; i < row.count; ++i)
    if (row.modes[i] == mode) return true;
  return false;
}

// The fraction bar is a single "-" drawn wider. The factor grows with the denominator, from 3.5 up
// to 6 for 100, so that the bar spans the digits above and below it.
double barStretch(int32_t denominator) {
  switch (denominator) {
    case 20: return 4;
    case 50: return 4.2;
    case 100: return 6;
    default: return 3.5;  // 6 and 10
  }
}

// "<word><number>" centred.
void fallback(pc::Frame& f, NN<game::AppSettings::Class> s, api::glint_display::Sprite sprite, pc::StrLit word,
              int32_t number, double size) {
  // Word "Range " with number 3 gives "Range 3". The word has to bring its own trailing space.
  s.drawCenteredTextOnSprite(sprite, f.concat(f.str(word), f.toString(number)), size, 1.0);
}

}  // namespace

// Despite its name, `range` carries the task mode here: it selects the table row and is passed on
// as the second argument of the activation. The row's settings are applied first, then the game
// type is activated.
void RangeAndTypeButtonRenderer_onButtonClick(pc::FrameOf<RangeAndTypeButtonRenderer>& f,
                                              NN<RangeAndTypeButtonRenderer> self, int32_t type, int32_t range,
                                              bool showMathLocalization, bool useDivisionMathLocalization,
                                              bool showDecimalLocalization, bool useMultiBoardInput) {
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  // A mode without a row skips all button setup but still reaches the activation at the end.
  if (const ModeRow* row = modeRowOf(range)) {
    // Zero means the row does not set a scale, so the value already in the settings stays in
    // force.
    if (row->scale != 0) s.set_REDUCED_RENDERING_SCALE(row->scale);
    // The width is set before the row's range buttons are added or switched on.
    if (row->rangeWidth != 0) s.setRangeButtonSize(row->rangeWidth);
    // Reads the mask written by buttonsOn. For 62, bit(1) is false and bit(2) to bit(6) are true.
    auto bit = [&](int k) { return (row->on >> (k - 1) & 1) != 0; };
    switch (row->ranges) {
      case RangeKind::None: break;
      // All six flags are passed every time, so buttons missing from the row's list are given as
      // false.
      case RangeKind::On: s.setRanges(bit(1), bit(2), bit(3), bit(4), bit(5), bit(6)); break;
      case RangeKind::Ints:
        // Adds one button for each value, in table order. Mode 98 adds "2 ... 11" with the value
        // 11, then "2 ... 20" with the value 20; the number goes along with the title because the
        // title alone is only text.
        for (uint8_t i = 0; i < row->count; ++i)
          s.addSimpleIntRange(modeTitle(f, row->pattern, row->values[i]), row->fontSize, row->values[i]);
        break;
      case RangeKind::Decimals:
        // These titles go in unchanged and without a number, which also suits the ranges with
        // negative limits, such as "-10 ... 10". Their order in the row is the order of the
        // buttons.
        for (uint8_t i = 0; i < row->count; ++i) s.addDecimalRange(modeText(f, row->decimals[i]), row->fontSize);
        break;
    }
    // Separate from the range width and, like it, set before the type buttons themselves.
    if (row->typeWidth != 0) s.setTypeButtonSize(row->typeWidth);
    switch (row->types) {
      case TypeKind::None: break;
      case TypeKind::On: s.setTaskTypes(true, true, true, true); break;
      case TypeKind::Set: {
        // The letter is read only for TypeKind::Set. Rows of the other kinds hold 0 there, which
        // would give an index far outside the table. Letter 'C' gives index 2, the set that starts
        // with "16-9=?".
        const ModeTitleSet& set = kTypeSets[row->set - 'A'];
        for (const char* t : set.titles) s.addSimpleTaskType(modeText(f, t), set.fontSize);
        break;
      }
    }
  }
  // Comes last because it makes the game type and mode active, and by then the scale, widths and
  // buttons of the mode are in the settings. The four flags are passed through unread.
  s.activateGameTypeBundle(type, range, showMathLocalization, useDivisionMathLocalization, showDecimalLocalization,
                           useMultiBoardInput);
}

// Draws the label of one range button, with `range` counted from 1. Modes 0 to 3 show a plain
// upper limit, the modes of the fraction table show two fractions with dots between them, and the
// others get a numbered label.
void RangeAndTypeButtonRenderer_renderRangeButtonText(pc::FrameOf<RangeAndTypeButtonRenderer>& f,
                                                      NN<RangeAndTypeButtonRenderer> self,
                                                      api::glint_display::Sprite sprite, int32_t range) {
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  // The mode comes from the settings, not from the caller, so the mode must be active before texts
  // are drawn.
  const int32_t mode = s.GAME_MODE();
  if (mode >= 0 && mode <= 3) {
    constexpr const char* kLimits[] = {"10", "20", "50", "100", "200", "1000"};
    // Range 4 draws "100". A number outside 1 to 6 draws nothing and never reaches the array.
    if (range >= 1 && range <= 6) s.drawCenteredTextOnSprite(sprite, modeText(f, kLimits[range - 1]), 60, 1.0);
    return;
  }
  // Remembers that the mode is in the table even if the range is not. Mode 134 has rows for ranges
  // 1 and 2 only, so range 3 leaves the button empty instead of showing "Range 3".
  bool fractions = false;
  for (const FractionTextRow& row : kFractionTexts) {
    if (!listsMode(row, mode)) continue;
    fractions = true;
    // Keeps looking, as the same modes appear again further on for their other ranges.
    if (row.range != range) continue;
    String* d = f.toString(row.denominator);
    // One less than the denominator serves as the upper numerator and, in mixed numbers, as the
    // whole part too: 100 gives 99 99/100.
    String* top = f.toString(row.denominator - 1);
    String* bar = f.str("-"_s);
    const double stretch = barStretch(row.denominator);
    // The lower limit is always one part of the denominator. Its pieces are stacked by y:
    // numerator at -16, bar at 1, denominator at 22. The second fraction uses the same heights, so
    // the two line up.
    s.drawTextOnSprite(sprite, f.str("1"_s), row.x[0], -16, 44, 1.0);
    s.drawTextOnSprite(sprite, bar, row.x[1], 1, 44, stretch);
    s.drawTextOnSprite(sprite, d, row.x[2], 22, 44, 1.0);
    s.drawTextOnSprite(sprite, f.str("..."_s), row.x[3], -9, 44, 1.0);
    // Drawn at y 4, between numerator and denominator, so that it stands beside the bar. Other
    // rows skip it, as their x[4] is no position.
    if (row.mixed) s.drawTextOnSprite(sprite, top, row.x[4], 4, 44, 1.0);
    s.drawTextOnSprite(sprite, top, row.x[5], -16, 44, 1.0);
    // Uses the same stretch as the first bar, since both fractions have the same denominator.
    s.drawTextOnSprite(sprite, bar, row.x[6], 1, 44, stretch);
    s.drawTextOnSprite(sprite, d, row.x[7], 22, 44, 1.0);
    return;
  }
  // Reached with the flag set only when the mode is known but has no row for this range.
  if (!fractions) fallback(f, s, sprite, "Range "_s, range, 40);
}

// Draws the label of one type button. The plain table is searched first, then the multiplication
// table, and a mode found in neither gets a numbered label.
void RangeAndTypeButtonRenderer_renderTypeButtonText(pc::FrameOf<RangeAndTypeButtonRenderer>& f,
                                                     NN<RangeAndTypeButtonRenderer> self,
                                                     api::glint_display::Sprite sprite, int32_t type) {
  NN<game::AppSettings::Class> s = f.classOf<game::AppSettings>();
  const int32_t mode = s.GAME_MODE();
  // Notation 1 draws the cross and the division sign, any other the dot
  // and the colon.
  const bool signs = f.deref(s.mApp()).mMathLocalization() == 1;
  for (const TypeTextRow& row : kTypeTexts) {
    if (!listsMode(row, mode)) continue;
    // Mode 3 with type 2 draws 6 and "?" joined by the division sign or by a colon, depending on
    // the notation. A type outside 1 to 4 draws nothing, and the return below keeps it from
    // reaching the fallback.
    if (type >= 1 && type <= 4)
      s.drawCenteredTextOnSprite(sprite, modeText(f, (signs ? row.signs : row.colons)[type - 1]), row.size, 1.0);
    return;
  }
  for (const DotTextRow& row : kDotTexts) {
    if (!listsMode(row, mode)) continue;
    // Numbers other than 1 to 3 take the fourth text here, except in the
    // first row, where a number outside 1 to 4 draws nothing.
    int32_t k = type;
    // Compares addresses, not contents, so the loop variable has to remain a reference; a copy
    // would never equal the table's first row.
    if (&row == &kDotTexts[0]) {
      if (k < 1 || k > 4) return;
    } else if (k < 1 || k > 3) {
      // Mode 90 with type 7, for instance, shows the text in which all numbers are unknown. From
      // here on k lies within 1 to 4 in each row, as the indexing below needs.
      k = 4;
    }
    if (signs) {
      s.drawCenteredTextOnSprite(sprite, modeText(f, row.crosses[k - 1]), row.size, 1.0);
    } else {
      // Two draws make one label: the text with a gap, then the dash placed over the gap. For mode
      // 2 and type 1 that is "2 3=?" at size 60, then a dash at x 58, y -18 and size 74, narrowed
      // to 0.31 of its width.
      s.drawCenteredTextOnSprite(sprite, modeText(f, row.spaces[k - 1]), row.size, 1.0);
      s.drawTextOnSprite(sprite, f.str("-"_s), row.dotX[k - 1], row.dotY, row.dotSize, row.dotStretch);
    }
    return;
  }
  // A mode without a text row shows its type number, for example "Type 2", so the button is not
  // left blank.
  fallback(f, s, sprite, "Type "_s, type, 50);
}

}  // namespace game::impl
