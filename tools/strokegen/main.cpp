// strokegen: writes synthetic handwritten digits, one area per line of JSON,
// in the form the stroke recorder sends them to the recognizer.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "stroke_generator.h"

namespace {

void printHelp(FILE* out) {
  std::fputs(
      "usage: strokegen [--digits LIST] [--count N] [--seed S] [--font FILE] [--outline-font FILE]\n"
      "Writes N areas for each digit of LIST (default 0123456789, N default 1),\n"
      "one JSON object per line: {\"digit\":d,\"seed\":s,\"box\":[left,top,right,bottom],\n"
      "\"sprite\":999,\"strokes\":[[x0,y0,x1,y1,...],...]} in board pixels, the box\n"
      "padded by 12 on every side. Area k of a digit uses seed S + k (S default 1);\n"
      "the same seed always gives the same area. The centre lines are the digits of\n"
      "a single-line font file (--font, default /usr/share/hershey-fonts/futural.jhf)\n"
      "or, when that cannot be read, the thinned skeleton of a TrueType font's digits\n"
      "(--outline-font, default DejaVu Sans).\n"
      "With --scenario TEXT it writes instead the scenario touch lines that write\n"
      "TEXT (digits, '-', '.' and ',') on a board: one touch per stroke, one point\n"
      "a frame from --first-frame F (default 1), board point (x, y) at stage point\n"
      "(X + S x, Y + S y) for --origin X,Y (default 0,0) and --scale S (default 1).\n",
      out);
}

// Refuses an empty string, where strtoull leaves end at text, and trailing characters such as the
// x in 12x. The leading minus needs its own test because strtoull accepts it and returns the
// negated value as a huge unsigned number.
bool parseCount(const char* text, unsigned long long& value) {
  char* end = nullptr;
  value = std::strtoull(text, &end, 10);
  return end != text && *end == 0 && text[0] != '-';
}

}  // namespace

// Exit status 0 means output or help was written, 1 that no font could be loaded, and 2 that an
// option or the scenario text was refused.
int main(int argc, char** argv) {
  std::string digits = "0123456789", font = tq::strokegen::kDefaultFontPath,
              outline = tq::strokegen::kDefaultOutlineFontPath;
  unsigned long long count = 1, seed = 1, firstFrame = 1;
  bool scenario = false;
  std::string text;
  double originX = 0, originY = 0, scale = 1;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // An option that needs a value but stands last matches none of the branches below and ends in
    // the final else, which reports it as incomplete.
    const bool hasValue = i + 1 < argc;
    if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
      printHelp(stdout);
      return 0;
    } else if (!std::strcmp(arg, "--digits") && hasValue) {
      // The check keeps the later d - '0' within 0 to 9. A digit listed twice is written twice,
      // with the same seeds and so the same areas.
      digits = argv[++i];
      for (char c : digits)
        if (c < '0' || c > '9') {
          std::fprintf(stderr, "strokegen: --digits takes digits 0 to 9, not '%c'\n", c);
          return 2;
        }
    } else if (!std::strcmp(arg, "--count") && hasValue) {
      if (!parseCount(argv[++i], count) || count > 1000000) {
        std::fprintf(stderr, "strokegen: --count takes a number up to 1000000\n");
        return 2;
      }
    } else if (!std::strcmp(arg, "--seed") && hasValue) {
      if (!parseCount(argv[++i], seed)) {
        std::fprintf(stderr, "strokegen: --seed takes an unsigned number\n");
        return 2;
      }
    } else if (!std::strcmp(arg, "--scenario") && hasValue) {
      scenario = true;
      text = argv[++i];
    } else if (!std::strcmp(arg, "--first-frame") && hasValue) {
      if (!parseCount(argv[++i], firstFrame) || firstFrame > 1000000000) {
        std::fprintf(stderr, "strokegen: --first-frame takes a frame number\n");
        return 2;
      }
    } else if (!std::strcmp(arg, "--origin") && hasValue) {
      // One argument carries both numbers, so the first strtod must stop exactly at the comma and
      // the second at the end of the string. For 10,-20 end points at the comma and second at -20.
      // strtod also accepts inf and nan, hence the finite checks.
      char* end = nullptr;
      const char* v = argv[++i];
      originX = std::strtod(v, &end);
      if (end == v || *end != ',' || !std::isfinite(originX)) {
        std::fprintf(stderr, "strokegen: --origin takes X,Y\n");
        return 2;
      }
      const char* second = end + 1;
      originY = std::strtod(second, &end);
      if (end == second || *end != 0 || !std::isfinite(originY)) {
        std::fprintf(stderr, "strokegen: --origin takes X,Y\n");
        return 2;
      }
    } else if (!std::strcmp(arg, "--scale") && hasValue) {
      char* end = nullptr;
      const char* v = argv[++i];
      scale = std::strtod(v, &end);
      // Written as !(scale > 0) so that NaN is refused along with zero and negative values, since
      // every comparison with NaN is false.
      if (end == v || *end != 0 || !(scale > 0) || !std::isfinite(scale)) {
        std::fprintf(stderr, "strokegen: --scale takes a positive number\n");
        return 2;
      }
    } else if (!std::strcmp(arg, "--font") && hasValue) {
      font = argv[++i];
    } else if (!std::strcmp(arg, "--outline-font") && hasValue) {
      outline = argv[++i];
    } else {
      std::fprintf(stderr, "strokegen: unknown or incomplete option %s\n", arg);
      printHelp(stderr);
      return 2;
    }
  }
  std::string error;
  // Loaded only after all options are parsed, because --font and --outline-font may come in any
  // position.
  const auto glyphs = tq::strokegen::loadDigitGlyphs(font, outline, nullptr, &error);
  if (!glyphs) {
    std::fprintf(stderr, "strokegen: %s\n", error.c_str());
    return 1;
  }
  if (scenario) {
    // The scenario branch uses the text and the seed; --digits and --count have no effect here. A
    // character that cannot be written counts as a bad argument, so the status is 2.
    const auto areas = tq::strokegen::layoutText(*glyphs, text, seed, &error);
    if (!areas) {
      std::fprintf(stderr, "strokegen: %s\n", error.c_str());
      return 2;
    }
    // The limit of 1000000000 checked above keeps the conversion to a signed frame number in
    // range.
    const std::string lines =
        tq::strokegen::scenarioLines(*areas, originX, originY, scale, int64_t(firstFrame), nullptr);
    std::fputs(lines.c_str(), stdout);
    return 0;
  }
  // The seed restarts for each digit: with --seed 5 --count 2, both digit 0 and digit 1 use seeds
  // 5 and 6.
  for (char d : digits)
    for (unsigned long long k = 0; k < count; ++k) {
      const std::string line = tq::strokegen::toJson(tq::strokegen::generateArea(*glyphs, d - '0', seed + k));
      std::fputs(line.c_str(), stdout);
      std::fputc('\n', stdout);
    }
  return 0;
}
