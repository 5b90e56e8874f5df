/*
 * Turns paths and URLs into FileInfo values and back, by text alone except for
 * effectiveFileFlags(), which asks about real paths. A path is split at slashes, normalised on a
 * stack of parts and joined again, and makeFileInfo() then sets its flags and redline. Derived
 * files go through resolveComponents(), which compares the result with the redline, so code that
 * derives a file another way would skip that check. URLs are decoded first and then resolved
 * against one of the two folders. Failures come back as an error number or false.
 */
#include "storage/files/file_paths.h"

#include <cstring>

#include "platform/files/open_beneath.h"

namespace tq {

namespace {

// Keeps empty parts and returns at least one part: "/a" gives "" and "a", "/" gives two empty
// parts and "" gives one. The callers rely on the leading empty part to mark an absolute path.
std::vector<std::string> splitOnSlash(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) {
      parts.emplace_back(text, start);
      return parts;
    }
    parts.emplace_back(text, start, slash - start);
    start = slash + 1;
  }
}

std::string joinWith(const std::vector<std::string>& parts, size_t from, const char* separator) {
  std::string out;
  for (size_t i = from; i < parts.size(); ++i) {
    if (i > from) out += separator;
    out += parts[i];
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes decoded once; false for a bad escape or an escaped NUL
// (which would otherwise cut the name short where the system reads it).
bool percentDecode(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\0') return false;
    if (c != '%') {
      *out += c;
      continue;
    }
    // Both digits must be present: in "a%4" the escape is at 1, and 1 + 2 reaches the size 3, so
    // it is refused.
    if (i + 2 >= text.size()) return false;
    int high = hexValue(text[i + 1]);
    int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return false;
    char decoded = char(high * 16 + low);
    if (decoded == '\0') return false;
    *out += decoded;
    // Steps over the digits, so the decoded character is not examined again: "%2541" becomes
    // "%41", not "A".
    i += 2;
  }
  return true;
}

// encodeURIComponent's set, with "/" also kept when asked.
std::string percentEncode(const std::string& text, bool keepSlash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte above 127 gives table indexes from 0 to 15: the bytes C3 A9 become
  // "%C3%A9". The test of c before strchr is needed because strchr also finds the terminating NUL.
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 (c && std::strchr("-_.!~*'()", c)) || (keepSlash && c == '/');
    if (plain) {
      out += char(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Leaving one of these folders puts the file back at the top. Temp is not among them: a temp file
// has a redline too, but loses its flags when it crosses it.
constexpr uint32_t kProtectedFolder = kFilePermissionLocalStore | kFilePermissionAppResource;

}  // namespace

std::string normalizePath(const std::string& path, const std::vector<std::string>* components, bool clamp) {
  std::vector<std::string> stack;
  for (std::string& part : splitOnSlash(path)) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!stack.empty()) stack.pop_back();
      continue;
    }
    stack.push_back(std::move(part));
  }
  // The depth below which ".." in the components can't pop. With "/srv/app" it is 2, so "a", "..",
  // "..", "b" lead to "/srv/app/b"; without clamp they lead to "/srv/b".
  size_t base = clamp ? stack.size() : 0;
  if (components) {
    for (const std::string& part : *components) {
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (stack.size() > base) stack.pop_back();
        continue;
      }
      stack.push_back(part);
    }
  }
  return "/" + joinWith(stack, 0, "/");
}

bool pathIsRelative(const std::string& path) { return path.empty() || path[0] != '/'; }

bool pathHasPrefix(const std::string& path, const std::string& prefix) {
  if (path.size() < prefix.size()) return false;
  if (path.size() == prefix.size()) return path == prefix;
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  // A longer path matches only at a part boundary, either in the prefix's own trailing slash or
  // right after it.
  return (!prefix.empty() && prefix.back() == '/') || path[prefix.size()] == '/';
}

FileInfo makeFileInfo(const std::string& path, uint32_t flags, uint32_t redline) {
  FileInfo info;
  info.hasPath = true;
  info.path = path;
  // A redline of 0 means not set, so a protected or temp file becomes its own top. Callers
  // deriving a file below such a folder must pass the folder's redline, or the top would move down
  // to the derived file.
  if (redline == 0 && (flags & (kProtectedFolder | kFilePermissionTemp))) redline = uint32_t(path.size());
  info.flags = flags | kFilePermissionProgrammatic;
  info.redline = redline;
  return info;
}

