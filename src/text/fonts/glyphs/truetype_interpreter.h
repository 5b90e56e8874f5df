// The TrueType hinting interpreter: one machine that runs a font's font
// program, its control value program and each glyph's program over two
// zones (twilight and glyph), with the graphics state, the value stack,
// storage, control values and function and instruction definitions.
//
// Every program ends in bounded time: at most 99 nested calls (0x1106),
// 9,999 taken jumps per run (0x1107) and an instruction budget (0x111D)
// that the caller shares between all the runs of one glyph tree; each
// LOOPCALL iteration draws on it too. Arithmetic is defined for any input:
// ADD and SUB wrap in 32 bits, products and quotients use 64 bits.
//
// Results: 0, or the code that stopped the run (0x11xx); the run's flags
// (0x400 from INSTCTRL) are OR-ed into the caller's word.
#pragma once

#include <cstdint>

namespace tq::fonts {

// Interpreter error codes.
enum TtError : int32_t {
  kTtInvalidOpcode = 0x1101,
  kTtDivideByZero = 0x1103,
  kTtDefinitionUnterminated = 0x1104,
  kTtIfUnterminated = 0x1105,
  kTtCallDepth = 0x1106,
  kTtJumpBudget = 0x1107,
  kTtFdefInGlyph = 0x1108,
  kTtIdefInGlyph = 0x1109,
  kTtJumpBeforeStart = 0x110B,
  kTtFontProgramOpcode = 0x110C,
  kTtAdvanceQueryOutsideGlyph = 0x110D,
  kTtStackUnderflow = 0x1110,
  kTtStackOverflow = 0x1111,
  kTtPointRange = 0x1112,
  kTtStackIndex = 0x1113,
  kTtFunctionRange = 0x1114,
  kTtFunctionUndefined = 0x1115,
  kTtZoneRange = 0x1116,
  kTtIdefOpcode = 0x1117,
  kTtIdefTableFull = 0x1118,
  kTtStorageRange = 0x1119,
  kTtContourRange = 0x111A,
  kTtCvtRange = 0x111B,
  kTtZoneNotAllowed = 0x111C,
  kTtInstructionBudget = 0x111D,
  kTtInlineDataPastEnd = 0x111E,
};

// One set of points: the glyph zone (real points plus eight phantom points)
// or the twilight zone.
struct GlyphZone {
  int32_t* x = nullptr;  // current, 26.6
  int32_t* y = nullptr;
  int32_t* initialX = nullptr;  // scaled before hinting, 26.6
  int32_t* initialY = nullptr;
  int32_t* unscaledX = nullptr;  // font units
  int32_t* unscaledY = nullptr;
  uint8_t* onCurve = nullptr;
  uint8_t* touched = nullptr;  // bit 0 x, bit 1 y
  uint16_t* contourStart = nullptr;
  uint16_t* contourEnd = nullptr;
  int32_t contourCount = 0;
  int32_t pointCapacity = 0;  // valid indices are 0 .. pointCapacity - 1
};

enum RoundState : int32_t {
  kRoundToGrid,
  kRoundToHalfGrid,
  kRoundToDoubleGrid,
  kRoundDownToGrid,
  kRoundUpToGrid,
  kRoundOff,
  kRoundSuper,
  kRoundSuper45,
};

struct GraphicsState {
  int32_t controlValueCutIn = 68;
  int32_t singleWidthCutIn = 0;
  int32_t singleWidthValue = 0;
  uint16_t scanControl = 0, scanType = 0;
  int32_t instructControl = 0;
  int32_t minimumDistance = 64;
  int32_t roundState = kRoundToGrid;
  int32_t period = 64, phase = 0, threshold = 0, period45 = 0;
  int32_t deltaBase = 9, deltaShift = 3;
  int32_t singleWidthFUnits = 0;
  int32_t autoFlip = 1;
};

struct FunctionDef {
  int32_t offset = 0;
  uint32_t length = 0;
  int32_t program = 2;  // 0 control value program, 1 font program, 2 undefined
};

struct InstructionDef {
  int32_t offset = 0;
  uint32_t length = 0;
  int32_t program = 2;
  int32_t opcode = 0;
};

// Maps font units (or scaled font units for the in-place form) to 26.6.
struct ScaleFunction {
  int32_t form = 0;  // 0 multiply, 1 shift, 2 divide
  int32_t factor = 0, numerator = 0, denominator = 1, shift = 0;
};
void buildScaleFunction(ScaleFunction* f, int32_t numerator16, int32_t denominator16);
int32_t applyScale(const ScaleFunction& f, int32_t v);
// applyScale over n values; out may be in. Each out[i] also goes to
// copy[i] when copy is not null.
void applyScaleArray(const ScaleFunction& f, const int32_t* in, int32_t* out, int32_t* copy, int32_t n);

struct HintingGlobals {
  int32_t* stack = nullptr;
  int32_t stackSize = 0;
  int32_t* storage = nullptr;
  int32_t storageCount = 0;
  int32_t* controlValues = nullptr;
  int32_t cvtCount = 0;
  FunctionDef* functionDefs = nullptr;
  int32_t functionDefCount = 0;
  InstructionDef* instructionDefs = nullptr;
  int32_t instructionDefCapacity = 0, instructionDefCount = 0;
  // programs[0] the control value program, programs[1] the font program.
  const uint8_t* programs[2] = {nullptr, nullptr};
  uint32_t programLengths[2] = {0, 0};
  int32_t pixelsPerEm = 0, pointSize = 0;
  int32_t engineCompensation[4] = {0, 0, 0, 0};
  int32_t compensationParameter = 92682;
  GraphicsState defaultState, workingState;
  ScaleFunction scaleX, scaleY;             // the glyph grid
  ScaleFunction elementScaleX, elementScaleY;  // an element with its own transform
  int32_t cvtUsesY = 0;                     // control values scale with y (else x)
  int32_t ratioX = 0x10000, ratioY = 0x10000;  // 16.16
  int32_t uniformScale = 1;
  int32_t rotated = 0, stretched = 0, grayscale = 0;
  int32_t inPreProgram = 0, programKind = 0;
  int32_t compositeGlyph = 0, gridScaling = 1, measureScaled = 0;
  int32_t elementScaled = 0;  // use elementScaleX/Y
  int32_t jumpBudget = 10000, callDepthBudget = 100;
  // Shared by every run of one glyph tree (reset by the caller).
  int64_t instructionsLeft = 10000000;
  int32_t maxTwilightPoints = 0;
  int32_t stackDepth = 0;  // the stack depth when the last run ended (tests)
  int32_t renderMode = 0;  // 0 monochrome, 7 the oversampled modes
  int32_t oversamplingX = 1, oversamplingY = 1;
};

int32_t scaleControlValue(const HintingGlobals& g, int32_t v);

// Runs the font program (definitions only); 0 or an error code.
int32_t runFontProgram(GlyphZone* twilight, GlyphZone* glyphZone, HintingGlobals* g, int32_t* flags);
// Runs the control value program; on success its graphics state becomes
// every glyph's default unless instruct control bit 1 is set.
int32_t runControlValueProgram(GlyphZone* twilight, GlyphZone* glyphZone, HintingGlobals* g, int32_t* flags);
// Runs one glyph's program over the glyph zone.
int32_t runGlyphProgram(GlyphZone* twilight, GlyphZone* glyphZone, const uint8_t* code, uint32_t length,
                        HintingGlobals* g, int32_t* flags);
// The common part (tests run single programs through it): kind 0 control
// value program, 1 font program, 2 glyph program.
int32_t runProgram(GlyphZone* twilight, GlyphZone* glyphZone, const uint8_t* code, uint32_t length,
                   HintingGlobals* g, int32_t kind, int32_t* flags);

}  // namespace tq::fonts
