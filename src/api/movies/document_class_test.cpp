// The document-class path through a player: a movie's script-block stub
// loads its precompiled record into the movie's domain, symbol 0 binds the
// document class to the root, and the root's script object is built in the
// script phase; an unmatched stub, a document class that is no Sprite and
// real bytecode are reported as the player's rules say.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/library/api_library.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/test_support.h"
#include "movie_writer.h"
#include "netbase/security/context_table.h"
#include "vm/core/errors/call_stack.h"
#include "platform/time/clock.h"
#include "player/core/globals/core_globals.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/movie/timeline/loaded_movie.h"
#include "player/script/headless_player_test.h"
#include "player/script/player_script_core.h"
#include "stage/list/display_list.h"
#include "stage/list/display_node.h"
#include "player/script/queued_work.h"
#include "render/shapes/shape_test_host.h"
#include "player/script/scene_data.h"
#include "vm/core/domains/domain.h"
#include "vm/core/domains/domain_env.h"
#include "vm/core/names/string_text.h"
#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/builtins/bytearray/byte_array_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/exec/loader/block_loader.h"
#include "vm/exec/toplevel/builtin_toplevel.h"
#include "vm/exec/pc/record.h"

namespace testdoc::gen {
extern tq::pc::AotAbcInfo kRecord;
}
namespace firstlight::gen {
extern tq::pc::AotAbcInfo kRecord;
}

