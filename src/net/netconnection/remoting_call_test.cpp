#include "net/netconnection/remoting_call.h"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "net/amf/amf_stream.h"
#include "net/netconnection/net_connection_core.h"

namespace tq::netconnection {
namespace {

std::vector<uint8_t> remotingAmf(const CommandValue& v) {
  amf::AmfStream s;
  EXPECT_TRUE(writeAmf0(s, v));
  return {s.buffer(), s.buffer() + s.position()};
}

void remotingU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void remotingU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}
void remotingName(std::vector<uint8_t>& out, const std::string& n) {
  remotingU16(out, uint32_t(n.size()));
  out.insert(out.end(), n.begin(), n.end());
}

// An answer envelope: version, headers (name, value), bodies (target, value).
std::string remotingEnvelope(uint16_t version, const std::vector<std::pair<std::string, CommandValue>>& headers,
                   const std::vector<std::pair<std::string, CommandValue>>& bodies) {
  std::vector<uint8_t> out;
  remotingU16(out, version);
  remotingU16(out, uint32_t(headers.size()));
  for (const auto& [n, v] : headers) {
    remotingName(out, n);
    out.push_back(0);
    const auto data = remotingAmf(v);
    remotingU32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  remotingU16(out, uint32_t(bodies.size()));
  for (const auto& [n, v] : bodies) {
    remotingName(out, n);
    remotingName(out, "null");
    const auto data = remotingAmf(v);
    remotingU32(out, 0xFFFFFFFFu);  // lengths are not trusted
    out.insert(out.end(), data.begin(), data.end());
  }
  return std::string(out.begin(), out.end());
}

TEST(RemotingBatchTest, RequestsCarryCallsAndEveryHeaderByteForByte) {
  RemotingBatch b(3);
  const CommandValue token = CommandValue::of("t1");
  ASSERT_TRUE(b.addHeader("Credentials", true, &token));
  ASSERT_TRUE(b.addCall("svc.add", remotingResponseName(1), {CommandValue::of(1), CommandValue::of(2)}));
  ASSERT_TRUE(b.addCall("svc.log", remotingResponseName(0), {}));

  std::vector<uint8_t> want;
  remotingU16(want, 3);
  remotingU16(want, 1);
  remotingName(want, "Credentials");
  want.push_back(1);
  const auto t = remotingAmf(token);
  remotingU32(want, uint32_t(t.size()));
  want.insert(want.end(), t.begin(), t.end());
  remotingU16(want, 2);
  CommandValue args;
  args.kind = CommandValue::kArray;
  args.items = {CommandValue::of(1), CommandValue::of(2)};
  const auto a = remotingAmf(args);
  remotingName(want, "svc.add");
  remotingName(want, "/1");
  remotingU32(want, uint32_t(a.size()));
  want.insert(want.end(), a.begin(), a.end());
  ASSERT_EQ(a[0], 0x0A);  // a strict array
  CommandValue none;
  none.kind = CommandValue::kArray;
  const auto n = remotingAmf(none);
  remotingName(want, "svc.log");
  remotingName(want, "/");
  remotingU32(want, uint32_t(n.size()));
  want.insert(want.end(), n.begin(), n.end());
  EXPECT_EQ(b.takeRequest(), want);

  // The header goes again with the next request; a same-named header in
  // any case replaces it, a null value takes it away.
  ASSERT_TRUE(b.addCall("svc.ping", "/", {}));
  const CommandValue other = CommandValue::of(7);
  ASSERT_TRUE(b.addHeader("CREDENTIALS", false, &other));
  std::vector<uint8_t> second = b.takeRequest();
  EXPECT_EQ(second[3], 1);  // one header
  EXPECT_EQ(std::string(second.begin() + 6, second.begin() + 17), "CREDENTIALS");
  EXPECT_EQ(second[17], 0);
  ASSERT_TRUE(b.addHeader("credentials", false, nullptr));
  EXPECT_EQ(b.headerCount(), 0u);
  EXPECT_EQ(b.bodyCount(), 0u);
}

TEST(RemotingBatchTest, NamesTooLongForTheEnvelopeAreRefusedNotCut) {
  RemotingBatch b(0);
  const std::string longest(kMaxRemotingNameBytes, 'm');
  const std::string over(kMaxRemotingNameBytes + 1, 'm');
  const CommandValue v = CommandValue::of(1);
  EXPECT_TRUE(b.addCall(longest, "/", {}));
  EXPECT_FALSE(b.addCall(over, "/", {}));
  EXPECT_FALSE(b.addCall("m", over, {}));
  EXPECT_FALSE(b.addHeader(over, false, &v));
  EXPECT_FALSE(b.addHeader("", false, &v));
  EXPECT_EQ(b.bodyCount(), 1u);
  EXPECT_EQ(b.headerCount(), 0u);
}

TEST(RemotingAnswerTest, ReadsEntriesAndReportsEachFailure) {
  const std::string good = remotingEnvelope(0, {{"AppendToGatewayUrl", CommandValue::of("?s=1")}},
                                  {{"/1/onResult", CommandValue::of(3)}, {"/2/onStatus", CommandValue::null()}});
  auto read = [](const std::string& s, uint16_t max) {
    return readRemotingAnswer(reinterpret_cast<const uint8_t*>(s.data()), s.size(), max);
  };
  RemotingAnswer a = read(good, 0);
  EXPECT_EQ(a.failure, RemotingAnswer::kNone);
  ASSERT_EQ(a.headers.size(), 1u);
  EXPECT_EQ(a.headers[0].value, CommandValue::of("?s=1"));
  ASSERT_EQ(a.bodies.size(), 2u);
  EXPECT_EQ(a.bodies[0].name, "/1/onResult");
  EXPECT_EQ(a.bodies[0].value, CommandValue::of(3));

  const std::string newer = remotingEnvelope(3, {}, {{"/1/onResult", CommandValue::null()}});
  EXPECT_EQ(read(newer, 0).failure, RemotingAnswer::kBadVersion);
  EXPECT_EQ(read(newer, 3).failure, RemotingAnswer::kNone);
  EXPECT_EQ(read(std::string("\0\0\0\0\0\0", 6), 3).failure, RemotingAnswer::kTooShort);
  // 65,535 bodies announced, one there.
  std::string claimed = remotingEnvelope(0, {}, {{"/1/onResult", CommandValue::of(1)}});
  claimed[4] = char(0xFF);
  claimed[5] = char(0xFF);
  a = read(claimed, 0);
  EXPECT_EQ(a.failure, RemotingAnswer::kUnderFlow);
  EXPECT_EQ(a.bodies.size(), 1u);

  // Cut after every byte: never more than was there, and never a clean read.
  for (size_t n = 7; n < good.size(); ++n) {
    a = read(good.substr(0, n), 0);
    EXPECT_NE(a.failure, RemotingAnswer::kNone) << n;
    EXPECT_LE(a.bodies.size(), 1u) << n;
  }
}

TEST(RemotingAnswerTest, AnAnswerHoldsABoundedNumberOfValues) {
  // Two bodies of 600,000 numbers each: bytes well under the cap, memory
  // within the answer's bound, values together over the reader's bound,
  // so the second body is an underflow.
  CommandValue many;
  many.kind = CommandValue::kArray;
  many.items.assign(600000, CommandValue::of(2.5));
  const std::string big = remotingEnvelope(0, {}, {{"/1/onResult", many}, {"/2/onResult", many}});
  ASSERT_LT(big.size(), size_t(12) << 20);
  RemotingAnswer a = readRemotingAnswer(reinterpret_cast<const uint8_t*>(big.data()), big.size(), 0);
  EXPECT_EQ(a.failure, RemotingAnswer::kUnderFlow);
  ASSERT_EQ(a.bodies.size(), 1u);
  EXPECT_EQ(a.bodies[0].value.items.size(), 600000u);

  // As many one-byte nulls: a hundred times their bytes in memory, over
  // what an answer of that length may take, so the first body fails.
  many.items.assign(600000, CommandValue::null());
  const std::string nulls = remotingEnvelope(0, {}, {{"/1/onResult", many}, {"/2/onResult", many}});
  a = readRemotingAnswer(reinterpret_cast<const uint8_t*>(nulls.data()), nulls.size(), 0);
  EXPECT_EQ(a.failure, RemotingAnswer::kUnderFlow);
  EXPECT_EQ(a.bodies.size(), 0u);
}

// Answers whose values share objects: the reference (marker 0x07 and a
// 16-bit index) names the answer's objects and arrays in the order they
// began, across its headers and bodies.
std::string answerOfRawBodies(const std::vector<std::string>& values) {
  std::string s("\0\0\0\0", 4);
  s += char(0);
  s += char(values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const std::string target = "/" + std::to_string(i + 1) + "/onResult";
    s += char(0);
    s += char(target.size());
    s += target;
    s += std::string("\0\x04null", 6);
    s += std::string("\xFF\xFF\xFF\xFF", 4);
    s += values[i];
  }
  return s;
}

TEST(RemotingAnswerTest, ObjectReferencesReadAsCopiesOfTheObjectsTheyName) {
  const std::string objA("\x03\x00\x01" "a" "\x00\x3F\xF0\x00\x00\x00\x00\x00\x00" "\x00\x00\x09", 16);  // {a: 1}
  const std::string array2("\x0A\x00\x00\x00\x02", 5);
  auto ref = [](uint16_t i) { return std::string{'\x07', char(i >> 8), char(i & 0xFF)}; };
  auto read = [](const std::string& s) {
    return readRemotingAnswer(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 3);
  };
  CommandValue a = CommandValue::object();
  a.set("a", CommandValue::of(1));

  // [ {a: 1}, ref 1 ] then, in the next body, ref 1 again.
  RemotingAnswer r = read(answerOfRawBodies({array2 + objA + ref(1), ref(1)}));
  ASSERT_EQ(r.failure, RemotingAnswer::kNone);
  ASSERT_EQ(r.bodies.size(), 2u);
  ASSERT_EQ(r.bodies[0].value.items.size(), 2u);
  EXPECT_EQ(r.bodies[0].value.items[0], a);
  EXPECT_EQ(r.bodies[0].value.items[1], a);
  EXPECT_EQ(r.bodies[1].value, a);
  // A reference to the enclosing array copies it whole once it is complete.
  r = read(answerOfRawBodies({array2 + objA + ref(1), ref(0)}));
  ASSERT_EQ(r.failure, RemotingAnswer::kNone);
  EXPECT_EQ(r.bodies[1].value, r.bodies[0].value);

  // Faults: an index past the table, a value naming itself (a cycle a tree
  // cannot hold), a reference cut short.
  const struct {
    const char* what;
    std::string body;
  } bad[] = {
      {"past the table", array2 + objA + ref(2)},
      {"cycle", std::string("\x03\x00\x04self", 7) + ref(0) + std::string("\x00\x00\x09", 3)},
      {"cut", array2 + objA + std::string("\x07\x00", 2)},
  };
  for (const auto& c : bad) {
    r = read(answerOfRawBodies({c.body}));
    EXPECT_EQ(r.failure, RemotingAnswer::kUnderFlow) << c.what;
    EXPECT_TRUE(r.bodies.empty()) << c.what;
  }

  // Forty arrays each holding the one before twice: 120 bytes that would
  // copy into 2^40 values. The value bound ends it as an underflow.
  std::vector<std::string> values;
  values.push_back(std::string("\x0A\x00\x00\x00\x00", 5));
  for (uint16_t i = 0; i < 40; ++i) values.push_back(array2 + ref(i) + ref(i));
  r = read(answerOfRawBodies(values));
  EXPECT_EQ(r.failure, RemotingAnswer::kUnderFlow);
  EXPECT_LT(r.bodies.size(), values.size());
  EXPECT_GT(r.bodies.size(), 10u);
}

TEST(RemotingAnswerTest, Amf3ValuesAfterTheSwitchMarkerShareTheAnswersTables) {
  auto read = [](const std::string& s) {
    return readRemotingAnswer(reinterpret_cast<const uint8_t*>(s.data()), s.size(), 3);
  };
  // A typed, dynamic object of class "C": sealed a = 5, dynamic b = a
  // reference to the string "a"; then, in later bodies, a reference to that
  // object, an object by its traits (a = -1 as a full 29-bit integer) and a
  // dense array [1.5, null].
  const std::string typed("\x11\x0A\x1B\x03" "C" "\x03" "a" "\x04\x05" "\x03" "b" "\x06\x02" "\x01", 14);
  const std::string byTraits("\x11\x0A\x01\x04\xFF\xFF\xFF\xFF\x01", 9);
  const std::string array("\x11\x09\x05\x01\x05\x3F\xF8\x00\x00\x00\x00\x00\x00\x01", 14);
  RemotingAnswer r = read(answerOfRawBodies({typed, std::string("\x11\x0A\x00", 3), byTraits, array}));
  ASSERT_EQ(r.failure, RemotingAnswer::kNone);
  ASSERT_EQ(r.bodies.size(), 4u);
  CommandValue c = CommandValue::object();
  c.text = "C";
  c.set("a", CommandValue::of(5));
  c.set("b", CommandValue::of("a"));
  EXPECT_EQ(r.bodies[0].value, c);
  EXPECT_EQ(r.bodies[1].value, c);
  CommandValue minus = CommandValue::object();
  minus.text = "C";
  minus.set("a", CommandValue::of(-1));
  EXPECT_EQ(r.bodies[2].value, minus);
  CommandValue list;
  list.kind = CommandValue::kArray;
  list.items = {CommandValue::of(1.5), CommandValue::null()};
  EXPECT_EQ(r.bodies[3].value, list);

  // What has no plain form, or names nothing, is an underflow; the bodies
  // before it are kept.
  const struct {
    const char* what;
    std::string body;
  } bad[] = {
      {"vector", std::string("\x11\x0D\x01\x00", 4)},
      {"externalizable", std::string("\x11\x0A\x07\x03" "E", 5)},
      {"string past the table", std::string("\x11\x06\x08", 3)},
      {"traits past the table", std::string("\x11\x0A\x05", 3)},
      {"cut integer", std::string("\x11\x04\xFF\xFF", 4)},
  };
  for (const auto& b : bad) {
    r = read(answerOfRawBodies({typed, b.body}));
    EXPECT_EQ(r.failure, RemotingAnswer::kUnderFlow) << b.what;
    EXPECT_EQ(r.bodies.size(), 1u) << b.what;
  }
}

TEST(RemotingAnswerTest, TransactionNumbersOfTargets) {
  const struct {
    const char* target;
    int32_t tx;
    const char* method;
  } rows[] = {
      {"/2/onResult", 2, "onResult"}, {"/17/onStatus", 17, "onStatus"}, {"/0/onResult", 0, "onResult"},
      {"/x2/onResult", 0, "onResult"}, {"/onResult", 0, "onResult"},   {"onDebugEvents", 0, "onDebugEvents"},
      {"a/5/onResult", 5, "onResult"}, {"/99999999999/onResult", 0, "onResult"},
  };
  for (const auto& r : rows) {
    std::string method;
    EXPECT_EQ(remotingTransaction(r.target, &method), r.tx) << r.target;
    EXPECT_EQ(method, r.method) << r.target;
  }
}

// --- a remoting connection over a scripted poster ---

struct ScriptedRemotingPoster final : RemotingPoster {
  bool post(const std::string& url, std::vector<uint8_t> body, double idleTimeoutMs,
            std::function<void(const RemotingReply&)> done) override {
    urls.push_back(url);
    idleTimeouts.push_back(idleTimeoutMs);
    bodies.push_back(std::move(body));
    if (refuse) return false;
    pending.push_back(std::move(done));
    return true;
  }
  void answer(RemotingReply r) {
    auto done = std::move(pending.front());
    pending.pop_front();
    done(r);
  }
  std::vector<std::string> urls;
  std::vector<std::vector<uint8_t>> bodies;
  std::vector<double> idleTimeouts;
  std::deque<std::function<void(const RemotingReply&)>> pending;
  bool refuse = false;
};

struct RemotingStatusClient final : NetConnectionClient {
  bool onStatus(const CommandValue& info) override {
    statuses.push_back(info);
    return true;
  }
  bool invokeClientMethod(const std::string& name, const std::vector<CommandValue>& args, CommandValue*) override {
    calls.emplace_back(name, args.empty() ? CommandValue() : args[0]);
    return true;
  }
  double httpIdleTimeoutMs() override { return idleTimeoutMs; }
  std::vector<CommandValue> statuses;
  std::vector<std::pair<std::string, CommandValue>> calls;
  double idleTimeoutMs = 0;
};

struct RemotingAnswerRecorder final : CallResponder {
  bool onResult(const CommandValue& v) override {
    results.push_back(v);
    return true;
  }
  bool onStatus(const CommandValue& v) override {
    statuses.push_back(v);
    return true;
  }
  std::vector<CommandValue> results, statuses;
};

class RemotingConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.remotingPoster = &poster_;
    ConnectOptions o;
    o.objectEncoding = 0;
    bool ok = false;
    core_ = list_.connect(&client_, "http://127.0.0.1:9/gateway", false, {}, o, &ok);
    ASSERT_TRUE(ok && core_);
    ASSERT_TRUE(core_->remotingMode());
    ASSERT_FALSE(core_->isConnected());
  }
  RemotingReply reply(const std::string& bytes, int32_t status = 200) {
    RemotingReply r;
    r.transferred = true;
    r.status = status;
    r.bytes = bytes;
    return r;
  }
  std::string lastCode() { return client_.statuses.empty() ? "" : client_.statuses.back().memberText("code"); }
  NetConnectionList list_;
  ScriptedRemotingPoster poster_;
  RemotingStatusClient client_;
  std::shared_ptr<NetConnectionCore> core_;
};

