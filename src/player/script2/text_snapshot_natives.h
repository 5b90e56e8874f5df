// The script-2 TextSnapshot (native class 1067): a snapshot of the static
// text inside a clip (stage/list/text_snapshot.h), made by the constructor
// from exactly one clip whose timeline lives, for a calling timeline with a
// script object. The object (kind 26) owns the snapshot as its native peer,
// freed when the object goes. The snapshot keeps no pointer to the clip: it
// finds it again from the stage's root for every operation, so a snapshot
// of a removed clip answers empty results (its count stays).
//
// Every method wants its exact argument counts (optional last arguments
// aside); end indexes are exclusive. Numbers convert first (objects through
// valueOf), then the snapshot is read. The static text of a node is read
// through the tree's `StaticTextReader` (the text layer's, given by the
// one who made the tree); without one no snapshot is made.
//
// What this does not do yet: static text keeps no glyph boxes here, so
// `hitTestTextNearPos` answers -1 and `getTextRunInfo` an empty array.
#pragma once

#include <cstdint>

namespace tq {

inline constexpr uint32_t kScript2TextSnapshotClass = 1067;
inline constexpr uint8_t kScript2TextSnapshotKind = 26;

// Serves class 1067 (for the whole process; more calls change nothing).
void installScript2TextSnapshotNatives();

}  // namespace tq
