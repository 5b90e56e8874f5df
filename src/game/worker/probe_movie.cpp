// tq-vecl-probe OUT WORKER JSON: writes the probe movie (tq.veclprobe.Probe
// with the worker's movie WORKER and the messages JSON as its binary data)
// to OUT, for timing the worker through tq-play by hand or from a script
// (bench/recognizer_roundtrip.sh).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace veclprobe::gen {
extern tq::pc::AotAbcInfo kRecord;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s OUTPUT_FILE WORKER_MOVIE MESSAGES_JSON\n", argv[0]);
    return 2;
  }
  auto read = [](const char* path, std::vector<uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
    return bool(in) || in.eof();
  };
  std::vector<uint8_t> worker, messages;
  if (!read(argv[2], worker) || worker.empty() || !read(argv[3], messages)) {
    std::fprintf(stderr, "tq-vecl-probe: cannot read %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  std::vector<uint8_t> stub(24, 0);
  std::memcpy(stub.data() + 4, veclprobe::gen::kRecord.digest.bytes, 20);
  tq::moviewriter::MovieWriter w(14);
  w.frameHeader(0, 11000, 0, 8000, 60 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stub);
  tq::moviewriter::TagBody movie;
  movie.u16(40).u32(0).bytes(worker);
  w.tag(87, movie);
  tq::moviewriter::TagBody text;
  text.u16(41).u32(0).bytes(messages);
  w.tag(87, text);
  w.symbolClass({{0, "tq.veclprobe.Probe"}, {40, "tq.veclprobe.VeclMovie"}, {41, "tq.veclprobe.Requests"}});
  w.showFrame().showFrame().end();
  const std::vector<uint8_t> bytes = w.file(tq::moviewriter::BodyForm::kPlain);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return out ? 0 : 1;
}