// Each request carries the connection's idle time-out as it stands when the
// request goes (changed between two), for players above API version 10.
TEST(RemotingIdleTimeoutTest, RequestsCarryTheConnectionsIdleTimeoutAboveApiVersionTen) {
  const struct {
    int apiVersion;
    double first, second;
  } rows[] = {{10, 0, 0}, {11, 250, 4000}, {82, 250, 4000}};
  for (const auto& r : rows) {
    NetConnectionList list;
    ScriptedRemotingPoster poster;
    list.remotingPoster = &poster;
    RemotingStatusClient client;
    ConnectOptions o;
    o.objectEncoding = 0;
    o.apiVersion = r.apiVersion;
    bool ok = false;
    std::shared_ptr<NetConnectionCore> core = list.connect(&client, "http://127.0.0.1:9/gateway", false, {}, o, &ok);
    ASSERT_TRUE(ok && core);
    client.idleTimeoutMs = 250;
    ASSERT_TRUE(core->call("svc.a", nullptr, {}));
    list.flushRemoting();
    client.idleTimeoutMs = 4000;
    ASSERT_TRUE(core->call("svc.b", nullptr, {}));
    list.flushRemoting();
    EXPECT_EQ(poster.idleTimeouts, (std::vector<double>{r.first, r.second})) << r.apiVersion;
  }
}

