// The media pipeline's native halves in a player toplevel: createPipeline's
// errors and states (no elements, a source alone, a source feeding two
// sinks that never feed each other), delivery of output buffers (handed
// on, dropped by an output that feeds nothing, waiting in order when no
// output has the format), the null sink draining at the tick, and dispose
// joining every thread and disconnecting every element.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "api/library/api_player_fixture.h"
#include "api/library/media/Media.native.h"
#include "player/script/player_script_core.h"
#include "standin/avfoundation/audio_session.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/errors/exception.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/atom_conversions.h"
#include "vm/core/values/atom.h"

namespace tq {
namespace {

using api::natives::MediaBufferClass;
using api::natives::MediaBufferObject;
using api::natives::MediaElementObject;
using api::natives::ZoaMediaPipelineClass;
using api::natives::ZoaMediaPipelineObject;

constexpr uint32_t kFileSource = 832, kNullSink = 486, kPipeline = 485, kBuffer = 484, kAudioOutput = 517;

class PipelineNativesTest : public ApiPlayerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    makeToplevel();
  }
  void TearDown() override {
    // The roots go before their collector does.
    holds_.clear();
    top_.reset();
    stopPlayer();
    endGlobals();
  }
  MediaElementObject* element(uint32_t classNumber) {
    Atom argv[1] = {kNullObjectAtom};
    ScriptObject* made = nullptr;
    try {
      made = static_cast<ScriptObject*>(atomPointer(core()->apiClass(top(), classNumber)->construct(0, argv)));
    } catch (const ScriptException& x) {
      ADD_FAILURE() << utf8Text(core()->atomToString(x.exception->value()));
      throw;
    }
    holds_.push_back(std::make_unique<GCRootRC<ScriptObject>>(player_->collector(), made));
    return dynamic_cast<MediaElementObject*>(made);
  }
  ZoaMediaPipelineClass* pipelines() {
    return static_cast<ZoaMediaPipelineClass*>(core()->apiClass(top(), kPipeline));
  }
  ZoaMediaPipelineObject* create(std::vector<Atom> args) {
    ZoaMediaPipelineObject* p = nullptr;
    try {
      p = static_cast<ZoaMediaPipelineObject*>(static_cast<ScriptObject*>(
          pipelines()->createPipeline(int32_t(args.size()), reinterpret_cast<const uint64_t*>(args.data())).p));
    } catch (const ScriptException& x) {
      if (!expectRaise_) ADD_FAILURE() << utf8Text(core()->atomToString(x.exception->value()));
      throw;
    }
    holds_.push_back(std::make_unique<GCRootRC<ScriptObject>>(player_->collector(), p));
    return p;
  }
  MediaBufferObject* buffer(const char* format) {
    return static_cast<MediaBufferClass*>(core()->apiClass(top(), kBuffer))->createWithText(format, "x");
  }
  api::zoa_media::MediaBuffer handle(MediaBufferObject* b) { return pc::handleOf<api::zoa_media::MediaBuffer>(b); }
  String* str(const char* s) { return core()->internStringUTF8(s); }
  // The element's thread has worked the state out and a tick published
  // it (the thread's pass is its own).
  static bool reaches(ZoaMediaPipelineObject* p, MediaElementObject* e, uint32_t state) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (e->get_state() != state && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      p->tick();
    }
    return e->get_state() == state;
  }
  std::vector<std::unique_ptr<GCRootRC<ScriptObject>>> holds_;
  bool expectRaise_ = false;
};