int32_t resolveComponents(const FileInfo& base, const std::vector<std::string>& components, bool clamp,
                          FileInfo* out) {
  if (!base.hasPath) return kFilePathInvalidCall;
  std::string path = normalizePath(base.path, &components, clamp);
  uint32_t flags = base.flags;
  uint32_t redline = base.redline;
  // For storage at "/data/store" the redline is 11. The components "..", "x" give "/data/x", which
  // lacks that prefix, so the path returns to "/data/store". A temp file would keep "/data/x" but
  // be left with Programmatic as its only flag and no redline.
  if (redline != 0) {
    std::string top = base.path.substr(0, redline);
    if (!pathHasPrefix(path, top)) {
      if (flags & kProtectedFolder) {
        path = top;
      } else {
        flags = kFilePermissionProgrammatic;
        redline = 0;
      }
    }
  }
  *out = makeFileInfo(path, flags, redline);
  return 0;
}

int32_t resolvePath(const FileInfo& base, const std::string& path, FileInfo* out) {
  if (!pathIsRelative(path)) return fileInfoFromNativePath(path, out);
  return resolveComponents(base, splitOnSlash(path), false, out);
}

bool parentOf(const FileInfo& file, FileInfo* out) {
  FileInfo up;
  // No special test for a top is needed: ".." at "/" pops nothing and a protected folder's top is
  // put back, so in both cases the path comes out unchanged.
  if (resolveComponents(file, {".."}, false, &up) != 0 || up.path == file.path) return false;
  *out = up;
  return true;
}

bool getRelativePath(const FileInfo& from, const FileInfo& ref, bool useDotDot, std::string* out) {
  if (!from.hasPath || !ref.hasPath) return false;
  if ((from.flags & kFilePermissionLocalStore) != (ref.flags & kFilePermissionLocalStore) ||
      (from.flags & kFilePermissionAppResource) != (ref.flags & kFilePermissionAppResource))
    return false;
  std::vector<std::string> a = splitOnSlash(from.path);
  std::vector<std::string> b = splitOnSlash(ref.path);
  // An empty path splits into one empty part, which would otherwise match the leading empty part
  // of an absolute path.
  if (a.size() == 1 && a[0].empty()) a.clear();
  if (b.size() == 1 && b[0].empty()) b.clear();
  if (!useDotDot && b.size() < a.size()) return false;
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  // Each part of from that isn't shared costs one "..": from "/a/b/c" to "/a/d" the shared parts
  // are "" and "a", so the result is "../../d".
  if (useDotDot) {
    if (i == 0) return false;
    // Two different volumes have no relative path between them.
    if (i <= 2 && a.size() > 1 && a[0].empty() && (a[1] == "mnt" || a[1] == "Volumes")) return false;
    std::vector<std::string> parts(a.size() - i, "..");
    parts.insert(parts.end(), b.begin() + long(i), b.end());
    *out = joinWith(parts, 0, "/");
    return true;
  }
  // A trailing slash on from leaves an empty last part that ref has no match for. After that, all
  // of from must be shared, since this form can't climb.
  if (!a.empty() && a.back().empty()) a.pop_back();
  if (i != a.size()) return false;
  *out = joinWith(b, i, "/");
  return true;
}

FileFolders makeFileFolders(const std::string& applicationPath, const std::string& storagePath) {
  FileFolders folders;
  // An empty path leaves the folder without hasPath, and its URLs then fail with 2037.
  if (!applicationPath.empty())
    folders.application = makeFileInfo(normalizePath(applicationPath), kFilePermissionAppResource, 0);
  if (!storagePath.empty())
    folders.storage = makeFileInfo(normalizePath(storagePath), kFilePermissionLocalStore, 0);
  return folders;
}

int32_t fileInfoFromNativePath(const std::string& path, FileInfo* out) {
  if (path.empty() || pathIsRelative(path) || path.find('\0') != std::string::npos) return kFilePathInvalidParam;
  *out = makeFileInfo(normalizePath(path), kFilePermissionProgrammatic, 0);
  return 0;
}

