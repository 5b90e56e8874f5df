// Path arithmetic of the script File class: normalising, joining and
// relating paths, the "app:", "app-storage:" and "file:" URLs, the redline
// that keeps derived files inside a protected folder, and the privilege a
// read or write of a file needs. Pure functions over UTF-8 paths with the
// "/" separator; the redline counts bytes of the stored path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

enum FilePermission : uint32_t {
  kFilePermissionUpload = 1,
  kFilePermissionProgrammatic = 8,
  kFilePermissionLocalStore = 16,
  kFilePermissionTemp = 32,
  kFilePermissionAppResource = 64,
};

// Error numbers the path code raises (ArgumentError 2004, IllegalOperation
// 2037); 0 is success.
inline constexpr int32_t kFilePathInvalidParam = 2004;
inline constexpr int32_t kFilePathInvalidCall = 2037;

// What a File's native half holds.
struct FileInfo {
  bool hasPath = false;
  std::string path;
  uint32_t flags = 0;
  uint32_t redline = 0;
};

// "/a/./b/../c/" -> "/a/c"; the components are applied after the path, and
// with clamp their ".." cannot climb above it.
std::string normalizePath(const std::string& path, const std::vector<std::string>* components = nullptr,
                          bool clamp = false);
bool pathIsRelative(const std::string& path);
// "/a/b/c" has the prefixes "/a/b" and "/a/b/", "/a/bc" not "/a/b".
bool pathHasPrefix(const std::string& path, const std::string& prefix);

// The file set up as script code would (flags gain Programmatic; a
// protected folder's redline defaults to the path's length).
FileInfo makeFileInfo(const std::string& path, uint32_t flags, uint32_t redline);

// The file the components lead to from `base`, kept inside its redline
// (storage and application files stay at the folder's top; others lose
// their protection). 2037 when the base has no path.
int32_t resolveComponents(const FileInfo& base, const std::vector<std::string>& components, bool clamp,
                          FileInfo* out);
// A relative path resolves from the base; an absolute one names a new
// unprotected file. A URL is not handled here.
int32_t resolvePath(const FileInfo& base, const std::string& path, FileInfo* out);
// The parent, or false at the root or the top of a protected folder.
bool parentOf(const FileInfo& file, FileInfo* out);
// The path of `ref` relative to `from`; false where there is none.
bool getRelativePath(const FileInfo& from, const FileInfo& ref, bool useDotDot, std::string* out);

// The two protected folders a process's files are resolved against.
struct FileFolders {
  FileInfo application;  // kFilePermissionAppResource
  FileInfo storage;      // kFilePermissionLocalStore
};
FileFolders makeFileFolders(const std::string& applicationPath, const std::string& storagePath);

// The url setter: "file:", "app:" and "app-storage:" URLs (".." clamps at
// the folder's top). 2004 for a bad URL, scheme or authority, a path not
// starting with "/", a bad escape or an escaped NUL.
int32_t fileInfoFromUrl(const std::string& url, const FileFolders& folders, FileInfo* out);
// The url getter; 2037 when a protected file is no longer inside its folder.
int32_t urlOfFile(const FileInfo& file, const FileFolders& folders, std::string* out);
// The nativePath setter: 2004 for an empty, relative or NUL-holding path.
int32_t fileInfoFromNativePath(const std::string& path, FileInfo* out);

// The privileges a read or write of a file with these flags needs, in the
// order they are checked ("fileWriteResource" first for the application
// folder). Empty when none is needed.
std::vector<std::string> requiredFilePrivileges(uint32_t flags, bool write, bool applicationSandbox);

// The flags the access checks use: a file whose real path lies inside the
// application folder (by its path, a resolved link or a linked folder)
// takes the application folder's bit whatever its own flags say, so the
// folder stays read-only.
uint32_t effectiveFileFlags(const FileInfo& file, const std::string& applicationFolder);

}  // namespace tq
