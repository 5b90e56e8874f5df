#include <cmath>
#include <string>
#include <vector>

#include "net/amf/amf_test_host.h"

namespace tq::amf {
namespace {

using testing::AmfTest;
using namespace tq::script2;

class AmfSerializerTest : public AmfTest {
 protected:
  Script2Value objectWith(std::initializer_list<std::pair<const char*, Script2Value>> members) {
    Script2Value v = newObject();
    for (auto& [n, x] : members) v.object()->setMember(name(n), x);
    return v;
  }
  Script2Value array(std::initializer_list<double> xs) {
    Script2Value a = newArray();
    for (double x : xs) a.object()->push(num(x));
    return a;
  }
  Script2Value date(double t) {
    Script2Value d = amfHost.newDate();
    amfHost.setDateTime(d.object(), t);
    return d;
  }
  // The registered class "Point" whose constructor counts its calls.
  Script2Value registerPoint(Script2Value& classes) {
    Script2Value ctor = host().makeFunction([](Script2Object* self, Script2Value*, uint32_t) {
      if (self) self->setMemberByName("constructed", Script2Value::fromBoolean(true), kAttrDontEnum);
      return Script2Value();
    });
    ctor.object()->setRegisteredName("Point");
    Script2Value proto = newObject();
    ctor.object()->setMember(name("prototype"), proto, kAttrDontEnum);
    classes = newObject();
    classes.object()->setMember(name("Point"), ctor);
    amfHost.classes = classes.object();
    return ctor;
  }
};

TEST_F(AmfSerializerTest, ByteExactEncodings) {
  Script2Value hidden = objectWith({{"a", num(1)}, {"h", num(2)}, {"u", Script2Value()}});
  hidden.object()->addAttributes(hidden.object()->findMemberCurrent(name("h")), kAttrDontEnum);
  hidden.object()->setMember(name("f"), host().makeFunction([](auto, auto, auto) {
    return Script2Value();
  }));
  Script2Value strictWithName = array({10, 20});
  strictWithName.object()->setMember(name("x"), num(1));
  amfHost.offsetMinutes = -120;
  // A clip's script object: its value is a clip reference (an opaque
  // timeline the test host does not interpret).
  static int timeline;
  Script2Object* clip = Script2Object::createClip(rt(), reinterpret_cast<Script2Timeline*>(&timeline));
  Script2Value keepClip = Script2Value::fromWord(clip->toAtom());
  ASSERT_EQ(Script2Value::fromObject(rt(), clip).kind(), kKindClip);
  struct Case {
    const char* what;
    Script2Value value;
    bool strict;
    const char* encoding;
  } cases[] = {
      {"number 1", num(1), false, "00 3F F0 00 00 00 00 00 00"},
      {"boxed double", num(0.5), false, "00 3F E0 00 00 00 00 00 00"},
      {"true", Script2Value::fromBoolean(true), false, "01 01"},
      {"false", Script2Value::fromBoolean(false), false, "01 00"},
      {"string", str("abc"), false, "02 00 03 61 62 63"},
      {"null", Script2Value::null(), false, "05"},
      {"undefined", Script2Value(), false, "06"},
      {"object", objectWith({{"a", num(1)}}), false,
       "03 00 01 61 00 3F F0 00 00 00 00 00 00 00 00 09"},
      {"hidden, native function, undefined", std::move(hidden), false,
       "03 00 01 61 00 3F F0 00 00 00 00 00 00 00 01 75 06 00 00 09"},
      {"ECMA array", array({10, 20}), false,
       "08 00 00 00 02 00 01 30 00 40 24 00 00 00 00 00 00 "
       "00 01 31 00 40 34 00 00 00 00 00 00 00 00 09"},
      {"strict array", array({10, 20}), true,
       "0A 00 00 00 02 00 40 24 00 00 00 00 00 00 00 40 34 00 00 00 00 00 00"},
      {"strict array with a named member", std::move(strictWithName), true,
       "08 00 00 00 02 00 01 30 00 40 24 00 00 00 00 00 00 00 01 31 00 40 34 00 00 00 00 00 00 "
       "00 01 78 00 3F F0 00 00 00 00 00 00 00 00 09"},
      {"date at 0, two hours east", date(0), false, "0B 00 00 00 00 00 00 00 00 FF 88"},
      {"object of a kind without a form", newObject(4, 15), false, "0D"},
      {"movie clip reference", Script2Value::fromObject(rt(), clip), false, "06"},
  };
  for (Case& k : cases) {
    EXPECT_EQ(hex(write(k.value, k.strict)), k.encoding) << k.what;
    EXPECT_FALSE(lastWriteError) << k.what;
  }
}

// Names and string values are written as the runtime's text conversion
// gives them: ASCII as is, anything else in UTF-8 (or, for a legacy
// string, its code-page bytes).
TEST_F(AmfSerializerTest, NamesAndStringsKeepTheirTextEncoding) {
  Script2Value legacy = Script2Value::fromCString(rt(), "caf\xE9", 5);
  struct Case {
    const char* what;
    Script2Value value;
    const char* encoding;
  } cases[] = {
      {"ASCII", str("item 7"), "02 00 06 69 74 65 6D 20 37"},
      {"empty", str(""), "02 00 00"},
      {"UTF-8 text", str("caf\xC3\xA9"), "02 00 05 63 61 66 C3 A9"},
      {"legacy text", legacy, "02 00 04 63 61 66 E9"},
      {"ASCII name", objectWith({{"ref", num(1)}}), "03 00 03 72 65 66 00 3F F0 00 00 00 00 00 00 00 00 09"},
      {"Latin-1 name", objectWith({{"n\xE9", num(1)}}), "03 00 03 6E C3 A9 00 3F F0 00 00 00 00 00 00 00 00 09"},
  };
  for (Case& k : cases) EXPECT_EQ(hex(write(k.value)), k.encoding) << k.what;
  // Longer than the short-text path takes: the same text either way.
  std::string longText(300, 'x');
  std::vector<uint8_t> b = write(str(longText.c_str()));
  ASSERT_EQ(b.size(), 303u);
  EXPECT_EQ(std::string(b.begin() + 3, b.end()), longText);
}

TEST_F(AmfSerializerTest, StringLengthPicksTheMarker) {
  for (uint32_t n : {65535u, 65536u}) {
    std::string text(n, 'q');
    std::vector<uint8_t> b = write(str(text.c_str()));
    ASSERT_FALSE(lastWriteError);
    EXPECT_EQ(b[0], n < 65536 ? kAmfString : kAmfLongString) << n;
    EXPECT_EQ(b.size(), n + (n < 65536 ? 3u : 5u));
    bool error = true;
    Script2Value back = read(b, &error);
    EXPECT_FALSE(error);
    EXPECT_EQ(text.size(), this->text(back).size());
  }
}

TEST_F(AmfSerializerTest, InheritedMembersAreWrittenUnlessShadowed) {
  Script2Value proto = objectWith({{"p", num(1)}, {"shared", num(2)}});
  Script2Value o = objectWith({{"shared", num(3)}});
  o.object()->setProto(proto, kAttrDontEnum);
  bool error = true;
  Script2Value back = read(write(o), &error);
  ASSERT_FALSE(error);
  EXPECT_EQ(order(back.object()), "shared,p");
  EXPECT_EQ(text(get(back.object(), "shared")), "3");
  EXPECT_EQ(text(get(back.object(), "p")), "1");
}

TEST_F(AmfSerializerTest, CyclicAndSharedGraphsRoundTrip) {
  Script2Value o = newObject();
  o.object()->setMember(name("self"), o);
  EXPECT_EQ(hex(write(o)), "03 00 04 73 65 6C 66 07 00 00 00 00 09");
  EXPECT_EQ(o.object()->extras()->serializationIndex, -1);  // reset after the write
  Script2Value back = read(write(o));
  EXPECT_EQ(get(back.object(), "self").object(), back.object());

  Script2Value shared = objectWith({{"n", num(5)}});
  Script2Value list = newArray();
  list.object()->push(shared);
  list.object()->push(shared);
  list.object()->push(list);
  Script2Value outer = objectWith({{"a", shared}, {"list", list}});
  Script2Value r = read(write(outer));
  Script2Object* a = get(r.object(), "a").object();
  Script2Object* l = get(r.object(), "list").object();
  ASSERT_TRUE(a && l);
  EXPECT_EQ(l->kind(), kObjectArray);
  EXPECT_EQ(l->getLength(), 3);
  Script2Value e0, e1, e2;
  l->getElement(0, &e0);
  l->getElement(1, &e1);
  l->getElement(2, &e2);
  EXPECT_EQ(e0.object(), a);
  EXPECT_EQ(e1.object(), a);
  EXPECT_EQ(e2.object(), l);
}

TEST_F(AmfSerializerTest, ReferenceTableHoldsCountsOnlyWhileInUse) {
  Script2Value o = objectWith({{"k", num(1)}});
  uint32_t before = o.object()->refCount();
  {
    AmfSerializer s(rt(), amfHost, false);
    Script2Value copy = o;
    s.serialize(copy, false);
    EXPECT_EQ(o.object()->refCount(), before + 2);  // the copy and the table
    EXPECT_EQ(s.referenceCount(), 1);
    EXPECT_EQ(o.object()->extras()->serializationIndex, 0);
  }  // destruction resets
  EXPECT_EQ(o.object()->refCount(), before);
  EXPECT_EQ(o.object()->extras()->serializationIndex, -1);
}

TEST_F(AmfSerializerTest, TypedObjectsRoundTripThroughTheRegisteredClass) {
  Script2Value classes;
  Script2Value ctor = registerPoint(classes);
  Script2Value p = objectWith({{"x", num(1)}});
  p.object()->setMember(name("__constructor__"), ctor, kAttrDontEnum);
  std::vector<uint8_t> b = write(p);
  EXPECT_EQ(hex(b),
            "10 00 05 50 6F 69 6E 74 00 01 78 00 3F F0 00 00 00 00 00 00 00 00 09");
  bool error = true;
  Script2Value back = read(b, &error);
  ASSERT_FALSE(error);
  EXPECT_EQ(amfHost.constructed, 1);
  Script2Object* o = back.object();
  EXPECT_EQ(text(get(o, "x")), "1");
  EXPECT_EQ(get(o, "constructed").unwrapped(), kWordTrue);
  EXPECT_EQ(get(o, "__constructor__").object(), ctor.object());
  EXPECT_EQ(o->getProto(), get(ctor.object(), "prototype").object());
  // Written again, it is typed again.
  EXPECT_EQ(write(back)[0], kAmfTypedObject);

  // A constructor member that is no object makes the object untyped.
  Script2Value odd = objectWith({{"constructor", num(3)}});
  odd.object()->setMember(name("__constructor__"), ctor, kAttrDontEnum);
  EXPECT_EQ(write(odd)[0], kAmfObject);
  // A class no longer registered: untyped.
  amfHost.classes = nullptr;
  EXPECT_EQ(write(p)[0], kAmfObject);
}

TEST_F(AmfSerializerTest, UnregisteredTypedObjectReadsAsPlainObject) {
  Script2Value objectProto = newObject();
  amfHost.objectProto = objectProto.object();
  std::vector<uint8_t> b = bytes({0x10, 0, 3, 'F', 'o', 'o', 0, 1, 'k', 5, 0, 0, 9});
  for (int version : {7, 8}) {
    host().version = version;
    bool error = true;
    Script2Value v = read(b, &error);
    ASSERT_FALSE(error);
    EXPECT_EQ(get(v.object(), "k").unwrapped(), kWordNull);
    EXPECT_EQ(v.object()->getProto(), version >= 8 ? objectProto.object() : nullptr) << version;
  }
  EXPECT_EQ(amfHost.constructed, 0);
}

TEST_F(AmfSerializerTest, XmlDocumentIsWrittenOnceAndReferencedAfter) {
  Script2Value doc = newObject(4, 10);
  doc.object()->setStringMemberByName("text", "<a/>");
  Script2Value later = newObject();
  Script2Value list = newArray();
  list.object()->push(doc);
  list.object()->push(doc);
  list.object()->push(later);
  list.object()->push(later);
  std::vector<uint8_t> b = write(list);
  std::string h = hex(b);
  EXPECT_NE(h.find("0F 00 00 00 04 3C 61 2F 3E"), std::string::npos);
  EXPECT_NE(h.find("07 00 01"), std::string::npos);  // the document
  EXPECT_NE(h.find("07 00 02"), std::string::npos);  // the object after it
  bool error = true;
  Script2Value back = read(b, &error);
  ASSERT_FALSE(error);
  Script2Value e0, e1, e2, e3;
  back.object()->getElement(0, &e0);
  back.object()->getElement(1, &e1);
  back.object()->getElement(2, &e2);
  back.object()->getElement(3, &e3);
  EXPECT_EQ(e0.object(), e1.object());
  EXPECT_EQ(e0.object()->kind(), 10);
  EXPECT_EQ(text(get(e0.object(), "text")), "<a/>");
  EXPECT_EQ(e2.object(), e3.object());
  EXPECT_NE(e2.object(), e0.object());
}

TEST_F(AmfSerializerTest, ReadingOddMarkers) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* text;  // of the value read ("" for undefined under version 7: "undefined")
    bool error;
  } cases[] = {
      {"movie clip path", bytes({0x04, 0, 2, '/', 'a'}), "/a", false},
      {"unsupported", bytes({0x0D}), "undefined", false},
      {"record set reads nothing", bytes({0x0E}), "undefined", false},
      {"object end alone", bytes({0x09}), "undefined", false},
      {"unknown marker", bytes({0x42}), "undefined", false},
      {"reference past the table", bytes({0x07, 0, 5}), "undefined", false},
      {"boolean non-zero", bytes({0x01, 0x7F}), "true", false},
      {"AMF3 switch without an AMF3 reader", bytes({0x11, 0x06}), "undefined", true},
      {"empty input", {}, "0", true},
  };
  for (const Case& k : cases) {
    bool error = false;
    Script2Value v = read(k.bytes, &error);
    EXPECT_EQ(text(v), k.text) << k.what;
    EXPECT_EQ(error, k.error) << k.what;
  }
  // 07 00 05 with three objects in the table leaves the member unchanged.
  std::vector<uint8_t> b = bytes({0x0A, 0, 0, 0, 4, 3, 0, 0, 9, 3, 0, 0, 9, 3, 0, 0, 9, 7, 0, 5});
  bool error = true;
  Script2Value a = read(b, &error);
  EXPECT_FALSE(error);
  Script2Value last;
  EXPECT_TRUE(a.object()->getElement(3, &last));
  EXPECT_TRUE(last.isUndefined());
}

