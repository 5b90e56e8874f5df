// Differential test of the default number printing and the string-to-number
// conversion against Node (String(x) and Number(s)), run as a black box.
// Skipped when no node executable is on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vm/core/values/node_finder.h"
#include "vm/core/values/number_text_test_support.h"
#include "vm/core/values/number_to_text.h"
#include "vm/core/values/text_to_number.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

using testing::findNode;

// Gives the sixteen hex digits of the raw bits, zero padded, so 1.0 becomes 3ff0000000000000.
// Exchanging bits keeps -0 apart from +0 and keeps decimal conversion, the thing under test, out
// of the exchange with the oracle.
std::string hexBits(double d) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx",
                static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
  return buf;
}

// JSON string literal of an ASCII text (the oracle reads texts through JSON
// so that white space and control units survive the line format).
std::string jsonQuote(const std::string& s) {
  std::string out = "\"";
  // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative,
  // pass the c < 0x20 test and print sign-extended as more than four hex digits.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The same for 16-bit text: every unit outside printable ASCII as \uXXXX.
std::string jsonQuote(std::u16string_view s) {
  std::string out = "\"";
  // Each unit is escaped on its own, so a lone surrogate such as 0xD800 reaches the oracle
  // unchanged and the question file stays plain ASCII.
  for (char16_t c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Queues questions as text lines and has a single node process answer them all. Answers carry no
// label, so callers match them to questions purely by position and must check the count before
// indexing.
class NodeOracle {
 public:
  // Runs the oracle on the queued questions; false when it could not run.
  bool run(const std::string& node, std::vector<std::string>& answers) {
    fs::path dir = fs::temp_directory_path();
    // The process id keeps test processes that run at the same time from sharing question and
    // answer files.
    std::string stem = "tq_number_oracle_" + std::to_string(::getpid());
    fs::path in = dir / (stem + ".in");
    fs::path out = dir / (stem + ".out");
    {
      // The inner block closes the stream, which flushes the questions to disk before the child
      // process opens the file.
      std::ofstream f(in);
      f << questions_.str();
    }
    fs::path script = fs::path(TQ_VALUES_TESTDATA) / "number_oracle.js";
    std::string command = "\"" + node + "\" \"" + script.string() + "\" \"" + in.string() +
                          "\" \"" + out.string() + "\"";
    int rc = std::system(command.c_str());
    // The answers are read before the files are removed. They are appended to the caller's vector,
    // which should start empty; if no output file exists, the loop adds nothing.
    std::ifstream f(out);
    std::string line;
    while (std::getline(f, line)) answers.push_back(line);
    fs::remove(in);
    fs::remove(out);
    return rc == 0;
  }
  void askPrint(double x) { questions_ << "P " << hexBits(x) << '\n'; }
  void askPrecision(int digits, double x) {
    questions_ << "R " << digits << ' ' << hexBits(x) << '\n';
  }
  void askNumber(const std::string& text) { questions_ << "N " << jsonQuote(text) << '\n'; }
  void askNumber(std::u16string_view text) { questions_ << "N " << jsonQuote(text) << '\n'; }

 private:
  // Never cleared by run(), so a second run on the same object would ask the earlier questions
  // again.
  std::ostringstream questions_;
};

std::vector<double> sampleDoubles() {
  std::vector<double> xs;
  // The fixed seed makes each run test the same values, so a reported mismatch can be reproduced.
  std::mt19937_64 rng(20261217);
  // Raw 64-bit patterns spread the samples evenly over the exponents instead of crowding them at
  // large magnitudes, and may also give NaNs and infinities.
  for (int i = 0; i < 20000; ++i) xs.push_back(std::bit_cast<double>(rng()));
  for (int i = 0; i < 3000; ++i) {
    // The mask keeps the sign and the fraction and clears the exponent field.
    xs.push_back(std::bit_cast<double>(rng() & 0x800FFFFFFFFFFFFFull));  // subnormals
  }
  for (int i = 0; i < 3000; ++i) {  // near 1, where short decimals live
    // Biased exponents 1003 to 1042 stand for 2^-20 to 2^19, so the magnitudes run from about a
    // millionth to just below 2^20.
    xs.push_back(std::bit_cast<double>((rng() & 0x800FFFFFFFFFFFFFull) |
                                       (static_cast<uint64_t>(1003 + rng() % 40) << 52)));
  }
  for (int n = -325; n <= 310; ++n) {
    // The range overshoots on both sides: 1e-325 becomes zero and 1e310 infinity, and their
    // neighbours are the smallest subnormal and the largest finite double. Using the parser under
    // test here is harmless, since a misparsed power is still a valid sample for printing.
    double p = textToNumber("1e" + std::to_string(n));
    xs.insert(xs.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL), 3 * p, -p});
  }
  for (int n = -1074; n <= 1023; ++n) {
    // Covers every positive power of two a double can hold. Below a power of two the doubles
    // usually lie half as far apart as above it, so the interval that shortest digits must stay
    // within is lopsided there.
    double p = std::ldexp(1.0, n);
    xs.insert(xs.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)});
  }
  // Besides the limits, these sit on the edges where printing changes its path: the int32 range
  // that skips the digit search, 2^53, and the switches to exponential form at 1e21 and below
  // 1e-6.
  const double specials[] = {0.0,
                             -0.0,
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::min(),
                             std::nextafter(std::numeric_limits<double>::min(), 0.0),
                             std::numeric_limits<double>::max(),
                             -std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             2147483647.0,
                             2147483648.0,
                             -2147483648.0,
                             -2147483649.0,
                             4294967295.0,
                             4294967296.0,
                             9007199254740991.0,
                             9007199254740992.0,
                             9007199254740994.0,
                             1e21,
                             std::nextafter(1e21, 0.0),
                             1e-6,
                             std::nextafter(1e-6, 0.0),
                             1e-7,
                             0.1,
                             0.2,
                             0.30000000000000004,
                             123456789.125,
                             1.5e300};
  xs.insert(xs.end(), std::begin(specials), std::end(specials));
  return xs;
}

