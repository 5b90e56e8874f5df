// The conversions against the peer JavaScript runtime, on seeded inputs
// where the two sets of rules agree (version 7 and up: no octal texts, no
// blanks before 0x, no empty texts, no trailing blanks, hex within 31 bits,
// no exponent without digits, and fractions whose digit terms are exact).
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "script2/core/coerce.h"
#include "script2/core/node_peer.h"
#include "script2/core/test_tree_host.h"

namespace tq::script2 {
namespace {

using testing::TreeTest;

std::vector<std::string> numberTexts(uint32_t seed, int count) {
  std::mt19937 rng(seed);
  std::vector<std::string> texts;
  char buffer[64];
  for (int i = 0; i < count; ++i) {
    switch (rng() % 6) {
      case 0:
        std::snprintf(buffer, sizeof buffer, "%d", int32_t(rng()));
        break;
      case 1:
        std::snprintf(buffer, sizeof buffer, "0x%X", unsigned(rng() >> 1));
        break;
      case 2: {
        // Fractions exact in binary: the digit terms are summed as the
        // text rules say, which rounds differently from the peer's
        // correctly rounded parse when a term is inexact.
        // (one fractional digit: 0.5 is the one exact term).
        static const char* const kFractions[] = {"5", "0", "50", "500", "5", "0", "00"};
        std::snprintf(buffer, sizeof buffer, "%s%u.%s", rng() % 2 ? "-" : "",
                      unsigned(rng() % 100000), kFractions[rng() % 7]);
        break;
      }
      case 3:
        std::snprintf(buffer, sizeof buffer, "%s%u%s%d", rng() % 2 ? "-" : "",
                      unsigned(rng() % 1000), rng() % 2 ? "e" : "E+", int(rng() % 11));
        break;
      case 4:
        std::snprintf(buffer, sizeof buffer, "%s%u", rng() % 2 ? " " : "\t",
                      unsigned(rng() % 100000 + 1));
        break;
      default: {
        static const char* const kOdd[] = {"12abc", "abc", "1.2.3", "-", ".", "1e5x", "+5", "-.5",
                                           "5.",    "0x",  "0xG", "1_0", "Infinity", "NaN"};
        std::snprintf(buffer, sizeof buffer, "%s", kOdd[rng() % 14]);
      }
    }
    texts.push_back(buffer);
  }
  return texts;
}

std::string jsonList(const std::vector<std::string>& texts) {
  std::string s = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) s += ",";
    s += "\"";
    for (char c : texts[i]) {
      if (c == '\t')
        s += "\\t";
      else
        s += c;
    }
    s += "\"";
  }
  return s + "]";
}

class DifferentialTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    host().version = 7;
    host().hasContext = true;
    host().context.version = 7;
  }
};

TEST_F(DifferentialTest, NumberOfText) {
  std::vector<std::string> texts = numberTexts(20261218, 600);
  auto out = testing::runNode("const t = " + jsonList(texts) +
                              ";\nfor (const s of t) console.log(String(Number(s)));\n");
  if (!out) GTEST_SKIP() << "no peer runtime";
  std::istringstream lines(*out);
  for (const std::string& t : texts) {
    std::string expected;
    ASSERT_TRUE(std::getline(lines, expected));
    // The peer reads the words Infinity and NaN and a '+' sign before
    // digits; the text rules here read neither word (NaN both ways).
    if (t == "Infinity") continue;
    double d = script2ToNumber(rt(), str(t.c_str()));
    double want = expected == "NaN" ? NAN : std::strtod(expected.c_str(), nullptr);
    if (std::isnan(want)) {
      EXPECT_TRUE(std::isnan(d)) << "'" << t << "' gave " << d;
    } else {
      EXPECT_EQ(d, want) << "'" << t << "'";
    }
  }
}

TEST_F(DifferentialTest, AbstractEquality) {
  std::mt19937 rng(7);
  // Operands: numbers, numeric texts, booleans, null and undefined.
  std::vector<std::string> js;
  ValueStack values(c());  // rooted: the operands stay traced
  auto add = [&](const std::string& source, const Script2Value& v) {
    js.push_back(source);
    values.push(v);
  };
  std::vector<std::string> texts = numberTexts(99, 40);
  for (const std::string& t : texts) {
    std::string quoted = "\"" + t + "\"";
    if (t[0] == '\t') quoted = "\"\\t" + t.substr(1) + "\"";
    add(quoted, str(t.c_str()));
    double d = script2ToNumber(rt(), str(t.c_str()));
    if (!std::isnan(d) && std::isfinite(d)) {
      char b[64];
      std::snprintf(b, sizeof b, "%.17g", d);
      add(b, num(d));
    }
  }
  for (int n : {0, 1, -1, 2}) add(std::to_string(n), num(n));
  add("true", Script2Value::fromBoolean(true));
  add("false", Script2Value::fromBoolean(false));
  add("null", Script2Value::null());
  add("undefined", Script2Value());
  add("NaN", num(NAN));
  add("\"1\"", str("1"));
  add("\"0\"", str("0"));
  std::string script = "const v = [";
  for (size_t i = 0; i < js.size(); ++i) script += (i ? "," : "") + js[i];
  script += "];\nlet o = '';\nfor (const a of v) { for (const b of v) o += (a == b) ? '1' : '0'; "
            "o += '\\n'; }\nprocess.stdout.write(o);\n";
  auto out = testing::runNode(script);
  if (!out) GTEST_SKIP() << "no peer runtime";
  std::istringstream lines(*out);
  for (uint32_t i = 0; i < values.length(); ++i) {
    std::string row;
    ASSERT_TRUE(std::getline(lines, row));
    ASSERT_EQ(row.size(), size_t(values.length()));
    for (uint32_t j = 0; j < values.length(); ++j)
      EXPECT_EQ(script2Equals(rt(), Script2Value::fromWord(values.at(i)), Script2Value::fromWord(values.at(j))),
                row[j] == '1')
          << js[i] << " == " << js[j];
  }
  (void)rng;
}

}  // namespace
}  // namespace tq::script2
