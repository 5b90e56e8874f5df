/*
 * Turns a content URL and an object name into the key and file paths of a shared object, and finds
 * or creates the roots these paths start from. buildSharedObjectPaths validates the request,
 * derives domain, path and name parts, joins them into a relative path, then escapes and splits
 * that into its stored form. Stored paths over the length limit are replaced by a numbered file in
 * a hash folder. The protection functions reuse the same path building and stored form, so a
 * change to the layout changes which folders are protected. Text comparisons fold ASCII case only.
 */
#include "storage/shared_objects/shared_object_paths.h"

#include <cstdio>
#include <cstring>

#include "platform/files/file_system.h"
#include "platform/text/path_string.h"
#include "script2/numbers/number_text.h"
#include "storage/shared_objects/sol_file.h"

namespace tq {

namespace {

// Exactly 32 characters, so the low five bits of a random byte pick one with equal chance. A
// change of length must go with the mask in computeSharedObjectRoots.
constexpr char kRandomAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
// Measured in bytes on the whole stored path, root 1 included, so the same object may be hashed
// under a long root and not under a short one.
constexpr size_t kMaxStoredPath = 255;

// The path below which the reserved vendor domain's own pages live (and
// below which its folders are protected).
constexpr const char* kVendorPagePrefix = "/zovududerud/";
// Must stay lower case: it is searched for in a key that has been lowered first.
constexpr const char* kVendorPageMark = "zovududerud";

char lowerAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  return true;
}

bool endsWithNoCase(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && equalsNoCase(s.substr(s.size() - tail.size()), tail);
}

PathString pathOf(const std::string& s) {
  PathString p;
  p.setUtf8(s.c_str());
  return p;
}

bool isFile(FileSystem& fs, const std::string& s) {
  PathString p = pathOf(s);
  return fs.exists(p) && !fs.isDirectory(p);
}

// Length of a leading "[...]" IPv6 host, 0 when there is none.
size_t ipv6HostLength(const std::string& s) {
  // "[::1]:80" gives 5, brackets included; an unclosed "[" gives 0 and is treated as ordinary
  // text.
  if (s.empty() || s[0] != '[') return 0;
  size_t close = s.find(']');
  return close == std::string::npos ? 0 : close + 1;
}

struct ContentUrl {
  std::string scheme;  // lower case, without ":"
  std::string host;
  std::string path;
};

ContentUrl parseContentUrl(const std::string& text) {
  ContentUrl u;
  std::string s = text.substr(0, text.find('?'));
  s = s.substr(0, s.find('#'));
  size_t colon = s.find(':');
  if (colon == std::string::npos) {
    u.path = s;
    return u;
  }
  for (size_t i = 0; i < colon; ++i) u.scheme += lowerAscii(s[i]);
  std::string rest = s.substr(colon + 1);
  if (rest.compare(0, 2, "//") == 0 && u.scheme != "file") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    u.path = slash == std::string::npos ? "/" : rest.substr(slash);
    // The last "@" ends the user part, so an earlier "@" stays in the part that is dropped.
    size_t at = authority.rfind('@');
    if (at != std::string::npos) authority = authority.substr(at + 1);
    size_t v6 = ipv6HostLength(authority);
    // The search for the port starts behind a bracketed IPv6 host, whose own colons would
    // otherwise cut it short.
    size_t port = authority.find(':', v6);
    authority = authority.substr(0, port);
    for (char c : authority) u.host += lowerAscii(c);
  } else if (rest.compare(0, 2, "//") == 0) {
    // file://host/path: the path starts at the slash after the host.
    size_t slash = rest.find('/', 2);
    u.path = slash == std::string::npos ? "/" : rest.substr(slash);
  } else {
    u.path = rest;
  }
  return u;
}

