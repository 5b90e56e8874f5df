/*
 * Answers two host defaults through helpers the interface header need not include.
 */
#include "text/fields/rich_edit_host.h"

#include "text/fields/edit_commands.h"
#include "text/fields/wide_buffer.h"

namespace tq::text {

bool RichEditHost::doubleByteSystem() { return isDoubleByteSystemEncoding(); }

// Not cached here: each call asks again.
bool RichEditHost::overwriteMode() { return !insertModeOn(); }

}  // namespace tq::text
