// The iOS platform clipboard: plain text in a pasteboard. The general
// clipboard uses the system's general pasteboard, the one text fields copy
// to and paste from (ios/text_input's FieldPasteboard), so a script copy
// replaces the whole item (a field's stale rich form goes with it) and a
// field paste reads the script's text. A private clipboard uses a
// pasteboard of a unique name of its own, removed with the clipboard.
//
// Only "zoa:text" formats are carried; every other write stores nothing
// and answers false. An empty text is no text: writing it clears the text
// and answers false, and `formats` is then empty. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "player/core/player/platform_clipboard.h"
#include "standin/corefoundation/object.h"

namespace tq::standin::uikit {
class UIPasteboard;
}

namespace tq::ios {

class PasteboardClipboard final : public PlatformClipboard {
 public:
  PasteboardClipboard(void* owner, bool isPrivate);
  ~PasteboardClipboard() override;

  // Makes the iOS host services answer `createClipboard` with these.
  static void install();

  const std::string& pasteboardName() const;

  std::vector<std::string> formats() override;
  void clear() override;
  void clearData(std::string_view format) override;
  std::optional<std::string> getString() override;
  bool putString(const std::string& utf8) override;
  bool setHandler(std::string_view format, ClipboardTextHandler* handler) override;
  void clearHandler() override { textHandler_ = nullptr; }

 private:
  standin::Ref<standin::uikit::UIPasteboard> pasteboard_;
  ClipboardTextHandler* textHandler_ = nullptr;
  bool runningHandler_ = false;
};

}  // namespace tq::ios
