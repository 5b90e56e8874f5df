// Writes the first-light movie (the precompiled record's stub, its document
// class Main, two frames) as BUNDLE/first.qpv, for play_startup.sh.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace firstlight::gen {
extern tq::pc::AotAbcInfo kRecord;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s BUNDLE_FOLDER\n", argv[0]);
    return 2;
  }
  // Four flag bytes, then the record's 20-byte digest.
  std::vector<uint8_t> stub(24, 0);
  std::memcpy(stub.data() + 4, firstlight::gen::kRecord.digest.bytes, 20);
  tq::moviewriter::MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stub);
  w.symbolClass({{0, "Main"}}).showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(tq::moviewriter::BodyForm::kPlain);
  std::ofstream out(std::string(argv[1]) + "/first.qpv", std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return out ? 0 : 1;
}
