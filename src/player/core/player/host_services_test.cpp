// The host services a player installs: the headless platform's iOS set, the
// inert drag manager, stage support objects, the camera services of this
// host and of a worker, a worker's stage adapters and cursor, the products
// not offered yet, and replacing the installed object.
#include "player/core/player/host_services.h"

#include "player/core/player/player_test_support.h"
#include "player/core/player/stage_platform.h"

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
  EXPECT_EQ(hs->createDatagramSocketSupport(nullptr), nullptr);
  EXPECT_EQ(hs->createWorkerSupport(), nullptr);
  EXPECT_EQ(hs->workerGroupHook(p), nullptr);
  delete p;
  globals.destroy();
}

// The shared drag state a platform that drags relies on: the lowest
// allowed action until one is chosen, a choice kept only within the
// allowed ones, targets accepted only during an incoming drag, and a new
// target starting the choice again.
TEST_F(HostServicesTest, TheSharedDragStateFollowsTheAllowedActions) {
  NativeDragManager drag(player_);
  int initiator = 0, clipboard = 0, incoming = 0, first = 0, second = 0, owner = 0, other = 0;
  EXPECT_TRUE(drag.isSupported());
  EXPECT_FALSE(drag.isDragging());
  EXPECT_EQ(drag.dropAction(), "none");
  drag.acceptDragDrop(&first);  // no drag in progress: nothing accepted
  EXPECT_EQ(drag.acceptedTarget(), nullptr);

  drag.beginOutgoingDrag(&initiator, &clipboard, 6 | 8);
  EXPECT_TRUE(drag.isDragging());
  EXPECT_EQ(drag.dragInitiator(), &initiator);
  EXPECT_EQ(drag.allowedActions(), 6u);
  EXPECT_EQ(drag.dropAction(), "move");  // the lowest allowed
  drag.setDropAction("copy");            // not allowed: nothing chosen
  EXPECT_EQ(drag.dropAction(), "none");
  drag.setDropAction("link");
  EXPECT_EQ(drag.dropAction(), "link");
  drag.resetOutgoingDrag();
  EXPECT_FALSE(drag.isDragging());
  EXPECT_EQ(drag.dragInitiator(), nullptr);

  drag.beginIncomingDrag(&incoming, 7);
  EXPECT_TRUE(drag.isDragging());
  EXPECT_EQ(drag.dropAction(), "copy");
  drag.acceptDragDrop(&first);
  drag.setDropAction("move");
  drag.acceptDragDrop(&first);  // the same target keeps the choice
  EXPECT_EQ(drag.dropAction(), "move");
  drag.acceptDragDrop(&second);  // another one starts again
  EXPECT_EQ(drag.acceptedTarget(), &second);
  EXPECT_EQ(drag.dropAction(), "none");
  EXPECT_EQ(drag.allowedActions(), 0u);
  drag.resetIncomingDrag();
  EXPECT_FALSE(drag.isDragging());
  EXPECT_EQ(drag.acceptedTarget(), nullptr);

  drag.noteOwner(&owner);
  drag.noteOwner(&other);  // recorded the first time only
  EXPECT_EQ(drag.owner(), &owner);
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

TEST_F(HostServicesTest, CamerasOfThisHostAndOfAWorker) {
  // This host has no camera and has asked nobody; a worker is refused
  // whatever the host has. Neither finds a camera at any index, the
  // default one (-1) included.
  IosHostServices host;
  WorkerHostServices worker;
  int owner = 0;
  const struct {
    HostServices* services;
    const char* permission;
  } rows[] = {{&host, "unknown"}, {&worker, "denied"}};
  for (const auto& row : rows) {
    auto camera = row.services->createCameraSupport(&owner);
    ASSERT_NE(camera, nullptr) << row.permission;
    EXPECT_EQ(camera->owner(), &owner);
    EXPECT_EQ(camera->permissionStatus(), row.permission);
    EXPECT_FALSE(camera->isSupported());
    EXPECT_EQ(camera->cameraCount(), 0);
    for (int32_t index : {-1, 0, 1, INT32_MAX}) {
      EXPECT_EQ(camera->cameraName(index), "") << row.permission << " " << index;
      EXPECT_EQ(camera->createCamera(index), nullptr) << row.permission << " " << index;
    }
  }
  EXPECT_NE(dynamic_cast<WorkerCameraSupport*>(worker.createCameraSupport(nullptr).get()), nullptr);
}

// With a camera service installed, a worker's queries still find nothing,
// but its camera objects are the installed service's.
TEST_F(HostServicesTest, AWorkerMakesItsCameraObjectsThroughTheInstalledService) {
  struct Product final : HostProduct {
    explicit Product(int32_t i) : index(i) {}
    int32_t index;
  };
  struct Installed final : CameraSupport {
    using CameraSupport::CameraSupport;
    std::string_view permissionStatus() override { return "granted"; }
    bool isSupported() override { return true; }
    int32_t cameraCount() override { return 1; }
    std::string cameraName(int32_t index) override { return index <= 0 ? "clip" : ""; }
    std::unique_ptr<HostProduct> createCamera(int32_t index) override {
      return index <= 0 ? std::make_unique<Product>(index) : nullptr;
    }
  };
  setCameraSupportFactory([](void* owner) -> std::unique_ptr<CameraSupport> { return std::make_unique<Installed>(owner); });
  WorkerHostServices worker;
  int owner = 0;
  auto camera = worker.createCameraSupport(&owner);
  EXPECT_EQ(camera->permissionStatus(), "denied");
  EXPECT_FALSE(camera->isSupported());
  EXPECT_EQ(camera->cameraCount(), 0);
  EXPECT_EQ(camera->cameraName(0), "");
  auto made = camera->createCamera(0);
  ASSERT_NE(dynamic_cast<Product*>(made.get()), nullptr);
  EXPECT_EQ(static_cast<Product*>(made.get())->index, 0);
  EXPECT_EQ(camera->createCamera(3), nullptr);
  setCameraSupportFactory(nullptr);
  EXPECT_EQ(camera->createCamera(0), nullptr);
}

TEST_F(HostServicesTest, AWorkersStageAndCursorAreInert) {
  WorkerHostServices worker;
  int stage = 0;
  std::unique_ptr<StageSupport> supports[] = {worker.createDisplaySupport(player_, &stage, nullptr),
                                              worker.createStageOrientationSupport(player_)};
  for (const auto& support : supports) {
    auto* adapter = dynamic_cast<WorkerStageAdapter*>(support.get());
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->player(), player_);
    EXPECT_FALSE(adapter->supportsOrientationChange());
    EXPECT_STREQ(adapter->deviceOrientation(), "default");
    EXPECT_FALSE(adapter->allowsFullScreen());
    // No native window of its own: full screen is refused as on a closed one.
    EXPECT_EQ(adapter->setDisplayState("fullScreen", true, nullptr), 3200);
  }
  // Setting a cursor, a bad name or none, changes nothing and fails nothing.
  auto product = worker.createMouseSupport(nullptr);
  auto* cursor = dynamic_cast<MouseCursorAdapter*>(product.get());
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(cursor->supportsCursor());
  for (const char* name : {"hand", "nothing", static_cast<const char*>(nullptr)}) {
    EXPECT_EQ(cursor->setCursor(name), 0) << (name ? name : "null");
    EXPECT_EQ(cursor->cursor(), nullptr);
  }
  // What a worker shares with the iOS player: the capabilities and the
  // inert drag manager.
  EXPECT_NE(worker.createCapabilitiesProvider(nullptr), nullptr);
  EXPECT_NE(worker.createNativeDragManager(player_), nullptr);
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
