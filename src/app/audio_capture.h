#pragma once
// The sound capture of the drivers' headless runs (tq-play and tq-app
// --audio-capture): the stand-in audio queue records what the mixer plays,
// and each frame step advances that record by the frames of the virtual
// time that passed, so a run's sound is the same on every run, however the
// threads are scheduled. At the end the record is written as a WAV file.

#include <cstdint>
#include <string>

namespace tq {
class SoundMixerOutput;
}

namespace tq::audio_capture {

// Before the player makes its sound output: the queue records instead of
// playing, and the mixer mixes only when a frame step advances the record.
void start();

// `frames` more frames of the capture clock (44,100 a second), mixed
// around the queue's step; `mixer` may be null (nothing plays yet).
void advanceAudioCapture(int64_t frames, SoundMixerOutput* mixer);

// The record as a 44,100 Hz 16-bit stereo WAV file; false when it cannot
// be written.
bool writeAudioCapture(const std::string& path);

}  // namespace tq::audio_capture