TEST_F(RemotingConnectionTest, OneRequestAFrameAnswersReachTheirResponders) {
  auto first = std::make_shared<RemotingAnswerRecorder>();
  auto second = std::make_shared<RemotingAnswerRecorder>();
  list_.flushRemoting();
  EXPECT_TRUE(poster_.bodies.empty());  // nothing queued: no request
  ASSERT_TRUE(core_->call("svc.add", first, {CommandValue::of(1), CommandValue::of(2)}));
  ASSERT_TRUE(core_->call("svc.echo", second, {CommandValue::of("x")}));
  ASSERT_TRUE(core_->call("svc.log", nullptr, {}));
  list_.flushRemoting();
  ASSERT_EQ(poster_.bodies.size(), 1u);
  EXPECT_EQ(poster_.urls[0], "http://127.0.0.1:9/gateway");
  const std::vector<uint8_t>& req = poster_.bodies[0];
  EXPECT_EQ(req[5], 3);  // three bodies in one request
  EXPECT_EQ(core_->remotingInFlight(), 1);

  core_->deliverRemotingReply(reply(remotingEnvelope(0, {{"onHeader", CommandValue::of("h")}},
                                           {{"/2/onResult", CommandValue::of("x")},
                                            {"/1/onStatus", CommandValue::status("Server.Fault", "error")},
                                            {"/2/onResult", CommandValue::of("again")}})),
                              {1, 2});
  ASSERT_EQ(second->results.size(), 2u);  // removed only after the whole answer
  EXPECT_EQ(second->results[0], CommandValue::of("x"));
  ASSERT_EQ(first->statuses.size(), 1u);
  EXPECT_EQ(first->statuses[0].memberText("code"), "Server.Fault");
  ASSERT_EQ(client_.calls.size(), 1u);
  EXPECT_EQ(client_.calls[0].first, "onHeader");
  EXPECT_EQ(core_->pendingResponderCount(), 0u);
  EXPECT_EQ(core_->remotingInFlight(), 0);
  EXPECT_TRUE(client_.statuses.empty());
}

