// File error codes: the last error of the file-system service and of open
// files. The script layer turns them into its I/O errors.
#pragma once

#include <cstdint>

namespace tq {

enum FileError : int32_t {
  kFileOk = 0,
  kFileIoError = 2038,            // "File I/O Error."
  kFileIllegalPath = 3000,        // "Illegal path name."
  kFileAccessDenied = 3001,       // "File or directory access denied."
  kFileNotFound = 3003,           // "File or directory does not exist."
  kFileNoSpace = 3004,            // "Insufficient file space."
  kFileNotAFile = 3006,           // "Not a file."
  kFileNotADirectory = 3007,      // "Not a directory."
  kFileReadOnlyMedia = 3008,      // "Read-only or write-protected media."
  kFileDirectoryNotEmpty = 3010,  // "Directory is not empty."
  kFileDestinationExists = 3011,  // "Move or copy destination already exists."
  kFileCannotDelete = 3012,       // "Cannot delete file or directory."
  kFileInUse = 3013,              // "File or directory is in use."
};

// Maps an operating-system error number to a file error code.
int32_t errnoToFileError(int error);
// The message text of a file error code ("" for 0 and unknown codes).
const char* fileErrorMessage(int32_t code);

}  // namespace tq
