// Imported characters are forwarding entries (kind 96) in the importing
// dictionary that point at the exporting movie's definition; lookups by id
// follow them, so placements, fonts and sounds find the real character
// with the exporter as its owner. A forwarding entry is only ever made to
// point at a definition that already exists, so chains across movies (A
// from B from A) end.
#include "player/movie/timeline/import_binding.h"

#include "movie/file/movie_data_buffer.h"
#include "movie/file/tag_stream.h"
#include "player/movie/timeline/action_list.h"
#include "player/movie/timeline/definition_tags.h"
#include "player/movie/timeline/loaded_movie.h"

namespace tq {
namespace {

// Every initialisation-action tag of the exporter, its sprite id skipped,
// goes on the player's initialisation list for the importer.
void queueSourceInitActions(LoadedMovie& importer, LoadedMovie& exporter) {
  TimelineHost* host = importer.host();
  MovieDataBuffer* buffer = exporter.stream().buffer();
  if (!host || !buffer) return;
  TagStream scan;
  scan.reset(buffer, exporter.tagsStart(), exporter.dataEnd());
  for (;;) {
    const int code = scan.readTagHeader(exporter.dataEnd());
    if (code == -2) {
      host->abortPlayerBecause(tagOverrunText(scan.tagStart()));
      return;
    }
    if (code <= 0) return;
    if (code == 59 && scan.tagEnd() - scan.position() >= 2) {
      const int32_t start = scan.position() + 2;
      queueActionBlock(host->actionList(ActionListKind::kInit), host, buffer->data() + start, start, &importer, -1,
                       nullptr, nullptr, scan.tagEnd() - start, nullptr);
    }
    scan.setPosition(scan.tagEnd());
  }
}

}  // namespace

ImportBinding bindImports(LoadedMovie& importer, LoadedMovie* exporter, const std::string& sourceKey) {
  importer.setImportPending(false);
  const int32_t position = importer.importTagPosition();
  const int32_t end = importer.importTagEnd();
  const int code = importer.importTagCode();
  importer.forgetImportTag();
  if (exporter && importer.script3() != exporter->script3()) return ImportBinding::kRefused;
  if (!exporter) return ImportBinding::kDone;
  // A script-3 movie binds no ids from its source (its classes come through
  // its own domain), but it still imports from it: the source is kept, so
  // what asks for the movies it imports from (its fonts' enumeration) finds it.
  if (importer.script3()) {
    if (!importer.hasImportSource(sourceKey)) importer.addImportSource(sourceKey);
    return ImportBinding::kDone;
  }
  if (position < 0) return ImportBinding::kDone;
  MovieDataBuffer* buffer = importer.stream().buffer();
  TimelineHost* host = importer.host();
  if (!buffer || !host) return ImportBinding::kDone;

  TagStream s;
  s.reset(buffer, position, end);
  textInTag(s);
  if (code == 71) {
    s.readU8();
    s.readU8();
  }
  const uint16_t count = s.readU16();
  const bool newer = importer.movieVersion() >= 6;
  bool known = importer.hasImportSource(sourceKey);
  for (uint32_t i = 0; i < count && !s.hasError(); ++i) {
    const uint16_t id = s.readU16();
    const char* name = textInTag(s);
    if (s.hasError() || !name) break;
    CharacterDef* existing = importer.findEntry(id);
    if (existing && existing->kind != CharacterDef::kAlias) continue;
    CharacterDef* exported = exporter->findExportedCharacter(name);
    if (!exported || !exported->owner) continue;
    CharacterDef* placeholder = nullptr;
    if (!existing) {
      placeholder = importer.defineCharacter(id);
      placeholder->kind = CharacterDef::kAlias;
      placeholder->tagCode = uint16_t(code);
      placeholder->data = reinterpret_cast<const uint8_t*>(exported);
    }
    if (!known) {
      known = true;
      importer.addImportSource(sourceKey);
      if (newer) queueSourceInitActions(importer, *exporter);
    }
    if (newer && placeholder) {
      placeholder->exportName = name;
      importer.setExport(name, placeholder);
    }
  }
  if (s.hasError()) host->abortPlayerBecause("a damaged import tag");
  return ImportBinding::kDone;
}

}  // namespace tq
