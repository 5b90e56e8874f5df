// tq-app: starts an application bundle through the platform layer, as the
// device would: UIApplicationMain with the host's options, the application
// delegate's start-up (descriptor values from the bundle's Info.plist, the
// script entry step reading META-INF/ZOA/application.xml, the root content
// beneath the bundle), frames from the display link, the software stage
// frame presented through GL. Headless runs use the virtual clock and end
// after the scenario's last event; --window shows the screen in a window
// on the real clock until it is closed.
//
//   tq-app [--window] [--scenario F] [--capture-dir D] [--open-url U]...
//          [--open-file P]... [--launch-notification K=V]... [--audio-capture F]
//          [--frame-log F] <bundle-dir> [-- args]
//
// --open-url and --open-file hand the application a URL or a file as the
// system would at launch (before the script entry step);
// --launch-notification key=value (again for more entries) launches it
// as a remote notification would, with that payload.
// --audio-capture F plays the sound into a capture on the clock of the run
// (as tq-play's), written to F as WAV at the end.
// --frame-log F writes each present's clock time to F, one line each (the
// frame pacing measure of bench/level_frames.sh).
// The words after "--" are the first invoke's arguments. Start-up that
// cannot start prints one "Error: <file>: <why>" line and exits 1 before
// any frame.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "api/library/files/script2_file_reference.h"
#include "api/library/text/script2_style_sheet.h"
#include "api/library/text/script2_text_format.h"
#include "api/library/text/script2_text_field.h"
#include "api/library/media/script2_microphone.h"
#include "api/library/ui/GameInput.native.h"
#include "api/library/api_library.h"
#include "app/app_shared_objects.h"
#include "app/audio_capture.h"
#include "ios/app/app_controller.h"
#include "ios/app/app_descriptor.h"
#include "diagnostics/debugger/player_debug_session.h"
#include "diagnostics/player_telemetry/player_telemetry.h"
#include "diagnostics/player_telemetry/telemetry_settings.h"
#include "ios/audio_session/audio_session.h"
#include "ios/text_input/ct_stage_text.h"
#include "ios/text_input/field_pasteboard.h"
#include "ios/text_input/stage_pan.h"
#include "ios/text_input/text_edit_controller.h"
#include "ios/clipboard/pasteboard_clipboard.h"
#include "ios/host_clock/host_clock.h"
#include "ios/permissions/platform_permissions.h"
#include "ios/app/ios_platform_player.h"
#include "ios/url_stream/local_stream.h"
#include "net/amf/script3_amf0.h"
#include "net/amf/shared_object_body_codec.h"
#include "netbase/loader/folder_mapper.h"
#include "platform/files/platform_file_system.h"
#include "player/core/player/core_player.h"
#include "player/core/player/entry_guard.h"
#include "player/core/runtime/app_runtime.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/player_script_core.h"
#include "media/camera/camera_host.h"
#include "player/core/player/player_net_service.h"
#include "media/camera/device_cameras.h"
#include "media/camera/script2_camera.h"
#include "standin/audiotoolbox/microphone_input.h"
#include "standin/avfoundation/capture.h"
#include "standin/foundation/bundle.h"
#include "media/video/stored_video_decoders.h"
#include "player/core/player/player_sound.h"
#include "standin/host/device_profile.h"
#include "standin/host/frame_log.h"
#include "standin/host/host_clock.h"
#include "standin/host/options.h"
#include "standin/corelocation/location_manager.h"
#include "standin/coremotion/motion_manager.h"
#include "standin/gamecontroller/game_controller.h"
#include "standin/uikit/application.h"
#include "standin/uikit/misc.h"
#include "ios/app/script_entry.h"
#include "storage/encrypted_store/script_encrypted_store.h"
#include "storage/files/script_file_services.h"
#include "storage/sql/script_sql_services.h"
#include "storage/zip/script_zip_services.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/pc/record.h"

