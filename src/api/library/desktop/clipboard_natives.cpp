// Clipboard's native half: the platform clipboard it owns and the text data
// handler the platform runs before each read.
#include <utility>

#include "Clipboard.native.h"
#include "gc/collector/collector.h"
#include "gc/heap/page_heap.h"
#include "player/core/player/core_player.h"
#include "player/script/player_script_core.h"
#include "vm/core/errors/try_frame.h"
#include "vm/core/pool/abc_names.h"

namespace api::natives {

using namespace tq;

// The platform clipboard goes with the script object (a private
// clipboard's pasteboard with it). No format promises data for later on
// this platform, so there is nothing to finalize first (and nothing is run
// from the collector's finalization, when the player may be gone).
ClipboardObject::~ClipboardObject() {
  if (platform_) platform_->clearHandler();
}

bool ClipboardObject::gcTrace(Collector* c, size_t cursor) {
  textHandler_.trace(c);
  return ScriptObject::gcTrace(c, cursor);
}

void ClipboardObject::adopt(std::unique_ptr<HostProduct> product) {
  std::unique_ptr<PlatformClipboard> next(dynamic_cast<PlatformClipboard*>(product.get()));
  if (next) product.release();
  platform_ = std::move(next);
  textHandler_ = nullptr;
}

bool ClipboardObject::setHandler(String* format, ScriptObject* handler) {
  if (!platform_ || !format) return false;
  const std::string name = utf8Text(format);
  if (!platform_->setHandler(name, handler ? this : nullptr)) return false;
  textHandler_ = handler;
  return true;
}

void ClipboardObject::runTextHandler() {
  ScriptObject* handler = textHandler_.get();
  if (!handler) return;
  auto* core = dynamic_cast<PlayerScriptCore*>(this->core());
  CorePlayer* player = core ? core->player() : nullptr;
  if (!core || (player && player->closing()) || heapIsAborting()) return;
  runTryCatch(
      core,
      [&] {
        Atom argv[1] = {kNullObjectAtom};
        handler->call(0, argv);
      },
      [](Exception*) {});
}

}  // namespace api::natives