// Drops up to two leading "/" and then the first component ("/C:/a/b" and
// "///host/a" keep "a/b" style paths below the volume or host).
std::string dropFirstComponent(const std::string& path) {
  // "/C:/a/b" becomes "a/b", and a path with a single component, such as "/local", becomes empty.
  size_t at = 0;
  while (at < 2 && at < path.size() && path[at] == '/') ++at;
  size_t slash = path.find('/', at);
  return slash == std::string::npos ? std::string() : path.substr(slash + 1);
}

// Joins with exactly one "/" whatever slashes the two sides carry: "localhost" and "/a/b/" give
// "localhost/a/b". A part that is empty or only slashes leaves the text as it was.
void appendPart(std::string& text, const std::string& part) {
  size_t at = 0;
  while (at < part.size() && part[at] == '/') ++at;
  if (at == part.size()) return;
  if (!text.empty() && text.back() != '/') text += '/';
  text.append(part, at, std::string::npos);
  while (!text.empty() && text.back() == '/') text.pop_back();
}

// The hashed file of a long path inside a domain folder: the file of that
// folder's hash folder whose full-name block matches, else the next index.
bool findHashedFile(FileSystem& fs, const std::string& domainFolder, const std::string& hash,
                    const std::string& extension, const std::string& fullName,
                    std::string& path) {
  const std::string folder = domainFolder + "/" + hash;
  uint32_t highest = 0;
  PathString f = pathOf(folder);
  FileEntry entry;
  if (DirectoryEnumerator* e = fs.findFirst(f, &entry)) {
    do {
      const char* n = entry.name.utf8();
      std::string name = n ? n : "";
      // The extension is part of the identity: a ".ssl" file in the same hash folder neither
      // matches a ".sol" object nor raises its index.
      if (entry.isDirectory || !endsWithNoCase(name, extension)) continue;
      // The hexadecimal index before the extension; a name without one, or
      // one past 32 bits, counts as 0 so the next index stays in range.
      const double read = script2::parseRadixInteger(name.c_str(), 16);
      uint32_t index = read >= 0 && read <= 4294967295.0 ? uint32_t(read) : 0;
      std::string bytes;
      PathString file = pathOf(folder + "/" + name);
      // Different paths can share a hash, so the full name stored inside the file decides, not the
      // file's index.
      if (fs.readWholeFile(file, bytes) && equalsNoCase(solFileFullName(bytes), fullName)) {
        fs.findClose(e);
        path = folder + "/" + name;
        return true;
      }
      if (index > highest) highest = index;
    } while (fs.findNext(e, &entry));
    fs.findClose(e);
  }
  char next[16];
  std::snprintf(next, sizeof next, "%08X", highest + 1);
  path = folder + "/" + next + extension;
  return false;
}

}  // namespace

// The output is cleared first and filled only after both folders are in place, so a failure never
// leaves one root set. Both createDirectory calls also run when the folders are already there.
bool computeSharedObjectRoots(FileSystem& fs, SharedObjectRoots& out) {
  out = {};
  PathString storage;
  if (!fs.getStorageDirectory(storage) || !storage.utf8()) return false;
  const std::string root0 = storage.utf8();
  const std::string shared = root0 + "/#SharedObjects";
  PathString sharedPath = pathOf(shared);
  if (!fs.createDirectory(sharedPath)) return false;
  std::string eight;
  FileEntry entry;
  if (DirectoryEnumerator* e = fs.findFirst(sharedPath, &entry)) {
    do {
      const char* n = entry.name.utf8();
      // The first directory with a name of eight bytes is taken as root 1. This keeps the random
      // name stable between runs; a new one is drawn only when none is found.
      if (entry.isDirectory && n && std::strlen(n) == 8) {
        eight = n;
        break;
      }
    } while (fs.findNext(e, &entry));
    fs.findClose(e);
  }
  if (eight.empty()) {
    unsigned char bytes[8] = {};
    if (FILE* r = std::fopen("/dev/urandom", "rb")) {
      size_t got = std::fread(bytes, 1, sizeof bytes, r);
      std::fclose(r);
      // A short read is a failure, since the remaining zero bytes would each turn into the same
      // first letter of the alphabet.
      if (got != sizeof bytes) return false;
    } else {
      return false;
    }
    for (unsigned char b : bytes) eight += kRandomAlphabet[b & 31];
  }
  PathString onePath = pathOf(shared + "/" + eight);
  if (!fs.createDirectory(onePath)) return false;
  out.root0 = root0;
  out.root1 = shared + "/" + eight;
  return true;
}

