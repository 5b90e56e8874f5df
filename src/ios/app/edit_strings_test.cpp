#include "ios/app/edit_strings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files/platform_file_system.h"
#include "standin/foundation/bundle.h"

namespace tq::ios {
namespace {

namespace fs = std::filesystem;

std::string utf16(const std::string& ascii, bool little) {
  std::string out = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
  for (char c : ascii) {
    out.push_back(little ? c : '\0');
    out.push_back(little ? '\0' : c);
  }
  return out;
}

const std::string kDocument =
    "<?xml version=\"1.0\"?>\n<!-- the edit menu -->\n<asf>\n"
    "  <str name=\"EDIT__CUT\"><val>Cut</val></str>\n"
    "  <str name=\"EDIT__COPY\"><val>Copy &amp; keep</val><val>Copy</val></str>\n"
    "  <str name=\"EDIT__PASTE\"><val>Paste<b>x</b>more</val></str>\n"
    "  <str name=\"EDIT__CUT\"><val>Cut it</val></str>\n"
    "  <str name=\"EMPTY\"><val/></str>\n"
    "  <str><val>nameless</val></str>\n"
    "  <other name=\"OTHER\"><val>no</val></other>\n"
    "</asf>\n"
    "<str name=\"OUTSIDE\"><val>no</val></str>\n";

// What a document reads as, by its mark and shape: later values win, only
// the first text of a "val" counts, records outside "asf" or without a
// name count for nothing; a document that does not parse leaves the table
// as it was.
TEST(EditStrings, DocumentsByMarkAndShape) {
  const std::map<std::string, std::string> full = {
      {"EDIT__CUT", "Cut it"}, {"EDIT__COPY", "Copy"}, {"EDIT__PASTE", "Paste"}};
  struct Case {
    const char* what;
    std::string bytes;
    bool parses;
    std::map<std::string, std::string> table;
  } cases[] = {
      {"plain UTF-8", kDocument, true, full},
      {"UTF-8 mark", "\xEF\xBB\xBF" + kDocument, true, full},
      {"UTF-16 little-endian", utf16(kDocument, true), true, full},
      {"UTF-16 big-endian", utf16(kDocument, false), true, full},
      {"UTF-32 mark", std::string("\xFF\xFE\0\0", 4) + kDocument, false, {}},
      {"empty", "", false, {}},
      {"ends at a NUL",
       std::string("<asf><str name=\"A\"><val>a</val></str></asf>") + std::string(1, '\0') + "<x>",
       true,
       {{"A", "a"}}},
      {"unclosed element", "<asf><str name=\"A\"><val>a</val></str>", false, {}},
      {"wrong end tag", "<asf><str name=\"A\"><val>a</str></val></asf>", false, {}},
      {"unterminated comment", "<asf><!-- <str name=\"A\"><val>a</val></str></asf>", false, {}},
      {"non-ASCII value",
       "<asf><str name=\"A\"><val>Ausschneiden &#x2702;</val></str></asf>",
       true,
       {{"A", "Ausschneiden \xE2\x9C\x82"}}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> table = {{"KEPT", "k"}};
    EXPECT_EQ(parseEditStrings(c.bytes, &table), c.parses) << c.what;
    std::map<std::string, std::string> expected = c.table;
    expected["KEPT"] = "k";
    EXPECT_EQ(table, expected) << c.what;
  }
}

// Lookups read the runtime bundle's resource once it parses: before it
// exists, and while it is damaged, every key answers "" and the next
// lookup tries again; once read, changes to the file are not seen.
TEST(EditStrings, TheBundleResourceIsReadOnceItParses) {
  const fs::path root =
      fs::temp_directory_path() / ("tq-edit-strings-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path res = root / "Versions" / "1.0" / "Resources";
  fs::create_directories(res);
  standin::foundation::NSBundle::setMainBundlePath(root.string());
  resetEditStrings();
  PlatformFileSystem files("tq", root.string());
  EXPECT_EQ(editString("EDIT__CUT", &files), "");
  std::ofstream(res / "ContentUIText.xml", std::ios::binary)
      << "<asf><str name=\"EDIT__CUT\"><val>Cut</val>";
  EXPECT_EQ(editString("EDIT__CUT", &files), "");
  std::ofstream(res / "ContentUIText.xml", std::ios::binary) << kDocument;
  EXPECT_EQ(editString("EDIT__CUT", nullptr), "") << "nothing is read without files";
  EXPECT_EQ(editString("EDIT__CUT", &files), "Cut it");
  EXPECT_EQ(editString("MISSING", &files), "");
  fs::remove(res / "ContentUIText.xml");
  EXPECT_EQ(editString("EDIT__COPY", &files), "Copy");
  resetEditStrings();
  fs::remove_all(root);
}

}  // namespace
}  // namespace tq::ios
