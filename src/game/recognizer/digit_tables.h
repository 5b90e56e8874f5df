#pragma once
// The accepted count signatures of the classifiers, as constant data in the
// order the classifiers were designed with: each entry is
// signature(L R T B, LT RB RT LB), a digit 1 for a list that holds at least
// one record. The tests hold each table to its row count.
#include <cstdint>

#include "game/recognizer/classifier_support.h"

namespace tq::recognizer {

using support::signature;

// Digit 1: 66 signatures.
inline constexpr uint8_t kDigitOneSignatures[] = {
    // L0 R0 T0 B0
    signature(0b0000, 0b0000), signature(0b0000, 0b0001), signature(0b0000, 0b0010),
    signature(0b0000, 0b0011), signature(0b0000, 0b0100), signature(0b0000, 0b1000),
    signature(0b0000, 0b1001), signature(0b0000, 0b1010), signature(0b0000, 0b1011),
    signature(0b0000, 0b1100),
    // L0 R0 T0 B1
    signature(0b0001, 0b0001), signature(0b0001, 0b0011), signature(0b0001, 0b0100),
    signature(0b0001, 0b0101), signature(0b0001, 0b0111), signature(0b0001, 0b1001),
    signature(0b0001, 0b1011),
    // L0 R0 T1 B0
    signature(0b0010, 0b0010),
    // L0 R1 T0 B0
    signature(0b0100, 0b0000), signature(0b0100, 0b0001), signature(0b0100, 0b0010),
    signature(0b0100, 0b0100), signature(0b0100, 0b1000), signature(0b0100, 0b1001),
    signature(0b0100, 0b1010), signature(0b0100, 0b1011),
    // L0 R1 T0 B1
    signature(0b0101, 0b0001), signature(0b0101, 0b0011), signature(0b0101, 0b0101),
    signature(0b0101, 0b0111), signature(0b0101, 0b1001), signature(0b0101, 0b1011),
    signature(0b0101, 0b1101),
    // L1 R0 T0 B0
    signature(0b1000, 0b0000), signature(0b1000, 0b0001), signature(0b1000, 0b0010),
    signature(0b1000, 0b0011), signature(0b1000, 0b0101), signature(0b1000, 0b1001),
    signature(0b1000, 0b1011), signature(0b1000, 0b1101), signature(0b1000, 0b1111),
    // L1 R0 T0 B1
    signature(0b1001, 0b0001), signature(0b1001, 0b0011), signature(0b1001, 0b0101),
    signature(0b1001, 0b0111), signature(0b1001, 0b1001), signature(0b1001, 0b1011),
    signature(0b1001, 0b1101),
    // L1 R1 T0 B0
    signature(0b1100, 0b0000), signature(0b1100, 0b0001), signature(0b1100, 0b0011),
    signature(0b1100, 0b0101), signature(0b1100, 0b0111), signature(0b1100, 0b1001),
    signature(0b1100, 0b1011), signature(0b1100, 0b1101), signature(0b1100, 0b1111),
    // L1 R1 T0 B1
    signature(0b1101, 0b0001), signature(0b1101, 0b0011), signature(0b1101, 0b0101),
    signature(0b1101, 0b0111), signature(0b1101, 0b1001), signature(0b1101, 0b1011),
    signature(0b1101, 0b1101), signature(0b1101, 0b1111),
};

// Digit 2: 20 signatures, every one with L, R and LB present.
inline constexpr uint8_t kDigitTwoSignatures[] = {
    signature(0b1100, 0b0011), signature(0b1100, 0b0111), signature(0b1100, 0b1011),
    signature(0b1100, 0b1111), signature(0b1101, 0b0011), signature(0b1101, 0b0111),
    signature(0b1101, 0b1001), signature(0b1101, 0b1011), signature(0b1101, 0b1101),
    signature(0b1101, 0b1111), signature(0b1110, 0b0011), signature(0b1110, 0b0111),
    signature(0b1110, 0b1011), signature(0b1110, 0b1111), signature(0b1111, 0b0011),
    signature(0b1111, 0b0111), signature(0b1111, 0b1001), signature(0b1111, 0b1011),
    signature(0b1111, 0b1101), signature(0b1111, 0b1111),
};

// Digit 3: 38 signatures, every one with L and R present.
inline constexpr uint8_t kDigitThreeSignatures[] = {
    signature(0b1100, 0b0001), signature(0b1100, 0b0011), signature(0b1100, 0b0101),
    signature(0b1100, 0b0111), signature(0b1100, 0b1000), signature(0b1100, 0b1001),
    signature(0b1100, 0b1010), signature(0b1100, 0b1011), signature(0b1100, 0b1100),
    signature(0b1100, 0b1101), signature(0b1100, 0b1110), signature(0b1100, 0b1111),
    signature(0b1101, 0b0001), signature(0b1101, 0b0011), signature(0b1101, 0b0101),
    signature(0b1101, 0b0111), signature(0b1101, 0b1001), signature(0b1101, 0b1011),
    signature(0b1101, 0b1100), signature(0b1101, 0b1101), signature(0b1101, 0b1111),
    signature(0b1110, 0b0011), signature(0b1110, 0b1000), signature(0b1110, 0b1001),
    signature(0b1110, 0b1010), signature(0b1110, 0b1011), signature(0b1110, 0b1100),
    signature(0b1110, 0b1101), signature(0b1110, 0b1110), signature(0b1110, 0b1111),
    signature(0b1111, 0b0011), signature(0b1111, 0b0111), signature(0b1111, 0b1001),
    signature(0b1111, 0b1011), signature(0b1111, 0b1100), signature(0b1111, 0b1101),
    signature(0b1111, 0b1110), signature(0b1111, 0b1111),
};

// Digit 5: 122 signatures; L R T B rows as designed, accepted LT RB RT LB
// in each row's order.
inline constexpr uint8_t kDigitFiveSignatures[] = {
    // L1 R1 T1 B1
    signature(0b1111, 0b1111), signature(0b1111, 0b1110), signature(0b1111, 0b1101),
    signature(0b1111, 0b1100), signature(0b1111, 0b1011), signature(0b1111, 0b1010),
    signature(0b1111, 0b1001), signature(0b1111, 0b1000), signature(0b1111, 0b0111),
    signature(0b1111, 0b0110), signature(0b1111, 0b0101), signature(0b1111, 0b0100),
    signature(0b1111, 0b0011), signature(0b1111, 0b0001),
    // L1 R1 T1 B0
    signature(0b1110, 0b1111), signature(0b1110, 0b1110), signature(0b1110, 0b1101),
    signature(0b1110, 0b1100), signature(0b1110, 0b1011), signature(0b1110, 0b1010),
    signature(0b1110, 0b1001), signature(0b1110, 0b1000), signature(0b1110, 0b0111),
    signature(0b1110, 0b0110), signature(0b1110, 0b0101), signature(0b1110, 0b0100),
    signature(0b1110, 0b0011), signature(0b1110, 0b0010),
    // L1 R1 T0 B1
    signature(0b1101, 0b1111), signature(0b1101, 0b1110), signature(0b1101, 0b1101),
    signature(0b1101, 0b1100), signature(0b1101, 0b1011), signature(0b1101, 0b1010),
    signature(0b1101, 0b1001), signature(0b1101, 0b0111), signature(0b1101, 0b0101),
    signature(0b1101, 0b0100), signature(0b1101, 0b0011), signature(0b1101, 0b0001),
    // L1 R1 T0 B0: all sixteen
    signature(0b1100, 0b0000), signature(0b1100, 0b0001), signature(0b1100, 0b0010),
    signature(0b1100, 0b0011), signature(0b1100, 0b0100), signature(0b1100, 0b0101),
    signature(0b1100, 0b0110), signature(0b1100, 0b0111), signature(0b1100, 0b1000),
    signature(0b1100, 0b1001), signature(0b1100, 0b1010), signature(0b1100, 0b1011),
    signature(0b1100, 0b1100), signature(0b1100, 0b1101), signature(0b1100, 0b1110),
    signature(0b1100, 0b1111),
    // L1 R0 T1 B1
    signature(0b1011, 0b1111), signature(0b1011, 0b1100), signature(0b1011, 0b1011),
    signature(0b1011, 0b1001), signature(0b1011, 0b0111), signature(0b1011, 0b0011),
    signature(0b1011, 0b0001),
    // L1 R0 T1 B0
    signature(0b1010, 0b1111), signature(0b1010, 0b1110), signature(0b1010, 0b1101),
    signature(0b1010, 0b1100), signature(0b1010, 0b1011), signature(0b1010, 0b1010),
    signature(0b1010, 0b1001), signature(0b1010, 0b1000), signature(0b1010, 0b0111),
    signature(0b1010, 0b0011), signature(0b1010, 0b0010), signature(0b1010, 0b0001),
    // L1 R0 T0 B1
    signature(0b1001, 0b1111), signature(0b1001, 0b1101), signature(0b1001, 0b1011),
    signature(0b1001, 0b1001), signature(0b1001, 0b0111), signature(0b1001, 0b0011),
    // L1 R0 T0 B0: all sixteen
    signature(0b1000, 0b0000), signature(0b1000, 0b0001), signature(0b1000, 0b0010),
    signature(0b1000, 0b0011), signature(0b1000, 0b0100), signature(0b1000, 0b0101),
    signature(0b1000, 0b0110), signature(0b1000, 0b0111), signature(0b1000, 0b1000),
    signature(0b1000, 0b1001), signature(0b1000, 0b1010), signature(0b1000, 0b1011),
    signature(0b1000, 0b1100), signature(0b1000, 0b1101), signature(0b1000, 0b1110),
    signature(0b1000, 0b1111),
    // L0 R1 T1 B1
    signature(0b0111, 0b1110), signature(0b0111, 0b1101), signature(0b0111, 0b1100),
    signature(0b0111, 0b1010), signature(0b0111, 0b1000),
    // L0 R1 T1 B0
    signature(0b0110, 0b1111), signature(0b0110, 0b1110), signature(0b0110, 0b1100),
    signature(0b0110, 0b1011), signature(0b0110, 0b1010), signature(0b0110, 0b1000),
    // L0 R1 T0 B1
    signature(0b0101, 0b1111), signature(0b0101, 0b1110), signature(0b0101, 0b1101),
    signature(0b0101, 0b1100),
    // L0 R1 T0 B0
    signature(0b0100, 0b1111), signature(0b0100, 0b1110), signature(0b0100, 0b1100),
    signature(0b0100, 0b1011), signature(0b0100, 0b1010), signature(0b0100, 0b1000),
    // L0 R0 T1 B0
    signature(0b0010, 0b1111), signature(0b0010, 0b1010),
    // L0 R0 T0 B0
    signature(0b0000, 0b1010), signature(0b0000, 0b1000),
};

}  // namespace tq::recognizer
