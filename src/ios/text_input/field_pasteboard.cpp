/*
 * Passes the text fields' clipboard calls straight to the general pasteboard. No copy is held
 * here, so a read can see what another application has put there since.
 */
#include "ios/text_input/field_pasteboard.h"

#include <utility>
#include <vector>

#include "standin/host/scenario.h"
#include "standin/uikit/misc.h"

namespace tq::ios {

using standin::uikit::UIPasteboard;

void FieldPasteboard::clear(int /*flag*/) { UIPasteboard::generalPasteboard()->setItem({}); }

void FieldPasteboard::setText(const std::string& utf8, int /*movieVersion*/) {
  UIPasteboard::generalPasteboard()->setString(utf8);
}

void FieldPasteboard::setRichText(const std::string& rich, const std::string& plain) {
  UIPasteboard::generalPasteboard()->setItem(
      {{UIPasteboard::kPlainTextType, plain}, {standin::host::kRichTextPasteboardType, rich}});
}

std::optional<std::string> FieldPasteboard::text() {
  std::string value;
  // nullopt comes back only when the pasteboard reports no value of this type, which keeps that
  // case apart from an empty string.
  if (!UIPasteboard::generalPasteboard()->valueForType(UIPasteboard::kPlainTextType, &value)) return std::nullopt;
  return value;
}

std::optional<std::string> FieldPasteboard::richText() {
  std::string value;
  if (!UIPasteboard::generalPasteboard()->valueForType(standin::host::kRichTextPasteboardType, &value))
    return std::nullopt;
  return value;
}

bool FieldPasteboard::hasText() { return UIPasteboard::generalPasteboard()->hasStrings(); }

void FieldPasteboard::install() {
  // Lives as long as the process, as the pasteboard does.
  static FieldPasteboard* pasteboard = new FieldPasteboard();
  // A raw pointer is handed over; it stays valid because the object is never deleted, and a
  // repeated call passes the same one.
  text::setFieldClipboard(pasteboard);
}

}  // namespace tq::ios
