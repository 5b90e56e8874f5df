// The small movie the player benchmarks start from: one frame of
// 100 x 100 pixels whose script block is the record's stub and whose
// symbol 0 is the document class.
#pragma once

#include <cstdint>
#include <vector>

#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace tq::bench_support {

inline std::vector<uint8_t> documentMovie(const pc::AotAbcInfo& record, const char* documentClass) {
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), record.digest.bytes, record.digest.bytes + 20);
  moviewriter::MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", stub);
  w.symbolClass({{0, documentClass}}).showFrame().end();
  return w.file(moviewriter::BodyForm::kPlain);
}

}  // namespace tq::bench_support
