// GlintKey: the player's record of one key change, filled by the platform
// (a hardware key's press or release) and handed to the window host's key
// entries. `code` is a named-key number when `isNamedKey` (the numbers
// below), else the key's character code; `keyCode()` gives the script key
// code that keyboard events report (a US layout for characters).
#pragma once

#include <cstdint>

namespace tq {

struct GlintKey {
  // Named-key numbers with a role.
  enum Named : int32_t {
    kLeft = 1, kRight = 2, kHome = 3, kEnd = 4, kInsert = 5, kDelete = 6, kClear = 7,
    kBackspace = 8, kEnter = 13, kUp = 14, kDown = 15, kPageUp = 16, kPageDown = 17,
    kTab = 18, kEscape = 19, kPause = 22, kCapsLock = 23, kNumLock = 24, kScrollLock = 25,
    kSpace = 32, kF1 = 41, kF15 = 55, kShift = 101, kControl = 102, kCommand = 103,
    kAlternate = 104,
  };

  GlintKey() = default;
  GlintKey(int32_t code, bool isNamedKey, bool shift, bool control, bool alternate, bool command,
           bool numpad, bool spare, bool isDown, int32_t location, bool extraFlag)
      : code(code), isNamedKey(isNamedKey), shift(shift), control(control), alternate(alternate),
        command(command), numpad(numpad), spare(spare), isDown(isDown), extraFlag(extraFlag),
        location(location) {}

  int32_t code = 0;
  int32_t cachedKeyCode = -1;  // -1 until computed
  bool isNamedKey = false;
  bool shift = false, control = false, alternate = false, command = false, numpad = false;
  bool spare = false;
  bool isDown = true;
  bool extraFlag = false;
  int32_t location = 0;
  const void* securityContext = nullptr;  // set by the player when it stores the key

  // The script key code (cached once known; a named key without one
  // answers -1 and is asked again next time).
  int32_t keyCode();
  // The script key code without caching.
  int32_t computeKeyCode() const;
  // The character code keyboard events carry.
  int32_t charCode() const;
};

// The script key code of a named-key number (-1 for none), of a character
// (US layout; numpad maps digits and operators to the pad's codes).
int32_t namedKeyCode(int32_t named);
int32_t characterKeyCode(int32_t ch, bool numpad);

}  // namespace tq
