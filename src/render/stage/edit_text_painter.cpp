/*
 * Shares one painter pointer between threads: the release store makes the painter's earlier setup
 * visible to acquiring readers.
 */
#include "render/stage/edit_text_painter.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<EditTextPainter*> gPainter{nullptr};
}  // namespace

void setEditTextPainter(EditTextPainter* painter) { gPainter.store(painter, std::memory_order_release); }
EditTextPainter* editTextPainter() { return gPainter.load(std::memory_order_acquire); }

}  // namespace tq
