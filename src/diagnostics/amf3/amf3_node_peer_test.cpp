// The telemetry AMF3 library against two AMF3 codecs from the npm registry
// (testdata/amf3_node_peer.js; scripts/deps.sh installs them into
// TQ_NODE_PEERS). Neither reads a whole telemetry stream: one reads sealed,
// typed objects but follows no reference, the other follows references but
// reads only anonymous objects. So the records and every value kind go to
// the first one value by value, a stream with string, traits and object
// references to the second, and what the second writes comes back to us.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "diagnostics/amf3/amf3_stream.h"
#include "diagnostics/amf3/records.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

std::string peersDir() {
  if (const char* e = std::getenv("TQ_NODE_PEERS")) return e;
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "/root") + "/.cache/tq-node-peers";
}

// Empty when node or the two modules are missing (the test then skips).
std::string peerReady() {
  std::string dir = peersDir();
  // The shell's exit status is not zero either when node is not found or when it fails to start.
  if (std::system("node --version >/dev/null 2>&1") != 0) return {};
  for (const char* m : {"amf3-ts", "@astronautlabs/amf", "reflect-metadata"}) {
    if (!fs::exists(fs::path(dir) / "node_modules" / m / "package.json")) return {};
  }
  return dir;
}

// A macro because GTEST_SKIP returns from the function it stands in: inside a helper it would
// leave only the helper. It also declares peers in the test body for the runPeer calls that
// follow, so it can be used once per scope.
#define REQUIRE_PEER()                                                                      \
  std::string peers = peerReady();                                                          \
  if (peers.empty()) GTEST_SKIP() << "node AMF3 peers not installed (scripts/deps.sh) in " \
                                  << peersDir()

// Two lower-case digits a byte, high half first: 0xFE becomes "fe". A whole byte stream thus fits
// on one text line for the peer.
std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// The inverse of hex. The loop needs a full pair, so an odd last digit is dropped, and std::stoi
// throws when a pair does not begin with a number, as with most plain text.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back(uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  return b;
}

// Runs the peer script in a mode with the given input lines; its output lines.
std::vector<std::string> runPeer(const std::string& peers, const char* mode, const std::vector<std::string>& in) {
  // The process id keeps test processes running at the same time out of each other's files. Calls
  // within one process reuse the directory, which works because each call removes it before
  // returning.
  fs::path dir = fs::temp_directory_path() / ("tq-amf3-peer-" + std::to_string(getpid()));
  fs::create_directories(dir);
  fs::path input = dir / "in.txt", output = dir / "out.txt";
  {
    // The inner scope closes the stream, so all lines are flushed to disk before the peer is
    // started.
    std::ofstream f(input);
    for (const std::string& l : in) f << l << "\n";
  }
  // Standard error goes to the same file as the results, so a failing script's message can be
  // shown below. It also means that anything node prints there counts as an output line for the
  // callers.
  std::string cmd = "TQ_NODE_PEERS='" + peers + "' node '" TQ_AMF3_NODE_PEER "' " + mode + " <'" + input.string() +
                    "' >'" + output.string() + "' 2>&1";
  int rc = std::system(cmd.c_str());
  std::vector<std::string> out;
  std::ifstream f(output);
  for (std::string l; std::getline(f, l);) out.push_back(l);
  fs::remove_all(dir);
  // std::system returns a wait status, not an exit code, hence the two macros. This has to be an
  // EXPECT: a fatal assertion needs a function returning void. The files are already gone here, so
  // the message carries the command and the last output line.
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << "\n" << (out.empty() ? "" : out.back());
  return out;
}

// An anonymous object with dynamic members only; every instance shares one
// traits object, so the writer sends the traits once and by reference after.
class AnonymousTraits final : public AMF3Traits {
 public:
  // These traits serve writing only, so there is no instance to make for a reader.
  AMF3Object* createInstance() const override { return nullptr; }
  const char* className() const override { return ""; }
  int32_t memberCount() const override { return 0; }
  const char* memberName(int32_t) const override { return nullptr; }
  bool isDynamic() const override { return true; }
};
const AnonymousTraits kAnonymous;

