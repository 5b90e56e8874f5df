/*
 * Builds one GlintKey from a keyboard usage code, the typed characters and the modifier bits. The
 * usage is tried as a named key first, and the characters count only when that gives 0. The US
 * layout function supplies characters and may add the numeric-pad bit, so it has to run before the
 * key record is built from the same flags.
 */
#include "ios/stage_input/hid_keys.h"

namespace tq::ios {

int32_t hidNamedKey(int32_t u) {
  switch (u) {
    case 40: case 158: return GlintKey::kEnter;
    case 41: return GlintKey::kEscape;
    case 42: return GlintKey::kBackspace;
    case 43: return GlintKey::kTab;
    case 73: return GlintKey::kInsert;
    case 74: return GlintKey::kHome;
    case 75: return GlintKey::kPageUp;
    case 76: return GlintKey::kDelete;
    case 77: return GlintKey::kEnd;
    case 78: return GlintKey::kPageDown;
    case 79: return GlintKey::kRight;
    case 80: return GlintKey::kLeft;
    case 81: return GlintKey::kDown;
    case 82: return GlintKey::kUp;
    case 224: case 228: return GlintKey::kControl;
    case 225: case 229: return GlintKey::kShift;
    case 226: case 230: return GlintKey::kAlternate;
    case 227: case 231: return GlintKey::kCommand;
    default: break;
  }
  // Two usage ranges share one run of numbers: 58 gives 41, 69 gives 52, and 104 carries on at 53.
  if (u >= 58 && u <= 69) return 41 + (u - 58);    // F1-F12
  if (u >= 104 && u <= 106) return 53 + (u - 104);  // F13-F15
  return 0;
}

GlintKey keyForHid(int32_t usage, std::string_view characters, uint32_t flags) {
  int32_t code = hidNamedKey(usage);
  const bool named = code != 0;
  if (!named) {
    if (characters.size() == 1) {
      const uint8_t b = uint8_t(characters[0]);
      code = b < 128 ? b : (usage == 32 ? 163 : 0);
    } else if (!characters.empty() && uint8_t(characters[0]) >= 0xC0) {
      // One character of several bytes: not ASCII.
      size_t len = uint8_t(characters[0]) >= 0xF0 ? 4 : uint8_t(characters[0]) >= 0xE0 ? 3 : 2;
      // The length promised by the first byte must match the whole string, so two characters in a
      // row leave 0. The character is not decoded; usage 32 alone picks 163.
      if (characters.size() == len) code = usage == 32 ? 163 : 0;
    }
  }
  return GlintKey(code, named, flags & kModifierShift, flags & kModifierControl, flags & kModifierAlternate,
                  flags & kModifierCommand, flags & kModifierNumericPad, false, true, 0, false);
}

std::string usCharacters(int32_t u, bool shift, uint32_t* flags) {
  static const char kDigits[] = "1234567890";
  static const char kShiftedDigits[] = "!@#$%^&*()";
  if (u >= 4 && u <= 29) return std::string(1, char((shift ? 'A' : 'a') + (u - 4)));
  if (u >= 30 && u <= 39) return std::string(1, (shift ? kShiftedDigits : kDigits)[u - 30]);
  switch (u) {
    case 44: return " ";
    case 45: return shift ? "_" : "-";
    case 46: return shift ? "+" : "=";
    case 47: return shift ? "{" : "[";
    case 48: return shift ? "}" : "]";
    case 49: return shift ? "|" : "\\";
    case 51: return shift ? ":" : ";";
    case 52: return shift ? "\"" : "'";
    case 53: return shift ? "~" : "`";
    case 54: return shift ? "<" : ",";
    case 55: return shift ? ">" : ".";
    case 56: return shift ? "?" : "/";
    default: break;
  }
  static const char kPad[] = "/*-+\r1234567890.";  // 84-99
  if (u >= 84 && u <= 99) {
    // The bit is added, never cleared, and a null pointer skips it. Shift plays no part here: 93
    // gives index 9, the 5, either way.
    if (flags) *flags |= kModifierNumericPad;
    return std::string(1, kPad[u - 84]);
  }
  return std::string();
}

// Left and right keys share a bit, so a caller that tracks held keys must keep it while the twin
// is still down.
uint32_t hidModifierFlag(int32_t u) {
  switch (u) {
    case 224: case 228: return kModifierControl;
    case 225: case 229: return kModifierShift;
    case 226: case 230: return kModifierAlternate;
    case 227: case 231: return kModifierCommand;
    default: return 0;
  }
}

}  // namespace tq::ios