namespace tq {
namespace {

using moviewriter::BodyForm;
using moviewriter::MovieWriter;

std::vector<uint8_t> stubOf(const pc::AotAbcInfo& record) {
  std::vector<uint8_t> stub(4, 0);
  stub.insert(stub.end(), record.digest.bytes, record.digest.bytes + 20);
  return stub;
}

class DocumentClassTest : public testing::HeadlessPlayerTest {
 protected:
  void SetUp() override {
    api_library::registerWithPlayer();
    registerMovieRecord(&testdoc::gen::kRecord);
    registerMovieRecord(&firstlight::gen::kRecord);
    PlayerScriptCore::resetUncompiledAlertForTest();
    ASSERT_NO_FATAL_FAILURE(startPlayer());
    core()->setTraceSink([this](std::string_view line) { trace_.emplace_back(line); });
  }
  void TearDown() override {
    stopPlayer();
    list_.reset();  // its nodes went with the player's collector
    endGlobals();
  }
  // Loads the movie as the player's root and plays its first frame.
  LoadedMovie* playFirstFrame(const std::vector<uint8_t>& file) {
    EXPECT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
    LoadedMovie* m = player_->rootTimeline();
    runToFrame(*m, 0);
    return m;
  }
  std::vector<uint8_t> movie(const std::vector<uint8_t>& block, const std::string& documentClass) {
    MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", block);
    if (!documentClass.empty()) w.symbolClass({{0, documentClass}});
    w.showFrame().end();
    return w.file(BodyForm::kPlain);
  }
  bool traced(const std::string& part) {
    return std::any_of(trace_.begin(), trace_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  std::vector<std::string> trace_;
  TestShapeHost shapeHost_;
  std::unique_ptr<DisplayList> list_;
};

TEST_F(DocumentClassTest, TheRootIsBuiltOnceAfterBindingInTheScriptPhase) {
  LoadedMovie* m = playFirstFrame(movie(stubOf(testdoc::gen::kRecord), "tq.testdoc.Doc"));
  ASSERT_FALSE(player_->abortState());
  ASSERT_NE(core()->movieRootClass(m), nullptr);
  EXPECT_FALSE(core()->movieRootConstructionPending(m));
  // Bound and queued by the first frame, built in the script phase that
  // starts the root movie.
  ASSERT_NE(core()->movieRootObject(m), nullptr);
  EXPECT_EQ(core()->queuedConstructions(), 0u);
  Toplevel* top = core()->movieToplevel(m);
  Atom doc = core()->movieRootObject(m)->toAtom();
  EXPECT_EQ(atomGetInt(top->getPublicProperty(doc, "mark")), 7);  // the constructor ran
  ClassClosure* sprite = core()->apiClass(top, api_classes::kSprite);
  EXPECT_EQ(top->instanceOf(doc, sprite->toAtom()), kTrueAtom);
  // Built once: later frames and script phases leave it.
  ScriptObject* built = core()->movieRootObject(m);
  core()->executeQueuedActions();
  EXPECT_EQ(core()->movieRootObject(m), built);
  EXPECT_EQ(core()->queuedConstructions(), 0u);
  EXPECT_TRUE(trace_.empty()) << trace_.front();
}

// A script-3 root movie naming no document class (no script at all, a
// block without a binding, a binding to a class the block lacks) still
// gets a root object: a MovieClip of the API library, built in the first
// script phase, with no class bound; a script-2 movie gets no toplevel.
TEST_F(DocumentClassTest, ARootWithoutADocumentClassIsAMovieClip) {
  struct Case {
    const char* what;
    bool script3, block;
    const char* documentClass;
  };
  const Case cases[] = {
      {"no script", true, false, ""},
      {"a block, no binding", true, true, ""},
      {"a binding to a missing class", true, true, "tq.testdoc.Missing"},
      {"script 2", false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    MovieWriter w(c.script3 ? 14 : 8);
    w.frameHeader(0, 2000, 0, 2000).fileAttributes(c.script3 ? 8 : 0);
    if (c.block) w.doScriptBlock(0, "", stubOf(testdoc::gen::kRecord));
    if (*c.documentClass) w.symbolClass({{0, c.documentClass}});
    w.showFrame().showFrame().end();
    LoadedMovie* m = playFirstFrame(w.file(BodyForm::kPlain));
    ASSERT_FALSE(player_->abortState());
    Toplevel* top = core()->movieToplevel(m);
    if (!c.script3) {
      EXPECT_EQ(top, nullptr);
      continue;
    }
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(core()->movieRootClass(m), nullptr);
    ASSERT_NE(core()->movieRootObject(m), nullptr);
    const Atom made = core()->movieRootObject(m)->toAtom();
    EXPECT_EQ(top->instanceOf(made, core()->apiClass(top, api_classes::kMovieClip)->toAtom()), kTrueAtom);
    // Built once: the next frame keeps it.
    ScriptObject* built = core()->movieRootObject(m);
    runToFrame(*m, 1);
    EXPECT_EQ(core()->movieRootObject(m), built);
    EXPECT_EQ(core()->queuedConstructions(), 0u);
  }
}

// The player tells the core, while it makes the root movie's script
// environment, whether that movie's file version is above 9 (the XML
// insertions of the oldest content read it).
TEST_F(DocumentClassTest, TheRootMovieVersionReachesTheCore) {
  core()->setRootMovieAboveVersion9(true);
  MovieWriter w(9);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", stubOf(testdoc::gen::kRecord));
  w.symbolClass({{0, "tq.testdoc.Doc"}}).showFrame().end();
  LoadedMovie* m = playFirstFrame(w.file(BodyForm::kPlain));
  ASSERT_NE(core()->movieToplevel(m), nullptr);
  EXPECT_FALSE(core()->rootMovieAboveVersion9());
}
TEST_F(DocumentClassTest, ARootMovieAboveVersion9SetsTheCoresFlag) {
  EXPECT_FALSE(core()->rootMovieAboveVersion9());
  LoadedMovie* m = playFirstFrame(movie(stubOf(testdoc::gen::kRecord), "tq.testdoc.Doc"));
  ASSERT_NE(core()->movieToplevel(m), nullptr);
  EXPECT_TRUE(core()->rootMovieAboveVersion9());
}

// A movie's byte arrays write and read multi-byte text in the platform's
// code pages; a toplevel of the virtual machine's own has none.
TEST_F(DocumentClassTest, MovieByteArraysHaveCodePages) {
  LoadedMovie* m = playFirstFrame(movie(stubOf(testdoc::gen::kRecord), "tq.testdoc.Doc"));
  Toplevel* top = core()->movieToplevel(m);
  ASSERT_NE(top, nullptr);
  ByteArrayObject* a = byteArrayClassOf(top)->constructNoArgs();
  a->writeMultiByte(core()->newStringUTF8("caf\xC3\xA9"), core()->newStringUTF8("windows-1252"));
  ASSERT_EQ(a->get_length(), 4u);
  EXPECT_EQ(a->bytes().readableData()[3], 0xE9);
  a->set_position(0);
  EXPECT_EQ(utf8Text(a->readMultiByte(4, core()->newStringUTF8("iso-8859-1"))), "caf\xC3\xA9");
  GCRoot<Toplevel> plain(player_->collector(), createBuiltinToplevel(core(), nullptr));
  ByteArrayObject* b = byteArrayClassOf(plain.get())->constructNoArgs();
  b->writeMultiByte(core()->newStringUTF8("x"), core()->newStringUTF8("windows-1252"));
  EXPECT_EQ(b->get_length(), 0u);
}

// Script-2 levels in use make the root's blocks ignored: nothing loads.
TEST_F(DocumentClassTest, LevelsInUseIgnoreTheRootsBlocks) {
  core()->setOtherLevelsInUse(true);
  LoadedMovie* m = playFirstFrame(movie(stubOf(testdoc::gen::kRecord), "tq.testdoc.Doc"));
  EXPECT_EQ(core()->movieToplevel(m), nullptr);
  EXPECT_EQ(core()->queuedConstructions(), 0u);
  EXPECT_EQ(player_->abortState(), 0);
}

TEST_F(DocumentClassTest, AnUnmatchedStubIsAVerifyErrorThatEndsThePlayer) {
  std::vector<uint8_t> stub = stubOf(testdoc::gen::kRecord);
  stub[4] ^= 0xFF;
  LoadedMovie* m = playFirstFrame(movie(stub, ""));
  EXPECT_TRUE(traced("VerifyError: Error #1107"));
  EXPECT_NE(player_->abortState(), 0);
  EXPECT_TRUE(core()->queuedWorkSuspended());
  EXPECT_EQ(core()->movieRootClass(m), nullptr);  // nothing loaded
  EXPECT_EQ(m->frameCount(), 1);                           // the movie's tags stay
  EXPECT_TRUE(player_->checkAbortAndQuit());
  EXPECT_TRUE(player_->checkAbortAndQuit());
  EXPECT_TRUE(player_->quitSent());
  auto log = platform_->log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.find("FSCommand:quit") != std::string::npos; }),
            1);  // quit sent once
}

TEST_F(DocumentClassTest, ADocumentClassThatIsNoSpriteIsError2023) {
  LoadedMovie* m = playFirstFrame(movie(stubOf(testdoc::gen::kRecord), "tq.testdoc.NotASprite"));
  EXPECT_TRUE(traced("TypeError: Error #2023"));
  EXPECT_NE(player_->abortState(), 0);
  EXPECT_EQ(core()->movieRootClass(m), nullptr);
  EXPECT_EQ(core()->queuedConstructions(), 0u);
}

TEST_F(DocumentClassTest, RealBytecodeAlertsOncePerProcess) {
  for (int i = 0; i < 3; ++i) {
    LoadedMovie* m = playFirstFrame(movie({0x10, 0, 0x2e, 0, 1, 2}, ""));
    // Nothing loaded: the movie's domain (made for its MovieClip root)
    // defines no script.
    DomainEnv* env = core()->movieDomainEnv(m);
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->domain()->namedScripts()->next(0), 0);
  }
  auto log = platform_->log();
  EXPECT_EQ(std::count_if(log.begin(), log.end(),
                          [](const std::string& l) { return l.starts_with("alert Uncompiled Script: "); }),
            1);
  EXPECT_EQ(player_->abortState(), 0);
}

// The scene tag (86) of a script-3 movie reaches the scene reader with the
// timeline's frame count; other movies' scene tags are not read; a count
// past the tag aborts the player and keeps what was read.
TEST_F(DocumentClassTest, TheSceneTagIsReadForScriptMoviesOnly) {
  struct Case {
    uint32_t attributes;
    std::vector<uint8_t> body;
    uint32_t scenes;  // 0: no record
    bool aborts;
  };
  const std::vector<uint8_t> twoScenes = {2, 0, 'A', 0, 10, 'B', 0, 1, 0x82, 0x01, 'g', 'o', 0};
  const Case cases[] = {
      {8, twoScenes, 2, false},
      {0, twoScenes, 0, false},         // not a script-3 movie
      {8, {0, 0}, 0, false},            // no scene: no record
      {8, {1, 0, 'A', 0, 9}, 1, true},  // a label count past the tag
      {8, {0x85, 0x80}, 0, true},       // data ends inside the count
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.body));
    TearDown();
    SetUp();
    MovieWriter w(14);
    w.frameHeader(0, 2000, 0, 2000, 24 << 8, 25).fileAttributes(c.attributes).tag(86, c.body).showFrame().end();
    LoadedMovie* m = playFirstFrame(w.file(BodyForm::kPlain));
    EXPECT_EQ(player_->abortState() != 0, c.aborts);
    SceneLabelData* d = core()->sceneData(m);
    ASSERT_EQ(d ? d->sceneCount() : 0u, c.scenes);
    if (c.attributes == 0) {
      EXPECT_EQ(core()->movieToplevel(m), nullptr);
    }
    if (c.scenes != 2) continue;
    EXPECT_EQ(d->scene(0).frameCount, 10);
    EXPECT_EQ(d->scene(1).frameCount, 15);
    EXPECT_EQ(utf8Text(d->sceneName(1)), "B");
    ASSERT_EQ(d->labelCount(), 1u);
    EXPECT_EQ(d->labelFrame(0), 130);
  }
}