TEST_F(RemotingConnectionTest, FailedRequestsSayCallFailedAndLaterCallsStillGo) {
  const CommandValue token = CommandValue::of("t");
  core_->addHeader("Session", false, &token);
  auto lost = std::make_shared<RemotingAnswerRecorder>();
  poster_.refuse = true;
  core_->call("svc.a", lost, {});
  list_.flushRemoting();
  ASSERT_EQ(client_.statuses.size(), 1u);
  EXPECT_EQ(lastCode(), "NetConnection.Call.Failed");
  EXPECT_EQ(client_.statuses[0].memberText("level"), "error");
  EXPECT_EQ(client_.statuses[0].memberText("details"), "http://127.0.0.1:9/gateway");
  EXPECT_EQ(core_->pendingResponderCount(), 0u);
  // A fresh batch with the same header.
  poster_.refuse = false;
  core_->call("svc.b", nullptr, {});
  list_.flushRemoting();
  ASSERT_EQ(poster_.bodies.size(), 2u);
  const std::string again(poster_.bodies[1].begin(), poster_.bodies[1].end());
  EXPECT_EQ(again[3], 1);  // the header
  EXPECT_NE(again.find("Session"), std::string::npos);
  EXPECT_EQ(again.find("svc.a"), std::string::npos);  // the one new call only
  EXPECT_NE(again.find("svc.b"), std::string::npos);
  poster_.answer(reply(remotingEnvelope(0, {}, {})));

  // An error status, a broken transfer and an answer over the cap.
  const struct {
    RemotingReply r;
    const char* description;
  } rows[] = {
      {reply("", 500), "HTTP: Status 500"},
      {RemotingReply{}, "HTTP: Failed"},
      {[] {
         RemotingReply r;
         r.transferred = true;
         r.status = 200;
         r.tooLong = true;
         return r;
       }(),
       "HTTP: Failed"},
  };
  for (const auto& row : rows) {
    core_->call("svc.c", std::make_shared<RemotingAnswerRecorder>(), {});
    list_.flushRemoting();
    poster_.answer(row.r);
    EXPECT_EQ(lastCode(), "NetConnection.Call.Failed");
    EXPECT_EQ(client_.statuses.back().memberText("description"), row.description);
    EXPECT_EQ(core_->pendingResponderCount(), 0u);
  }
}