std::vector<std::string> sampleTexts(const std::vector<std::string>& printed) {
  // Needs at least 8000 printed texts; sampleDoubles() supplies 20000 from its first loop alone.
  // Feeding them back checks that printed numbers parse as Node parses them.
  std::vector<std::string> texts(printed.begin(), printed.begin() + 8000);
  std::mt19937_64 rng(77);
  const char* spaces[] = {"", " ", "\t", "\n ", "\r\n", "\v\f"};
  for (int i = 0; i < 12000; ++i) {
    // Every twentieth text may have up to 900 digits, far more than a double can hold; the others
    // stay within 30.
    int digitCount = 1 + static_cast<int>(rng() % (i % 20 == 0 ? 900 : 30));
    std::string text;
    for (int d = 0; d < digitCount; ++d) text += static_cast<char>('0' + rng() % 10);
    // The position may be 0 or the full length, so forms like ".5" and "5." occur. The point goes
    // in before the exponent is added and so cannot land inside it.
    if (rng() % 3) text.insert(rng() % (text.size() + 1), ".");
    switch (rng() % 4) {
      case 0:
        break;
      case 1:
        // The cast comes before the subtraction because rng() is unsigned and would wrap for
        // results below zero. The exponents run from -350 to 349, enough to overflow and
        // underflow.
        text += "e" + std::to_string(static_cast<int>(rng() % 700) - 350);
        break;
      case 2:
        text += "E+" + std::to_string(rng() % 400);
        break;
      default:
        text += "e-" + std::to_string(rng() % 400);
    }
    if (rng() % 4 == 0) text.insert(0, rng() % 2 ? "-" : "+");
    text = spaces[rng() % 6] + text + spaces[rng() % 6];
    texts.push_back(text);
  }
  // The last five rows straddle rounding limits. Half the smallest subnormal is about
  // 2.47032822920623272e-324, so the text ending in 328 rounds up to that subnormal and the one
  // ending in 327 to zero. Likewise 1.7976931348623158e308 still rounds to the largest finite
  // double, while the next text overflows to infinity.
  const char* edges[] = {"",
                         "   ",
                         "0",
                         "-0",
                         "+0",
                         ".5",
                         "5.",
                         "-.5",
                         "Infinity",
                         "-Infinity",
                         "+Infinity",
                         "1e400",
                         "-1e400",
                         "1e-400",
                         "12abc",
                         "abc",
                         ".",
                         "-",
                         "0x1A",
                         "0X1a",
                         "0x",
                         "1e-",
                         "1.5.3",
                         "NaN",
                         "1e1000000000000000000000",
                         "0.0000000000000000000000001e25",
                         "00000000000000000000000000000000000001",
                         "4.9406564584124654e-324",
                         "2.4703282292062328e-324",
                         "2.4703282292062327e-324",
                         "1.7976931348623158e308",
                         "1.7976931348623159e308"};
  texts.insert(texts.end(), std::begin(edges), std::end(edges));
  return texts;
}

