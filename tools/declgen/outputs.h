// Files of the tool: inputs read whole, and outputs. Each is written only when its content differs
// from what is on disk, so an unchanged output keeps its time stamp and the
// build system's restat stops the rebuild there.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tq::declgen {

// The directory part of a path, with its trailing slash ("" for a bare name):
// files a manifest names are relative to it.
std::string directoryOf(const std::string& path);

// The whole file, or nullopt when it cannot be read or is no regular file.
// Throws std::runtime_error for a file above 64 MiB.
std::optional<std::string> readFileText(const std::string& path);

// Returns true when the file was (re)written. Creates missing directories.
// Throws std::runtime_error when the file cannot be written.
bool writeIfChanged(const std::string& path, std::string_view content);

// Writes every output (name relative to `root` -> text) as writeIfChanged
// does, answering how many files were (re)written. A directory that does
// not exist yet is built whole under a staging name beside it and renamed
// into place once every file in it is complete, so its files need no
// existence checks and no one-by-one atomic creation; each existing
// directory is listed once instead of one look-up per output.
size_t writeOutputs(const std::string& root, const std::map<std::string, std::string>& outputs);

// The same, one output at a time (as the emitter hands them over): write()
// answers whether the file was (re)written; finish() gives staged
// directories their names. A writer destroyed unfinished removes what it
// staged. A name written twice keeps its last text.
class OutputWriter {
 public:
  explicit OutputWriter(std::string root);
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;
  bool write(const std::string& name, std::string_view content);
  void finish();

 private:
  struct Dir {
    Dir() = default;
    Dir(Dir&& o) noexcept
        : names(std::move(o.names)), path(std::move(o.path)), stagedFd(o.stagedFd) {
      o.stagedFd = -1;
    }
    Dir& operator=(Dir&&) = delete;
    ~Dir();
    std::unordered_set<std::string> names;  // an existing directory's entries
    std::string path;                       // a staged one's path
    int stagedFd = -1;
  };
  std::string real(const std::string& dir) const;
  std::optional<std::string> stagedPathOf(const std::string& dir) const;
  std::string root_;
  std::map<std::string, Dir> listed_;                        // by directory ("" or ending in '/')
  std::vector<std::pair<std::string, std::string>> staged_;  // (directory, staging path)
};

}  // namespace tq::declgen
