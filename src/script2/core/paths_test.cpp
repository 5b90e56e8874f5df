/*
 * Checks path resolution, the keys of bound variables, frame references, scope chains and variable
 * access on a small clip tree, mostly through tables of cases. Where syntax matters a test sets
 * the script context first, then hands clip objects or timelines of the fake nodes to the
 * functions and compares the returned pointers with those of the expected node. That works because
 * the host keeps one clip object per node and a node's timeline pointer is the node itself.
 * Context, versions, the refused object and scopes stay on the host until changed, so the order of
 * steps within a test matters.
 */
#include "script2/core/paths.h"

#include <algorithm>
#include <climits>
#include <string>

#include "script2/core/lookup.h"
#include "script2/core/test_tree_host.h"

namespace tq::script2 {
namespace {

using testing::FakeNode;
using testing::TreeHost;
using testing::TreeTest;

// The tree is stage > _level0 > a > b, with x beside a and _level1 beside _level0. Since x is not
// below a, "x" and "../x" from a lead to different results.
class PathsTest : public TreeTest {
 protected:
  void SetUp() override {
    TreeTest::SetUp();
    a = tree().add(level0, "a");
    b = tree().add(a, "b");
    x = tree().add(level0, "x");
    level1 = tree().add(stage, "_level1");
    // levelNode searches this list and not the stage's children, so a level root has to be entered
    // in both. _level2 is in neither and resolves to null.
    tree().levels.push_back({1, level1});
  }
  // Version 0 means that no script context exists. Versions 1 to 4 switch on the old syntax, where
  // a dot in a path does not separate clips. host().version is a separate setting that this does
  // not touch.
  void context(int version) {
    host().hasContext = version > 0;
    host().context.version = uint8_t(version);
    host().context.oldSyntax = version > 0 && version < 5;
  }
  Script2Object* obj(FakeNode* n) { return tree().objectOf(n); }
  Script2Timeline* tl(FakeNode* n) { return TreeHost::timeline(n); }
  FakeNode *a, *b, *x, *level1;
};

TEST_F(PathsTest, Grammar) {
  // The 200 bytes contain no separator, yet must resolve in two steps: the first 127 name the clip
  // cut, the remaining 73 its child rest.
  std::string longName(127, 'n');
  FakeNode* cut = tree().add(a, longName.c_str());
  FakeNode* rest = tree().add(cut, std::string(73, 'n').c_str());
  const std::string longPath = longName + std::string(73, 'n');  // cut after 127 bytes
  FakeNode* accented = tree().add(a, "\xc3\xa9t\xc3\xa9");
  FakeNode* colon = tree().add(level0, "t:");
  Script2Value plain = newObject();
  // Through k a path can pass from a plain object into the clip tree; n holds a primitive, which
  // cannot lead on.
  plain.object()->setMember(name("k"), Script2Value::fromObject(rt(), obj(a)));
  plain.object()->setMember(name("n"), num(3));

  // Some rows need a second look: "_levelabc" has no digits and counts as level 0; "x/_level0"
  // jumps to the level from the middle of a path; ".." from level0 gives null although its parent
  // node is stage, the lookup boundary; "_level0/a/b/../x" steps back to a, which has no child x.
  struct Case {
    int context;
    FakeNode* from;
    const char* path;
    FakeNode* want;  // null: no clip
    uint32_t flags;
  } cases[] = {
      {7, b, "/", level0, 0},           {7, b, "_level0/a", a, 0},
      {7, b, "_level0.a", a, 0},        {7, level0, "x/_level0", level0, 0},
      {7, b, "_levelabc", level0, 0},   {7, b, "_level1", level1, 0},
      {7, b, "_level2", nullptr, 0},    {7, level0, "a.b", b, 0},
      {4, level0, "a.b", nullptr, 0},   {4, level0, "a/b", b, 0},
      {7, a, "../x", x, 0},             {7, level0, "..", nullptr, 0},
      {7, b, "_parent", a, 0},          {4, b, "_parent", nullptr, 0},
      {7, b, "_root.a", a, 0},          {7, level0, "/a/b/", b, 0},
      {7, level0, "a:b", b, 0},         {7, level0, "a:b", nullptr, kPathColonIsName},
      {7, level0, ":a", a, 0},          {7, level0, "a.b.c", nullptr, 0},
      {7, a, "_level0.a.b", b, 0},      {7, level0, "A", nullptr, 0},
      {6, level0, "A", a, 0},           {7, level0, "_level0/a/b/../x", nullptr, 0},
      {7, level0, "a.b._parent._parent.x", x, 0},
      {7, a, longPath.c_str(), rest, 0},
      // Special names in any case before version 7, exactly from it.
      {6, b, "_ROOT.a", a, 0},          {7, b, "_ROOT.a", nullptr, 0},
      {6, b, "_Parent", a, 0},          {7, b, "_Parent", nullptr, 0},
      // Leading colons are skipped; one before '/' is part of the name.
      {7, level0, "::a", a, 0},         {7, level0, "a::b", b, 0},
      {7, level0, "t:/", colon, 0},     {7, level0, "a.\xc3\xa9t\xc3\xa9", accented, 0},
  };
  for (const Case& k : cases) {
    context(k.context);
    // Both versions move together in this table; the _global checks at the end of the test set
    // them apart.
    host().version = k.context == 4 ? 4 : k.context == 6 ? 6 : 7;
    Script2Object* got = resolveTargetPath(rt(), obj(k.from), k.path, k.flags);
    // obj() reads the node it is given, so a null want has to become a null object here.
    EXPECT_EQ(got, k.want ? obj(k.want) : nullptr)
        << "'" << k.path << "' from " << k.from->name << " ctx " << k.context;
  }
  // A plain base: members lead on; a primitive member ends with a warning.
  context(7);
  EXPECT_EQ(resolveTargetPath(rt(), plain.object(), "k.b", 0), obj(b));
  // The table above may have left warnings of its own, so only the growth by one is checked.
  size_t warnings = host().warnings.size();
  EXPECT_EQ(resolveTargetPath(rt(), plain.object(), "n", 0), nullptr);
  EXPECT_EQ(host().warnings.size(), warnings + 1);
  // The member k that led to b above is not consulted under this flag, and a plain object has no
  // child clips to search instead.
  EXPECT_EQ(resolveTargetPath(rt(), plain.object(), "k", kPathClipsOnly), nullptr);
  // _global only for code above version 5.
  EXPECT_EQ(resolveTargetPath(rt(), obj(a), "_global", 0), tree().globalObject(true));
  EXPECT_EQ(resolveTargetPath(rt(), obj(a), "_GLOBAL", 0), nullptr);
  context(6);
  host().version = 6;
  EXPECT_EQ(resolveTargetPath(rt(), obj(a), "_GLOBAL", 0), tree().globalObject(true));
  // Only the context drops to 5 while host().version stays 6, so it is the context's version that
  // hides _global.
  context(5);
  host().version = 6;
  EXPECT_EQ(resolveTargetPath(rt(), obj(a), "_global", 0), nullptr);
}

TEST_F(PathsTest, TargetTimelines) {
  context(7);
  // With a null base the search starts at the context root, which the fixture sets to level0.
  EXPECT_EQ(findTargetTimeline(rt(), nullptr, "a.b"), tl(b));
  EXPECT_EQ(findTargetTimeline(rt(), nullptr, ""), nullptr);
  // The path still finds b; the null comes from the access check on b's object. The refusal is
  // lifted afterwards because the host keeps it for the calls that follow.
  host().refused = obj(b);
  EXPECT_EQ(findTargetTimelineChecked(rt(), tl(level0), "a.b"), nullptr);
  host().refused = nullptr;
  const char* name = nullptr;
  // The text is cut at its last dot: "a.b" gives the timeline, and name points at the "v" inside
  // the same text.
  EXPECT_EQ(splitTargetAndName(rt(), "a.b.v", nullptr, &name), tl(b));
  EXPECT_STREQ(name, "v");
  context(4);
  // Old syntax takes the dot before "scroll" as a separator (index 1), but not the one in "a.b",
  // hence -1. In "a.b:c" the colon at index 3 wins.
  EXPECT_EQ(findVariableSeparator(rt(), "t.scroll"), 1);
  EXPECT_EQ(findVariableSeparator(rt(), "a.b:c"), 3);
  EXPECT_EQ(findVariableSeparator(rt(), "a.b"), -1);
  context(7);
  // New syntax takes whichever of '.' and ':' comes last, here the dot at index 3 and not the
  // colon at 1.
  EXPECT_EQ(findVariableSeparator(rt(), "a:b.c"), 3);
}

// The keys bound text fields are filed under: a resolved target gives the
// clip's own path; one that names no clip, the textual form.
TEST_F(PathsTest, TextFieldVariablePaths) {
  // A found target is keyed by where the clip really is, so "/a:label" asked from b and "label"
  // asked from a share one key. "nowhere.v" shows the fallback starting at level 0: the base a
  // does not appear in its key.
  struct Case {
    int context;
    FakeNode* from;
    const char* text;
    const char* want;
  } cases[] = {
      {7, a, "label", "_level0/a:label"},
      {7, b, "/a:label", "_level0/a:label"},
      {7, level0, "v", "_level0:v"},
      {7, b, "_root.v", "_level0:v"},
      {7, b, "_parent.v", "_level0/a:v"},
      {7, level1, "v", "_level1:v"},
      {7, b, "_level1:v", "_level1:v"},
      // No clip "nowhere": the textual form from level 0.
      {7, a, "nowhere.v", "_level0/nowhere:v"},
      {7, a, "nowhere..v", "_level0:v"},  // ".." drops the name before it
      {7, a, "", ""},
  };
  for (const Case& k : cases) {
    context(k.context);
    EXPECT_EQ(textFieldVariablePath(rt(), tl(k.from), k.text), k.want) << k.text;
  }
  // These call the textual form directly, so clips such as menu or _level3 need not exist. Under
  // version 4 "_parent.x" stays whole as the variable's name, while "../x" still steps up from b
  // to a.
  struct Norm {
    int context;
    FakeNode* from;  // null: no clip
    const char* path;
    const char* want;
  } forms[] = {
      {6, nullptr, "_global.x", "_global:x"},
      {5, nullptr, "_global.x", "_level0/_global:x"},
      {7, a, "_parent.x", "_level0:x"},
      {7, b, "x", "_level0/a/b:x"},
      {7, b, "/menu:label", "_level0/menu:label"},
      {7, b, "/a.b:c", "_level0/a.b:c"},  // absolute: no dot separators
      {4, b, "_parent.x", "_level0/a/b:_parent.x"},
      {4, b, "../x", "_level0/a:x"},
      {7, a, "_level3.m.v", "_level3/m:v"},
      {7, a, "q._level3.v", "_level0/a/q/_level3:v"},  // a level only first
      {7, a, "::v", "_level0/a:v"},
      {7, a, "m:/v", "_level0/a/m::v"},  // a ':' before '/' is a character
  };
  for (const Norm& k : forms) {
    context(k.context);
    EXPECT_EQ(normaliseVariablePath(rt(), k.from ? tl(k.from) : nullptr, k.path), k.want) << k.path;
  }
  context(7);
  std::string many;
  // 300 clip names overrun the limit of 256 components, and the final run of 130 bytes is longer
  // than one component may be.
  for (int i = 0; i < 300; ++i) many += "c/";
  many += std::string(130, 'n');
  const std::string got = normaliseVariablePath(rt(), nullptr, many.c_str());
  // A '/' stands before each clip name, so 255 of them plus the level in front make 256.
  EXPECT_EQ(std::count(got.begin(), got.end(), '/') + 1, 256) << "256 components kept";
}

TEST_F(PathsTest, FrameSpecs) {
  // A label's frame is already 0-based and comes back as 7, whereas a frame number is 1-based:
  // "12" gives 11.
  b->labels.push_back({"start", 7});
  struct Case {
    const char* text;
    FakeNode* base;
    FakeNode* target;
    int32_t frame;
  } cases[] = {
      {"12", a, a, 11},           {"/a:5", b, a, 4},         {"a.b:start", level0, b, 7},
      {"0", a, nullptr, 0},       {"a.b:nope", level0, nullptr, 0},
      {"-2147483648", a, nullptr, 0},  // the number - 1 must not wrap round
      {"2147483647", a, a, 2147483646},
  };
  context(7);
  for (const Case& k : cases) {
    // The value -99 is no expected frame, so a call that finds the timeline but leaves the frame
    // unset fails the comparison.
    int32_t frame = -99;
    Script2Timeline* t = resolveFrameSpec(rt(), k.text, tl(k.base), &frame);
    EXPECT_EQ(t, k.target ? tl(k.target) : nullptr) << k.text;
    if (k.target) {
      EXPECT_EQ(frame, k.frame) << k.text;
    }
  }
}

TEST_F(PathsTest, ScopeChains) {
  ScopeChain chain;
  buildScopeChain(rt(), tl(a), &chain);
  ASSERT_EQ(chain.count, 2);
  EXPECT_EQ(chain.at(0), obj(a));
  EXPECT_EQ(chain.at(1), tree().globalObject(true));
  context(4);
  // The same chain is filled again: the count goes from 2 to 1, so building starts over and does
  // not append. Under version 4 the global object is left out.
  buildScopeChain(rt(), tl(a), &chain);
  EXPECT_EQ(chain.count, 1);
  context(7);
  Script2Value with = newObject();
  // The list names x in second-to-last place, but the chain is built for a, so a must replace it
  // there.
  tree().setScopes({with.object(), obj(x), tree().globalObject(true)});
  buildScopeChain(rt(), tl(a), &chain);
  ASSERT_EQ(chain.count, 3);
  EXPECT_EQ(chain.at(0), with.object());
  EXPECT_EQ(chain.at(1), obj(a));  // the second-to-last is the base's object
}

TEST_F(PathsTest, Variables) {
  context(7);
  Script2Object* global = tree().globalObject(true);
  global->setMember(name("x"), num(1));
  // The default chain stores on the base clip even when _global has x.
  setVariable(rt(), tl(a), name("x"), num(2));
  EXPECT_EQ(get(obj(a), "x").doubleValue(), 2.0);
  EXPECT_EQ(get(global, "x").doubleValue(), 1.0);
  Script2Value out;
  // The chain goes from b straight to _global. The parent a holds x = 2 by now, and reading 2
  // would mean that parents are searched.
  ASSERT_TRUE(getVariable(rt(), tl(b), name("x"), &out, nullptr, 0));
  EXPECT_EQ(out.doubleValue(), 1.0);  // b has none: _global answers

  // Paths.
  setVariable(rt(), tl(level0), name("/a/b:v"), num(5));
  EXPECT_EQ(get(obj(b), "v").doubleValue(), 5.0);
  ASSERT_TRUE(getVariable(rt(), tl(level0), name("a.b.v"), &out, nullptr, 0));
  EXPECT_EQ(out.doubleValue(), 5.0);
  // Without a colon the whole slash path names a clip, and the variable's value is that clip
  // itself.
  ASSERT_TRUE(getVariable(rt(), tl(level0), name("/a/b"), &out, nullptr, 0));
  EXPECT_EQ(toObject(rt(), out), obj(b));
  EXPECT_FALSE(getVariable(rt(), tl(level0), name(".v"), &out, nullptr, 0));
  char* t = getVariableText(rt(), tl(level0), "a.b.v");
  EXPECT_STREQ(t, "5");
  std::free(t);

  // A with-scope object that has y takes the store.
  Script2Value with = newObject();
  with.object()->setMember(name("y"), num(0));
  tree().setScopes({with.object(), obj(a), global});
  // The scopes are tried in order and with already has y, so the store ends there and a gets no
  // member.
  setVariable(rt(), tl(a), name("y"), num(9));
  EXPECT_EQ(get(with.object(), "y").doubleValue(), 9.0);
  EXPECT_EQ(get(obj(a), "y").kind(), kKindUndefined);
  // Turns the scope list off again, so the stores below use the default chain of a.
  tree().scopeCount = -1;

  // Clip properties go to the host; scroll of a bound field saturates.
  tree().boundObject = obj(a);
  // Scripts count scroll lines from 1 and the host from 0, so 3 arrives as 2. The lowest integer
  // has to stay put, since subtracting 1 would wrap it round to the largest.
  setVariable(rt(), tl(a), name("scroll"), num(-2147483648.0));
  EXPECT_EQ(tree().scrollSet, INT32_MIN);
  setVariable(rt(), tl(a), name("scroll"), num(3));
  EXPECT_EQ(tree().scrollSet, 2);
  // The host's 0-based maximum of 9 reads as 10.
  ASSERT_TRUE(getVariable(rt(), tl(a), name("maxscroll"), &out, nullptr, 0));
  EXPECT_EQ(out.doubleValue(), 10.0);
  setVariableText(rt(), tl(a), "w", "text");
  EXPECT_EQ(text(get(obj(a), "w")), "text");
}

}  // namespace
}  // namespace tq::script2