TEST(NumberTextAgainstNode, PrintingAndParsingMatch) {
  std::string node = findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";

  std::vector<double> xs = sampleDoubles();
  std::vector<std::string> printed;
  NodeOracle oracle;
  for (double x : xs) {
    NumberTextBuffer buffer;
    // The returned view may point into the buffer, which dies at the end of this iteration, so the
    // text is stored as its own string.
    printed.emplace_back(numberToText(buffer, NumberTextMode::kShortest, 15, x, 0x3FFFFF));
    oracle.askPrint(x);
  }
  std::vector<std::string> texts = sampleTexts(printed);
  // The parse questions follow all print questions, so the answer for texts[i] is at xs.size() +
  // i.
  for (const std::string& t : texts) oracle.askNumber(t);

  std::vector<std::string> answers;
  ASSERT_TRUE(oracle.run(node, answers));
  // Guards the indexing below: a short answer list would otherwise be read past its end.
  ASSERT_EQ(answers.size(), xs.size() + texts.size());

  // The limit of 20 is shared by both loops, so a printing failure on that scale leaves parsing
  // unchecked in that run.
  int mismatches = 0;
  for (size_t i = 0; i < xs.size() && mismatches < 20; ++i) {
    if (printed[i] != answers[i]) {
      ++mismatches;
      ADD_FAILURE() << "String(" << hexBits(xs[i]) << "): ours " << printed[i] << ", node "
                    << answers[i];
    }
  }
  for (size_t i = 0; i < texts.size() && mismatches < 20; ++i) {
    double ours = textToNumber(texts[i]);
    double theirs = std::bit_cast<double>(std::stoull(answers[xs.size() + i], nullptr, 16));
    // Any NaN matches any other, as payload bits carry no meaning here; everything else must agree
    // bit for bit, which makes -0 against +0 a mismatch.
    bool same = std::isnan(ours) ? std::isnan(theirs)
                                 : std::bit_cast<uint64_t>(ours) == std::bit_cast<uint64_t>(theirs);
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << "Number(" << jsonQuote(texts[i]) << "): ours " << hexBits(ours) << ", node "
                    << hexBits(theirs);
    }
  }
}