TEST_F(RemotingConnectionTest, OverlongNamesFailAtTheNextFrameAndSendNothing) {
  EXPECT_FALSE(core_->call(std::string(70000, 'n'), std::make_shared<RemotingAnswerRecorder>(), {}));
  const CommandValue v = CommandValue::of(1);
  core_->addHeader(std::string(70000, 'h'), false, &v);
  EXPECT_TRUE(client_.statuses.empty());  // never inside the call
  list_.flushRemoting();
  EXPECT_TRUE(poster_.bodies.empty());
  list_.serviceAll();
  ASSERT_EQ(client_.statuses.size(), 2u);
  EXPECT_EQ(client_.statuses[0].memberText("code"), "NetConnection.Call.Failed");
  EXPECT_EQ(client_.statuses[1].memberText("code"), "NetConnection.Call.Failed");
  EXPECT_EQ(core_->pendingResponderCount(), 0u);
}

TEST_F(RemotingConnectionTest, BadVersionUnderflowAndCloseAfterTheLastAnswer) {
  auto r = std::make_shared<RemotingAnswerRecorder>();
  core_->call("svc.a", r, {});
  list_.flushRemoting();
  poster_.answer(reply(remotingEnvelope(3, {}, {{"/1/onResult", CommandValue::of(1)}})));
  EXPECT_EQ(lastCode(), "NetConnection.Call.BadVersion");
  EXPECT_TRUE(r->results.empty());

  core_->call("svc.b", r, {});
  list_.flushRemoting();
  std::string cut = remotingEnvelope(0, {}, {{"/2/onResult", CommandValue::of(2)}, {"/2/onResult", CommandValue::of(3)}});
  cut.resize(cut.size() - 4);
  poster_.answer(reply(cut));
  ASSERT_EQ(r->results.size(), 1u);
  EXPECT_EQ(lastCode(), "Client.Data.UnderFlow");

  // close sends what is queued, says so with an empty code, takes no more
  // calls and leaves once the answer came.
  core_->call("svc.c", r, {});
  core_->close();
  EXPECT_EQ(poster_.bodies.size(), 3u);
  EXPECT_EQ(lastCode(), "");
  EXPECT_EQ(client_.statuses.back().memberText("level"), "status");
  EXPECT_FALSE(core_->call("svc.d", r, {}));
  list_.serviceAll();
  EXPECT_EQ(list_.size(), 1u);
  poster_.answer(reply(remotingEnvelope(0, {}, {{"/3/onResult", CommandValue::of(4)}})));
  EXPECT_EQ(r->results.back(), CommandValue::of(4));
  list_.serviceAll();
  EXPECT_EQ(list_.size(), 0u);
}

}  // namespace
}  // namespace tq::netconnection

