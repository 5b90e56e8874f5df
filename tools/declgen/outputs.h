// Files of the tool: inputs read whole, and outputs. Each is written only when its content differs
// from what is on disk, so an unchanged output keeps its time stamp and the
// build system's restat stops the rebuild there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

}  // namespace tq::declgen
