// tq-vecl-movie OUT: writes the recognizer worker's movie, a script movie
// whose block is the vecl record's stub and whose symbol 0 is its document
// class Vecl, to OUT (the build puts it at workers/vecl.qpv).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace vecl::gen {
extern tq::pc::AotAbcInfo kRecord;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  // Four flag bytes, then the record's 20-byte digest.
  std::vector<uint8_t> stub(24, 0);
  std::memcpy(stub.data() + 4, vecl::gen::kRecord.digest.bytes, 20);
  tq::moviewriter::MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 1).fileAttributes(8).doScriptBlock(0, "", stub);
  w.symbolClass({{0, "Vecl"}});
  w.showFrame().end();
  const std::vector<uint8_t> bytes = w.file(tq::moviewriter::BodyForm::kPlain);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "tq-vecl-movie: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
