#include "netbase/loader/file_stream.h"

#include "netbase/loader/folder_mapper.h"

#include <cstring>
#include <vector>

#include "platform/files/file_system.h"
#include "platform/files/platform_file.h"
#include "platform/text/path_string.h"

namespace tq {
namespace {

bool startsNoCase(const char* text, const char* prefix) {
  for (; *prefix; ++text, ++prefix) {
    char a = *text, b = *prefix;
    if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

// True when a segment of the path is "..".
bool hasParentSegment(const char* path) {
  for (const char* p = path; *p;) {
    const char* end = std::strchr(p, '/');
    size_t n = end ? size_t(end - p) : std::strlen(p);
    if (n == 2 && p[0] == '.' && p[1] == '.') return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

}  // namespace

FileLoadStream::FileLoadStream(Collector* collector, FileSystem* files, RuntimeUrlMapper* mapper)
    : files_(files), mapper_(mapper), loader_(collector) {}

FileLoadStream::~FileLoadStream() = default;

std::string FileLoadStream::fileUrlOf(const char* url) {
  if (!url) return std::string();
  return std::string(url, std::strcspn(url, "?#"));
}

bool FileLoadStream::localPathFor(RuntimeUrlMapper* mapper, const char* whole, GlintString& path) {
  path.clear();
  if (!whole) return false;
  const std::string bare = fileUrlOf(whole);
  const char* url = bare.c_str();
  while (*url == ' ' || *url == '\t' || *url == '\r' || *url == '\n') ++url;
  ParsedUrl parsed(url, nullptr, false);
  int32_t kind = parsed.kind;
  if (kind != kUrlFile && kind != kUrlApp && kind != kUrlAppStorage) return false;
  if (kind == kUrlFile) {
    // Only file URLs of this machine: "file:///p" or "file://localhost/p".
    if (!startsNoCase(url, "file://")) return false;
    const char* host = url + 7;
    size_t hostLength = std::strcspn(host, "/");
    if (hostLength != 0 && !(hostLength == 9 && startsNoCase(host, "localhost"))) return false;
  }
  GlintString native;
  if (!fileUrlToPath(mapper, url, native, false, true) || !native.text()) return false;
  const char* p = native.text();
  // A runtime URL the mapper could not place keeps its URL text: no path.
  if (p[0] != '/' || hasParentSegment(p)) return false;
  path.assign(p, -1);
  return true;
}

bool FileLoadStream::start(UrlLoader& loader) {
  loader_ = &loader;
  open_ = true;
  // The loader checks the URL first; it fails the load itself on refusal.
  if (!loader.onUrl(loader.request().currentUrl().url.text()) || !open_) return false;
  GlintString path;
  if (!localPathFor(mapper_, loader.request().currentUrl().url.text(), path)) {
    fail();
    return false;
  }
  const char* url = loader.request().currentUrl().url.text();
  bool outside = false;
  file_.reset(openLocalFile(files_, mapper_, fileUrlOf(url).c_str(), path.text(), &outside));
  int64_t length = 0;
  if (!file_ || !file_->getLength(&length)) {
    // A runtime URL whose links lead out of its folder is refused as the
    // loader refuses one that climbs out by its text.
    if (outside) loader.reportRefusedUrl(url);
    fail();
    return false;
  }
  loader.notifyOpened();
  if (!open_) return false;
  loader.onResponse(length, 0);
  return open_;
}

bool FileLoadStream::pump() {
  UrlLoader* loader = loader_.get();
  if (!open_ || !loader || !file_) return false;
  std::vector<uint8_t> block(kBlockSize);
  size_t count = 0;
  if (!file_->read(block.data(), block.size(), &count)) {
    fail();
    return false;
  }
  if (count == 0) {
    file_.reset();
    loader->onComplete();
    open_ = false;
    return false;
  }
  loader->onData(block.data(), count);
  return open_;
}

void FileLoadStream::stop() {
  open_ = false;
  file_.reset();
}

void FileLoadStream::fail() {
  file_.reset();
  if (UrlLoader* loader = loader_.get()) loader->onError();
  open_ = false;
}

}  // namespace tq
