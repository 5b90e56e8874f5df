// Where a local shared object lives: the storage roots, the identity key and
// the file path built from the content's URL, the object's name, an optional
// local path and the secure flag, and the checks that refuse a name, a path
// or an application id before any of them names a file.
//
// Texts are UTF-8 with "/" between folders. The relative file path is
// domain part "/" path part "/" canonical name + extension; its stored form
// has bytes of 0x80 and above escaped and long components split, and paths
// longer than 255 bytes go to a hash folder of the domain folder.
//
// The local copy of a remote object (made with a persistence string) is
// named by its connection URI too: the URI's path follows the path part,
// and the extension is ".sor" (".ssr" secure).
//
// Pages of the reserved vendor domain (a setting; none by default) whose
// path starts with "/zovududerud/" get no object outside the application,
// nor does any key of that domain naming such a page.
//
// Older releases of an application kept its objects in a folder named
// after its executable ("<executable>.qpv"); once the application's root
// movie is named otherwise, the movie-named folder is made a link to that
// older folder the first time an object of it is asked for, so the
// objects stored by the older release are found.
//
// Not built here: the sandbox kinds come from the caller's request rather
// than a security context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

class FileSystem;

// The storage roots of one player. For content outside the application
// sandbox root 0 is the player's storage folder (under $XDG_DATA_HOME) and
// root 1 is root 0 + "/#SharedObjects/" + an eight-character folder kept
// across runs; application content uses its local store as both.
struct SharedObjectRoots {
  std::string root0;
  std::string root1;
};

// False (and the roots empty) when a folder cannot be made.
bool computeSharedObjectRoots(FileSystem& fs, SharedObjectRoots& out);
// The application's local store: <app support>/<app id>[.<publisher id>]/
// "Local Store". False for an id that is not letters, digits, "." and "-"
// only, empty, starts with ".", or is over 212 bytes: such an id would name
// a path of its own choosing.
bool isValidStoreId(const std::string& id);
bool applicationLocalStore(FileSystem& fs, const std::string& appId,
                           const std::string& publisherId, SharedObjectRoots& out);

// What the legacy folder link needs of the application: the last path
// component of its initial content (when its bundle names one) and its
// executable's name.
struct LegacyFolderNames {
  bool hasInitialContent = false;
  std::string initialContentName;
  std::string executable;
};

// When the folder that holds `filePath` does not exist yet, is named as
// the initial content (not compared when there is none), and a real folder
// "<executable>.qpv" stands beside it, the folder is made a relative link
// to that sibling. Nothing happens otherwise (a sibling that is a link, an
// executable name that is not a plain file name); the answer says whether
// a link was made.
bool linkLegacySharedObjectFolder(FileSystem& fs, const std::string& filePath, const LegacyFolderNames& names);

struct SharedObjectRequest {
  std::string contentUrl;  // the movie's URL
  std::string name;
  bool hasLocalPath = false;
  std::string localPath;
  bool secure = false;
  bool localWithNetwork = false;  // file content in the local-with-network sandbox
  bool applicationContent = false;  // content of the application sandbox
  std::string reservedVendorDomain;  // empty: none
  // The application's names for the legacy folder link; none: no link.
  const LegacyFolderNames* legacyFolder = nullptr;
  // A remote object's local copy: its connection URI, which must be an
  // absolute rtmp:, rtmpt:, rtmps: or rtmfp: URL whose path (without its
  // first "/") is a valid name.
  bool hasPersistenceUri = false;
  std::string persistenceUri;
};

struct SharedObjectPaths {
  std::string key;           // identity within the player (compare only)
  std::string storedName;    // the name without one leading "/"
  std::string relativePath;  // as built, before escaping and splitting
  std::string domainFolder;  // root 1 + stored domain part
  std::string filePath;      // root 1 + stored relative path (or the hashed file)
  std::string filePath0;     // root 0 + stored relative path
  std::string existingFile;  // the first of filePath, filePath0 that is a file
  std::string legacyFile;    // root 0 + relative path as built (unescaped)
  std::string fullName;      // the relative path when the hashed name is in use
  bool applicationContent = false;  // of the application sandbox (written through the script files)
};

bool isValidSharedObjectName(const std::string& name);
std::string canonicalSharedObjectName(const std::string& name);
void escapeHighBytes(std::string& text);
void splitLongPathComponents(std::string& text);
bool isPathPrefixNoCase(const std::string& path, const std::string& prefix);
std::string hashedSharedObjectName(const std::string& text);
// True when ".." components (also percent-escaped) would leave the start.
bool relativePathClimbsOut(const std::string& path);

// False, with a reason, when the object must not be created.
bool buildSharedObjectPaths(FileSystem& fs, const SharedObjectRoots& roots,
                            const SharedObjectRequest& request, SharedObjectPaths& out,
                            std::string* why = nullptr);

// True when the path's components are all real names: none empty, "." or
// "..", no NUL. The folder-wide operations act only on such folders below
// a root.
bool isPlainRelativePath(const std::string& path);

// Folders the folder-wide operations leave alone (not deleted, counted 0),
// at any depth of their walk:
// - the folder that holds the object folder of the player's root content
//   (two levels above the file paths of its object "dummy", in both roots):
//   content cannot wipe the objects of the movie it runs from;
// - below either root, a folder that read as "http://" + its path below
//   the root names the reserved vendor domain (ASCII case-insensitive, in
//   its stored form: a long host is split like every stored component) and
//   a path starting with the vendor page prefix: the settings pages' own
//   store. Files directly in a folder above them are still deleted;
// - below either root, a folder named with "." or ".." components: what
//   it names is not known without following it.
struct SharedObjectProtection {
  std::vector<std::string> ownFolders;
  std::string vendorDomain;  // empty: no vendor folders
};
// The protection of a player whose root content is `rootContent` (its
// name is ignored; "dummy" is used): its own folders, when its paths can
// be built, and the request's reserved vendor domain.
SharedObjectProtection sharedObjectProtectionFor(FileSystem& fs, const SharedObjectRoots& roots,
                                                 const SharedObjectRequest& rootContent);
bool isProtectedSharedObjectFolder(const SharedObjectRoots& roots, const SharedObjectProtection& protection,
                                   const std::string& folder);

// Folder-wide operations; a folder that is not strictly below one of the
// roots by plain names (isPlainRelativePath), or is protected, is left
// alone (false, 0), and links are removed or skipped, never followed.
bool deleteSharedObjectFolder(FileSystem& fs, const SharedObjectRoots& roots, const std::string& folder,
                              bool recursive, const SharedObjectProtection* protection = nullptr);
// Every file counts at least 1,024 bytes; `excluded` (ASCII
// case-insensitive) is skipped.
int64_t sharedObjectDiskUsage(FileSystem& fs, const SharedObjectRoots& roots, const std::string& folder,
                              const std::string* excluded, bool recursive,
                              const SharedObjectProtection* protection = nullptr);

}  // namespace tq
