// Two players of one process, the second on a thread of its own, look
// charset names up in the one table their globals share: the table is
// built once for both, every answer is the platform table's, and the last
// player's end frees it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "platform/containers/native_memory.h"
#include "platform/text/code_pages.h"
#include "platform/text/string_hash_table.h"
#include "platform/text/utf.h"
#include "player/core/globals/shared_services.h"
#include "player/script/headless_player_test.h"
#include "vm/builtins/bytearray/data_io.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/strings/string.h"
#include "vm/core/strings/utf8.h"

namespace tq {
namespace {

// What one player's script core answers, through its own calls and through
// the byte arrays' seam on one of its toplevels.
struct CharsetAnswers {
  const EncodingConverter* table = nullptr;
  int32_t windows1252 = 0, shiftJis = 0, unknown = -2, viaByteArrays = 0, unknownViaByteArrays = 0;
  int32_t systemPage = 0;
  std::string systemText;  // "caf\xE9" from the system code page, as UTF-8
};

CharsetAnswers askCharsets(CorePlayer* player) {
  CharsetAnswers a;
  auto* core = static_cast<PlayerScriptCore*>(player->scriptCore());
  a.table = core->charsets();
  a.windows1252 = core->codePageForName("Windows-1252");
  a.shiftJis = core->codePageForName("shift_jis");
  a.unknown = core->codePageForName("no-such-charset");
  a.systemPage = core->systemCodePageNumber();
  Toplevel* top = core->createPlayerToplevel();
  auto forName = codePageHooks().codePageForName.load();
  if (forName) {
    a.viaByteArrays = forName(top, core->newStringUTF8("ISO-8859-1"));
    a.unknownViaByteArrays = forName(top, core->newStringUTF8("no-such-charset"));
  }
  player->setUseCodePage(true);
  if (String* s = core->convertSystemText("caf\xE9")) a.systemText = utf8Text(s);
  return a;
}

class SharedGlobalsTest : public testing::HeadlessPlayerTest {};

TEST_F(SharedGlobalsTest, TwoPlayersShareOneCharsetTableBuiltOnce) {
  const int64_t builtBefore = charsetTablesBuilt();
  ASSERT_NO_FATAL_FAILURE(startPlayer());
  const CharsetAnswers first = askCharsets(player_);

  // The second player, made, asked and ended on its own thread.
  CharsetAnswers second;
  EncodingConverter* sharedDuringSecond = nullptr;
  std::thread other([&] {
    VirtualClock clock;
    HeadlessPlatformPlayer platform(&clock);
    CorePlayer* player = createPlayer(globals_.get(), nullptr, nullptr, &platform, makePlayerScriptCore);
    if (!player) return;
    {
      CollectorEnterScope scope(player->collector());
      second = askCharsets(player);
    }
    sharedDuringSecond = globals_->getEncodingConverter();
    delete player;
  });
  other.join();

  ASSERT_NE(first.table, nullptr);
  EXPECT_EQ(first.table, globals_->getEncodingConverter());
  EXPECT_EQ(second.table, first.table) << "one table for both players";
  EXPECT_EQ(sharedDuringSecond, first.table);
  EXPECT_EQ(charsetTablesBuilt() - builtBefore, 1) << "no player built a table of its own";

  // The answers are the platform table's own.
  StringHashTable* reference = nullptr;
  buildCharsetTable(&reference);
  const CharsetAnswers* const both[] = {&first, &second};
  for (const CharsetAnswers* a : both) {
    EXPECT_EQ(a->windows1252, 1252);
    EXPECT_EQ(a->shiftJis, charsetToCodePage(&reference, "shift_jis"));
    EXPECT_EQ(a->unknown, 0);
    EXPECT_EQ(a->viaByteArrays, charsetToCodePage(&reference, "iso-8859-1"));
    EXPECT_EQ(a->unknownViaByteArrays, -1);
    EXPECT_EQ(a->systemPage, systemCodePage(&reference));
    char16_t* units = codePageToUtf16("caf\xE9", systemCodePage(&reference));
    char* utf8 = newUtf8FromUtf16(units, false);
    const std::string want = utf8 ? utf8 : "";
    nativeFree(utf8);
    nativeFree(units);
    EXPECT_EQ(a->systemText, want);
  }
  deleteCharsetTable(&reference);

  // The second player's end kept the table for the first; the last one's
  // end frees it.
  EXPECT_NE(globals_->service(GlobalsSlot::kEncodingConverter), nullptr);
  stopPlayer();
  EXPECT_EQ(globals_->service(GlobalsSlot::kEncodingConverter), nullptr);
  endGlobals();
}

}  // namespace
}  // namespace tq
