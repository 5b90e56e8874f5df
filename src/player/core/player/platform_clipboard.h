// The platform clipboard behind a script Clipboard: the typed operations the
// script class calls, made by the host services (`createClipboard`). A
// private clipboard (new Clipboard()) has storage of its own; the general
// clipboard is the system's.
//
// Every write answers whether it stored anything, and `formats` names only
// what is stored, so script is never told data is on the clipboard when the
// platform dropped it. The base stores nothing for any format; a platform
// overrides the formats it carries (on iOS, plain text only).
//
// The text handler is an interface the script clipboard implements: the
// handler's Function is collected, so it lives on the script side and this
// object (malloc memory) holds only the interface. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/core/player/host_services.h"

namespace tq {

// The script clipboard's data handler for text: runs the handler (inside
// the player's guarded entry; a throw is caught and dropped, a refused
// entry skips it). The handler may write the clipboard or clear it.
class ClipboardTextHandler {
 public:
  virtual ~ClipboardTextHandler() = default;
  virtual void runTextHandler() = 0;
};

// The one system format the platform carries, and its prefix test: a format
// whose first eight characters are "zoa:text" (so longer names match too).
inline constexpr std::string_view kClipboardTextFormat = "zoa:text";
inline bool isClipboardTextFormat(std::string_view format) {
  return format.substr(0, kClipboardTextFormat.size()) == kClipboardTextFormat;
}

class PlatformClipboard : public HostProduct {
 public:
  PlatformClipboard(void* owner, bool isPrivate) : owner_(owner), isPrivate_(isPrivate) {}

  void* owner() const { return owner_; }
  bool isPrivate() const { return isPrivate_; }
  // Cleared by the drag manager when a drag that carried it ends.
  bool alive() const { return alive_; }
  void setAlive(bool alive) { alive_ = alive; }
  bool canReadContents() const { return canRead_; }
  bool canWriteContents() const { return canWrite_; }
  void setAccess(bool canRead, bool canWrite) {
    canRead_ = canRead;
    canWrite_ = canWrite;
  }

  virtual bool supportsFilePromise() { return false; }
  // The format names that hold data now.
  virtual std::vector<std::string> formats() = 0;
  virtual void clear() = 0;
  virtual void clearData(std::string_view format) = 0;

  // Text: the handler (if any) runs before every read; nullopt when there
  // is no text. A write answers false when nothing was stored.
  virtual std::optional<std::string> getString() = 0;
  virtual bool putString(const std::string& utf8) = 0;
  // False when the format keeps no handler on this platform.
  virtual bool setHandler(std::string_view format, ClipboardTextHandler* handler) = 0;
  virtual void clearHandler() = 0;

  // The formats this platform does not carry: reads give nothing and
  // writes store nothing.
  virtual std::optional<std::string> getHTML() { return std::nullopt; }
  virtual bool putHTML(const std::string&) { return false; }
  virtual std::optional<std::vector<uint8_t>> getRTF() { return std::nullopt; }
  virtual bool putRTF(const std::vector<uint8_t>&) { return false; }
  virtual std::optional<std::string> getURL() { return std::nullopt; }
  virtual bool putURL(const std::string&) { return false; }
  virtual std::optional<std::vector<std::string>> getFileList() { return std::nullopt; }
  virtual bool putFileList(const std::vector<std::string>&) { return false; }
  // Bitmaps and object references (application formats' originals) are
  // never kept; bytes (their serialized clones) neither.
  virtual bool putBitmapData() { return false; }
  virtual bool putObjectReference(std::string_view) { return false; }
  virtual std::optional<std::vector<uint8_t>> getByteArray(std::string_view) { return std::nullopt; }
  virtual bool putByteArray(std::string_view, const std::vector<uint8_t>&) { return false; }

 private:
  void* owner_;
  const bool isPrivate_;
  bool alive_ = true;
  bool canRead_ = true;
  bool canWrite_ = true;
};

}  // namespace tq
