/*
 * Keeps the process's one field editor in an atomic pointer; installing another replaces it
 * without deleting the old.
 */
#include "surface/window/platform_field_editor.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<PlatformFieldEditor*> gFieldEditor{nullptr};
}

void installPlatformFieldEditor(PlatformFieldEditor* editor) { gFieldEditor.store(editor); }
PlatformFieldEditor* platformFieldEditor() { return gFieldEditor.load(); }

}  // namespace tq
