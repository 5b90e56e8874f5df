/*
 * Drives the telemetry session and its parts from outside and checks the bytes they produce. Most
 * session tests feed commands in through a recording transport, call `processCommands`, flush, and
 * decode what the transport collected. The flush matters because records wait in the output
 * buffer. Decoding has to begin at a connection's first byte, since later records refer back to
 * strings and traits sent earlier, so three header records precede whatever a test wrote. The
 * buffers, metric filter and address maps are tested alone, and the TCP transport runs against a
 * real loopback socket.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "diagnostics/telemetry/address_maps.h"
#include "diagnostics/telemetry/telemetry_session.h"
#include "diagnostics/telemetry/test_transport.h"
#include "platform/containers/byte_stream_buffer.h"
#include "platform/threads/test_support.h"
#include "gc/collector/enter_scope.h"
#include "vm/core/objects/diagnostics_hooks.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {
namespace {

using testing::Bytes;
using testing::className;
using testing::decodeAll;
using testing::nameOf;
using testing::obj;
using testing::RecordingTransport;

// Leaves out the terminating zero, which the encoded strings do not carry.
Bytes text(const char* s) { return Bytes(s, s + std::strlen(s)); }
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Encodes one request in a fresh context, so its strings and traits are written in full and do not
// depend on requests built before it. A negative id is written as null, which asks for no answer.
Bytes request(const char* method, std::initializer_list<AMF3Value> params, int id) {
  AMF3Context ctx;
  AMF3VectorWriter w(&ctx);
  auto* a = new AMF3Array();
  for (const AMF3Value& p : params) a->dense.push_back(p);
  AMF3Value hold = AMF3Value::object(amf3kind::kArray, a);
  // The field is given the address of `hold`, so `hold` has to live until `writeObject` has run.
  TelemetryRecord r(requestDescriptor(), {RecordField::string(method), RecordField::value(&hold),
                                          id >= 0 ? RecordField::int32(id) : RecordField::null()});
  w.writeObject(&r);
  return w.bytes;
}

struct Responses {
  std::vector<std::pair<int, std::string>> answers;  // id, result or "error <code> <message>"
};
// Takes the whole stream of one connection and keeps its responses in the order sent. An object in
// "error" marks a failure; otherwise "result" is turned into text, with "?" for kinds other than
// bool and integer, strings included.
Responses responsesIn(const Bytes& all) {
  Responses out;
  for (const AMF3Value& v : decodeAll(all)) {
    if (className(v) != ".response") continue;
    const AMF3DynamicObject* o = obj(v);
    std::string s;
    const AMF3Value* err = o->sealed("error");
    if (err->kind() == amf3kind::kObject) {
      auto* e = err->as<AMF3DynamicObject>();
      s = "error " + std::to_string(e->sealed("code")->asInt()) + " " + e->sealed("message")->asString();
    } else {
      const AMF3Value* r = o->sealed("result");
      s = r->kind() == amf3kind::kTrue ? "true" : r->kind() == amf3kind::kFalse ? "false"
          : r->kind() == amf3kind::kInteger                                     ? std::to_string(r->asInt())
                                                                                : "?";
    }
    out.answers.emplace_back(o->sealed("id")->asInt(), s);
  }
  return out;
}

TEST(TelemetrySession, ConnectionStartsWithTheHeaderRecords) {
  RecordingTransport t;
  TelemetrySession s(&t);
  s.start();
  s.flush();
  // The first record spells out the class traits, and the two after it only refer back to them.
  // The list stops right after the type marker of the date, because the date's value changes from
  // run to run.
  Bytes head = concat({{0x0A, 0x23, 0x0D}, text(".value"), {0x09}, text("name"), {0x0B}, text("value"), {0x06, 0x19},
                       text(".tlm.version"), {0x06, 0x07}, text("3,2"), {0x0A, 0x01, 0x06, 0x13}, text(".tlm.meta"),
                       {0x05, 0, 0, 0, 0, 0, 0, 0, 0}, {0x0A, 0x01, 0x06, 0x13}, text(".tlm.date"), {0x05}});
  // The extra 8 bytes are the date's double, which must be present but is not compared.
  ASSERT_GE(t.all.size(), head.size() + 8);
  EXPECT_EQ(Bytes(t.all.begin(), t.all.begin() + head.size()), head);
  // An unconnected transport loses nothing the session wrote.
  EXPECT_EQ(t.connects, 1);
  s.writeValue(".x", int32_t{5});
  s.flush();
  auto recs = decodeAll(t.all);
  ASSERT_EQ(recs.size(), 4u);
  EXPECT_EQ(nameOf(recs[3]), ".x");

  // A new connection repeats the strings and traits in full.
  s.stop();
  // Without this the comparison below could pass on the first connection's header.
  t.all.clear();
  s.start();
  s.flush();
  EXPECT_EQ(Bytes(t.all.begin(), t.all.begin() + head.size()), head);
}

TEST(TelemetrySession, SpansBelowTheThresholdAreDropped) {
  RecordingTransport t;
  TelemetrySession s(&t);
  s.start();
  uint64_t now = s.now();
  // If the call comes 10 microseconds after `now` was read, the unsigned difference is 10 - 1000,
  // which wraps to 2^64 - 990 and passes the default threshold of 5.
  s.writeSpan(".short", now + 1000);  // a start in the future: the span wraps huge, written
  // One second, far longer than the spans below last, so only the force flag decides which of them
  // is written.
  s.setSpanThreshold(1000000);
  s.writeSpan(".dropped", s.now());
  s.writeSpan(".forced", s.now(), true);
  s.flush();
  auto recs = decodeAll(t.all);
  ASSERT_EQ(recs.size(), 5u);  // after the three header records
  EXPECT_EQ(nameOf(recs[3]), ".short");
  EXPECT_EQ(nameOf(recs[4]), ".forced");
  EXPECT_EQ(className(recs[4]), ".span");
}

TEST(TelemetrySession, ControlCommandsAnswer) {
  RecordingTransport t;
  TelemetrySession s(&t);
  s.start();
  EXPECT_TRUE(s.isMetricEnabled(".rend.x"));
  // The requests are handled in order, so the second already sees the branch disabled by the
  // first, and the fifth reads the length set by the fourth. The 1.5 is refused because a buffer
  // length must be an integer.
  Bytes in = concat({request(".metric.disable", {AMF3Value::string(".rend")}, 1),
                     request(".metric.isEnabled", {AMF3Value::string(".rend.gl")}, 2),
                     request(".bufferLength.set", {AMF3Value::number(1.5)}, 3),
                     request(".bufferLength.set", {AMF3Value::integer(4096)}, 4),
                     request(".bufferLength.get", {}, 5), request(".nope", {}, 6), request(".nope", {}, -1),
                     request(".spanThreshold.set", {AMF3Value::integer(0)}, 7)});
  // Split in two deliveries: the request cut in the middle waits.
  size_t half = in.size() / 2 + 3;
  t.deliver(Bytes(in.begin(), in.begin() + half));
  s.processCommands();
  t.deliver(Bytes(in.begin() + half, in.end()));
  s.processCommands();
  s.writeValue(".rend.gl.swap", true);  // disabled: dropped
  // Patterns match whole dot-separated parts: ".rend" covers ".rend.gl.swap" but not ".render".
  s.writeValue(".render", true);
  s.flush();
  Responses r = responsesIn(t.all);
  // Eight requests give seven answers: the unknown method sent with a null id gets none, while the
  // same method with id 6 gets an error.
  std::vector<std::pair<int, std::string>> expected = {
      {1, "true"}, {2, "false"}, {3, "error -3 Invalid parameters"}, {4, "true"}, {5, "4096"},
      {6, "error -2 Invalid method"}, {7, "true"}};
  EXPECT_EQ(r.answers, expected);
  EXPECT_EQ(s.bufferLength(), 4096u);
  EXPECT_EQ(s.spanThreshold(), 0);
  bool sawRender = false, sawSwap = false;
  for (const AMF3Value& v : decodeAll(t.all)) {
    if (className(v) == ".value") {
      sawRender |= nameOf(v) == ".render";
      sawSwap |= nameOf(v) == ".rend.gl.swap";
    }
  }
  EXPECT_TRUE(sawRender);
  EXPECT_FALSE(sawSwap);
}

TEST(TelemetrySession, BrokenOrHugeInputIsIgnoredUntilReconnect) {
  RecordingTransport t;
  TelemetrySession s(&t);
  s.start();
  // A value that never ends: the buffer stops at its ceiling, bounded.
  Bytes lead{0x09, 0xBF, 0xFF, 0xFF, 0xFF, 0x01};  // huge array, waits for its bytes
  t.deliver(lead);
  Bytes chunk(1 << 20, 0x01);
  // Delivers 20 MiB in pieces of 1 MiB, all of which the unfinished array could claim as its
  // content.
  for (int i = 0; i < 20; ++i) t.deliver(chunk);
  s.processCommands();
  EXPECT_LE(s.memoryUsed(), size_t{40} << 20);
  // Garbage after: nothing answered, nothing crashes.
  t.deliver(Bytes{0x15, 0x16});
  t.deliver(request(".bufferLength.get", {}, 9));
  s.processCommands();
  s.flush();
  EXPECT_TRUE(responsesIn(t.all).answers.empty());
  // The next connection reads commands again.
  s.stop();
  t.all.clear();
  s.start();
  // The same request that went unanswered above, so the difference comes from the new connection
  // and not from the request.
  t.deliver(request(".bufferLength.get", {}, 9));
  s.processCommands();
  s.flush();
  EXPECT_EQ(responsesIn(t.all).answers.size(), 1u);
}

TEST(TelemetrySession, ProducersOnThreeThreadsKeepRecordsWhole) {
  RecordingTransport t;
  TelemetrySession s(&t);
  s.start();
  std::vector<std::thread> threads;
  for (int k = 0; k < 3; ++k) {
    // `k` is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&s, k] {
      const char* names[] = {".a", ".b", ".c"};
      for (int i = 0; i < 2000; ++i) {
        s.writeValue(names[k], int32_t{i});
        // Forced, since a span this short would mostly fall below the threshold and make the final
        // count unpredictable.
        s.writeSpan(names[k], s.now(), true);
        if (i % 100 == 0) s.flush();
      }
    });
  }
  for (auto& th : threads) th.join();
  s.flush();
  // Three header records plus 2000 values and 2000 spans from each of three threads, 12003 in all.
  // The count is exact because a thread that finds the lock taken waits; the re-entrancy drop
  // concerns only the lock's holder.
  EXPECT_EQ(decodeAll(t.all).size(), 3u + 3 * 4000);
}

TEST(TelemetryBuffers, OutputBufferBatchesAndClamps) {
  struct Sink : TelemetryByteSink {
    void sendBytes(const uint8_t*, size_t n) override { sizes.push_back(n); }
    std::vector<size_t> sizes;
  } sink;
  AMF3Context ctx;
  TelemetryOutputBuffer b(&ctx, &sink, 1024);
  Bytes ten(10), big(2000), three(300);
  b.write(ten.data(), ten.size());
  // 2000 bytes cannot fit in a capacity of 1024, so the 10 waiting bytes go out first, which keeps
  // the order, and the large block follows as a send of its own.
  b.write(big.data(), big.size());
  EXPECT_EQ(sink.sizes, (std::vector<size_t>{10, 2000}));
  EXPECT_EQ(b.buffered(), 0u);
  // Lengths out of range are clamped, not refused: 0 becomes 256 and 5000000 becomes 1048576.
  b.setRequestedLength(0);
  EXPECT_EQ(b.capacity(), 256u);
  b.setRequestedLength(5000000);
  EXPECT_EQ(b.capacity(), 1048576u);
  b.setRequestedLength(1024);
  b.write(three.data(), three.size());
  // Forgets the earlier sends, so what follows shows only those caused by changing the length.
  sink.sizes.clear();
  b.setRequestedLength(1024);
  EXPECT_TRUE(sink.sizes.empty());
  b.setRequestedLength(256);  // shrinking below what is buffered sends it first
  EXPECT_EQ(sink.sizes, (std::vector<size_t>{300}));
}

TEST(TelemetryBuffers, InputBufferGrowsForALargeCommand) {
  struct Reader : TelemetryInputCallback {
    TelemetryInputBuffer* in = nullptr;
    std::vector<std::string> methods;
    std::vector<uint32_t> capacities;
    void inputFull() override { drain(); }
    // Reads until no complete object is left. It also runs from inside `append` when the buffer
    // fills, at which point the long command is still incomplete and nothing is read.
    void drain() {
      AMF3Object* o;
      while (in->readTopLevel(&o)) {
        // The cast is unchecked, so this reader may be fed nothing but requests. The object
        // belongs to the caller and is released after use.
        methods.push_back(static_cast<RequestRecord*>(o)->method());
        o->release();
      }
      capacities.push_back(in->capacity());
    }
  } cb;
  AMF3Context ctx;
  ctx.registry.add(&requestDescriptor());
  TelemetryInputBuffer in(&ctx, &cb, 1024);
  // Must precede the first `append`, which may call back into `drain` and use this pointer.
  cb.in = &in;
  // The long method name alone makes the command larger than the starting capacity of 1024, so it
  // can be read only if the buffer grows.
  std::string pad(2950, 'p');
  Bytes cmd = request(pad.c_str(), {}, 1);
  ASSERT_GT(cmd.size(), 2950u);
  for (size_t i = 0; i < cmd.size(); i += 500) {
    size_t n = std::min<size_t>(500, cmd.size() - i);
    in.append(cmd.data() + i, n);
  }
  cb.drain();
  EXPECT_EQ(cb.methods, std::vector<std::string>{pad});
  EXPECT_EQ(in.capacity(), 4096u);
  EXPECT_FALSE(in.broken());
}

TEST(MetricFilter, PatternsEnableAndDisableBranches) {
  MetricFilter f;
  EXPECT_TRUE(f.query(".anything"));
  f.set(".rend", false);
  struct Q {
    const char* name;
    bool on;
  };
  // Asks each name both directly and through the cache. Names repeat between steps, so an answer
  // cached before a `set` would show up here as a mismatch.
  auto check = [&](std::initializer_list<Q> qs, const char* step) {
    for (const Q& q : qs) {
      EXPECT_EQ(f.query(q.name), q.on) << step << " " << q.name;
      EXPECT_EQ(f.cachedQuery(q.name), q.on) << step << " cached " << q.name;
    }
  };
  check({{".rend.gl.swap", false}, {".rend", false}, {".render", true}}, "off");
  // The longer pattern wins inside its own branch, while the rest of ".rend" stays off.
  f.set(".rend.gl", true);
  check({{".rend.gl.swap", true}, {".rend.gl", true}, {".rend.other", false}}, "gl on");
  size_t before = f.nodeCount();
  // Setting a parent replaces what was set below it. As the result equals the root's state, the
  // whole branch is removed.
  f.set(".rend", true);
  EXPECT_LT(f.nodeCount(), before);
  EXPECT_EQ(f.nodeCount(), 1u);  // only the root is left
  check({{".rend.gl.swap", true}, {".rend.x", true}}, "on again");
  f.set("a", false);
  check({{"a.b", false}, {"ab", true}}, "prefix");
  // Changes the root itself and discards the separate entry for "a".
  f.set("*", false);
  EXPECT_EQ(f.nodeCount(), 1u);
  check({{".x", false}, {"a", false}}, "all off");
  int32_t v = f.version();
  f.set("*", false);
  EXPECT_EQ(f.version(), v);  // no change, cache stays valid
}

TEST(AddressMaps, GrowAtThreeQuartersShrinkWhenSparse) {
  AddressIdMap m(16);
  // Twelve keys are exactly three quarters of 16, the most the table holds before it grows.
  for (uint64_t k = 0; k < 12; ++k) ASSERT_TRUE(m.insert(0x1000 + 8 * k, uint32_t(k)));
  EXPECT_EQ(m.capacity(), 16u);
  ASSERT_TRUE(m.insert(0x9000, 99));  // the 13th key
  EXPECT_EQ(m.capacity(), 32u);
  // Growing places the keys anew, so the old ones are looked up again with their ids.
  for (uint64_t k = 0; k < 12; ++k) EXPECT_EQ(*m.find(0x1000 + 8 * k), uint32_t(k));
  EXPECT_EQ(*m.find(0x9000), 99u);
  EXPECT_EQ(m.find(0x8), nullptr);
  // A deleted slot is reused by the next insert on its path.
  ASSERT_TRUE(m.remove(0x1000));
  EXPECT_EQ(m.find(0x1000), nullptr);
  ASSERT_TRUE(m.insert(0x1000, 7));
  EXPECT_EQ(m.deleted(), 0u);

  AddressIdMap sparse(64);
  for (uint64_t k = 0; k < 5; ++k) ASSERT_TRUE(sparse.insert(0x40 * (k + 1), uint32_t(k)));
  // One call halves the table once: five keys in 64 slots end up in 32, although 16 would hold
  // them too.
  ASSERT_TRUE(sparse.rehash(true));
  EXPECT_EQ(sparse.capacity(), 32u);
  for (uint64_t k = 0; k < 5; ++k) EXPECT_EQ(*sparse.find(0x40 * (k + 1)), uint32_t(k));
}

// The TCP transport against a loopback listener: the session's bytes
// arrive, a reconnect closes the old socket first and repeats the header,
// a closed peer stops the session.
TEST(TcpTelemetryTransport, LoopbackSessionReconnectAndPeerClose) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port stays zero, so `bind` picks a free one and `getsockname` reports it for the transport
  // to use.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 2), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  AsyncMessageTargetList list;
  tq::testing::FakePlayer player(list);
  {
    TcpTelemetryTransport t(&player, "127.0.0.1", ntohs(a.sin_port));
    // Declared after the transport, so it is destroyed first, while the transport it points to
    // still exists.
    TelemetrySession s(&t);
    // TCP may deliver the bytes in several pieces, so this reads until enough have come. It
    // returns fewer after five seconds of silence, on a closed connection or on an error.
    auto readAll = [](int fd, size_t atLeast) {
      std::string got;
      while (got.size() < atLeast) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) break;
        char buf[4096];
        long n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
      }
      return got;
    };
    for (int round = 0; round < 2; ++round) {
      s.start();  // the second start closes the first socket before the new one
      // The connection completes in the background and is noticed by `poll`, so `accept` below is
      // reached only once a connection is there to take.
      ASSERT_TRUE(tq::testing::eventually([&] {
        t.poll();
        return t.isConnected();
      }));
      int peer = ::accept(listener, nullptr, nullptr);
      ASSERT_GE(peer, 0);
      s.flush();
      std::string got = readAll(peer, 40);
      EXPECT_NE(got.find(".tlm.version"), std::string::npos) << round;
      EXPECT_EQ(got.substr(0, 3), std::string("\x0A\x23\x0D", 3)) << round;  // full traits again
      uint64_t first = t.takeTransmitTime();
      (void)first;
      // Taking the time also resets it, so a second call with nothing sent in between gives zero.
      EXPECT_EQ(t.takeTransmitTime(), 0u);
      if (round == 1) {
        ::close(peer);
        // Here `stop` is not called: polling has to notice the closed peer and stop the session
        // through the listener. The first round ends with an explicit `stop` instead.
        ASSERT_TRUE(tq::testing::eventually([&] {
          t.poll();
          return !s.connected();
        }));
      } else {
        ::close(peer);
        s.stop();
      }
    }
    EXPECT_FALSE(t.isConnected());
  }
  ::close(listener);
  // The list may still hold entries after the transport is gone, so it is swept until empty before
  // the player and the list are destroyed.
  ASSERT_TRUE(tq::testing::eventually([&] {
    list.sweep(&player);
    return list.size() == 0;
  }));
}

}  // namespace
}  // namespace tq
