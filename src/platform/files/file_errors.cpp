/*
 * Turns errno values into FileError codes and those codes into message texts, through two switches
 * that keep no state. The durable replace and the whole-file read hand the first result to
 * setLastError.
 */
#include "platform/files/file_errors.h"

#include <cerrno>

namespace tq {

int32_t errnoToFileError(int error) {
  switch (error) {
    case EPERM:
      return kFileNotAFile;
    case ENOENT:
      return kFileNotFound;
    case EACCES:
      return kFileAccessDenied;
    case EBUSY:
      return kFileInUse;
    case EEXIST:
      return kFileDestinationExists;
    case ENOTDIR:
      return kFileNotADirectory;
    // readWholeFile tests for ELOOP before calling here, because a link refused by O_NOFOLLOW has
    // to count as kFileNotAFile, not as an illegal path.
    case EINVAL:
    case ELOOP:
    case ENAMETOOLONG:
      return kFileIllegalPath;
    case ENOSPC:
    case EDQUOT:
      return kFileNoSpace;
    case EROFS:
      return kFileReadOnlyMedia;
    case ENOTEMPTY:
      return kFileDirectoryNotEmpty;
    // Zero lands here too and becomes an I/O error, so call this only after a step has failed.
    default:
      return kFileIoError;
  }
}

const char* fileErrorMessage(int32_t code) {
  switch (code) {
    case kFileIoError:
      return "File I/O Error.";
    case kFileIllegalPath:
      return "Illegal path name.";
    case kFileAccessDenied:
      return "File or directory access denied.";
    case kFileNotFound:
      return "File or directory does not exist.";
    case kFileNoSpace:
      return "Insufficient file space.";
    case kFileNotAFile:
      return "Not a file.";
    case kFileNotADirectory:
      return "Not a directory.";
    case kFileReadOnlyMedia:
      return "Read-only or write-protected media.";
    case kFileDirectoryNotEmpty:
      return "Directory is not empty.";
    case kFileDestinationExists:
      return "Move or copy destination already exists.";
    case kFileCannotDelete:
      return "Cannot delete file or directory.";
    case kFileInUse:
      return "File or directory is in use.";
    default:
      return "";
  }
}

}  // namespace tq
