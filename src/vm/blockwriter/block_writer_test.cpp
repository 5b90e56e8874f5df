/*
 * Tests the pool builder and the block writer from three sides. A golden block compares the output
 * with bytes assembled by hand, and a separate decoder reads richer blocks back so that values,
 * counts and offsets can be compared with what was written. The remaining tests produce malformed
 * blocks and look at single byte ranges through BlockLayout. Many expected numbers are pool
 * indexes, which follow from the order in which constants are first added, so moving a pool call
 * in a test can change its expectations.
 */
#include "vm/blockwriter/block_writer.h"

#include <bit>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace tq::blockwriter {
namespace {

namespace mf = method_flags;
namespace ta = trait_attrs;

// ---------------------------------------------------------------------------
// An independent decoder of the block format, written from the format's
// description and not from the writer: it walks every table in order and
// records where each section and entry starts. Running it over a block proves
// the counts and the layout the writer reports are consistent with each
// other. Flags that the writer adds by itself (optional values, parameter
// names, protected namespace, trait metadata) are folded back so decoded
// descriptions compare equal to the ones written.

struct Multiname {
  // Kept as a raw byte, since it is checked against the known kinds only while decoding.
  uint8_t kind = 0;
  // The numbers after the kind byte, in the order read. For a type name they are the base, the
  // parameter count and the parameters, so one parameter gives three fields.
  std::vector<uint32_t> fields;
  bool operator==(const Multiname&) const = default;
};

// The contents of a block, one vector per table. Pool vectors leave out the implicit entry, so
// pool index 4 is element 3; in the other tables index and element agree.
struct Decoded {
  Version version;
  std::vector<int32_t> ints;
  std::vector<uint32_t> uints;
  // Held as bit patterns, because comparing doubles would treat -0.0 and 0.0 as equal and a NaN as
  // unequal to itself.
  std::vector<uint64_t> doubleBits;
  std::vector<uint32_t> floatBits;
  std::vector<std::string> strings;
  std::vector<std::pair<uint8_t, uint32_t>> namespaces;
  std::vector<std::vector<uint32_t>> namespaceSets;
  std::vector<Multiname> multinames;
  std::vector<MethodDesc> methods;
  std::vector<MetadataDesc> metadata;
  std::vector<ClassDesc> classes;
  std::vector<ScriptDesc> scripts;
  std::vector<BodyDesc> bodies;
  // Filled in from the decoder's own reading positions, never from the writer, so comparing the
  // two layouts is a real check.
  BlockLayout layout;
};

// Reads front to back with one position, so an object serves for a single run(). It keeps a
// reference to the block, which must outlive it.
class Decoder {
 public:
  explicit Decoder(const Bytes& b) : b_(b) {}

  // The order of the calls is the order of the sections. The version has to come first, since it
  // decides whether floats and exception names are present.
  Decoded run() {
    Decoded d;
    begin(d, Section::Version);
    d.version.minor = u16();
    d.version.major = u16();
    // Signed values travel as their 32-bit pattern: -5 is read as 0xFFFFFFFB and the cast brings
    // the sign back.
    pool(d, Section::Ints, [&] { d.ints.push_back(static_cast<int32_t>(u30())); });
    pool(d, Section::Uints, [&] { d.uints.push_back(u30()); });
    pool(d, Section::Doubles, [&] { d.doubleBits.push_back(fixed(8)); });
    // Marks the start even when there is no pool, because the writer reports one for an absent
    // float pool too. With a pool, countOf() records the same position again.
    begin(d, Section::Floats);
    if (d.version.hasFloatPool()) {
      pool(d, Section::Floats, [&] { d.floatBits.push_back(static_cast<uint32_t>(fixed(4))); });
    }
    pool(d, Section::Strings, [&] {
      const uint32_t n = u30();
      // Checked before the iterators are formed, so a length larger than the remaining bytes
      // throws instead of reaching past the buffer.
      need(n);
      d.strings.emplace_back(b_.begin() + pos_, b_.begin() + pos_ + n);
      pos_ += n;
    });
    pool(d, Section::Namespaces, [&] {
      const uint8_t kind = u8();
      d.namespaces.emplace_back(kind, u30());
    });
    pool(d, Section::NamespaceSets, [&] {
      std::vector<uint32_t> set(u30());
      for (auto& n : set) n = u30();
      d.namespaceSets.push_back(set);
    });
    pool(d, Section::Multinames, [&] { d.multinames.push_back(multiname()); });
    table(d, Section::Methods, countOf(d, Section::Methods),
          [&] { d.methods.push_back(method()); });
    table(d, Section::Metadata, countOf(d, Section::Metadata), [&] {
      MetadataDesc m(u30());
      // The pair count is read first and sizes the list; the loop then fills each pair in place.
      m.items.resize(u30());
      for (auto& [k, v] : m.items) {
        k = u30();
        v = u30();
      }
      d.metadata.push_back(m);
    });
    // Read once and used for two sections, as the class entries have no count of their own.
    const uint32_t classCount = countOf(d, Section::Instances);
    table(d, Section::Instances, classCount, [&] { d.classes.push_back(instance()); });
    begin(d, Section::Classes);
    // Completes the descriptions begun by instance(): class entry i supplies the initializer and
    // traits of class i. The loop cannot go through countOf(), which would consume the first
    // entry's initializer as a count.
    for (uint32_t i = 0; i < classCount; ++i) {
      entry(d, Section::Classes);
      d.classes[i].classInit = u30();
      d.classes[i].classTraits = traits();
    }
    table(d, Section::Scripts, countOf(d, Section::Scripts), [&] {
      ScriptDesc s(u30());
      s.traits = traits();
      d.scripts.push_back(s);
    });
    table(d, Section::Bodies, countOf(d, Section::Bodies),
          [&] { d.bodies.push_back(body(d.version)); });
    d.layout.size = pos_;
    // Catches counts that are too small: entries left unread at the end would otherwise pass
    // unnoticed.
    if (pos_ != b_.size()) throw std::runtime_error("bytes after the last body");
    return d;
  }

