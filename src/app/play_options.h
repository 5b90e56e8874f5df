#pragma once
// tq-play's command line: the options as a struct and the parse that gives
// them, a help request, or the one line that says what is wrong with it.

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

struct PlayOptions {
  enum class ScaleMode { kShowAll, kNoBorder, kExactFit, kNoScale };

  bool window = false;    // --window: show the frames in a window
  int32_t frames = 60;    // --frames N: ticks stepped
  std::string captureDir; // --capture-dir D: a PNG per presented frame
  bool sizeGiven = false; // --size or --scale-mode was given
  int32_t width = 0;      // --size WxH (0: the movie's own size)
  int32_t height = 0;
  ScaleMode scaleMode = ScaleMode::kShowAll;  // --scale-mode M
  float contentScale = 1.0f;  // --content-scale S: the display's pixels per point
  bool fullScreen = false;    // --full-screen WxH: the window in full screen,
  int32_t drawableWidth = 0;  // its drawable W x H pixels (0: no area)
  int32_t drawableHeight = 0;
  int32_t intervalMs = 0; // --interval MS: a counted native script-2 interval (0: none)
  std::string clipSteps;   // --clip-steps NAME: the interval changes level 0's clip NAME
  std::string filterSteps; // --filter-steps NAME: the interval sets the filters of level 0's clip NAME
  std::string script2Program;  // --script2-program NAME: the interval runs a program's steps on level 0's clip b
  std::string script2SharedObject;  // --script2-shared-object NAME: counted in a script-2 local object
  std::string script2Connect;       // --script2-connect URI: a script-2 NetConnection to URI
  std::string script2XmlSocket;     // --script2-xmlsocket HOST:PORT: a script-2 XMLSocket to HOST:PORT
  std::string script2LoadVars;      // --script2-loadvars URL: a script-2 variables load of URL
  std::string script2Xml;           // --script2-xml URL: a script-2 XML document's load of URL
  int32_t script2LoadLevel = -1;    // --script2-load-level N:URL: the level a movie load goes into (-1: none)
  std::string script2LoadLevelUrl;  // and the movie's URL
  std::string script2VariablesTarget;  // --script2-load-variables TARGET:URL: the clip or level
  std::string script2VariablesUrl;     // and the variables' URL
  std::string script2LocalConnection;  // --script2-local-connection NAME: a receiver and a sender on NAME
  bool script2LocalDeny = false;       // --script2-local-deny: the receiver's allowDomain answers false
  std::string script2SharedList;    // --script2-shared-list NAME: a list stored in a script-2 local object
  std::string storage;    // --storage DIR: the app-storage: folder (empty: the default)
  int32_t networkingMode = 0;  // --allow-networking all|internal|none: 0, 1, 2
  std::string bundle;     // the bundle folder ("app:/")
  std::string url;        // the root movie's URL
  bool actionLog = false; // --action-log: one line per delivered action record
  bool imageMemory = false; // --image-memory: the image memory tracker's counts as they change
  bool cacheLog = false;    // --cache-log: cached images painted and composited per step
  bool script2ComponentCache = false;  // --script2-component-cache: its size and trim through script-2
  bool script2Capabilities = false;  // --script2-capabilities: System.capabilities through its natives at --interval
  // --script2-input-listeners[=N]: N script-2 Mouse and Key listeners (0: none) print
  int script2InputListeners = 0;
  bool script2InputListenersNumbered = false;  // N was given: each prints its number
  std::string scenario;   // --scenario S: input events by step (play.cpp)
  std::string renderer = "software";  // --renderer software|cpu|gl|direct
  int32_t glSamples = 4;              // --gl-samples
  std::string audioCapture;  // --audio-capture F: the mixed output as a WAV file
  std::string videoCaptureDir;  // --video-capture-dir D: each picture a NetStream shows
  std::string telemetry;  // --telemetry key=value[,...]: the profiler's launch settings
  bool debug = false;     // --debug[=T]: the remote debugger (T: host[:port], listen[:port])
  std::string debugTarget;
  std::string debuggerSettings;  // --debugger-settings F: the connection settings kept between runs
  std::string caFile;     // --ca-file F: the authorities that verify https servers
  // --resolve HOST:PORT:ADDRESS (again for more): HTTP loads of HOST:PORT
  // connect to ADDRESS, so tests can serve any host name on loopback.
  std::vector<std::string> resolve;
  std::string micInput;  // --mic-input F.wav: what the host's microphone hears
  std::vector<std::string> cameras;  // --camera FILE (again for more): capture devices, in order
  std::string language;   // --language CODE: the user's preferred language (empty: the profile's)
  bool randomSeedGiven = false;  // --random-seed N: Math.random repeats from N
  int64_t freeMemory = -1;       // --free-memory BYTES (-1: the system's)
  uint32_t randomSeed = 0;
  std::vector<std::string> invokeArguments;  // after "--": the first invoke event's arguments
};

struct PlayCommand {
  enum class Kind { kRun, kHelp, kError };
  Kind kind = Kind::kError;
  PlayOptions options;
  std::string error;  // for kError: what is wrong, naming the argument
};

PlayCommand parsePlayCommand(int argc, const char* const* argv);

// The one-line synopsis (for errors) and the whole help (for --help).
extern const char kPlayUsage[];
extern const char kPlayHelp[];

}  // namespace tq
