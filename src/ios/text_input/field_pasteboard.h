// Text fields' clipboard on the general pasteboard: plain text as the
// pasteboard's plain-text type, a field's rich form beside it under its
// own type (`standin::host::kRichTextPasteboardType`), one item holding
// both, so a later copy by any application replaces them together.
#pragma once

#include <optional>
#include <string>

#include "text/fields/field_clipboard.h"

namespace tq::ios {

class FieldPasteboard final : public text::FieldClipboard {
 public:
  void clear(int flag) override;
  void setText(const std::string& utf8, int movieVersion) override;
  void setRichText(const std::string& rich, const std::string& plain) override;
  std::optional<std::string> text() override;
  std::optional<std::string> richText() override;
  bool hasText() override;

  // Makes the process's one pasteboard clipboard the text fields' clipboard.
  static void install();
};

}  // namespace tq::ios