class TestSecurityConfiguration : public SecurityConfiguration {
 public:
  const char* runtimeUrlPrefix() const override { return "app:/runtime/"; }
  const char* applicationUrlPrefix() const override { return "file:///opt/App/"; }
  bool readLocalSandboxSwitch() override { return true; }
  bool isTrustedLocation(const char* url) override { return std::string(url).find("/trusted/") != std::string::npos; }
  int32_t localSecurityLevel() const override { return 0; }
};

// Trusted code: movie code under a local-trusted, application or runtime
// context; code outside any movie is the runtime's; movie code under any
// other context, or none, is not.
TEST_F(DocumentClassTest, TrustedCodeFollowsTheRunningMoviesContext) {
  LoadedMovie* m = playFirstFrame(movie(stubOf(testdoc::gen::kRecord), "tq.testdoc.Doc"));
  EXPECT_TRUE(core()->isTrustedCode());  // no movie code runs
  TestSecurityConfiguration config;
  SecurityContextTable table(player_->collector(), &config);
  auto context = [&](const char* url) {
    return table.getContextForUrl(ParsedUrl(url, nullptr, false), 14, false, 1);
  };
  struct Case {
    SecurityContext* context;
    bool trusted;
  };
  const Case cases[] = {
      {nullptr, false},
      {context("http://www.example.org/m.qpv"), false},     // remote
      {context("file:///home/u/m.qpv"), false},             // local with file
      {context("file:///home/u/trusted/m.qpv"), true},      // local-trusted
      {context("app:/m.qpv"), true},                        // the application's
      {table.runtimeContext(), true},                       // the runtime's own
  };
  void* code = core()->movieCodeContext(m);
  ASSERT_NE(code, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.context ? c.context->sandboxTypeName() : "none");
    core()->setMovieSecurityContext(m, c.context);
    CallFrameScope running(core(), reinterpret_cast<uintptr_t>(code) | CallFrameLink::kHostContextBit);
    EXPECT_EQ(core()->isTrustedCode(), c.trusted);
  }
  core()->setMovieSecurityContext(m, nullptr);
}

