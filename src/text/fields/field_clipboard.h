// The clipboard as text fields use it: copy and cut write the selection's
// plain text (and, for a field that asks for it, a rich form beside it),
// paste reads them back. The process has one; until a host installs its
// own, the clipboard keeps nothing and reports no text, so paste is
// refused and copy stores nothing.
#pragma once

#include <optional>
#include <string>

namespace tq::text {

class FieldClipboard {
 public:
  virtual ~FieldClipboard() = default;
  // Readies the clipboard for a write (the caller's flag is handed on).
  virtual void clear(int flag) { (void)flag; }
  // Plain UTF-8 text, written by a field of the given movie version.
  virtual void setText(const std::string& utf8, int movieVersion) { (void)utf8, (void)movieVersion; }
  // A rich form and its plain text, stored together.
  virtual void setRichText(const std::string& rich, const std::string& plain) { (void)rich, (void)plain; }
  // The plain text as UTF-8; none when the clipboard holds no text.
  virtual std::optional<std::string> text() { return std::nullopt; }
  // The rich form as UTF-8; none when only plain text (or nothing) is held.
  virtual std::optional<std::string> richText() { return std::nullopt; }
  virtual bool hasText() { return false; }
};

// The installed clipboard (null: the empty one). Main thread only, like
// every edit; the pointer itself is atomic so a host may install it from
// its launch thread.
void setFieldClipboard(FieldClipboard* clipboard);
FieldClipboard& fieldClipboard();

}  // namespace tq::text