 private:
  // Every read goes through this check before touching the buffer, so a truncated block ends in
  // std::out_of_range. The tests of damaged blocks depend on that.
  void need(size_t n) {
    if (pos_ + n > b_.size()) throw std::out_of_range("read past the end of the block");
  }
  uint8_t u8() {
    need(1);
    return b_[pos_++];
  }
  uint16_t u16() {
    // Low byte first. The separate statement fixes the order of the two reads, which operands of
    // one expression would not guarantee.
    const uint16_t lo = u8();
    return static_cast<uint16_t>(lo | (u8() << 8));
  }
  // Reads seven bits per byte, lowest group first, until a byte without the high bit. For 300 the
  // bytes are 0xAC 0x02: 0x2C is 44, plus 2 << 7 is 256. At most five bytes are taken, and since
  // the result is not masked to 30 bits, full 32-bit values such as 0xFFFFFFFF come through.
  uint32_t u30() {
    uint32_t v = 0;
    for (int shift = 0; shift < 35; shift += 7) {
      const uint8_t byte = u8();
      v |= static_cast<uint32_t>(byte & 0x7F) << shift;
      if (!(byte & 0x80)) break;
    }
    return v;
  }
  // Little-endian, n bytes: 00 00 80 3F becomes 0x3F800000, the bits of 1.0f.
  uint64_t fixed(int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint64_t{u8()} << (8 * i);
    return v;
  }
  void begin(Decoded& d, Section s) { d.layout.sectionStart[static_cast<size_t>(s)] = pos_; }
  // Must run before the entry is read, while the position still points at its first byte.
  void entry(Decoded& d, Section s) { d.layout.entryStart[static_cast<size_t>(s)].push_back(pos_); }
  // Starts at 1 because the count includes the implicit entry. Counts 0 and 1 both mean that no
  // entry follows, and a count of 6 means five.
  template <typename F>
  void pool(Decoded& d, Section s, F readEntry) {
    const uint32_t n = countOf(d, s);
    for (uint32_t i = 1; i < n; ++i) {
      entry(d, s);
      readEntry();
    }
  }
  // Also records the section start, so it must be called exactly where the count stands.
  uint32_t countOf(Decoded& d, Section s) {
    begin(d, s);
    return u30();
  }
  // The count is passed in rather than read here, which lets run() keep the class count for the
  // second class section.
  template <typename F>
  void table(Decoded& d, Section s, uint32_t n, F readEntry) {
    for (uint32_t i = 0; i < n; ++i) {
      entry(d, s);
      readEntry();
    }
  }

  Multiname multiname() {
    Multiname m;
    m.kind = u8();
    switch (static_cast<MultinameKind>(m.kind)) {
      case MultinameKind::QName:
      case MultinameKind::QNameA:
      case MultinameKind::Multiname:
      case MultinameKind::MultinameA:
        // The reads in a braced list are made from left to right, so the fields keep their order
        // in the block.
        m.fields = {u30(), u30()};
        break;
      case MultinameKind::RTQName:
      case MultinameKind::RTQNameA:
      case MultinameKind::MultinameL:
      case MultinameKind::MultinameLA:
        m.fields = {u30()};
        break;
      case MultinameKind::RTQNameL:
      // The late forms without a namespace set consist of the kind byte alone.
      case MultinameKind::RTQNameLA:
        break;
      case MultinameKind::TypeName: {
        m.fields = {u30()};
        const uint32_t n = u30();
        // The count is kept as a field, so a mismatch between it and the parameters shows up in a
        // comparison.
        m.fields.push_back(n);
        for (uint32_t i = 0; i < n; ++i) m.fields.push_back(u30());
        break;
      }
      default:
        // The length of an unknown entry cannot be told, so reading on would misinterpret
        // everything after it.
        throw std::runtime_error("unknown multiname kind " + std::to_string(m.kind));
    }
    return m;
  }

  MethodDesc method() {
    MethodDesc m;
    m.paramTypes.resize(u30());
    m.returnType = u30();
    for (auto& t : m.paramTypes) t = u30();
    m.name = u30();
    m.flags = u8();
    if (m.flags & mf::kHasOptional) {
      m.optionalValues.resize(u30());
      for (auto& v : m.optionalValues) {
        v.index = u30();
        v.kind = static_cast<ValueKind>(u8());
      }
      // The flag is cleared only if values were found. A flag that stands with a count of 0 stays
      // in the result, which keeps hand-set flags distinguishable from added ones.
      if (!m.optionalValues.empty()) m.flags &= ~mf::kHasOptional;
    }
    if (m.flags & mf::kHasParamNames) {
      // The block stores no count for the names; there is one for each parameter.
      m.paramNames.resize(m.paramTypes.size());
      for (auto& n : m.paramNames) n = u30();
      if (!m.paramNames.empty()) m.flags &= ~mf::kHasParamNames;
    }
    return m;
  }

