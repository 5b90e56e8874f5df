/*
 * Decides which local URLs are trusted, and answers script-2's questions from the table's current
 * context and the context looked up for an object.
 */
#include "player/core/security/player_contexts.h"

#include <cstring>

namespace tq {

bool RuntimeSecurityConfiguration::isTrustedLocation(const char* url) {
  if (!url) return false;
  if (preloading_) return true;
  // A URL that climbs out of a trusted folder is not inside it.
  if (hasDotDotEscape(url, true)) return false;
  for (const std::string& p : trusted_) {
    if (p.empty() || std::strncmp(url, p.c_str(), p.size()) != 0) continue;
    char next = url[p.size()];
    if (p.back() == '/' || next == '\0' || next == '/') return true;
  }
  return false;
}

const script2::Script2Context* Script2SecurityAnswers::scriptContext(uint8_t callKind) {
  SecurityContext* c = table_ ? table_->scriptContext() : nullptr;
  if (!c) return nullptr;
  int32_t v = c->version;
  // Clamped to a byte: -1 gives 0 and 300 gives 255. The same answer_ is refilled on each call, so
  // an earlier result changes too.
  answer_.version = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
  answer_.oldSyntax = v < 5;
  answer_.callKind = callKind;
  return &answer_;
}

bool Script2SecurityAnswers::canAccessObject(script2::Script2Object* object, bool report) {
  if (!table_ || !object) return true;
  SecurityContext* target = lookup_ ? lookup_(user_, object) : nullptr;
  SecurityReportingScope reporting(table_, report);
  return mayAccessContext(table_, target, report);
}

bool Script2SecurityAnswers::inApplicationSandbox(script2::Script2Object* object) {
  SecurityContext* context = object && lookup_ ? lookup_(user_, object) : nullptr;
  return context && context->sandboxType() == kSandboxApplication;
}

}  // namespace tq