// The precision form with N digits is the correctly rounded N-digit value
// (half up on the exact binary value), as Node's toPrecision computes it
// exactly; the layouts differ, so digits and exponent are compared. Values
// just below a rounding midpoint, where the digit generator's margins used
// to round the deciding digit up, are in the mix.
TEST(NumberTextAgainstNode, PrecisionFormIsCorrectlyRounded) {
  std::string node = findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";
  std::vector<std::pair<int, double>> cases;
  std::mt19937_64 rng(314159);
  for (int i = 0; i < 20000; ++i) {
    // Clears the sign, so the cases are all positive; the x >= 1e-6 test below relies on that to
    // choose how texts are compared.
    uint64_t bits = rng() & 0x7FFFFFFFFFFFFFFFull;
    if (i % 2) bits = (bits & 0x000FFFFFFFFFFFFFull) | (uint64_t{1003 + rng() % 40} << 52);
    double x = std::bit_cast<double>(bits);
    // Zero, infinities and NaN have no digits to round. The count runs from 1 to 21, the range the
    // precision form accepts.
    if (std::isfinite(x) && x != 0) cases.emplace_back(1 + static_cast<int>(rng() % 21), x);
  }
  // Runs of nines that carry into a new leading digit, at every count.
  for (int j = -6; j <= 22; ++j) {
    for (int n = 1; n <= 21; ++n) {
      cases.emplace_back(n, textToNumber("9.9999999999999999999996e" + std::to_string(j)));
      // 9.96 at two digits rounds to "10" and at one to "1e+1", while at three digits it stays
      // 9.96, so counts with and without the carry are both covered.
      cases.emplace_back(n, textToNumber("9.96e" + std::to_string(j)));
    }
  }
  // Two-digit midpoints m.5 x 10^j and their neighbours, at one digit.
  for (int j = -30; j <= 30; ++j) {
    for (int m = 10; m <= 99; ++m) {
      double x = textToNumber(std::to_string(m) + "5e" + std::to_string(j));
      // For m = 12 and j = 0, x is 125: at two digits it lies exactly midway and goes up to
      // 1.3e+2, while the double just below must give 1.2e+2.
      for (double y : {x, std::nextafter(x, 0.0), std::nextafter(x, HUGE_VAL)}) {
        cases.emplace_back(2, y);
        cases.emplace_back(1, y / 10);
      }
    }
  }
  NodeOracle oracle;
  for (const auto& [digits, x] : cases) oracle.askPrecision(digits, x);
  std::vector<std::string> answers;
  ASSERT_TRUE(oracle.run(node, answers));
  ASSERT_EQ(answers.size(), cases.size());
  int mismatches = 0;
  for (size_t i = 0; i < cases.size() && mismatches < 20; ++i) {
    const auto& [digits, x] = cases[i];
    NumberTextBuffer buffer;
    // For values below 1e-6, significand() brings both layouts to one form: "0.00000012" and
    // "1.2e-7" each give the digits "12" with exponent -7.
    std::string ours(numberToText(buffer, NumberTextMode::kPrecision, digits, x, 0x3FFFFF));
    // From 1e-6 up the layouts agree too (below it ours stays in the plain
    // "0.000ddd" form where Node switches to the exponential one), carries
    // out of the first digit included.
    bool same = x >= 1e-6 ? ours == answers[i] : significand(ours) == significand(answers[i]);
    if (!same) {
      ++mismatches;
      ADD_FAILURE() << hexBits(x) << " with " << digits << " digits: ours " << ours << ", node "
                    << answers[i];
    }
  }
}

