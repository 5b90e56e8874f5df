/*
 * Turns the tq-play command line into one PlayCommand: run with filled options, show the help, or
 * an error with its message. parsePlayCommand walks the words once from left to right, writing
 * values straight into the command's options and handing sizes, numbers and names to small
 * checking helpers. The first bad word ends the walk through refused, which builds a fresh
 * command, so a half-filled set of options is not returned with an error. Rules that tie several
 * options together are checked after the walk, because options may come in any order. The code
 * prints nothing and opens no files; the texts at the top are plain constants.
 */
#include "app/play_options.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/script2_programs.h"
#include "standin/host/options.h"

namespace tq {

// Adjacent literals join into one string, so each row carries its own newline and the leading
// spaces of a continued row are part of the output.
const char kPlayUsage[] =
    "usage: tq-play [--headless] [--window] [--capture-dir D [--size WxH] [--scale-mode M]] [--frames N]\n"
    "               [--content-scale S] [--full-screen WxH]\n"
    "               [--storage DIR] [--allow-networking M] [--script2-shared-object NAME] [--script2-shared-list NAME] [--script2-connect URI] [--script2-xmlsocket HOST:PORT] [--script2-loadvars URL] [--script2-xml URL] [--script2-load-level N:URL] [--script2-load-variables TARGET:URL] [--script2-local-connection NAME] [--script2-local-deny] [--script2-component-cache] [--script2-capabilities] [--script2-program NAME] [--script2-fileref URL] [--script2-input-listeners[=N]] [--interval MS] [--action-log] [--image-memory] [--cache-log] [--scenario S] [--renderer R]\n"
    "               [--audio-capture F] [--video-capture-dir D]\n"
    "               [--telemetry K=V[,K=V...]] [--debug[=HOST[:PORT]|prompt[:PORT]|listen[:PORT]] [--debugger-settings F]]\n"
    "               [--ca-file F] [--resolve HOST:PORT:ADDRESS]... [--language CODE] [--random-seed N]\n"
    "               [--free-memory BYTES] [--camera FILE]... [--mic-input FILE]\n"
    "               <bundle-dir> <app:-url> [-- ARG...]\n";

// The limits quoted here are typed by hand, not derived from the checks below. A changed bound,
// such as the 8192 in sizeOf or the 3600000 of --interval, has to be changed in this text and in
// the matching refusal message too.
const char kPlayHelp[] =
    "Plays the root movie <app:-url> of the bundle folder <bundle-dir>, stepping\n"
    "frames at 60 Hz on a virtual clock, and prints the frame numbers, trace lines\n"
    "and error reports. \"app:/p\" is p inside the bundle folder, \"app-storage:/p\"\n"
    "p inside the storage folder; no URL reaches a file outside its folder, by its\n"
    "text or through symbolic links. Exit status: 0 played, 1 the root movie did\n"
    "not load, 2 a bad command line, 3 the player aborted. What follows \"--\" after\n"
    "the URL is the application's: the arguments of its first \"invoke\" event.\n"
    "\n"
    "  --headless          no window (the default)\n"
    "  --window            show the frames in a window\n"
    "  --frames N          step N frames (a whole number; default 60)\n"
    "  --capture-dir D     write every presented frame to D as frame_00000.png, ...\n"
    "  --audio-capture F   play sound into a capture on the virtual clock (44,100\n"
    "                      frames a second) and write it to F as a 16-bit stereo WAV\n"
    "  --video-capture-dir D  write each picture a NetStream shows to D as PNG,\n"
    "                      named by stream and stream time (v1_000033.png: the first\n"
    "                      stream's picture of 33 ms); with --audio-capture it also\n"
    "                      prints \"picture v1_000033 at sound frame F\": the\n"
    "                      capture's frame heard as the picture showed\n"
    "  --size WxH          with --capture-dir or --window: frames of W x H pixels\n"
    "                      (1 to 8192 each)\n"
    "  --scale-mode M      with --capture-dir or --window: show-all (default),\n"
    "                      no-border, exact-fit or no-scale\n"
    "  --content-scale S   the display's pixels per point (a number from 1 to 4;\n"
    "                      default 1): without --size the window is the movie's\n"
    "                      size times S in pixels, no-scale content is drawn S times\n"
    "                      larger and the stage's sizes are in points\n"
    "  --full-screen WxH   with --renderer gl or direct: the window is in full screen\n"
    "                      and its drawable is W x H pixels (0 to 8192 each; 0 gives\n"
    "                      it no area); at content scale 1 the view is letterboxed\n"
    "                      into it and the frames are the drawable's size\n"
    "  --language CODE     the user's preferred language (de, en, de-AT, ...):\n"
    "                      what Capabilities.language and languages answer\n"
    "  --random-seed N     Math.random repeats: the main core's sequence from N\n"
    "                      (0 to 4294967295), a worker's from N + its id\n"
    "  --free-memory BYTES the system's free memory as the camera roll's save and\n"
    "                      pick checks read it (default: the available pages)\n"
    "  --storage DIR       the app-storage: folder (default: $XDG_DATA_HOME, else\n"
    "                      ~/.local/share, then the bundle folder's name and\n"
    "                      \"Local Store\")\n"
    "  --allow-networking M  the container's networking setting: all (default),\n"
    "                      internal or none (content outside the application\n"
    "                      then may not navigate, browse, load from URLs or\n"
    "                      open shared objects)\n"
    "  --interval MS       a native script-2 interval of MS ms (1 to 3600000) on\n"
    "                      the virtual clock; prints how often it fired\n"
    "  --image-memory      print the image memory tracker's counts whenever they\n"
    "                      change: \"image memory step S: B bytes in R resources,\n"
    "                      P purged\"\n"
    "  --cache-log         with --capture-dir: one line per step that painted or\n"
    "                      composited cached images: \"cache step S: P painted,\n"
    "                      C composited\" (\", N scrolled\" when scroll windows\n"
    "                      shifted their images instead of painting them,\n"
    "                      \", N partly painted (X pixels)\" when only the part\n"
    "                      of an image a descendant's change touched was\n"
    "                      painted (X image pixels in all),\n"
    "                      \", N filtered in part\" when its one filter ran only\n"
    "                      where that change reaches, \", N painted in view\"\n"
    "                      when images mostly off the window were painted and\n"
    "                      filtered only where they show); and, whenever a cached\n"
    "                      object's surface moved or changed size, a line per\n"
    "                      cached object: \"cache surface step S: NAME image WxH\n"
    "                      at X,Y to X2,Y2\" (stage pixels) or \"NAME uncached\"\n"
    "  --clip-steps NAME   with --interval and --capture-dir: each firing changes\n"
    "                      level 0's clip NAME through its script-2 properties\n"
    "                      (_x 100, _alpha 50, _visible 0, renamed NAME2, copied\n"
    "                      and the copy removed, blendMode and cacheAsBitmap\n"
    "                      set) and prints what it reads back\n"
    "  --filter-steps NAME with --interval and --capture-dir: each firing sets the\n"
    "                      script-2 filters of level 0's clip NAME (a blur, a\n"
    "                      glow, a list of non-filters) and prints what the\n"
    "                      clip's filters read back as\n"
    "  --script2-component-cache  once the movie runs, ask the component cache's\n"
    "                      size, trim it and ask again through the script-2\n"
    "                      system calls 207 and 206 as the root movie:\n"
    "                      \"script-2 component cache: size S, trimmed to T\"\n"
    "  --script2-program NAME  with --interval and --capture-dir: each firing runs\n"
    "                      the next step of a precompiled script-2 program on\n"
    "                      level 0's clip b through _global's natives and prints\n"
    "                      what it reads (\"script-2 program NAME step K: ...\");\n"
    "                      programs: colour, access, stage, draw, loader;\n"
    "                      fileref:URL browses (the scenario's dialog lines\n"
    "                      answer), uploads the picked files to URL's server and\n"
    "                      prints each callback it hears\n"
    "  --script2-fileref URL  the same as --script2-program fileref:URL\n"
    "  --script2-capabilities  with --interval: at its first firing, the root's\n"
    "                      script-2 System.capabilities queried through its\n"
    "                      natives and printed (\"script-2 capabilities: ...\")\n"
    "  --script2-input-listeners[=N]  once the movie runs, the root's script-2\n"
    "                      _global gets \"Mouse\" and \"Key\" broadcasters with N\n"
    "                      listeners each (1 unless given) that print what they\n"
    "                      hear: \"script-2 Mouse.onMouseDown\" (with N: the\n"
    "                      listener's number after it); a Key listener leaves on\n"
    "                      onKeyUp, the first Mouse listener deletes _global.Mouse\n"
    "                      on onMouseUp\n"
    "  --script2-shared-object NAME  once the movie runs, find or make the script-2\n"
    "                      local shared object NAME through that class's native\n"
    "                      entry, add one to its data's count and flush:\n"
    "                      \"script-2 shared object NAME: read R, unflushed U,\n"
    "                      count C, found again B, flush F, size S, disk usage D\";\n"
    "                      then store\n"
    "                      the count unflushed (written at quit)\n"
    "  --script2-local-connection NAME  once the movie runs, a script-2\n"
    "                      LocalConnection connected to NAME receives and\n"
    "                      another sends it \"say\" (1, \"two\"); each onStatus\n"
    "                      level and delivered call is printed, then the\n"
    "                      sender's isPerUser after it tried to change it\n"
    "  --script2-local-deny  the receiver's allowDomain answers false\n"
    "  --script2-connect URI  once the movie runs, a script-2 NetConnection\n"
    "                      connects to URI (with \"extra\" after it) and prints\n"
    "                      what its onStatus hears; once connected it calls\n"
    "                      \"echo\" (\"ping\") with a responder, prints the answer\n"
    "                      and then calls \"drop\"; a remoting gateway (http or\n"
    "                      https) is called \"svc.add\" (1, 2) at once, then\n"
    "                      \"svc.http500\"; the run ends once the connection\n"
    "                      has closed, failed or been rejected\n"
    "  --script2-xmlsocket HOST:PORT  once the movie runs, a script-2 XMLSocket\n"
    "                      connects to HOST:PORT and prints what its onConnect,\n"
    "                      onData and onClose hear; once connected it sends\n"
    "                      \"one\" and \"two\"; the run ends once the socket has\n"
    "                      closed or failed to connect\n"
    "  --script2-loadvars URL  once the movie runs, a script-2 variables loader\n"
    "                      loads URL with its class's load and prints what its\n"
    "                      onData hears, what its onLoad hears after the\n"
    "                      class's onData decoded the text, and its variables;\n"
    "                      the run then ends\n"
    "  --script2-load-level N:URL  once the movie runs, the root movie's own\n"
    "                      request loads the movie URL into level N (0 to\n"
    "                      2147483647), as a script's movie load into \"_levelN\"\n"
    "                      does, and prints \"script-2 load level N URL: queued\"\n"
    "                      (or \"refused\")\n"
    "  --script2-load-variables TARGET:URL  once the movie runs, the root\n"
    "                      movie's own request loads the URL-encoded variables\n"
    "                      of URL into the clip or level TARGET (\"_level0.a\",\n"
    "                      \"_level3\"), as a script's variables load does; when\n"
    "                      the run ends, each member of TARGET's script object\n"
    "                      is printed, sorted, as \"script-2 variables TARGET\n"
    "                      NAME=VALUE\" (\"script-2 variables TARGET: none\"\n"
    "                      when there is no such clip)\n"
    "  --script2-xml URL   once the movie runs, a script-2 XML document loads\n"
    "                      URL with its class's load and prints what its onLoad\n"
    "                      hears, its status and its text; the run then ends\n"
    "  --script2-shared-list NAME  once the movie runs, store by element a list\n"
    "                      holding {n: 1} into the script-2 local object NAME's\n"
    "                      data and flush (unless it holds one), then store n\n"
    "                      again and flush: \"script-2 shared list NAME: made M,\n"
    "                      list held H, object held O, flush F\"\n"
    "  --action-log        print one line per script-2 action record delivered, in\n"
    "                      order: \"action LIST TARGET event E offset O length L\n"
    "                      scope S\" (recorded, never run)\n"
    "  --scenario S        input from the file S, one event a line: \"at MS EVENT\"\n"
    "                      (virtual clock) or \"frame N EVENT\" (after the N-th\n"
    "                      presented frame); EVENT is \"touch down|move|up|cancel\n"
    "                      ID X Y [TAPS]\" (capture pixels; the first touch is the\n"
    "                      mouse), \"key down|up HID-CODE\", \"capture FILE\" (into\n"
    "                      the capture folder), resign, activate, background,\n"
    "                      foreground, quit, ...; '#' comments; a malformed file\n"
    "                      is refused before loading (exit 2)\n"
    "  --renderer R        software|cpu|gl|direct. software (default): frames\n"
    "                      painted into memory and captured from there; cpu: the\n"
    "                      same rasterizer's frames shown through the GL screen\n"
    "                      output and captured from the presented screen (not\n"
    "                      with --window); gl: every frame drawn by the GL\n"
    "                      renderer and read back; direct: the rasterizer's\n"
    "                      frames through a GL texture (gl and direct need\n"
    "                      --capture-dir, not --window)\n"
    "  --telemetry K=V,... stream metrics to a profiler: launch settings such as\n"
    "                      address=HOST:PORT, password=P, CPUCapture=1 (keys as in\n"
    "                      telemetry.cfg); a .telemetry.cfg or telemetry.cfg in\n"
    "                      the bundle folder replaces them\n"
    "  --debug[=T]         debug the movie with a remote debugger: connect to this\n"
    "                      machine (no T), to HOST (port 7935 unless given), to\n"
    "                      the machine typed into the address dialog (prompt;\n"
    "                      port 7935 unless given), or wait on the loopback\n"
    "                      address (listen; port 7936 unless given); the movie\n"
    "                      must allow debugging\n"
    "  --debugger-settings F  with --debug: the debugger's connection settings\n"
    "                      (this machine, the machine, no prompt, listening, the\n"
    "                      port) are read from F before the movie starts, the\n"
    "                      command line's choices written over them, and F is\n"
    "                      rewritten at the end of the run when they changed (the\n"
    "                      machine typed into the address dialog among them)\n"
    "  --ca-file F         https and secure socket servers are verified against\n"
    "                      the authorities in the PEM file F instead of the\n"
    "                      system's (verification stays on; an unreadable file\n"
    "                      is refused, exit 2)\n"
    "  --resolve HOST:PORT:ADDRESS\n"
    "                      HTTP(S) loads of HOST:PORT connect to ADDRESS instead\n"
    "                      of what HOST resolves to (again for more hosts)\n"
    "  --camera FILE       a capture device showing the YUV4MPEG2 file (8-bit 4:2:0\n"
    "                      or mono), looping, at its frame rate on the run's clock\n"
    "                      (again for more devices; a damaged file: exit 2)\n"
    "  --mic-input FILE    the device's microphone hears the WAV file, from when the\n"
    "                      first input starts, on the run's clock (silence after\n"
    "                      its end; a damaged file: exit 2); without it there is\n"
    "                      no microphone\n"
    "  --help              print this help\n"
    "\n"
    "An option's value may also follow it after '=' (--frames=10); \"--\" ends the\n"
    "options.\n";

namespace {

// The most listeners --script2-input-listeners puts on each object.
constexpr int32_t kMaxScript2InputListeners = 1000;

// A whole number 0 .. INT32_MAX written in decimal digits only.
bool wholeNumber(const std::string& text, int32_t* out, bool* tooLarge) {
  *tooLarge = false;
  // The digit loop passes over an empty text without complaint and strtoull would read it as 0, so
  // "--frames=" would count as zero frames without this test.
  if (text.empty()) return false;
  // strtoull skips leading spaces and takes a sign, and "-1" would wrap to a huge value. Checking
  // each character first leaves plain digits only; leading zeros pass, so "007" is 7.
  for (char c : text)
    if (c < '0' || c > '9') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE from
  // elsewhere would otherwise be taken for this number's.
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  // A text that fails here was a proper number, just too big: "2147483648" sets tooLarge, while
  // "12a" returned false earlier with tooLarge still false. The caller can word its refusal by
  // that difference. On either failure *out keeps its old value.
  if (errno == ERANGE || v > uint64_t(INT32_MAX)) {
    *tooLarge = true;
    return false;
  }
  *out = int32_t(v);
  return true;
}

// "WxH", each 1 to 8192 pixels.
bool sizeOf(const std::string& text, int32_t* w, int32_t* h) {
  // The split is at the first 'x'. For "640x480" the parts are "640" and "480"; for "640x480x2"
  // the second part is "480x2", which wholeNumber refuses because of its 'x'. A missing side gives
  // an empty part and is refused as well.
  size_t x = text.find('x');
  if (x == std::string::npos) return false;
  // wholeNumber requires this output, but a side that is too large gets the same answer as any
  // other bad size, so it is not read.
  bool big = false;
  int32_t a = 0, b = 0;
  if (!wholeNumber(text.substr(0, x), &a, &big) || !wholeNumber(text.substr(x + 1), &b, &big)) return false;
  // The outputs are written after both sides have passed, so a refused text leaves the caller's
  // width and height as they were.
  if (a < 1 || b < 1 || a > 8192 || b > 8192) return false;
  *w = a;
  *h = b;
  return true;
}

// A drawable's size: WxH, each 0 to 8192.
bool drawableSizeOf(const std::string& text, int32_t* w, int32_t* h) {
  // Works as sizeOf does, except that a zero side is accepted: "0x600" passes here and fails
  // there. The two ranges are kept in separate functions because --size and --full-screen differ
  // in just that point.
  size_t x = text.find('x');
  if (x == std::string::npos) return false;
  bool big = false;
  int32_t a = 0, b = 0;
  if (!wholeNumber(text.substr(0, x), &a, &big) || !wholeNumber(text.substr(x + 1), &b, &big)) return false;
  if (a < 0 || b < 0 || a > 8192 || b > 8192) return false;
  *w = a;
  *h = b;
  return true;
}

// A content scale: a decimal number from 1 to 4.
bool contentScaleOf(const std::string& text, float* out) {
  // strtod alone would also read "nan", "inf", "1e0", hexadecimal, signs and leading spaces.
  // Limiting the characters to digits and dots shuts all of those out before the conversion.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) return false;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The end pointer catches texts made of permitted characters that are not one number: "1.2.3"
  // stops at the second dot, and "." converts nothing and leaves end at the start. The range
  // includes both ends, so "1" and "4.0" pass and "4.01" does not.
  if (end != text.c_str() + text.size() || !(v >= 1.0 && v <= 4.0)) return false;
  *out = float(v);
  return true;
}

// Names match exactly and with case, so "Show-All" is unknown. On an unknown name *out is
// untouched and the caller words the refusal.
bool scaleModeOf(const std::string& name, PlayOptions::ScaleMode* out) {
  using M = PlayOptions::ScaleMode;
  // A new mode needs a row here, and its name belongs in the help text and in the --scale-mode
  // refusal, which both list the names by hand.
  const struct {
    const char* name;
    M mode;
  } modes[] = {{"show-all", M::kShowAll}, {"no-border", M::kNoBorder}, {"exact-fit", M::kExactFit},
               {"no-scale", M::kNoScale}};
  for (const auto& m : modes)
    if (name == m.name) {
      *out = m.mode;
      return true;
    }
  return false;
}

// The one way errors leave the parser. The command is built anew instead of reusing the caller's,
// so its options hold their defaults whatever had been parsed before the error.
PlayCommand refused(std::string message) {
  PlayCommand c;
  c.kind = PlayCommand::Kind::kError;
  c.error = std::move(message);
  return c;
}

}  // namespace

// Words are judged in order and the first decisive one wins: "--frames x --help" is refused for
// the frames, while "--help --frames x" shows the help. For most options given twice the later
// value replaces the earlier; --camera and --resolve collect theirs, and a second script-2 program
// is refused.
PlayCommand parsePlayCommand(int argc, const char* const* argv) {
  PlayCommand command;
  // An alias into command, so each option stored through it is already in the object returned at
  // the end.
  PlayOptions& o = command.options;
  bool optionsEnd = false;
  // Counts the plain words seen so far: the first is the bundle folder, the second the URL, later
  // ones arguments for the application.
  int positional = 0;
  std::string programOption;  // the spelling a script-2 program was asked by, for its refusals
  // Starts at 1 because argv[0] is the program's own name. The body also advances i itself when an
  // option takes the next word as its value, so that word is not looked at again as an option or a
  // plain word.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Plain words are everything after "--" and, before it, words that do not start with '-'. The
    // length test also makes an empty word and a lone "-" plain words. They may stand between
    // options: "dir --frames 5 app:/a" gives the folder "dir" and the URL "app:/a".
    if (optionsEnd || a.size() < 2 || a[0] != '-') {
      if (positional == 0) {
        o.bundle = a;
      } else if (positional == 1) {
        // The URL is taken as it stands; apart from the empty test after the loop, its form is not
        // checked here.
        o.url = a;
      } else if (optionsEnd) {
        // Reached from the third plain word on, and only after "--". In "dir app:/a -- -x b" the
        // arguments are "-x" and "b"; in "-- dir app:/a b" the first two words still fill the
        // folder and the URL, and "b" is the one argument.
        o.invokeArguments.push_back(a);
      } else {
        // Without "--" a third plain word is more likely a stray value than an argument, for
        // example the 3 in "--script2-input-listeners 3", so it is refused instead of being passed
        // on.
        return refused("unexpected argument '" + a + "' (the bundle folder and the URL are given already)");
      }
      ++positional;
      continue;
    }
    // Just the first "--" gets here. Once optionsEnd is set, the test above takes each word, so a
    // second "--" after the URL is handed to the application as an argument.
    if (a == "--") {
      optionsEnd = true;
      continue;
    }
    // "--name=value" or "--name value".
    std::string name = a, value;
    bool inlineValue = false;
    size_t eq = a.find('=');
    // The cut is at the first '=', so "--telemetry=K=V" gives the name "--telemetry" and the value
    // "K=V". Words with a single dash are not cut: "-h=1" keeps its whole text as name and ends up
    // as an unknown option.
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      // Kept apart from the value's text because "--frames=" has a value that is empty, while
      // "--frames" has none yet and must look at the next word.
      inlineValue = true;
    }
    // For options that are simply on: sets the given field, or returns false and leaves it alone
    // when a value was written, so that "--window=no" is refused instead of switching the window
    // on.
    auto flag = [&](bool& on) {
      if (inlineValue) return false;
      on = true;
      return true;
    };
    if (name == "--help" || name == "-h") {
      if (inlineValue) return refused(name + " takes no value");
      // Returns at once, so the folder and the URL need not be given and the words after it are
      // not examined.
      command.kind = PlayCommand::Kind::kHelp;
      return command;
    }
    // Something for flag to set when the option is --headless, which changes no field and just has
    // to be free of a value.
    bool ignored = false;
    if (name == "--debug") {
      o.debug = true;
      // The value is optional, so it can only follow '='. In "--debug host" the word "host" is a
      // plain word and would become the bundle folder. The target is stored unparsed, and an empty
      // one means no target was named; that is why "--debug=" is refused on the next line.
      o.debugTarget = value;
      if (inlineValue && value.empty()) return refused("--debug= wants HOST[:PORT], prompt[:PORT] or listen[:PORT]");
      continue;
    }
    if (name == "--headless" || name == "--window") {
      if (!flag(name == "--window" ? o.window : ignored)) return refused(name + " takes no value");
      continue;
    }
    if (name == "--interval") {
      // This test and the read after it recur in the options below. The next word is taken as the
      // value whatever it looks like, so "--interval --window" is refused because "--window" is
      // not a number, not because a value is missing.
      if (!inlineValue) {
        if (i + 1 >= argc) return refused(name + " wants a value");
        value = argv[++i];
      }
      bool tooLarge = false;
      // wholeNumber writes into the option directly, which is harmless because a value out of
      // range ends the parse. Refusing 0 matters beyond the range: the checks after the loop read
      // intervalMs == 0 as "no --interval given".
      if (!wholeNumber(value, &o.intervalMs, &tooLarge) || o.intervalMs < 1 || o.intervalMs > 3600000)
        return refused("--interval wants a whole number of ms from 1 to 3600000, got '" + value + "'");
      continue;
    }
    if (name == "--clip-steps") {
      if (!inlineValue) {
        if (i + 1 >= argc) return refused(name + " wants a value");
        value = argv[++i];
      }
      // An empty name would look the same as the option not being given, which is how the later
      // checks read clipSteps. The limit counts bytes, not characters, so a name in UTF-8 may hold
      // fewer than 255 letters.
      if (value.empty() || value.size() > 255) return refused("--clip-steps wants a clip name of 1 to 255 bytes");
      o.clipSteps = value;
      continue;
    }
    if (name == "--filter-steps") {
      if (!inlineValue) {
        if (i + 1 >= argc) return refused(name + " wants a value");
        value = argv[++i];
      }
      // The same bounds as for --clip-steps, and an empty filterSteps likewise stands for "not
      // given" after the loop.
      if (value.empty() || value.size() > 255) return refused("--filter-steps wants a clip name of 1 to 255 bytes");
      o.filterSteps = value;
      continue;
    }
    if (name == "--script2-program") {
      if (!inlineValue) {
        if (i + 1 >= argc) return refused(name + " wants a value");
        value = argv[++i];
      }
      // --script2-program and --script2-fileref fill the same field, so a program that is already
      // set is refused whichever of the two set it, and in either order.
      if (!o.script2Program.empty()) return refused("--script2-fileref runs a script-2 program: give one of the two");
      if (!isScript2Program(value)) return refused("--script2-program wants one of: " + script2ProgramNames());
      o.script2Program = value;
      // Remembered because the needs of a program are checked after the loop, where the field
      // alone no longer tells which option the user typed.
      programOption = name;
      continue;
    }
    if (name == "--script2-fileref") {
      if (!inlineValue) {
        if (i + 1 >= argc) return refused(name + " wants a value");
        value = argv[++i];
      }
      // Tested before the prefix is added; afterwards the field would be "fileref:" and no longer
      // empty, and the missing URL would go unnoticed.
      if (value.empty()) return refused("--script2-fileref wants the URL uploads go to");
      if (!o.script2Program.empty()) return refused("--script2-fileref runs a script-2 program: give one of the two");
      o.script2Program = "fileref:" + value;
      programOption = name;
      continue;
    }
    if (name == "--action-log") {
      if (!flag(o.actionLog)) return refused(name + " takes no value");
      continue;
    }
    if (name == "--image-memory") {
      if (!flag(o.imageMemory)) return refused(name + " takes no value");
      continue;
    }
    if (name == "--cache-log") {
      if (!flag(o.cacheLog)) return refused(name + " takes no value");
      continue;
    }
    if (name == "--script2-local-deny") {
      if (!flag(o.script2LocalDeny)) return refused(name + " takes no value");
      continue;
    }
    if (name == "--script2-component-cache") {
      if (!flag(o.script2ComponentCache)) return refused(name + " takes no value");
      continue;
    }
    if (name == "--script2-capabilities") {
      if (!flag(o.script2Capabilities)) return refused(name + " takes no value");
      continue;
    }
    if (name == "--script2-input-listeners") {
      // Set before looking for a value, so the bare option means one listener on each object. As
      // with --debug, a count is read only after '='; the next word is left for the loop.
      o.script2InputListeners = 1;
      if (!inlineValue) continue;
      // A count of listeners on each object, small enough to print.
      int32_t n = 0;
      bool tooLarge = false;
      // wholeNumber already excludes signs, so the lower bound is there for 0. A number too big
      // for 32 bits also returns false and gets the same message, which quotes the bound from the
      // constant.
      if (!wholeNumber(value, &n, &tooLarge) || n < 1 || n > kMaxScript2InputListeners)
        return refused(name + " wants a count from 1 to " + std::to_string(kMaxScript2InputListeners) + ", got '" +
                       value + "'");
      o.script2InputListeners = n;
      // Records that a count was written, which the number cannot show: "=1" and the bare option
      // both give one listener, but with a count the listeners print their numbers.
      o.script2InputListenersNumbered = true;
      continue;
    }
    // The options that must have a value and are stored by the chain below. A name added here
    // needs its own branch there as well, because the chain's last else takes whatever is left to
    // be --scale-mode. A name with a branch but missing here is refused as unknown.
    const bool takesValue = name == "--frames" || name == "--capture-dir" || name == "--size" ||
                            name == "--scale-mode" || name == "--storage" || name == "--scenario" || name == "--allow-networking" ||
                            name == "--script2-shared-object" || name == "--script2-shared-list" || name == "--script2-connect" ||
                            name == "--script2-xmlsocket" || name == "--script2-loadvars" || name == "--script2-xml" ||
                            name == "--script2-load-level" || name == "--script2-load-variables" ||
                            name == "--script2-local-connection" ||
                            name == "--renderer" || name == "--audio-capture" || name == "--video-capture-dir" ||
                            name == "--telemetry" || name == "--ca-file" || name == "--gl-samples" ||
                            name == "--content-scale" || name == "--full-screen" ||
                            name == "--resolve" || name == "--language" || name == "--random-seed" ||
                            name == "--debugger-settings" ||
                            name == "--free-memory" || name == "--camera" || name == "--mic-input";
    // Judged before a value is fetched, so a mistyped option at the end of the line is called
    // unknown and not said to want a value. The message quotes the word as typed, including any
    // "=value". Single-dash words other than -h end here too.
    if (!takesValue) return refused("unknown option '" + a + "'");
    // An empty inline value counts as given, so "--size= 640x480" does not reach for the next
    // word; the empty text goes to the option's own check.
    if (!inlineValue) {
      if (i + 1 >= argc) return refused(name + " wants a value");
      value = argv[++i];
    }
    if (name == "--frames") {
      bool tooLarge = false;
      // Zero frames is accepted. The tooLarge result picks the message: "3000000000" is told the
      // maximum, while "-5" and "ten" are told that a whole number is wanted.
      if (!wholeNumber(value, &o.frames, &tooLarge))
        return refused(tooLarge ? "--frames wants at most " + std::to_string(INT32_MAX) + ", got '" + value + "'"
                                : "--frames wants a whole number, got '" + value + "'");
    } else if (name == "--capture-dir") {
      // Several checks after the loop treat an empty captureDir as "no --capture-dir", so an empty
      // name must not get through. The folder itself is not looked at here.
      if (value.empty()) return refused("--capture-dir wants a folder name");
      o.captureDir = value;
    } else if (name == "--audio-capture") {
      if (value.empty()) return refused("--audio-capture wants a file name");
      o.audioCapture = value;
    } else if (name == "--video-capture-dir") {
      if (value.empty()) return refused("--video-capture-dir wants a folder name");
      o.videoCaptureDir = value;
    } else if (name == "--debugger-settings") {
      if (value.empty()) return refused("--debugger-settings wants a file name");
      o.debuggerSettings = value;
    } else if (name == "--scenario") {
      if (value.empty()) return refused("--scenario wants a file name");
      o.scenario = value;
    } else if (name == "--telemetry") {
      // A shallow test: one '=' anywhere is enough, so "a=1,b" passes. The text is stored whole,
      // without being split into its pairs.
      if (value.empty() || value.find('=') == std::string::npos)
        return refused("--telemetry wants key=value[,key=value...], got '" + value + "'");
      o.telemetry = value;
    } else if (name == "--renderer") {
      // Stored as text and compared as text again after the loop, so a new renderer has to be
      // added here and considered in each of those checks.
      if (value != "software" && value != "cpu" && value != "gl" && value != "direct")
        return refused("--renderer wants software, cpu, gl or direct, got '" + value + "'");
      o.renderer = value;
    } else if (name == "--gl-samples") {
      // Compared as text, so only these two spellings pass; "04" is refused although its number
      // would be 4.
      if (value != "0" && value != "4") return refused("--gl-samples wants 0 or 4, got '" + value + "'");
      o.glSamples = value == "4" ? 4 : 0;
    } else if (name == "--ca-file") {
      if (value.empty()) return refused("--ca-file wants a file name");
      o.caFile = value;
    } else if (name == "--mic-input") {
      if (value.empty()) return refused("--mic-input wants a file name");
      o.micInput = value;
    } else if (name == "--camera") {
      if (value.empty()) return refused("--camera wants a file name");
      // Each --camera adds a device, in the order given, instead of replacing the one before.
      o.cameras.push_back(value);
    } else if (name == "--resolve") {
      // Cuts at the first two colons and leaves the rest as the address, which may then hold
      // colons of its own. In "a.test:443:::1" the colons are at 6 and 10, the port is "443" and
      // the address "::1".
      const size_t first = value.find(':');
      const size_t second = first == std::string::npos ? first : value.find(':', first + 1);
      const std::string port = second == std::string::npos ? "" : value.substr(first + 1, second - first - 1);
      int32_t number = 0;
      bool tooLarge = false;
      // The order of the tests matters: a missing second colon is caught before second + 1 is
      // worked out, where npos + 1 would wrap to 0 and pass as a position inside the text. A first
      // colon at 0 means an empty host, and nothing after the second an empty address.
      if (first == 0 || second == std::string::npos || second + 1 >= value.size() ||
          !wholeNumber(port, &number, &tooLarge) || number < 1 || number > 65535)
        return refused("--resolve wants HOST:PORT:ADDRESS, got '" + value + "'");
      // The whole text is kept, not the parts; the port was read just to check it.
      o.resolve.push_back(value);
    } else if (name == "--script2-shared-object") {
      if (value.empty()) return refused("--script2-shared-object wants a name");
      o.script2SharedObject = value;
    } else if (name == "--script2-local-connection") {
      if (value.empty()) return refused("--script2-local-connection wants a name");
      o.script2LocalConnection = value;
    } else if (name == "--script2-connect") {
      if (value.empty()) return refused("--script2-connect wants a URI");
      o.script2Connect = value;
    } else if (name == "--script2-loadvars") {
      if (value.empty()) return refused("--script2-loadvars wants a URL");
      o.script2LoadVars = value;
    } else if (name == "--script2-load-level") {
      // The first colon ends the level, so the URL may contain more: "2:app:/b" gives level 2 and
      // the URL "app:/b". Without a colon the number stays empty, which the check below refuses
      // first.
      const size_t colon = value.find(':');
      const std::string number = colon == std::string::npos ? std::string() : value.substr(0, colon);
      char* end = nullptr;
      errno = 0;
      // An empty number skips strtol and leaves end null. That is why the condition asks
      // number.empty() before it reads *end.
      const long level = number.empty() ? -1 : std::strtol(number.c_str(), &end, 10);
      // strtol stops at the first foreign character, so *end catches "2x", and errno catches a
      // number too big for long. The comparison with INT32_MAX is still needed where long has 64
      // bits. The digit test refuses a sign or leading space that strtol would accept, such as
      // "+2"; its cast is there because isdigit is undefined for negative char values.
      if (number.empty() || *end || errno || level < 0 || level > INT32_MAX || colon + 1 >= value.size() ||
          !std::isdigit(static_cast<unsigned char>(number[0])))
        return refused("--script2-load-level wants N:URL (N from 0 to 2147483647)");
      o.script2LoadLevel = int32_t(level);
      o.script2LoadLevelUrl = value.substr(colon + 1);
    } else if (name == "--script2-load-variables") {
      const size_t colon = value.find(':');
      // The first colon divides here too: "_level0.a:app:/v" gives the target "_level0.a" and the
      // URL "app:/v". Both sides must be non-empty; whether the target exists is not known at this
      // point.
      if (colon == std::string::npos || colon == 0 || colon + 1 >= value.size())
        return refused("--script2-load-variables wants TARGET:URL");
      o.script2VariablesTarget = value.substr(0, colon);
      o.script2VariablesUrl = value.substr(colon + 1);
    } else if (name == "--script2-xml") {
      if (value.empty()) return refused("--script2-xml wants a URL");
      o.script2Xml = value;
    } else if (name == "--script2-xmlsocket") {
      // The last colon, unlike in --resolve, because here the port stands at the end. A host with
      // colons stays whole: in "::1:8080" the cut is at 3, giving the host "::1" and the port
      // 8080.
      const size_t colon = value.rfind(':');
      int32_t number = 0;
      bool tooLarge = false;
      if (colon == std::string::npos || colon == 0 || !wholeNumber(value.substr(colon + 1), &number, &tooLarge) ||
          number < 1 || number > 65535)
        return refused("--script2-xmlsocket wants HOST:PORT, got '" + value + "'");
      o.script2XmlSocket = value;
    } else if (name == "--script2-shared-list") {
      if (value.empty()) return refused("--script2-shared-list wants a name");
      o.script2SharedList = value;
    } else if (name == "--allow-networking") {
      // The modes are kept as the numbers 0, 1 and 2, going from the most open setting to the most
      // closed. Other words are refused, so a typing error cannot leave the default in force
      // unnoticed.
      if (value == "all") o.networkingMode = 0;
      else if (value == "internal") o.networkingMode = 1;
      else if (value == "none") o.networkingMode = 2;
      else return refused("--allow-networking wants all, internal or none, got '" + value + "'");
    } else if (name == "--language") {
      std::string error;
      // The host library decides which codes are valid, and the text it puts in error becomes the
      // refusal. parseRandomSeed is used the same way further down.
      if (!standin::host::checkLanguageCode(value, &error)) return refused(error);
      o.language = value;
    } else if (name == "--free-memory") {
      char* end = nullptr;
      errno = 0;
      const long long bytes = std::strtoll(value.c_str(), &end, 10);
      // The empty test is needed because strtoll leaves end at the terminating zero of an empty
      // text, which would pass as 0 bytes. A suffix as in "64k" is caught by *end, and errno
      // catches numbers beyond long long. Amounts above the 32-bit limit of wholeNumber are
      // allowed here.
      if (value.empty() || *end || errno || bytes < 0) return refused("--free-memory wants a number of bytes, got '" + value + "'");
      o.freeMemory = bytes;
    } else if (name == "--random-seed") {
      std::string error;
      if (!standin::host::parseRandomSeed(value, &o.randomSeed, &error)) return refused(error);
      // A seed of 0 is a valid choice, so the number alone cannot tell whether one was given.
      o.randomSeedGiven = true;
    } else if (name == "--storage") {
      if (value.empty()) return refused("--storage wants a folder name");
      o.storage = value;
    } else if (name == "--content-scale") {
      if (!contentScaleOf(value, &o.contentScale))
        return refused("--content-scale wants a number from 1 to 4, got '" + value + "'");
    } else if (name == "--full-screen") {
      if (!drawableSizeOf(value, &o.drawableWidth, &o.drawableHeight))
        return refused("--full-screen wants WxH, each 0 to 8192 pixels, got '" + value + "'");
      // A separate flag is needed because "0x0" is a valid drawable size, so the two numbers
      // cannot show whether the option was used.
      o.fullScreen = true;
    } else if (name == "--size") {
      if (!sizeOf(value, &o.width, &o.height))
        return refused("--size wants WxH, each 1 to 8192 pixels, got '" + value + "'");
      o.sizeGiven = true;
    } else {
      // The last else stands for --scale-mode without naming it, which holds only as long as every
      // other name in takesValue has a branch above.
      if (!scaleModeOf(value, &o.scaleMode))
        return refused("--scale-mode wants show-all, no-border, exact-fit or no-scale, got '" + value + "'");
      // --scale-mode sets this as --size does, since both need a capture folder or a window. The
      // flag therefore means that either was given, and does not prove that width and height were
      // set.
      o.sizeGiven = true;
    }
  }
  // From here on the options are checked against each other, which has to wait for the whole line:
  // "--size 640x480 --window" and "--window --size 640x480" are both fine. The first broken rule
  // gives the message.
  if (positional == 0) return refused("missing the bundle folder and the movie's URL");
  if (positional == 1) return refused("missing the movie's URL after the bundle folder");
  // An empty word counts as a plain word in the loop, so the count can reach two with an empty
  // folder name or URL, for instance from an unset shell variable in quotes.
  if (o.bundle.empty()) return refused("the bundle folder's name is empty");
  if (o.url.empty()) return refused("the movie's URL is empty");
  if (o.sizeGiven && o.captureDir.empty() && !o.window)
    return refused("--size and --scale-mode need --capture-dir or --window");
  // An interval of 0 means that none was given, since the option itself refuses 0. The steps run
  // at the interval's firings, so without one they would not happen.
  if (!o.clipSteps.empty() && (o.intervalMs == 0 || o.captureDir.empty()))
    return refused("--clip-steps needs --interval and --capture-dir");
  if (o.script2Capabilities && o.intervalMs == 0) return refused("--script2-capabilities needs --interval");
  // --clip-steps, --filter-steps and the script-2 programs each act at every firing, and no two of
  // them may be combined. This check covers the first pair, and the next one covers a program with
  // either of them.
  if (!o.filterSteps.empty() && (o.intervalMs == 0 || o.captureDir.empty() || !o.clipSteps.empty()))
    return refused("--filter-steps needs --interval and --capture-dir, and no --clip-steps");
  if (!o.script2Program.empty() &&
      (o.intervalMs == 0 || o.captureDir.empty() || !o.clipSteps.empty() || !o.filterSteps.empty()))
    return refused(programOption + " needs --interval and --capture-dir, and no --clip-steps or --filter-steps");
  if (o.renderer == "cpu" && o.window)
    return refused("--renderer cpu shows frames through the GL screen, not with --window");
  // The software renderer and cpu do not need a capture folder by these checks; gl and direct do,
  // and cannot show a window.
  if ((o.renderer == "gl" || o.renderer == "direct") && (o.window || o.captureDir.empty()))
    return refused("--renderer " + o.renderer + " draws headless frames: it needs --capture-dir, not --window");
  // Any gl or direct run that gets this far has passed the check above, so --full-screen also
  // implies a capture folder and no --window.
  if (o.fullScreen && o.renderer != "gl" && o.renderer != "direct")
    return refused("--full-screen needs --renderer gl or direct");
  if (!o.debuggerSettings.empty() && !o.debug) return refused("--debugger-settings needs --debug");
  // The kind is set to run only here, after every check has passed; each earlier return carries
  // help or an error instead.
  command.kind = PlayCommand::Kind::kRun;
  return command;
}

}  // namespace tq