// System text is converted only while the use-code-page setting is on.
TEST_F(DocumentClassTest, SystemTextNeedsTheUseCodePageSetting) {
  EXPECT_EQ(core()->convertSystemText("plain"), nullptr);
  player_->setUseCodePage(true);
  String* s = core()->convertSystemText("plain");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(utf8Text(s), "plain");
  EXPECT_EQ(core()->convertSystemText(nullptr), nullptr);
}

// A class bound to a binary-data character: new instances of it (and of
// its subclasses) view a copy of the character's bytes; other byte arrays
// stay empty; a symbol naming no character binds nothing.
TEST_F(DocumentClassTest, ClassesBoundToBinaryDataViewItsBytes) {
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", stubOf(testdoc::gen::kRecord));
  w.tag(87, std::vector<uint8_t>{5, 0, 0, 0, 0, 0, 'a', 's', 's', 'e', 't'});
  w.rectangleShape(6, 0, 20, 0, 20, 0xFF0000FF);
  w.symbolClass({{5, "tq.testdoc.Asset"}, {6, "tq.testdoc.DeeperAsset"}, {77, "tq.testdoc.NotASprite"},
                 {0, "tq.testdoc.Doc"}});
  w.showFrame().end();
  LoadedMovie* m = playFirstFrame(w.file(BodyForm::kPlain));
  ASSERT_EQ(player_->abortState(), 0);
  EXPECT_EQ(core()->boundClass(m, 77), nullptr);
  auto bytesOf = [&](ClassClosure* cls) {
    Atom argv[1] = {kNullObjectAtom};
    auto* made = static_cast<ByteArrayObject*>(atomPointer(cls->construct(0, argv)));
    const uint8_t* p = made->bytes().readableData();
    return std::string(reinterpret_cast<const char*>(p), made->bytes().length());
  };
  ASSERT_NE(core()->boundClass(m, 5), nullptr);
  ASSERT_NE(core()->boundClass(m, 6), nullptr);
  EXPECT_EQ(bytesOf(core()->boundClass(m, 5)), "asset");
  EXPECT_EQ(bytesOf(core()->boundClass(m, 5)), "asset");  // every instance
  // The copy outlives its instances: collections (with their zero-count
  // reaps) between them leave it to the binding.
  for (int i = 0; i < 3; ++i) {
    player_->collector()->collect(false);
    EXPECT_EQ(bytesOf(core()->boundClass(m, 5)), "asset");
  }
  EXPECT_EQ(bytesOf(core()->boundClass(m, 6)), "asset");  // through its base
  EXPECT_EQ(bytesOf(byteArrayClassOf(core()->movieToplevel(m))), "");
  EXPECT_TRUE(trace_.empty()) << trace_.front();
}

