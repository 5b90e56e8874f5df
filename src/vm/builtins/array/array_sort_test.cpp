// The sort engine: option handling and its errors, where undefined and
// missing elements go, unique and indexed sorts, sortOn's fields, the
// comparison rules of old content, robustness against comparisons that
// contradict themselves, and (when node is on PATH) a table of sorts whose
// results the language itself defines, compared with Node.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vm/builtins/array/array_sort.h"
#include "vm/builtins/array/test_support.h"
#include "vm/core/values/node_finder.h"
#include "gc/collector/test_support.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

namespace fs = std::filesystem;
using testing::ArrayTest;
using testing::CompatLevelScope;
namespace opt = array_sort;

class ArraySortTest : public ArrayTest {
 protected:
  Atom sort(ArrayObject* a, std::initializer_list<Atom> args) {
    return arrays()->_sort(a->toAtom(), arr(args));
  }
  ArrayObject* asArray(Atom v) {
    return atomIsObject(v) ? static_cast<ScriptObject*>(atomPointer(v))->toArrayObject() : nullptr;
  }
  // An object with public dynamic properties.
  ScriptObject* object(std::initializer_list<std::pair<const char*, Atom>> props) {
    ClassClosure* o = top()->objectClass();
    ScriptObject* x = ScriptObject::create(o->instanceVTable(), o->prototype());
    for (const auto& [k, v] : props) x->setAtomProperty(str(k), v);
    return x;
  }
  std::string field(ArrayObject* a, const char* name) {
    std::string out;
    for (uint32_t k = 0; k < a->getLength(); ++k) {
      if (k) out += ",";
      Atom e = a->getUintProperty(k);
      out += atomIsObject(e) ? text(top()->getPublicProperty(e, name)) : text(e);
    }
    return out;
  }
};

// The edge cases of undefined and missing elements, empty arrays and the
// unique sort.
TEST_F(ArraySortTest, UndefinedMissingEmptyAndUnique) {
  ArrayObject* a = arr({i(3), kUndefinedAtom, i(1)});
  auto [id, cls] = raised([&] { sort(a, {i(opt::kNumeric)}); });
  EXPECT_EQ(id, 1034);
  EXPECT_EQ(cls, "TypeError");
  EXPECT_EQ(elements(a), "3,u,1");  // a failed sort leaves the array as it was
  EXPECT_EQ(sort(a, {}), a->toAtom());
  EXPECT_EQ(elements(a), "1,3,u");

  // A missing element sorts after the undefined ones and stays missing.
  ArrayObject* m = arr({i(2), kUndefinedAtom, i(1)});
  m->setUintProperty(4, i(0));
  m->delUintProperty(2);  // [2, u, _, _, 0]
  sort(m, {});
  EXPECT_EQ(elements(m), "0,2,u,_,_");

  ArrayObject* empty = arr({});
  EXPECT_EQ(sort(empty, {i(opt::kReturnIndexedArray)}), empty->toAtom());

  ArrayObject* twoUndefined = arr({i(2), kUndefinedAtom, i(1), kUndefinedAtom});
  EXPECT_EQ(sort(twoUndefined, {i(opt::kUniqueSort)}), atomFromInt32(0));
  EXPECT_EQ(elements(twoUndefined), "2,u,1,u");
  ArrayObject* distinct = arr({i(2), i(3), i(1)});
  EXPECT_EQ(sort(distinct, {i(opt::kUniqueSort | opt::kNumeric)}), distinct->toAtom());
  EXPECT_EQ(elements(distinct), "1,2,3");

  ArrayObject* indexed = arr({str("b"), str("c"), str("a")});
  ArrayObject* order = asArray(sort(indexed, {i(opt::kReturnIndexedArray)}));
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(elements(order), "2,0,1");
  EXPECT_EQ(elements(indexed), "b,c,a");
  // Numeric strings sort by value under NUMERIC and keep their type.
  ArrayObject* texts = arr({str("10"), str("9"), num(9.5)});
  sort(texts, {i(opt::kNumeric | opt::kDescending)});
  EXPECT_EQ(elements(texts), "10,9.5,9");
  EXPECT_TRUE(atomIsString(texts->getUintProperty(0)));
}