// Keeps its members in a vector so that they are written in insertion order, which the exact text
// comparisons below depend on. Names and values are pulled in turn: nextDynamicMemberName moves to
// a member, then writeDynamicMemberValue writes that member's value.
class Anonymous final : public AMF3Object {
 public:
  std::vector<std::pair<std::string, AMF3Value>> members;
  const AMF3Traits* traits() const override { return &kAnonymous; }
  void writeSealedMembers(AMF3Writer&) const override {}
  bool readSealedMember(AMF3Reader&, const char*) override { return false; }
  const char* nextDynamicMemberName() override {
    if (next_ >= members.size()) {
      // Rewinding at the end lets the same object be enumerated again from its first member. A
      // walk abandoned halfway would leave the next one starting in the middle.
      next_ = 0;
      return nullptr;
    }
    // The pointer belongs to the stored string, so members must not change while the object is
    // being written.
    return members[next_++].first.c_str();
  }
  // The name call has already advanced next_, so the value that goes with it is one back. Calling
  // this before a name was handed out would index below zero.
  void writeDynamicMemberValue(AMF3Writer& w) override { w.writeValue(members[next_ - 1].second); }

 private:
  size_t next_ = 0;
};

// One value from a fresh writer (no reference to anything before it).
std::vector<uint8_t> alone(const std::function<void(AMF3Writer&)>& write) {
  // With a context of its own, each value carries its strings and traits in full. That matters for
  // the codec that follows no reference.
  AMF3Context ctx;
  AMF3VectorWriter w(&ctx);
  write(w);
  return w.bytes;
}

