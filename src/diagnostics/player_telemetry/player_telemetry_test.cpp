#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/player_telemetry/player_telemetry.h"
#include "diagnostics/player_telemetry/telemetry_settings.h"
#include "diagnostics/telemetry/test_resource.h"
#include "diagnostics/telemetry/test_transport.h"
#include "gc/collector/enter_scope.h"
#include "platform/containers/byte_stream_buffer.h"
#include "player/core/player/player_test_support.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {
namespace {

using testing::className;
using testing::decodeAll;
using testing::nameOf;
using testing::obj;
using testing::RecordingTransport;

// Byte counts past 4 GiB stay whole (32-bit sums would wrap); small ones
// round to the nearest kilobyte as before.
TEST(PlayerMemoryMetrics, KilobytesIn64Bits) {
  auto metric = [](const PlayerMemoryFigures& f, const char* name) {
    MemoryMetric m[17];
    computeMemoryMetrics(f, m);
    for (const MemoryMetric& x : m) {
      if (std::strcmp(x.name, name) == 0) return x.kilobytes;
    }
    return uint64_t(~0ull);
  };
  PlayerMemoryFigures big;
  big.trackedBytes[1] = uint64_t(5) << 30;  // 5 GiB of images
  big.trackedTotal = big.trackedBytes[1];
  big.byteArrayBytes = uint64_t(6) << 30;
  big.heapCommittedPages = (uint64_t(8) << 30) / 4096;
  EXPECT_EQ(metric(big, ".mem.bitmap.image"), uint64_t(5) << 20);
  EXPECT_EQ(metric(big, ".mem.bitmap"), uint64_t(5) << 20);
  EXPECT_EQ(metric(big, ".mem.bytearray"), uint64_t(6) << 20);
  EXPECT_EQ(metric(big, ".mem.total"), (uint64_t(8) << 20) + (uint64_t(5) << 20));
  PlayerMemoryFigures small;
  small.telemetryBytes = 1536;  // 1.5 KB rounds up
  small.trackedBytes[15] = 4096;
  small.trackedTotal = 4096 + 511;  // under half a kilobyte besides script: no bitmap figures
  EXPECT_EQ(metric(small, ".mem.telemetry.overhead"), 2u);
  EXPECT_EQ(metric(small, ".mem.bitmap"), 0u);
  EXPECT_EQ(metric(small, ".mem.script"), 0u);
  // Network memory: the streams plus the shared socket and media bytes,
  // less the telemetry connection's own send buffer (streams alone when
  // that buffer is the larger).
  PlayerMemoryFigures net;
  net.streamKilobytes = 10;
  net.socketAndMediaBytes = 70 << 10;
  net.transportBytes = 64 << 10;
  EXPECT_EQ(metric(net, ".mem.network"), 16u);
  EXPECT_EQ(metric(net, ".mem.network.shared"), 70u);
  net.transportBytes = 80 << 10;
  EXPECT_EQ(metric(net, ".mem.network"), 10u);
  EXPECT_STREQ(memoryCategoryName(12), ".mem.bitmap.cache");
  EXPECT_STREQ(memoryCategoryName(18), "");
}

// The figures a player's memory metrics are made of: its tracked
// resources by category, its net streams' queued bytes, the process's
// socket chains, and what every other player of the process last
// published (a player that is gone counts no more).
class PlayerMemoryFiguresTest : public testing::PlayerTest {};

using testing::SizedResource;

TEST_F(PlayerMemoryFiguresTest, TrackedResourcesStreamsSocketsAndOtherPlayers) {
  PlayerTelemetry telemetry(player_, std::make_unique<RecordingTransport>(), TelemetrySettings());
  struct Streams final : StreamMemorySource {
    uint64_t bufferedBytes() const override { return 5000; }
  } streams;
  player_->setStreamMemorySource(&streams);
  SizedResource image(&player_->resourceTracker(), TrackedResource::kDecodedImage, 4096);
  SizedResource script(&player_->resourceTracker(), 15, 2048);
  image.track();
  script.track();
  const uint64_t sharedBefore = telemetry.memoryFigures().socketAndMediaBytes;
  ChunkedByteBuffer chain;
  chain.write("x", 1);
  CorePlayer* other = createPlayer(globals_.get(), nullptr, nullptr, platform_.get(), makePlainScriptCore);
  ASSERT_NE(other, nullptr);
  SizedResource otherImage(&other->resourceTracker(), TrackedResource::kDecodedImage, 8192);
  otherImage.track();
  other->publishMemoryFigure();
  PlayerMemoryFigures f = telemetry.memoryFigures();
  EXPECT_EQ(f.trackedBytes[1], 4096u);
  EXPECT_EQ(f.trackedBytes[15], 2048u);
  EXPECT_EQ(f.trackedTotal, 6144u);
  EXPECT_EQ(f.streamKilobytes, 4u);
  EXPECT_EQ(f.socketAndMediaBytes, sharedBefore + chain.capacity());
  EXPECT_GE(other->memoryKilobytesForOthers(), 8u);
  EXPECT_EQ(f.otherPlayersKilobytes, other->memoryKilobytesForOthers());
  // Its own figure, as the other player would count it once a processed
  // frame published it.
  player_->publishMemoryFigure();
  EXPECT_GE(player_->memoryKilobytesForOthers(), 6u + 4u);
  otherImage.untrack();
  delete other;
  EXPECT_EQ(telemetry.memoryFigures().otherPlayersKilobytes, 0u);
  image.untrack();
  script.untrack();
  player_->setStreamMemorySource(nullptr);
}

// The pseudo frames' labels once the allocation traces hook the core: the
// interned string of the label's text, also when a buffer is reused for
// another label, still alive after a collection, and past a handful of
// labels (the oldest remembered ones give way).
TEST_F(PlayerMemoryFiguresTest, PseudoFrameNamesAreTheInternedLabels) {
  TelemetrySettings settings;
  settings.scriptObjectAllocationTraces = true;
  PlayerTelemetry telemetry(player_, std::make_unique<RecordingTransport>(), settings);
  telemetry.frameService();  // the script core's hooks
  telemetry.startDetailedMetrics(nullptr);
  ScriptCore* core = player_->scriptCore();
  ASSERT_NE(core, nullptr);
  ASSERT_NE(core->samplePointHook(), nullptr);
  CollectorEnterScope scope(player_->collector());
  char label[24] = "[tincan]";
  String* tincan = samplerPseudoFrameName(core, label);
  ASSERT_NE(tincan, nullptr);
  EXPECT_EQ(tincan, core->internStringLatin1("[tincan]"));
  EXPECT_EQ(samplerPseudoFrameName(core, label), tincan);
  std::strcpy(label, "[mouseEvent]");
  String* mouse = samplerPseudoFrameName(core, label);
  EXPECT_TRUE(mouse->equalsLatin1("[mouseEvent]"));
  EXPECT_EQ(mouse, core->internStringLatin1("[mouseEvent]"));
  player_->collector()->collect();
  EXPECT_TRUE(samplerPseudoFrameName(core, label)->equalsLatin1("[mouseEvent]"));
  const char* const others[] = {"[a]", "[b]", "[c]", "[d]", "[e]", "[tincan]"};
  for (const char* o : others) EXPECT_EQ(samplerPseudoFrameName(core, o), core->internStringLatin1(o)) << o;
  EXPECT_EQ(samplerPseudoFrameName(core, "[mouseEvent]"), mouse);
}

// Region records: a painted object's bounds come down from supersampled
// units (signed division; all 0 without a factor); an empty one is written,
// as zeros, only for a parent whose children went out after it started,
// never for one that starts later than the last region.
TEST(PlayerRegions, BoundsInPixelsAndEmptyRegionsOnlyForParents) {
  auto owned = std::make_unique<RecordingTransport>();
  owned->connectSucceeds = true;
  RecordingTransport* transport = owned.get();
  PlayerTelemetry telemetry(nullptr, std::move(owned), TelemetrySettings());
  ASSERT_TRUE(telemetry.session().connected());
  auto region = [](std::array<int32_t, 4> b, int factor, const char* name, bool modified) {
    TelemetryRegion r;
    for (int i = 0; i < 4; ++i) r.bounds[i] = b[size_t(i)];
    r.factor = factor;
    r.name = name;
    r.modified = modified;
    return r;
  };
  telemetry.reportRegion(".rend.update.object", 100, region({40, 200, -80, 120}, 20, "box", true));
  telemetry.reportRegion(".rend.update.object", 150, region({0x7FFFFFF, 0, 0, 0}, 20, nullptr, false));  // later: no
  telemetry.reportRegion(".rend.update.object", 90, region({0x7FFFFFF, 0, 0, 0}, 20, nullptr, false));  // a parent
  telemetry.reportRegion(".rend.update.object.scale9", 95, region({40, 200, 80, 120}, 0, nullptr, false));
  telemetry.session().flush();
  struct Expected {
    const char* span;
    int32_t bounds[4];
    const char* name;
    bool modified;
  } expected[] = {{".rend.update.object", {2, 10, -4, 6}, "box", true},
                  {".rend.update.object", {0, 0, 0, 0}, nullptr, false},
                  {".rend.update.object.scale9", {0, 0, 0, 0}, nullptr, false}};
  std::vector<const AMF3DynamicObject*> regions;
  std::vector<AMF3Value> all = decodeAll(transport->all);
  std::vector<std::string> spans;
  for (const AMF3Value& v : all) {
    if (className(v) != ".spanValue") continue;
    spans.push_back(nameOf(v));
    regions.push_back(obj(*obj(v)->sealed("value")));
  }
  ASSERT_EQ(regions.size(), 3u);
  const char* const members[] = {"xmin", "xmax", "ymin", "ymax"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(spans[i], expected[i].span) << i;
    EXPECT_EQ(regions[i]->traits()->className(), std::string(".region")) << i;
    for (int m = 0; m < 4; ++m) EXPECT_EQ(regions[i]->sealed(members[m])->asInt(), expected[i].bounds[m]) << i << m;
    const AMF3Value* name = regions[i]->sealed("name");
    if (expected[i].name)
      EXPECT_STREQ(name->asString(), expected[i].name) << i;
    else
      EXPECT_EQ(name->kind(), amf3kind::kNull) << i;
    EXPECT_EQ(regions[i]->sealed("symbolname")->kind(), amf3kind::kNull) << i;
    EXPECT_EQ(regions[i]->sealed("modified")->kind(), expected[i].modified ? amf3kind::kTrue : amf3kind::kFalse) << i;
  }
}

TEST(TelemetrySettings, KeysAndFiles) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  } cases[] = {
      {"  # TelemetryAddress localhost\n", "", 7934},
      {"telemetryaddress=127.0.0.1:9000\n", "127.0.0.1", 9000},
      {"TelemetryAddress2  = x\n", "2  = x", 7934},
      {"TelemetryAddress h:70000\n", "", 7934},
      {"TelemetryAddress h:1:2\n", "", 7934},
      {"\xEF\xBB\xBFTelemetryAddress host  \r\n", "host", 7934},
  };
  for (const Case& c : cases) {
    TelemetrySettings s;
    s.applyConfigText(c.text);
    EXPECT_EQ(s.host, c.host) << c.text;
    EXPECT_EQ(s.port, c.port) << c.text;
  }
  struct Flag {
    const char* value;
    bool available;
  } flags[] = {{"standby", true}, {"yes", true}, {"Yes", false}, {"on", true}, {"0", false}};
  for (const Flag& f : flags) {
    TelemetrySettings s;
    s.applyKey("SamplerEnabled", f.value);
    EXPECT_EQ(s.samplerAvailable, f.available) << f.value;
  }
  TelemetrySettings file;
  file.applyConfigText("GCAllocationTracesThreshold 10\n");
  EXPECT_EQ(file.allocationTraceThreshold, 1024);
  TelemetrySettings launch;
  std::string err;
  ASSERT_TRUE(launch.applyLaunchList("address=127.0.0.1:7000,GCAllocationTracesThreshold=10,CPUCapture=1", &err));
  EXPECT_EQ(launch.allocationTraceThreshold, 10);
  EXPECT_EQ(launch.port, 7000);
  EXPECT_TRUE(launch.cpuCapture);
  EXPECT_FALSE(launch.applyLaunchList("nokey", &err));
}

TEST(TelemetrySettings, FirstReadableFileWinsOverLaunch) {
  char tmpl[] = "/tmp/tq-telemetry-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  TelemetrySettings launch;
  launch.host = "launch";
  TelemetrySettings none;
  none.load(dir, &launch);
  EXPECT_EQ(none.host, "launch");
  FILE* f = std::fopen((dir + "/telemetry.cfg").c_str(), "w");
  std::fputs("TelemetryAddress fromfile\n", f);
  std::fclose(f);
  f = std::fopen((dir + "/.telemetry.cfg").c_str(), "w");
  std::fputs("# nothing here\n", f);
  std::fclose(f);
  TelemetrySettings s;
  s.load(dir, &launch);
  EXPECT_EQ(s.host, "");  // the empty hidden file wins
  std::remove((dir + "/.telemetry.cfg").c_str());
  TelemetrySettings s2;
  s2.load(dir, &launch);
  EXPECT_EQ(s2.host, "fromfile");
  std::remove((dir + "/telemetry.cfg").c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace tq
