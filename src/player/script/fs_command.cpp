// FSCommand's native: the check and the queued request.
#include "player/script/fs_command.h"

#include <cstring>
#include <memory>
#include <string>

#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/script/native_checks.h"
#include "player/script/player_script_core.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace tq {

bool isExemptFsCommand(const char* command) {
  for (const char* name : {"allowscale", "exec", "quit", "fullscreen", "trapAllKeys"})
    if (std::strcmp(command, name) == 0) return true;
  return false;
}

void sendFsCommand(Toplevel* toplevel, String* command, String* arguments) {
  // Must come before utf8Text reads the command.
  throwIfNull(toplevel, command, "command");
  auto* core = static_cast<PlayerScriptCore*>(toplevel->core());
  const std::string name = utf8Text(command);
  SecurityContext* context = core->securityContextOfCode(core->currentCodeContext());
  // An exempt name skips the trust test. The match is exact, so "quit" passes from any code while
  // "Quit" needs trusted code.
  if (!isExemptFsCommand(name.c_str()) && !core->isTrustedCode()) {
    constexpr uint32_t kSecurityErrorClass = 24;  // the builtin library's number
    String* caller = core->newStringUTF8(context ? context->loadedUrl.url.text() : "");
    toplevel->throwError(kSecurityErrorClass, 2149,
                         {caller, core->newStringLatin1("<unknown>"), core->newStringLatin1("")});
  }
  CorePlayer* player = core->player();
  auto r = std::make_unique<PlayerUrlRequest>(player->collector());
  r->url = "FSCommand:" + name;
  // Null arguments leave hasTarget untouched, whereas an empty string still sets it, with an empty
  // target.
  if (arguments) {
    r->hasTarget = true;
    r->target = utf8Text(arguments);
  }
  // The context and the user-initiated state are captured now, while the calling code is still
  // running; the request itself is processed later from the queue.
  r->context = context;
  r->userInitiated = core->isUserInitiatedOrPrivileged();
  // Ownership moves to the queue, so `r` must not be used afterwards.
  player->queueUrlRequest(std::move(r));
}

}  // namespace tq
