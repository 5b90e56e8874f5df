#include "text/fields/rich_edit_host.h"

#include "text/fields/wide_buffer.h"

namespace tq::text {

bool RichEditHost::doubleByteSystem() { return isDoubleByteSystemEncoding(); }

}  // namespace tq::text
