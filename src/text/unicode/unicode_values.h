// Names for the engine's property numberings (see unicode.h).
#pragma once

namespace tq::text {

// Gives names to the integers that stand for a character's properties. The values are the
// interface: code and data that hold these numbers agree with the names only while no enumerator
// moves. Here each group of categories starts at a multiple of 8 plus 1, so value >> 3 is the same
// across a group: kGcNd is 33 and kGcNo is 35, and both give 4.
enum GeneralCategory : int {
  kGcCc = 9, kGcCf = 10, kGcCn = 11, kGcCo = 12, kGcCs = 13,
  kGcLl = 17, kGcLm = 18, kGcLo = 19, kGcLt = 20, kGcLu = 21,
  kGcMc = 25, kGcMe = 26, kGcMn = 27, kGcNd = 33, kGcNl = 34, kGcNo = 35,
  kGcPc = 41, kGcPd = 42, kGcPe = 43, kGcPf = 44, kGcPi = 45, kGcPo = 46, kGcPs = 47,
  kGcSc = 49, kGcSk = 50, kGcSm = 51, kGcSo = 52, kGcZl = 57, kGcZp = 58, kGcZs = 59,
};

// Numbered by position from 0, so an enumerator inserted or moved renumbers those after it.
enum GraphemeClass : int {
  kGbOther, kGbCR, kGbLF, kGbControl, kGbExtend, kGbL, kGbV, kGbT, kGbLV, kGbLVT,
  kGbPrepend, kGbSpacingMark, kGbRegionalIndicator, kGbSpacingVirama, kGbVirama, kGbConsonant,
};

enum LineBreakClass : int {
  kLbOP, kLbCL, kLbQU, kLbGL, kLbNS, kLbEX, kLbSY, kLbIS, kLbPR, kLbPO, kLbNU, kLbAL, kLbID,
  kLbIN, kLbHY, kLbBA, kLbBB, kLbB2, kLbZW, kLbCM, kLbWJ, kLbH2, kLbH3, kLbJL, kLbJV, kLbJT,
  kLbCB, kLbBK, kLbCR, kLbLF, kLbNL, kLbSP, kLbCP, kLbHL, kLbRI, kLbAI, kLbSA, kLbSG, kLbXX,
  kLbCJ,
};

enum WordBreakClass : int {
  kWbExtendNumLet, kWbFormat, kWbKatakana, kWbALetter, kWbMidLetter, kWbMidNum, kWbNumeric,
  kWbOther, kWbCR, kWbLF, kWbExtend, kWbMidNumLet, kWbNewline, kWbSingleQuote,
  kWbDoubleQuote, kWbHebrewLetter, kWbRegionalIndicator,
};

enum BidiClass : int {
  kBcAL, kBcAN, kBcB, kBcBN, kBcCS, kBcEN, kBcES, kBcET, kBcL, kBcLRE, kBcLRO, kBcNSM, kBcON,
  kBcPDF, kBcR, kBcRLE, kBcRLO, kBcS, kBcWS, kBcFSI, kBcLRI, kBcPDI, kBcRLI,
};

enum JoiningType : int { kJtU, kJtC, kJtT, kJtD, kJtL, kJtR };

// Values are explicit and have gaps; kScCommon and kScNone take the top two values of a byte.
enum ScriptCode : int {
  kScArabic = 1, kScBengali = 4, kScDevanagari = 14, kScGujarati = 21, kScGurmukhi = 22,
  kScHangul = 23, kScHan = 24, kScHebrew = 26, kScHiragana = 27, kScKatakana = 30,
  kScKhmer = 32, kScKannada = 33, kScLao = 34, kScLatin = 35, kScMalayalam = 38,
  kScMyanmar = 40, kScOriya = 43, kScSinhala = 49, kScTamil = 55, kScTelugu = 56,
  kScThai = 60, kScTibetan = 61, kScCommon = 254, kScNone = 255,
};

}  // namespace tq::text