namespace firstlight::gen {
extern tq::pc::AotAbcInfo kRecord;
}
// The game bundle's records: its worker movie's and, once built, the game
// library's.
namespace vecl::gen {
extern tq::pc::AotAbcInfo kRecord;
}
#ifdef TQ_GAME_LIBRARY
namespace game::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace gamedocs::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace physdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
#endif
namespace desktopdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace webdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace stagetextdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace textdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sodoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace navdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace extdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sqldoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace camdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace sensordoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace clipdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace extlib::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace {

using namespace tq;

constexpr const char* kUsage =
    "usage: tq-app [--window] [--scenario FILE] [--capture-dir DIR] [--open-url URL]... [--open-file PATH]...\n"
    "              [--launch-notification KEY=VALUE]... [--pasteboard TYPE=FILE]...\n"
    "              [--device WxH[@S]] [--language CODE] [--machine NAME] [--random-seed N]\n"
    "              [--audio-capture FILE] [--frame-log FILE] [--camera FILE]... [--mic-input FILE]\n"
    "              <bundle-dir> [-- args]\n"
    "  --device WxH[@S]  the device's screen: W x H points, S pixels per point (1 to 4)\n"
    "  --language CODE   the user's preferred language (de, en, de-AT, ...)\n"
    "  --machine NAME    the device's model identifier (iPad1,1, iPad2,1, ...)\n"
    "  --random-seed N   Math.random repeats: the main core's from N, a worker's from N + its id\n"
    "  --audio-capture FILE  sound plays into a capture on the clock of the run (44,100 frames a\n"
    "                    second), written to FILE as WAV at the end\n"
    "  --frame-log FILE  one line per presented frame: its clock time in microseconds (the\n"
    "                    virtual clock headless, the real one in a window)\n"
    "  --camera FILE     a capture device showing the YUV4MPEG2 file (8-bit 4:2:0 or mono),\n"
    "                    looping, at its frame rate on the run's clock (again for more devices)\n"
    "  --mic-input FILE  the microphone hears the WAV file from when the first input starts, on the\n"
    "                    run's clock (silence after its end); without it there is no microphone\n";

// The storage folder of an application: the platform's storage folder of
// its id, then "Local Store".
std::string storageFolderFor(const std::string& id, const std::string& bundle) {
  PlatformFileSystem files(id.empty() ? "tq-app" : id, bundle);
  PathString folder;
  if (!files.getStorageDirectory(folder) || !folder.utf8()) return std::string();
  folder.appendPathComponentUtf8("Local Store");
  return folder.utf8() ? std::string(folder.utf8()) : std::string();
}

// What the content needs of the API library and the services above the
// platform layer.
class AppContent final : public ios::AppContentHost {
 public:
  // Whether the run has capture devices (--camera): only then do the
  // player's frames step the cameras.
  void setCamerasGiven(bool given) { camerasGiven_ = given; }

  void registerContent() override {
    api_library::registerWithPlayer();
    registerMovieRecord(&firstlight::gen::kRecord);
    registerMovieRecord(&vecl::gen::kRecord);
#ifdef TQ_GAME_LIBRARY
    registerMovieRecord(&game::gen::kRecord);
    // The game's test documents (its tests run them in a copy of the
    // bundle, on the devices and languages tq-app is given).
    registerMovieRecord(&gamedocs::gen::kRecord);
    registerMovieRecord(&physdoc::gen::kRecord);
#endif
    // The application test movies (tq-app's tests run them in a bundle).
    registerMovieRecord(&desktopdoc::gen::kRecord);
    registerMovieRecord(&webdoc::gen::kRecord);
    registerMovieRecord(&stagetextdoc::gen::kRecord);
    registerMovieRecord(&textdoc::gen::kRecord);
    registerMovieRecord(&sodoc::gen::kRecord);
    registerMovieRecord(&navdoc::gen::kRecord);
    registerMovieRecord(&extdoc::gen::kRecord);
    registerMovieRecord(&extlib::gen::kRecord);
    registerMovieRecord(&clipdoc::gen::kRecord);
    registerMovieRecord(&sensordoc::gen::kRecord);
    registerMovieRecord(&sqldoc::gen::kRecord);
    registerMovieRecord(&camdoc::gen::kRecord);
    installScript3Amf0Codec();
  }