// A toplevel finds the class bound to a character through the movies
// registered with it, weakly: once the movie goes nothing is found.
TEST_F(DocumentClassTest, RegisteredMoviesAnswerTheClassOfACharacter) {
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", stubOf(testdoc::gen::kRecord));
  w.rectangleShape(6, 0, 20, 0, 20, 0xFF0000FF).rectangleShape(7, 0, 20, 0, 20, 0xFF0000FF);
  w.symbolClass({{6, "tq.testdoc.NotASprite"}, {0, "tq.testdoc.Doc"}});
  w.showFrame().end();
  LoadedMovie* m = playFirstFrame(w.file(BodyForm::kPlain));
  ASSERT_EQ(player_->abortState(), 0);
  GCRoot<Toplevel> top(player_->collector(), core()->createPlayerToplevel());
  const CharacterDef* bound = m->findCharacterById(6);
  const CharacterDef* unbound = m->findCharacterById(7);
  ASSERT_NE(bound, nullptr);
  EXPECT_EQ(core()->findClassForCharacter(top.get(), bound), nullptr);  // not registered yet
  EXPECT_FALSE(core()->hasLiveMovies(top.get()));
  EXPECT_TRUE(core()->registerMovie(top.get(), m));
  EXPECT_FALSE(core()->registerMovie(top.get(), m));  // once
  EXPECT_TRUE(core()->hasLiveMovies(top.get()));
  EXPECT_EQ(core()->findClassForCharacter(top.get(), bound), core()->boundClass(m, 6));
  EXPECT_EQ(core()->findClassForCharacter(top.get(), unbound), nullptr);
  player_->stopAll(false);  // the movie goes
  EXPECT_FALSE(core()->hasLiveMovies(top.get()));
  EXPECT_EQ(core()->findClassForCharacter(top.get(), bound), nullptr);
}

