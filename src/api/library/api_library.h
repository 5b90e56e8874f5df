// The runtime API library: its block and record (made by declgen from the
// declarations beside this file), `loadApiLibrary`, which reads it into a
// core, and the registration the player reaches it through. The player sits
// below this layer: it never includes this header.
#pragma once

#include <cstdint>

#include "vm/exec/pc/record.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tq {
class ConstantPool;
class CorePlayer;
class NativeWindowCore;
class ScriptCore;
class TypeEnv;
class SharedObjectHost;
}  // namespace tq

namespace tq::api_library {

// The library's class count: every number has a class, declared or a
// placeholder.
inline constexpr uint32_t kClassCount = 833;
// The API version the library is read with.
inline constexpr int32_t kApiVersion = 82;

const pc::AotAbcInfo& record();
// Reads the block through its record (natives bound) into `env`'s domain
// (over the core's builtin domain; the environment must live as long as the
// core), once per core; answers the pool. A block the reader refuses is an
// internal error: the build made it.
ConstantPool* loadApiLibrary(ScriptCore* core, TypeEnv* env);
// Whether a class number of the library's pool is a declared class (not a
// generated placeholder).
bool isDeclaredClass(const ConstantPool* pool, uint32_t number);
// Registers the library with the player (process-wide; idempotent).
void registerWithPlayer();
// The content is closing: every live SharedObject the host keeps hands in
// its data once more (encoded now, so changes after the last flush are
// seen) and is flushed; failures are the host's reports. Run inside the
// player's entry.
void closeLiveSharedObjects(SharedObjectHost& host);

// --- the application (Desktop.cpp) ----------------------------------------------
// Each runs inside the player's entry, on the root movie's toplevel (false
// or nothing before its first script block); a listener's error is
// reported as uncaught and the call goes on.
// The stage's platform window, made at start-up before the root movie
// loads, with the start-up options (type "normal", chrome "standard",
// neither transparent, minimizable, maximizable nor resizable), the
// window host's render mode (0 auto, 1 cpu, 2 gpu, 3 direct) and the
// descriptor's initial title, if any. The root movie's NativeWindow
// adopts it. `window` is the platform's own (the headless recording one
// when none is given; a platform window keeps its own title).
void makeStageWindow(int32_t renderMode, const std::string& title, std::shared_ptr<NativeWindowCore> window = nullptr);
// The root movie's script NativeWindow over that window (once).
bool bindStageWindow(CorePlayer* player);
// "invoke" on the NativeApplication with the arguments (an InvokeEvent
// whose currentDirectory is "/" and whose reason is the given one, or the
// class's own "standard" when empty); it is kept for later listeners.
// Answers whether the default was prevented.
bool dispatchInvoke(CorePlayer* player, const std::vector<std::string>& arguments, const std::string& reason = "");
// The same where an argument may be missing: it reaches script as null
// (an opened URL's missing source application or annotation).
bool dispatchInvoke(CorePlayer* player, const std::vector<std::optional<std::string>>& arguments,
                    const std::string& reason);
// What an application's first invoke follows: "resize" on its stage, its
// stage window activated, "status" (code "primary", level "status") on
// the NativeApplication.
void beforeFirstInvoke(CorePlayer* player);
// The invoke of a launch by a remote notification: reason "notification",
// one plain object argument holding the payload's entries as texts.
bool dispatchNotificationInvoke(CorePlayer* player, const std::vector<std::pair<std::string, std::string>>& payload);
// A platform notification event (a RemoteNotificationEvent of `type`,
// "token" or "notification") on every remote notifier that listens for
// one: a "notification" carries a plain object of the payload's entries
// as texts, a "token" the device token's text (`token`). A listener's
// error is reported and the rest go on.
void dispatchRemoteNotification(CorePlayer* player, const char* type,
                                const std::vector<std::pair<std::string, std::string>>& payload,
                                const std::string& token);
// The user (or a scenario's quit) closes the stage window: "closing" on
// the window (a prevented default keeps it open), "close", then "exiting"
// on the NativeApplication. Answers whether the run should end: false when
// either was prevented. Without `askExiting` (the system ends the
// application, which tells script itself) no "exiting" is dispatched.
bool closeStageWindow(CorePlayer* player, bool askExiting = true);
// A plain event (neither bubbling nor cancelable) on the NativeApplication,
// such as "suspend" when the application is suspended in the background.
void dispatchApplicationEvent(CorePlayer* player, const char* type);
// The platform's network-change callback (its debounce is the script's).
void notifyNetworkChange(CorePlayer* player);

// --- the stage's orientation (stage_orientation.cpp) ----------------------------
// A StageOrientationEvent on the root movie's Stage: "orientationChanging"
// (cancelable; answers whether script prevented it) or "orientationChange",
// with the names of the orientations before and after.
bool dispatchStageOrientation(CorePlayer* player, bool changing, const char* before, const char* after);

}  // namespace tq::api_library
