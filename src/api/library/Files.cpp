// The script halves of File and the volume classes: File's constructor
// takes a URL or a native path by its form; the standard folders, parent,
// resolvePath, clone and the listing make new Files whose path, flags and
// redline the natives fill (file_natives.cpp). This platform lists no
// volumes.
#include "bodies/Files.bodies.h"
#include "api/glint/filesystem/File.h"
#include "api/glint/filesystem/StorageVolume.h"
#include "api/glint/filesystem/StorageVolumeInfo.h"
#include "api/glint/net/FileReference.h"

namespace api::impl {

using api::glint_filesystem::File;
using api::glint_filesystem::StorageVolume;
using api::glint_filesystem::StorageVolumeInfo;

void File_ctor(pc::FrameOf<File>& f, NN<File> self, String* path) {
  f.superConstruct<api::glint_net::FileReference>(self);
  if (path) self._setPath(path);
}

String* File_static_get_separator(pc::Frame& f, NN<File::Class> cls) { return f.str("/"_s); }

String* File_static_get_lineEnding(pc::Frame& f, NN<File::Class> cls) { return f.str("\n"_s); }

File File_static_get_applicationDirectory(pc::Frame& f, NN<File::Class> cls) {
  NN<File> folder = f.construct<File>(nullptr);
  folder._setFolder(0);
  return folder;
}

File File_static_get_applicationStorageDirectory(pc::Frame& f, NN<File::Class> cls) {
  NN<File> folder = f.construct<File>(nullptr);
  folder._setFolder(1);
  return folder;
}

namespace {

File madeFolder(pc::Frame& f, int32_t which) {
  NN<File> folder = f.construct<File>(nullptr);
  folder._setFolder(which);
  return folder;
}

}  // namespace

File File_static_get_userDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 2); }
File File_static_get_documentsDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 3); }
File File_static_get_desktopDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 4); }
File File_static_get_cacheDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 5); }
File File_static_createTempFile(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 6); }
File File_static_createTempDirectory(pc::Frame& f, NN<File::Class> cls) { return madeFolder(f, 7); }

File File_get_parent(pc::FrameOf<File>& f, NN<File> self) {
  NN<File> parent = f.construct<File>(nullptr);
  if (!self._parentInto(parent)) return File{};
  return parent;
}

File File_resolvePath(pc::FrameOf<File>& f, NN<File> self, String* path) {
  NN<File> resolved = f.construct<File>(nullptr);
  self._resolveInto(path, resolved);
  return resolved;
}

File File_clone(pc::FrameOf<File>& f, NN<File> self) {
  NN<File> copy = f.construct<File>(nullptr);
  self._copyInto(copy);
  return copy;
}

// Each entry as this folder's file resolved by its name, so it keeps the
// folder's protection.
builtin::Array File_getDirectoryListing(pc::FrameOf<File>& f, NN<File> self) {
  builtin::Array names = self._listNames();
  NN<builtin::Array> files = f.construct<builtin::Array>();
  const uint32_t n = f.deref(names).length();
  for (uint32_t i = 0; i < n; ++i) {
    NN<File> entry = f.construct<File>(nullptr);
    self._resolveInto(f.toString(f.getIndex(pc::Value::ofObject(names.p), i)), entry);
    f.call(pc::Value::ofObject(files.p), "push"_n, pc::Value::ofObject(entry.p));
  }
  return files;
}

void StorageVolume_ctor(pc::FrameOf<StorageVolume>& f, NN<StorageVolume> self, File rootDirPath, String* name,
                        bool writable, bool removable, String* fileSysType, String* drive) {
  f.superConstruct<builtin::Object>(self);
  set__rootDir(self, rootDirPath);
  set__name(self, name);
  set__isWritable(self, writable);
  set__isRemovable(self, removable);
  set__fileSystemType(self, fileSysType);
  set__drive(self, drive);
}

bool StorageVolumeInfo_static_get_isSupported(pc::Frame& f, NN<StorageVolumeInfo::Class> cls) { return false; }

StorageVolumeInfo StorageVolumeInfo_static_get_storageVolumeInfo(pc::Frame& f, NN<StorageVolumeInfo::Class> cls) {
  return StorageVolumeInfo{};
}

pc::ObjectHandle StorageVolumeInfo_getStorageVolumes(pc::FrameOf<StorageVolumeInfo>& f, NN<StorageVolumeInfo> self) {
  return pc::ObjectHandle{};
}

}  // namespace api::impl
