// FileLoadStream: the platform stream of local loads (file:, app: and
// app-storage: URLs), read through the platform file service in 64 KB
// blocks in the local order: the URL first (the loader checks it), then
// opened, the file's length with status 0, the blocks, and completion.
//
// The path handed to the file system is checked again here, after the
// loader's URL check: a URL without a path (an escaped NUL, a runtime URL
// that climbs out of its folder), a relative path, any ".." segment of the
// decoded path, a file URL naming another host, and any other URL kind are
// refused with onError before the file system sees them.
//
// `start` opens the file; the owner then calls `pump` once per block (the
// player posts one message per block, so a large file never holds up a
// frame). `stop` closes the file at once; later pumps do nothing.
#pragma once

#include <string>

#include <cstddef>
#include <memory>

#include "gc/collector/gc_bases.h"
#include "netbase/loader/url_loader.h"
#include "netbase/url/parsed_url.h"

namespace tq {

class FileSystem;
class PlatformFile;

class FileLoadStream final : public LoadStream {
 public:
  static constexpr size_t kBlockSize = 64 * 1024;

  // `mapper` turns app: and app-storage: URLs into native paths.
  FileLoadStream(Collector* collector, FileSystem* files, RuntimeUrlMapper* mapper);
  ~FileLoadStream() override;
  FileLoadStream(const FileLoadStream&) = delete;
  FileLoadStream& operator=(const FileLoadStream&) = delete;

  bool start(UrlLoader& loader) override;
  void stop() override;
  // Delivers the next block, or completion at the end. False once the load
  // has ended (completed, failed or stopped).
  bool pump();

  // The native path a local URL reads, or false when it must not be read.
  // A query ("?...") or fragment ("#...") names no part of the file.
  static bool localPathFor(RuntimeUrlMapper* mapper, const char* url, GlintString& path);
  // The URL up to its query or fragment: the file it names.
  static std::string fileUrlOf(const char* url);

 private:
  void fail();

  FileSystem* files_;
  RuntimeUrlMapper* mapper_;
  GCRoot<UrlLoader> loader_;
  std::unique_ptr<PlatformFile> file_;
  bool open_ = false;
};

}  // namespace tq
