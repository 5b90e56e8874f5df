// The older script engine's FileReference (native class 2204) and
// FileReferenceList (2205): the same file dialogs and upload as the
// script-3 classes (file_services.h, file_upload.h), results told as
// callbacks called by name on the object ("onSelect", "onCancel", "onOpen",
// "onProgress", "onComplete", "onUploadCompleteData", "onHTTPError",
// "onIOError", "onSecurityError"), each with the object as its first
// argument. Refusals answer false (or undefined), never throw.
//
// Not done here: download. Its checks run (a refused URL is
// "onSecurityError"), then it answers false: this platform moves no file
// for the script-2 class (the script-3 class's download does).
#pragma once

#include <cstdint>

namespace api::natives {

inline constexpr uint32_t kScript2FileReferenceClass = 2204;
inline constexpr uint32_t kScript2FileReferenceListClass = 2205;
// The kind a script-2 object takes once it is a file reference.
inline constexpr uint8_t kScript2FileReferenceKind = 47;

// Serves the two classes for the whole process (the program calls it once
// the player's file services exist).
void installScript2FileReferences();

}  // namespace api::natives
