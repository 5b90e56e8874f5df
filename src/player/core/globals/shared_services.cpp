/*
 * Puts the converter's methods over the platform's code-page functions. The constructor builds the
 * charset table and the destructor deletes it; the name and code-page lookups in between share it.
 */
#include "player/core/globals/shared_services.h"

#include "platform/text/code_pages.h"

namespace tq {

EncodingConverter::EncodingConverter() { buildCharsetTable(&charsets_); }

EncodingConverter::~EncodingConverter() { deleteCharsetTable(&charsets_); }

int EncodingConverter::codePageOf(const char* charset) const {
  return charsetToCodePage(&charsets_, charset);
}

const char* EncodingConverter::charsetOf(int codePage) const { return codePageToCharset(&charsets_, codePage); }

// The tq:: is needed: inside the class the bare name finds this method, which takes no argument.
int EncodingConverter::systemCodePage() const { return tq::systemCodePage(&charsets_); }

char16_t* EncodingConverter::toUtf16(const char* bytes, int codePage) const {
  return bytes ? codePageToUtf16(bytes, codePage) : nullptr;
}

char* EncodingConverter::fromUtf16(const char16_t* text, int codePage) const {
  return text ? utf16ToCodePage(text, codePage) : nullptr;
}

}  // namespace tq
