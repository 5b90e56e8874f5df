// describeTypeJSON, getQualifiedClassName and getQualifiedSuperclassName
// over the builtin types and the typed fixture classes. Trees are compared
// as compact text: {k:v,...} with the keys sorted (a plain object
// enumerates in its table's order), [a,b] for arrays in element order.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "vm/builtins/describe/describe_type.h"
#include "vm/builtins/describe/typed_fixture.h"
#include "vm/core/strings/string.h"

namespace tq {
namespace {

using namespace describe_flags;

class DescribeTypeTest : public ::testing::Test, public testing::TypedWorld {
 protected:
  void SetUp() override {
    std::string m;
    try {
      setUpTyped();
    } catch (const ScriptException& e) {
      m = text(top()->getPublicProperty(e.exception->value(), "message"));
    }
    ASSERT_EQ(m, "");
  }
  void TearDown() override {
    c()->collect(true, false);
    EXPECT_EQ(c()->verifierFailures(), 0u);
    tearDownTyped();
  }

  std::string tree(Atom v) {
    if (atomIsNull(v)) return "null";
    if (atomIsString(v)) return utf8Text(static_cast<String*>(atomPointer(v)));
    if (!atomIsObject(v)) return text(v);
    auto* o = static_cast<ScriptObject*>(atomPointer(v));
    std::string out;
    if (o->toArrayObject()) {
      out = "[";
      for (uint32_t i = 0; i < o->getLengthProperty(); ++i) out += (i ? "," : "") + tree(o->getUintProperty(i));
      return out + "]";
    }
    std::map<std::string, std::string> members;
    for (int32_t i = o->nextNameIndex(0); i > 0; i = o->nextNameIndex(i))
      members[text(o->nextName(i))] = tree(o->nextValue(i));
    out = "{";
    for (const auto& [k, m] : members) out += (out.size() > 1 ? "," : "") + k + ":" + m;
    return out + "}";
  }
  std::string field(Atom v, const char* path) {
    std::string p = path;
    size_t at = 0;
    while (at <= p.size()) {
      size_t dot = p.find('.', at);
      std::string part = p.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
      v = top()->getPublicProperty(v, part.c_str());
      if (dot == std::string::npos) break;
      at = dot + 1;
    }
    return tree(v);
  }
  std::string nameOf(String* s) { return s ? utf8Text(s) : "null"; }
};

constexpr uint32_t kAll = 0x5FF;  // every flag but USE_ITRAITS

TEST_F(DescribeTypeTest, TypedInstanceListsMembersInDeclarationOrderBasesFirst) {
  Atom d = describeTypeJSON(top(), make(1)->toAtom(), kAll & ~kHideNsuriMethods);
  EXPECT_EQ(field(d, "name"), "Square");
  EXPECT_EQ(field(d, "isDynamic"), "false");
  EXPECT_EQ(field(d, "isStatic"), "false");
  EXPECT_EQ(field(d, "traits.bases"), "[Shape,Object]");
  EXPECT_EQ(field(d, "traits.interfaces"), "[]");
  EXPECT_EQ(field(d, "traits.variables"),
            "[{access:readwrite,metadata:[{name:Meta,value:[{key:k,value:v}]}],name:x,type:int,uri:null},"
            "{access:readwrite,metadata:null,name:label,type:*,uri:null},"
            "{access:readonly,metadata:null,name:kind,type:String,uri:null},"
            "{access:readwrite,metadata:[{name:Transient,value:[]}],name:cache,type:int,uri:null},"
            "{access:readwrite,metadata:null,name:z,type:int,uri:urn:extra},"
            "{access:readwrite,metadata:null,name:side,type:int,uri:null}]");
  EXPECT_EQ(field(d, "traits.accessors"),
            "[{access:readonly,declaredBy:Shape,metadata:null,name:area,type:Number,uri:null},"
            "{access:writeonly,declaredBy:Shape,metadata:null,name:sink,type:int,uri:null},"
            "{access:readwrite,declaredBy:Shape,metadata:null,name:both,type:int,uri:null},"
            "{access:readonly,declaredBy:Square,metadata:null,name:diag,type:int,uri:null}]");
  EXPECT_EQ(field(d, "traits.methods"),
            "[{declaredBy:Shape,metadata:null,name:move,parameters:[{optional:false,type:int},"
            "{optional:true,type:String}],returnType:Boolean,uri:null}]");
  EXPECT_EQ(tree(d).substr(0, 52), "{isDynamic:false,isFinal:false,isStatic:false,name:S");
}

TEST_F(DescribeTypeTest, FlagsSelectWhatIsBuilt) {
  Atom shape = make(0)->toAtom();
  EXPECT_EQ(field(describeTypeJSON(top(), shape, kAll & ~kIncludeTraits), "traits"), "null");
  Atom bare = describeTypeJSON(top(), shape, kIncludeTraits);
  EXPECT_EQ(tree(top()->getPublicProperty(bare, "traits")),
            "{accessors:null,bases:null,constructor:null,interfaces:null,metadata:null,methods:null,"
            "variables:null}");
  // Without HIDE_OBJECT, Object's own public members come first; the
  // fixture's Object declares none, so the lists are the same either way.
  EXPECT_EQ(field(describeTypeJSON(top(), shape, kIncludeTraits | kIncludeVariables), "traits.variables"),
            field(describeTypeJSON(top(), shape, kIncludeTraits | kIncludeVariables | kHideObject),
                  "traits.variables"));
  // Metadata only with its flag.
  EXPECT_EQ(field(describeTypeJSON(top(), shape, kIncludeTraits | kIncludeVariables), "traits.variables")
                .find("Meta"),
            std::string::npos);
}

TEST_F(DescribeTypeTest, ConstructorAndEmptyKinds) {
  Atom shapeClass = cls(0)->toAtom();
  Atom d = describeTypeJSON(top(), shapeClass, kAll | kUseITraits);
  EXPECT_EQ(field(d, "isStatic"), "false");
  EXPECT_EQ(field(d, "traits.constructor"), "[{optional:false,type:int},{optional:true,type:String}]");
  // A class with no members and a constructor without parameters.
  Atom plain = describeTypeJSON(top(), cls(2)->toAtom(), kAll | kUseITraits);
  EXPECT_EQ(field(plain, "traits.constructor"), "null");
  EXPECT_EQ(field(plain, "traits.accessors"), "null");
  EXPECT_EQ(field(plain, "traits.methods"), "null");
  EXPECT_EQ(field(plain, "traits.variables"), "null");
  // The class itself: static side.
  Atom statics = describeTypeJSON(top(), shapeClass, kAll);
  EXPECT_EQ(field(statics, "isStatic"), "true");
  EXPECT_EQ(field(statics, "name"), "Shape");
}

TEST_F(DescribeTypeTest, HideNsuriLeavesOutNamespacesBasesUse) {
  Atom d = describeTypeJSON(top(), make(1)->toAtom(), kIncludeTraits | kIncludeVariables | kHideNsuriMethods);
  EXPECT_EQ(field(d, "traits.variables").find("urn:extra"), std::string::npos);
  Atom own = describeTypeJSON(top(), make(0)->toAtom(), kIncludeTraits | kIncludeVariables | kHideNsuriMethods);
  EXPECT_NE(field(own, "traits.variables").find("urn:extra"), std::string::npos) << "its own, not a base's";
}

TEST_F(DescribeTypeTest, NamesOfValues) {
  struct Case {
    Atom value;
    const char* name;
    const char* super;
  } cases[] = {
      {atomFromInt32(5), "int", "Object"},
      {num(5.5), "Number", "Object"},
      {atomFromInt64(int64_t(1) << 28), "Number", "Object"},  // past the small-int range
      {atomFromInt64(-(int64_t(1) << 28)), "int", "Object"},
      {str("s"), "String", "Object"},
      {kTrueAtom, "Boolean", "Object"},
      {kNullObjectAtom, "null", "null"},
      {kUndefinedAtom, "void", "null"},
      {make(1)->toAtom(), "Square", "Shape"},
      {cls(1)->toAtom(), "Square", "Shape"},
      {top()->objectClass()->toAtom(), "Object", "null"},
      {top()->objectClass()->prototype()->toAtom(), "Object", "null"},
      {arr({})->toAtom(), "Array", "Object"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(nameOf(getQualifiedClassName(top(), k.value)), k.name);
    EXPECT_EQ(nameOf(getQualifiedSuperclassName(top(), k.value)), k.super);
  }
  EXPECT_EQ(field(describeTypeJSON(top(), atomFromInt32(5), 0), "name"), "int");
  EXPECT_EQ(field(describeTypeJSON(top(), kUndefinedAtom, 0), "name"), "void");
  EXPECT_TRUE(atomIsNull(describeTypeJSON(top(), make(0)->toAtom(), kUseITraits)))
      << "an instance has no instance type";
}

}  // namespace
}  // namespace tq
