// The Sound natives in a player toplevel, where a movie cannot reach: a
// downloaded stream that reaches its ceiling (2^31 - 1 bytes, lowered
// here) ends its load with "ioError" 2032 and keeps what arrived playable
// and counted; whose URL data a caller may read; the sizes the memory
// sampler reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "api/library/api_player_fixture.h"
#include "api/library/media/Sound.native.h"
#include "api/library/api_library.h"
#include "gc/collector/collector.h"
#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/script/player_script_core.h"
#include "standin/audiotoolbox/audio_queue.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/names/string_text.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/pool/abc_names.h"
#include "vm/core/printer/text_printer.h"
#include "vm/core/values/atom.h"

using tq::testing::RootedAtoms;

namespace tq {
namespace {

constexpr uint32_t kSoundClass = 392;

struct ConsoleText final : TextOutputStream {
  void writeBytes(const char* bytes, size_t count) override { text.append(bytes, count); }
  std::string text;
};

class SoundNativesTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
    core()->setConsoleStream(&console_);
  }
  void TearDown() override {
    core()->setConsoleStream(nullptr);
    stopPlayer();
    endGlobals();
  }
  Atom newSound() {
    Atom argv[1] = {kNullObjectAtom};
    return core()->apiClass(top(), kSoundClass)->construct(0, argv);
  }
  Atom get(Atom o, const char* name) { return top()->getPublicProperty(o, name); }
  Atom call(Atom o, const char* name, std::initializer_list<Atom> args = {}) {
    RootedAtoms argv{o};
    argv.insert(argv.end(), args);
    auto* fn = static_cast<ScriptObject*>(atomPointer(get(o, name)));
    return fn->call(int32_t(args.size()), argv.data());
  }
  static std::vector<uint8_t> fixture(const char* name) {
    std::ifstream in(std::string(TQ_SOUND_FIXTURES) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  ConsoleText console_;
};

// The bytes arrive in pieces that do not line up with the ceiling: the
// stream takes up to it, the rest is dropped, the load ends once with
// "ioError" 2032 (reported: nobody listens), and the sound is complete
// with what it holds: its samples counted, its data ending where the
// stream ends, bytesLoaded what was kept.
TEST_F(SoundNativesTest, AStreamAtItsCeilingEndsItsLoadAndKeepsWhatArrived) {
  const std::vector<uint8_t> mp3 = fixture("tagged_v23.mp3");
  ASSERT_GT(mp3.size(), 3000u);
  Atom sound = newSound();
  auto* native = static_cast<api::natives::SoundObject*>(atomPointer(sound));
  const size_t emptySize = native->bytesUsed();
  const size_t ceiling = mp3.size() / 2 + 7;
  native->setStreamCeilingForTesting(ceiling);
  for (size_t at = 0; at < mp3.size(); at += 1000)
    native->urlDataArrived(mp3.data() + at, std::min<size_t>(1000, mp3.size() - at));
  EXPECT_EQ(native->stream().size(), ceiling);
  EXPECT_EQ(native->urlBytesLoaded(), ceiling);
  const SoundData& data = native->soundData();
  ASSERT_NE(data.data, nullptr);
  EXPECT_EQ(data.data + data.dataLength, native->stream().data() + ceiling);
  EXPECT_TRUE(data.dataComplete);
  EXPECT_NE(data.sampleCount, 0x7FFFFFFFu);
  EXPECT_GT(data.sampleCount, 0u);
  EXPECT_GT(atomToNumber(get(sound, "length")), 0.0);
  EXPECT_EQ(count(console_.text, "ioError"), 1u) << console_.text;
  EXPECT_EQ(count(console_.text, "#2032"), 1u) << console_.text;
  // The memory sampler sees the stream in the sound's size.
  EXPECT_GE(native->bytesUsed(), emptySize + ceiling);
}

// Data loaded from a URL of the caller's own domain is the caller's to
// read (a same-domain sound's spectrum and URL); another domain's needs a
// policy file nobody loaded, so it stays out of reach.
TEST_F(SoundNativesTest, UrlDataOfTheCallersOwnDomainIsReadable) {
  struct Configuration final : SecurityConfiguration {
    const char* runtimeUrlPrefix() const override { return "app:/"; }
    const char* applicationUrlPrefix() const override { return ""; }
    bool readLocalSandboxSwitch() override { return false; }
    bool isTrustedLocation(const char*) override { return false; }
    int32_t localSecurityLevel() const override { return 0; }
  } configuration;
  SecurityContextTable contexts(player_->collector(), &configuration);
  SecurityContextTable* table = &contexts;
  SecurityContext* caller = table->getContextForUrl(ParsedUrl("http://a.example/m.qpv", nullptr, false), 14, false, 1);
  ASSERT_NE(caller, nullptr);
  struct Case {
    const char* url;
    bool readable;
  };
  for (Case c : {Case{"http://a.example/tune.mp3", true}, Case{"http://a.example/dir/x.mp3?k=1", true},
                 Case{"http://b.example/tune.mp3", false}, Case{"http://sub.a.example/tune.mp3", false}}) {
    SecurityContext* content = table->contextForData(ParsedUrl(c.url, nullptr, false), 14);
    ASSERT_NE(content, nullptr) << c.url;
    EXPECT_EQ(api::natives::soundContentVerdict(caller, content) == kContentAllowed, c.readable) << c.url;
  }
}

// A Sound load that posts what could be a file upload goes only to the
// caller's own origin or from privileged content; a form, a multipart body
// without a file and a request without a body go anywhere. (The refusal
// is "securityError" 2049 before any network stage runs.)
TEST_F(SoundNativesTest, AnUploadGoesOnlyToTheCallersOriginOrFromPrivilegedContent) {
  struct Configuration final : SecurityConfiguration {
    const char* runtimeUrlPrefix() const override { return "app:/"; }
    const char* applicationUrlPrefix() const override { return ""; }
    bool readLocalSandboxSwitch() override { return false; }
    bool isTrustedLocation(const char* url) override { return std::strstr(url, "/trusted/") != nullptr; }
    int32_t localSecurityLevel() const override { return 0; }
  } configuration;
  SecurityContextTable contexts(player_->collector(), &configuration);
  SecurityContext* remote = contexts.getContextForUrl(ParsedUrl("http://a.example/m.qpv", nullptr, false), 14, false, 1);
  SecurityContext* trusted =
      contexts.getContextForUrl(ParsedUrl("file:///trusted/m.qpv", nullptr, false), 14, false, 1);
  ASSERT_NE(remote, nullptr);
  ASSERT_NE(trusted, nullptr);
  ASSERT_EQ(trusted->sandboxType(), kSandboxLocalTrusted);
  const std::string file =
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nsecret\r\n--B--\r\n";
  const std::string field = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nvalue\r\n--B--\r\n";
  struct Case {
    const char* url;
    const char* contentType;
    const std::string* body;
    bool fromRemote, fromTrusted;
  };
  const std::string form = "a=1&b=2";
  for (const Case& c : {Case{"http://b.example/s.mp3", "multipart/form-data; boundary=B", &file, false, true},
                        Case{"http://a.example/s.mp3", "multipart/form-data; boundary=B", &file, true, true},
                        Case{"http://a.example:8080/s.mp3", "multipart/form-data; boundary=B", &file, false, true},
                        Case{"http://b.example/s.mp3", "multipart/form-data", &file, false, true},
                        Case{"http://b.example/s.mp3", "multipart/form-data; boundary=B", &field, true, true},
                        Case{"http://b.example/s.mp3", "application/x-www-form-urlencoded", &form, true, true},
                        Case{"http://b.example/s.mp3", "multipart/form-data; boundary=B", nullptr, true, true}}) {
    api::natives::ScriptLoadRequest r;
    r.url = c.url;
    r.method = "POST";
    r.headerText = c.contentType;
    if (c.body) {
      r.body = *c.body;
      r.hasBody = true;
    }
    SCOPED_TRACE(std::string(c.url) + " " + c.contentType + (c.body == &file ? " file" : ""));
    EXPECT_EQ(api::natives::soundUploadAllowed(remote, r), c.fromRemote);
    EXPECT_EQ(api::natives::soundUploadAllowed(trusted, r), c.fromTrusted);
  }
}

// Counts what the sampler is told of changed sizes.
struct ChangeCounter final : Sampler {
  void objectChanged(void* object) override { changed.push_back(object); }
  std::vector<void*> changed;
};

// While a sampler watches, a playing channel reports its mixer channel's
// native half in its size and tells the sampler so; stop takes it back
// out and tells it again. Unwatched, nothing is added.
TEST_F(SoundNativesTest, APlayingChannelsSizeHoldsItsMixerChannelWhileWatched) {
  // The output's queue writes into the capture, not a device.
  using Controls = standin::audiotoolbox::AudioQueueTestControls;
  Controls::setCaptureMode(true);
  struct Restore {
    ~Restore() { Controls::setCaptureMode(false); }
  } restore;
  Atom sound = newSound();
  ByteArrayObject* pcm = byteArrayClassOf(top())->constructNoArgs();
  for (int i = 0; i < 44100; ++i) {
    pcm->writeFloat(0.25f);
    pcm->writeFloat(-0.25f);
  }
  pcm->bytes().setPosition(0);
  call(sound, "loadPCMFromByteArray", {pcm->toAtom(), atomFromDouble(player_->collector(), 44100)});
  Atom unwatched = call(sound, "play");
  ASSERT_FALSE(atomIsNull(unwatched)) << "no mixer to play on";
  auto* plain = static_cast<api::natives::SoundChannelObject*>(atomPointer(unwatched));
  const size_t plainSize = plain->bytesUsed();
  call(unwatched, "stop");
  EXPECT_EQ(plain->bytesUsed(), plainSize);

  ChangeCounter counter;
  player_->collector()->setSampler(&counter);
  Atom channel = call(sound, "play");
  ASSERT_FALSE(atomIsNull(channel));
  auto* native = static_cast<api::natives::SoundChannelObject*>(atomPointer(channel));
  const size_t playing = native->bytesUsed();
  const auto toldOf = [&] { return size_t(std::count(counter.changed.begin(), counter.changed.end(), native)); };
  EXPECT_GT(playing, plainSize);
  EXPECT_EQ(toldOf(), 1u);
  call(channel, "stop");
  EXPECT_EQ(native->bytesUsed(), plainSize);
  EXPECT_EQ(toldOf(), 2u);
  player_->collector()->setSampler(nullptr);
}

}  // namespace
}  // namespace tq