  void attachPlayer(CorePlayer* player, const std::string& bundle) override {
    const std::string storage = storageFolderFor(ios::CTAppDescriptor::activeDescriptor().appID(), bundle);
    mapper_ = std::make_unique<FolderUrlMapper>(bundle, storage);
    streams_ = std::make_unique<LocalStreamFactory>(player, player->collector(), &files_, mapper_.get());
    player->setStreamSource(streams_.get());
    player->setFileSystem(&files_);
    // The permission service of the player: its prompts are the system's,
    // answered by a scenario's `permission` lines.
    ios::PlatformPermissions::install(player);
    // The game controllers' manager, polled by the player's frames.
    api_library::installGameInput(player);
    player->setApplicationFolder(bundle);
    player->setScriptFileSystem(&scriptFiles_);
    core_ = static_cast<PlayerScriptCore*>(player->scriptCore());
    // Local shared objects: application content keeps them in the local
    // store of the descriptor's application id (the same folder as
    // app-storage: URLs); workers keep theirs in the same files.
    const std::string& appId = ios::CTAppDescriptor::activeDescriptor().appID();
    sharedObjects_ = std::make_unique<PlayerSharedObjects>(files_, &sharedObjectReports_, appId);
    sharedObjectBodies_ = std::make_unique<amf::AmfSharedObjectBodyCodec>(player->script2());
    sharedObjects_->setBodyCodec(sharedObjectBodies_.get());
    app_shared_objects::configureHost(*sharedObjects_, *player);
    sharedObjectsAtClose_ = std::make_unique<app_shared_objects::AtClose>(*sharedObjects_);
    player->setSharedObjectCloseStep(sharedObjectsAtClose_.get());
    app_shared_objects::installWorkerHosts(appId);
    // A descriptor's incoming debug port makes the application wait there
    // for the debugger once a movie that may be debugged starts.
    const int32_t debugPort = ios::CTAppDescriptor::activeDescriptor().incomingDebugPort();
    if (debugPort != -1) {
      DebuggerSettings debugger;
      debugger.listen = true;
      debugger.port = debugPort;
      // The player's settings ask for no address prompt (their default):
      // a debugger that leaves, or never comes, leaves the movie playing.
      debugger.dontShow = true;
      player->setDebugger(std::make_unique<PlayerDebugSession>(*player, debugger));
    }
    // Telemetry: the bundle folder's settings file, else what the profiler
    // companion left at launch. A profiler listening now takes the stream
    // from its first record.
    TelemetrySettings telemetry;
    telemetry.load(bundle, &companionTelemetry_);
    if (telemetry.hasAddress()) {
      playerEntry(player, kCallbackEntry, [&] {
        auto session = PlayerTelemetry::open(*player, telemetry);
        if (!session->waitForConnection())
          std::fprintf(stderr, "tq-app: no profiler at %s:%d\n", telemetry.host.c_str(), telemetry.port);
        player->setTelemetry(std::move(session));
      });
    }
    fileServices_ = std::make_unique<PlayerFileServices>(&scriptFiles_, bundle, storage, player);
    if (!core_) return;
    core_->setFileServices(fileServices_.get());
    api::natives::installScript2FileReferences();
    api::natives::installScript2StyleSheet();
    api::natives::installScript2TextFormat();
    api::natives::installScript2TextField();
    // The script-2 Microphone over the process's microphone service.
    api::natives::installScript2Microphones();
    core_->setZipServices(&zip::scriptZipServices());
    core_->setSqlServices(&sql::scriptSqlServices());
    core_->setSharedObjectHost(sharedObjects_.get());
    // The encrypted local store of the descriptor's application id, in
    // its storage folder, with the descriptor's store settings.
    const ios::DescriptorFile descriptor = ios::readDescriptorFile(bundle);
    encryptedStore_ = std::make_unique<ScriptEncryptedFileStore>(
        ScriptEncryptedFileStore::settingsOf(descriptor.elsFallbackMode, descriptor.elsStorageMode), storage, appId);
    core_->setEncryptedStore(encryptedStore_.get());
    // Workers copy the folder's native path (they have no file services).
    ScriptFile folder;
    if (!fileServices_->applicationDirectory(&folder).failed()) core_->recordApplicationDirectory(folder.path);
    core_->setTraceSink([](std::string_view line) { std::printf("trace: %.*s\n", int(line.size()), line.data()); });
    // The Camera classes' cameras (the --camera files), as tq-play has
    // them: drawn into their displays once a frame, before the scripts.
    cameras_ = std::make_unique<media::PlayerCameraHost>();
    core_->setCameraHost(cameras_.get());
    media::installScript2Camera();
    if (camerasGiven_) {
      cameraFrames_ = std::make_unique<CameraFrames>(*cameras_);
      player->setNetService(cameraFrames_.get());
    }
    // Capabilities describe the device as it is when asked: the facts are
    // gathered on each read, for the root movie's version.
    player->setPlatformCapabilities([player] {
      LoadedMovie* root = player->rootTimeline();
      return ios::platformCapabilities(ios::deviceFacts(root ? root->movieVersion() : 51));
    });
    core_->capabilities().query = [player](CapabilityMembers& members) { fillPlayerCapabilities(members, *player); };
  }

