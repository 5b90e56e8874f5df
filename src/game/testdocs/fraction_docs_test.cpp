// The fraction and kindergarten task documents through tq-play: Fraction's
// operations against the exact rationals of a committed fixture (written
// by Python's fractions module), the kindergarten, simple-arithmetic and
// rounding generators over seeded draws, their displays and the fraction
// displays' layouts and answer entry.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "game/testdocs/game_doc_movie.h"
#include "surface/image/golden_png_test_support.h"

namespace tq {
namespace {

namespace fs = std::filesystem;
using gamedocs_movie::textOf;

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

class FractionDocsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    bundle = fs::temp_directory_path() / ("tq_fraction_docs_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(bundle);
    fs::create_directories(bundle / "app");
  }
  void TearDown() override { fs::remove_all(bundle); }

  struct Run {
    int status = -1;
    std::string out, err;
    std::vector<std::string> lines;  // the trace lines, without their prefix
  };
  // tq-play headless on the document's movie, its data folder in the bundle.
  Run play(const std::string& documentClass, const std::string& options = "--random-seed 7") {
    std::string error;
    const std::vector<uint8_t> movie = gamedocs_movie::gameDocMovie(TQ_GAME_ASSETS_DIR, documentClass, &error);
    EXPECT_FALSE(movie.empty()) << error;
    std::ofstream(bundle / "app" / "game.qpv", std::ios::binary)
        .write(reinterpret_cast<const char*>(movie.data()), std::streamsize(movie.size()));
    const fs::path out = bundle / "stdout.txt", err = bundle / "stderr.txt";
    const std::string command = "cd '" + bundle.string() + "' && XDG_DATA_HOME='" + (bundle / "data").string() +
                                "' '" + TQ_PLAY_PATH + "' --headless --frames 1 " + options +
                                " app 'app:/game.qpv' >'" + out.string() + "' 2>'" + err.string() + "'";
    const int raw = std::system(command.c_str());
    Run r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = textOf(out);
    r.err = textOf(err);
    for (size_t at = r.out.find("trace: "); at != std::string::npos; at = r.out.find("trace: ", at + 1))
      r.lines.push_back(r.out.substr(at + 7, r.out.find('\n', at) - at - 7));
    return r;
  }
  // The document's run ends well and traces exactly `want`.
  void expectDocTraces(const std::string& documentClass, const std::vector<std::string>& want) {
    Run r = play(documentClass);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(joined(r.lines), joined(want));
  }
  // The trace lines that start with `head` (and a space), without it.
  static std::vector<std::string> with(const Run& r, const std::string& head) {
    std::vector<std::string> found;
    for (const std::string& l : r.lines)
      if (l.rfind(head + " ", 0) == 0) found.push_back(l.substr(head.size() + 1));
    return found;
  }
  static std::vector<std::string> without(const Run& r, std::initializer_list<const char*> heads) {
    std::vector<std::string> kept;
    for (const std::string& l : r.lines) {
      bool drop = false;
      for (const char* h : heads) drop = drop || l.rfind(std::string(h) + " ", 0) == 0;
      if (!drop) kept.push_back(l);
    }
    return kept;
  }
  static std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    std::string word;
    while (in >> word) v.push_back(word == "true" ? 1 : word == "false" ? 0 : std::strtod(word.c_str(), nullptr));
    return v;
  }

  fs::path bundle;
};

// An exact rational in lowest terms, the denominator positive.
struct Rational {
  int64_t num = 0, den = 1;
};
Rational rational(int64_t num, int64_t den) {
  if (den < 0) num = -num, den = -den;
  const int64_t g = std::gcd(num < 0 ? -num : num, den);
  return g ? Rational{num / g, den / g} : Rational{num, den};
}
// A traced fraction (top, bottom, whole part) as its value.
Rational valueOf(double top, double bottom, double left) {
  return rational(int64_t(top) + int64_t(left) * int64_t(bottom), int64_t(bottom));
}
Rational parsed(const std::string& text) {
  const size_t slash = text.find('/');
  return rational(std::stoll(text.substr(0, slash)), std::stoll(text.substr(slash + 1)));
}
bool operator==(const Rational& a, const Rational& b) { return a.num == b.num && a.den == b.den; }

