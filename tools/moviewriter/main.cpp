// moviewriter: builds movies from a text description, converts a movie
// between its body forms and lists its tags with their fields.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "font_writer.h"
#include "movie_writer.h"

namespace {

// Fails only when the file does not open; an empty file succeeds with an empty `out`.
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

const char* const kUsage =
    "usage: moviewriter build DESCRIPTION OUT [plain|zlib|lzma]\n"
    "       moviewriter list FILE\n"
    "       moviewriter convert IN OUT plain|zlib|lzma\n"
    "       moviewriter --help\n";

// What is wrong with the command line, then the synopsis; exit status 2.
int refuse(const std::string& why) {
  std::fprintf(stderr, "moviewriter: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int help() {
  std::printf(
      "%s\n"
      "build    reads the movie description DESCRIPTION and writes the movie to OUT\n"
      "         (zlib body by default). Files a description names are found\n"
      "         relative to the current folder.\n"
      "list     prints the header, the frame header and every tag with its fields;\n"
      "         a sprite's tags follow it, indented.\n"
      "convert  writes the movie IN to OUT with another body form.\n\n%s",
      kUsage, tq::moviewriter::kDescriptionHelp);
  return 0;
}

// Leaves `*out` as it was when the name is unknown, so a caller's default survives a failure.
bool formOf(const std::string& name, tq::moviewriter::BodyForm* out) {
  using tq::moviewriter::BodyForm;
  if (name == "plain") {
    *out = BodyForm::kPlain;
  } else if (name == "zlib") {
    *out = BodyForm::kZlib;
  } else if (name == "lzma") {
    *out = BodyForm::kLzma;
  } else {
    return false;
  }
  return true;
}


// The player reads LZMA bodies only in movies of version 13 and later.
constexpr int kFirstLzmaVersion = 13;

// Exit status 1, as for unreadable files: the command line was well formed, but the movie cannot
// take this form.
int refuseLzma(int version) {
  std::fprintf(stderr, "moviewriter: LZMA bodies need version 13 or later; this movie is version %d\n", version);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tq::moviewriter;
  // Help is recognised before the option check below, which would refuse `--help` and `-h` as
  // unknown options.
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                    std::strcmp(argv[1], "help") == 0)) {
    return help();
  }
  if (argc < 2) return refuse("missing the command");
  // Every argument is checked, file names included, so a path that begins with a dash must be
  // given as `./-name`. A lone `-` passes.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] == '-' && argv[i][1]) return refuse(std::string("unknown option '") + argv[i] + "'");
  const std::string command = argv[1];
  if (command != "build" && command != "list" && command != "convert")
    return refuse("unknown command '" + command + "'");
  // Prints the refusal itself; callers only return 2 after a false, or the message would appear
  // twice.
  auto bodyForm = [&](const char* name, BodyForm* form) {
    if (formOf(name, form)) return true;
    refuse(std::string("the body form is plain, zlib or lzma, got '") + name + "'");
    return false;
  };
  if (command == "build") {
    if (argc != 4 && argc != 5) return refuse("build wants DESCRIPTION OUT [plain|zlib|lzma]");
    BodyForm form = BodyForm::kZlib;
    if (argc == 5 && !bodyForm(argv[4], &form)) return 2;
    std::vector<uint8_t> text;
    if (!readFile(argv[2], text)) {
      std::fprintf(stderr, "moviewriter: cannot read %s\n", argv[2]);
      return 1;
    }
    MovieWriter movie;
    std::string error;
    // Must come before the build: until a reader is set, a `font` line in the description is
    // refused.
    tq::moviewriter::setDescriptionFontReader(&tq::moviewriter::fontFromFile);
    auto read = [](const std::string& path, std::vector<uint8_t>& out) { return readFile(path.c_str(), out); };
    if (!buildFromDescription(std::string(text.begin(), text.end()), read, movie, &error)) {
      std::fprintf(stderr, "moviewriter: %s: %s\n", argv[2], error.c_str());
      return 1;
    }
    std::vector<uint8_t> bytes = movie.file(form);
    // Byte 3 of a movie file is its version and stays readable in every body form, as only what
    // follows the first 8 bytes is compressed. The test comes before writeFile, so a refused movie
    // leaves an existing OUT untouched.
    if (form == BodyForm::kLzma && bytes.size() > 3 && bytes[3] < kFirstLzmaVersion) return refuseLzma(bytes[3]);
    if (!writeFile(argv[3], bytes)) {
      std::fprintf(stderr, "moviewriter: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  // From here `list` and `convert` share their path: check the arguments, read the file, decode it
  // to a plain image, then print or re-encode.
  if (command == "list" && argc != 3) return refuse("list wants FILE");
  if (command == "convert" && argc != 5) return refuse("convert wants IN OUT plain|zlib|lzma");
  // `list` takes no body form and leaves this default unused.
  BodyForm form = BodyForm::kPlain;
  if (command == "convert" && !bodyForm(argv[4], &form)) return 2;
  std::vector<uint8_t> file;
  if (!readFile(argv[2], file)) {
    std::fprintf(stderr, "moviewriter: cannot read %s\n", argv[2]);
    return 1;
  }
  // An empty image is how a failed decode shows itself here, so it is tested before anything uses
  // the bytes.
  std::vector<uint8_t> image = decodeFile(file);
  if (image.empty()) {
    std::fprintf(stderr, "moviewriter: %s is not a movie this tool can decode\n", argv[2]);
    return 1;
  }
  if (command == "list") {
    std::fputs(describeImage(image).c_str(), stdout);
    return 0;
  }
  // The version comes from the decoded image, and is tested before encodeBody and before OUT is
  // opened.
  if (form == BodyForm::kLzma && image.size() > 3 && image[3] < kFirstLzmaVersion) return refuseLzma(image[3]);
  if (!writeFile(argv[3], encodeBody(image, form))) {
    std::fprintf(stderr, "moviewriter: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
