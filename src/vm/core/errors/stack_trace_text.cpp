// The printed text of a captured stack trace.
#include "vm/core/errors/exception.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/strings/string.h"

namespace tq {

// The whole name is searched for a backslash before any output, so one late in the name still
// decides how an earlier ";" prints. Only the chosen separator suppresses a following ";": once a
// backslash is found, a "/" before ";" does not.
void printSourceFileName(const String* file, TextPrinter& out) {
  const int32_t n = file->length();
  const uint32_t separator = file->indexOfCharCode('\\', 0, n) >= 0 ? '\\' : '/';
  bool afterSeparator = false;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t c = file->charCodeAt(i);
    if (c == ';') {
      if (!afterSeparator) out.writeCodePoint(separator);
      afterSeparator = true;
      continue;
    }
    out.writeCodePoint(c);
    afterSeparator = c == separator;
  }
  stringKeepAlive(file);
}

String* StackTrace::format(StackTrace* trace, StringCore* core) {
  // Later changes to the elements do not show once the text is kept.
  if (String* done = trace->printedText()) return done;
  // One buffer for the whole text, made into one String at the end.
  TextPrinter out(core);
  const int32_t n = trace->count() < kMaxPrintedFrames ? trace->count() : kMaxPrintedFrames;
  for (int32_t i = 0; i < n; ++i) {
    const Element& e = trace->at(i);
    auto word = reinterpret_cast<uintptr_t>(e.method);
    if (word == 0 || word == 1) continue;
    // The break depends on the index, not on what was printed: if element 0 is skipped, the text
    // begins with a line break.
    if (i > 0) out.writeChar('\n');
    out.writeBytes("\tat ", 4);
    out.writeMethod(e.method);
    if (e.file) {
      out.writeChar('[');
      printSourceFileName(e.file, out);
      out.writeChar(':');
      out.writeInt(e.line);
      out.writeChar(']');
    }
    // The hook is optional, and it may answer null for a method without a source name.
    if (auto sourceName = printerHooks().methodSourceName) {
      if (String* name = sourceName(e.method)) {
        out.writeBytes(" <", 2);
        out.writeString(name);
        out.writeChar('>');
      }
    }
  }
  String* text = out.toString();
  trace->setPrintedText(text);
  return text;
}

}  // namespace tq
