// tq-play streaming telemetry to a loopback profiler: a Python receiver with
// its own AMF3 decoder (testdata/telemetry_profiler.py) logs every record as
// a JSON line and sends commands; the movies come from the writer, with an
// EnableTelemetry tag without a digest, with the right one and a wrong one.
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "surface/image/golden_png_test_support.h"
#include "movie_writer.h"
#include "net/rtmp/tag_file_peer.h"
#include "platform/crypto/digest.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace telemetrydoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace workerdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace cubedoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace ctx3ddoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace svideodoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using moviewriter::MovieWriter;

std::vector<uint8_t> sha256(const std::string& text) {
  std::vector<uint8_t> d(32);
  computeDigest(*findDigestAlgorithm("SHA-256"), text.data(), text.size(), d.data());
  return d;
}

// A movie of `frames` empty frames whose first frame carries the tag; a
// tag of nullptr digest has no password.
std::vector<uint8_t> telemetryMovie(const std::vector<uint8_t>* digest, int frames = 400) {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, uint16_t(frames)).fileAttributes(0);
  moviewriter::TagBody b;
  b.u16(0);
  if (digest) b.bytes(*digest);
  w.tag(93, b);
  for (int i = 0; i < frames; ++i) w.showFrame();
  w.end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// A script-2 movie's writer after its header and an EnableTelemetry tag
// without a digest.
MovieWriter taggedMovie(int32_t twips, uint16_t frames) {
  MovieWriter w(14);
  w.frameHeader(0, twips, 0, twips, 60 << 8, frames).fileAttributes(0);
  moviewriter::TagBody b;
  b.u16(0);
  w.tag(93, b);
  return w;
}