// Every row is encoded alone, sent to the peer as one line and compared with the one line that
// comes back. A row's position is the only link between input and answer, so the order of rows
// must survive up to the final loop.
TEST(Amf3NodePeer, PeerReadsEveryKindAndRecordWeWrite) {
  REQUIRE_PEER();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // AMF3 stores a string's length shifted left with a marker bit: 300 x 2 + 1 = 601. One U29 byte
  // reaches only 127, so two are needed.
  const std::string longText(300, 'x');  // a two-byte length
  // Each row goes to the codec that reads its kind right (see the script).
  struct Row {
    // Becomes the first word of the input line, ahead of the hex.
    const char* codec;
    std::function<void(AMF3Writer&)> write;
    std::string expected;  // the value as the peer prints it
  } rows[] = {
      {"ts", [](AMF3Writer& w) { w.writeInt(0); }, "0"},
      {"ts", [](AMF3Writer& w) { w.writeInt(268435455); }, "268435455"},  // the four-byte U29
      {"ts", [](AMF3Writer& w) { w.writeInt(-268435456); }, "-268435456"},
      {"ts", [](AMF3Writer& w) { w.writeInt(268435456); }, "268435456"},  // past U29: a double
      {"ts", [](AMF3Writer& w) { w.writeInt(-268435457); }, "-268435457"},
      {"ts", [](AMF3Writer& w) { w.writeUint(0xFFFFFFFFu); }, "4294967295"},
      {"ts", [](AMF3Writer& w) { w.writeUint64(uint64_t(1) << 53); }, "9007199254740992"},
      {"ts", [](AMF3Writer& w) { w.writeInt64(-1); }, "-1"},
      {"ts", [](AMF3Writer& w) { w.writeDouble(-0.0); }, R"("-0")"},
      {"ts", [=](AMF3Writer& w) { w.writeDouble(nan); }, R"("NaN")"},
      {"ts", [=](AMF3Writer& w) { w.writeDouble(-inf); }, R"("-Infinity")"},
      {"ts", [](AMF3Writer& w) { w.writeDouble(4.9e-324); }, "5e-324"},
      {"ts", [](AMF3Writer& w) { w.writeBool(true); }, "true"},
      {"ts", [](AMF3Writer& w) { w.writeNull(); }, "null"},
      {"ts", [](AMF3Writer& w) { w.writeString(""); }, R"("")"},
      {"ts", [](AMF3Writer& w) { w.writeString("h\xC3\xA9llo \xF0\x9F\x98\x80"); }, "\"h\xC3\xA9llo \xF0\x9F\x98\x80\""},
      {"ts", [&](AMF3Writer& w) { w.writeString(longText.c_str()); }, "\"" + longText + "\""},
      {"ts",
       [](AMF3Writer& w) {
         // The values in these rows are locals handed over by address. They need to live only
         // until the write call returns, since the bytes are in the writer by then.
         AMF3Date d(1700000000123.0);
         w.writeDate(&d);
       },
       R"({"date":1700000000123})"},
      {"ts",
       [](AMF3Writer& w) {
         AMF3ByteArray b(std::vector<uint8_t>{0, 1, 0xFE, 0xFF});
         w.writeByteArray(&b);
       },
       R"({"bytes":"0001feff"})"},
      {"ts",
       [](AMF3Writer& w) {
         // Covers both halves of an AMF3 array at once: three dense items of different kinds, and
         // one named entry that the peer must report apart from them.
         AMF3Array a;
         a.dense.push_back(AMF3Value::integer(1));
         a.dense.push_back(AMF3Value::string("two"));
         a.dense.push_back(AMF3Value::number(0.5));
         a.associative.emplace_back("named", AMF3Value::boolean(false));
         w.writeArray(&a);
       },
       R"({"dense":[1,"two",0.5],"assoc":{"named":false}})"},
      {"ts",
       [](AMF3Writer& w) {
         AMF3IntVector v;
         // The items reach both sides of zero and the largest signed value. Vector items are full
         // 32-bit words in AMF3, so the 29-bit limit of plain integers does not apply.
         v.items = {-1, 0, 2147483647};
         w.writeIntVector(&v);
       },
       R"({"vector":[-1,0,2147483647]})"},
      {"ts",
       [](AMF3Writer& w) {
         AMF3UintVector v;
         // 4294967295 has its top bit set: read as a signed word it would come back as -1.
         v.items = {0, 4294967295u};
         w.writeUintVector(&v);
       },
       R"({"vector":[0,4294967295]})"},
      {"ts",
       [](AMF3Writer& w) {
         AMF3DoubleVector v;
         v.items = {0.25, -1e300};
         w.writeDoubleVector(&v);
       },
       R"({"vector":[0.25,-1e+300]})"},
      // The session's records: typed objects with sealed members (the
      // negative and four-byte integers they may hold are the rows above).
      {"astro",
       [](AMF3Writer& w) {
         // 5 x 2^32 = 21474836480 does not fit 32 bits, so a truncated value would show up as 0.
         // It is far below 2^53, so a JavaScript number prints it exactly.
         TelemetryRecord r(valueDescriptor(), {RecordField::string(".mem.total"), RecordField::uint64(5ull << 32)});
         w.writeObject(&r);
       },
       R"({"name":".mem.total","value":21474836480})"},
      {"astro",
       [](AMF3Writer& w) {
         TelemetryRecord r(timeDescriptor(), {RecordField::string(".enter"), RecordField::int32(16667)});
         w.writeObject(&r);
       },
       R"({"name":".enter","delta":16667})"},
      {"astro",
       [](AMF3Writer& w) {
         // Fields are given by position, and the expected text shows which name each position
         // gets: 1234 is the span and 5 the delta.
         TelemetryRecord r(spanDescriptor(),
                           {RecordField::string(".tlm.doplay"), RecordField::int32(1234), RecordField::int32(5)});
         w.writeObject(&r);
       },
       R"({"name":".tlm.doplay","span":1234,"delta":5})"},
      {"astro",
       [](AMF3Writer& w) {
         // The order is xmin, xmax, ymin, ymax, not corner by corner. The last field is a
         // fraction, so integers and doubles are mixed within one record.
         TelemetryRecord rect(rectDescriptor(), {RecordField::int32(0), RecordField::int32(550), RecordField::int32(1),
                                                 RecordField::number(400.5)});
         // The outer record is given the address of rect, so rect is declared first and is still
         // alive when writeObject walks into it.
         TelemetryRecord r(spanValueDescriptor(), {RecordField::string(".rend.bitmapdata.draw"), RecordField::int32(9),
                                                   RecordField::int32(1), RecordField::object(&rect)});
         w.writeObject(&r);
       },
       R"({"name":".rend.bitmapdata.draw","span":9,"delta":1,"value":{"xmin":0,"xmax":550,"ymin":1,"ymax":400.5}})"},
      {"astro",
       [](AMF3Writer& w) {
         // A nested record beside null fields, on both levels: a null must still take its place,
         // or the later members would shift to the wrong names.
         TelemetryRecord e(errorDescriptor(),
                           {RecordField::int32(2), RecordField::string("Invalid parameters"), RecordField::null()});
         TelemetryRecord r(responseDescriptor(), {RecordField::null(), RecordField::object(&e), RecordField::int32(7)});
         w.writeObject(&r);
       },
       R"({"result":null,"error":{"code":2,"message":"Invalid parameters","data":null},"id":7})"},
      {"astro",
       [](AMF3Writer& w) {
         // Uses the same descriptor as the .mem.total row with a boolean in place of a number: the
         // value member is not tied to one type.
         TelemetryRecord r(valueDescriptor(), {RecordField::string(".tlm.detailedMetrics.start"), RecordField::boolean(true)});
         w.writeObject(&r);
       },
       R"({"name":".tlm.detailedMetrics.start","value":true})"},
  };
  std::vector<std::string> in;
  for (const Row& r : rows) in.push_back(std::string(r.codec) + " " + hex(alone(r.write)));
  std::vector<std::string> out = runPeer(peers, "each", in);
  // Fatal, because the loop below indexes rows by the output's size: extra lines would run past
  // the array.
  ASSERT_EQ(out.size(), std::size(rows));
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], rows[i].expected) << "row " << i << ": " << in[i];
}