bool isValidStoreId(const std::string& id) {
  // With no "/" allowed and no leading ".", the id stays a single, visible folder name.
  if (id.empty() || id.size() > 212 || id[0] == '.') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-';
    if (!ok) return false;
  }
  // Single dots may appear inside, as in "com.example.app"; "a..b" is refused.
  return id.find("..") == std::string::npos;
}

bool applicationLocalStore(FileSystem& fs, const std::string& appId,
                           const std::string& publisherId, SharedObjectRoots& out) {
  out = {};
  // The publisher id may be empty, which leaves it out of the folder name; the application id may
  // not.
  if (!isValidStoreId(appId) || (!publisherId.empty() && !isValidStoreId(publisherId)))
    return false;
  PathString support;
  if (!fs.getApplicationSupportDirectory(support) || !support.utf8()) return false;
  std::string folder = std::string(support.utf8()) + "/" + appId;
  if (!publisherId.empty()) folder += "." + publisherId;
  folder += "/Local Store";
  PathString p = pathOf(folder);
  if (!fs.createDirectory(p)) return false;
  // With both roots equal, the file paths built for root 0 and root 1 coincide, and other code
  // here tests for that equality.
  out.root0 = out.root1 = folder;
  return true;
}

// Checks the name as given, before canonicalSharedObjectName rewrites it. One leading "/" and "./"
// components are accepted, "a//b" and "a/../b" are not, and "a..b" passes because its dots are not
// a component.
bool isValidSharedObjectName(const std::string& name) {
  if (name.empty()) return false;
  // A leading bracketed IPv6 host is skipped, as its colons would fail the character test below.
  size_t at = ipv6HostLength(name);
  for (size_t i = at; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // A control byte would end the name in C text: a name that carries one
    // is refused rather than cut.
    if (c < 0x20) return false;
    // strchr also finds the terminating zero of its list, so the control byte test has to come
    // first.
    if (std::strchr("~&\\;:\"',<>? #", c)) return false;
    if (c == '/' && i + 1 < name.size() && name[i + 1] == '/') return false;
    bool componentStart = i == at || name[i - 1] == '/';
    if (componentStart && name.compare(i, 3, "../") == 0) return false;
  }
  // A name that is or ends in ".." climbs as well.
  if (name == ".." || (name.size() >= 3 && name.compare(name.size() - 3, 3, "/..") == 0))
    return false;
  return true;
}

// "/./a/b" becomes "#a/b", "/a" becomes "a", and "[::1]" becomes "[__1]". Valid names cannot
// contain "#", so the mark on a name with folders can't come from the name itself.
std::string canonicalSharedObjectName(const std::string& name) {
  std::string s = name;
  size_t v6 = ipv6HostLength(s);
  for (size_t i = 0; i < v6; ++i)
    if (s[i] == ':') s[i] = '_';
  size_t at = 0;
  for (;;) {
    if (at < s.size() && s[at] == '/') {
      ++at;
    } else if (s.compare(at, 2, "./") == 0) {
      at += 2;
    } else {
      break;
    }
  }
  s = s.substr(at);
  if (s.find('/') != std::string::npos) s = "#" + s;
  return s;
}

// Each byte from 0x80 up becomes three: 0xC3 is written "C#3". The text grows, so this has to run
// before components are split by length.
void escapeHighBytes(std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c >= 0x80) {
      out += kHex[c >> 4];
      out += '#';
      out += kHex[c & 15];
    } else {
      out += char(c);
    }
  }
  text.swap(out);
}