// Plain == would not do: it finds NaN unequal to itself and -0 equal to +0.
bool sameNumber(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Where the script conversion deliberately differs from Node's Number():
// each row is checked on both sides, so the list stays true, and the sweep
// below shows that no other single unit before or after a number differs.
TEST(NumberTextAgainstNode, IntendedDifferencesAreExactlyThese) {
  std::string node = findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";
  using namespace std::string_view_literals;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    // The sv suffix on the rows keeps the full length, so the text with an embedded NUL still has
    // its 'x' after it; built from a bare pointer, the view would stop at the NUL.
    std::u16string_view text;
    double ours;
    double node;
    const char* why;
  } rows[] = {
      {u"1e"sv, 1, nan, "a dangling exponent mark ends the number"},
      {u"1e+"sv, 1, nan, "a dangling exponent mark ends the number"},
      {u"-0x1A"sv, -26, nan, "a sign is allowed before a hexadecimal prefix"},
      {u"+0x1A"sv, 26, nan, "a sign is allowed before a hexadecimal prefix"},
      {u"- Infinity"sv, -HUGE_VAL, nan, "white space may follow the sign of Infinity"},
      {u"+\tInfinity"sv, HUGE_VAL, nan, "white space may follow the sign of Infinity"},
      {u"Infinity x"sv, HUGE_VAL, nan, "text after Infinity and white space is ignored"},
      {u"12\0x"sv, 12, nan, "a NUL ends the text"},
      {u"0b101"sv, nan, 5, "no binary prefix"},
      {u"0o17"sv, nan, 15, "no octal prefix"},
      {u"\u00A0"
       u"5"sv,
       nan, 5, "U+00A0 is not white space here"},
      {u"\u1680"
       u"5"sv,
       nan, 5, "U+1680 is not white space here"},
      {u"5\u202F"sv, nan, 5, "U+202F is not white space here"},
      {u"\uFEFF"
       u"5"sv,
       nan, 5, "U+FEFF is not white space here"},
      {u"\u200B"
       u"5"sv,
       5, nan, "U+200B is white space here"},
  };
  NodeOracle oracle;
  for (const auto& row : rows) oracle.askNumber(row.text);
  // Every unit before "5" and after it.
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    // Each unit adds two questions, first before and then after the digit. The index arithmetic in
    // the sweep below depends on this order.
    const char16_t unit = static_cast<char16_t>(u);
    oracle.askNumber(std::u16string{unit, u'5'});
    oracle.askNumber(std::u16string{u'5', unit});
  }
  std::vector<std::string> answers;
  ASSERT_TRUE(oracle.run(node, answers));
  ASSERT_EQ(answers.size(), std::size(rows) + 2 * 0x10000);
  // Decodes the sixteen hex digits of an answer back into the double with those bits.
  auto nodeAnswer = [&](size_t i) {
    return std::bit_cast<double>(std::stoull(answers[i], nullptr, 16));
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& row = rows[i];
    double ours = textToNumber(row.text);
    EXPECT_TRUE(sameNumber(ours, row.ours)) << row.why << ": ours " << ours;
    EXPECT_TRUE(sameNumber(nodeAnswer(i), row.node)) << row.why << ": node gave " << answers[i];
    // The 8-bit form of the same text answers alike where there is one.
    std::string narrow;
    // The cast drops the high byte, so the narrow text is only used when all units are below
    // 0x100; U+1680, for example, would turn into the byte 0x80.
    for (char16_t c : row.text) narrow += static_cast<char>(c);
    if (std::all_of(row.text.begin(), row.text.end(), [](char16_t c) { return c < 0x100; })) {
      EXPECT_TRUE(sameNumber(textToNumber(narrow), row.ours)) << row.why;
    }
  }
  std::vector<uint32_t> before, after;
  for (uint32_t u = 0; u <= 0xFFFF; ++u) {
    const char16_t unit = static_cast<char16_t>(u);
    // Skips the answers for the rows, then two per unit: the answers for unit 5 are at offsets 10
    // and 11 after the rows.
    const size_t at = std::size(rows) + 2 * u;
    if (!sameNumber(textToNumber(std::u16string{unit, u'5'}), nodeAnswer(at))) before.push_back(u);
    if (!sameNumber(textToNumber(std::u16string{u'5', unit}), nodeAnswer(at + 1)))
      after.push_back(u);
  }
  // Units are visited in ascending order, so the lists can be compared directly, and a new
  // difference fails as surely as one that has gone.
  EXPECT_EQ(before, (std::vector<uint32_t>{0xA0, 0x1680, 0x200B, 0x202F, 0xFEFF}));
  // Three more units differ after the digit: a NUL ends the text and a dangling 'E' or 'e' ends
  // the number, so "5e" is 5 here and NaN in Node.
  EXPECT_EQ(after, (std::vector<uint32_t>{0x00, 'E', 'e', 0xA0, 0x1680, 0x200B, 0x202F, 0xFEFF}));
}

}  // namespace
}  // namespace tq
