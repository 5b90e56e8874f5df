// The pasting movie the clipboard tests of tq-play and tq-app share.
#pragma once

#include <cstdint>
#include <vector>

#include "movie_writer.h"
#include "play_test_support.h"
#include "vm/exec/pc/record.h"

namespace textdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq::testing {

// A movie of `version` (550 x 400, one frame) whose document is the text
// document's Pasting: three input fields ("rich", the timeline's multiline
// "lines", "line"), "rich" focused; its key listener turns the F keys into
// edit commands and traces each with the field's text and selection.
inline std::vector<uint8_t> pastingMovie(int version) {
  moviewriter::MovieWriter w(static_cast<uint8_t>(version));
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1).fileAttributes(8);
  w.doScriptBlock(0, "", recordStubOf(textdoc::gen::kRecord));
  w.symbolClass({{0, "tq.textdoc.Pasting"}});
  moviewriter::MovieWriter::EditText lines;
  lines.flags = 0x0001 | 0x0004 | 0x0020 | 0x0800;  // font, colour, multiline, border: an input field
  lines.fontId = 99;
  lines.height = 320;
  w.defineEditText(2, 0, 6000, 0, 1200, lines);
  moviewriter::MovieWriter::Placement at;
  at.character = 2;
  at.matrix = moviewriter::TagBody::Matrix{{}, {}, 0, 3000};
  w.placeObject2(at);
  w.showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

}  // namespace tq::testing