// No component of the result is longer than 31 bytes. One of 70 bytes becomes pieces of 9, 30 and
// 31, the first two followed by "#"; one of 31 stays whole.
void splitLongPathComponents(std::string& text) {
  std::string out;
  size_t start = 0;
  // The bound includes the end of the text, so an empty text or one ending in "/" goes through a
  // last empty component and keeps its slash.
  while (start <= text.size()) {
    size_t slash = text.find('/', start);
    if (slash == std::string::npos) slash = text.size();
    std::string component = text.substr(start, slash - start);
    // From the end: the last piece up to 31 bytes, each earlier one up to 30
    // bytes and "#".
    std::string pieces;
    size_t end = component.size();
    size_t take = end < 31 ? end : 31;
    pieces = component.substr(end - take);
    end -= take;
    while (end > 0) {
      take = end < 30 ? end : 30;
      pieces = component.substr(end - take, take) + "#/" + pieces;
      end -= take;
    }
    out += pieces;
    if (slash < text.size()) out += '/';
    start = slash + 1;
  }
  text.swap(out);
}

// Compares plain text, not components: "/ab" starts with "/a". Callers that need a folder boundary
// end the prefix with "/" or test the next byte themselves. An empty prefix matches everything.
bool isPathPrefixNoCase(const std::string& path, const std::string& prefix) {
  return path.size() >= prefix.size() && equalsNoCase(path.substr(0, prefix.size()), prefix);
}

// Two 32-bit sums, rotated left by 5 and by 6 bits before each byte is added. "ab" gives 0x61 * 32
// + 0x62 = 0xC82 and 0x61 * 64 + 0x62 = 0x18A2, so "##00000C82000018A2". Case is folded to agree
// with the full-name comparison in findHashedFile. Existing hash folders are found only while this
// result stays the same.
std::string hashedSharedObjectName(const std::string& text) {
  uint32_t a = 0, b = 0;
  for (char ch : text) {
    uint32_t c = static_cast<unsigned char>(lowerAscii(ch));
    a = ((a << 5) | (a >> 27)) + c;
    b = ((b << 6) | (b >> 26)) + c;
  }
  char out[20];
  std::snprintf(out, sizeof out, "##%08X%08X", a, b);
  return out;
}

bool relativePathClimbsOut(const std::string& path) {
  // Percent escapes of "." and "/" count as the characters themselves.
  std::string s;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size()) {
      std::string hex = path.substr(i + 1, 2);
      if (equalsNoCase(hex, "2e")) {
        s += '.';
        i += 2;
        continue;
      }
      if (equalsNoCase(hex, "2f") || equalsNoCase(hex, "5c")) {
        s += '/';
        i += 2;
        continue;
      }
    }
    // A backslash counts as a separator too, as does its escape "%5c" above.
    s += path[i] == '\\' ? '/' : path[i];
  }
  int depth = 0;
  size_t start = 0;
  while (start <= s.size()) {
    size_t slash = s.find('/', start);
    if (slash == std::string::npos) slash = s.size();
    std::string c = s.substr(start, slash - start);
    if (c == "..") {
      // Only a dip below the start counts: "a/../b" returns to 0 and passes, "a/../../b" reaches
      // -1 and is refused. isPlainRelativePath is stricter and refuses any "..".
      if (--depth < 0) return true;
    } else if (!c.empty() && c != ".") {
      ++depth;
    }
    start = slash + 1;
  }
  return false;
}

