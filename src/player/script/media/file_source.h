// The file source element's native side below the script object: the file
// it offers (its path and the value it hands on), whether that file is
// there, and the element thread's step that watches it.
//
// The player's thread sets the file (setFile) and tells connection changes
// (connectionsChanged); both only store under the element's lock and wake
// the thread. The thread's step takes the wake reasons:
// - kFileChanged: the file is checked (the exists check runs on the
//   element's thread); becoming available, or ceasing to be, raises
//   "stateChange" once per change;
// - kConnectionChanged: when the "raw/url" output feeds an element, one
//   UrlMediaItem holding the file's value (none while no file is set) is
//   queued;
// - after every pass, a non-empty output queue raises "inputAvailable".
// The thread never touches a collected object: everything it reads was
// copied here by the player's thread, so it does not enter the player.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "player/script/media/media_element.h"

namespace tq {

class FileSourceElement {
 public:
  // Wake reasons of the element's word (bit 1 is the stop request).
  static constexpr uint32_t kFileChanged = 1u << 1;
  // The element's own output-connections reason: the script object's
  // connection change wakes the thread once, with that bit.
  static constexpr uint32_t kConnectionChanged = MediaElementCore::kOutputConnectionsChanged;
  static constexpr const char* kUrlFormat = "raw/url";

  // Answers whether the file at a path is there; runs on the element's
  // thread, so it may use no collected object.
  using ExistsCheck = std::function<bool(const std::string& path)>;
  // Called on the element's thread after each pass with no wake reason left.
  using IdleHook = std::function<void()>;

  explicit FileSourceElement(MediaElementCore& core);
  FileSourceElement(const FileSourceElement&) = delete;
  FileSourceElement& operator=(const FileSourceElement&) = delete;

  MediaElementCore& core() { return core_; }

  // --- the player's thread -----------------------------------------------------
  // The file set by script (hasFile false: none); value is what the output
  // hands on (the file's native path). Wakes the thread with kFileChanged.
  void setFile(bool hasFile, std::string path, std::string value);
  void setExistsCheck(ExistsCheck check);
  void setIdleHook(IdleHook hook);
  // Wakes the thread with kConnectionChanged.
  void connectionsChanged() { core_.wake(kConnectionChanged); }
  // Whether the thread last found the file there.
  bool available() const;

  // --- the element's thread -------------------------------------------------------
  // One pass over the reasons taken (the stop bit left out).
  void runPass(uint32_t reasons);
  // The registered body: passes until the stop request.
  static void body(MediaElementCore* element);

 private:
  MediaElementCore& core_;
  // Guarded by the element's lock.
  bool hasFile_ = false;
  std::string path_;
  std::string value_;
  bool available_ = false;
  ExistsCheck exists_;
  IdleHook idle_;
};

}  // namespace tq
