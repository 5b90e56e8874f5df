// The host services a player installs: the headless platform's iOS set, the
// inert drag manager, stage support objects, the products not offered yet,
// and replacing the installed object.
#include "player/core/player/host_services.h"

#include "player/core/player/player_test_support.h"

namespace tq {
namespace {

class CountedServices final : public HostServices {
 public:
  explicit CountedServices(int* deleted) : deleted_(deleted) {}
  ~CountedServices() override { ++*deleted_; }

 private:
  int* deleted_;
};

class HostServicesTest : public testing::PlayerTest {};

TEST_F(HostServicesTest, TheHeadlessPlatformInstallsTheIosServices) {
  VirtualClock clock;
  HeadlessPlatformPlayer platform(&clock);
  CoreGlobals globals;
  CorePlayer* p = createPlayer(&globals, nullptr, nullptr, &platform, makePlainScriptCore);
  ASSERT_NE(p, nullptr);
  HostServices* hs = p->hostServices();
  EXPECT_NE(dynamic_cast<IosHostServices*>(hs), nullptr);
  // Stage support: one per stage holding the stage and its toplevel, and the
  // class object's holding only the player.
  int stage = 0, top = 0;
  auto support = hs->createDisplaySupport(p, &stage, &top);
  ASSERT_NE(support, nullptr);
  EXPECT_EQ(support->player(), p);
  EXPECT_EQ(support->stage(), &stage);
  EXPECT_EQ(support->toplevel(), &top);
  auto statics = hs->createStageOrientationSupport(p);
  ASSERT_NE(statics, nullptr);
  EXPECT_EQ(statics->player(), p);
  EXPECT_EQ(statics->stage(), nullptr);
  EXPECT_TRUE(statics->supportsOrientationChange());  // the iOS stage adapter
  // What the platform does not offer yet answers null.
  EXPECT_EQ(hs->createPlatformWindow(p, nullptr, nullptr), nullptr);
  EXPECT_EQ(hs->createWindowHost(p, nullptr), nullptr);
  EXPECT_EQ(hs->createCameraSupport(nullptr), nullptr);
  EXPECT_EQ(hs->createDatagramSocketSupport(nullptr), nullptr);
  EXPECT_EQ(hs->createWorkerSupport(), nullptr);
  EXPECT_EQ(hs->workerGroupHook(p), nullptr);
  delete p;
  globals.destroy();
}

TEST_F(HostServicesTest, TheDragManagerDoesNothing) {
  IosHostServices hs;
  auto drag = hs.createNativeDragManager(player_);
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(drag->player(), player_);
  EXPECT_FALSE(drag->isSupported());
  EXPECT_FALSE(drag->isDragging());
  EXPECT_EQ(drag->dragInitiator(), nullptr);
  EXPECT_EQ(drag->dropAction(), "none");
  drag->setDropAction("copy");
  EXPECT_EQ(drag->dropAction(), "none");
  int target = 0, initiator = 0;
  drag->acceptDragDrop(&target);
  drag->doDrag(&initiator, nullptr, nullptr, 1, 2, nullptr);
  EXPECT_FALSE(drag->isDragging());
  EXPECT_EQ(drag->dragInitiator(), nullptr);
}

TEST_F(HostServicesTest, DropActionNamesFollowTheBitOrder) {
  const struct {
    uint32_t bits;
    const char* name;
  } cases[] = {{0, "none"}, {1, "copy"}, {7, "copy"}, {2, "move"}, {6, "move"}, {4, "link"}, {8, "none"}};
  for (const auto& c : cases) EXPECT_EQ(dropActionName(c.bits), c.name) << c.bits;
}

TEST_F(HostServicesTest, InstallingAnotherDeletesTheOneBefore) {
  // A platform that offers none: the player's default answers every
  // product with null.
  HostServices* fallback = player_->hostServices();
  ASSERT_NE(fallback, nullptr);
  EXPECT_EQ(dynamic_cast<IosHostServices*>(fallback), nullptr);
  EXPECT_EQ(fallback->createNativeDragManager(player_), nullptr);
  int deleted = 0;
  player_->setHostServices(std::make_unique<CountedServices>(&deleted));
  HostServices* first = player_->hostServices();
  EXPECT_NE(first, fallback);
  player_->setHostServices(std::make_unique<CountedServices>(&deleted));
  EXPECT_EQ(deleted, 1);
  EXPECT_NE(player_->hostServices(), first);
  player_->setHostServices(nullptr);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(player_->hostServices(), fallback);
}

}  // namespace
}  // namespace tq
