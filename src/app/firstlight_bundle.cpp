// tq-firstlight-bundle SRC OUT: writes the first-light bundle into OUT from
// its sources in SRC: Info.plist and META-INF/ZOA/application.xml copied,
// the scenario copied, and first.qpv built by the movie writer from the
// description first.txt, whose script block holds the first-light class
// record's digest (the file name "first.stub").
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie_writer.h"
#include "vm/exec/pc/record.h"

namespace firstlight::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace {

bool readAll(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SOURCE_FOLDER BUNDLE_FOLDER\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path src = argv[1], out = argv[2];
  std::error_code ec;
  fs::create_directories(out / "META-INF" / "ZOA", ec);
  for (const char* name : {"Info.plist", "META-INF/ZOA/application.xml", "scenario.txt"}) {
    fs::copy_file(src / name, out / name, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      std::fprintf(stderr, "tq-firstlight-bundle: cannot copy %s: %s\n", name, ec.message().c_str());
      return 1;
    }
  }
  std::vector<uint8_t> description;
  if (!readAll((src / "first.txt").string(), description)) {
    std::fprintf(stderr, "tq-firstlight-bundle: cannot read %s\n", (src / "first.txt").c_str());
    return 1;
  }
  auto readFile = [&](const std::string& name, std::vector<uint8_t>& bytes) {
    if (name == "first.stub") {
      // Four flag bytes, then the record's 20-byte digest.
      bytes.assign(24, 0);
      std::memcpy(bytes.data() + 4, firstlight::gen::kRecord.digest.bytes, 20);
      return true;
    }
    return readAll((src / name).string(), bytes);
  };
  tq::moviewriter::MovieWriter writer(14);
  std::string error;
  if (!tq::moviewriter::buildFromDescription(std::string(description.begin(), description.end()), readFile, writer, &error)) {
    std::fprintf(stderr, "tq-firstlight-bundle: first.txt: %s\n", error.c_str());
    return 1;
  }
  const std::vector<uint8_t> bytes = writer.file(tq::moviewriter::BodyForm::kPlain);
  std::ofstream movie(out / "first.qpv", std::ios::binary);
  movie.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return movie ? 0 : 1;
}