// For "/s/Main.swf/data.sol" and the executable "Game", the link "/s/Main.swf" is made to point at
// "Game.qpv" beside it.
bool linkLegacySharedObjectFolder(FileSystem& fs, const std::string& filePath, const LegacyFolderNames& names) {
  const size_t slash = filePath.rfind('/');
  if (slash == std::string::npos || slash == 0) return false;
  const std::string folder = filePath.substr(0, slash);
  const size_t up = folder.rfind('/');
  if (up == std::string::npos) return false;
  const std::string folderName = folder.substr(up + 1);
  if (names.hasInitialContent && folderName != names.initialContentName) return false;
  // The link names a sibling: an executable name that is not one plain
  // component would point elsewhere.
  const std::string& exe = names.executable;
  if (exe.empty() || exe == "." || exe == ".." || exe.find('/') != std::string::npos ||
      exe.find('\0') != std::string::npos)
    return false;
  const std::string siblingName = exe + ".qpv";
  // The folder would be linked to itself.
  if (siblingName == folderName) return false;
  PathString at = pathOf(folder);
  // Anything at the name (a folder, a file, a link, even a dangling one)
  // is left alone.
  if (fs.exists(at) || fs.isSymbolicLink(at)) return false;
  // Only a real folder: a link planted there could lead out of the store.
  PathString sibling = pathOf(folder.substr(0, up + 1) + siblingName);
  if (fs.isSymbolicLink(sibling) || !fs.isDirectory(sibling)) return false;
  // The target is the bare name, which a symbolic link resolves from its own folder, so it keeps
  // working if the whole store is moved.
  PathString target = pathOf(siblingName);
  return fs.createSymbolicLink(target, at);
}