TEST_F(ArraySortTest, ArgumentErrors) {
  ArrayObject* a = arr({i(2), i(1)});
  ScriptObject* notFunction = object({});
  FunctionObject* f = function([](MethodEnv*, int32_t, Atom*) { return atomFromInt32(0); });
  struct Case {
    RootedAtoms args;
    int32_t id;
  } cases[] = {
      {{notFunction->toAtom()}, 1034},
      {{str("x")}, 1034},
      {{kUndefinedAtom}, 1034},
      {{kNullObjectAtom}, 1034},
      {{f->toAtom(), str("2")}, 1034},
      {{f->toAtom(), kTrueAtom}, 1034},
      {{f->toAtom(), num(2.5)}, 0},
      {{num(16.0)}, 0},
  };
  for (const Case& k : cases) {
    ArrayObject* args = arrays()->newArrayFromValues(k.args.data(), uint32_t(k.args.size()));
    EXPECT_EQ(raised([&] { arrays()->_sort(a->toAtom(), args); }).first, k.id);
  }
}

// A comparison answering 0.5 means "greater" for content of level 4 on and
// "equal" before (the answer is truncated first).
TEST_F(ArraySortTest, FractionalComparisonResultsByContentLevel) {
  FunctionObject* half = function([](MethodEnv* env, int32_t, Atom* argv) {
    // 0.5 when the first is greater, -0.5 when smaller.
    double d = atomToNumber(argv[1]) - atomToNumber(argv[2]);
    return atomFromDouble(Collector::collectorOf(env), d > 0 ? 0.5 : (d < 0 ? -0.5 : 0));
  });
  ArrayObject* modern = arr({i(3), i(1), i(2)});
  sort(modern, {half->toAtom()});
  EXPECT_EQ(elements(modern), "1,2,3");
  ArrayObject* old = arr({i(3), i(1), i(2)});
  {
    CompatLevelScope level(c(), core(), 3);
    EXPECT_EQ(sort(old, {half->toAtom(), i(opt::kUniqueSort)}), atomFromInt32(0));
  }
  EXPECT_EQ(elements(old), "3,1,2");
}

// Old content compares integers by their difference times 8 wrapped to 32
// bits; the product must be formed without overflow (0x18000000 * 8 wraps to
// a negative value, so 0 - 0x18000000 compares as "greater").
TEST_F(ArraySortTest, NumericIntegerComparisonOfOldContent) {
  ArrayObject* old = arr({i(0), i(0x18000000), i(-5)});
  {
    CompatLevelScope level(c(), core(), 1);
    sort(old, {i(opt::kNumeric)});
  }
  EXPECT_EQ(elements(old), std::to_string(0x18000000) + ",-5,0");
  ArrayObject* modern = arr({i(0), i(0x18000000), i(-5)});
  {
    CompatLevelScope level(c(), core(), 2);
    sort(modern, {i(opt::kNumeric)});
  }
  EXPECT_EQ(elements(modern), "-5,0," + std::to_string(0x18000000));
}

// Equal keys and comparisons that contradict themselves keep the partition
// scans inside their range (1000 entries sit on the machine stack, 1001 on
// the scanned temporaries); the result is still a permutation.
TEST_F(ArraySortTest, ComparisonsThatContradictThemselvesStayInRange) {
  static uint32_t calls;
  FunctionObject* zero = function([](MethodEnv*, int32_t, Atom*) { return atomFromInt32(0); });
  FunctionObject* erratic = function([](MethodEnv*, int32_t, Atom*) {
    ++calls;
    return atomFromInt32((calls * 2654435761u >> 13) % 3 == 0 ? -1 : 1);
  });
  for (uint32_t n : {1000u, 1001u}) {
    for (FunctionObject* f : {zero, erratic}) {
      ArrayObject* a = arrays()->newArray(n);
      for (uint32_t k = 0; k < n; ++k) {
        Atom v = atomFromInt32(int32_t(k % 7));
        a->push(1, &v);
      }
      sort(a, {f->toAtom()});
      std::vector<int> counts(7);
      for (uint32_t k = 0; k < n; ++k) ++counts[size_t(atomGetInt(a->getUintProperty(k)))];
      for (uint32_t v = 0; v < 7; ++v) EXPECT_EQ(counts[v], int(n / 7 + (v < n % 7 ? 1 : 0)));
    }
  }
}

