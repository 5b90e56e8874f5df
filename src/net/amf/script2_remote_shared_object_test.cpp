// The remote shared-object protocol of script-2 objects over a recording
// connection: the bytes sent, the member change flags through an exchange,
// the change lists and status objects handed over, the send throttle, a
// lost connection, and server messages cut at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/amf/amf_test_host.h"
#include "net/amf/script2_remote_shared_object.h"
#include "script2/objects/object.h"

namespace tq::amf {
namespace {

using namespace tq::script2;
using Bytes = std::vector<uint8_t>;

class Script2RemoteSoTest : public testing::AmfTest {
 protected:
  // A script-2 shared object with its hidden "data".
  Script2Value newOwner() {
    Script2Value owner = newObject();
    Script2Value data = newObject(4, kObjectSharedData);
    owner.object()->setMember(name("data"), data, kAttrDontEnum | kAttrDontDelete);
    return owner;
  }
  Script2Object* dataOf(const Script2Value& owner) { return get(owner.object(), "data").object(); }
  Script2Member* at(Script2Object* o, const char* n) { return o->findMemberCurrent(name(n)); }
  // A local change as the change tracking leaves it.
  void change(Script2RemoteSharedObject& so, Script2Object* data, const char* n, double v) {
    Script2Member* m = data->setMember(name(n), num(v));
    data->setSyncState(m, uint8_t(m->syncState() | kFlagChanged));
    so.changed();
  }
  // A server message (type 19): name "so", version 1, flags 0, stamp 7,
  // then the events.
  static Bytes serverMessage(std::initializer_list<Bytes> events) {
    Bytes b{0, 2, 's', 'o', 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 7};
    for (const Bytes& e : events) b.insert(b.end(), e.begin(), e.end());
    return b;
  }
  static Bytes event(uint8_t type, const Bytes& payload) {
    Bytes e{type, 0, 0, uint8_t(payload.size() >> 8), uint8_t(payload.size())};
    e.insert(e.end(), payload.begin(), payload.end());
    return e;
  }
  static void deliver(Script2RemoteSharedObject& so, const Bytes& m) { so.handleMessage(19, m.data(), uint32_t(m.size())); }
  // "code" (and ":name", "=oldValue") of each entry of a change list.
  std::string entries(const Script2Value& list) {
    std::string r;
    Script2Object* l = list.object();
    for (int32_t k = 0; k < l->getLength(); ++k) {
      Script2Value e;
      l->getElement(k, &e);
      if (!r.empty()) r += ",";
      r += text(get(e.object(), "code"));
      if (at(e.object(), "name")) r += ":" + text(get(e.object(), "name"));
      if (at(e.object(), "oldValue")) r += "=" + text(get(e.object(), "oldValue"));
    }
    return r;
  }
  static const Bytes kNumberOne;  // AMF0 1
};

const Bytes Script2RemoteSoTest::kNumberOne{0x00, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0};

TEST_F(Script2RemoteSoTest, ExchangeOfAChangeWithFlagsOneTwoThree) {
  Script2Value owner = newOwner();
  RecordingSharedObjectConnection conn;
  conn.encoding = 0;
  Script2RemoteSharedObject so(rt(), amfHost, owner.object(), "so", 8);
  std::vector<std::string> syncs;
  so.onSync = [&](const Script2Value& list) { syncs.push_back(entries(list)); };
  std::string params = "room=1";
  ASSERT_TRUE(so.connect(&conn, &params));
  ASSERT_EQ(conn.sent.size(), 1u);
  EXPECT_EQ(conn.sent[0].first, 19);
  EXPECT_EQ(conn.sent[0].second, (Bytes{0, 9, 's', 'o', '?', 'r', 'o', 'o', 'm', '=', '1', 0, 0, 0, 0, 0, 0, 0, 8,
                                        0, 0, 0, 0, kSoUse, 0, 0, 0, 0}));
  // Events before the use success are skipped; the use success delivers.
  Bytes z{0, 1, 'z'};
  z.insert(z.end(), kNumberOne.begin(), kNumberOne.end());
  deliver(so, serverMessage({event(kSoChange, z), event(kSoUseSuccess, {})}));
  EXPECT_EQ(at(dataOf(owner), "z"), nullptr);
  EXPECT_EQ(syncs, std::vector<std::string>{""});
  EXPECT_EQ(so.version(), 1u);
  EXPECT_EQ(so.stamp(), 7u);
  // A changed member goes at the next send; a second change waits for the
  // answer (flags 3).
  Script2Object* data = dataOf(owner);
  change(so, data, "a", 1);
  so.sendChanges(1000, false);
  ASSERT_EQ(conn.sent.size(), 2u);
  Bytes request{0, 2, 's', 'o', 0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 7, kChangeEvent, 0, 0, 0, 12, 0, 1, 'a'};
  request.insert(request.end(), kNumberOne.begin(), kNumberOne.end());
  EXPECT_EQ(conn.sent[1].second, request);
  EXPECT_EQ(at(data, "a")->syncState(), kFlagSent);
  EXPECT_TRUE(so.awaitingAck());
  change(so, data, "a", 2);
  EXPECT_EQ(at(data, "a")->syncState(), kFlagChanged | kFlagSent);
  so.sendChanges(2000, false);
  EXPECT_EQ(conn.sent.size(), 2u);
  // The success turns 3 into 1 without an entry; sent again, its success
  // is an entry and clears the flags.
  Bytes ok = serverMessage({event(kSoSuccess, {0, 1, 'a'})});
  deliver(so, ok);
  EXPECT_EQ(at(data, "a")->syncState(), kFlagChanged);
  EXPECT_EQ(syncs.size(), 1u);
  so.sendChanges(3000, false);
  ASSERT_EQ(conn.sent.size(), 3u);
  deliver(so, ok);
  EXPECT_EQ(syncs.back(), "success:a");
  EXPECT_EQ(at(data, "a")->syncState(), 0);
  // A member deleted locally is kept as undefined: its request is a
  // remove, and its success deletes it.
  Script2Member* gone = data->setMember(name("a"), Script2Value());
  data->setSyncState(gone, kFlagChanged);
  so.changed();
  so.sendChanges(4000, false);
  ASSERT_EQ(conn.sent.size(), 4u);
  EXPECT_EQ(conn.sent[3].second[16], kRemoveEvent);
  deliver(so, ok);
  EXPECT_EQ(syncs.back(), "success:a");
  EXPECT_EQ(at(data, "a"), nullptr);
  so.close(5000);
  EXPECT_EQ(conn.sent.back().second[16], kSoRelease);
  EXPECT_FALSE(so.connected());
}

TEST_F(Script2RemoteSoTest, ServerEventsChangeTheDataAndReachTheHandlers) {
  Script2Value owner = newOwner();
  RecordingSharedObjectConnection conn;
  conn.encoding = 0;
  Script2RemoteSharedObject so(rt(), amfHost, owner.object(), "so", 1);
  std::vector<std::string> syncs, statuses, toConnection, sends;
  int dirty = 0;
  bool handled = true;
  so.onSync = [&](const Script2Value& list) { syncs.push_back(entries(list)); };
  so.onStatus = [&](const Script2Value& info) {
    statuses.push_back(text(get(info.object(), "code")) + " " + text(get(info.object(), "level")));
    return handled;
  };
  so.onConnectionStatus = [&](const std::string& code, const std::string&) { toConnection.push_back(code); };
  so.onSend = [&](const Script2Value& handler, const Script2Value& args) {
    Script2Value first;
    args.object()->getElement(0, &first);
    sends.push_back(text(handler) + "(" + text(first) + ")");
  };
  so.onDirty = [&] { ++dirty; };
  ASSERT_TRUE(so.connect(&conn, nullptr));
  deliver(so, serverMessage({event(kSoUseSuccess, {})}));
  Script2Object* data = dataOf(owner);
  data->setMember(name("a"), num(5));
  data->setSyncState(at(data, "a"), kFlagSent);
  data->setMember(name("b"), num(6));
  // A server change of a member waiting for its answer is a reject with the
  // old value; of an untracked one a change with it; of a new one a change.
  Bytes a{0, 1, 'a'}, b{0, 1, 'b'}, c{0, 1, 'c'};
  for (Bytes* p : {&a, &b, &c}) p->insert(p->end(), kNumberOne.begin(), kNumberOne.end());
  deliver(so, serverMessage({event(kSoChange, a), event(kSoChange, b), event(kSoChange, c)}));
  EXPECT_EQ(syncs.back(), "reject:a=5,change:b=6,change:c");
  EXPECT_EQ(text(get(data, "a")), "1");
  EXPECT_EQ(at(data, "a")->syncState(), 0);
  EXPECT_FALSE(so.awaitingAck());
  // Remove of a present member, then of an absent one (no entry).
  deliver(so, serverMessage({event(kSoRemove, {0, 1, 'b'}), event(kSoRemove, {0, 1, 'q'})}));
  EXPECT_EQ(syncs.back(), "delete:b");
  EXPECT_EQ(at(data, "b"), nullptr);
  // A clear alone delivers one entry and gives the owner a new data object.
  deliver(so, serverMessage({event(kSoClear, {})}));
  EXPECT_EQ(syncs.back(), "clear");
  EXPECT_NE(dataOf(owner), data);
  EXPECT_EQ(dataOf(owner)->kind(), kObjectSharedData);
  EXPECT_EQ(at(dataOf(owner), "c"), nullptr);
  // Status: to the handler; an error no handler takes goes to the
  // connection.
  Bytes status{0, 4, 'c', 'o', 'd', 'e', 0, 5, 'e', 'r', 'r', 'o', 'r'};
  deliver(so, serverMessage({event(kSoStatus, status)}));
  handled = false;
  deliver(so, serverMessage({event(kSoStatus, status)}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"code error", "code error"}));
  EXPECT_EQ(toConnection, std::vector<std::string>{"code"});
  // A send names the handler and its arguments.
  Bytes send{0x02, 0, 2, 'h', 'i'};
  send.insert(send.end(), kNumberOne.begin(), kNumberOne.end());
  deliver(so, serverMessage({event(kSoSendMessage, send)}));
  EXPECT_EQ(sends, std::vector<std::string>{"hi(1)"});
  EXPECT_GT(dirty, 0);  // a persistent object's local copy is to be written
  // And ours: the handler name and arguments as AMF0 values.
  Script2Value arg = num(1);
  ASSERT_TRUE(so.send(str("hi"), &arg, 1));
  Bytes sent(conn.sent.back().second.begin() + 16, conn.sent.back().second.end());
  Bytes expected{kSoSendMessage, 0, 0, 0, uint8_t(send.size())};
  expected.insert(expected.end(), send.begin(), send.end());
  EXPECT_EQ(sent, expected);
}

TEST_F(Script2RemoteSoTest, SendThrottle) {
  struct Case {
    double fps;
    std::vector<double> times;
    size_t sends;  // change messages sent
  } cases[] = {
      {0, {0, 1000, 100000}, 0},             // never
      {-1, {0, 10, 50, 100}, 3},             // the 40 ms frame period: 0, 50, 100
      {4, {0, 100, 249, 250, 499, 500}, 3},  // at most every 250 ms
  };
  for (const Case& k : cases) {
    Script2Value owner = newOwner();
    RecordingSharedObjectConnection conn;
    Script2RemoteSharedObject so(rt(), amfHost, owner.object(), "so", 0);
    ASSERT_TRUE(so.connect(&conn, nullptr));
    deliver(so, serverMessage({event(kSoUseSuccess, {})}));
    Bytes ok = serverMessage({event(kSoSuccess, {0, 1, 'a'})});
    so.setFps(k.fps, 40, -1e9);
    size_t before = conn.sent.size();
    for (double now : k.times) {
      change(so, dataOf(owner), "a", now);
      so.sendChanges(now, false);
      deliver(so, ok);  // answered at once
    }
    EXPECT_EQ(conn.sent.size() - before, k.sends) << k.fps;
  }
}

// A lost connection: everything the server knew is sent again after the
// next connect; a message arriving while unconnected is dropped.
TEST_F(Script2RemoteSoTest, ALostConnectionSendsEveryMemberAgain) {
  Script2Value owner = newOwner();
  RecordingSharedObjectConnection conn;
  Script2RemoteSharedObject so(rt(), amfHost, owner.object(), "so", 0);
  ASSERT_TRUE(so.connect(&conn, nullptr));
  deliver(so, serverMessage({event(kSoUseSuccess, {})}));
  Script2Object* data = dataOf(owner);
  data->setMember(name("x"), num(1));
  data->setMember(name("y"), num(2));
  so.connectionClosed();
  EXPECT_FALSE(so.connected());
  EXPECT_EQ(at(data, "x")->syncState(), kFlagChanged);
  EXPECT_EQ(at(data, "y")->syncState(), kFlagChanged);
  deliver(so, serverMessage({event(kSoClear, {})}));
  EXPECT_EQ(dataOf(owner), data);
  RecordingSharedObjectConnection again;
  ASSERT_TRUE(so.connect(&again, nullptr));
  deliver(so, serverMessage({event(kSoUseSuccess, {})}));
  so.sendChanges(0, false);
  ASSERT_EQ(again.sent.size(), 2u);
  int changes = 0;
  for (uint8_t byte : again.sent[1].second) changes += byte == kChangeEvent;
  EXPECT_GE(changes, 2);
  EXPECT_EQ(at(data, "x")->syncState(), kFlagSent);
  EXPECT_EQ(at(data, "y")->syncState(), kFlagSent);
  // A dead connection or another application's refuses the connect.
  so.connectionClosed();
  RecordingSharedObjectConnection dead;
  dead.live = false;
  EXPECT_FALSE(so.connect(&dead, nullptr));
  std::vector<std::string> statuses;
  so.onStatus = [&](const Script2Value& info) {
    statuses.push_back(text(get(info.object(), "code")));
    return true;
  };
  so.setPersistenceUri("rtmp://host.example/app/room", "rtmp://host.example/movie.qpv");
  RecordingSharedObjectConnection other;
  other.connectionUri = "rtmp://host.example/app/other";
  EXPECT_FALSE(so.connect(&other, nullptr));
  EXPECT_TRUE(other.sent.empty());
  EXPECT_EQ(statuses, std::vector<std::string>{"SharedObject.UriMismatch"});
}

// Every cut of a server message, and a type-16 message on an AMF0
// connection, changes nothing it should not: a cut event ends the message.
TEST_F(Script2RemoteSoTest, CutAndMisaddressedMessages) {
  Bytes a{0, 1, 'a'};
  a.insert(a.end(), kNumberOne.begin(), kNumberOne.end());
  const Bytes whole = serverMessage(
      {event(kSoChange, a), event(kSoSuccess, {0, 1, 'a'}), event(kSoRemove, {0, 1, 'a'}), event(kSoClear, {})});
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    Script2Value owner = newOwner();
    RecordingSharedObjectConnection conn;
    conn.encoding = 0;
    Script2RemoteSharedObject so(rt(), amfHost, owner.object(), "so", 0);
    ASSERT_TRUE(so.connect(&conn, nullptr));
    deliver(so, serverMessage({event(kSoUseSuccess, {})}));
    Script2Object* data = dataOf(owner);
    int syncs = 0;
    so.onSync = [&](const Script2Value&) { ++syncs; };
    Bytes part(whole.begin(), whole.begin() + long(cut));
    deliver(so, part);
    // The change event is whole from byte 16 + 5 + 12 on.
    const bool changed = cut >= 33;
    EXPECT_EQ(at(data, "a") != nullptr, changed && cut < 49) << cut;  // the remove is whole from 49
    EXPECT_EQ(syncs, changed ? 1 : 0) << cut;
    EXPECT_EQ(dataOf(owner), data) << cut;  // the clear is the last byte's
  }
  Script2Value owner = newOwner();
  RecordingSharedObjectConnection conn;
  conn.encoding = 0;
  Script2RemoteSharedObject so(rt(), amfHost, owner.object(), "so", 0);
  ASSERT_TRUE(so.connect(&conn, nullptr));
  Bytes amf3 = whole;
  amf3.insert(amf3.begin(), 0);
  int syncs = 0;
  so.onSync = [&](const Script2Value&) { ++syncs; };
  so.handleMessage(16, amf3.data(), uint32_t(amf3.size()));
  EXPECT_EQ(syncs, 0);
}

}  // namespace
}  // namespace tq::amf
