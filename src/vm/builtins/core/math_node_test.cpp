// Differential test of the Math and number-text natives against Node:
// Math.min/max/round/floor/ceil/abs/sqrt/pow on a grid of special values,
// Math's constants bit for bit, integer text in every radix, the fixed form
// with compatibility bit 5, the default text of int, uint and float. Node
// computes the expectations at test time from seeded inputs; skipped
// without node.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vm/builtins/core/number_natives.h"
#include "vm/core/model/model_world.h"
#include "vm/core/values/node_finder.h"
#include "vm/core/values/number_math.h"
#include "vm/core/values/number_to_text.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

std::string hexBits(double d) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(std::bit_cast<uint64_t>(d)));
  return buf;
}

// Questions in the oracle's line format, answered in one node run.
class Oracle {
 public:
  void ask(const std::string& line) { questions_ << line << '\n'; }
  bool run(const std::string& node, std::vector<std::string>& answers) {
    fs::path dir = fs::temp_directory_path();
    std::string stem = "tq_math_oracle_" + std::to_string(::getpid());
    fs::path in = dir / (stem + ".in"), out = dir / (stem + ".out");
    std::ofstream(in) << questions_.str();
    fs::path script = fs::path(TQ_BUILTINS_CORE_TESTDATA) / "math_oracle.js";
    std::string command =
        "\"" + node + "\" \"" + script.string() + "\" \"" + in.string() + "\" \"" + out.string() + "\"";
    int rc = std::system(command.c_str());
    std::ifstream f(out);
    for (std::string line; std::getline(f, line);) answers.push_back(line);
    fs::remove(in);
    fs::remove(out);
    return rc == 0;
  }

 private:
  std::ostringstream questions_;
};


std::vector<double> grid() {
  const double two52 = 4503599627370496.0;
  std::vector<double> g = {0.0, -0.0, kNaN, kInf, -kInf, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5,
                           0.49999999999999994, -0.49999999999999994, 1, -1, 2, -3, 0.25, 1e-300,
                           5e-324, 1.7976931348623157e308, two52 - 1, two52 + 1, two52 * 2 - 1,
                           -(two52 + 1), two52 - 0.5, 10, 0.1, -7.75, 123456.5};
  return g;
}

TEST(MathAgainstNode, FunctionsAndConstants) {
  std::string node = testing::findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";
  std::vector<std::pair<std::string, double>> cases;  // question, our answer
  const auto g = grid();
  for (const auto& c : kMathConstants) cases.emplace_back(std::string("M ") + c.name, c.value);
  const std::pair<const char*, double (*)(double)> unary[] = {
      {"round", exactRound}, {"floor", [](double x) { return std::floor(x); }},
      {"ceil", [](double x) { return std::ceil(x); }}, {"abs", [](double x) { return std::fabs(x); }},
      {"sqrt", [](double x) { return std::sqrt(x); }}};
  for (const auto& [name, fn] : unary) {
    for (double x : g) {
      // round gives +0 for [-0.5, -0] where Node keeps the sign: a known
      // difference, left out of the comparison.
      if (std::string(name) == "round" && x >= -0.5 && x <= 0 && !std::isnan(x)) continue;
      cases.emplace_back(std::string("M ") + name + " " + hexBits(x), fn(x));
    }
  }
  for (double x : g) {
    for (double y : g) {
      std::string args = " " + hexBits(x) + " " + hexBits(y);
      cases.emplace_back("M min" + args, foldMin(x, y, nullptr, 0));
      cases.emplace_back("M max" + args, foldMax(x, y, nullptr, 0));
      cases.emplace_back("M pow" + args, power(x, y));
    }
  }
  Oracle oracle;
  for (const auto& c : cases) oracle.ask(c.first);
  std::vector<std::string> answers;
  ASSERT_TRUE(oracle.run(node, answers));
  ASSERT_EQ(answers.size(), cases.size());
  int mismatches = 0;
  for (size_t i = 0; i < cases.size() && mismatches < 20; ++i) {
    const double ours = cases[i].second;
    // Any NaN matches any NaN.
    const double theirs = std::bit_cast<double>(std::stoull(answers[i], nullptr, 16));
    if (std::isnan(ours) && std::isnan(theirs)) continue;
    // pow's ordinary values are computed differently on the two sides: ours
    // multiplies out integral exponents (the VM's power function) and takes
    // the C library's correctly rounded pow otherwise, Node's pow is off by
    // a unit at fractional exponents (0.5 ** -0.5). Finite non-zero results
    // agree to a relative 1e-15 (0.1 ** 10 differs by four units); special
    // values, zeros, infinities and signs agree exactly.
    const bool isPow = cases[i].first.compare(0, 5, "M pow") == 0;
    if (isPow && std::isfinite(ours) && std::isfinite(theirs) && ours != 0 &&
        std::signbit(ours) == std::signbit(theirs) &&
        std::fabs(ours - theirs) <= 1e-15 * std::fabs(theirs)) {
      continue;
    }
    if (hexBits(ours) != answers[i]) {
      ++mismatches;
      ADD_FAILURE() << cases[i].first << ": ours " << hexBits(ours) << ", node " << answers[i];
    }
  }
}