// A script-3 movie whose document class (tq.telemetrydoc.Doc) uses the
// Telemetry class; its first frame starts the detailed metrics.
std::vector<uint8_t> telemetryDocMovie(bool enableTag = true, const std::vector<uint8_t>* digest = nullptr,
                                       const char* documentClass = "tq.telemetrydoc.Doc") {
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  moviewriter::TagBody b;
  b.u16(0);
  if (digest) b.bytes(*digest);
  if (enableTag) w.tag(93, b);
  w.doScriptBlock(0, "", testing::recordStubOf(telemetrydoc::gen::kRecord));
  w.symbolClass({{0, documentClass}});
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// A main movie that runs a worker (tq.workerdoc.Echo) from its own
// binary data: the worker answers one message and is terminated.
std::vector<uint8_t> workerMovie() {
  MovieWriter worker(14);
  worker.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  worker.doScriptBlock(0, "", testing::recordStubOf(workerdoc::gen::kRecord));
  worker.symbolClass({{0, "tq.workerdoc.Echo"}});
  worker.showFrame().showFrame().end();
  MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8);
  w.doScriptBlock(0, "", testing::recordStubOf(workerdoc::gen::kRecord));
  moviewriter::TagBody b;
  b.u16(40).u32(0).bytes(worker.file(moviewriter::BodyForm::kPlain));
  w.tag(87, b);
  w.symbolClass({{0, "tq.workerdoc.Main"}, {40, "tq.workerdoc.WorkerMovie"}});
  w.showFrame().showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// A one-frame movie of `side` x `side` pixels whose document class is
// `documentClass` from the precompiled `record`, with an EnableTelemetry tag.
std::vector<uint8_t> telemetryDocMovie(int32_t side, const pc::AotAbcInfo& record, const char* documentClass,
                                       uint8_t version = 14) {
  MovieWriter w(version);
  w.frameHeader(0, side * 20, 0, side * 20, 30 << 8, 1).fileAttributes(8);
  moviewriter::TagBody b;
  b.u16(0);
  w.tag(93, b);
  w.doScriptBlock(0, "", testing::recordStubOf(record));
  w.symbolClass({{0, documentClass}});
  w.showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

// The 3D movie (tq.ctx3ddoc.Doc: instanced draws, colour outputs and
// read-backs): its calls are the 3D category's.
std::vector<uint8_t> context3DMovie() { return telemetryDocMovie(64, ctx3ddoc::gen::kRecord, "tq.ctx3ddoc.Doc"); }

// The rotating cube (tq.cubedoc.Doc), which drops buffers, programs and
// textures without disposing them and asks for a collection.
std::vector<uint8_t> cubeMovie() { return telemetryDocMovie(256, cubedoc::gen::kRecord, "tq.cubedoc.Doc"); }

// The stage video document (tq.svideodoc.Doc): it places the stage's video
// plane and plays app:/clip.kdv on it (content above version 25: older
// content gets no plane).
std::vector<uint8_t> stageVideoMovie() {
  return telemetryDocMovie(320, svideodoc::gen::kRecord, "tq.svideodoc.Doc", 26);
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// One logged record: its class and its members' JSON text.
struct Record {
  std::string cls, line;
  std::string name() const { return field("name"); }
  // The raw JSON text of a member (strings without their quotes).
  std::string field(const std::string& key) const {
    size_t at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return "";
    at += key.size() + 4;
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    size_t end = line.find_first_of(",}", at);
    return line.substr(at, end - at);
  }
};

// The capabilities query string of tq-play's platform for a version-14
// root movie: the default device profile's landscape screen and density,
// the host's machine in the os, the maker's name for that version.
std::string expectedCapabilities() {
  utsname host{};
  if (::uname(&host) != 0) return "";
  return std::string("A=t&SA=t&SV=t&EV=t&MP3=t&AE=t&VE=t&ACC=f&PR=f&SP=f&SB=f&DEB=f&V=IOS%2051%2C1%2C3%2C6"
                     "&M=Kelvo%20iOS&R=1280x800&COL=color&AR=1&OS=iPhone%20OS%2016.0%20") +
         host.machine + "&ARCH=ARM&L=en&IME=false&PR32=false&PR64=true&CAS=64&LS=en&PT=Desktop&AVD=f&LFD=f&WD=t&TLS=t"
                        "&ML=5.1&DP=132";
}

class PlayTelemetryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("tq-play-telemetry-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "app");
  }
  void TearDown() override {
    if (!std::getenv("TQ_KEEP_TELEMETRY_DIR")) fs::remove_all(dir);
  }

  void put(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Starts the receiver with the requests, runs tq-play against it and
  // answers the logged records. Nothing here waits on a clock: the port is
  // there once the receiver wrote it (or it ended), and the log is whole
  // once the receiver, which writes it after the player closed the
  // connection, has exited.
  static std::vector<Record> readLog(const fs::path& log) {
    std::vector<Record> records;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      Record r;
      r.line = line;
      size_t at = line.find("\"class\": \"") + 10;
      r.cls = line.substr(at, line.find('"', at) - at);
      records.push_back(r);
    }
    return records;
  }

  std::vector<Record> run(const std::string& movie, const std::string& settings,
                          const std::vector<std::string>& requests, int frames = 300, std::string* out = nullptr,
                          const std::string& options = "") {
    fs::path portFile = dir / "port", log = dir / "log.jsonl";
    fs::remove(portFile);
    fs::remove(log);
    std::vector<std::string> args = {"python3", TQ_PROFILER_PY, portFile.string(), log.string()};
    args.insert(args.end(), requests.begin(), requests.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t receiver = ::fork();
    if (receiver < 0) return {};
    if (receiver == 0) {
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    bool ended = false;
    int receiverStatus = 0;
    while (!fs::exists(portFile)) {
      if (::waitpid(receiver, &receiverStatus, WNOHANG) == receiver) {
        ended = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string port = slurp(portFile);
    EXPECT_FALSE(port.empty());
    std::string play = "'" + std::string(TQ_PLAY_PATH) + "' --headless " + options + " --frames " + std::to_string(frames) +
                       " --telemetry 'address=127.0.0.1:" + port + (settings.empty() ? "" : "," + settings) + "' '" +
                       (dir / "app").string() + "' 'app:/" + movie + "' > '" + (dir / "out.txt").string() + "' 2>&1";
    int raw = std::system(play.c_str());
    status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (out) *out = slurp(dir / "out.txt");
    if (!ended) ::waitpid(receiver, &receiverStatus, 0);
    return readLog(log);
  }

  static std::vector<std::string> values(const std::vector<Record>& rs, const std::string& name) {
    std::vector<std::string> out;
    for (const Record& r : rs) {
      if (r.cls == ".value" && r.name() == name) out.push_back(r.field("value"));
    }
    return out;
  }
  // The values of a name's ".spanValue" records added up.
  static uint64_t sumOf(const std::vector<Record>& rs, const std::string& name) {
    uint64_t sum = 0;
    for (const Record& r : rs)
      if (r.cls == ".spanValue" && r.name() == name) sum += std::stoull(r.field("value"));
    return sum;
  }
  static size_t count(const std::vector<Record>& rs, const std::string& cls, const std::string& name) {
    size_t n = 0;
    for (const Record& r : rs) n += r.cls == cls && r.name() == name;
    return n;
  }

  fs::path dir;
  int status = -1;
};

// The commands reach the player whenever the receiver gets to send them,
// so the run ends on events, not on a frame count: once the player has
// sent 101 frame spans the receiver asks the document's "quit" handler to
// end it (the frame count only bounds a run whose profiler never answers).
TEST_F(PlayTelemetryTest, StreamsHeaderCategoriesMemoryAndAnswersCommands) {
  std::vector<uint8_t> digest = sha256("secret");
  put("app/right.qpv", telemetryDocMovie(true, &digest, "tq.telemetrydoc.GatedDoc"));
  std::string out;
  ::setenv("GLINT_ENABLE_EXIT", "1", 1);  // the quit handler's System.exit
  auto rs = run("right.qpv", "password=secret,CPUCapture=1,SamplerEnabled=1,DisplayObjectCapture=1",
                {R"({"method": ".spanThreshold.set", "params": [0], "id": 1})", R"({"method": "begin", "params": []})",
                 R"({"method": ".bufferLength.get", "params": [], "id": 2})",
                 R"({"method": ".metric.isEnabled", "params": [".x"], "id": 3})",
                 R"({"method": ".player.gc", "params": [], "id": 4})",
                 R"({"method": ".snapshot.get", "params": [], "id": 5})",
                 R"({"method": ".bufferLength.set", "params": [1.5], "id": 6})",
                 R"({"spans": {"name": ".tlm.doplay", "count": 101}, "method": "quit", "params": []})"},
                100000, &out);
  ASSERT_EQ(status, 0) << out;
  ASSERT_GT(rs.size(), 10u) << out;
  for (const Record& r : rs) ASSERT_NE(r.cls, "!error") << r.line;
  // The document's two bitmaps on its second frame: each made with the
  // session's next id and shown as a region metric of its size; the draw
  // a span over the clip with the target's id (displayobjects is on here).
  std::vector<std::string> made, draws, copies;
  for (const Record& r : rs) {
    if (r.name() == ".player.bitmapdata") made.push_back(r.line);
    if (r.name() == ".rend.bitmapdata.draw") draws.push_back(r.cls + " " + r.line);
    if (r.name() == ".rend.bitmapdata.copypixels") copies.push_back(r.cls + " " + r.line);
  }
  ASSERT_EQ(made.size(), 3u) << out;
  EXPECT_NE(made[0].find(R"("members": {"xmin": 0, "xmax": 4, "ymin": 0, "ymax": 4, "id": 1}})"), std::string::npos)
      << made[0];
  EXPECT_NE(made[1].find(R"("members": {"xmin": 0, "xmax": 8, "ymin": 0, "ymax": 8, "id": 2}})"), std::string::npos)
      << made[1];
  ASSERT_EQ(draws.size(), 2u) << out;
  EXPECT_NE(draws[0].find(".spanValue "), std::string::npos) << draws[0];
  EXPECT_NE(draws[0].find(R"("value": {"class": ".bitmapDataRegion", "members": {"xmin": 1, "xmax": 5, "ymin": 2, )"
                          R"("ymax": 7, "id": 2}})"),
            std::string::npos)
      << draws[0];
  // A copy: the source's rectangle at the destination point, unclipped,
  // with the target's id.
  ASSERT_EQ(copies.size(), 1u) << out;
  EXPECT_NE(copies[0].find(".spanValue "), std::string::npos) << copies[0];
  EXPECT_NE(copies[0].find(R"("value": {"class": ".bitmapDataRegion", "members": {"xmin": 6, "xmax": 10, "ymin": -1, )"
                           R"("ymax": 3, "id": 2}})"),
            std::string::npos)
      << copies[0];
  // The document's own square, painted once: its region names the
  // document's class and the root's instance name. Drawn into the third
  // bitmap on the second frame, it is a region of that bitmap's pixels,
  // unchanged since the stage reported it.
  std::vector<std::string> regions;
  for (const Record& r : rs)
    if (r.cls == ".spanValue" && r.name() == ".rend.update.object" &&
        r.line.find(R"("symbolname": "tq.telemetrydoc::GatedDoc")") != std::string::npos)
      regions.push_back(r.line);
  ASSERT_EQ(regions.size(), 2u) << out;
  EXPECT_NE(regions[0].find(R"("xmin": 0, "xmax": 20, "ymin": 0, "ymax": 20, "name": "root1", )"
                            R"("symbolname": "tq.telemetrydoc::GatedDoc", "modified": true)"),
            std::string::npos)
      << regions[0];
  EXPECT_NE(regions[1].find(R"("xmin": 5, "xmax": 25, "ymin": 6, "ymax": 26, "name": "root1", )"
                            R"("symbolname": "tq.telemetrydoc::GatedDoc", "modified": false)"),
            std::string::npos)
      << regions[1];
  // The header, in order.
  EXPECT_EQ(rs[0].name(), ".tlm.version");
  EXPECT_EQ(rs[0].field("value"), "3,2");
  EXPECT_EQ(rs[1].name(), ".tlm.meta");
  EXPECT_EQ(rs[2].name(), ".tlm.date");
  EXPECT_EQ(values(rs, ".player.version"), std::vector<std::string>{"51,1,3,6"});
  // The root movie's version and the capabilities query string once its
  // header is read, before its first frame's tag starts the detailed
  // metrics: the server string of the platform's device facts.
  EXPECT_EQ(values(rs, ".player.scriptplayerversion"), std::vector<std::string>{"14"});
  EXPECT_EQ(values(rs, ".platform.capabilities"), std::vector<std::string>{expectedCapabilities()});
  size_t versionAt = rs.size(), startAt = rs.size();
  for (size_t i = 0; i < rs.size(); ++i) {
    if (rs[i].name() == ".player.scriptplayerversion") versionAt = i;
    if (rs[i].name() == ".tlm.detailedMetrics.start") startAt = i;
  }
  EXPECT_LT(versionAt, startAt);
  // The sampler stays unavailable although the settings enable it: it is
  // announced so, disabled, and never started.
  EXPECT_EQ(values(rs, ".tlm.category.unavailable"), std::vector<std::string>{"sampler"});
  auto enabled = values(rs, ".tlm.category.enable");
  EXPECT_EQ(std::find(enabled.begin(), enabled.end(), "sampler"), enabled.end());
  auto disabled = values(rs, ".tlm.category.disable");
  EXPECT_NE(std::find(disabled.begin(), disabled.end(), "sampler"), disabled.end());
  auto started = values(rs, ".tlm.category.start");
  EXPECT_EQ(started, (std::vector<std::string>{"cpu", "customMetrics", "displayobjects"}));
  EXPECT_EQ(count(rs, ".value", ".sampler.sample"), 0u);
  EXPECT_EQ(values(rs, ".tlm.detailedMetrics.start"), std::vector<std::string>{"true"});
  // Memory metrics only on change.
  std::map<std::string, std::string> last;
  size_t memory = 0;
  for (const Record& r : rs) {
    if (r.cls != ".value" || r.name().rfind(".mem.", 0) != 0) continue;
    ++memory;
    EXPECT_NE(last[r.name()], r.field("value")) << r.name() << " repeated";
    last[r.name()] = r.field("value");
  }
  EXPECT_GT(memory, 3u);
  EXPECT_TRUE(last.count(".mem.total"));
  EXPECT_TRUE(last.count(".mem.telemetry.overhead"));
  EXPECT_FALSE(last.count(".mem.bitmap.image"));  // nothing tracked: never sent
  // CPU use is sampled on the session's own (real) clock, so how many
  // samples a run holds is no measure here; each one is a figure, sent
  // only when it changed.
  std::string lastCpu;
  for (const std::string& v : values(rs, ".player.cpu")) {
    EXPECT_GE(std::strtod(v.c_str(), nullptr), 0.0) << v;
    EXPECT_NE(v, lastCpu) << "repeated";
    lastCpu = v;
  }
  // Frame spans once the threshold is 0, and the collection ".player.gc"
  // asked for, timed by the collector.
  EXPECT_GT(count(rs, ".span", ".tlm.doplay"), 100u);
  EXPECT_GE(count(rs, ".span", ".gc.Collect"), 1u);
  // The root movie's script block, decoded (loaded, run, its classes
  // bound) on its first frame.
  EXPECT_GE(count(rs, ".span", ".player.abcdecode"), 1u);
  // Each frame's queued script work.
  EXPECT_GT(count(rs, ".span", ".as.actions"), 50u);
  // The frame phases dispatched to script: enter frame, the frame labels
  // and exit frame are timed, frame-constructed is not; the render
  // dispatch is timed each drawing.
  EXPECT_GT(count(rs, ".span", ".player.enterframe"), 50u);
  EXPECT_GT(count(rs, ".span", ".player.exitframe"), 50u);
  EXPECT_GT(count(rs, ".span", ".player.framelabel"), 50u);
  EXPECT_EQ(count(rs, ".span", ".player.frameconstructed"), 0u);
  EXPECT_GT(count(rs, ".span", ".player.render"), 50u);
  // Each play step is a frame to the profiler: an ".enter" time record,
  // then the step's ".exit" span (written whatever the threshold), in turn.
  std::string frames;
  for (const Record& r : rs) {
    if (r.cls == ".time" && r.name() == ".enter") frames += 'e';
    if (r.cls == ".span" && r.name() == ".exit") frames += 'x';
  }
  ASSERT_GT(frames.size(), 200u) << out;
  EXPECT_EQ(frames.substr(0, 2), "ex");
  EXPECT_EQ(frames.find("ee"), std::string::npos) << frames;
  EXPECT_EQ(frames.find("xx"), std::string::npos) << frames;
  EXPECT_GT(count(rs, ".span", ".player.soundcompletioncallback"), 50u);  // each advanced frame
  EXPECT_GT(count(rs, ".span", ".qpvtags"), 50u);  // and its timelines' advance
  // Responses: ids 4 (.player.gc) never answered.
  std::map<std::string, std::string> answers;
  for (const Record& r : rs) {
    if (r.cls == ".response") answers[r.field("id")] = r.line;
  }
  EXPECT_EQ(answers.size(), 5u);
  EXPECT_NE(answers["1"].find("\"result\": true"), std::string::npos) << answers["1"];
  EXPECT_NE(answers["2"].find("\"result\": 1024"), std::string::npos) << answers["2"];
  EXPECT_NE(answers["3"].find("\"result\": true"), std::string::npos) << answers["3"];
  EXPECT_FALSE(answers.count("4"));
  EXPECT_NE(answers["5"].find("Invalid method"), std::string::npos) << answers["5"];
  EXPECT_NE(answers["6"].find("Invalid parameters"), std::string::npos) << answers["6"];
}

// Frames drawn into a capture: each paint of the rasterizer is a span, and
// so is the decode of the bitmap drawn.
TEST_F(PlayTelemetryTest, PaintsOfCapturedFramesAreSpans) {
  MovieWriter w = taggedMovie(2000, 3);
  w.rectangleShape(1, 0, 1000, 0, 1000, 0xFF3366CCu);
  std::vector<uint32_t> argb(16 * 16, 0xFF20A040u);
  w.losslessBitmap(2, 16, 16, argb, true);
  w.bitmapRectangleShape(3, 1000, 1320, 0, 320, 2);
  MovieWriter::Placement p;
  p.character = 1;
  w.placeObject2(p);
  MovieWriter::Placement q;
  q.character = 3;
  q.depth = 2;
  w.placeObject2(q);
  for (int i = 0; i < 3; ++i) w.showFrame();
  w.end();
  put("app/shape.qpv", w.file(moviewriter::BodyForm::kPlain));
  fs::create_directories(dir / "frames");
  std::string out;
  auto rs = run("shape.qpv", "", {R"({"method": ".spanThreshold.set", "params": [0]})"}, 3, &out,
                "--capture-dir '" + (dir / "frames").string() + "'");
  ASSERT_EQ(status, 0) << out;
  EXPECT_GE(count(rs, ".span", ".rend.paintbits"), 1u);
  EXPECT_GE(count(rs, ".span", ".rend.buildbits"), 1u);
  // Without a capture the stage still paints its frames (into memory).
  rs = run("shape.qpv", "", {R"({"method": ".spanThreshold.set", "params": [0]})"}, 3);
  EXPECT_GE(count(rs, ".span", ".rend.paintbits"), 1u);
}

// Input, listeners, frame scripts and timers are spans (the document
// tq.telemetrydoc.InputDoc): a two-tick timer, a press and a release that
// the stage hears, a key. A span is written as it closes, so what ran
// inside one comes before it: the listener call (".as.event", its value
// the event's type) before the input or timer span around it.
// The profiler's threshold reaches the player whenever the profiler gets
// to send it, while the frames run: the document starts its timer and
// moves on the stage only at the "begin" sent after it, and the scenario
// counts presented frames, so everything watched runs after the threshold
// fell (with events keyed on the virtual clock a late threshold dropped
// the short spans: of the frame scripts, the second tick, the image).
TEST_F(PlayTelemetryTest, InputListenersFrameScriptsAndTimersAreSpans) {
  put("app/input.qpv", telemetryDocMovie(true, nullptr, "tq.telemetrydoc.InputDoc"));
  GoldenImage pic;
  pic.w = pic.h = 16;
  for (int i = 0; i < 16 * 16; ++i) pic.rgba.insert(pic.rgba.end(), {0x20, 0x60, 0xE0, 0xFF});
  ASSERT_TRUE(writeGoldenPng((dir / "app" / "pic.png").string(), pic));
  std::ofstream(dir / "s.txt") << "frame 10 touch down 0 150 100\nframe 13 touch up 0 150 100\n"
                                  "frame 16 key down 4\nframe 19 key up 4\nframe 40 quit\n";
  std::string out;
  // The frame count only bounds a run whose profiler never answers.
  auto rs = run("input.qpv", "",
                {R"({"method": ".spanThreshold.set", "params": [0]})", R"({"method": "begin", "params": []})"},
                20000, &out, "--scenario '" + (dir / "s.txt").string() + "'");
  ASSERT_EQ(status, 0) << out;
  for (const char* line : {"trace: input frame script", "trace: input mouseDown", "trace: input mouseUp",
                           "trace: input keyDown 65", "trace: input timer"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  const std::vector<std::string> watched = {".as.event",        ".player.timer",    ".player.mouse.move",
                                            ".player.mouse.down", ".player.mouse.up", ".player.key.down",
                                            ".player.key.press",  ".player.key.up"};
  std::vector<std::string> seen;
  size_t pressAt = 0, lastButtonPoint = 0;
  for (size_t i = 0; i < rs.size(); ++i) {
    const Record& r = rs[i];
    if (r.cls != ".span" && r.cls != ".spanValue") continue;
    if (r.name() == ".buttonpoint") lastButtonPoint = i;
    if (std::find(watched.begin(), watched.end(), r.name()) == watched.end()) continue;
    if (r.name() == ".as.event" && r.field("value") == "enterFrame") continue;  // the document's mover
    if (r.name() == ".as.event" && r.field("value") == "mouseDown") pressAt = i;
    seen.push_back(r.cls == ".spanValue" ? r.name() + " " + r.field("value") : r.name());
    // The press's tracking step ran inside it, before its listeners.
    if (r.name() == ".player.mouse.down") {
      EXPECT_LT(lastButtonPoint, pressAt);
    }
  }
  // A key press is heard by the native application's key-equivalent
  // listeners before the path and after it, each a span of its own around
  // the document's listener.
  const std::vector<std::string> expected = {
      ".as.event timer",     ".player.timer",        ".as.event timer",    ".player.timer",
      ".player.mouse.move",  ".as.event mouseDown",  ".player.mouse.down", ".as.event mouseUp",
      ".player.mouse.up",    ".as.event keyDown",    ".as.event keyDown",  ".as.event keyDown",
      ".player.key.down 97", ".player.key.press",    ".player.key.up"};
  EXPECT_EQ(seen, expected);
  EXPECT_GT(pressAt, 0u);
  // Frame 0's script runs each time the two-frame timeline enters it.
  EXPECT_GE(count(rs, ".span", ".as.runframescripts"), 10u);
  EXPECT_EQ(count(rs, ".spanValue", ".as.runframescripts"), 0u);
  // The loaded image's bytes were sniffed, each chunk valued with its
  // length; the root's arrived as a movie (before the threshold fell).
  EXPECT_EQ(sumOf(rs, ".network.image.received"), fs::file_size(dir / "app" / "pic.png"));
}

// The stage's own sections: the calculation walk of a frame whose list
// changed, a text field's picture, and a cached object's filter (its span
// valued with the filter's class name).
TEST_F(PlayTelemetryTest, CalculationTextAndFiltersAreStageSpans) {
  MovieWriter w = taggedMovie(4000, 3);
  w.rectangleShape(1, 0, 1000, 0, 1000, 0xFF3366CCu);
  MovieWriter::EditText field;
  field.flags = 0x0008 | 0x0080 | 0x0800;  // read-only, text, border
  field.initialText = "Text";
  w.defineEditText(2, 0, 2000, 1200, 1800, field);
  MovieWriter::Placement blurred;
  blurred.character = 1;
  blurred.filters = std::vector<MovieWriter::Placement::Filter>{MovieWriter::blurFilter(4, 4, 1)};
  w.placeObject3(blurred);
  MovieWriter::Placement text;
  text.character = 2;
  text.depth = 2;
  w.placeObject2(text);
  for (int i = 0; i < 3; ++i) w.showFrame();
  w.end();
  const std::vector<uint8_t> movie = w.file(moviewriter::BodyForm::kPlain);
  put("app/stage.qpv", movie);
  std::string out;
  auto rs = run("stage.qpv", "", {R"({"method": ".spanThreshold.set", "params": [0]})"}, 3, &out);
  ASSERT_EQ(status, 0) << out;
  // The root's bytes arrive as movie chunks, each valued with its length,
  // and are parsed.
  EXPECT_EQ(sumOf(rs, ".network.qpv.received"), movie.size());
  EXPECT_GE(count(rs, ".span", ".qpv.parse"), 1u);
  EXPECT_EQ(count(rs, ".spanValue", ".network.image.received"), 0u);
  EXPECT_GE(count(rs, ".span", ".rend.calc"), 1u);
  EXPECT_GE(count(rs, ".span", ".rend.text"), 1u);
  size_t filters = 0;
  for (const Record& r : rs) {
    if (r.name() != ".rend.surface.filter") continue;
    ++filters;
    EXPECT_EQ(r.cls, ".spanValue");
    EXPECT_EQ(r.field("value"), "glint.filters.BlurFilter") << r.line;
  }
  EXPECT_GE(filters, 1u);
}

// The stage's display context is made once, inside its span, and its mode
// goes out as the render mode's name ("fullscreen" in full screen); the
// stage video plane's placements (each new picture's among them) are
// spans, and each step of its playing stream a decode span. With the clip
// missing nothing decodes and the player runs on.
TEST_F(PlayTelemetryTest, DisplayContextStageVideoAndStreamStepsAreSpans) {
  const testing::TagFilePeer& peer = testing::tagFilePeer();
  if (peer.sorenson.empty()) GTEST_SKIP() << "ffmpeg missing or lists no tag-file encoder";
  put("app/video.qpv", stageVideoMovie());
  const std::vector<std::string> threshold = {R"({"method": ".spanThreshold.set", "params": [0]})"};
  std::string out;
  auto rs = run("video.qpv", "", threshold, 40, &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("trace: viewPort set 0 0 320 240"), std::string::npos) << out;
  EXPECT_EQ(count(rs, ".span", ".network.decode"), 0u);
  EXPECT_LE(count(rs, ".span", ".rend.display.create"), 1u);
  EXPECT_EQ(values(rs, ".rend.display.mode"), (std::vector<std::string>{"auto"}));

  const fs::path clip = dir / "app" / "clip.kdv";
  const std::string make = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=30 -t 1 "
                           "-c:v " + peer.sorenson + " -g 15 -f " + peer.muxer + " '" + clip.string() + "'";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  {
    // This system's container marker; the rest is ffmpeg's.
    std::fstream f(clip, std::ios::in | std::ios::out | std::ios::binary);
    f.write("KDV", 3);
  }
  fs::create_directories(dir / "shots");
  rs = run("video.qpv", "", threshold, 40, &out,
           "--capture-dir '" + (dir / "shots").string() + "' --full-screen 320x240 --renderer gl");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("trace: renderState"), std::string::npos) << out;
  EXPECT_GE(count(rs, ".span", ".rend.stagevideo"), 2u);
  EXPECT_GE(count(rs, ".span", ".network.decode"), 10u);
  EXPECT_GE(count(rs, ".span", ".network.local"), count(rs, ".span", ".network.decode"));
  EXPECT_EQ(values(rs, ".rend.display.mode"), (std::vector<std::string>{"fullscreen"}));
}

// The announcement says whether the player runs for the remote debugger
// (a movie without a debugger tag: no connection is tried).
TEST_F(PlayTelemetryTest, TheAnnouncementTellsADebuggerPlayer) {
  MovieWriter w = taggedMovie(2000, 4);
  for (int i = 0; i < 2; ++i) w.showFrame();
  w.end();
  put("app/plain.qpv", w.file(moviewriter::BodyForm::kPlain));
  for (const bool debug : {false, true}) {
    std::string out;
    auto rs = run("plain.qpv", "", {}, 2, &out, debug ? "--debug" : "");
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(values(rs, ".player.debugger"), std::vector<std::string>{debug ? "true" : "false"}) << out;
  }
}

// A profiler slow to take the connection (its queue full for 3.5 s, so the
// player's system retries the handshake) still gets the whole stream of a
// short run from its first record: the player waits for its connection
// attempt to end, not for a clock, and holds what it encoded meanwhile.
TEST_F(PlayTelemetryTest, AProfilerSlowToAnswerStillGetsTheWholeStream) {
  MovieWriter w = taggedMovie(2000, 2);
  for (int i = 0; i < 2; ++i) w.showFrame();
  w.end();
  put("app/slow.qpv", w.file(moviewriter::BodyForm::kPlain));
  std::string out;
  auto rs = run("slow.qpv", "", {R"({"answerAfter": 4.5})"}, 2, &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("no profiler"), std::string::npos) << out;
  ASSERT_FALSE(rs.empty()) << out;
  for (const Record& r : rs) ASSERT_NE(r.cls, "!error") << r.line;
  EXPECT_EQ(rs.front().name(), ".tlm.version") << rs.front().line;
  EXPECT_EQ(values(rs, ".player.debugger"), std::vector<std::string>{"false"}) << out;
  EXPECT_GE(count(rs, ".span", ".exit"), 1u) << out;
}

// A security context's script-2 global object is made inside a span named
// by the context's URL, once: the shared-object step finds it again.
TEST_F(PlayTelemetryTest, AContextsScript2GlobalObjectIsMadeInsideItsSpan) {
  MovieWriter w = taggedMovie(2000, 4);
  for (int i = 0; i < 4; ++i) w.showFrame();
  w.end();
  put("app/globals.qpv", w.file(moviewriter::BodyForm::kPlain));
  fs::create_directories(dir / "storage");
  std::string out;
  auto rs = run("globals.qpv", "", {R"({"method": ".spanThreshold.set", "params": [0]})"}, 4, &out,
                "--storage '" + (dir / "storage").string() + "' --script2-shared-object counter");
  ASSERT_EQ(status, 0) << out;
  std::vector<std::string> made;
  for (const Record& r : rs)
    if (r.name() == ".qpv.globalobject") made.push_back(r.cls + " " + r.field("value"));
  ASSERT_EQ(made.size(), 1u) << out;
  EXPECT_EQ(made[0].substr(0, 11), ".spanValue ");
  EXPECT_EQ(made[0].substr(made[0].size() - 11), "globals.qpv") << made[0];
}

// A shown bitmap's decoded pixels are tracked image memory: the bitmap
// memory metrics count it (".mem.bitmap" and ".mem.bitmap.image", in
// kilobytes, once each while it stays), and with the allocation traces
// the image is a typed allocation named by its category.
TEST_F(PlayTelemetryTest, ADecodedBitmapIsBitmapMemoryAndATypedAllocation) {
  MovieWriter w = taggedMovie(4000, 8);
  std::vector<uint32_t> argb(64 * 64, 0xFF2040A0u);
  w.losslessBitmap(2, 64, 64, argb, true);
  w.bitmapRectangleShape(3, 0, 1280, 0, 1280, 2);
  MovieWriter::Placement p;
  p.character = 3;
  w.placeObject2(p);
  for (int i = 0; i < 8; ++i) w.showFrame();
  w.end();
  put("app/bitmap.qpv", w.file(moviewriter::BodyForm::kPlain));
  std::string out;
  auto rs = run("bitmap.qpv", "ScriptObjectAllocationTraces=1", {}, 8, &out);
  ASSERT_EQ(status, 0) << out;
  for (const Record& r : rs) ASSERT_NE(r.cls, "!error") << r.line;
  // 64 x 64 pixels of 4 bytes: 16 KB.
  EXPECT_EQ(values(rs, ".mem.bitmap"), std::vector<std::string>{"16"});
  EXPECT_EQ(values(rs, ".mem.bitmap.image"), std::vector<std::string>{"16"});
  EXPECT_TRUE(values(rs, ".mem.bitmap.data").empty());
  EXPECT_TRUE(values(rs, ".mem.script").empty());
  size_t images = 0;
  for (const Record& r : rs)
    if (r.name() == ".memory.newObject" && r.line.find("\"type\": \".mem.bitmap.image\"") != std::string::npos) {
      ++images;
      EXPECT_EQ(r.field("size"), "16384") << r.line;
    }
  EXPECT_EQ(images, 1u) << out;
}

// A script stream's end, and a sound's, reaches it in the frame step,
// after the frame's scripts, inside the ".network.processurls" span: each
// delivered response is a time marker, its URL and its number, in that
// order, all inside the span. The document starts its two reads once the
// profiler's threshold of 0 shows frame spans, then its sound load, and
// ends the run after the sound's end.
TEST_F(PlayTelemetryTest, FinishedStreamsAreDeliveredInsideTheProcessUrlsSpan) {
  put("app/loads.qpv", telemetryDocMovie(true, nullptr, "tq.telemetrydoc.LoadDoc"));
  put("app/data.txt", {'h', 'e', 'l', 'l', 'o'});
  ::setenv("GLINT_ENABLE_EXIT", "1", 1);
  std::string out;
  auto rs = run("loads.qpv", "",
                {R"({"method": ".spanThreshold.set", "params": [0], "id": 1})",
                 R"({"spans": {"name": ".tlm.doplay", "count": 2}, "method": "load", "params": []})"},
                100000, &out);
  ASSERT_EQ(status, 0) << out;
  for (const Record& r : rs) ASSERT_NE(r.cls, "!error") << r.line;
  EXPECT_NE(out.find("trace: complete hello\ntrace: complete hello\n"), std::string::npos) << out;
  // The sound's end comes the same way: five bytes, no sound in them.
  EXPECT_NE(out.find("trace: complete hello\ntrace: sound complete 5 0\n"), std::string::npos) << out;
  // Each trace line also reaches the session, once, as ".trace".
  const std::vector<std::string> traces = values(rs, ".trace");
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "complete hello"), 2) << out;
  EXPECT_EQ(std::count(traces.begin(), traces.end(), "sound complete 5 0"), 1) << out;
  std::vector<std::string> urls = values(rs, ".network.requesturl");
  ASSERT_EQ(urls.size(), 3u) << out;
  for (const std::string& url : urls) EXPECT_EQ(url.substr(url.size() - 9), "/data.txt") << url;
  EXPECT_EQ(values(rs, ".network.request.id"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(count(rs, ".time", ".network.request.time"), 3u);
  // Each load's data and its end are spans valued with the load's number:
  // a number once ended, and every ended one received its bytes first.
  std::map<std::string, int> received;
  std::vector<std::string> ended;
  for (const Record& r : rs) {
    if (r.cls != ".spanValue") continue;
    if (r.name() == ".network.loader.receive") ++received[r.field("value")];
    if (r.name() == ".network.loader.close") {
      EXPECT_TRUE(received.count(r.field("value"))) << r.line;
      EXPECT_EQ(std::count(ended.begin(), ended.end(), r.field("value")), 0) << r.line;
      ended.push_back(r.field("value"));
    }
  }
  EXPECT_GE(ended.size(), 3u) << out;
  // The root movie's load started inside its span, named by its URL.
  std::vector<std::string> loads;
  for (const Record& r : rs)
    if (r.cls == ".spanValue" && r.name() == ".network.loadfile") loads.push_back(r.field("value"));
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0].substr(loads[0].size() - 9), "loads.qpv") << loads[0];
  // Marker, URL, number, then the span's end before the step's ".exit".
  std::vector<std::string> seen;
  for (const Record& r : rs) {
    const std::string n = r.name();
    if (n == ".network.request.time" || n == ".network.requesturl" || n == ".network.request.id") seen.push_back(n);
    if (!seen.empty() && r.cls == ".span" && (n == ".network.processurls" || n == ".exit")) seen.push_back(n);
  }
  const std::vector<std::string> one = {".network.request.time", ".network.requesturl", ".network.request.id",
                                        ".network.processurls", ".exit"};
  ASSERT_GE(seen.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 5), one);
  auto next = seen.begin() + 5;
  for (int i = 2; i <= 3; ++i) {
    next = std::find(next, seen.end(), ".network.request.time");
    ASSERT_LE(next + 5, seen.end()) << i;
    EXPECT_EQ(std::vector<std::string>(next, next + 5), one) << i;
    next += 5;
  }
}

// While the profiler captures display objects, each object the stage
// paints is an update span whose ".region" record gives its pixels, its
// instance name and whether it changed since its last report: a still
// square that a moving one crosses is repainted unchanged, the moving
// one changed each time. Without the capture no region goes out.
TEST_F(PlayTelemetryTest, PaintedObjectsAreUpdateSpansWithTheirRegions) {
  MovieWriter w = taggedMovie(4000, 6);
  w.rectangleShape(1, 0, 1000, 0, 1000, 0xFF3366CCu);
  w.rectangleShape(2, 0, 400, 0, 400, 0xFFCC3333u);
  MovieWriter::Placement still;
  still.character = 1;
  still.name = "still";
  w.placeObject2(still);
  for (int i = 0; i < 6; ++i) {
    MovieWriter::Placement moving;
    moving.depth = 2;
    if (i == 0) moving.character = 2;
    moving.move = i > 0;
    moviewriter::TagBody::Matrix m;
    m.tx = 200 + 100 * i;
    m.ty = 200;
    moving.matrix = m;
    w.placeObject2(moving);
    w.showFrame();
  }
  w.end();
  put("app/regions.qpv", w.file(moviewriter::BodyForm::kPlain));
  std::string out;
  auto rs = run("regions.qpv", "DisplayObjectCapture=1", {}, 6, &out);
  ASSERT_EQ(status, 0) << out;
  for (const Record& r : rs) ASSERT_NE(r.cls, "!error") << r.line;
  std::vector<std::string> still_, moving_, containers;
  for (const Record& r : rs) {
    if (r.cls != ".spanValue" || r.name() != ".rend.update.object") continue;
    ASSERT_NE(r.line.find("\"class\": \".region\""), std::string::npos) << r.line;
    // The main timeline holds both squares: its span, an empty region,
    // follows theirs.
    if (r.line.find(R"("xmin": 0, "xmax": 0, "ymin": 0, "ymax": 0)") != std::string::npos) {
      containers.push_back(r.line);
      continue;
    }
    (r.line.find(R"("name": "still")") != std::string::npos ? still_ : moving_).push_back(r.line);
  }
  EXPECT_TRUE(std::any_of(containers.begin(), containers.end(), [](const std::string& line) {
    return line.find(R"("name": "root1")") != std::string::npos;
  })) << out;
  ASSERT_GE(still_.size(), 2u) << out;
  ASSERT_GE(moving_.size(), 2u) << out;
  // The still square: 50 pixels a side from the corner, changed only when
  // first painted.
  EXPECT_NE(still_[0].find(R"("xmin": 0, "xmax": 50, "ymin": 0, "ymax": 50)"), std::string::npos) << still_[0];
  EXPECT_NE(still_[0].find(R"("modified": true)"), std::string::npos) << still_[0];
  EXPECT_NE(still_.back().find(R"("modified": false)"), std::string::npos) << still_.back();
  EXPECT_NE(still_.back().find(R"("symbolname": null)"), std::string::npos) << still_.back();
  // The moving one has no name and changed every time it was painted.
  for (const std::string& line : moving_) {
    EXPECT_NE(line.find(R"("name": null)"), std::string::npos) << line;
    EXPECT_NE(line.find(R"("modified": true)"), std::string::npos) << line;
  }
  EXPECT_NE(moving_.back().find(R"("xmin": 35, "xmax": 55, "ymin": 10, "ymax": 30)"), std::string::npos)
      << moving_.back();

  rs = run("regions.qpv", "", {}, 6, &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(count(rs, ".spanValue", ".rend.update.object"), 0u);
}

// Beyond the objects that paint: a container's span holds its children's
// and carries an empty region; a clip layer's span covers what it masks;
// a cached image's repaint and its composite are spans of their own, and
// the objects painted into the image report where the image lands. The
// software stage and the GPU one report the same stage regions.
TEST_F(PlayTelemetryTest, ContainersClipLayersAndCachedImagesAreRegionSpans) {
  MovieWriter w = taggedMovie(4000, 2);
  w.rectangleShape(1, 0, 1000, 0, 1000, 0xFF3366CCu);
  w.rectangleShape(2, 0, 400, 0, 400, 0xFFCC3333u);
  MovieWriter sprite(14);
  MovieWriter::Placement inner;
  inner.character = 2;
  inner.name = "inner";
  sprite.placeObject2(inner).showFrame();
  w.defineSprite(3, sprite);
  auto place = [&](uint16_t depth, uint16_t character, const char* name, int32_t tx, int32_t ty) {
    MovieWriter::Placement p;
    p.depth = depth;
    p.character = character;
    p.name = name;
    moviewriter::TagBody::Matrix m;
    m.tx = tx;
    m.ty = ty;
    p.matrix = m;
    return p;
  };
  w.placeObject2(place(1, 3, "box", 200, 200));
  MovieWriter::Placement clip = place(2, 1, "clip", 0, 2000);
  clip.clipDepth = 3;
  w.placeObject2(clip);
  w.placeObject2(place(3, 2, "masked", 400, 2400));
  MovieWriter::Placement cached = place(4, 3, "cached", 2000, 0);
  cached.cacheAsBitmap = 1;
  w.placeObject3(cached);
  w.showFrame();
  w.showFrame();
  w.end();
  put("app/containers.qpv", w.file(moviewriter::BodyForm::kPlain));
  fs::create_directories(dir / "frames");
  for (const std::string& options : {std::string(), "--renderer gl --capture-dir '" + (dir / "frames").string() + "'"}) {
    SCOPED_TRACE(options);
    std::string out;
    auto rs = run("containers.qpv", "DisplayObjectCapture=1", {}, 2, &out, options);
    ASSERT_EQ(status, 0) << out;
    // Span name, instance name and pixels of each region, in order.
    std::vector<std::string> seen;
    for (const Record& r : rs) {
      if (r.cls != ".spanValue" || r.line.find("\"class\": \".region\"") == std::string::npos) continue;
      auto member = [&](const std::string& key) {
        const size_t at = r.line.find("\"" + key + "\": ", r.line.find("\"value\""));
        if (at == std::string::npos) return std::string("?");
        const size_t from = at + key.size() + 4;
        return r.line.substr(from, r.line.find_first_of(",}", from) - from);
      };
      seen.push_back(r.name() + " " + member("name") + " " + member("xmin") + " " + member("xmax") + " " +
                     member("ymin") + " " + member("ymax"));
    }
    auto at = [&](const std::string& line) {
      return size_t(std::find(seen.begin(), seen.end(), line) - seen.begin());
    };
    std::string all;
    for (const std::string& l : seen) all += l + "\n";
    // The container after its child; an empty region.
    const size_t child = at(R"(.rend.update.object "inner" 10 30 10 30)");
    const size_t box = at(R"(.rend.update.object "box" 0 0 0 0)");
    ASSERT_LT(child, seen.size()) << all << out;
    ASSERT_LT(box, seen.size()) << all;
    EXPECT_LT(child, box) << all;
    // The clip layer's span over the masked square.
    const size_t masked = at(R"(.rend.update.object "masked" 20 40 120 140)");
    const size_t bracket = at(R"(.rend.update.object.clipbracket "clip" 0 50 100 150)");
    ASSERT_LT(masked, seen.size()) << all;
    ASSERT_LT(bracket, seen.size()) << all;
    EXPECT_LT(masked, bracket) << all;
    // The cached sprite: its contents painted where the image lands, the
    // repaint, then the composite.
    const size_t content = at(R"(.rend.update.object "inner" 100 120 0 20)");
    const size_t repaint = at(R"(.rend.update.surface "cached" 100 120 0 20)");
    const size_t composite = at(R"(.rend.update.cached.surface "cached" 100 120 0 20)");
    ASSERT_LT(content, seen.size()) << all;
    ASSERT_LT(repaint, seen.size()) << all;
    ASSERT_LT(composite, seen.size()) << all;
    EXPECT_LT(content, repaint) << all;
    EXPECT_LT(repaint, composite) << all;
  }
}

// A windowed run (an offscreen video driver) announces the same
// capabilities as a headless one.
TEST_F(PlayTelemetryTest, AWindowedRunAnnouncesTheSameCapabilities) {
  put("app/doc.qpv", telemetryDocMovie(false));
  ::setenv("SDL_VIDEODRIVER", "offscreen", 1);
  std::string out;
  auto rs = run("doc.qpv", "", {}, 10, &out, "--window");
  ::unsetenv("SDL_VIDEODRIVER");
  if (out.find("SDL2 cannot be loaded") != std::string::npos || out.find("window: SDL video:") != std::string::npos)
    GTEST_SKIP() << out;
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(values(rs, ".platform.capabilities"), std::vector<std::string>{expectedCapabilities()}) << out;
}

TEST_F(PlayTelemetryTest, EnableTagWithoutDigestStartsAndAWrongDigestDoesNot) {
  put("app/open.qpv", telemetryMovie(nullptr, 30));
  auto open = run("open.qpv", "password=secret", {}, 30);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(values(open, ".tlm.detailedMetrics.start"), std::vector<std::string>{"true"});

  std::vector<uint8_t> wrong = sha256("not it");
  put("app/wrong.qpv", telemetryMovie(&wrong, 30));
  auto refused = run("wrong.qpv", "password=secret", {}, 30);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(values(refused, ".tlm.detailedMetrics.start").empty());
  EXPECT_EQ(values(refused, ".tlm.detailedMetrics.error"), std::vector<std::string>{"Wrong password"});
  EXPECT_EQ(values(refused, ".tlm.category.start"), std::vector<std::string>{});
}

// The document class registers command handlers and sends custom metrics;
// the profiler waits for its "doc.ready" metric, then calls the handlers,
// and the last one ends the run (the frame count only bounds a run whose
// profiler never answers).
TEST_F(PlayTelemetryTest, ScriptMetricsAndCommandHandlersReachTheProfiler) {
  put("app/doc.qpv", telemetryDocMovie());
  std::string out;
  ::setenv("GLINT_ENABLE_EXIT", "1", 1);  // the quit handler's System.exit
  auto rs = run("doc.qpv", "SamplerEnabled=1,ScriptObjectAllocationTraces=1",
                {R"({"method": ".bufferLength.set", "params": [256]})",
                 R"({"after": "doc.ready", "method": "echo", "params": [2, "b", [3]], "id": 2})",
                 R"({"after": "doc.ready", "method": "fail", "params": [], "id": 3})",
                 R"({"after": "doc.ready", "method": "text", "params": [], "id": 4})",
                 R"({"after": "doc.ready", "method": "gone", "params": [], "id": 5})",
                 R"({"after": "doc.ready", "method": "nobody", "params": [], "id": 6})",
                 R"({"after": "doc.ready", "method": "echo", "params": []})",
                 R"({"after": "doc.ready", "method": "echo", "params": [{"vector": "int", "fixed": true,)"
                 R"( "items": [1, -2]}, {"dictionary": [["k", 1], [2, "lost"]]}], "id": 8})",
                 R"({"after": "doc.grown", "method": "quit", "params": [], "id": 7})"},
                2000000, &out);
  ::unsetenv("GLINT_ENABLE_EXIT");
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("exit requested: 0"), std::string::npos) << out;
  for (const Record& r : rs) ASSERT_NE(r.cls, "!error") << r.line;
  // What the registrations answered, as the document traced them.
  for (const char* line : {"trace: connected true true", "trace: register echo true",
                           "trace: register echo again false", "trace: register fail true",
                           "trace: register null false", "trace: unregister gone true",
                           "trace: unregister unknown true", "trace: dotted metric caught ArgumentError: Error #2004",
                           "trace: null metric caught ArgumentError: Error #2004", "trace: sent",
                           "trace: echo 2,b,3", "trace: echo 1,-2,[object glint.utils::Dictionary]"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_NE(out.find("trace: register dotted caught ArgumentError: Error #2004"), std::string::npos) << out;
  // Without the displayobjects category the draw is no span and the
  // bitmaps no metrics.
  EXPECT_EQ(count(rs, ".spanValue", ".rend.bitmapdata.draw"), 0u);
  EXPECT_EQ(count(rs, ".spanValue", ".rend.bitmapdata.copypixels"), 0u);
  EXPECT_EQ(count(rs, ".spanValue", ".rend.update.object"), 0u);
  for (const Record& r : rs) EXPECT_NE(r.name(), ".player.bitmapdata") << r.line;
  // The custom metrics: a time record before each value, spans by value.
  size_t metric = 0;
  for (size_t i = 0; i < rs.size(); ++i) {
    if (rs[i].cls == ".value" && rs[i].name() == "doc.metric") {
      metric = i;
      EXPECT_NE(rs[i].line.find("\"a\": 1"), std::string::npos) << rs[i].line;
      EXPECT_NE(rs[i].line.find("\"b\": \"two\""), std::string::npos) << rs[i].line;
      EXPECT_NE(rs[i].line.find("\"class\": \"doc.Plain\""), std::string::npos) << rs[i].line;
    }
  }
  ASSERT_GT(metric, 0u);
  EXPECT_EQ(rs[metric - 1].cls, ".time");
  EXPECT_EQ(rs[metric - 1].name(), ".tlm.custom.metric.time");
  EXPECT_EQ(count(rs, ".span", "doc.span"), 1u);
  EXPECT_EQ(count(rs, ".spanValue", "doc.spanValue"), 1u);
  EXPECT_EQ(count(rs, ".value", ".doc"), 0u);
  EXPECT_EQ(values(rs, "doc.ready"), std::vector<std::string>{"true"});
  // "SamplerEnabled" does not start the sampler; the allocation traces'
  // sampler makes every span metric report the call depth.
  auto started = values(rs, ".tlm.category.start");
  EXPECT_EQ(std::find(started.begin(), started.end(), "sampler"), started.end());
  EXPECT_EQ(values(rs, ".tlm.category.unavailable"), std::vector<std::string>{"sampler"});
  EXPECT_EQ(values(rs, ".sampler.calldepth").size(), 2u);
  // The answers, by id.
  std::map<std::string, std::string> answers;
  for (const Record& r : rs) {
    if (r.cls == ".response") answers[r.field("id")] = r.line;
  }
  EXPECT_NE(answers["2"].find("\"result\": {\"dense\": [2, \"b\", {\"dense\": [3]"), std::string::npos)
      << answers["2"];
  EXPECT_NE(answers["3"].find("\"code\": 1009"), std::string::npos) << answers["3"];
  EXPECT_NE(answers["3"].find("nothing there"), std::string::npos) << answers["3"];
  EXPECT_NE(answers["4"].find("\"code\": -1"), std::string::npos) << answers["4"];
  EXPECT_NE(answers["4"].find("Unknown error"), std::string::npos) << answers["4"];
  // A vector and a dictionary as parameters and back: the dictionary's
  // number key does not survive the way in.
  EXPECT_NE(answers["8"].find("\"result\": {\"dense\": [[1, -2], [[\"k\", 1]]]"), std::string::npos)
      << answers["8"];
  EXPECT_NE(answers["5"].find("Invalid method"), std::string::npos) << answers["5"];
  EXPECT_NE(answers["6"].find("Invalid method"), std::string::npos) << answers["6"];
  EXPECT_NE(out.find("trace: echo \n"), std::string::npos) << out;  // the id-less call ran, unanswered
  EXPECT_EQ(answers.size(), 7u);  // 2 to 8: the quit's answer goes out before the run ends
  // No samples of the busy quarter second: sampling never started.
  EXPECT_EQ(count(rs, ".value", ".sampler.sample"), 0u);
  // Allocation traces: script objects by class, with the ids of the call
  // stacks that made them, and the stacks themselves.
  size_t objects = 0, withStack = 0;
  for (const Record& r : rs) {
    if (r.cls != ".value" || r.name() != ".memory.newObject") continue;
    ++objects;
    if (r.line.find("\"stackid\": 0") == std::string::npos) ++withStack;
  }
  EXPECT_GT(objects, 10u);
  EXPECT_GT(withStack, 0u);
  bool namedObject = false;
  for (const Record& r : rs) namedObject |= r.name() == ".memory.newObject" && r.line.find("[object Object]") != std::string::npos;
  EXPECT_TRUE(namedObject);
  EXPECT_GE(count(rs, ".value", ".memory.stackIdMap"), 1u);
  EXPECT_GE(count(rs, ".value", ".sampler.methodNameMap"), 1u);  // the stacks' method names
  // The echo's parameters are made with its handler's frame current: the
  // arrays they arrive in were allocated under a stack of that method
  // alone (the dispatch itself runs outside any script frame, and what
  // the handler's body makes is made inside the calls it makes). An array
  // a collection took before the traces went out is an unknown object.
  std::vector<std::vector<uint32_t>> stacks;  // by stack id - 1: method ids, innermost first
  std::vector<std::string> methods;           // by method id - 1
  for (const Record& r : rs) {
    if (r.cls != ".value") continue;
    const std::string v = r.field("value");
    if (r.name() == ".memory.stackIdMap") {
      const size_t open = r.line.find("\"value\": [");
      ASSERT_NE(open, std::string::npos) << r.line;
      std::vector<uint32_t> items;
      for (const char* p = r.line.c_str() + open + 9; *p && *p != ']';) {
        char* end = nullptr;
        items.push_back(static_cast<uint32_t>(std::strtoul(p + 1, &end, 10)));
        p = end;
      }
      for (size_t i = 0; i < items.size(); i += 1 + items[i])
        stacks.emplace_back(items.begin() + long(i) + 1, items.begin() + long(std::min(items.size(), i + 1 + items[i])));
    } else if (r.name() == ".sampler.methodNameMap") {
      std::string bytes;
      for (size_t i = 0; i + 1 < v.size(); i += 2) bytes += char(std::stoi(v.substr(i, 2), nullptr, 16));
      for (size_t at = 0; at < bytes.size();) {
        const size_t nul = bytes.find('\0', at);
        methods.push_back(bytes.substr(at, nul - at));
        at = nul == std::string::npos ? bytes.size() : nul + 1;
      }
    }
  }
  // Traces go out once per play step: when the run ended before the step
  // that ran echo reported, nothing of echo's is there to look at.
  size_t madeUnderEcho = 0;
  bool echoTraced = false;
  for (const Record& r : rs) {
    if (r.name() != ".memory.newObject") continue;
    const uint32_t id = static_cast<uint32_t>(std::strtoul(r.field("stackid").c_str(), nullptr, 10));
    if (id < 1 || id > stacks.size()) continue;
    bool echo = false;
    for (uint32_t m : stacks[id - 1]) echo |= m >= 1 && m <= methods.size() && methods[m - 1] == "tq.telemetrydoc::Doc/onEcho";
    echoTraced |= echo;
    const bool array = r.field("type") == "[object Array]" || r.field("type") == "[Unknown]";
    madeUnderEcho += echo && array && stacks[id - 1].size() == 1;
  }
  // Each call's conversion makes at least two arrays there: the parameter
  // list and the converter's own list of what it made.
  if (echoTraced) {
    EXPECT_GE(madeUnderEcho, 2u);
  }
  // The byte array traced on the second frame grew on the third: its new
  // size goes out under the same id.
  std::string bytesId, grownSize;
  for (const Record& r : rs) {
    if (r.name() == ".memory.newObject" && r.line.find("ByteArray]") != std::string::npos) bytesId = r.field("id");
    if (r.name() == ".memory.updateObject" && !bytesId.empty() && r.field("id") == bytesId) grownSize = r.field("size");
  }
  ASSERT_FALSE(bytesId.empty()) << out;
  EXPECT_GE(std::strtod(grownSize.c_str(), nullptr), 20000.0) << grownSize;
  // So did the vector: its element block grew into a new one, which the
  // traces follow to the vector (the block was linked to it when the
  // vector's allocation went out).
  std::string vectorId, vectorSize;
  for (const Record& r : rs) {
    if (r.name() == ".memory.newObject" && r.line.find("Vector$double]") != std::string::npos) vectorId = r.field("id");
    if (r.name() == ".memory.updateObject" && !vectorId.empty() && r.field("id") == vectorId) vectorSize = r.field("size");
  }
  ASSERT_FALSE(vectorId.empty()) << out;
  EXPECT_GE(std::strtod(vectorSize.c_str(), nullptr), 5000.0 * 8) << vectorSize;
  EXPECT_NE(out.find("trace: vector grown 5000"), std::string::npos) << out;
  EXPECT_EQ(values(rs, "doc.grown"), std::vector<std::string>{"20000"});

  // Without the EnableTelemetry tag the detailed metrics never start: the
  // custom metrics go nowhere and even a dotted name is not refused.
  put("app/untagged.qpv", telemetryDocMovie(false));
  rs = run("untagged.qpv", "", {}, 10, &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("trace: sent"), std::string::npos) << out;
  EXPECT_EQ(out.find("dotted metric caught"), std::string::npos) << out;
  EXPECT_EQ(out.find("null metric caught"), std::string::npos) << out;
  EXPECT_EQ(count(rs, ".value", "doc.metric"), 0u);
  EXPECT_EQ(count(rs, ".span", "doc.span"), 0u);
}

// A worker's player streams to the same profiler over a connection of its
// own: the same announcement, its own instance number and the main
// player's as its root; the main player's stream names no root.
TEST_F(PlayTelemetryTest, AWorkersPlayerStreamsItsOwnSessionNamingTheMainPlayer) {
  put("app/main.qpv", workerMovie());
  fs::remove(dir / "log.jsonl.1");
  std::string out;
  auto main = run("main.qpv", "", {}, 12, &out);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("trace: answer 49 frame 0"), std::string::npos) << out;
  ASSERT_TRUE(fs::exists(dir / "log.jsonl.1")) << out;
  auto worker = readLog(dir / "log.jsonl.1");
  for (const auto* rs : {&main, &worker})
    for (const Record& r : *rs) ASSERT_NE(r.cls, "!error") << r.line;
  ASSERT_FALSE(worker.empty());
  EXPECT_EQ(worker[0].name(), ".tlm.version");
  EXPECT_EQ(values(worker, ".player.version"), std::vector<std::string>{"51,1,3,6"});
  auto mainInstance = values(main, ".player.instance");
  auto workerInstance = values(worker, ".player.instance");
  ASSERT_EQ(mainInstance.size(), 1u);
  ASSERT_EQ(workerInstance.size(), 1u);
  EXPECT_NE(workerInstance[0], mainInstance[0]);
  EXPECT_EQ(values(worker, ".player.root"), mainInstance);
  EXPECT_TRUE(values(main, ".player.root").empty());
  // The worker's own play steps are frames of its stream.
  EXPECT_GT(count(worker, ".span", ".exit"), 0u);
}

TEST_F(PlayTelemetryTest, DamagedCommandsAndAMissingProfilerLeaveThePlayerRunning) {
  put("app/open.qpv", telemetryMovie(nullptr, 30));
  // A marker no value has breaks the command stream: later requests are
  // ignored, the stream out goes on, the player keeps playing.
  auto rs = run("open.qpv", "", {R"({"raw": "15ff"})", R"({"method": ".bufferLength.get", "params": [], "id": 1})"}, 30);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(values(rs, ".tlm.version").size(), 1u);
  EXPECT_EQ(count(rs, ".response", ""), 0u);
  EXPECT_EQ(values(rs, ".tlm.detailedMetrics.start"), std::vector<std::string>{"true"});
  // A huge count with nothing behind it waits without allocating for it.
  rs = run("open.qpv", "", {R"({"raw": "09bfffffff01"})"}, 30);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(values(rs, ".tlm.detailedMetrics.start"), std::vector<std::string>{"true"});
  // Nobody listening: the run completes and says so.
  std::string play = "'" + std::string(TQ_PLAY_PATH) + "' --headless --frames 10 --telemetry address=127.0.0.1:1 '" +
                     (dir / "app").string() + "' app:/open.qpv > '" + (dir / "out.txt").string() + "' 2>&1";
  int raw = std::system(play.c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 0) << slurp(dir / "out.txt");
  EXPECT_NE(slurp(dir / "out.txt").find("no profiler at 127.0.0.1:1"), std::string::npos);
  // A bad --telemetry value is refused before anything plays.
  raw = std::system(("'" + std::string(TQ_PLAY_PATH) + "' --telemetry nokey '" + (dir / "app").string() +
                     "' app:/open.qpv > /dev/null 2>&1")
                        .c_str());
  EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
}

// The 3D calls as typed records while the profiler takes the 3D category
// (Stage3DCapture): each under ".3d.as." and its class and operation, its
// value a record named after them with the call's arguments. Without the
// category none is sent.
TEST_F(PlayTelemetryTest, ContextCallsAreTypedRecordsOfThe3DCategory) {
  put("app/ctx.qpv", context3DMovie());
  fs::create_directories(dir / "frames");
  const std::string gl = "--renderer gl --capture-dir '" + (dir / "frames").string() + "'";
  std::string out;
  auto rs = run("ctx.qpv", "Stage3DCapture=1", {}, 4, &out, gl);
  ASSERT_EQ(status, 0) << out;
  for (const Record& r : rs) ASSERT_NE(r.cls, "!error") << r.line;
  EXPECT_NE(out.find("trace: instances FFFF0000"), std::string::npos) << out;
  auto calls = [&](const std::string& method) {
    std::vector<std::string> lines;
    for (const Record& r : rs)
      if (r.cls == ".value" && r.name() == ".3d.as." + method) lines.push_back(r.line);
    return lines;
  };
  auto has = [](const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  const auto request = calls("StageLayer3D.requestContext3D");
  ASSERT_EQ(request.size(), 1u) << out;
  EXPECT_NE(request[0].find(
                R"("class": "StageLayer3D_requestContext3D", "members": {"mode": 0, "profile": 5})"),
            std::string::npos)
      << request[0];
  // Both back buffer requests (no descriptor: both stand), the
  // best-resolution one, then the anti-aliased one and back.
  const auto configure = calls("Context3D.configureBackBuffer");
  ASSERT_EQ(configure.size(), 5u) << out;
  EXPECT_NE(configure[3].find(R"("antialias": 2, "depthstencil": false)"), std::string::npos) << configure[2];
  EXPECT_NE(configure[0].find(R"("width": 64, "height": 64, "antialias": 0, "depthstencil": true)"),
            std::string::npos)
      << configure[0];
  // A draw's record goes out before the device checks it: the refused
  // five instances are there beside the four drawn; the negative count,
  // refused by the argument check, is not.
  const auto instanced = calls("Context3D.drawTrianglesInstanced");
  EXPECT_TRUE(has(instanced, R"("class": "Context3D_drawTrianglesInstanced")")) << out;
  EXPECT_TRUE(has(instanced, R"("numInstances": 4, "firstIndex": 0, "numTriangles": -1)"));
  EXPECT_TRUE(has(instanced, R"("numInstances": 5)"));
  EXPECT_FALSE(has(instanced, R"("numInstances": -1)"));
  EXPECT_TRUE(has(calls("Context3D.createVertexBufferForInstances"),
                  R"("count": 4, "dwordsPerVertex": 2, "instancesPerElement": 1)"));
  EXPECT_TRUE(has(calls("Context3D.setRenderToTexture"), R"("coloroutputindex": 1)"));
  EXPECT_TRUE(has(calls("Context3D.setRenderToTexture"), R"("antiAlias": 2, "coloroutputindex": 0)"));
  EXPECT_TRUE(
      has(calls("Context3D.clear"), R"("class": "Context3D_clear", "members": {"red": 1.0)"));
  EXPECT_FALSE(calls("Context3D.drawToBitmapData").empty());
  EXPECT_EQ(calls("Context3D.present").size(), 1u);
  // The buffers', programs' and textures' own records.
  EXPECT_TRUE(has(calls("IndexBuffer.upload32"), R"("class": "IndexBuffer3D_upload32")"));
  EXPECT_TRUE(has(calls("IndexBuffer.upload32"), R"("offset": 0, "count": 6)"));
  EXPECT_TRUE(has(calls("VertexBuffer.uploadDouble"), R"("startVertex": 0, "countVertices": 4)"));
  EXPECT_EQ(calls("Program3D.upload").size(), 11u);
  EXPECT_TRUE(has(calls("IndexBuffer.dispose"), R"("disposedByGC": false)"));
  EXPECT_EQ(calls("Texture.dispose").size(), 5u);
  // The bytes' level now, a half-float level, the four levels of the
  // texture with streaming levels, the asynchronous one when it is sent
  // (the uncompressed call before the container sends it), and the
  // container that is none: begun, never ended.
  const auto uploads = calls("Texture.Upload");
  ASSERT_EQ(uploads.size(), 7u) << out;
  EXPECT_EQ(calls("Texture.beginFullUpload").size(), 1u);
  EXPECT_EQ(calls("Texture.endFullUpload").size(), 0u);
  EXPECT_NE(uploads[0].find(R"("srcbytesperline": 8, "srcformat": 1, "srccompressedformat": 0, "srcw": 2, )"
                            R"("srch": 2, "inverted": false, "miplevel": 0})"),
            std::string::npos)
      << uploads[0];
  // At the present: the resources' figures (sent when they change) and the
  // present's number.
  EXPECT_EQ(values(rs, ".3d.resource.count.program"), std::vector<std::string>{"11"});
  // The block-compressed 8 x 8 texture (four blocks of 8 bytes and half
  // again for its levels) and 4 x 4 cube (one 16-byte block, its levels,
  // six sides) alive at the present; no compressed rectangle texture.
  EXPECT_EQ(values(rs, ".3d.resource.count.texture.compressed"), std::vector<std::string>{"1"});
  EXPECT_EQ(values(rs, ".3d.resource.mem.texture.compressed"), std::vector<std::string>{"48"});
  EXPECT_EQ(values(rs, ".3d.resource.count.cubetexture.compressed"), std::vector<std::string>{"1"});
  EXPECT_EQ(values(rs, ".3d.resource.mem.cubetexture.compressed"), std::vector<std::string>{"144"});
  EXPECT_TRUE(values(rs, ".3d.resource.count.rectangletexture.compressed").empty());
  EXPECT_EQ(values(rs, ".rend.burrow.present"), std::vector<std::string>{"0"});
  EXPECT_EQ(values(rs, ".platform.3d.driverinfo"), std::vector<std::string>{"OpenGL"});

  rs = run("ctx.qpv", "", {}, 4, &out, gl);
  ASSERT_EQ(status, 0) << out;
  for (const Record& r : rs) EXPECT_EQ(r.line.find(".3d.as."), std::string::npos) << r.line;
}

// A buffer, program or texture object the collector destroyed while it
// held its resource has its dispose record too, with disposedByGC true,
// written at the context's next present; the script's own disposes say
// false. Each compressed texture upload is a "KTF Decoder" span, a failed
// one too.
TEST_F(PlayTelemetryTest, CollectedContextResourcesHaveDisposeRecords) {
  put("app/cube.qpv", cubeMovie());
  fs::create_directories(dir / "frames");
  std::string out;
  auto rs = run("cube.qpv", "Stage3DCapture=1", {R"({"method": ".spanThreshold.set", "params": [0]})"}, 8, &out,
                "--renderer gl --capture-dir '" + (dir / "frames").string() + "'");
  ASSERT_EQ(status, 0) << out;
  // The two compressed uploads are decodes, each a span of its own.
  EXPECT_EQ(count(rs, ".span", "KTF Decoder"), 2u);
  int collected = 0, disposed = 0;
  for (const Record& r : rs) {
    if (r.cls != ".value" || r.name().rfind(".3d.as.", 0) != 0 ||
        r.name().find(".dispose") == std::string::npos)
      continue;
    if (r.line.find(R"("disposedByGC": true)") != std::string::npos) ++collected;
    if (r.line.find(R"("disposedByGC": false)") != std::string::npos) ++disposed;
  }
  EXPECT_GT(collected, 0) << out;
  EXPECT_GT(disposed, 0) << out;
}

}  // namespace
}  // namespace tq