TEST(Amf3NodePeer, PeerFollowsOurStringTraitsAndObjectReferencesAcrossAStream) {
  REQUIRE_PEER();
  // Three top-level values on one context, as the session writes them:
  // strings and traits are numbered across the stream, objects per value.
  AMF3Context ctx;
  // One writer for all three values: the bytes form a single stream, and later values can refer
  // back to strings and traits in earlier ones.
  AMF3VectorWriter w(&ctx);
  auto* shared = new AMF3Array();
  shared->dense.push_back(AMF3Value::string("name"));
  shared->associative.emplace_back("name", AMF3Value::string("value"));
  AMF3Value keep = AMF3Value::object(amf3kind::kArray, shared);  // outlives both objects holding it
  // The first round sends the names and the traits in full. The second has only ".second" as a new
  // string; its other names and the array's strings were sent before. Within each round the array
  // is met twice, under "first" and "again", so the second meeting can be an object reference.
  for (int round = 0; round < 2; ++round) {
    Anonymous o;
    o.members.emplace_back("name", AMF3Value::string(round ? ".second" : ".first"));
    o.members.emplace_back("first", AMF3Value::object(amf3kind::kArray, shared));
    o.members.emplace_back("again", AMF3Value::object(amf3kind::kArray, shared));
    o.members.emplace_back("empty", AMF3Value::string(""));
    w.writeObject(&o);
    // Marks the end of a top-level value. Object numbering starts afresh after it, while the
    // string and traits numbering carries on.
    w.valueComplete();
  }
  // Both strings here were sent earlier, "value" inside the shared array and ".first" as a
  // member's value, so a peer that numbers strings differently would print something else.
  Anonymous last;
  last.members.emplace_back("value", AMF3Value::string(".first"));
  w.writeObject(&last);
  w.valueComplete();
  // Three objects were written, all with the kAnonymous traits, so a single entry shows that they
  // were recognised as the same.
  EXPECT_EQ(ctx.writeRefs.traitsCount(), 1);

  std::vector<std::string> out = runPeer(peers, "stream", {hex(w.bytes)});
  // The peer prints a followed reference in full, so the same text is expected at all four places
  // where the array occurs.
  const std::string array = R"({"dense":["name"],"assoc":{"name":"value"}})";
  std::vector<std::string> expected = {
      R"({"name":".first","first":)" + array + R"(,"again":)" + array + R"(,"empty":""})",
      R"({"name":".second","first":)" + array + R"(,"again":)" + array + R"(,"empty":""})",
      R"({"value":".first"})",
  };
  // Comparing the whole vectors also checks that exactly three values came back.
  EXPECT_EQ(out, expected);
}

