/*
 * Registers readAndAnnounceLibrary as the builtin-library loader, passing only its address and no
 * per-core state.
 */
#include "vm/exec/loader/builtin_loading.h"

#include "vm/exec/loader/block_loader.h"
#include "vm/exec/reader/builtin_library.h"

namespace tq {

void installRecordBuiltinLibraryLoader() {
  installBuiltinLibraryLoader(&readAndAnnounceLibrary);
}

}  // namespace tq