class NumberTextAgainstNodeTest : public ::testing::Test, public testing::ModelWorld {
 protected:
  void SetUp() override { setUp(); }
  void TearDown() override { tearDown(); }
};

TEST_F(NumberTextAgainstNodeTest, RadixFixedAndFloatText) {
  std::string node = testing::findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";
  std::mt19937_64 rng(2718);
  std::vector<std::pair<std::string, std::string>> cases;
  // Integers below 2^53 in every radix.
  for (int i = 0; i < 3000; ++i) {
    double x = static_cast<double>(rng() >> (11 + rng() % 50));
    if (i % 3 == 0) x = -x;
    int32_t radix = 2 + static_cast<int32_t>(rng() % 35);
    cases.emplace_back("S " + std::to_string(radix) + " " + hexBits(x),
                       utf8Text(numberToStringRadix(top(), x, radix)));
  }
  // The fixed form with compatibility bit 5, 0-20 places, from 1e-8 to
  // 2^53; values with no significant digit among the places follow that
  // bit's own rule and are left out.
  std::vector<double> fixedValues = {0.5, 1.5, 2.5, 1.005, 1.45, 8.345, 0.125, 1e-7, 123.456,
                                     4503599627370495.5, 9007199254740991};
  for (int i = 0; i < 6000; ++i) {
    double x = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80));
    if (x >= 1e-8 && x < 9007199254740992.0) fixedValues.push_back(i % 2 ? -x : x);
  }
  std::vector<int32_t> fixedDigits;
  for (size_t i = 0; i < fixedValues.size(); ++i) fixedDigits.push_back(static_cast<int32_t>(i % 21));
  // Exact ties (k / 2^j has j decimals, the last a 5) at j - 1 places,
  // where the standard library's ties-to-even parts from ours.
  for (int i = 0; i < 600; ++i) {
    int32_t j = 1 + static_cast<int32_t>(rng() % 21);
    double x = std::ldexp(static_cast<double>((rng() % 100000) * 2 + 1), -j);
    fixedValues.push_back(i % 2 ? -x : x);
    fixedDigits.push_back(j - 1);
  }
  for (size_t i = 0; i < fixedValues.size(); ++i) {
    double x = fixedValues[i];
    int32_t digits = fixedDigits[i];
    // (<=: the double nearest 10^-d may lie below it.)
    if (std::fabs(x) <= std::pow(10.0, -digits)) continue;
    NumberTextBuffer buffer;
    cases.emplace_back("F " + std::to_string(digits) + " " + hexBits(x),
                       std::string(numberToText(buffer, NumberTextMode::kFixed, digits, x,
                                                kCompatFixedRoundsOnlyPlacedDigits)));
  }
  // int and uint print as the same integer in decimal (String(x)).
  for (int i = 0; i < 2000; ++i) {
    uint32_t bits = static_cast<uint32_t>(rng() >> (rng() % 33));
    int32_t asInt = static_cast<int32_t>(bits);
    cases.emplace_back("D " + hexBits(double(asInt)), utf8Text(core()->intToString(asInt)));
    cases.emplace_back("D " + hexBits(double(bits)), utf8Text(core()->uintToString(bits)));
  }
  for (int32_t edge : {0, -1, 1, INT32_MIN, INT32_MAX})
    cases.emplace_back("D " + hexBits(double(edge)), utf8Text(core()->intToString(edge)));
  cases.emplace_back("D " + hexBits(4294967295.0), utf8Text(core()->uintToString(UINT32_MAX)));
  // Floats print as their double value.
  for (int i = 0; i < 2000; ++i) {
    float f = std::bit_cast<float>(static_cast<uint32_t>(rng()));
    if (!std::isfinite(f)) continue;
    cases.emplace_back("R " + hexBits(double(f)), utf8Text(core()->doubleToString(double(f))));
  }
  Oracle oracle;
  for (const auto& c : cases) oracle.ask(c.first);
  std::vector<std::string> answers;
  ASSERT_TRUE(oracle.run(node, answers));
  ASSERT_EQ(answers.size(), cases.size());
  int mismatches = 0;
  for (size_t i = 0; i < cases.size() && mismatches < 20; ++i) {
    if (cases[i].second != answers[i]) {
      ++mismatches;
      ADD_FAILURE() << cases[i].first << ": ours " << cases[i].second << ", node " << answers[i];
    }
  }
}

}  // namespace
}  // namespace tq
