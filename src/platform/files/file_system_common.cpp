// The file-system operations implemented once over the virtual ones.
#include <cstring>
#include <memory>
#include <string>

#include "platform/containers/native_memory.h"
#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"
#include "platform/text/utf.h"

namespace tq {

bool FileSystem::writeFile(PathString& path, const void* data, size_t count, int mode) {
  // Owns the stream, so the file is closed on return, whether or not the write worked.
  std::unique_ptr<OutputStream> out(openOutputStream(path, mode));
  if (!out) return false;
  return out->writeBytes(data, count);
}

bool FileSystem::readFileExact(PathString& path, void* buffer, size_t count) {
  std::unique_ptr<PlatformFile> in(openForReading(path));
  if (!in) return false;
  size_t got = 0;
  // A file shorter than count fails by the got check; a longer one passes with its tail unread.
  return in->read(buffer, count, &got) && got == count;
}

bool FileSystem::readTextFile(PathString& path, std::string& out) {
  std::string bytes;
  if (!readWholeFile(path, bytes)) return false;
  const size_t size = bytes.size();
  // Runs after size is taken, so the padding does not count as file content.
  bytes.append(4, '\0');  // a NUL of every encoding after the text
  const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
  const int encoding = detectTextEncodingBom(b);
  const size_t skip = encoding == kEncodingUtf8 ? 3 : (encoding == kEncodingUtf16BigEndian || encoding == kEncodingUtf16LittleEndian) ? 2 : 0;
  if (skip > size) {
    out.clear();
    return true;
  }
  // UTF-16 units must be aligned for the converter.
  std::string text = bytes.substr(skip);
  std::unique_ptr<char16_t[]> units;
  const void* source = text.data();
  if (skip == 2) {
    // Zeroed, with a spare unit: FF FE 41 00 leaves 6 bytes with the padding, which fill 3 of 4
    // units.
    units.reset(new char16_t[text.size() / 2 + 1]());
    std::memcpy(units.get(), text.data(), text.size() & ~size_t(1));
    source = units.get();
  }
  char* utf8 = convertTextToUtf8(source, encoding, false);
  // Copied before the converter's buffer is freed; a null result gives an empty text and still
  // counts as success.
  out = utf8 ? utf8 : "";
  if (utf8) nativeFree(utf8);
  return true;
}

bool FileSystem::writeLogFile(const char* name, const std::string& text, int mode) {
  // With mode 1 an empty text goes on, which leaves the log empty.
  if (mode != 1 && text.empty()) return false;
  PathString p;
  if (!getLogsDirectory(p)) return false;
  p.appendPathComponentUtf8(name);
  return writeFile(p, text.data(), text.size(), mode);
}

bool FileSystem::canonicalizePath(PathString& path) {
  if (!path.utf8()) return false;
  PathString current(path);
  // The last pass only confirms: a path that changes twice needs three passes. Work is done on
  // copies, so a failure leaves the caller's path alone.
  for (int pass = 0; pass < 30; ++pass) {
    PathString next(current);
    if (!getCanonicalPath(next) || !next.utf8() || !*next.utf8()) return false;
    if (std::strcmp(next.utf8(), current.utf8()) == 0) {
      path = next;
      return true;
    }
    current = next;
  }
  return false;
}

bool FileSystem::getAppStorageFolder(PathString& out, const std::string&) {
  return getApplicationSupportDirectory(out);
}

// The result is written even when it did not fit: -5 stores 0 and returns true.
bool narrowToInt32(int64_t value, int32_t* out) {
  *out = value < 0 ? 0 : value > 2147483647 ? 2147483647 : int32_t(value);
  return value < 0 || value > 2147483647;
}

// Compared as 64-bit values before the cast: 4294967296 stores 4294967295, where a bare cast would
// wrap to 0.
bool narrowToUint32(int64_t value, uint32_t* out) {
  *out = value < 0 ? 0 : value > int64_t(4294967295u) ? 4294967295u : uint32_t(value);
  return value < 0 || value > int64_t(4294967295u);
}

}  // namespace tq