  // Reads the list form shared by instances, classes, scripts and bodies. Splitting the kind byte
  // into four low and four high bits undoes the OR made by the writer.
  std::vector<Trait> traits() {
    std::vector<Trait> out(u30());
    for (Trait& t : out) {
      t.name = u30();
      const uint8_t kindByte = u8();
      t.kind = static_cast<TraitKind>(kindByte & 0x0F);
      t.attrs = kindByte & 0xF0;
      switch (t.kind) {
        case TraitKind::Slot:
        case TraitKind::Const:
          t.id = u30();
          t.type = u30();
          t.value.index = u30();
          // With index 0 no kind byte follows, and the default kind stays in place, just as in a
          // Trait made without a value.
          if (t.value.index != kNone) t.value.kind = static_cast<ValueKind>(u8());
          break;
        case TraitKind::Method:
        case TraitKind::Getter:
        case TraitKind::Setter:
        case TraitKind::Class:
        case TraitKind::Function:
          t.id = u30();
          t.index = u30();
          break;
        default:
          // Stricter than the writer, which accepts any kind and writes no fields for those it
          // does not know.
          throw std::runtime_error("unknown trait kind");
      }
      if (kindByte & ta::kMetadata) {
        t.metadata.resize(u30());
        for (auto& m : t.metadata) m = u30();
        // An empty list leaves the bit in attrs, so that a bit set by hand is not lost.
        if (!t.metadata.empty()) t.attrs &= ~ta::kMetadata;
      }
    }
    return out;
  }

  // Reads the first half of a class. classInit and classTraits keep their defaults until run()
  // reaches the class section.
  ClassDesc instance() {
    ClassDesc c;
    c.name = u30();
    c.base = u30();
    c.flags = u8();
    if (c.flags & instance_flags::kProtectedNs) {
      c.protectedNs = u30();
      // A flag with namespace index 0 is left standing, as it can only have been set by hand.
      if (c.protectedNs != kNone) c.flags &= ~instance_flags::kProtectedNs;
    }
    c.interfaces.resize(u30());
    for (auto& i : c.interfaces) i = u30();
    c.instanceInit = u30();
    c.instanceTraits = traits();
    return c;
  }

  // Needs the version because exception entries have four or five numbers depending on it; a wrong
  // choice would put every later read out of step.
  BodyDesc body(Version v) {
    BodyDesc b;
    b.method = u30();
    b.maxStack = u30();
    b.localCount = u30();
    b.initScopeDepth = u30();
    b.maxScopeDepth = u30();
    const uint32_t n = u30();
    need(n);
    b.code.assign(b_.begin() + pos_, b_.begin() + pos_ + n);
    pos_ += n;
    b.exceptions.resize(u30());
    for (auto& x : b.exceptions) {
      x.from = u30();
      x.to = u30();
      x.target = u30();
      x.type = u30();
      if (v.hasExceptionNames()) x.name = u30();
    }
    b.traits = traits();
    return b;
  }