  void setProfilerSettings(const std::vector<std::pair<std::string, std::string>>& entries) override {
    for (const auto& [key, value] : entries) companionTelemetry_.applyKey(key.c_str(), value.c_str());
  }

  void detachPlayer(CorePlayer* player) override {
    // The cameras go while the player's collector stands (the host roots
    // their script-2 objects).
    if (cameraFrames_) player->setNetService(nullptr);
    if (core_) core_->setCameraHost(nullptr);
    cameraFrames_.reset();
    cameras_.reset();
    if (core_) {
      core_->capabilities().query = nullptr;
      core_->setTraceSink(nullptr);
      core_->setFileServices(nullptr);
      core_->setZipServices(nullptr);
      core_->setSqlServices(nullptr);
      core_->setEncryptedStore(nullptr);
    }
    // The content's close writes what its shared objects changed.
    player->closeLevel(0);
    ios::PlatformPermissions::install(nullptr);
    setWorkerSharedObjectsMaker(nullptr);
    player->setSharedObjectCloseStep(nullptr);
    if (core_) core_->setSharedObjectHost(nullptr);
    sharedObjectsAtClose_.reset();
    sharedObjects_.reset();
    sharedObjectBodies_.reset();
    player->setStreamSource(nullptr);
    player->setScriptFileSystem(nullptr);
    core_ = nullptr;
  }

  void makeStageWindow(std::shared_ptr<NativeWindowCore> window, int32_t renderMode,
                       const std::string& title) override {
    api_library::makeStageWindow(renderMode, title, std::move(window));
  }
  bool bindStageWindow(CorePlayer* player) override { return api_library::bindStageWindow(player); }
  bool dispatchInvoke(CorePlayer* player, const ios::InvokeArguments& arguments, const std::string& reason) override {
    return api_library::dispatchInvoke(player, arguments, reason);
  }
  bool dispatchNotificationInvoke(CorePlayer* player,
                                  const std::vector<std::pair<std::string, std::string>>& payload) override {
    return api_library::dispatchNotificationInvoke(player, payload);
  }
  void beforeFirstInvoke(CorePlayer* player) override { api_library::beforeFirstInvoke(player); }
  bool closeStageWindow(CorePlayer* player, bool askExiting) override {
    return api_library::closeStageWindow(player, askExiting);
  }
  void dispatchApplicationEvent(CorePlayer* player, const char* type) override {
    api_library::dispatchApplicationEvent(player, type);
  }
  void dispatchSuspend(CorePlayer* player) override { api_library::dispatchApplicationEvent(player, "suspend"); }
  void dispatchRemoteNotification(CorePlayer* player, const char* type,
                                  const std::vector<std::pair<std::string, std::string>>& payload,
                                  const std::string& token) override {
    api_library::dispatchRemoteNotification(player, type, payload, token);
  }
  bool dispatchOrientationChanging(CorePlayer* player, const char* before, const char* after) override {
    return !api_library::dispatchStageOrientation(player, true, before, after);
  }
  void dispatchOrientationChange(CorePlayer* player, const char* before, const char* after) override {
    api_library::dispatchStageOrientation(player, false, before, after);
  }
  void afterFrame(CorePlayer* player) override {
    if (fileServices_) playerEntry(player, kCallbackEntry, [&] { fileServices_->runPostedWork(); });
    if (capturing_) advanceCapture(player);
  }
  // With --audio-capture: the capture follows the host clock from the
  // first frame on, as tq-play's follows its frames.
  void captureSound() { capturing_ = true; }

