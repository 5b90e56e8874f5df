// What the zip archive reader and writer ask of a ZipEntry (they are not
// built yet; the file reference and zip work brings them): the modification
// date from the archive's MS-DOS date and time fields, and the CRC-32 of
// the entry's data as its `data` getter answers it.
#pragma once

#include <cstdint>

namespace tq {
class ScriptObject;
class Toplevel;
}  // namespace tq

namespace tq::api_library {

void setZipEntryModifiedFromDos(Toplevel* toplevel, ScriptObject* entry, uint32_t dosDate, uint32_t dosTime);
uint32_t zipEntryDataCrc32(Toplevel* toplevel, ScriptObject* entry);

}  // namespace tq::api_library