// A class bound to a character of a kind that takes none: InvalidQPVError
// 2136, the player aborts.
TEST_F(DocumentClassTest, ABindingToAKindThatTakesNoClassIs2136) {
  // The binding comes in the second frame: the first plays as the root
  // starts, before the test gives character 9 a kind that takes no class.
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(testdoc::gen::kRecord));
  w.showFrame().symbolClass({{9, "tq.testdoc.NotASprite"}}).showFrame().end();
  std::vector<uint8_t> file = w.file(BodyForm::kPlain);
  ASSERT_EQ(player_->loadRootMovie(file.data(), file.size()), 0);
  LoadedMovie* m = player_->rootTimeline();
  m->defineCharacter(9)->kind = 8;
  runToFrame(*m, 1);
  EXPECT_TRUE(traced("Error #2136")) << (trace_.empty() ? "" : trace_.front());
  EXPECT_NE(player_->abortState(), 0);
  EXPECT_EQ(core()->boundClass(m, 9), nullptr);
}

// Classes resolved back to their characters: through a base class, any
// kind with -1, a kind-97 clip where a sprite is asked, and 2136 with the
// abort for a font asked of a class bound to a sprite.
TEST_F(DocumentClassTest, ClassesFindTheirLinkedCharacters) {
  MovieWriter sprite(14);
  sprite.showFrame();
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000, 24 << 8, 2).fileAttributes(8).doScriptBlock(0, "", stubOf(testdoc::gen::kRecord));
  w.defineSprite(4, sprite).defineSprite(6, sprite);
  w.symbolClass({{6, "tq.testdoc.DeeperAsset"}, {4, "tq.testdoc.ClipDoc"}});
  // The second frame binds 6 again, to Asset: the first binding wins, so
  // 6 keeps DeeperAsset, while Asset, bound to nothing yet, finds 6.
  w.showFrame().symbolClass({{6, "tq.testdoc.Asset"}}).showFrame().end();
  LoadedMovie* m = playFirstFrame(w.file(BodyForm::kPlain));
  ASSERT_EQ(player_->abortState(), 0);
  Toplevel* top = core()->movieToplevel(m);
  ClassClosure* deeper = core()->boundClass(m, 6);
  ClassClosure* clip = core()->boundClass(m, 4);
  ASSERT_NE(deeper, nullptr);
  ASSERT_NE(clip, nullptr);
  runToFrame(*m, 1);
  EXPECT_EQ(core()->boundClass(m, 6), deeper);
  CharacterDef* six = m->findCharacterById(6);
  CharacterDef* four = m->findCharacterById(4);
  Traits* asset = deeper->traits()->instanceTraits()->base();  // DeeperAsset extends Asset
  EXPECT_EQ(core()->findLinkedCharacterForClass(top, asset, -1), six);
  EXPECT_EQ(core()->findLinkedCharacterForClass(top, deeper->traits()->instanceTraits(), kCharSprite), six);
  EXPECT_EQ(core()->findLinkedCharacterForClass(top, clip->traits()->instanceTraits(), -1), four);
  four->kind = kCharSpriteAlt;
  EXPECT_EQ(core()->findLinkedCharacterForClass(top, clip->traits()->instanceTraits(), kCharSprite), four);
  EXPECT_EQ(core()->findLinkedCharacterForClass(top, byteArrayClassOf(top)->traits()->instanceTraits(), -1),
            nullptr);
  EXPECT_EQ(player_->abortState(), 0);
  const CharacterDef* found = nullptr;
  EXPECT_FALSE(core()->runGuarded(top, [&] {
    found = core()->findLinkedCharacterForClass(top, clip->traits()->instanceTraits(), kCharFont);
  }));
  EXPECT_EQ(found, nullptr);
  EXPECT_TRUE(traced("Error #2136")) << (trace_.empty() ? "" : trace_.front());
  EXPECT_NE(player_->abortState(), 0);
}