// Numbers read are written back bit for bit: negative zero keeps its sign
// (it stays a double), integral values come back as the same double.
TEST_F(AmfSerializerTest, NumbersRoundTripBitForBit) {
  for (const char* encoding : {"00 80 00 00 00 00 00 00 00", "00 00 00 00 00 00 00 00 00",
                               "00 C0 08 00 00 00 00 00 00", "00 7F F0 00 00 00 00 00 00",
                               "00 41 B0 00 00 00 00 00 00"}) {
    std::vector<uint8_t> b;
    for (const char* p = encoding; *p; p += p[2] ? 3 : 2)
      b.push_back(uint8_t(std::stoul(std::string(p, 2), nullptr, 16)));
    bool error = true;
    Script2Value v = read(b, &error);
    EXPECT_FALSE(error) << encoding;
    EXPECT_EQ(hex(write(v)), encoding);
  }
}

TEST_F(AmfSerializerTest, DatesRoundTripThroughTheHost) {
  for (double t : {0.0, 1e12, -86400000.0, 1e16}) {
    bool error = true;
    Script2Value back = read(write(date(t)), &error);
    ASSERT_FALSE(error);
    double got = -1;
    ASSERT_TRUE(back.object() && amfHost.dateTime(back.object(), &got));
    EXPECT_EQ(got, t);
  }
}