 private:
  void advanceCapture(CorePlayer* player) {
    const int64_t now = standin::host::hostClock().nowMicros();
    if (captureStartMicros_ < 0) captureStartMicros_ = now;
    const auto due = int64_t(double(now - captureStartMicros_) * 0.0441);
    if (due <= captureFramesPlayed_) return;
    PlayerSound* sound = player ? player->playerSound() : nullptr;
    audio_capture::advanceAudioCapture(due - captureFramesPlayed_, sound ? sound->mixer() : nullptr);
    captureFramesPlayed_ = due;
  }

  // The player's frame step for its cameras (tq-app opens no network
  // connections of its own to step with them).
  struct CameraFrames final : PlayerNetService {
    explicit CameraFrames(media::PlayerCameraHost& c) : cameras(c) {}
    void serviceFrame() override { cameras.service(); }
    void shutdown() override {}
    media::PlayerCameraHost& cameras;
  };

  bool camerasGiven_ = false;
  std::unique_ptr<media::PlayerCameraHost> cameras_;
  std::unique_ptr<CameraFrames> cameraFrames_;
  bool capturing_ = false;
  int64_t captureStartMicros_ = -1, captureFramesPlayed_ = 0;
  PlatformFileSystem files_, scriptFiles_;
  std::unique_ptr<FolderUrlMapper> mapper_;
  std::unique_ptr<LocalStreamFactory> streams_;
  std::unique_ptr<PlayerFileServices> fileServices_;
  std::unique_ptr<ScriptEncryptedFileStore> encryptedStore_;
  app_shared_objects::ConsoleReports sharedObjectReports_;
  std::unique_ptr<amf::AmfSharedObjectBodyCodec> sharedObjectBodies_;
  std::unique_ptr<PlayerSharedObjects> sharedObjects_;
  std::unique_ptr<app_shared_objects::AtClose> sharedObjectsAtClose_;
  PlayerScriptCore* core_ = nullptr;
  TelemetrySettings companionTelemetry_;
};

}  // namespace