  const Bytes& b_;
  size_t pos_ = 0;
};

Decoded decode(const Bytes& block) {
  return Decoder(block).run();
}

// ---------------------------------------------------------------------------

TEST(ConstantPoolBuilder, InternsEqualEntriesAndNeverReturnsIndexZero) {
  ConstantPoolBuilder p;
  const uint32_t empty = p.string("");
  // The namespace and multiname tests below rely on this: an empty URI refers to a stored string,
  // while index 0 means that there is none.
  EXPECT_EQ(empty, 1u) << "the empty string gets a real entry";
  EXPECT_EQ(p.string("a"), 2u);
  EXPECT_EQ(p.string("a"), 2u);
  EXPECT_EQ(p.string(""), empty);

  EXPECT_EQ(p.intConstant(0), 1u) << "0 is not folded into the implicit entry";
  EXPECT_EQ(p.intConstant(-1), 2u);
  EXPECT_EQ(p.intConstant(0), 1u);
  EXPECT_EQ(p.uintConstant(0xFFFFFFFFu), 1u);
  EXPECT_EQ(p.uintConstant(0xFFFFFFFFu), 1u);

  // Doubles by bits: -0.0 is not 0.0, a NaN is itself.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const uint32_t zero = p.doubleConstant(0.0);
  EXPECT_NE(p.doubleConstant(-0.0), zero);
  EXPECT_EQ(p.doubleConstant(nan), p.doubleConstant(nan));
  EXPECT_EQ(p.floatConstant(1.5f), p.floatConstant(1.5f));

  // Namespaces by (kind, uri); the same URI under another kind is another
  // entry; private namespaces are never shared.
  const uint32_t pub = p.packageNamespace();
  EXPECT_EQ(p.ns(NamespaceKind::Package, ""), pub);
  EXPECT_NE(p.ns(NamespaceKind::PackageInternal, ""), pub);
  // Equal kind and URI would intern for any other kind used here, but each private request makes a
  // new entry.
  const uint32_t priv = p.ns(NamespaceKind::Private, "");
  EXPECT_NE(p.ns(NamespaceKind::Private, ""), priv);

  const uint32_t set = p.namespaceSet({pub, priv});
  EXPECT_EQ(p.namespaceSet({pub, priv}), set);
  EXPECT_NE(p.namespaceSet({priv, pub}), set) << "order matters";

  // Multinames: equal fields share, the attribute form and other kinds do not.
  const uint32_t x = p.qname(pub, "x");
  EXPECT_EQ(p.publicName("x"), x);
  EXPECT_NE(p.qname(pub, "x", true), x);
  EXPECT_NE(p.multiname(p.string("x"), set), x);
  EXPECT_EQ(p.rtqnameLate(), p.rtqnameLate());
  EXPECT_NE(p.rtqnameLate(true), p.rtqnameLate());
  const uint32_t vec = p.publicName("Vector");
  // The overload for a single parameter has to build the same entry as the one taking a list, so
  // both intern to one index.
  EXPECT_EQ(p.typeName(vec, x), p.typeName(vec, std::vector<uint32_t>{x}));

  // Raw entries are appended even when equal to an interned one.
  Bytes qnameBytes = p.entries(Section::Multinames)[x - 1];
  EXPECT_NE(p.addRawEntry(Section::Multinames, qnameBytes), x);
  // Adding the raw copy must not redirect lookups: the interned entry still answers with its first
  // index.
  EXPECT_EQ(p.qname(pub, "x"), x);
  EXPECT_THROW(p.addRawEntry(Section::Methods, {}), std::invalid_argument);
}

// One class Foo with a slot x:int = 7 and a method run(int):int, plus the
// script that defines Foo, assembled by hand.
TEST(BlockWriter, GoldenBlockWithOneClass) {
  BlockWriter w;
  auto& p = w.pool();
  // The first public name brings in the package namespace and with it the empty string, so the
  // strings are \"\" 1, \"Foo\" 2, \"int\" 3, \"x\" 4 and \"run\" 5, and the four names become
  // multinames 1 to 4.
  const uint32_t foo = p.publicName("Foo");
  const uint32_t intType = p.publicName("int");
  const uint32_t x = p.publicName("x");
  const uint32_t runName = p.publicName("run");
  const uint32_t seven = p.intConstant(7);
  const uint32_t iinit = w.addMethod(MethodDesc());
  const uint32_t cinit = w.addMethod(MethodDesc());
  // The string \"run\" already exists through the qualified name, so the method reuses index 5 and
  // the string count stays at 6.
  const uint32_t run =
      w.addMethod(MethodDesc().params({intType}).returns(intType).named(p.string("run")));
  const uint32_t sinit = w.addMethod(MethodDesc());
  const uint32_t cls =
      w.addClass(ClassDesc(foo, iinit, cinit)
                     .withFlags(instance_flags::kSealed)
                     .instanceTrait(Trait::slot(x, 1, intType, {seven, ValueKind::Int}))
                     .instanceTrait(Trait::method(runName, run)));
  w.addScript(ScriptDesc(sinit).trait(Trait::classSlot(foo, 1, cls)));
  w.addBody(BodyDesc(iinit, {0xD0, 0x30, 0x47}));
  w.addBody(BodyDesc(cinit, {0x47}));
  // Sets two locals instead of the default one, which is the third byte of this body in the
  // expected block.
  w.addBody(BodyDesc(run, {0xD1, 0x48}).limits(1, 2, 0, 1));
  w.addBody(BodyDesc(sinit, {0x47}));

  // clang-format off
  const Bytes expected = {
      0x10, 0x00, 0x2E, 0x00,  // version 46.16
      0x02, 0x07,              // ints: 7
      0x00,                    // uints
      0x00,                    // doubles
      0x06,                    // strings: "", "Foo", "int", "x", "run"
      0x00, 0x03, 'F', 'o', 'o', 0x03, 'i', 'n', 't', 0x01, 'x', 0x03, 'r', 'u', 'n',
      0x02, 0x16, 0x01,        // namespaces: package ""
      0x00,                    // namespace sets
      0x05,                    // multinames: Foo, int, x, run
      0x07, 0x01, 0x02, 0x07, 0x01, 0x03, 0x07, 0x01, 0x04, 0x07, 0x01, 0x05,
      0x04,                          // methods
      0x00, 0x00, 0x00, 0x00,        // 0: instance initializer
      0x00, 0x00, 0x00, 0x00,        // 1: class initializer
      0x01, 0x02, 0x02, 0x05, 0x00,  // 2: run(int):int
      0x00, 0x00, 0x00, 0x00,        // 3: script initializer
      0x00,                          // metadata
      0x01,                          // classes
      0x01, 0x00, 0x01, 0x00, 0x00,  // instance Foo, no base, sealed, no interfaces, init 0
      0x02,                          // two traits
      0x03, 0x00, 0x01, 0x02, 0x01, 0x03,  // slot x, id 1, int, value 1 (int)
      0x04, 0x01, 0x00, 0x02,              // method run, disp 0, method 2
      0x01, 0x00,                          // class: init 1, no traits
      0x01,                                // scripts
      0x03, 0x01, 0x01, 0x04, 0x01, 0x00,  // init 3, class trait Foo slot 1 class 0
      0x04,                                // bodies: method, limits, code, exceptions, traits
      0x00, 0x01, 0x01, 0x00, 0x01, 0x03, 0xD0, 0x30, 0x47, 0x00, 0x00,
      0x01, 0x01, 0x01, 0x00, 0x01, 0x01, 0x47, 0x00, 0x00,
      0x02, 0x01, 0x02, 0x00, 0x01, 0x02, 0xD1, 0x48, 0x00, 0x00,
      0x03, 0x01, 0x01, 0x00, 0x01, 0x01, 0x47, 0x00, 0x00,
  };
  // clang-format on
  EXPECT_EQ(w.finish(), expected);
}

// A block using every kind of entry, read back by the independent decoder.
BlockWriter richBlock(Version version) {
  // The order of the pool calls below is part of the test: the expected vectors in the reading
  // test spell out the resulting indexes.
  BlockWriter w(version);
  auto& p = w.pool();
  p.intConstant(-5);
  p.intConstant(std::numeric_limits<int32_t>::min());
  p.uintConstant(0xFFFFFFFFu);
  p.doubleConstant(-0.0);
  p.doubleConstant(1e300);
  // Without this condition finish() would throw for the versions that have no float pool.
  if (version.hasFloatPool()) p.floatConstant(2.5f);

  const uint32_t pub = p.packageNamespace();
  // The initializers run in order, so these become namespaces 2 to 8 after the public one. The
  // last is given no URI at all, as opposed to an empty one.
  const uint32_t kinds[] = {
      p.ns(NamespaceKind::Private, "P"),         p.ns(NamespaceKind::Namespace, "urn:x"),
      p.ns(NamespaceKind::PackageInternal, "a"), p.ns(NamespaceKind::Protected, "A"),
      p.ns(NamespaceKind::Explicit, "e"),        p.ns(NamespaceKind::StaticProtected, "A$"),
      p.ns(NamespaceKind::Namespace, kNone),
  };
  // Written as {1, 2, 4}: the public namespace, then the first and third of the list above.
  const uint32_t set = p.namespaceSet({pub, kinds[0], kinds[2]});
  const uint32_t name = p.string("n");
  const uint32_t foo = p.publicName("Foo");
  const uint32_t iface = p.qname(kinds[1], "IThing");
  const uint32_t vec = p.publicName("Vector");
  const uint32_t intType = p.publicName("int");
  // These calls are made for the entries alone. Together with the four names before them and the
  // type name after them they fill multinames 1 to 14 and use each kind once or more.
  p.qname(pub, name, true);
  p.rtqname(name);
  p.rtqname(name, true);
  p.rtqnameLate();
  p.rtqnameLate(true);
  p.multiname(name, set);
  p.multiname(name, set, true);
  p.multinameLate(set);
  p.multinameLate(set, true);
  const uint32_t vecInt = p.typeName(vec, intType);

  const uint32_t m0 = w.addMethod(MethodDesc());
  // Three parameters with two defaults, so the two lists differ in length. The constant 3 becomes
  // the third int, after -5 and the minimum.
  const uint32_t m1 = w.addMethod(
      MethodDesc()
          .params({intType, vecInt, kNone})
          .returns(intType)
          .named(p.string("f"))
          .withFlags(mf::kNeedActivation | mf::kSetDxns)
          .defaults({{p.intConstant(3), ValueKind::Int}, DefaultValue::of(ValueKind::Null)})
          .names({p.string("a"), p.string("b"), p.string("c")}));
  const uint32_t m2 = w.addMethod(MethodDesc().withFlags(mf::kNeedRest | mf::kNative));
  const uint32_t meta = w.addMetadata(MetadataDesc(p.string("Event"), {{kNone, p.string("v")}}));
  w.addMetadata(MetadataDesc(p.string("ExecPolicy"), {{p.string("OSR"), p.string("10")}}));

  // The interface is added first and is class 0, so Foo is class 1, the number given to its class
  // slot in the script below.
  w.addClass(ClassDesc(iface, m0, m0).withFlags(instance_flags::kInterface));
  w.addClass(ClassDesc(foo, m1, m2)
                 .extends(p.publicName("Object"))
                 .withFlags(instance_flags::kFinal)
                 .protectedNamespace(kinds[3])
                 .implements({iface})
                 .instanceTrait(Trait::slot(p.publicName("s"), 1))
                 .instanceTrait(Trait::constant(p.publicName("k"), 2, intType,
                                                {p.intConstant(-5), ValueKind::Int}))
                 .instanceTrait(Trait::method(p.publicName("m"), m1, 3).withAttrs(ta::kFinal))
                 .instanceTrait(Trait::getter(p.publicName("g"), m2).withMetadata({meta}))
                 .instanceTrait(Trait::setter(p.publicName("g"), m2).withAttrs(ta::kOverride))
                 .classTrait(Trait::constant(p.publicName("T"), 1, kNone,
                                             DefaultValue::of(ValueKind::True))));
  w.addScript(ScriptDesc(m0)
                  .trait(Trait::classSlot(foo, 1, 1))
                  .trait(Trait::function(p.publicName("fn"), 2, m1)));
  w.addScript(ScriptDesc(m2));
  w.addBody(BodyDesc(m1, {0xD0, 0x30, 0x47})
                .limits(3, 4, 1, 5)
                .exception(ExceptionDesc(0, 2, 2, intType, p.publicName("e")))
                .exception(ExceptionDesc(1, 2, 2))
                .trait(Trait::slot(p.publicName("e"), 1, intType)));
  // Covers a code length of 0 and empty exception and trait lists.
  w.addBody(BodyDesc(m0, {}));
  return w;
}

TEST(BlockWriter, EveryTableReadsBackInOrder) {
  // The versions cover the format's two switches: 46.16 has exception names but no floats, 47.16
  // has both, and 46.15 has neither. Version lists the minor number first, so {15, 46} is 46.15.
  for (Version v : {kVersion46_16, kVersion47_16, Version{15, 46}}) {
    SCOPED_TRACE(std::to_string(v.major) + "." + std::to_string(v.minor));
    const BlockWriter w = richBlock(v);
    BlockLayout layout;
    const Bytes block = w.finish(&layout);
    Decoded d;
    // Fatal on failure, since the comparisons below would otherwise run on an empty result.
    ASSERT_NO_THROW(d = decode(block));

    // Counts and positions agree with what the writer reports.
    EXPECT_EQ(d.layout.sectionStart, layout.sectionStart);
    EXPECT_EQ(d.layout.entryStart, layout.entryStart);
    EXPECT_EQ(d.layout.size, block.size());
    EXPECT_EQ(layout.size, block.size());

    // Values survive.
    EXPECT_EQ(d.version.word(), v.word());
    EXPECT_EQ(d.ints, (std::vector<int32_t>{-5, std::numeric_limits<int32_t>::min(), 3}));
    EXPECT_EQ(d.uints, (std::vector<uint32_t>{0xFFFFFFFFu}));
    EXPECT_EQ(d.doubleBits, (std::vector<uint64_t>{std::bit_cast<uint64_t>(-0.0),
                                                   std::bit_cast<uint64_t>(1e300)}));
    if (v.hasFloatPool()) {
      EXPECT_EQ(d.floatBits, (std::vector<uint32_t>{std::bit_cast<uint32_t>(2.5f)}));
    }
    // The public namespace and the seven from the list.
    EXPECT_EQ(d.namespaces.size(), 8u);
    EXPECT_EQ(d.namespaces[1], (std::pair<uint8_t, uint32_t>{5, 2}));  // private "P"
    EXPECT_EQ(d.namespaces[7], (std::pair<uint8_t, uint32_t>{8, 0}));  // no URI
    EXPECT_EQ(d.namespaceSets, (std::vector<std::vector<uint32_t>>{{1, 2, 4}}));

    std::vector<uint8_t> kinds;
    for (const Multiname& m : d.multinames) kinds.push_back(m.kind);
    // The first fourteen come from the explicit calls. The eight QNames at the end are Object, s,
    // k, m, g, T, fn and e; g is used by a getter and a setter but interned once.
    EXPECT_EQ(kinds, (std::vector<uint8_t>{7,  7,  7,  7, 13, 15, 16, 17, 18, 9, 14,
                                           27, 28, 29, 7, 7,  7,  7,  7,  7,  7, 7}));
    EXPECT_EQ(d.multinames[13], (Multiname{29, {3, 1, 4}}));  // Vector.<int>

    ASSERT_EQ(d.methods.size(), 3u);
    // Only the flags given by hand remain; the two that the writer added were folded back by the
    // decoder.
    EXPECT_EQ(d.methods[1].flags, mf::kNeedActivation | mf::kSetDxns);
    EXPECT_EQ(d.methods[1].optionalValues.size(), 2u);
    EXPECT_EQ(d.methods[1].paramNames.size(), 3u);
    ASSERT_EQ(d.metadata.size(), 2u);
    ASSERT_EQ(d.classes.size(), 2u);
    EXPECT_EQ(d.classes[1].instanceTraits.size(), 5u);
    EXPECT_EQ(d.classes[1].instanceTraits[3].metadata, (std::vector<uint32_t>{0}));
    ASSERT_EQ(d.scripts.size(), 2u);
    ASSERT_EQ(d.bodies.size(), 2u);
    EXPECT_EQ(d.bodies[0].exceptions.size(), 2u);
    // The name \"e\" is the last multiname added, which makes it number 22. In 46.15 it is not
    // written and the field keeps its default of 0.
    EXPECT_EQ(d.bodies[0].exceptions[0].name, v.hasExceptionNames() ? 22u : 0u);
  }
}

// Descriptions decode to themselves, so a test can compare whole entries.
TEST(BlockWriter, DescriptionsRoundTrip) {
  // The version matters here: the method's default value is a float constant, which needs the
  // float pool.
  BlockWriter w(kVersion47_16);
  auto& p = w.pool();
  const uint32_t t = p.publicName("int");
  const MethodDesc method = MethodDesc()
                                .params({t, t})
                                .returns(t)
                                .named(p.string("f"))
                                .withFlags(mf::kNeedArguments)
                                .defaults({{p.floatConstant(1.0f), ValueKind::Float}})
                                .names({p.string("a"), p.string("b")});
  // The repeated metadata index must come back twice, since the writer does not merge duplicates.
  const ClassDesc cls = ClassDesc(p.publicName("C"), 0, 0)
                            .protectedNamespace(p.ns(NamespaceKind::Protected, "C"))
                            .instanceTrait(Trait::getter(p.publicName("g"), 0, 4)
                                               .withAttrs(ta::kFinal | ta::kOverride)
                                               .withMetadata({0, 0}))
                            .classTrait(Trait::slot(p.publicName("s"), 3, t,
                                                    {p.doubleConstant(0.5), ValueKind::Double}));
  const ScriptDesc script = ScriptDesc(0).trait(Trait::classSlot(p.publicName("C"), 1, 0));
  // The limits 200 and 300 do not fit in seven bits, so this also covers numbers that take two
  // bytes.
  const BodyDesc body = BodyDesc(0, {0x02, 0x47})
                            .limits(200, 300, 2, 4)
                            .exception(ExceptionDesc(0, 1, 1, t, p.publicName("e")))
                            .trait(Trait::slot(p.publicName("e"), 1, t));
  const MetadataDesc meta(p.string("M"), {{p.string("k"), p.string("v")}});
  w.addMethod(method);
  w.addMetadata(meta);
  w.addClass(cls);
  w.addScript(script);
  w.addBody(body);

  const Decoded d = decode(w.finish());
  EXPECT_EQ(d.methods, std::vector<MethodDesc>{method});
  EXPECT_EQ(d.metadata, std::vector<MetadataDesc>{meta});
  EXPECT_EQ(d.classes, std::vector<ClassDesc>{cls});
  EXPECT_EQ(d.scripts, std::vector<ScriptDesc>{script});
  EXPECT_EQ(d.bodies, std::vector<BodyDesc>{body});
}

// ---------------------------------------------------------------------------
// Writing malformed blocks on purpose.

TEST(BlockWriter, FlagsSetByHandWriteEmptyLists) {
  BlockWriter w;
  // HAS_OPTIONAL with no values writes an optional count of 0; the names flag
  // without names writes none.
  w.addMethod(MethodDesc().withFlags(mf::kHasOptional | mf::kHasParamNames));
  // Name 1 refers to a multiname that was never added; the writer accepts it, which keeps this
  // test free of pool entries.
  w.addClass(ClassDesc(1, 0, 0).withFlags(instance_flags::kProtectedNs));
  w.addScript(ScriptDesc(0).trait(Trait::slot(1, 1).withAttrs(ta::kMetadata)));
  BlockLayout l;
  const Bytes b = w.finish(&l);
  // The section has one entry and no tail, so the slice up to the next section is exactly that
  // entry. The flag byte 0x88 is 0x08 | 0x80, and the 0 after it is the optional count.
  EXPECT_EQ(Bytes(b.begin() + l.entry(Section::Methods, 0), b.begin() + l.start(Section::Metadata)),
            (Bytes{0x00, 0x00, 0x00, 0x88, 0x00}));
  // name, base, flags, protected namespace 0, interfaces, init, traits
  EXPECT_EQ(
      Bytes(b.begin() + l.entry(Section::Instances, 0), b.begin() + l.start(Section::Classes)),
      (Bytes{0x01, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00}));
  // init, one trait: name, kind with metadata bit, id, type, value, metadata count 0
  EXPECT_EQ(Bytes(b.begin() + l.entry(Section::Scripts, 0), b.begin() + l.start(Section::Bodies)),
            (Bytes{0x00, 0x01, 0x01, 0x40, 0x01, 0x00, 0x00, 0x00}));
}

TEST(BlockWriter, TraitKindsAreWrittenAsGiven) {
  struct Case {
    uint8_t kind;
    Bytes bytes;  // the trait after its name
  };
  const Case cases[] = {
      {5, {0x05, 0x02, 0x03}},      // function slot: slot id, method
      {7, {0x07}},                  // unknown kinds carry no fields
      {0x15, {0x15, 0x02, 0x03}},   // attribute bits in the cast byte survive
      {0x0F | 0x40, {0x4F, 0x00}},  // metadata bit: an empty list follows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.kind});
    // Filled in field by field because the factories each fix a valid kind.
    Trait t;
    t.name = 1;
    t.kind = static_cast<TraitKind>(c.kind);
    t.id = 2;
    t.index = 3;
    BlockWriter w;
    w.addScript(ScriptDesc(0, {t}));
    BlockLayout l;
    const Bytes b = w.finish(&l);
    Bytes expected{0x00, 0x01, 0x01};  // init, trait count, name
    expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
    // The script is the only one, so its entry ends where the bodies begin.
    EXPECT_EQ(Bytes(b.begin() + l.entry(Section::Scripts, 0), b.begin() + l.start(Section::Bodies)),
              expected);
  }
}

TEST(BlockWriter, CountsRawBytesAndVersionsCanBeForced) {
  BlockWriter w;
  // 99.1 lies above 47.16, so this block does contain a float pool, with a count of 0.
  w.setVersion({1, 99});
  w.pool().string("s");
  w.overrideCount(Section::Strings, 0x40000000);  // more entries than bytes
  w.overrideCount(Section::Methods, 1);           // a method that is not there
  w.appendRaw(Section::Version, {0xAA});
  w.appendRaw(Section::Bodies, {0xBB, 0xCC});
  const uint32_t rawMn = w.addRawEntry(Section::Multinames, {0x42, 0x01});  // unknown kind
  const uint32_t rawMethod = w.addRawEntry(Section::Methods, {0x05});       // truncated
  // Pool indexes start at 1 and table indexes at 0, and raw entries follow the same rule as typed
  // ones.
  EXPECT_EQ(rawMn, 1u);
  EXPECT_EQ(rawMethod, 0u);
  BlockLayout l;
  const Bytes b = w.finish(&l);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 5), (Bytes{0x01, 0x00, 0x63, 0x00, 0xAA}));
  // 0x40000000 is 4 << 28, so four continuation bytes carrying no bits come before the 0x04. The
  // single real string follows unchanged.
  EXPECT_EQ(Bytes(b.begin() + l.start(Section::Strings), b.begin() + l.start(Section::Namespaces)),
            (Bytes{0x80, 0x80, 0x80, 0x80, 0x04, 0x01, 's'}));
  EXPECT_EQ(Bytes(b.begin() + l.start(Section::Multinames), b.begin() + l.start(Section::Methods)),
            (Bytes{0x02, 0x42, 0x01}));
  EXPECT_EQ(Bytes(b.begin() + l.start(Section::Methods), b.begin() + l.start(Section::Metadata)),
            (Bytes{0x01, 0x05}));
  // The 0 is the body count: the tail comes after it although the section has no entries.
  EXPECT_EQ(Bytes(b.end() - 3, b.end()), (Bytes{0x00, 0xBB, 0xCC}));

  EXPECT_THROW(w.overrideCount(Section::Classes, 1), std::invalid_argument);
  EXPECT_THROW(w.addRawEntry(Section::Version, {}), std::invalid_argument);
}

