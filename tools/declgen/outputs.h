// Output files of the tool. Each is written only when its content differs
// from what is on disk, so an unchanged output keeps its time stamp and the
// build system's restat stops the rebuild there.
#pragma once

#include <string>
#include <string_view>

namespace tq::declgen {

// Returns true when the file was (re)written. Creates missing directories.
// Throws std::runtime_error when the file cannot be written.
bool writeIfChanged(const std::string& path, std::string_view content);

}  // namespace tq::declgen
