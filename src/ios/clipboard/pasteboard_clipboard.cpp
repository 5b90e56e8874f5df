/*
 * Carries plain text between the player's clipboard interface and a pasteboard, either the general
 * one or a private one. Installing it registers a factory that builds these objects. The text
 * lives in the pasteboard and not in the object, so each read sees what was last stored there, by
 * whichever side. A text handler, when set, runs first on a read and may change that text.
 */
#include "ios/clipboard/pasteboard_clipboard.h"

#include "standin/uikit/misc.h"

namespace tq::ios {

using standin::uikit::UIPasteboard;

namespace {

std::unique_ptr<HostProduct> makePasteboardClipboard(void* owner, bool isPrivate) {
  return std::make_unique<PasteboardClipboard>(owner, isPrivate);
}

}  // namespace

PasteboardClipboard::PasteboardClipboard(void* owner, bool isPrivate)
    : PlatformClipboard(owner, isPrivate),
      pasteboard_(isPrivate ? UIPasteboard::pasteboardWithUniqueName()
                            : standin::Ref<UIPasteboard>(UIPasteboard::generalPasteboard())) {}

// Removing the general pasteboard's name does nothing, so only a private
// clipboard's storage goes.
PasteboardClipboard::~PasteboardClipboard() {
  UIPasteboard::removePasteboardWithName(pasteboard_->name());
}

void PasteboardClipboard::install() {
  setClipboardFactory(&makePasteboardClipboard);
}

const std::string& PasteboardClipboard::pasteboardName() const {
  return pasteboard_->name();
}

std::vector<std::string> PasteboardClipboard::formats() {
  std::vector<std::string> names;
  std::string text;
  // Looks at the stored text without running the handler, so text that a handler would supply on a
  // read is not listed yet.
  if (pasteboard_->valueForType(UIPasteboard::kPlainTextType, &text) && !text.empty())
    names.emplace_back(kClipboardTextFormat);
  return names;
}

void PasteboardClipboard::clear() {
  pasteboard_->removeValueForType(UIPasteboard::kPlainTextType);
}

void PasteboardClipboard::clearData(std::string_view format) {
  if (isClipboardTextFormat(format)) clear();
}

// The handler runs before every read, but not again from inside itself: a
// handler that reads the clipboard gets the text as it stands.
std::optional<std::string> PasteboardClipboard::getString() {
  if (textHandler_ && !runningHandler_) {
    runningHandler_ = true;
    // Clears the flag when this block ends, even if the handler throws; otherwise later reads
    // would skip the handler for good.
    struct Reset {
      bool& flag;
      ~Reset() { flag = false; }
    } reset{runningHandler_};
    textHandler_->runTextHandler();
  }
  // Read only after the handler has run, so text it has just put is what the caller gets.
  std::string text;
  if (!pasteboard_->valueForType(UIPasteboard::kPlainTextType, &text) || text.empty())
    return std::nullopt;
  return text;
}

bool PasteboardClipboard::putString(const std::string& utf8) {
  if (utf8.empty()) {
    clear();
    return false;
  }
  // A handler that is set stays set, so it still runs before the next read and can replace this
  // text.
  pasteboard_->setString(utf8);
  return true;
}

bool PasteboardClipboard::setHandler(std::string_view format, ClipboardTextHandler* handler) {
  if (!isClipboardTextFormat(format)) return false;
  // There is one slot: a new handler replaces the last, and null turns it off. The object does not
  // delete the handler, which must stay alive until replaced or cleared.
  textHandler_ = handler;
  return true;
}

}  // namespace tq::ios