TEST_F(AmfSerializerTest, TruncatedObjectKeepsWhatWasRead) {
  // {a: 1, b: "xy"} cut inside the string of b.
  std::vector<uint8_t> full = write(objectWith({{"a", num(1)}, {"b", str("xy")}}));
  std::vector<uint8_t> cut(full.begin(), full.end() - 5);
  bool error = false;
  Script2Value v = read(cut, &error);
  EXPECT_TRUE(error);
  ASSERT_TRUE(v.object());
  EXPECT_EQ(text(get(v.object(), "a")), "1");
  EXPECT_EQ(text(get(v.object(), "b")), "");  // the failed read's empty string
}

// Every marker's encoding cut at every byte: an error, never a crash, and
// (under ASan) no leak.
TEST_F(AmfSerializerTest, EveryEncodingCutAtEveryByte) {
  Script2Value classes;
  Script2Value ctor = registerPoint(classes);
  Script2Value typed = objectWith({{"x", num(1)}});
  typed.object()->setMember(name("__constructor__"), ctor, kAttrDontEnum);
  Script2Value doc = newObject(4, 10);
  doc.object()->setStringMemberByName("text", "<r/>");
  Script2Value cyclic = objectWith({{"s", str("text")}});
  cyclic.object()->setMember(name("me"), cyclic);
  Script2Value values[] = {num(2.5), Script2Value::fromBoolean(true), str("abc"),
                           str(std::string(70000, 'L').c_str()), array({1, 2, 3}), cyclic,
                           typed, doc, date(5)};
  for (bool strict : {false, true}) {
    for (const Script2Value& v : values) {
      std::vector<uint8_t> b = write(v, strict);
      ASSERT_FALSE(lastWriteError);
      bool error = false;
      read(b, &error);
      ASSERT_FALSE(error) << hex(std::vector<uint8_t>(b.begin(), b.begin() + 1));
      size_t step = b.size() > 4096 ? 997 : 1;
      for (size_t n = 0; n < b.size(); n += step) {
        std::vector<uint8_t> cut(b.begin(), b.begin() + n);
        read(cut, &error);
        EXPECT_TRUE(error) << "marker " << int(b[0]) << " cut at " << n;
      }
    }
  }
}

