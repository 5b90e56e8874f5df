// The file source's step: "stateChange" once per change of the file being
// there, one "raw/url" item per connection change while the output feeds
// something (none otherwise), "inputAvailable" while items wait; and the
// same on the element's own thread, ended by the stop request.
#include "player/script/media/file_source.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace tq {
namespace {

constexpr uint32_t kState = MediaElementCore::kNotifyStateChange;
constexpr uint32_t kInput = MediaElementCore::kNotifyInputAvailable;

struct Files {
  std::set<std::string> there{"/a.mp4", "/b.mp4"};
  FileSourceElement::ExistsCheck check() {
    return [this](const std::string& p) { return there.count(p) > 0; };
  }
};

TEST(FileSourceElement, StateChangesOncePerChangeOfTheFileBeingThere) {
  struct Step {
    const char* what;
    bool hasFile;
    const char* path;
    bool available;
    bool stateChange;
  };
  const Step steps[] = {
      {"no file at first", false, "", false, false},
      {"a file that exists", true, "/a.mp4", true, true},
      {"another that exists", true, "/b.mp4", true, false},
      {"one that does not", true, "/gone.mp4", false, true},
      {"another missing one", true, "/none.mp4", false, false},
      {"one that exists again", true, "/a.mp4", true, true},
      {"no file", false, "", false, true},
  };
  Files files;
  MediaElementCore core;
  FileSourceElement source(core);
  source.setExistsCheck(files.check());
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    source.setFile(s.hasFile, s.path, std::string("file://") + s.path);
    source.runPass(core.takeWakeReasons());
    EXPECT_EQ(source.available(), s.available);
    EXPECT_EQ(core.takeNotifications(), s.stateChange ? kState : 0u);
  }
  // A file removed while set is noticed at the next file pass.
  source.setFile(true, "/b.mp4", "file:///b.mp4");
  source.runPass(core.takeWakeReasons());
  core.takeNotifications();
  files.there.erase("/b.mp4");
  source.setFile(true, "/b.mp4", "file:///b.mp4");
  source.runPass(core.takeWakeReasons());
  EXPECT_FALSE(source.available());
  EXPECT_EQ(core.takeNotifications(), kState);
}

TEST(FileSourceElement, AConnectionChangeQueuesOneUrlItemOnlyWhileTheOutputFeedsSomething) {
  Files files;
  MediaElementCore core;
  FileSourceElement source(core);
  source.setExistsCheck(files.check());
  source.setFile(true, "/a.mp4", "file:///a.mp4");
  source.runPass(core.takeWakeReasons());
  core.takeNotifications();

  // No port, then a port feeding nothing: nothing queued, nothing owed.
  source.connectionsChanged();
  source.runPass(core.takeWakeReasons());
  core.setOutputConnections("raw/url", 0);
  source.connectionsChanged();
  source.runPass(core.takeWakeReasons());
  EXPECT_EQ(core.outputCount(), 0u);
  EXPECT_EQ(core.takeNotifications(), 0u);

  // Another format's connection is not the url's.
  core.setOutputConnections("raw/unknown", 1);
  source.connectionsChanged();
  source.runPass(core.takeWakeReasons());
  EXPECT_EQ(core.outputCount(), 0u);

  core.setOutputConnections("raw/url", 1);
  source.connectionsChanged();
  source.runPass(core.takeWakeReasons());
  EXPECT_EQ(core.outputCount(), 1u);
  EXPECT_EQ(core.takeNotifications(), kInput);
  // A file pass while the item waits says so again; the item stays one.
  source.setFile(true, "/b.mp4", "file:///b.mp4");
  source.runPass(core.takeWakeReasons());
  EXPECT_EQ(core.takeNotifications(), kInput);
  std::vector<MediaDataItem*> items = core.takeOutput();
  ASSERT_EQ(items.size(), 1u);
  auto* url = dynamic_cast<UrlMediaItem*>(items[0]);
  ASSERT_NE(url, nullptr);
  ASSERT_NE(url->location(), nullptr);
  EXPECT_EQ(*url->location(), "file:///a.mp4");  // the value when it was queued
  EXPECT_EQ(items[0]->count(), 1);
  items[0]->release();
  // The queue empty again: a pass owes nothing.
  source.setFile(true, "/b.mp4", "file:///b.mp4");
  source.runPass(core.takeWakeReasons());
  EXPECT_EQ(core.takeNotifications(), 0u);

  // With no file set, the item carries no location; a file set after it was
  // queued changes neither it nor the queue.
  source.setFile(false, "", "");
  source.runPass(core.takeWakeReasons());
  source.connectionsChanged();
  source.runPass(core.takeWakeReasons());
  source.setFile(true, "/a.mp4", "/a.mp4");
  source.runPass(core.takeWakeReasons());
  items = core.takeOutput();
  ASSERT_EQ(items.size(), 1u);
  url = dynamic_cast<UrlMediaItem*>(items[0]);
  ASSERT_NE(url, nullptr);
  EXPECT_EQ(url->location(), nullptr);
  items[0]->release();
}

TEST(FileSourceElement, TheElementThreadRunsThePassesAndStopsWhenAsked) {
  Files files;
  MediaThreadRegistry registry;
  registry.add("FileSource", &FileSourceElement::body);
  MediaElementCore core;
  FileSourceElement source(core);
  source.setExistsCheck(files.check());
  std::mutex m;
  std::condition_variable idle;
  int idles = 0;
  source.setIdleHook([&] {
    std::lock_guard<std::mutex> hold(m);
    ++idles;
    idle.notify_all();
  });
  core.setOutputConnections("raw/url", 2);
  ASSERT_TRUE(core.startThread("FileSource", &registry));
  source.setFile(true, "/a.mp4", "file:///a.mp4");
  source.connectionsChanged();
  {
    std::unique_lock<std::mutex> hold(m);
    idle.wait(hold, [&] { return idles > 0 && core.peekWakeReasons() == 0 && core.outputCount() == 1; });
  }
  EXPECT_TRUE(source.available());
  EXPECT_EQ(core.takeNotifications(), kState | kInput);
  EXPECT_TRUE(core.stop());
  EXPECT_FALSE(core.threadRunning());
  // Items still queued are released with the element (the leak checker of
  // the sanitizer build sees one left behind).
}

}  // namespace
}  // namespace tq