bool buildSharedObjectPaths(FileSystem& fs, const SharedObjectRoots& roots,
                            const SharedObjectRequest& request, SharedObjectPaths& out,
                            std::string* why) {
  out = {};
  out.applicationContent = request.applicationContent;
  // Clears whatever has been filled in so far, so a refused request hands out no usable path.
  auto refuse = [&](const char* reason) {
    if (why) *why = reason;
    out = {};
    return false;
  };
  if (roots.root0.empty() || roots.root1.empty()) return refuse("no storage root");
  if (!isValidSharedObjectName(request.name)) return refuse("invalid name");
  if (request.hasLocalPath && request.localPath.find('\0') != std::string::npos)
    return refuse("invalid local path");
  if (request.secure && !isPathPrefixNoCase(request.contentUrl, "https:"))
    return refuse("secure object for content not loaded over https");

  // A relative URI would resolve to the content's own scheme, never to one
  // of the RTMP family: only absolute ones name a connection.
  std::string persistencePath;
  if (request.hasPersistenceUri) {
    const ContentUrl uri = parseContentUrl(request.persistenceUri);
    const bool rtmp = uri.scheme == "rtmp" || uri.scheme == "rtmpt" || uri.scheme == "rtmps" || uri.scheme == "rtmfp";
    if (!rtmp || uri.host.empty() || request.persistenceUri.find('\0') != std::string::npos)
      return refuse("invalid persistence URI");
    // The path needs something after its first "/", and that rest must pass the same rules as an
    // object name because it becomes part of the file path.
    if (uri.path.size() < 2 || !isValidSharedObjectName(uri.path.substr(1)))
      return refuse("invalid persistence URI path");
    persistencePath = uri.path;
  }

  const ContentUrl url = parseContentUrl(request.contentUrl);
  const std::string& vendor = request.reservedVendorDomain;
  const bool vendorRules = !vendor.empty() && !request.applicationContent;
  if (vendorRules && isPathPrefixNoCase(url.path, kVendorPagePrefix) && equalsNoCase(url.host, vendor))
    return refuse("a page of the reserved vendor domain");
  std::string domain, domainKey, pathPart, pathKey;
  if (url.scheme == "app" || url.scheme == "app-storage") {
    domain = "#SharedObjects";
    domainKey = "#appid/";
    std::string p = url.path;
    while (!p.empty() && p[0] == '/') p.erase(0, 1);
    pathPart = pathKey = p;
  } else if (url.scheme == "file") {
    domain = domainKey = request.localWithNetwork ? "#localWithNet" : "localhost";
    pathPart = pathKey = dropFirstComponent(url.path);
  } else {
    if (url.host.empty()) return refuse("content URL without a host");
    // An http page on localhost gets "#localhost", apart from the plain "localhost" that local
    // files use. Other hosts go through the name rules, which turn the colons of an IPv6 host into
    // "_".
    domain = url.host == "localhost" ? "#localhost" : canonicalSharedObjectName(url.host);
    if (domain.find('/') != std::string::npos || domain == "#" || domain == "." || domain == "..")
      return refuse("invalid host");
    domainKey = domain;
    pathPart = pathKey = url.path;
  }
  if (request.hasLocalPath) {
    std::string local = request.localPath;
    std::string against = pathPart;
    if (url.scheme != "file" && url.scheme != "app" && url.scheme != "app-storage") {
      // The local path then replaces the whole page path, so pages that give the same one share
      // the object: "/a" for "/a/b.swf" stores under "h.com/a".
      if (!isPathPrefixNoCase(url.path, local)) return refuse("local path is not a leading part");
      pathPart = pathKey = local;
    } else {
      // Both forms are compared without leading "/".
      std::string l = local;
      while (!l.empty() && l[0] == '/') l.erase(0, 1);
      if (isPathPrefixNoCase(against, l)) {
        // A local path of "/" is empty here and matches any path, so the object sits directly in
        // the domain folder.
        pathPart = pathKey = l;
      } else if (!isPathPrefixNoCase(request.contentUrl, local)) {
        return refuse("local path is not a leading part");
      }
    }
  }
  // Only the key swaps the page path for the connection's path; the file path below holds both.
  if (request.hasPersistenceUri) pathKey = persistencePath;
  const std::string canonical = canonicalSharedObjectName(request.name);
  out.key = "/" + domainKey + "/" + canonical + "/" + pathKey;
  if (vendorRules) {
    size_t at = 0;
    while (at < out.key.size() && out.key[at] == '/') ++at;
    std::string rest = out.key.substr(at);
    // The key holds both the name and the path, so the mark is caught in either. The search starts
    // behind the domain, whose own text does not count.
    if (isPathPrefixNoCase(rest, vendor)) {
      for (char& c : rest) c = lowerAscii(c);
      if (rest.find(kVendorPageMark, vendor.size()) != std::string::npos)
        return refuse("a key of the reserved vendor domain");
    }
  }
  out.storedName = request.name[0] == '/' ? request.name.substr(1) : request.name;

  std::string relative = domain;
  appendPart(relative, pathPart);
  appendPart(relative, persistencePath);
  appendPart(relative, canonical);
  const std::string extension =
      request.hasPersistenceUri ? (request.secure ? ".ssr" : ".sor") : (request.secure ? ".ssl" : ".sol");
  relative += extension;
  // Measured from the domain folder, so neither the page path nor a local path can reach another
  // domain's objects. The URL path has had no check for ".." before this.
  if (relativePathClimbsOut(relative.substr(domain.size()))) return refuse("path climbs out");
  for (char c : relative)
    if (static_cast<unsigned char>(c) < 0x20) return refuse("control byte in path");
  out.relativePath = relative;
  out.legacyFile = roots.root0 + "/" + relative;

  // Splitting works component by component, so the stored domain remains a leading part of the
  // stored relative path and domainFolder does hold filePath.
  std::string storedDomain = domain, storedRelative = relative;
  escapeHighBytes(storedDomain);
  escapeHighBytes(storedRelative);
  splitLongPathComponents(storedDomain);
  splitLongPathComponents(storedRelative);
  out.domainFolder = roots.root1 + "/" + storedDomain;
  out.filePath = roots.root1 + "/" + storedRelative;
  out.filePath0 = roots.root0 + "/" + storedRelative;
  // Linked before the file is looked for, so an older release's file is
  // this object's own file (read as the legacy file it would be moved onto
  // itself, then deleted).
  if (request.legacyFolder && out.filePath.size() <= kMaxStoredPath)
    linkLegacySharedObjectFolder(fs, out.filePath, *request.legacyFolder);

  if (out.filePath.size() > kMaxStoredPath) {
    // The name and its hash use the path before escaping and splitting; findHashedFile compares
    // this text with the one stored in each file.
    out.fullName = relative;
    const std::string hash = hashedSharedObjectName(relative);
    if (findHashedFile(fs, out.domainFolder, hash, extension, relative, out.filePath)) {
      out.existingFile = out.filePath;
    } else if (isFile(fs, out.filePath)) {
      out.existingFile = out.filePath;
    }
    // The index was chosen from the files in root 1, so there is no matching name in a separate
    // root 0.
    out.filePath0 = roots.root0 == roots.root1 ? out.filePath : std::string();
  } else {
    // Root 1 wins when both roots hold the file.
    if (isFile(fs, out.filePath)) {
      out.existingFile = out.filePath;
    } else if (isFile(fs, out.filePath0)) {
      out.existingFile = out.filePath0;
    }
  }
  return true;
}

