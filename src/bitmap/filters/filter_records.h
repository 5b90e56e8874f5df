// The filter lists of movie files: a count, then per entry an id byte and
// the record of that filter kind (ids 0-7). Records are read field by field;
// a read past the data gives 0 for the field and sets the stream's error
// flag, and the filter is still appended.
#pragma once

#include <memory>

#include "bitmap/filters/bitmap_filter.h"

namespace tq {

class TagStream;

// Appends the filters of the list at the stream's position to list. False
// when the stream ran out (or was in error) before the list ended.
bool readFilterList(TagStream& stream, FilterList& list);

// The record of one filter id (0-7), or null for another id (nothing read).
std::unique_ptr<CoreBitmapFilter> readFilterRecord(TagStream& stream, int id);

}  // namespace tq