// Sorts of 1000 and 1001 elements (either side of the stack/temporary
// split), dense and sparse, with missing elements, through a collection.
TEST_F(ArraySortTest, SortsAroundTheStackLimit) {
  std::mt19937 rng(7);
  FunctionObject* minus = function([](MethodEnv* env, int32_t, Atom* argv) {
    return atomFromDouble(Collector::collectorOf(env), atomToNumber(argv[1]) - atomToNumber(argv[2]));
  });
  for (uint32_t n : {1000u, 1001u}) {
    for (bool sparse : {false, true}) {
      SCOPED_TRACE(std::to_string(n) + (sparse ? " sparse" : " dense"));
      ArrayObject* a = arrays()->newArray(n);
      std::vector<int32_t> expect;
      for (uint32_t k = 0; k < n; ++k) {
        int32_t v = int32_t(rng() % 100000);
        Atom x = atomFromInt32(v);
        a->push(1, &x);
        expect.push_back(v);
      }
      if (sparse) {
        // An index from 2^31 on converts; the shorter length then drops it
        // and leaves two missing elements at the end.
        a->setUintProperty(0x80000000u, kUndefinedAtom);
        a->setLength(n + 2);
        ASSERT_TRUE(a->isSparse());
      }
      c()->collect(true, false);
      // Missing elements read as undefined, which NUMERIC refuses: the
      // sparse array is sorted by a function instead.
      if (sparse)
        sort(a, {minus->toAtom()});
      else
        sort(a, {i(opt::kNumeric)});
      std::sort(expect.begin(), expect.end());
      for (uint32_t k = 0; k < n; ++k) ASSERT_EQ(atomGetInt(a->getUintProperty(k)), expect[k]) << k;
      if (sparse) {
        EXPECT_FALSE(a->hasUintProperty(n));
        EXPECT_FALSE(a->hasUintProperty(n + 1));
        EXPECT_EQ(a->getLength(), n + 2);
      }
    }
  }
}

TEST_F(ArraySortTest, SortOnFields) {
  ArrayClass* cls = arrays();
  auto people = [&] {
    return arr({object({{"name", str("bob")}, {"age", i(30)}})->toAtom(),
                object({{"name", str("Al")}, {"age", i(25)}})->toAtom(),
                object({{"name", str("cy")}, {"age", i(30)}})->toAtom(),
                object({{"name", str("dee")}})->toAtom()});
  };
  ArrayObject* a = people();
  cls->_sortOn(a->toAtom(), str("name"), i(0));
  EXPECT_EQ(field(a, "name"), "Al,bob,cy,dee");
  cls->_sortOn(a->toAtom(), str("name"), i(opt::kDescending));
  EXPECT_EQ(field(a, "name"), "dee,cy,bob,Al");
  // Several fields: age descending and numeric, then name; the object
  // without an age sorts last in the field's direction, i.e. first here.
  ArrayObject* b = people();
  cls->_sortOn(b->toAtom(), arr({str("age"), str("name")})->toAtom(),
               arr({i(opt::kNumeric | opt::kDescending), i(0)})->toAtom());
  EXPECT_EQ(field(b, "name"), "dee,bob,cy,Al");
  // One field with non-objects: they follow the sorted objects.
  ArrayObject* mixed = arr({i(5), object({{"k", i(2)}})->toAtom(), object({{"k", i(1)}})->toAtom()});
  cls->_sortOn(mixed->toAtom(), str("k"), i(opt::kNumeric));
  EXPECT_EQ(field(mixed, "k"), "1,2,5");
  // Indexed result over fields.
  ArrayObject* c = people();
  ArrayObject* order = asArray(cls->_sortOn(c->toAtom(), arr({str("name")})->toAtom(),
                                            i(opt::kReturnIndexedArray)));
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(elements(order), "1,0,2,3");
  // Names that are neither a String nor an Array: nothing to compare.
  EXPECT_EQ(cls->_sortOn(c->toAtom(), i(3), i(0)), c->toAtom());
}

// --- against Node ----------------------------------------------------------------

using testing::findNode;


// Runs the script with node; its standard output, or "" on failure.
std::string runNode(const std::string& node, const std::string& script) {
  fs::path dir = fs::temp_directory_path();
  fs::path file = dir / ("tq_array_sort_" + std::to_string(::getpid()) + ".js");
  {
    std::ofstream out(file);
    out << script;
  }
  std::string command = node + " " + file.string();
  std::string result;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) result.append(buf, n);
    if (::pclose(p) != 0) result.clear();
  }
  fs::remove(file);
  return result;
}