namespace {

// The folder `levels` components above a path ("" when there are fewer).
std::string folderAbove(const std::string& path, int levels) {
  std::string s = path;
  for (int i = 0; i < levels; ++i) {
    const size_t slash = s.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    s.erase(slash);
  }
  return s;
}

}  // namespace

SharedObjectProtection sharedObjectProtectionFor(FileSystem& fs, const SharedObjectRoots& roots,
                                                 const SharedObjectRequest& rootContent) {
  SharedObjectProtection out;
  out.vendorDomain = rootContent.reservedVendorDomain;
  SharedObjectRequest dummy = rootContent;
  dummy.name = "dummy";
  dummy.hasPersistenceUri = false;
  dummy.legacyFolder = nullptr;  // asking links nothing
  SharedObjectPaths paths;
  // Without paths there are no own folders, but the vendor domain set above still protects its
  // folders.
  if (!buildSharedObjectPaths(fs, roots, dummy, paths)) return out;
  for (const std::string* file : {&paths.filePath, &paths.filePath0}) {
    std::string folder = folderAbove(*file, 2);
    if (!folder.empty()) out.ownFolders.push_back(std::move(folder));
  }
  return out;
}

// A leading, trailing or doubled "/" produces an empty component and is refused as well.
bool isPlainRelativePath(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

bool isProtectedSharedObjectFolder(const SharedObjectRoots& roots, const SharedObjectProtection& protection,
                                   const std::string& folder) {
  // Only the folder itself is compared. The recursive walks stop there, so they do not get to what
  // lies below it.
  for (const std::string& own : protection.ownFolders)
    if (equalsNoCase(folder, own)) return true;
  for (const std::string* root : {&roots.root1, &roots.root0}) {
    if (root->empty() || folder.size() <= root->size() + 1 || !isPathPrefixNoCase(folder, *root + "/")) continue;
    const std::string rest = folder.substr(root->size() + 1);
    // A text with "." or ".." components (or empty ones) may name any
    // folder, a protected one among them: it is left alone.
    if (!isPlainRelativePath(rest)) return true;
    if (protection.vendorDomain.empty()) continue;
    // Read as "http://" + the rest: the host, in the form its folder is
    // stored in (a long one is split into several components), then the
    // path. No query or fragment is cut off, so a "#" of a split component
    // cannot hide a folder.
    std::string host = protection.vendorDomain;
    // The same steps in the same order as for stored paths; otherwise a long or non-ASCII domain
    // would not match its folder.
    escapeHighBytes(host);
    splitLongPathComponents(host);
    // The "/" right after the host keeps a longer host that merely starts with the vendor's name
    // from matching.
    if (rest.size() > host.size() && rest[host.size()] == '/' && isPathPrefixNoCase(rest, host) &&
        isPathPrefixNoCase(rest.substr(host.size()), kVendorPagePrefix))
      return true;
  }
  return false;
}

}  // namespace tq