// The fixture's records by their head and two indexes.
std::map<std::string, std::vector<std::string>> fixture() {
  std::ifstream in(std::string(TQ_TASK_GOLDENS) + "/fraction_values.txt");
  std::map<std::string, std::vector<std::string>> records;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head, i, j, w;
    words >> head >> i >> j;
    std::vector<std::string> values;
    while (words >> w) values.push_back(w);
    records[head + " " + i + " " + j] = values;
  }
  return records;
}

// The denominators of the fixture's fractions, in its order.
std::vector<int64_t> drawnDenominators() {
  std::vector<int64_t> d;
  for (int w = 0; w <= 2; ++w)
    for (int den = 2; den <= 6; ++den)
      for (int t = 1; t < den; ++t) d.push_back(den);
  return d;
}

// Construction, the setters, lowest terms (the whole part kept; numerators
// below 2 and negative ones left), calcLeft replacing the whole part, the
// static operations' worked cases with and without a kept denominator,
// their arguments untouched, a null operand's error, and comparison by
// value (a zero denominator never equal) and part by part.
TEST_F(FractionDocsTest, FractionsOperationsGiveTheirWorkedResults) {
  Run r = play("tq.gamedocs.FractionDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(without(r, {"pair", "int"})),
            joined({
                "new 0 1 0", "new 3 0 3 1 0", "set 5 0 2 5 1 2",
                "calc 12 4 0 4 3", "calc 0 7 0 7 0", "calc 17 5 2 5 3", "calc 5 5 0 5 1", "calc 3 5 3 5 0",
                "calc 9 0 0 1 9",
                "reduce 6 8 3 4 0", "reduce 7 13 7 13 0", "reduce 12 4 3 1 0", "reduce 0 5 0 5 0",
                "reduce 1 5 1 5 0", "reduce 2 6 8 3 4 2", "reduce -6 8 -6 8 0", "reduce 6 -8 3 -4 0",
                "reduce 6.5 8 3 4 0", "reduce 997 991 997 991 0", "reduce 999000 1000 999 1 0", "reduce 6 0 1 1 0",
                "calcLeft 7 2 1 2 3", "calcLeft 2 7 2 1 2 3", "times 3 2 5 6 15 0", "times 2 1 2 5 4 10 2",
                "add 1/4 2/4 kept 3 4 0", "add 1/4 2/4 3 4 0", "add 1/6 2/6 kept 3 6 0", "add 1/6 2/6 1 2 0",
                "add 3/5 4/5 kept 2 5 1", "add 2 1/3 1 2/3 kept 0 3 4", "add 1/2 1/3 kept 5 6 0",
                "add 2/3 3/4 5 12 1", "add 1/2 1/2 0 4 1",
                "subtract 2 1/4 3/4 kept 2 4 1", "subtract 1/4 3/4 -8 16 0",
                "multiply 2/3 3/4 6 12 0", "multiply 1 1/2 2/3 6 6 0", "divide 2/3 4/9 18 12 0",
                "divide 1/2 1/4 4 2 0", "divide 2/3 0/5 10 1 0",
                "times 2/7 3 6 7 0", "times 1 1/2 3 9 2 0", "over 2/3 4 2 12 0", "3 over 2/5 15 2 0",
                "arguments kept 1 4 2 4", "null operand 1009", "null operand 1009",
                "compare 3/4 true false false false false true false true false",
                "compare forms true true true true true true true true true false",
                "whole values read back 1010001 0", "done",
            }));
}

