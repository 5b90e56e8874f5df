// The VM's error numbers and how many %n placeholders each message has: the
// one source of the numbers of the message table (error_messages.cpp checks
// its texts against it at compile time) and of the compile-time check of
// error numbers in precompiled bodies (pc::ErrNo). Pure data with no
// includes beyond <cstdint>, so the authoring headers can use it cheaply.
// The player's numbers join with a table of their own when it lands.
#pragma once

#include <cstdint>

namespace tq {

struct ErrorNumberEntry {
  int32_t number;
  int32_t placeholders;  // highest %n of the message, 0 to 3
};

// Sorted by number.
inline constexpr ErrorNumberEntry kVmErrorNumbers[] = {
    {1000, 0}, {1001, 1}, {1002, 0}, {1003, 1}, {1004, 1}, {1005, 1}, {1006, 1}, {1007, 0},
    {1008, 1}, {1009, 0}, {1010, 0}, {1011, 3}, {1012, 0}, {1013, 0}, {1014, 1}, {1015, 1},
    {1016, 1}, {1017, 0}, {1018, 0}, {1019, 1}, {1020, 0}, {1021, 0}, {1022, 0}, {1023, 0},
    {1024, 0}, {1025, 1}, {1026, 3}, {1027, 2}, {1028, 2}, {1029, 2}, {1030, 2}, {1031, 2},
    {1032, 2}, {1033, 1}, {1034, 2}, {1035, 1}, {1037, 2}, {1038, 0}, {1039, 0}, {1040, 0},
    {1041, 0}, {1042, 2}, {1043, 1}, {1044, 2}, {1045, 1}, {1046, 1}, {1047, 0}, {1049, 0},
    {1050, 1}, {1051, 1}, {1052, 1}, {1053, 2}, {1054, 0}, {1056, 2}, {1057, 1}, {1058, 2},
    {1059, 1}, {1060, 2}, {1061, 1}, {1063, 3}, {1064, 1}, {1065, 1}, {1066, 0}, {1067, 0},
    {1068, 2}, {1069, 2}, {1070, 2}, {1071, 2}, {1072, 0}, {1073, 0}, {1074, 2}, {1075, 0},
    {1076, 0}, {1077, 2}, {1078, 2}, {1079, 0}, {1080, 0}, {1081, 2}, {1082, 0}, {1083, 2},
    {1084, 1}, {1085, 2}, {1086, 1}, {1087, 0}, {1088, 0}, {1089, 0}, {1090, 0}, {1091, 0},
    {1092, 0}, {1093, 0}, {1094, 0}, {1095, 0}, {1096, 0}, {1097, 0}, {1098, 1}, {1099, 1}, {1100, 0},
    {1101, 1}, {1102, 1}, {1103, 1}, {1104, 2}, {1107, 0}, {1108, 0}, {1109, 2}, {1110, 2},
    {1111, 2}, {1112, 1}, {1113, 0}, {1114, 0}, {1115, 1}, {1116, 0}, {1117, 1}, {1118, 0},
    {1119, 1}, {1120, 2}, {1121, 1}, {1122, 1}, {1123, 1}, {1124, 0}, {1125, 2}, {1126, 0},
    {1127, 0}, {1128, 3}, {1129, 0}, {1131, 0}, {1132, 0}, {1133, 1}, {1500, 1}, {1501, 1}, {1502, 0},
    {1503, 0}, {1504, 0}, {1505, 1}, {1506, 0}, {1507, 1}, {1508, 1}, {1510, 0}, {1511, 0},
    {1512, 0}, {1513, 0}, {1514, 0}, {1515, 1}, {1516, 0}, {1517, 0}, {1518, 0}, {1519, 0},
    {1520, 0}, {1521, 0}, {2004, 0}, {2005, 2},
    {2006, 0}, {2007, 1}, {2008, 1}, {2012, 1}, {2030, 0},
    {2058, 0}, {2085, 1}, {2088, 0}, {2089, 0}, {2090, 0}, {2091, 0}, {2092, 0}, {2093, 0},
    {2105, 0}, {2106, 0}, {2107, 0}, {2108, 1}, {2173, 1}, {3735, 0}, {3806, 0}, {3807, 0},
};

inline constexpr int32_t kVmErrorNumberCount =
    int32_t(sizeof(kVmErrorNumbers) / sizeof(kVmErrorNumbers[0]));

constexpr bool errorNumbersSorted() {
  for (int32_t i = 1; i < kVmErrorNumberCount; ++i)
    if (kVmErrorNumbers[i - 1].number >= kVmErrorNumbers[i].number) return false;
  return true;
}
static_assert(errorNumbersSorted(), "kVmErrorNumbers must stay sorted: lookups are binary");

// The placeholder count of a number in a sorted table, or -1 when absent.
constexpr int32_t errorPlaceholders(const ErrorNumberEntry* table, int32_t count, int32_t number) {
  int32_t lo = 0, hi = count - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (table[mid].number == number) return table[mid].placeholders;
    if (table[mid].number < number)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

constexpr int32_t vmErrorPlaceholders(int32_t number) {
  return errorPlaceholders(kVmErrorNumbers, kVmErrorNumberCount, number);
}

}  // namespace tq
