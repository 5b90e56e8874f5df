// Imported characters: once the source of an import has loaded, the
// importing movie's pending import tag is read again and each of its names
// is bound to the character the source exports under it (import_binding.cpp).
#pragma once

#include <string>

namespace tq {

class LoadedMovie;

enum class ImportBinding {
  kDone,     // bound what the source had (or nothing, for a failed load)
  kRefused,  // one movie is script-3 and the other script-2: nothing bound
};

// Binds `importer`'s pending import tag against `exporter` (null when the
// source failed to load) and forgets the tag. `sourceKey` names the source
// among the importer's sources: a source new to the importer queues its
// initialisation actions (version 6 and above) once. An id the importer
// already defines with a real character keeps it; a name the source does
// not export binds nothing. A damaged tag aborts the player.
ImportBinding bindImports(LoadedMovie& importer, LoadedMovie* exporter, const std::string& sourceKey);

}  // namespace tq
