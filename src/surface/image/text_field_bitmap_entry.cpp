/*
 * Sizes a text field's entry; a null buffer also yields the remembered bytes.
 */
#include "surface/image/text_field_bitmap_entry.h"

#include "surface/image/pixel_buffer.h"

namespace tq {

int64_t TextFieldBitmapEntry::byteSize() const {
  const int64_t n = buffer_ ? buffer_->byteSize() : 0;
  return n > 0 ? n : remembered_;
}

}  // namespace tq