TEST_F(PipelineNativesTest, CreationErrorsAndTheStatesOfPipelinesThatCannotPlay) {
  // No elements: nothing connected, nothing ready, play and pause refused.
  ZoaMediaPipelineObject* empty = create({});
  empty->tick();
  EXPECT_EQ(empty->get_readyState(), 0u);
  EXPECT_EQ(empty->get_elementCount(), 0u);
  EXPECT_EQ(empty->elementAt(0).p, nullptr);
  EXPECT_EQ(raised([&] { empty->play(0, nullptr); }), 5000);
  EXPECT_EQ(raised([&] { empty->pause(0, nullptr); }), 5000);
  EXPECT_FALSE(empty->seek(10));
  EXPECT_FALSE(empty->flush());
  // A source alone: its target stays INVALID.
  MediaElementObject* lone = element(kFileSource);
  lone->set_state(1);
  ZoaMediaPipelineObject* single = create({lone->toAtom()});
  single->tick();
  EXPECT_EQ(single->get_readyState(), 0u);
  EXPECT_EQ(raised([&] { single->play(0, nullptr); }), 5000);
  single->dispose();
  EXPECT_FALSE(lone->element().threadRunning());
  // Not an element; a first element that is not a source.
  expectRaise_ = true;
  EXPECT_EQ(raised([&] { create({element(kFileSource)->toAtom(), str("sink")->toAtom()}); }), 2005);
  EXPECT_EQ(raised([&] { create({element(kNullSink)->toAtom(), element(kFileSource)->toAtom()}); }), 5000);
  EXPECT_EQ(pipelines()->pipelineCount(), 4u);
}

TEST_F(PipelineNativesTest, ASourceFeedsEverySinkAndThePipelineIsReadyOnceNoElementIsInvalid) {
  MediaElementObject* source = element(kFileSource);
  MediaElementObject* a = element(kNullSink);
  MediaElementObject* b = element(kNullSink);
  ZoaMediaPipelineObject* p = create({source->toAtom(), a->toAtom(), b->toAtom()});
  for (const char* format : {"raw/url", "raw/unknown"}) {
    VectorInstanceBase* fed = source->outputConnectionsOf(str(format));
    ASSERT_NE(fed, nullptr) << format;
    EXPECT_EQ(fed->length(), 2u) << format;
    for (MediaElementObject* sink : {a, b}) {
      ASSERT_NE(sink->inputConnectionsOf(str(format)), nullptr);
      EXPECT_EQ(sink->inputConnectionsOf(str(format))->length(), 1u) << format;
    }
  }
  // The sinks' threads make them READY; the source must set its own state.
  ASSERT_TRUE(reaches(p, a, 1));
  ASSERT_TRUE(reaches(p, b, 1));
  p->tick();
  EXPECT_EQ(p->get_readyState(), 0u);
  source->set_state(1);
  p->tick();
  EXPECT_EQ(p->get_readyState(), 1u);
  // This platform plays nothing and never processes.
  EXPECT_FALSE(p->play(0, nullptr));
  p->tick();
  EXPECT_EQ(p->get_playState(), 0u);
  EXPECT_EQ(raised([&] { p->pause(0, nullptr); }), 5000);
  // Connecting the same pair again adds nothing.
  EXPECT_TRUE(source->connectOutput(str("raw/url"), a));
  EXPECT_EQ(source->outputConnectionsOf(str("raw/url"))->length(), 2u);

  p->dispose();
  EXPECT_EQ(p->get_elementCount(), 0u);
  for (MediaElementObject* e : {source, a, b}) {
    EXPECT_FALSE(e->element().threadRunning());
    EXPECT_EQ(e->pipeline(), nullptr);
  }
  EXPECT_EQ(source->outputConnectionsOf(str("raw/url"))->length(), 0u);
  EXPECT_EQ(a->inputConnectionsOf(str("raw/url"))->length(), 0u);
}

