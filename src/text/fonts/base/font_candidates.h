// Where the layout engine finds other fonts for a character its own font
// lacks: a per-entry resolver or the process-wide fallback table, both seen
// through this one interface so the engine needs neither's headers.
#pragma once

#include <cstdint>

namespace tq::text {
struct LocaleEntry;
}

namespace tq::fonts {

struct SfntFont;

// An object whose first member is this record. offer calls accept with
// each candidate font for the character, most preferred first, until
// accept answers true; it answers whether a candidate was accepted.
// Candidate fonts stay owned by the source and outlive the layout.
struct FontCandidateSource {
  bool (*offer)(FontCandidateSource* self, int32_t scriptCode, int32_t character, const text::LocaleEntry* locale,
                const uint64_t* caller, bool (*accept)(void* context, SfntFont* font), void* context);
};

}  // namespace tq::fonts