// Every static operation over every pair of the fractions drawn at the
// smallest limits has the exact rational's value; sums and differences
// without a kept denominator are mixed numbers in lowest terms (a zero
// numerator stays over its denominator), and a kept one stays.
TEST_F(FractionDocsTest, StaticOperationsEqualTheExactRationalOverEveryDrawnPair) {
  Run r = play("tq.gamedocs.FractionDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto expected = fixture();
  ASSERT_EQ(expected.size(), 2385u);
  const std::vector<int64_t> den = drawnDenominators();
  size_t seen = 0;
  for (const char* head : {"pair", "int"}) {
    for (const std::string& line : with(r, head)) {
      const std::vector<double> v = numbers(line);
      const int i = int(v[0]), j = int(v[1]);
      const std::string key = std::string(head) + " " + std::to_string(i) + " " + std::to_string(j);
      auto it = expected.find(key);
      ASSERT_NE(it, expected.end()) << key;
      ASSERT_EQ(v.size(), 2 + 3 * it->second.size()) << line;
      for (size_t k = 0; k < it->second.size(); ++k) {
        const double top = v[2 + 3 * k], bottom = v[3 + 3 * k], left = v[4 + 3 * k];
        EXPECT_TRUE(valueOf(top, bottom, left) == parsed(it->second[k])) << key << " result " << k << ": " << line;
        const bool sum = std::string(head) == "pair" && k < 4;
        const bool kept = sum && (k == 1 || k == 3) && den[i] == den[j];
        if (sum && !kept && top >= 0) {
          EXPECT_LT(top, bottom) << key << " result " << k;
          EXPECT_TRUE(top < 2 || std::gcd(int64_t(top), int64_t(bottom)) == 1) << key << " result " << k;
        }
        if (kept) {
          EXPECT_EQ(bottom, double(den[i])) << key << " result " << k;
        }
      }
      ++seen;
    }
  }
  EXPECT_EQ(seen, expected.size());
}

// Kindergarten: the ten sums within 5 (45 within 10), no difference 0,
// every type drawn with the all-types setting, each task right by its own
// asked number. The simple tasks at every range keep their limits (range
// 0: 45 sums, 45 differences, the eight products, 17 divisions), the
// mixes draw their operations, the digits alone make the answer, and a
// range option with no limits starts no level. Rounding rounds the digits
// shown, halves upward, on every draw (the binary product got 0.145
// wrong), and the rounded decimal is judged right. The decimals of
// fractions over 10 and 100 equal the fraction, in lowest terms where the
// mode says so.
TEST_F(FractionDocsTest, KindergartenSimpleRoundingAndDecimalGeneratorsKeepTheirRules) {
  expectDocTraces("tq.gamedocs.SimpleDrawsDoc", {
      "kindergarten 7 10 0 7 0", "kindergarten 8 45 0 7 0", "kindergarten 9 10 0 7 0",
      "kindergarten 10 45 0 7 0", "kindergarten left 2 true false",
      "simple 0 0 45 0 1 7", "simple 0 1 45 0 2 7", "simple 0 2 8 0 4 7", "simple 0 3 17 0 8 7",
      "simple 0 4 90 0 3 7", "simple 0 5 115 0 15 7", "simple 0 6 25 0 12 7",
      "simple 1 0 190 0 1 7", "simple 1 1 190 0 2 7", "simple 1 2 27 0 4 7", "simple 1 3 46 0 8 7",
      "simple 2 0 -1 0 1 7", "simple 2 1 -1 0 2 7", "simple 2 2 -1 0 4 7", "simple 2 3 -1 0 8 7",
      "simple 3 0 -1 0 1 7", "simple 3 1 -1 0 2 7", "simple 3 2 -1 0 4 7", "simple 3 3 -1 0 8 7",
      "simple 4 0 -1 0 1 7", "simple 4 1 -1 0 2 7", "simple 4 2 -1 0 4 7", "simple 4 3 -1 0 8 7",
      "simple 5 0 -1 0 1 7", "simple 5 1 -1 0 2 7", "simple 5 2 -1 0 4 7", "simple 5 3 -1 0 8 7",
      "simple answer true true true false", "simple answer type 3 false",
      "SimleMathTaskManager: range option 6 has no limits; no level starts",
      "simple range 6 true 0 0",
      "rounding 148 0 0 0 0 true", "rounding 149 0 0 0 0 true", "rounding 203 0 0 0 0 true",
      "every draw 148 110700 0 0", "every draw 149 109800 0 0", "every draw 203 999 0 4",
      "decimal 146 0 9 true true 0", "decimal 124 0 9 false true 0", "decimal 147 0 9 false true 0",
      "decimal 159 0 99 false true 0", "decimal 195 0 99 false true 0", "done",
  });
}

// The rounding display centres the given number at y 200 and the answer
// 20 below it, centred once shown, cleared after a reset. The decimal
// display places the fraction as a known fraction from x 50 on the row at
// 230 (whole part only when there is one, the bar as wide as the wider
// number, the row 131 high, 65.5 at a scale of 0.5), the equals sign 15
// after the bar and the answer right after it; the decimal is judged by
// value.
TEST_F(FractionDocsTest, RoundingAndDecimalDisplaysLayTheirTasksOut) {
  expectDocTraces("tq.gamedocs.SimpleDisplaysDoc", {
      "rounding children 43", "rounding hidden 0 0 0 0 false",
      // 12.25: 270 wide, at (1280 - 270) / 2; the answer row at 200 + 100 + 20.
      "rounding given 505 200 270 100 true", "rounding answer 0 320 0 0 true",
      "rounding answer drawn 0 320 270 100 true", "rounding answer placed 505 320 270 100 true",
      "rounding answer cleared 0 false",
      "rounding given 505 200 270 100 true", "rounding answer 0 320 0 0 true",
      "rounding answer drawn 0 320 270 100 true", "rounding answer placed 505 320 270 100 true",
      "rounding answer cleared 0 false",
      "rounding given 610 200 60 100 true", "rounding answer 0 320 0 0 true",
      "rounding answer drawn 0 320 270 100 true", "rounding answer placed 505 320 270 100 true",
      "rounding answer cleared 0 false",
      "decimal children 47",
      // 3/4: no whole part, the bar at 50 and 230 + (131 - 8) / 2, the
      // numerator 131 above it, the equals sign at 50 + 60 + 15.
      "decimal case 3/4", "left 0 0 60 100 false", "top 50 160.5 60 100 true", "bar 50 291.5 60 8 true",
      "bottom 50 299.5 60 100 true", "equals 125 230 60 100 true", "result 0 230 0 0 true",
      "answer 185 230 210 100 true", "after reset 0 true",
      "decimal case 2 3/4", "left 50 230 60 100 true", "top 110 160.5 60 100 true",
      "bar 110 291.5 60 8 true", "bottom 110 299.5 60 100 true", "equals 185 230 60 100 true",
      "result 0 230 0 0 true", "answer 245 230 210 100 true", "after reset 0 true",
      // 12/5: the bar as wide as the numerator, the 5 centred under it.
      "decimal case 12/5", "left 50 230 60 100 false", "top 50 160.5 120 100 true",
      "bar 50 291.5 120 8 true", "bottom 80 299.5 60 100 true", "equals 185 230 60 100 true",
      "result 0 230 0 0 true", "answer 245 230 210 100 true", "after reset 0 true",
      // A scale of 0.5: the row is 65.5 high.
      "decimal case 3/4 at 0.5", "left 50 230 30 50 false", "top 50 193.25 30 50 true",
      "bar 50 258.75 30 8 true", "bottom 50 266.75 30 50 true", "equals 95 230 30 50 true",
      "result 0 230 0 0 true", "answer 125 230 105 50 true", "after reset 0 true",
      "decimal answer true 3 false 2", "done",
  });
}

// The three-fractions generator over 10,000 seeded tasks per mode and
// range (all types asked): each result has the exact value of its
// operation; like denominators are kept and not reduced, unlike ones give
// mixed numbers in lowest terms; differences are positive (137's fractions
// never equal, the larger on the left); a zero numerator or a whole result
// is only ever asked; mode 132 stays below 1 under range 3; every type is
// drawn; and the whole-part input is offered exactly where each mode says.
TEST_F(FractionDocsTest, ThreeFractionsDrawsKeepEachModesRule) {
  Run r = play("tq.gamedocs.ThreeFractionsDrawsDoc");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Bit 2 * type + 1: whole-part input for that type; bit 2 * type: none.
  constexpr int kAlways = 2 | 8 | 32, kNever = 1 | 4 | 16, kResultOnly = 2 | 4 | 16;
  const int modes[] = {132, 160, 134, 162, 187, 133, 161, 135, 163, 189, 136, 164, 138, 139,
                       167, 188, 137, 165, 140, 168, 190, 170, 172, 173, 191, 176, 177, 193};
  std::vector<std::string> expected;
  for (int mode : modes)
    for (int range = 0; range <= 3; ++range) {
      int input = kAlways;
      if (mode == 132) input = range == 3 ? kAlways : kNever;
      if (mode == 160 || mode == 136 || mode == 164 || mode == 176) input = kResultOnly;
      if (mode == 133 || mode == 161 || mode == 137 || mode == 165 || mode == 170) input = kNever;
      expected.push_back("draws " + std::to_string(mode) + " " + std::to_string(range) + " 0 " +
                         std::to_string(input) + " 7");
    }
  expected.push_back("done");
  EXPECT_EQ(joined(r.lines), joined(expected));
}

// The three-fractions display with the game screen's fraction input:
// - the row at 250 (Vora Ziza) or 310, the input buttons 14 px off the
//   103-px missing bar (117 = 103 + 14 from the button's top), the left
//   button centred in the row and 103 + 15 before the bar;
// - 1/2 + 3/4 = ?: a 60-px numerator centred on the bar (489.5), the top
//   button 81.5 px right of the bar once the board is closed; nothing
//   judged with the numerator alone; the denominator completes 5/4 at once:
//   both green, the group 103 px further left, the inked boards wiped, one
//   progress mark and the next-task timer; the check button in the same
//   frame judges and rewards nothing more; a reply for a closed board is
//   dropped; the next task shows the buttons and bar again;
// - 3/4 for 1/2 red; wiping the numerator returns the denominator to the
//   normal colour; 2/4 accepted green;
// - a whole result given as its whole part alone (the bar hidden); a whole
//   part with only a numerator not complete; an unread numerator blocking
//   the whole part until its board is wiped;
// - no board open: a reply changes nothing, a wipe only returns red parts;
// - the left and right operand asked: what follows them makes room for an
//   entered number's button and closes up once accepted;
// - task type 3: nothing shown, the buttons offered;
// - hostile parts judged by value (-1/-2 and 0.5/1 are 1/2; a zero
//   denominator never), a board opened and closed 1,000 times in a frame
//   and 100,000 entries with wipes leave one consistent state and the same
//   widgets.
TEST_F(FractionDocsTest, ThreeFractionsAreEnteredPartByPartThroughTheGameScreen) {
  expectDocTraces("tq.gamedocs.ThreeFractionsEntryDoc", {
      "row 250 bar y 311.5 gaps 117 14 left button y 264 left button to bar 118",
      "laid out bar 468 103 true left 0 false 0 top 0 false 0 bottom 0 false 0 buttons 350 468 468 true true true",
      "row 310 bar y 371.5 gaps 117 14 left button y 324 left button to bar 118",
      "laid out bar 468 103 true left 0 false 0 top 0 false 0 bottom 0 false 0 buttons 350 468 468 true true true",
      "board top painting on",
      "sound click",
      "numerator written bar 468 103 true left 0 false 0 top 489.5 true 1 bottom 468 false 0 buttons 350 468 468 false false false",
      "board top painting off",
      "sound click",
      "numerator checked entered true false false unread false false false completed false accepted false board 0 progress 0 timer false",
      "numerator checked bar 468 103 true left 0 false 0 top 489.5 true 1 bottom 468 false 0 buttons 350 549.5 468 true true true",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "board bottom reset",
      "board top reset",
      "denominator written entered true true false unread false false false completed true accepted true board 0 progress 1 timer true",
      "accepted bar 365 103 true left 0 false 0 top 386.5 true 3 bottom 386.5 true 3 buttons 350 446.5 446.5 false false false",
      "sound click",
      "checked again entered true true false unread false false false completed true accepted true board 0 progress 1 timer true",
      "closed board reply entered true true false unread false false false completed true accepted true board 0 progress 1 timer true",
      "next task bar 468 103 true left 0 false 0 top 386.5 false 0 bottom 386.5 false 0 buttons 350 468 468 true true true",
      "board top painting on",
      "sound click",
      "board top painting off",
      "sound click",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "sound click",
      "wrong bar 468 103 true left 0 false 0 top 489.5 true 2 bottom 489.5 true 2 buttons 350 549.5 549.5 true true true",
      "wrong entered true true false unread false false false completed false accepted false board 0 progress 0 timer false",
      "board top painting on",
      "sound click",
      "board top reset",
      "numerator wiped bar 468 103 true left 0 false 0 top 468 false 0 bottom 489.5 true 1 buttons 350 549.5 549.5 false false false",
      "board top painting off",
      "board bottom reset",
      "unreduced right bar 365 103 true left 0 false 0 top 386.5 true 3 bottom 386.5 true 3 buttons 350 446.5 446.5 false false false",
      "unreduced right entered true true false unread false false false completed true accepted true board 0 progress 1 timer true",
      "board left painting on",
      "sound click",
      "board left painting off",
      "board left reset",
      "whole alone bar 530 103 false left 470 true 3 top 530 false 0 bottom 530 false 0 buttons 470 530 530 false false false",
      "whole alone entered false false true unread false false false completed true accepted true board 0 progress 1 timer true",
      "board top painting on",
      "sound click",
      "board top painting off",
      "sound click",
      "board left painting on",
      "sound click",
      "board left painting off",
      "sound click",
      "whole and numerator entered true false true unread false false false completed false accepted false board 0 progress 0 timer false",
      "board top painting on",
      "sound click",
      "board top painting off",
      "sound click",
      "board left painting on",
      "sound click",
      "unread numerator entered false false true unread true false false completed false accepted false board 3 progress 0 timer false",
      "board left painting off",
      "sound click",
      "board top painting on",
      "sound click",
      "board top painting off",
      "board left reset",
      "board top reset",
      "numerator wiped entered false false true unread false false false completed true accepted true board 0 progress 1 timer true",
      "board top painting on",
      "sound click",
      "board top painting off",
      "sound click",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "sound click",
      "no board reply entered true true false unread false false false completed false accepted false board 0 progress 0 timer false",
      "no board wipe bar 468 103 true left 0 false 0 top 489.5 true 1 bottom 489.5 true 1 buttons 350 549.5 549.5 true true true",
      "follows 286 361 436 511",
      "board top painting on",
      "sound click",
      "follows numerator 367.5 442.5 517.5 592.5",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "board bottom reset",
      "follows accepted 183 258 333 408",
      "operand accepted entered true true false unread false false false completed true accepted true board 0 progress 1 timer true",
      "follows 125 318 436 511",
      "board top painting on",
      "sound click",
      "follows numerator 125 318 517.5 592.5",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "board bottom reset",
      "follows accepted 125 215 333 408",
      "operand accepted entered true true false unread false false false completed true accepted true board 0 progress 1 timer true",
      "type 3 shown 0 true true",
      "board top painting on",
      "sound click",
      "board top painting off",
      "sound click",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "sound click",
      "hostile zero over zero 0 0 false false",
      "board top painting on",
      "sound click",
      "board top painting off",
      "sound click",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "sound click",
      "hostile one over zero 1 0 false false",
      "board top painting on",
      "sound click",
      "board top painting off",
      "sound click",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "board bottom reset",
      "board top reset",
      "sound click",
      "hostile negative -1 -2 true true",
      "board top painting on",
      "sound click",
      "board top painting off",
      "sound click",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "board bottom reset",
      "board top reset",
      "sound click",
      "hostile separator 0.5 1 true true",
      "board top painting on",
      "sound click",
      "board top painting off",
      "sound click",
      "board bottom painting on",
      "sound click",
      "board bottom painting off",
      "sound click",
      "hostile 999999 999999 999999 false false",
      "hostile loops entered false false false unread false false false completed false accepted false board 0 progress 0 timer false",
      "children kept true",
      "done",
  });
}

// The result-fraction generators over 10,000 seeded tasks per mode and
// range, no task against its rule: the fraction and whole number (exact,
// lowest terms, improper; 174 proper and without a whole-part input; the
// order swapped at random, always for 175, never for 174 and 194), the
// decimal to fraction (over 100 or 1000 as drawn, some not reduced, the
// same value as shown), the third grade's like denominators (mixed, lowest
// terms, 83 below 1 and without a whole-part input under range 3, 84
// never offering it), lowest terms (k times the asked fraction). Their
// checks by value (7 1/2 and 15/2 for 3 / (2/5); the whole part 2 alone or
// 2/1 for 4/6 x 3; 1/20 and 5/100 for 0.05, never a zero denominator;
// 3/4 exactly for 9/12, 6/8 red, one part alone judging nothing and its red
// back to normal). Their layouts: the whole number before or after the
// fraction, the decimal with its separator, the lowest-terms bar at the
// row's top with its buttons 117 above and 14 below it.
TEST_F(FractionDocsTest, ResultFractionGeneratorsAndDisplaysKeepTheirRules) {
  expectDocTraces("tq.gamedocs.ResultFractionsDoc", {
      "wholes 141 0 0 3 2",
      "wholes 141 1 0 3 2",
      "wholes 141 2 0 3 2",
      "wholes 141 3 0 3 2",
      "wholes 169 0 0 3 2",
      "wholes 169 1 0 3 2",
      "wholes 169 2 0 3 2",
      "wholes 169 3 0 3 2",
      "wholes 171 0 0 3 2",
      "wholes 171 1 0 3 2",
      "wholes 171 2 0 3 2",
      "wholes 171 3 0 3 2",
      "wholes 192 0 0 3 2",
      "wholes 192 1 0 3 2",
      "wholes 192 2 0 3 2",
      "wholes 192 3 0 3 2",
      "wholes 174 0 0 1 1",
      "wholes 174 1 0 1 1",
      "wholes 174 2 0 1 1",
      "wholes 174 3 0 1 1",
      "wholes 175 0 0 2 2",
      "wholes 175 1 0 2 2",
      "wholes 175 2 0 2 2",
      "wholes 175 3 0 2 2",
      "wholes 194 0 0 1 2",
      "wholes 194 1 0 1 2",
      "wholes 194 2 0 1 2",
      "wholes 194 3 0 1 2",
      "decimals 89 0 0 true",
      "decimals 89 1 0 true",
      "decimals 89 2 0 true",
      "decimals 89 3 0 true",
      "decimals 145 0 0 true",
      "decimals 145 1 0 true",
      "decimals 145 2 0 true",
      "decimals 145 3 0 true",
      "decimals 158 0 0 true",
      "decimals 158 1 0 true",
      "decimals 158 2 0 true",
      "decimals 158 3 0 true",
      "third grade 83 0 0 1",
      "third grade 83 1 0 1",
      "third grade 83 2 0 1",
      "third grade 83 3 0 2",
      "third grade 84 0 0 1",
      "third grade 84 1 0 1",
      "third grade 84 2 0 1",
      "third grade 84 3 0 1",
      "lowest terms 85 0 0",
      "lowest terms 85 1 0",
      "lowest terms 85 2 0",
      "lowest terms 85 3 0",
      "lowest terms 186 0 0",
      "lowest terms 186 1 0",
      "lowest terms 186 2 0",
      "lowest terms 186 3 0",
      "3 over 2/5 15 2 true true false false",
      "4/6 times 3 4 2 1 true true",
      "0.05 true true false",
      "9/12 false 2 false 1 true 3",
      "whole number order false 200 125 50 275 468 false",
      "whole number order true 50 125 200 275 468 false",
      "sign kept true true true true 1",
      "decimal shown 50 210 4 275 468 311.5",
      "lowest terms layout 50 350 120 185 304 260 350 103 117 14 false",
      // Through the loader, each made once (its display's widgets
      // added to the screen once): the children count up.
      "loaded 17 7 [object games.kindergarten::KindergartenManager] 46",
      "loaded 1 2 [object games.generic::SimleMathTaskManager] 51",
      "loaded 36 203 [object games.generic::NumNumManager] 53",
      "loaded 36 147 [object games.generic::FractionsToNumbersManager] 59",
      "loaded 38 164 [object games.generic::ThreeFractionsManager] 73",
      "loaded 35 141 [object games.generic::FractionsWholeNumbersManager] 84",
      "loaded 27 89 [object games.generic::NumbersToFractionsManager] 90",
      "loaded 27 83 [object games.thirdGrade::ThirdGradeFractionsManager] 104",
      "loaded 27 85 [object games.thirdGrade::ThirdGradeSimpleFractionsManager] 111",
      "loaded 41 186 [object games.thirdGrade::ThirdGradeSimpleFractionsManager] 111",
      "done",
  });
}

// Three bands of 260 rows (the left 800 columns), each against its
// reviewed golden: 3/4 judged wrong for 1/4 + 1/4 (red, room kept for the
// input buttons), 2/4 accepted (green, closed up), 2 3/4 = 2.75 right.
TEST_F(FractionDocsTest, FractionTaskCapturesMatchTheirGoldens) {
  const fs::path captured = bundle / "captured";
  Run r = play("tq.gamedocs.FractionCaptureDoc", "--random-seed 7 --capture-dir '" + captured.string() + "'");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(joined(with(r, "band")), joined({"0 310", "1 310", "2 230"}));
  GoldenImage frame;
  ASSERT_TRUE(readGoldenPng((captured / "frame_00000.png").string(), frame)) << r.out;
  ASSERT_EQ(frame.w, 1280);
  ASSERT_EQ(frame.h, 800);
  const char* names[] = {"fraction_task_red", "fraction_task_green", "fraction_to_decimal_green"};
  for (int band = 0; band < 3; ++band) {
    GoldenImage crop;
    crop.w = 800;
    crop.h = 260;
    for (int y = 0; y < crop.h; ++y)
      crop.rgba.insert(crop.rgba.end(), frame.rgba.begin() + (size_t(band * 260 + y) * frame.w) * 4,
                       frame.rgba.begin() + (size_t(band * 260 + y) * frame.w + crop.w) * 4);
    checkGoldenImage(TQ_TASK_GOLDENS, names[band], crop);
  }
}

}  // namespace
}  // namespace tq
