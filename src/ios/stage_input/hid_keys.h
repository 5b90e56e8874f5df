// Hardware keys: a key's HID usage code (keyboard page) and the platform's
// modifier flags become the player's key record. Keys with a role map to
// named-key numbers; any other key is its single character (ASCII; the
// pound sign for the key that carries the digit 3, else 0).
//
// `usCharacters` stands in for the platform's characters of a key where
// there is no platform keyboard (scenario files name HID codes only): the
// US layout, shifted or not, the keypad's characters with the numeric-pad
// flag.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "surface/window/glint_key.h"

namespace tq::ios {

// The platform's modifier flag bits.
enum KeyModifierFlags : uint32_t {
  kModifierShift = 1u << 17,
  kModifierControl = 1u << 18,
  kModifierAlternate = 1u << 19,
  kModifierCommand = 1u << 20,
  kModifierNumericPad = 1u << 21,
};

// The named-key number of a HID usage, or 0 when the key has no role.
int32_t hidNamedKey(int32_t usage);
// The key record of a pressed or released key.
GlintKey keyForHid(int32_t usage, std::string_view characters, uint32_t modifierFlags);
// The US layout's characters of a key (empty for none); keypad keys add
// the numeric-pad flag to `modifierFlags`.
std::string usCharacters(int32_t usage, bool shift, uint32_t* modifierFlags = nullptr);
// The modifier flag a modifier key holds while down (0 for other keys).
uint32_t hidModifierFlag(int32_t usage);

}  // namespace tq::ios
