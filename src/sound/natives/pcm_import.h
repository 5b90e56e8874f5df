#pragma once
// The conversion of `loadPCMFromByteArray`: uncompressed "float" or "short"
// samples of any rate from above 1 to 96000 Hz into 16-bit stereo frames at
// 44100 Hz (format word 0x0F) through a 32-tap windowed-sinc interpolator,
// and the checks that precede it.
//
// The byte check counts what the conversion will read: 4 bytes per "float"
// sample, 2 per "short", doubled for stereo, all in 64 bits. It runs before
// the sound's old data is touched, so a short array leaves the sound as it
// was (ArgumentError 2084) instead of ending the conversion half way.
//
// The null checks, the format string (ArgumentError 2005) and the sound's
// fields are the native's; this file knows only bytes and frames.

#include <cstdint>
#include <vector>

namespace tq::sound {

enum class PcmSampleFormat { kFloat, kShort };

struct PcmImportArgs {
  uint32_t samples = 0;
  PcmSampleFormat format = PcmSampleFormat::kShort;
  bool stereo = false;
  double sampleRate = 44100;
  int32_t rootVersion = 0;       // the calling player's root movie version
  uint64_t bytesAvailable = 0;   // from the array's position to its end
  bool bigEndian = true;         // the array's endianness
};

struct PcmImportCheck {
  int32_t error = 0;      // 0, or the ArgumentError number to raise
  bool skip = false;      // too big for content below version 21: return quietly
  int64_t frames = 0;     // output frames at 44100 Hz
  uint64_t inputBytes = 0;
};

// Checks in order: the rate (2084), the size limit (3767 or skip), the
// bytes (2084). A call from version-21 content lowers the limit for the
// rest of the process.
PcmImportCheck checkPcmImport(const PcmImportArgs& args);

// Bytes the conversion reads.
uint64_t pcmImportInputBytes(uint32_t samples, PcmSampleFormat format, bool stereo);

// Interpolation table: phases + 1 rows of 32 taps (the last a copy of row 0);
// 1 phase at 44100, 4 at 11025, 22050 and 88200, 64 at any other rate.
int pcmImportPhases(double sampleRate);
std::vector<float> buildPcmImportTable(double sampleRate);

// Converts `frames` output frames (left, right, native byte order) from
// `in`, which holds pcmImportInputBytes bytes. Outputs after the input runs
// out are silent.
void convertPcmImport(const uint8_t* in, const PcmImportArgs& args, int16_t* out, int64_t frames);

// The same conversion one frame and one tap at a time: the definition the
// blocked path above must match bit for bit (tests compare the two).
void convertPcmImportScalar(const uint8_t* in, const PcmImportArgs& args, int16_t* out, int64_t frames);

// Tests only: the filtered path's float sums (left, right per frame) before
// rounding, from the eight-lane filter or from one frame at a time; for a
// rate the table serves (not 44100).
void pcmImportSumsForTesting(const uint8_t* in, const PcmImportArgs& args, float* sums, int64_t frames,
                             bool vectors);

// Tests only: forgets that version-21 content called.
void resetPcmImportLimitForTesting();

}  // namespace tq::sound
