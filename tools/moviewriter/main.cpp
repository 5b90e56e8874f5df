// moviewriter: converts a movie file between its body forms and lists tags.
//   moviewriter list FILE
//   moviewriter convert IN OUT plain|zlib|lzma
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "movie_writer.h"

namespace {

bool readFile(const char* path, std::vector<uint8_t>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

bool writeFile(const char* path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(out);
}

int usage() {
  std::fprintf(stderr,
               "usage: moviewriter list FILE\n"
               "       moviewriter convert IN OUT plain|zlib|lzma\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tq::moviewriter;
  if (argc < 3) return usage();
  std::vector<uint8_t> file;
  if (!readFile(argv[2], file)) {
    std::fprintf(stderr, "moviewriter: cannot read %s\n", argv[2]);
    return 1;
  }
  std::vector<uint8_t> image = decodeFile(file);
  if (image.empty()) {
    std::fprintf(stderr, "moviewriter: %s is not a movie this tool can decode\n", argv[2]);
    return 1;
  }
  if (std::strcmp(argv[1], "list") == 0 && argc == 3) {
    std::printf("version %u, declared length %zu, image %zu bytes\n", unsigned(image[3]),
                size_t(image[4] | image[5] << 8 | image[6] << 16 | size_t(image[7]) << 24),
                image.size());
    for (const ListedTag& t : listTags(image)) {
      std::printf("tag %u length %u at %zu\n", unsigned(t.code), unsigned(t.length), t.bodyOffset);
    }
    return 0;
  }
  if (std::strcmp(argv[1], "convert") == 0 && argc == 5) {
    std::string form = argv[4];
    BodyForm f;
    if (form == "plain") {
      f = BodyForm::kPlain;
    } else if (form == "zlib") {
      f = BodyForm::kZlib;
    } else if (form == "lzma") {
      f = BodyForm::kLzma;
    } else {
      return usage();
    }
    if (!writeFile(argv[3], encodeBody(image, f))) {
      std::fprintf(stderr, "moviewriter: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  return usage();
}