// Where the language and this engine agree: the default order by UTF-16
// units, undefined after the values, holes last and still holes, the
// comparison's sign (0.5 is "greater"), DESCENDING as a swapped comparison,
// NUMERIC as (a, b) => a - b without NaN, CASEINSENSITIVE on ASCII. Keys are
// distinct: the quicksort is not stable.
TEST_F(ArraySortTest, AgreesWithNode) {
  std::string node = findNode();
  if (node.empty()) GTEST_SKIP() << "node is not on PATH";
  // Elements in a small notation: numbers, 's:text' strings, 'u' undefined,
  // '_' holes. Strings carry \u escapes in the JavaScript form.
  struct Case {
    std::vector<std::string> elements;
    // sort arguments: "" (none), "N" numeric, "D" descending, "ND", "C"
    // case-insensitive, "F" (a,b)=>a-b*0.5 style function, "FD".
    const char* how;
  };
  std::vector<Case> cases = {
      {{"3", "1", "2"}, ""},
      {{"10", "9", "1", "100", "-1"}, ""},
      {{"10", "9", "1", "100", "-1"}, "N"},
      {{"10", "9", "1", "100", "-1"}, "ND"},
      {{"s:b", "s:a", "s:c"}, "D"},
      {{"s:b", "u", "s:a", "_", "u", "s:c", "_"}, ""},
      {{"3", "_", "u", "1", "_", "2"}, ""},
      {{"s:\\ud83d\\ude00", "s:\\uffff", "s:a", "s:\\u00e9", "s:B"}, ""},
      {{"s:Banana", "s:apple", "s:cherry", "s:Date"}, "C"},
      {{"s:Banana", "s:apple", "s:cherry", "s:Date"}, "CD"},
      {{"1.5", "-0.25", "1e21", "3", "-7"}, "N"},
      {{"1.5", "-0.25", "1e21", "3", "-7"}, ""},
      {{"5", "3", "9", "1", "7"}, "F"},
      {{"5", "3", "9", "1", "7"}, "FD"},
      {{"0.1", "0.3", "0.2"}, "H"},
      {{"s:x10", "s:x9", "s:x1"}, ""},
  };
  // A longer table to exercise the partitioning.
  std::mt19937 rng(11);
  for (int k = 0; k < 4; ++k) {
    std::vector<std::string> xs;
    std::vector<int> pool(2000);
    for (int j = 0; j < 2000; ++j) pool[size_t(j)] = j * 7 - 3000;
    std::shuffle(pool.begin(), pool.end(), rng);
    for (int j = 0; j < 1200; ++j) xs.push_back(std::to_string(pool[size_t(j)]));
    cases.push_back({xs, k % 2 ? "N" : ""});
  }

  auto jsElement = [](const std::string& e) -> std::string {
    if (e == "u") return "undefined";
    if (e == "_") return "";
    if (e.rfind("s:", 0) == 0) return "\"" + e.substr(2) + "\"";
    return e;
  };
  auto jsArgs = [](const std::string& how) -> std::string {
    if (how == "") return "";
    if (how == "N") return "(a,b)=>a-b";
    if (how == "ND" || how == "FD") return "(a,b)=>b-a";
    if (how == "D") return "(a,b)=>(String(a)<String(b)?1:String(a)>String(b)?-1:0)";
    if (how == "C") return "(a,b)=>{a=a.toLowerCase();b=b.toLowerCase();return a<b?-1:a>b?1:0}";
    if (how == "CD") return "(a,b)=>{a=a.toLowerCase();b=b.toLowerCase();return a<b?1:a>b?-1:0}";
    if (how == "F") return "(a,b)=>(a-b)*0.25";
    if (how == "H") return "(a,b)=>(a>b?0.5:a<b?-0.5:0)";
    return "";
  };
  std::string script;
  for (const Case& k : cases) {
    script += "{let a=[";
    for (size_t j = 0; j < k.elements.size(); ++j) script += (j ? "," : "") + jsElement(k.elements[j]);
    if (!k.elements.empty() && k.elements.back() == "_") script += ",";
    script += "];a.sort(" + jsArgs(k.how) + ");let o=[];";
    script += "for(let i=0;i<a.length;i++)o.push(!(i in a)?'_':a[i]===undefined?'u':"
              "typeof a[i]==='string'?JSON.stringify(a[i]):String(a[i]));";
    script += "console.log(o.join(' '));}\n";
  }
  std::string out = runNode(node, script);
  ASSERT_FALSE(out.empty()) << "node failed";
  std::stringstream lines(out);

  FunctionObject* minus = function([](MethodEnv* env, int32_t, Atom* argv) {
    return atomFromDouble(Collector::collectorOf(env),
                          (atomToNumber(argv[1]) - atomToNumber(argv[2])) * 0.25);
  });
  FunctionObject* half = function([](MethodEnv* env, int32_t, Atom* argv) {
    double d = atomToNumber(argv[1]) - atomToNumber(argv[2]);
    return atomFromDouble(Collector::collectorOf(env), d > 0 ? 0.5 : (d < 0 ? -0.5 : 0));
  });
  for (const Case& k : cases) {
    ArrayObject* a = arr({});
    for (uint32_t j = 0; j < k.elements.size(); ++j) {
      const std::string& e = k.elements[j];
      if (e == "_") {
        a->setLength(j + 1);
        continue;
      }
      Atom v = e == "u" ? kUndefinedAtom : kNoValueAtom;
      if (e.rfind("s:", 0) == 0) {
        // The JSON escapes of the notation become UTF-16 units.
        std::u16string units;
        std::string t = e.substr(2);
        for (size_t p = 0; p < t.size(); ++p) {
          if (t[p] == '\\' && p + 5 < t.size() && t[p + 1] == 'u') {
            units.push_back(char16_t(std::stoul(t.substr(p + 2, 4), nullptr, 16)));
            p += 5;
          } else {
            units.push_back(char16_t(t[p]));
          }
        }
        v = core()->newStringUTF16(units.data(), int32_t(units.size()))->toAtom();
      } else if (v == kNoValueAtom) {
        v = num(std::strtod(e.c_str(), nullptr));
      }
      a->setUintProperty(j, v);
    }
    std::string how = k.how;
    if (how == "F")
      sort(a, {minus->toAtom()});
    else if (how == "FD")
      sort(a, {minus->toAtom(), i(opt::kDescending)});
    else if (how == "H")
      sort(a, {half->toAtom()});
    else if (how.empty())
      sort(a, {});
    else
      sort(a, {i((how.find('N') != std::string::npos ? opt::kNumeric : 0) |
                 (how.find('D') != std::string::npos ? opt::kDescending : 0) |
                 (how.find('C') != std::string::npos ? opt::kCaseInsensitive : 0))});
    std::string ours;
    for (uint32_t j = 0; j < a->getLength(); ++j) {
      if (j) ours += " ";
      if (!a->hasUintProperty(j)) {
        ours += "_";
        continue;
      }
      Atom v = a->getUintProperty(j);
      if (atomIsUndefined(v)) {
        ours += "u";
      } else if (atomIsString(v)) {
        // JSON form as node prints it: escapes for the non-ASCII units.
        std::string q = "\"";
        auto* s = static_cast<String*>(atomPointer(v));
        for (int32_t p = 0; p < s->length(); ++p) {
          uint32_t u = s->charCodeAt(p);
          if (u >= 0x20 && u < 0x7F && u != '"' && u != '\\') {
            q += char(u);
          } else if (u >= 0xD800 && u <= 0xDBFF && p + 1 < s->length()) {
            // A pair prints as the character itself: compare by escapes.
            char buf[16];
            std::snprintf(buf, sizeof buf, "<%04x%04x>", u, s->charCodeAt(p + 1));
            q += buf;
            ++p;
          } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "<%04x>", u);
            q += buf;
          }
        }
        ours += q + "\"";
      } else {
        ours += text(v);
      }
    }
    std::string theirs;
    std::getline(lines, theirs);
    // Node prints non-ASCII characters as they are: bring both to escapes.
    std::string normal;
    for (size_t p = 0; p < theirs.size();) {
      unsigned char b = static_cast<unsigned char>(theirs[p]);
      if (b < 0x80) {
        normal += char(b);
        ++p;
        continue;
      }
      int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      uint32_t cp = b & (0x7F >> n);
      for (int q = 1; q < n; ++q) cp = cp << 6 | (static_cast<unsigned char>(theirs[p + size_t(q)]) & 0x3F);
      char buf[16];
      if (cp > 0xFFFF) {
        cp -= 0x10000;
        std::snprintf(buf, sizeof buf, "<%04x%04x>", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
      } else {
        std::snprintf(buf, sizeof buf, "<%04x>", cp);
      }
      normal += buf;
      p += size_t(n);
    }
    EXPECT_EQ(ours, normal) << "case " << k.how << " of " << k.elements.size() << " elements";
  }
}

}  // namespace
}  // namespace tq
