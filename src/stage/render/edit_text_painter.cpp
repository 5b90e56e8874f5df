/*
 * Holds the process's edit text and static text painters as two atomic pointers, each null until
 * one is set.
 */
#include "stage/render/edit_text_painter.h"
#include "stage/render/static_text_painter.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<EditTextPainter*> gPainter{nullptr};
std::atomic<StaticTextPainter*> gStaticPainter{nullptr};
}  // namespace

// Release here pairs with the acquire below: a thread that reads the pointer also sees what was
// written before it was set.
void setEditTextPainter(EditTextPainter* painter) { gPainter.store(painter, std::memory_order_release); }
EditTextPainter* editTextPainter() { return gPainter.load(std::memory_order_acquire); }

void setStaticTextPainter(StaticTextPainter* painter) { gStaticPainter.store(painter, std::memory_order_release); }
StaticTextPainter* staticTextPainter() { return gStaticPainter.load(std::memory_order_acquire); }

}  // namespace tq