// A name needs a u16 length: an object with a longer one fails to
// serialize instead of writing a record no reader can follow.
TEST_F(AmfSerializerTest, LongMemberNameFailsToSerialize) {
  std::string longName(65536, 'n');
  Script2Value o = newObject();
  o.object()->setMember(name(longName.c_str()), num(1));
  write(o);
  EXPECT_TRUE(lastWriteError);
  std::string fits(65535, 'n');
  Script2Value ok = newObject();
  ok.object()->setMember(name(fits.c_str()), num(1));
  bool error = true;
  Script2Value back = read(write(ok), &error);
  EXPECT_FALSE(lastWriteError);
  EXPECT_FALSE(error);
  EXPECT_EQ(text(get(back.object(), fits.c_str())), "1");
}

// Nesting is bounded in both directions, so a deep stream cannot exhaust
// the machine stack.
TEST_F(AmfSerializerTest, NestingDeeperThan1024Fails) {
  for (int depth : {1024, 1025}) {
    // depth objects, each but the innermost holding the next as "o".
    std::vector<uint8_t> b = {0x03};
    for (int i = 0; i < depth - 1; ++i) b.insert(b.end(), {0, 1, 'o', 0x03});
    for (int i = 0; i < depth; ++i) b.insert(b.end(), {0, 0, 9});
    bool error = false;
    Script2Value v = read(b, &error);
    EXPECT_EQ(error, depth > 1024) << depth;
    if (depth <= 1024) {
      std::vector<uint8_t> again = write(v);
      EXPECT_FALSE(lastWriteError);
      EXPECT_EQ(again, b);
    }
  }
  // Writing a script-made graph that deep fails the same way.
  Script2Value top = newObject();
  Script2Value cur = top;
  for (int i = 0; i < 1100; ++i) {
    Script2Value next = newObject();
    cur.object()->setMember(name("o"), next);
    cur = next;
  }
  write(top);
  EXPECT_TRUE(lastWriteError);
  // A hostile stream of a million nested arrays ends in an error, not a crash.
  std::vector<uint8_t> deep;
  for (int i = 0; i < 1000000; ++i) deep.insert(deep.end(), {0x0A, 0, 0, 0, 1});
  bool error = false;
  read(deep, &error);
  EXPECT_TRUE(error);
}