TEST(BlockWriter, RawClassEntriesSplitTheCountFromTheEntries) {
  // A class count of 2 with one class entry: the reader must run out of data.
  BlockWriter w;
  w.addClass(ClassDesc(1, 0, 0));
  // A complete instance entry: name 1, no base, no flags, no interfaces, initializer 0 and no
  // traits.
  w.addRawEntry(Section::Instances, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
  BlockLayout l;
  const Bytes b = w.finish(&l);
  EXPECT_EQ(b[l.start(Section::Instances)], 0x02);
  EXPECT_EQ(l.entryStart[static_cast<size_t>(Section::Instances)].size(), 2u);
  EXPECT_EQ(l.entryStart[static_cast<size_t>(Section::Classes)].size(), 1u);
  // The second class entry takes the script and body counts, both 0, for its initializer and trait
  // count. The next read, for the script count, then finds the block at its end.
  EXPECT_THROW(decode(b), std::exception);
}

TEST(BlockWriter, FloatPoolFollowsTheVersion) {
  // 47.15 has no float pool: a forced float count lands where the string
  // count is expected, which is how the reader is shown misreading it.
  BlockWriter w({15, 47});
  w.pool().string("a");
  BlockLayout l;
  Bytes b = w.finish(&l);
  // Equal starts are how the layout expresses an absent pool.
  EXPECT_EQ(l.start(Section::Floats), l.start(Section::Strings));
  // Forcing 0 is not the same as leaving the count alone: it writes one byte, and the strings move
  // by one.
  w.overrideCount(Section::Floats, 0);
  const Bytes forced = w.finish(&l);
  EXPECT_EQ(forced.size(), b.size() + 1);
  EXPECT_EQ(forced[l.start(Section::Floats)], 0x00);
  EXPECT_EQ(l.start(Section::Strings), l.start(Section::Floats) + 1);

  // Floats cannot be written silently into a block that has no pool for them.
  BlockWriter old(kVersion46_16);
  old.pool().floatConstant(1.0f);
  EXPECT_THROW(old.finish(), std::logic_error);
  // The failed finish() left the writer unchanged, so a new version is enough to write the same
  // constant.
  old.setVersion(kVersion47_16);
  b = old.finish(&l);
  EXPECT_EQ(Bytes(b.begin() + l.start(Section::Floats), b.begin() + l.start(Section::Strings)),
            (Bytes{0x02, 0x00, 0x00, 0x80, 0x3F}));
}

TEST(BlockWriter, EntryOffsetsLetTestsPatchAndTruncate) {
  BlockWriter w;
  const uint32_t m = w.addMethod(MethodDesc());
  w.addBody(BodyDesc(m, {0x47}));
  w.addBody(BodyDesc(m, {0x47}));  // a duplicate body is written as asked
  BlockLayout l;
  Bytes b = w.finish(&l);
  EXPECT_EQ(decode(b).bodies.size(), 2u);
  // The method index is the first field of a body and takes one byte here.
  EXPECT_EQ(b[l.entry(Section::Bodies, 1)], m);
  // Index 0 of a pool is refused whatever the pool holds; the body index below fails because only
  // 0 and 1 exist.
  EXPECT_THROW(l.entry(Section::Strings, 0), std::out_of_range);
  EXPECT_THROW(l.entry(Section::Bodies, 2), std::out_of_range);

  // Keeps the method, stack and local numbers of the second body. The body count still says 2, so
  // the decoder goes on to the next field and runs out of bytes.
  b.resize(l.entry(Section::Bodies, 1) + 3);  // cut inside the second body
  EXPECT_THROW(decode(b), std::out_of_range);
}

}  // namespace
}  // namespace tq::blockwriter