// The scenario's sensor and controller lines, handed to their frameworks'
// stand-ins (a reading for a control the controller lacks, or a controller
// not connected, is said and dropped).
bool playDeviceLine(const standin::host::ScenarioEvent& e) {
  using standin::host::ScenarioVerb;
  namespace cl = standin::corelocation;
  namespace gc = standin::gamecontroller;
  const std::vector<double>& v = e.values;
  switch (e.verb) {
    case ScenarioVerb::Accelerometer: standin::coremotion::reportAcceleration({v[0], v[1], v[2]}); return true;
    case ScenarioVerb::Rotation: standin::coremotion::reportAttitude({v[1], v[2], v[3], v[0]}); return true;
    case ScenarioVerb::Location: {
      cl::CLLocation fix;
      fix.latitude = v[0];
      fix.longitude = v[1];
      if (v.size() == 7) {
        fix.altitude = v[2];
        fix.horizontalAccuracy = v[3];
        fix.verticalAccuracy = v[4];
        fix.speed = v[5];
        fix.course = v[6];
      }
      cl::reportLocation(fix);
      return true;
    }
    case ScenarioVerb::Heading: cl::reportHeading(v[0]); return true;
    case ScenarioVerb::LocationError:
      cl::reportLocationError(e.id ? cl::kCLErrorDenied : cl::kCLErrorLocationUnknown);
      return true;
    case ScenarioVerb::GamepadConnect:
      if (!gc::connectController(e.file, e.textFollows ? &e.text : nullptr))
        std::fprintf(stderr, "scenario line %d: gamepad %s is connected already\n", e.line, e.file.c_str());
      return true;
    case ScenarioVerb::GamepadDisconnect:
      if (!gc::disconnectController(e.file))
        std::fprintf(stderr, "scenario line %d: no gamepad %s is connected\n", e.line, e.file.c_str());
      return true;
    case ScenarioVerb::GamepadInput:
      if (!gc::reportControllerInput(e.file, e.text, v[0]))
        std::fprintf(stderr, "scenario line %d: gamepad %s has no control %s\n", e.line, e.file.c_str(),
                     e.text.c_str());
      return true;
    default: return false;
  }
}

