/*
 * Exercises a clipboard that keeps its text on a UIPasteboard: the general one that text fields
 * share, or a unique one that lives as long as a private clipboard. Tests write through the
 * clipboard and read back through it or directly from the board. The last test gets its clipboards
 * from the host services instead, through the HostProduct base.
 */
#include "ios/clipboard/pasteboard_clipboard.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "player/core/player/host_services.h"
#include "standin/uikit/misc.h"

namespace tq::ios {
namespace {

using standin::uikit::UIPasteboard;

// The general pasteboard outlives a test, so it is emptied on both sides: before, so that
// leftovers cannot satisfy a read, and after, so that this test's text does not reach the next
// one.
class PasteboardClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { UIPasteboard::generalPasteboard()->setItem({}); }
  void TearDown() override { UIPasteboard::generalPasteboard()->setItem({}); }
};

// The count rises before the body runs, so a body that reads `runs` sees the number of the current
// run, 1 on the first. Without a body the handler only counts.
struct CountingHandler : ClipboardTextHandler {
  std::function<void()> body;
  int runs = 0;
  void runTextHandler() override {
    ++runs;
    if (body) body();
  }
};

TEST_F(PasteboardClipboardTest, PrivateTextStaysOnItsOwnPasteboard) {
  const size_t before = UIPasteboard::namedPasteboardCount();
  PasteboardClipboard general(nullptr, false);
  general.putString("general text");
  {
    // The inner scope ends the private clipboard's life before the count is checked again; inside
    // it exactly one more named pasteboard exists.
    PasteboardClipboard mine(nullptr, true);
    EXPECT_TRUE(mine.isPrivate());
    EXPECT_TRUE(mine.formats().empty());
    EXPECT_TRUE(mine.putString("private text"));
    EXPECT_EQ(mine.formats(), std::vector<std::string>{"zoa:text"});
    EXPECT_EQ(mine.getString(), "private text");
    EXPECT_EQ(general.getString(), "general text");
    mine.clear();
    EXPECT_TRUE(mine.formats().empty());
    EXPECT_EQ(mine.getString(), std::nullopt);
    EXPECT_EQ(general.getString(), "general text")
        << "clearing a private clipboard leaves the general one";
    EXPECT_EQ(UIPasteboard::namedPasteboardCount(), before + 1);
  }
  EXPECT_EQ(UIPasteboard::namedPasteboardCount(), before) << "its unique pasteboard goes with it";
  EXPECT_EQ(UIPasteboard::generalPasteboard()->string(), "general text");
}

// The general clipboard writes the pasteboard text fields use: a script
// copy replaces a field's rich item whole, and clearing drops only the text.
TEST_F(PasteboardClipboardTest, GeneralClipboardSharesTheFieldsPasteboard) {
  UIPasteboard* board = UIPasteboard::generalPasteboard();
  board->setItem({{UIPasteboard::kPlainTextType, "old"}, {"rich", "<p>old</p>"}});
  PasteboardClipboard general(nullptr, false);
  EXPECT_EQ(general.getString(), "old");
  EXPECT_TRUE(general.putString("new"));
  std::string value;
  EXPECT_FALSE(board->valueForType("rich", &value)) << "a stale rich form would paste the old text";
  EXPECT_EQ(board->string(), "new");
  board->setItem({{UIPasteboard::kPlainTextType, "x"}, {"rich", "<p>x</p>"}});
  general.clear();
  EXPECT_FALSE(board->hasStrings());
  EXPECT_TRUE(board->valueForType("rich", &value));
}

// What is not stored is not claimed: writes of formats the platform does
// not carry, and of empty text, answer false and leave `formats` empty.
TEST_F(PasteboardClipboardTest, WritesThatStoreNothingAnswerFalse) {
  PasteboardClipboard c(nullptr, true);
  EXPECT_FALSE(c.putHTML("<b>x</b>"));
  EXPECT_FALSE(c.putRTF({'{', '}'}));
  EXPECT_FALSE(c.putURL("http://example.org/"));
  EXPECT_FALSE(c.putFileList({"/tmp/a"}));
  EXPECT_FALSE(c.putBitmapData());
  EXPECT_FALSE(c.putObjectReference("zoa:reference:app"));
  EXPECT_FALSE(c.putByteArray("zoa:serialization:app", {1, 2}));
  EXPECT_FALSE(c.putString(""));
  EXPECT_TRUE(c.formats().empty());
  EXPECT_EQ(c.getHTML(), std::nullopt);
  EXPECT_EQ(c.getRTF(), std::nullopt);
  EXPECT_EQ(c.getURL(), std::nullopt);
  EXPECT_EQ(c.getFileList(), std::nullopt);
  EXPECT_EQ(c.getByteArray("zoa:serialization:app"), std::nullopt);
  EXPECT_FALSE(c.supportsFilePromise());
  EXPECT_TRUE(c.putString("t"));
  EXPECT_FALSE(c.putString("")) << "an empty text clears the text";
  EXPECT_TRUE(c.formats().empty());
}

// The first eight characters decide, case included: `zoa:textual` begins with `zoa:text` and
// matches, while `zoa:tex` is only seven long and does not. setHandler accepts a format by the
// same rule, even when the handler is null.
TEST_F(PasteboardClipboardTest, ClearDataMatchesTheEightCharacterPrefix) {
  struct Case {
    const char* format;
    bool clears;
  } cases[] = {{"zoa:text", true},   {"zoa:textual", true}, {"zoa:tex", false},
               {"zoa:html", false},  {"ZOA:TEXT", false},   {"", false},
               {"glint:text", false}};
  for (const Case& k : cases) {
    // A new clipboard for each case, so text cleared by one format cannot make the next one look
    // cleared.
    PasteboardClipboard c(nullptr, true);
    c.putString("t");
    c.clearData(k.format);
    EXPECT_EQ(c.formats().empty(), k.clears) << k.format;
    EXPECT_EQ(c.setHandler(k.format, nullptr), k.clears) << k.format;
  }
}

// The handler runs before every read and may rewrite or clear the text; a
// read from inside the handler does not run it again.
TEST_F(PasteboardClipboardTest, TextHandlerRunsBeforeEachReadButNotInsideItself) {
  PasteboardClipboard c(nullptr, true);
  CountingHandler h;
  h.body = [&] { c.putString("made " + std::to_string(h.runs)); };
  EXPECT_TRUE(c.setHandler("zoa:text", &h));
  EXPECT_EQ(c.getString(), "made 1");
  EXPECT_EQ(c.getString(), "made 2");
  // On the third run the inner read still finds `made 2`, because the handler is not entered again
  // to rewrite it. The clear then takes effect before the outer read fetches the text, which
  // therefore answers none.
  h.body = [&] {
    EXPECT_EQ(c.getString(), "made 2");
    c.clear();
  };
  EXPECT_EQ(c.getString(), std::nullopt);
  EXPECT_EQ(h.runs, 3);
  c.clearHandler();
  c.putString("plain");
  EXPECT_EQ(c.getString(), "plain");
  EXPECT_EQ(h.runs, 3);
}

TEST_F(PasteboardClipboardTest, IosHostServicesMakeThemOnceInstalled) {
  // The services exist before install() is called, so the creation below must pick up what was
  // installed later.
  IosHostServices services;
  PasteboardClipboard::install();
  int owner = 0;
  std::unique_ptr<HostProduct> made = services.createClipboard(&owner, true);
  auto* clipboard = dynamic_cast<PasteboardClipboard*>(made.get());
  ASSERT_NE(clipboard, nullptr);
  EXPECT_EQ(clipboard->owner(), &owner);
  EXPECT_TRUE(clipboard->isPrivate());
  // The assignment destroys the first product, so `clipboard` points at nothing valid until the
  // next cast replaces it.
  made = services.createClipboard(&owner, false);
  clipboard = dynamic_cast<PasteboardClipboard*>(made.get());
  ASSERT_NE(clipboard, nullptr);
  EXPECT_EQ(clipboard->pasteboardName(), UIPasteboard::kGeneralName);
}

}  // namespace
}  // namespace tq::ios