// Counts are believed only as far as the data goes, and a length claimed by
// a header never turns into millions of written markers.
TEST_F(AmfSerializerTest, ClaimedCountsBeyondTheDataAreBounded) {
  bool error = false;
  read(bytes({0x0A, 0x55, 0x54, 0x46, 0x2D, 0x06, 0x06}), &error);
  EXPECT_TRUE(error);
  // An ECMA array may claim a large length over few members: it reads as a
  // sparse array, and writing it in remoting mode keeps the ECMA form.
  std::vector<uint8_t> sparse = bytes({0x08, 0x40, 0, 0, 0, 0, 1, '3', 0x05, 0, 0, 9});
  Script2Value a = read(sparse, &error);
  ASSERT_FALSE(error);
  EXPECT_EQ(a.object()->getLength(), 0x40000000);
  EXPECT_EQ(write(a, true), sparse);
  // A dense array with holes still goes strict.
  Script2Value holes = newArray();
  holes.object()->setElement(2, num(1));
  EXPECT_EQ(hex(write(holes, true)), "0A 00 00 00 03 06 06 00 3F F0 00 00 00 00 00 00");
}

TEST_F(AmfSerializerTest, WrappedScript3ValueIsRefusedByTheBaseClass) {
  Script2Value w = newObject(4, kObjectScript3Wrapper);
  Script2Value o = objectWith({{"w", w}});
  write(o);
  EXPECT_TRUE(lastWriteError);
}

}  // namespace
}  // namespace tq::amf
