// What a player toplevel answers beyond the VM's own toplevel: the worker
// classes by API class number, the domain of the running movie code, code
// page conversions and the object encodings.
#include <cstring>
#include <string>
#include <vector>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/utf.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"

namespace tq {

ClassClosure* PlayerScriptCore::workerClass(Toplevel* toplevel) {
  return apiClass(toplevel, api_classes::kWorker);
}

ClassClosure* PlayerScriptCore::workerDomainClass(Toplevel* toplevel) {
  return apiClass(toplevel, api_classes::kWorkerDomain);
}

DomainEnv* PlayerScriptCore::currentDomainEnv(Toplevel* toplevel) {
  // A movie's code runs with its scripts' record as the code context.
  if (void* context = currentCodeContext())
    if (DomainEnv* env = movieDomainEnvOfContext(context)) return env;
  constexpr uint32_t kSecurityError = 24;  // the builtin library's class number
  toplevel->throwError(kSecurityError, 2000);
}

int32_t PlayerScriptCore::codePageForName(std::string_view name) {
  if (!charsets_) buildCharsetTable(&charsets_);
  std::string text(name);
  int32_t page = charsetToCodePage(&charsets_, text.c_str());
  return page > 0 ? page : 0;
}

String* PlayerScriptCore::decodeBytes(int32_t codePage, const uint8_t* bytes, uint32_t length) {
  // A 16-bit code page reads whole units only: an odd last byte is left.
  bool wide = isUtf16CodePage(codePage);
  if (wide) length &= ~1u;
  std::vector<uint8_t> text(bytes, bytes + length);
  text.insert(text.end(), {0, 0});  // a terminator in either width
  char16_t* units = codePageToUtf16(text.data(), codePage);
  // An embedded NUL ends the text, as the converter reads it.
  String* s = newStringUTF16(units, int32_t(utf16Length(units)));
  nativeFree(units);
  return s;
}

String* PlayerScriptCore::convertSystemText(const char* text) {
  if (!text || !player_->useCodePage()) return nullptr;
  if (!charsets_) buildCharsetTable(&charsets_);
  char16_t* units = codePageToUtf16(text, systemCodePage(&charsets_));
  if (!units || (!units[0] && text[0])) {  // the conversion gave nothing
    nativeFree(units);
    return nullptr;
  }
  String* s = newStringUTF16(units, int32_t(utf16Length(units)));
  nativeFree(units);
  return s;
}

int32_t PlayerScriptCore::systemCodePageNumber() {
  if (!charsets_) buildCharsetTable(&charsets_);
  return systemCodePage(&charsets_);
}

std::string PlayerScriptCore::encodeString(int32_t codePage, String* text) {
  std::string utf8 = utf8Text(text);
  char16_t* units = newUtf16FromUtf8(utf8.c_str());
  char* bytes = utf16ToCodePage(units ? units : u"", codePage);
  nativeFree(units);
  size_t n = isUtf16CodePage(codePage) ? utf16Length(reinterpret_cast<const char16_t*>(bytes)) * 2
                                       : std::strlen(bytes);
  std::string out(bytes, n);
  nativeFree(bytes);
  return out;
}

Atom PlayerScriptCore::readEncodedObject(Toplevel* toplevel, uint32_t encoding, ScriptObject* input) {
  // AMF0 (encodings below 3) arrives with the shared-objects work; until then
  // the VM's own answer stands (ArgumentError 1508 naming "objectEncoding").
  return toplevel->readObject(encoding, input);
}

void PlayerScriptCore::writeEncodedObject(Toplevel* toplevel, uint32_t encoding, ScriptObject* output,
                                          Atom value) {
  toplevel->writeObject(encoding, output, value);
}

}  // namespace tq