int32_t fileInfoFromUrl(const std::string& url, const FileFolders& folders, FileInfo* out) {
  if (url.find('\0') != std::string::npos) return kFilePathInvalidParam;
  size_t colon = url.find(':');
  size_t stop = url.find_first_of("/?#");
  // A colon after the first "/", "?" or "#" belongs to the path or query, so "/a:b" has no scheme.
  if (colon == std::string::npos || colon == 0 || (stop != std::string::npos && stop < colon))
    return kFilePathInvalidParam;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  std::string rest = url.substr(colon + 1);
  std::string authority;
  if (rest.compare(0, 2, "//") == 0) {
    size_t end = rest.find_first_of("/?#", 2);
    if (end == std::string::npos) end = rest.size();
    authority = rest.substr(2, end - 2);
    rest.erase(0, end);
  }
  std::string path = rest.substr(0, rest.find_first_of("?#"));
  if (!authority.empty() && authority != "localhost") return kFilePathInvalidParam;
  if (path.empty() || path[0] != '/') return kFilePathInvalidParam;
  std::string decoded;
  // Decoding comes before splitting, so an escaped slash or ".." counts like a plain one and still
  // meets the clamp below.
  if (!percentDecode(path, &decoded)) return kFilePathInvalidParam;
  if (scheme == "file") return fileInfoFromNativePath(decoded, out);
  const FileInfo* folder = scheme == "app-storage" ? &folders.storage : scheme == "app" ? &folders.application : nullptr;
  if (!folder) return kFilePathInvalidParam;
  if (!folder->hasPath) return kFilePathInvalidCall;
  return resolveComponents(*folder, splitOnSlash(decoded), true, out);
}

int32_t urlOfFile(const FileInfo& file, const FileFolders& folders, std::string* out) {
  if (!file.hasPath) return kFilePathInvalidCall;
  const FileInfo* folder = nullptr;
  const char* scheme = nullptr;
  if (file.flags & kFilePermissionLocalStore) {
    folder = &folders.storage;
    scheme = "app-storage:";
  } else if (file.flags & kFilePermissionAppResource) {
    folder = &folders.application;
    scheme = "app:";
  }
  if (!folder) {
    *out = "file://" + percentEncode(file.path, true);
    return 0;
  }
  std::string relative;
  if (!getRelativePath(*folder, file, false, &relative)) return kFilePathInvalidCall;
  std::string url = scheme;
  // Encoded part by part, with a slash put before each. For the folder itself relative is empty
  // and splits into one empty part, giving "app:/".
  for (const std::string& part : splitOnSlash(relative)) url += "/" + percentEncode(part, false);
  *out = url;
  return 0;
}

std::vector<std::string> requiredFilePrivileges(uint32_t flags, bool write, bool applicationSandbox) {
  if (!write) {
    // 0x01 is kFilePermissionUpload; it frees reads from any privilege, whatever the other flags.
    if (flags & 0x01) return {};
    if (flags & kFilePermissionTemp) return {"fileTemp"};
    if (flags & kFilePermissionLocalStore) return {"fileAppstore"};
    if ((flags & kFilePermissionAppResource) && applicationSandbox) return {};
    return {"fileRead"};
  }
  if (!(flags & 0x01) && !(flags & kFilePermissionProgrammatic)) return {};
  std::vector<std::string> needed;
  if (flags & kFilePermissionAppResource) needed.push_back("fileWriteResource");
  // Temp is tested before local store, so a file with both flags needs only "fileTemp" here. An
  // application file with flags 64 and 8 needs "fileWriteResource" and then "fileWrite".
  if (flags & kFilePermissionTemp)
    needed.push_back("fileTemp");
  else if (flags & kFilePermissionLocalStore)
    needed.push_back("fileAppstore");
  else
    needed.push_back("fileWrite");
  return needed;
}

// Only adds the bit, in a copy of the flags; the stored file is unchanged, so the result has to be
// asked for at each check.
uint32_t effectiveFileFlags(const FileInfo& file, const std::string& applicationFolder) {
  uint32_t flags = file.flags;
  if (file.hasPath && !applicationFolder.empty() && realPathIsWithin(applicationFolder, file.path))
    flags |= kFilePermissionAppResource;
  return flags;
}

}  // namespace tq