namespace tq::netconnection {
namespace {

TEST(DeferredStatusEventsTest, PostedFromAnyThreadRaisedNextFrameInOrder) {
  RemotingStatusClient client;
  bool ok = false;
  // The success comes from another thread.
  NetConnectionList second;
  ConnectOptions o;
  auto remote = second.connect(&client, "http://127.0.0.1:9/g", false, {}, o, &ok);
  ASSERT_TRUE(remote);
  std::thread poster([&] {
    remote->postStatusEvent("NetConnection.Connect.Success", "status");
    remote->postStatusEvent("NetConnection.Custom", "warning", "said", "here");
  });
  poster.join();
  EXPECT_TRUE(client.statuses.empty());  // nothing before the frame
  EXPECT_FALSE(remote->isConnected());
  second.serviceAll();
  ASSERT_EQ(client.statuses.size(), 2u);
  EXPECT_TRUE(remote->isConnected());
  EXPECT_EQ(client.statuses[0].memberText("code"), "NetConnection.Connect.Success");
  EXPECT_EQ(client.statuses[1].memberText("level"), "warning");
  EXPECT_EQ(client.statuses[1].memberText("details"), "here");
  second.serviceAll();
  EXPECT_EQ(client.statuses.size(), 2u);  // raised once
}

}  // namespace
}  // namespace tq::netconnection