TEST(Amf3NodePeer, WeReadWhatThePeerWrites) {
  REQUIRE_PEER();
  std::vector<std::string> out = runPeer(peers, "write", {});
  // The checks below use fixed positions 0 to 13, so a different count has to stop the test here.
  ASSERT_EQ(out.size(), 14u);
  std::vector<AMF3Value> values;
  for (const std::string& line : out) {
    std::vector<uint8_t> b = unhex(line);
    // A new context for each line: the peer's references are resolved within one value and cannot
    // reach an earlier line.
    AMF3Context ctx;
    AMF3SpanReader r(&ctx, b.data(), b.size());
    AMF3Value v;
    ASSERT_TRUE(r.readValue(&v)) << line << " error " << int(r.error());
    // A value can be read correctly and still leave bytes behind. Nothing left over shows that the
    // reader took its length as the peer meant it.
    EXPECT_EQ(r.available(), 0u) << line;
    values.push_back(std::move(v));
  }
  // Finds a dynamic member by name in a linear walk, first match first. The result is null when
  // the value is not a dynamic object or has no such name, and otherwise points into the value, so
  // it lasts only as long as values is left alone.
  auto member = [](const AMF3Value& v, const char* name) -> const AMF3Value* {
    auto* o = v.as<AMF3DynamicObject>();
    if (!o) return nullptr;
    for (size_t k = 0; k < o->dynamicCount(); ++k)
      if (o->dynamicAt(k).first == name) return &o->dynamicAt(k).second;
    return nullptr;
  };
  // 268435455 is 2^28 - 1, the largest integer AMF3 can hold in 29 signed bits. One more, in
  // values[2], has to arrive as a double, which is why the kind is checked as well as the number.
  EXPECT_EQ(values[0].kind(), amf3kind::kInteger);
  EXPECT_EQ(values[0].asInt(), 268435455);
  EXPECT_EQ(values[1].asInt(), -268435456);
  EXPECT_EQ(values[2].kind(), amf3kind::kDouble);
  EXPECT_EQ(values[2].asDouble(), 268435456.0);
  EXPECT_EQ(values[3].asDouble(), -0.25);
  EXPECT_STREQ(values[4].asString(), "h\xC3\xA9llo \xF0\x9F\x98\x80");
  EXPECT_EQ(std::string(values[5].asString()), std::string(300, 'x'));
  // {a: 1, b: 'b', nested: {a: 2}}: the key "a" and the traits by reference.
  ASSERT_NE(member(values[6], "nested"), nullptr);
  EXPECT_EQ(member(values[6], "a")->asInt(), 1);
  EXPECT_STREQ(member(values[6], "b")->asString(), "b");
  EXPECT_EQ(member(*member(values[6], "nested"), "a")->asInt(), 2);
  // {first: shared, second: shared, again: 'b', b: 'again'}: one object twice.
  const AMF3Value* first = member(values[7], "first");
  const AMF3Value* second = member(values[7], "second");
  ASSERT_TRUE(first && second);
  // Compares addresses, not contents: two equal copies would fail. The second member must lead to
  // the very object read for the first.
  EXPECT_EQ(first->asCounted(), second->asCounted());
  EXPECT_STREQ(member(*first, "k")->asString(), "shared");
  // "again" and "b" each occur once as a name and once as a value, so the reader must keep names
  // and string values in one numbering.
  EXPECT_STREQ(member(values[7], "again")->asString(), "b");
  EXPECT_STREQ(member(values[7], "b")->asString(), "again");
  // A mixed array and nested arrays.
  auto* mixed = values[8].as<AMF3Array>();
  ASSERT_NE(mixed, nullptr);
  ASSERT_EQ(mixed->dense.size(), 2u);
  EXPECT_EQ(mixed->dense[0].asInt(), 1);
  EXPECT_STREQ(mixed->dense[1].asString(), "two");
  ASSERT_EQ(mixed->associative.size(), 1u);
  EXPECT_EQ(mixed->associative[0].first, "named");
  // AMF3 has separate markers for true and false, so the kind alone gives the value.
  EXPECT_EQ(mixed->associative[0].second.kind(), amf3kind::kTrue);
  auto* nested = values[9].as<AMF3Array>();
  ASSERT_TRUE(nested && nested->dense.size() == 2);
  // The outer array holds an empty array and then one with a double and a null, so an inner array
  // must end exactly where its count says for the next one to be found.
  EXPECT_TRUE(nested->dense[0].as<AMF3Array>()->dense.empty());
  EXPECT_EQ(nested->dense[1].as<AMF3Array>()->dense[0].asDouble(), 1.5);
  EXPECT_EQ(nested->dense[1].as<AMF3Array>()->dense[1].kind(), amf3kind::kNull);
  ASSERT_NE(values[10].as<AMF3Date>(), nullptr);
  EXPECT_EQ(values[10].as<AMF3Date>()->ms, 1700000000123.0);
  ASSERT_NE(values[11].as<AMF3IntVector>(), nullptr);
  // Comparing the whole vector checks the item count and the order together with the values.
  EXPECT_EQ(values[11].as<AMF3IntVector>()->items, (std::vector<int32_t>{0, 5, 2147483647}));
  ASSERT_NE(values[12].as<AMF3UintVector>(), nullptr);
  EXPECT_EQ(values[12].as<AMF3UintVector>()->items, (std::vector<uint32_t>{0, 7, 2147483647u}));
  ASSERT_NE(values[13].as<AMF3DoubleVector>(), nullptr);
  EXPECT_EQ(values[13].as<AMF3DoubleVector>()->items, (std::vector<double>{0.5, -1e300}));
}

}  // namespace
}  // namespace tq