int main(int argc, char** argv) {
  // The host takes its options before "--"; the words after it are the
  // application's.
  std::vector<const char*> hostArgs;
  std::vector<std::string> appArgs;
  bool afterDashes = false;
  for (int i = 0; i < argc; ++i) {
    if (afterDashes) {
      appArgs.emplace_back(argv[i]);
    } else if (i > 0 && std::strcmp(argv[i], "--") == 0) {
      afterDashes = true;
    } else {
      hostArgs.push_back(argv[i]);
    }
  }
  standin::host::OptionsResult parsed = standin::host::parseOptions(int(hostArgs.size()), hostArgs.data());
  if (!parsed.ok) {
    std::fprintf(stderr, "tq-app: %s\n%s", parsed.error.c_str(), kUsage);
    return 2;
  }
  // The device the stand-ins report, and the generators' seed, before
  // anything reads them.
  if (parsed.options.deviceGiven || !parsed.options.language.empty() || !parsed.options.machine.empty()) {
    standin::host::DeviceProfile device = standin::host::deviceProfile();
    if (parsed.options.deviceGiven) {
      device.screenWidthPoints = parsed.options.deviceWidthPoints;
      device.screenHeightPoints = parsed.options.deviceHeightPoints;
      device.scale = parsed.options.deviceScale;
    }
    if (!parsed.options.language.empty()) device.languages = parsed.options.language;
    if (!parsed.options.machine.empty()) device.machine = parsed.options.machine;
    standin::host::setDeviceProfile(device);
  }
  if (parsed.options.randomSeedGiven) setScriptRandomSeed(parsed.options.randomSeed);
  // Every camera file is checked whole before the launch: a damaged one
  // refuses the run instead of showing a device that cannot deliver.
  for (const std::string& file : parsed.options.cameras) {
    std::string error;
    if (!standin::avfoundation::addCaptureDeviceFile(file, &error)) {
      std::fprintf(stderr, "tq-app: %s\n", error.c_str());
      return 2;
    }
  }
  // Players find the devices through their camera service.
  media::installCameraSupport();
  if (!parsed.options.micInput.empty()) {
    std::string error;
    if (!standin::audiotoolbox::setMicrophoneInputFile(parsed.options.micInput, &error)) {
      std::fprintf(stderr, "tq-app: microphone file '%s': %s\n", parsed.options.micInput.c_str(), error.c_str());
      return 2;
    }
  }
  standin::host::addScenarioHandler(&playDeviceLine);
  std::string bundleArg;
  for (size_t i = 1; i < parsed.options.rest.size(); ++i) {
    const std::string& a = parsed.options.rest[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "tq-app: unknown option '%s'\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (!bundleArg.empty()) {
      std::fprintf(stderr, "tq-app: one bundle folder only ('%s' follows it; arguments go after --)\n%s", a.c_str(), kUsage);
      return 2;
    }
    bundleArg = a;
  }
  if (bundleArg.empty()) {
    std::fprintf(stderr, "tq-app: no bundle folder\n%s", kUsage);
    return 2;
  }
  char resolved[PATH_MAX];
  if (!realpath(bundleArg.c_str(), resolved) || !std::filesystem::is_directory(resolved)) {
    std::fprintf(stderr, "Error: %s: no such bundle folder\n", bundleArg.c_str());
    return 1;
  }
  const std::string bundle = resolved;
  if (!parsed.options.scenarioPath.empty() && parsed.options.captureDir != ".") {
    std::error_code ec;
    std::filesystem::create_directories(parsed.options.captureDir, ec);
  }
  // The frame log is opened before anything starts, so a path that cannot
  // be written ends the run as a usage mistake would, with nothing played.
  if (!parsed.options.frameLog.empty()) {
    const std::string why = standin::host::openFrameLog(parsed.options.frameLog);
    if (!why.empty()) {
      std::fprintf(stderr, "tq-app: cannot write the frame log %s: %s\n", parsed.options.frameLog.c_str(), why.c_str());
      return 2;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ios::installHostClock();
  ios::IosAudioSession::install();
  ios::CTStageText::install();
  ios::TextEditController::install();
  // Script's clipboards are the stand-in's pasteboards, the general one
  // shared with other applications (a scenario's `pasteboard` line).
  ios::PasteboardClipboard::install();
  // Text fields copy to and paste from the same general pasteboard, so a
  // field paste reads what a script or another application (a scenario's
  // `pasteboard` line) put there, and a script reads what a field copied.
  ios::FieldPasteboard::install();
  standin::foundation::NSBundle::setMainBundlePath(bundle);
  standin::uikit::UIImage::setImageDirectory(bundle);
  // The stage pans over the soft keyboard unless the descriptor says "none".
  ios::StageViewPan::shared().setPanningEnabled(ios::CTAppDescriptor::activeDescriptor().softKeyboardBehavior() != "none");

  ios::AppLaunch launch;
  launch.bundle = bundle;
  launch.windowed = parsed.options.window;
  static StoredVideoDecoders storedVideo;  // holds nothing; outlives the player
  launch.storedVideo = &storedVideo;
  launch.processArgs.emplace_back(argv[0]);
  launch.processArgs.emplace_back("--");
  launch.processArgs.insert(launch.processArgs.end(), appArgs.begin(), appArgs.end());
  AppContent content;
  content.setCamerasGiven(!parsed.options.cameras.empty());
  const std::string& audioCapture = parsed.options.audioCapture;
  if (!audioCapture.empty()) {
    audio_capture::start();
    content.captureSound();
  }
  standin::Ref<ios::CTAppController> controller(new ios::CTAppController(&content, std::move(launch)));
  // Fields take no edits while the application is resigning active.
  ios::TextEditController::setChangePrevented([c = controller.get()] { return c->inResignation(); });
  int code = standin::uikit::UIApplicationMain(int(hostArgs.size()), hostArgs.data(), "",
                                               [controller] { return standin::Ref<standin::uikit::UIApplicationDelegate>(controller); });
  if (code == 0) code = controller->exitCode();
  if (!audioCapture.empty()) {
    if (audio_capture::writeAudioCapture(audioCapture)) {
      std::printf("audio written to %s\n", audioCapture.c_str());
    } else {
      std::fprintf(stderr, "tq-app: cannot write %s\n", audioCapture.c_str());
      if (code == 0) code = 1;
    }
  }
  standin::host::closeFrameLog();
  ios::TextEditController::setChangePrevented(nullptr);
  controller->tearDown();
  // The delegate, its window and the GL context go before the runtime.
  standin::uikit::UIApplication::sharedApplication()->reset();
  shutdownAppRuntime();
  return code & 0xFF;
}