// A document class that is a Sprite but no MovieClip stops the root's
// timeline on its first frame; a MovieClip plays on.
TEST_F(DocumentClassTest, ASpriteDocumentClassStopsTheRootTimeline) {
  for (const char* cls : {"tq.testdoc.Doc", "tq.testdoc.ClipDoc"}) {
    SCOPED_TRACE(cls);
    TearDown();
    SetUp();
    LoadedMovie* m = playFirstFrame(movie(stubOf(testdoc::gen::kRecord), cls));
    core()->executeQueuedActions();
    ASSERT_NE(core()->movieRootObject(m), nullptr);
    EXPECT_EQ((m->flags() & kTimelinePlaying) != 0, std::string(cls) == "tq.testdoc.ClipDoc");
  }
}

// A class linked to a symbol that makes no display object: TypeError 2022,
// the object stays without a script object, the others are built.
TEST_F(DocumentClassTest, ASymbolClassThatIsNoDisplayObjectIs2022) {
  MovieWriter w(14);
  w.frameHeader(0, 2000, 0, 2000).fileAttributes(8).doScriptBlock(0, "", stubOf(testdoc::gen::kRecord));
  w.rectangleShape(6, 0, 20, 0, 20, 0xFF0000FF);
  w.symbolClass({{6, "tq.testdoc.NotASprite"}, {0, "tq.testdoc.Doc"}}).showFrame().end();
  LoadedMovie* m = playFirstFrame(w.file(BodyForm::kPlain));
  ASSERT_NE(core()->boundClass(m, 6), nullptr);
  Collector* c = player_->collector();
  // The display layer's host makes a placed shape of its symbol's class.
  struct Host final : DisplayScriptHost {
    void constructScriptObject(PlayerScriptCore&, CoreDisplayObject* node) override {
      Atom argv[1] = {kNullObjectAtom};
      node->setScriptPeer(static_cast<ScriptObject*>(atomPointer(cls->construct(0, argv))));
    }
    bool hasFrameScript(CoreDisplayObject*) override { return false; }
    void runFrameScript(CoreDisplayObject*) override {}
    ClassClosure* cls = nullptr;
  } host;
  GCRootRC<ClassClosure> cls(c, core()->boundClass(m, 6));
  host.cls = cls.get();
  static DisplayCharacterDef shapeDef;  // a shape; outlives the node
  list_ = std::make_unique<DisplayList>(c, &shapeHost_);
  GCRoot<CoreDisplayObject> shape(c, CoreDisplayObject::create(*list_));
  shape->setCharacter(&shapeDef);
  core()->setDisplayScriptHost(&host);
  core()->enqueueConstruction(shape.get());
  core()->executeQueuedActions();
  core()->setDisplayScriptHost(nullptr);
  EXPECT_TRUE(traced("TypeError: Error #2022")) << (trace_.empty() ? "" : trace_.front());
  EXPECT_EQ(displayScriptObject(shape.get()), nullptr);
  EXPECT_NE(core()->movieRootObject(m), nullptr);
}

// The first-light program: its stub matches its record, Main is bound to the
// root, and every API class it names is declared. Its constructor runs in
// the script phase up to the first API member still pending (the bitmap).
TEST_F(DocumentClassTest, FirstLightBindsMainOverDeclaredClasses) {
  LoadedMovie* m = playFirstFrame(movie(stubOf(firstlight::gen::kRecord), "Main"));
  ASSERT_EQ(player_->abortState(), 0);
  ASSERT_NE(core()->movieRootClass(m), nullptr);
  Toplevel* top = core()->movieToplevel(m);
  for (uint32_t n : {533u, 500u, 313u, 319u, 318u, 314u})  // Sprite, Bitmap, BitmapData, Graphics, MouseEvent, EventDispatcher
    EXPECT_NE(core()->apiClass(top, n), nullptr) << n;
  // The display classes have natives: Main's constructor completes (this
  // player has no stage, so nothing is bound to a display node).
  core()->executeQueuedActions();
  EXPECT_FALSE(traced("Error #")) << (trace_.empty() ? "" : trace_.front());
  EXPECT_NE(core()->movieRootObject(m), nullptr);
}

}  // namespace
}  // namespace tq
