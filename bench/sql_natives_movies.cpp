// Writes the SQL natives' bench movies for sql_natives.sh into FOLDER:
// bench_idle.qpv, bench_inserts.qpv and bench_select.qpv, and their
// bench_keyed_* twins on a keyed database, bench_buffer.qpv and
// bench_digest.qpv, each the sqldoc record's stub with one of its bench
// classes as the document class.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace sqldoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  // Four flag bytes, then the record's 20-byte digest.
  std::vector<uint8_t> stub(24, 0);
  std::memcpy(stub.data() + 4, sqldoc::gen::kRecord.digest.bytes, 20);
  const std::pair<const char*, const char*> movies[] = {{"bench_idle.qpv", "tq.sqldoc.BenchIdle"},
                                                        {"bench_inserts.qpv", "tq.sqldoc.BenchInserts"},
                                                        {"bench_select.qpv", "tq.sqldoc.BenchSelect"},
                                                        {"bench_keyed_idle.qpv", "tq.sqldoc.BenchKeyedIdle"},
                                                        {"bench_keyed_inserts.qpv", "tq.sqldoc.BenchKeyedInserts"},
                                                        {"bench_keyed_select.qpv", "tq.sqldoc.BenchKeyedSelect"},
                                                        {"bench_buffer.qpv", "tq.sqldoc.BenchBuffer"},
                                                        {"bench_digest.qpv", "tq.sqldoc.BenchDigest"}};
  for (const auto& [name, documentClass] : movies) {
    tq::moviewriter::MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000, 60 << 8, 1).fileAttributes(8).doScriptBlock(0, "", stub);
    w.symbolClass({{0, documentClass}}).showFrame().end();
    const std::vector<uint8_t> bytes = w.file(tq::moviewriter::BodyForm::kPlain);
    std::ofstream out(std::string(argv[1]) + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) return 1;
  }
  return 0;
}
