// tq-play's NetMonitor and the connections of an unloaded movie: a movie
// (netmondoc's Doc) watches the player's streams with a NetMonitor, opens
// one of its own, loads a movie whose document class connects and opens a
// stream, then unloads it. The traced lines are checked whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"

namespace netmondoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

namespace fs = std::filesystem;
using namespace tq::moviewriter;
using Bytes = std::vector<uint8_t>;

Bytes netmonChildMovie() {
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 1500, 30 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(netmondoc::gen::kRecord));
  w.symbolClass({{0, "tq.netmondoc.Child"}});
  w.showFrame().showFrame().end();
  return w.file(BodyForm::kPlain);
}

Bytes netmonMainMovie(const Bytes& child) {
  MovieWriter w(14);
  w.frameHeader(0, 4000, 0, 3000, 30 << 8, 2)
      .fileAttributes(8)
      .doScriptBlock(0, "", testing::recordStubOf(netmondoc::gen::kRecord));
  TagBody data;
  data.u16(7).u32(0).bytes(child);
  w.tag(87, data);
  w.symbolClass({{7, "tq.netmondoc.ChildBytes"}, {0, "tq.netmondoc.Doc"}});
  w.showFrame().showFrame().end();
  return w.file(BodyForm::kPlain);
}

TEST(PlayNetMonitorTest, AMonitorHearsEveryStreamAndAnUnloadedMovieClosesItsConnection) {
  const fs::path bundle = fs::temp_directory_path() / ("tq-play-netmon-" + std::to_string(::getpid()));
  fs::remove_all(bundle);
  fs::create_directories(bundle / "app");
  {
    const Bytes movie = netmonMainMovie(netmonChildMovie());
    std::ofstream out(bundle / "app" / "main.qpv", std::ios::binary);
    out.write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
  }
  testing::CommandRun r = testing::runCommand(
      std::string(TQ_PLAY_PATH) + " --headless --frames 20 " + (bundle / "app").string() + " 'app:/main.qpv'", 120);
  fs::remove_all(bundle);
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string expected =
      "trace: no streams 0 false\n"
      // The monitor hears its own movie's stream as it is made.
      "trace: created netStreamCreate 1 true\n"
      "trace: own stream 1 true\n"
      // The child's connection and stream, made in its constructor: the
      // local connection's success comes inside connect, and the
      // connection reads connected there.
      "trace: child status NetConnection.Connect.Success status true\n"
      "trace: created netStreamCreate 2 true\n"
      "trace: child constructed\n"
      "trace: content at init [object tq.netmondoc::Child] 1\n"
      "trace: child in 2 true\n"
      // Unloading closes what the child's code connected, while the child
      // still hears it; the loader's own connection stays.
      "trace: child status NetConnection.Connect.Closed status false\n"
      "trace: unload unload\n"
      "trace: after unload true\n"
      "trace: own still true\n"
      // The first monitor hears it too; the child's stream is no longer
      // listed: it ended with its connection.
      "trace: created netStreamCreate 2 true\n"
      "trace: many heard 1000 2 true\n"
      "trace: done\n";
  EXPECT_EQ(r.traced(), expected) << r.out;
}

}  // namespace
}  // namespace tq