TEST_F(PipelineNativesTest, OutputBuffersAreHandedOnDroppedOrKeptInOrder) {
  MediaElementObject* source = element(kFileSource);
  MediaElementObject* a = element(kNullSink);
  MediaElementObject* b = element(kNullSink);
  ZoaMediaPipelineObject* p = create({source->toAtom(), a->toAtom(), b->toAtom()});
  EXPECT_TRUE(source->_setOutputBuffer(handle(buffer("raw/url"))));
  EXPECT_EQ(a->inputQueue()->length(), 1u);
  EXPECT_EQ(b->inputQueue()->length(), 1u);
  // The tick tells each sink, whose listener drains it.
  p->tick();
  EXPECT_EQ(a->inputQueue()->length(), 0u);
  EXPECT_EQ(b->inputQueue()->length(), 0u);
  // No output of the format: it waits, and every later one behind it.
  EXPECT_FALSE(source->_setOutputBuffer(handle(buffer("text/none"))));
  EXPECT_FALSE(source->_setOutputBuffer(handle(buffer("raw/url"))));
  EXPECT_EQ(source->outputQueue()->length(), 2u);
  EXPECT_EQ(a->inputQueue()->length(), 0u);
  p->dispose();

  // An output that feeds nothing drops what it is given.
  MediaElementObject* lone = element(kFileSource);
  create({lone->toAtom()});
  EXPECT_FALSE(lone->_setOutputBuffer(handle(buffer("raw/url"))));
  EXPECT_EQ(lone->outputQueue()->length(), 0u);
  EXPECT_FALSE(lone->hasOutputConnection(nullptr));
  EXPECT_TRUE(source->get_inputTypes().p != nullptr);
  EXPECT_FALSE(lone->_setOutputBuffer({}));
}


// Ten thousand elements in one pipeline: each binds and starts its thread
// (or, where the system starts no more, stays without one), none accepts
// the source's formats, so the pipeline never gets ready; its dispose
// joins every thread that started.
TEST_F(PipelineNativesTest, TenThousandElementsBindAndAllTheirThreadsAreJoined) {
  std::vector<Atom> args{element(kFileSource)->toAtom()};
  for (int i = 0; i < 10000; ++i) args.push_back(element(479)->toAtom());
  ZoaMediaPipelineObject* p = create(args);
  EXPECT_EQ(p->get_elementCount(), 10001u);
  p->tick();
  EXPECT_EQ(p->get_readyState(), 0u);
  p->dispose();
  for (auto& hold : holds_) {
    if (auto* e = dynamic_cast<MediaElementObject*>(hold->get())) {
      EXPECT_FALSE(e->element().threadRunning());
    }
  }
}

// The audio output's descriptors are the current route's output ports in
// route order (none without a route); a buffer it cannot play is taken and
// ignored, so processing never stops on it.
TEST_F(PipelineNativesTest, AudioDescriptorsFollowTheRouteAndUnplayableBuffersAreTaken) {
  auto* outputs = static_cast<api::natives::AudioOutputClass*>(core()->apiClass(top(), kAudioOutput));
  auto& session = standin::avfoundation::AVAudioSession::sharedInstance();
  EXPECT_EQ(static_cast<VectorInstanceBase*>(outputs->getAudioDescriptors().p)->length(), 0u);
  standin::avfoundation::AVAudioSessionRouteDescription route;
  route.outputs = {{"Headphones", "Wired"}, {"Speaker", "Built-in"}};
  session.setRoute(route);
  auto* names = static_cast<VectorInstanceBase*>(outputs->getAudioDescriptors().p);
  session.reset();
  ASSERT_EQ(names->length(), 2u);
  EXPECT_EQ(utf8Text(core()->atomToString(names->elementAtom(0))), "Wired");
  EXPECT_EQ(utf8Text(core()->atomToString(names->elementAtom(1))), "Built-in");

  MediaElementObject* source = element(kFileSource);
  auto* out = dynamic_cast<api::natives::AudioOutputObject*>(element(kAudioOutput));
  ASSERT_NE(out, nullptr);
  ZoaMediaPipelineObject* p = create({source->toAtom(), out->toAtom()});
  EXPECT_FALSE(source->_setOutputBuffer(handle(buffer("raw/unknown"))));  // no such input on the output
  out->receiveBuffer(buffer("text/plain"));
  out->receiveBuffer(buffer("raw/url"));  // made outside movie code: nothing loads
  out->process();
  EXPECT_EQ(out->inputQueue()->length(), 0u);
  EXPECT_EQ(raised([&] { out->set_volume(101); }), 1508);
  out->set_volume(-1);
  EXPECT_EQ(out->get_volume(), -1);
  p->dispose();
}

}  // namespace
}  // namespace tq
