#pragma once
// The host's command-line options. Headless by default.
//   --window              show the screen in an SDL2 window, real-time clock
//   --scenario <file>     scripted input (scenario.h)
//   --capture-dir <dir>   where `capture` lines write their PNG files
//   --open-url <url>      the system hands the application this URL as
//                         it launches (before its first run-loop turn)
//   --open-file <path>    and this file (both may be given again)
//   --launch-notification <key>=<value>
//                         the application is launched by a remote
//                         notification with this entry in its payload
//                         (may be given again; entries keep their order)
//   --pasteboard <type>=<file>
//                         another application left this on the general
//                         pasteboard before the launch: one item whose
//                         value of the type is the file's text (may be
//                         given again for more types of the item)
//   --device WxH[@S]      the device's screen: W x H points (landscape),
//                         S pixels per point (1 to 4, default 1); each
//                         side 1 to 8192 pixels
//   --language CODE       the user's preferred language ("de", "de-AT")
//   --machine NAME        the device's model identifier, as "hw.machine"
//                         answers it ("iPad1,1"; default: uname's machine)
//   --random-seed N       Math.random's sequence fixed by N (0 to 2^32-1)
//   --audio-capture <file>
//                         sound plays into a capture on the host clock
//                         (44,100 frames a second of its time), written to
//                         the file as WAV when the run ends
//   --frame-log <file>    one line per present: its host clock time in
//                         microseconds (frame_log.h)
//   --camera <file>       a capture device showing the YUV4MPEG2 file
//                         (again for more devices, in order)
//   --mic-input <file>    the microphone hears the WAV file
// Arguments the host does not know are left for the application.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tq::standin::host {

struct Options {
  bool window = false;
  std::string scenarioPath;
  std::string captureDir = ".";
  std::vector<std::string> openUrls, openFiles;  // handed over at launch
  // The remote notification that launched the application (its payload's
  // entries), when there is one.
  bool launchedByNotification = false;
  std::vector<std::pair<std::string, std::string>> launchNotification;
  std::vector<std::pair<std::string, std::string>> pasteboardFiles;  // (type, file)
  std::vector<std::string> rest;  // arguments the host did not take, argv[0] first
  bool deviceGiven = false;  // --device: the screen below replaces the profile's
  double deviceWidthPoints = 0, deviceHeightPoints = 0, deviceScale = 1;
  std::string language;      // --language (empty: the profile's)
  std::string machine;       // --machine (empty: the profile's)
  bool randomSeedGiven = false;
  uint32_t randomSeed = 0;   // --random-seed
  std::string audioCapture;  // --audio-capture (empty: sound plays as it would)
  std::string frameLog;      // --frame-log (empty: no log)
  std::string micInput;  // --mic-input file
  std::vector<std::string> cameras;  // --camera files, device order
};

struct OptionsResult {
  bool ok = false;
  Options options;
  std::string error;
};

OptionsResult parseOptions(int argc, const char* const* argv);

// The values of --device, --language and --random-seed, shared by the
// drivers: each false with `error` naming the option and what it wants
// (a long value is quoted only in part).
bool parseDeviceScreen(const std::string& text, double* widthPoints, double* heightPoints, double* scale,
                       std::string* error);
// One language code: a primary tag of 2 to 8 letters, then subtags of 1
// to 8 letters or digits after "-" or "_", 35 characters at most.
bool checkLanguageCode(const std::string& text, std::string* error);
bool parseRandomSeed(const std::string& text, uint32_t* seed, std::string* error);
// A model identifier: 1 to 32 letters, digits and commas.
bool checkMachineName(const std::string& text, std::string* error);

// The options of the running process (set by the application's main).
const Options& hostOptions();
void setHostOptions(const Options& options);

}  // namespace tq::standin::host
