#include "text/fields/set_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "text/fields/edit_test_support.h"
#include "text/fields/embedded_object.h"

namespace tq::text {
namespace {

using testing::EditTest;

// The cells as runs: each run "text" with its format's bold/italic/underline
// marks and size and colour when they differ from the start, '|' between
// lines.
class SetTextTest : public EditTest {
 protected:
  std::string runs() {
    std::string out;
    int lastFormat = -1;
    for (int32_t li = 0; li < edit->lineCount(); ++li) {
      if (li) out += "|";
      ELine* l = edit->line(li);
      for (int32_t k = 0; k < l->count; ++k) {
        const ECharCell& c = l->cells[k];
        if (c.charFormat != lastFormat) {
          const ECharFormat* f = edit->charFormatAt(c.charFormat);
          out += "[";
          if (f->styleFlags & kCharBold) out += "b";
          if (f->styleFlags & kCharItalic) out += "i";
          if (f->styleFlags & kCharUnderline) out += "u";
          if (f->height != base.height) out += "s" + std::to_string(-f->height);
          if (f->color != base.color) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "#%06X", f->color & 0xFFFFFF);
            out += hex;
          }
          if (f->url.length()) out += std::string("@") + f->url.text();
          out += "]";
          lastFormat = c.charFormat;
        }
        char16_t ch = c.ch;
        if (ch == 10) {
          out += "\\n";
        } else if (ch == 13) {
          out += "\\r";
        } else if (ch == 9) {
          out += "\\t";
        } else if (ch < 128) {
          out += char(ch);
        } else {
          char hex[16];
          std::snprintf(hex, sizeof hex, "<%04X>", unsigned(ch));
          out += hex;
        }
      }
    }
    return out;
  }
  void prepare(uint32_t version, uint32_t flags) {
    makeEdit(version);
    edit->flags = flags;
    edit->format.height = -240;
    base = edit->format;
  }
  ECharFormat base;
};

struct HtmlRow {
  const char* html;
  uint32_t version;
  uint32_t flags;
  const char* runs;
};

constexpr uint32_t H = kEditHtml;
constexpr uint32_t HM = kEditHtml | kEditMultiline;

TEST_F(SetTextTest, HtmlImportRows) {
  const HtmlRow rows[] = {
      // Runs, and the same text inserted literally without the Html flag.
      {"a<b>b</b>c", 9, H, "[]a[b]b[]c"},
      {"a<b>b</b>c", 9, 0, "[]a<b>b</b>c"},
      {"<B>x</b><I>y<U>z</u></i>", 9, H, "[b]x[i]y[iu]z"},
      // A closing tag that is not the top frame's is ignored.
      {"<b>x</i>y</b>z", 9, H, "[b]xy[]z"},
      // Paragraph ends: a red font element's LF is red; a bold element's
      // LF has the starting format. The layout from version 8 keeps an
      // empty last line after a final line end.
      {"<p><font color=\"#FF0000\">r</font></p>", 9, HM, "[#FF0000]r\\n|"},
      {"<p><b>x</b></p>", 9, HM, "[b]x[]\\n|"},
      {"<p>a</p><p>b</p>", 9, HM, "[]a\\n|b\\n|"},
      // Breaks by Multiline and version.
      {"a<br>b</p>c<sbr>d", 7, H, "[]abc\\r|d"},
      {"a<br>b<p>c</p>", 6, H, "[]a\\n|bc\\n"},
      {"a<br>b", 9, HM, "[]a\\n|b"},
      {"a<li>b</li>c", 9, HM, "[]a\\n|b\\n|c"},
      {"a<tab>b", 9, H, "[]a\\tb"},
      // Font sizes and colours.
      {"<font size=\"0\">x</font>", 9, H, "[s20]x"},
      {"<font size=\"200\">x</font>", 9, H, "[s2540]x"},
      {"<font size=\"200\">x</font>", 12, H, "[s4000]x"},
      {"<font size=\"+2\">x</font>", 9, H, "[s280]x"},
      {"<font size=\"-20\">x</font>", 9, H, "[s20]x"},
      {"<font color=\"#F00\">x</font>", 9, H, "[#000F00]x"},
      {"<font color=\"red\">x</font>", 9, H, "[]x"},
      {"<font size='9'>a<font color='#00FF00'>b</font>c</font>d", 9, H, "[s180]a[s180#00FF00]b[s180]c[]d"},
      // Links.
      {"<a href=\"u\">l</a>x", 9, H, "[@u]l[]x"},
      // Entities, and a literal "<" followed by a space ends the import.
      {"&lt;&amp;&bogus;", 9, H, "[]<&&bogus;"},
      {"a < b", 9, H, "[]a "},
      {"a&#x41;&#65601;", 9, H, "[]aAA"},
      // A named reference is its character, as its number reference is:
      // no-break spaces, never a replacement character.
      {"a&nbsp;b", 9, H, "[]a<00A0>b"},
      {"&NBSP;&#160;&#xa0;&Nbsp;", 6, H, "[]<00A0><00A0><00A0><00A0>"},
      {"&quot;&apos;&gt;&nbsp&nbsp;;", 9, H, "[]\"'>&nbsp<00A0>;"},
      {"<font color='#FF0000'>&nbsp;</font>&amp;nbsp;", 9, H, "[#FF0000]<00A0>[]&nbsp;"},
      {"a&#xD800;b\xC3", 9, H, "[]a<D800>b<FFFD>"},  // the unit kept; a cut last byte marked
      // Tokenizer errors keep what came before.
      {"ab<font size=3>c", 9, H, "[]ab"},
      {"ab<!-- c", 9, H, "[]ab"},
      {"ab<![CDATA[x", 9, H, "[]ab"},
      {"ab<?xml x", 9, H, "[]ab"},
      {"ab<font face=\"a\nb\">c", 6, H, "[]ab"},
      // White space before tags is skipped for versions 6 and 7 only.
      {"<b>a</b> \n<b>b</b>", 7, H, "[b]ab"},
      {"<b>a</b> \n<b>b</b>", 9, H, "[b]a[] \\n|[b]b"},
      // Unknown tags and declarations insert nothing.
      {"<x>a</x><?xml v?><!DOCTYPE d>b", 9, H, "[]ab"},
  };
  for (const HtmlRow& row : rows) {
    prepare(row.version, row.flags);
    EXPECT_TRUE(setText(*edit, row.html, true));
    EXPECT_EQ(runs(), row.runs) << row.html << " v" << row.version;
  }
}

// Imported markup exported again: the subset's elements in upper case,
// and the export imported once more gives the same runs.
TEST_F(SetTextTest, HtmlExportRows) {
  const char* kFont = "<FONT FACE=\"Times New Roman\" SIZE=\"12\" COLOR=\"#000000\" LETTERSPACING=\"0\" KERNING=\"0\">";
  const struct {
    const char* html;
    uint32_t version;
    uint32_t flags;
    std::string want;
    bool importsBack = true;
  } rows[] = {
      {"", 9, H, ""},
      {"x", 9, H, std::string("<P ALIGN=\"LEFT\">") + kFont + "x</FONT></P>"},
      {"<p>a</p><p align='right'>b</p>", 9, HM,
       std::string("<P ALIGN=\"LEFT\">") + kFont + "a</FONT></P><P ALIGN=\"RIGHT\">" + kFont + "b</FONT></P>"},
      // B is closed and opened again around the colour change, whose
      // FONT carries only the colour; back at the outer format its FONT
      // is the one open.
      {"<b>a<font color='#FF0000'>b</font>c</b>", 9, H,
       std::string("<P ALIGN=\"LEFT\">") + kFont +
           "<B>a</B><FONT COLOR=\"#FF0000\"><B>b</B></FONT><B>c</B></FONT></P>"},
      // Back to the outer format under three more FONTs: from version 8
      // all three close; older movies close only half of what lies above
      // (so their export does not import back the same).
      {"a<font color='#FF0000'>b<font size='20'>c<font face='X'>d</font></font></font>e", 9, H,
       std::string("<P ALIGN=\"LEFT\">") + kFont +
           "a<FONT COLOR=\"#FF0000\">b<FONT SIZE=\"20\">c<FONT FACE=\"X\">d</FONT></FONT></FONT>e</FONT></P>"},
      {"a<font color='#FF0000'>b<font size='20'>c<font face='X'>d</font></font></font>e", 7, H,
       std::string("<P ALIGN=\"LEFT\">") + kFont +
           "a<FONT COLOR=\"#FF0000\">b<FONT SIZE=\"20\">c<FONT FACE=\"X\">d</FONT></FONT>e</FONT></FONT></P>",
       false},
      {"<li>x</li>", 9, HM, std::string("<LI>") + kFont + "x</FONT></LI>"},
      {"<li>x</li>", 5, HM, std::string("<P ALIGN=\"LEFT\">") + kFont + "x</FONT></P>"},
      {"<textformat leftmargin='3' indent='-2' tabstops='10,20'>x</textformat>", 9, H,
       std::string("<TEXTFORMAT LEFTMARGIN=\"3\" INDENT=\"-2\" TABSTOPS=\"10,20\"><P ALIGN=\"LEFT\">") + kFont +
           "x</FONT></P></TEXTFORMAT>"},
      {"<a href='u?a=1' target='t'><u>l</u></a>&lt;&amp;&quot;&apos;&gt;", 9, H,
       std::string("<P ALIGN=\"LEFT\">") + kFont + "<A HREF=\"u?a=1\" TARGET=\"t\"><U>l</U></A>&lt;&amp;&quot;&apos;&gt;</FONT></P>"},
      {"<font size='20' kerning='1' letterspacing='1.5'>k</font>", 9, H,
       std::string("<P ALIGN=\"LEFT\"><FONT FACE=\"Times New Roman\" SIZE=\"20\" COLOR=\"#000000\" LETTERSPACING=\"1.5\" "
                   "KERNING=\"1\">k</FONT></P>")},
      // A pair as one UTF-8 sequence, a lone surrogate marked.
      {"a&#xD800;&#xDC41;", 9, H, std::string("<P ALIGN=\"LEFT\">") + kFont + "a\xF0\x90\x81\x81</FONT></P>"},
      {"a&#xD800;", 9, H, std::string("<P ALIGN=\"LEFT\">") + kFont + "a\xEF\xBF\xBD</FONT></P>", false},
  };
  for (const auto& row : rows) {
    prepare(row.version, row.flags);
    edit->format.setFontName("Times New Roman", row.version);
    // A new field's first set always goes through.
    EXPECT_TRUE(setText(*edit, row.html, true)) << row.html;
    const std::string first = runs();
    const std::string html = exportHtml(*edit, 0, edit->length());
    EXPECT_EQ(html, row.want) << row.html << " v" << row.version;
    EXPECT_EQ(htmlText(*edit), html);
    prepare(row.version, row.flags);
    edit->format.setFontName("Times New Roman", row.version);
    setText(*edit, html.c_str(), true);
    if (row.importsBack) {
      EXPECT_EQ(runs(), first) << "again: " << html;
      EXPECT_FALSE(setText(*edit, html.c_str(), true)) << "the same markup again changes nothing: " << html;
    }
  }
  // Without the Html flag the plain text, line ends as "\r".
  prepare(9, HM);
  setText(*edit, "<p>a</p><p>b</p>", true);
  edit->flags &= ~kEditHtml;
  EXPECT_EQ(htmlText(*edit), "a\rb\r");
  // Outside HTML mode markup compares with the plain text, CR and LF alike.
  EXPECT_FALSE(setText(*edit, "a\nb\r", true));
  EXPECT_TRUE(setText(*edit, "a\nc\r", true));
}

// An image's run starts with its tag text: after the link's start tag
// from version 8, before it below (so only from 8 does the image read back
// inside its link); the placeholder space follows as text.
TEST_F(SetTextTest, HtmlExportWritesTheImageTagTextOfItsRun) {
  const char* kTag = "<IMG SRC=\"p.png\" WIDTH=\"5\" ID=\"i\" ALIGN=\"right\">";
  for (uint32_t version : {7u, 8u, 12u}) {
    prepare(version, H);
    ASSERT_TRUE(setText(*edit, "a<a href='u' target='t'><img src='p.png' width='5' id='i' align='right'></a>b", true));
    ASSERT_EQ(embeddedObjectCount(*edit), 1);
    EXPECT_EQ(firstEmbeddedObject(*edit)->linkUrl, "u");
    EXPECT_EQ(firstEmbeddedObject(*edit)->linkTarget, "t");
    const std::string html = exportHtml(*edit, 0, edit->length());
    const size_t tag = html.find(kTag), link = html.find("<A HREF=\"u\" TARGET=\"t\">");
    ASSERT_NE(tag, std::string::npos) << html;
    ASSERT_NE(link, std::string::npos) << html;
    EXPECT_EQ(version >= 8, link < tag) << version << " " << html;
    EXPECT_EQ(html.compare(std::max(tag + std::strlen(kTag), html.find('>', link) + 1), 1, " "), 0) << html;
    prepare(version, H);
    ASSERT_TRUE(setText(*edit, html.c_str(), true));
    ASSERT_EQ(embeddedObjectCount(*edit), 1) << html;
    const EmbeddedObject& o = *firstEmbeddedObject(*edit);
    EXPECT_EQ(o.imageTag, kTag);
    EXPECT_TRUE(o.alignRight);
    EXPECT_EQ(o.linkUrl, version >= 8 ? "u" : "") << version;
  }
}

// An export read back is the same text: the space the export writes
// after an image's tag is that image's own cell, so restyling a field
// (export, then import) never grows it by a space per image. A space the
// markup's author wrote before more text stays.
TEST_F(SetTextTest, AnExportedImageReadsBackWithoutAnExtraSpace) {
  for (uint32_t version : {7u, 8u, 12u}) {
    prepare(version, H);
    ASSERT_TRUE(setText(*edit, "a<img src='p.png'>b<a href='u'><img src='q.png' width='4'></a>c", true));
    const int64_t length = edit->length();
    std::string html = exportHtml(*edit, 0, edit->length());
    for (int round = 0; round < 3; ++round) {
      prepare(version, H);
      ASSERT_TRUE(setText(*edit, html.c_str(), true));
      EXPECT_EQ(edit->length(), length) << version << " " << html;
      EXPECT_EQ(embeddedObjectCount(*edit), 2);
      const std::string again = exportHtml(*edit, 0, edit->length());
      // Below 8 an image reads back outside its link (the export writes
      // its tag first), so only the text stays the same there.
      if (version >= 8) {
        EXPECT_EQ(again, html) << version;
      }
      html = again;
    }
    prepare(version, H);
    ASSERT_TRUE(setText(*edit, "a<img src='p.png'> b", true));
    EXPECT_EQ(edit->length(), 4) << version;
  }
}

// 300 nested colours: FONT elements past the 256th are written but not
// kept, so the paragraph's end closes only the kept ones.
// The export keeps at most 256 FONT elements on its stack; those opened
// beyond it are counted and closed at the paragraph's end, so the markup
// stays balanced and reads back with every colour where it was.
TEST_F(SetTextTest, HtmlExportKeepsAtMost256FontsOpen) {
  prepare(9, H);
  std::string html;
  for (int i = 0; i < 300; ++i) {
    char c[64];
    std::snprintf(c, sizeof c, "<font color='#%06X'>x", i + 1);
    html += c;
  }
  ASSERT_TRUE(setText(*edit, html.c_str(), true));
  const std::string out = exportHtml(*edit, 0, edit->length());
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<FONT"), 300u);
  EXPECT_EQ(count("</FONT>"), 300u);
  EXPECT_EQ(out.substr(out.size() - 11), "</FONT></P>");
  auto colours = [&] {
    std::vector<uint32_t> c;
    for (int64_t i = 0; i < edit->length(); ++i) {
      ECharCell cell{};
      if (edit->cellAt(i, &cell) && cell.ch == u'x') c.push_back(edit->charFormatAt(cell.charFormat)->color & 0xFFFFFF);
    }
    return c;
  };
  const std::vector<uint32_t> before = colours();
  ASSERT_EQ(before.size(), 300u);
  // Two paragraphs: the second starts with nothing left open.
  ASSERT_TRUE(setText(*edit, (out + out).c_str(), true));
  const std::vector<uint32_t> again = colours();
  ASSERT_EQ(again.size(), 600u);
  EXPECT_EQ(std::vector<uint32_t>(again.begin(), again.begin() + 300), before);
  EXPECT_EQ(std::vector<uint32_t>(again.begin() + 300, again.end()), before);
}

TEST_F(SetTextTest, ParagraphAlignmentAndTextFormat) {
  const struct {
    const char* html;
    int32_t align;
    int32_t left, indent, leading;
    int32_t tabCount, lastTab;
  } rows[] = {
      {"<p align=\"CENTER\">x</p>", kAlignCenter, 0, 0, 0, 0, 0},
      {"<p align=\"middle\">x</p>", kAlignLeft, 0, 0, 0, 0, 0},
      {"<textformat leftmargin='3' indent='-2' leading='1' tabstops='10,x2,0'>x</textformat>", kAlignLeft, 60, -40, 20,
       3, 0},
      // Products that overflow 32 bits saturate.
      {"<textformat leftmargin='2000000000' indent='-2000000000' tabstops='99999999999'>x</textformat>", kAlignLeft,
       INT32_MAX, INT32_MIN, 0, 1, INT32_MAX},
  };
  for (const auto& row : rows) {
    prepare(9, HM);
    ASSERT_TRUE(setText(*edit, row.html, true));
    const EParaFormat* p = edit->paraFormatAt(edit->line(0)->cells[0].paraFormat);
    EXPECT_EQ(p->align, row.align) << row.html;
    EXPECT_EQ(p->leftMargin, row.left) << row.html;
    EXPECT_EQ(p->indent, row.indent) << row.html;
    EXPECT_EQ(p->leading, row.leading) << row.html;
    ASSERT_EQ(p->tabStops.count(), row.tabCount) << row.html;
    if (row.tabCount) {
      EXPECT_EQ(p->tabStops.at(row.tabCount - 1), row.lastTab) << row.html;
    }
  }
}

TEST_F(SetTextTest, FontSizeAndLetterSpacingSaturate) {
  const struct {
    const char* html;
    uint32_t version;
    int32_t height;
    int32_t letterSpacing;
  } rows[] = {
      {"<font size='2000000000'>x</font>", 12, -INT32_MAX, 0},
      {"<font size='+2000000000'>x</font>", 12, -INT32_MAX, 0},
      {"<font size='-2000000000'>x</font>", 12, -20, 0},
      {"<font letterspacing='1.5'>x</font>", 9, -240, 30},
      {"<font letterspacing='0.125'>x</font>", 9, -240, 2},  // 2.5: ties to even
      {"<font letterspacing='1e300'>x</font>", 9, -240, INT32_MAX},
      {"<font letterspacing='-1e300'>x</font>", 9, -240, INT32_MIN},
      {"<font letterspacing='1e999'>x</font>", 9, -240, 0},  // infinite: ignored
      {"<font letterspacing='3'>x</font>", 7, -240, 0},      // not read below 8
  };
  for (const auto& row : rows) {
    prepare(row.version, H);
    ASSERT_TRUE(setText(*edit, row.html, true));
    const ECharFormat* f = edit->charFormatAt(edit->line(0)->cells[0].charFormat);
    EXPECT_EQ(f->height, row.height) << row.html;
    EXPECT_EQ(f->letterSpacing, row.letterSpacing) << row.html;
  }
}

TEST_F(SetTextTest, TheUnchangedPlainText) {
  prepare(9, 0);
  EXPECT_TRUE(setText(*edit, "a\rb", false));
  EXPECT_EQ(runs(), "[]a\\n|b");
  EXPECT_FALSE(setText(*edit, "a\rb", false));
  EXPECT_FALSE(setText(*edit, "a\nb", false));  // CR and LF match
  EXPECT_TRUE(setText(*edit, "a\rc", false));
  setSelection(*edit, 1, 1, true, false);
  EXPECT_TRUE(setText(*edit, "a\rc", false));  // the caret is not at 0
  // Every htmlText set counts as changed.
  prepare(9, H);
  EXPECT_TRUE(setText(*edit, "x", true));
  EXPECT_TRUE(setText(*edit, "x", true));
  // A nested set during an import does nothing.
  edit->parsingHtml = 1;
  EXPECT_FALSE(setText(*edit, "y", true));
}

TEST_F(SetTextTest, InlineImagesLeaveAPlaceholderUnlessRefused) {
  prepare(9, H);
  ASSERT_TRUE(setText(*edit, "a<img src='p.png' width='5' align='RIGHT' id='i'>b", true));
  EXPECT_EQ(runs(), "[]a[s40] []b");
  ASSERT_EQ(embeddedObjectCount(*edit), 1);
  const EmbeddedObject& o = *firstEmbeddedObject(*edit);
  EXPECT_EQ(o.imageTag, "<IMG SRC=\"p.png\" WIDTH=\"5\" ID=\"i\" ALIGN=\"left\">");
  EXPECT_FALSE(o.alignRight);
  EXPECT_TRUE(o.isImageFile);
  EXPECT_EQ(o.position, 1);
  EXPECT_EQ(o.hspace, 8);
  EXPECT_EQ(embeddedObjectWithId(*edit, "i"), &o);
  // A sandbox that refuses the source: no placeholder, no object.
  prepare(9, H);
  host.acceptImages = false;
  ASSERT_TRUE(setText(*edit, "a<img src='p.png'>b", true));
  EXPECT_EQ(runs(), "[]ab");
  EXPECT_EQ(embeddedObjectCount(*edit), 0);
  // Ignored below version 7.
  prepare(6, H);
  host.acceptImages = true;
  ASSERT_TRUE(setText(*edit, "a<img src='p.png'>b", true));
  EXPECT_EQ(runs(), "[]ab");
  EXPECT_EQ(embeddedObjectCount(*edit), 0);
}

// Every open element used to copy two formats with no bound: a megabyte of
// nested tags is hundreds of thousands of frames.
TEST_F(SetTextTest, NestingBeyondTheLimitEndsTheImportKeepingTheText) {
  std::string html = "ab";
  for (int i = 0; i < 200000; ++i) html += "<font size='+1'>";
  html += "c";
  prepare(12, H);
  EXPECT_TRUE(setText(*edit, html.c_str(), true));
  EXPECT_EQ(runs(), "[]ab");
  std::string fits = "ab";
  for (int i = 0; i < kMaxHtmlFrames - 1; ++i) fits += "<b>";
  fits += "c";
  prepare(12, H);
  EXPECT_TRUE(setText(*edit, fits.c_str(), true));
  EXPECT_EQ(runs(), "[]ab[b]c");
}

TEST_F(SetTextTest, HostileInputsStayBounded) {
  // A million-comma tab stop list inside 1,000 nested textformat elements:
  // the stops are shared by every frame, not copied.
  std::string html;
  for (int i = 0; i < 1000; ++i) html += "<textformat>";
  html += "<textformat tabstops='" + std::string(1000000, ',') + "'>x";
  prepare(9, H);
  ASSERT_TRUE(setText(*edit, html.c_str(), true));
  EXPECT_EQ(edit->paraFormatAt(edit->line(0)->cells[0].paraFormat)->tabStops.count(), 1000001);
  // 100,000 references, half of them beyond 16 bits.
  std::string refs;
  for (int i = 0; i < 50000; ++i) refs += "&#x10041;&amp;";
  prepare(9, H);
  ASSERT_TRUE(setText(*edit, refs.c_str(), true));
  EXPECT_EQ(edit->length(), 100000);
  // 70,000 distinct colours: more formats than cells can index; the table
  // keeps to 16-bit indexes and every character is kept.
  std::string colours;
  for (int i = 0; i < 70000; ++i) {
    char tag[48];
    std::snprintf(tag, sizeof tag, "<font color='#%06X'>x</font>", i);
    colours += tag;
  }
  prepare(9, H);
  ASSERT_TRUE(setText(*edit, colours.c_str(), true));
  EXPECT_EQ(edit->length(), 70000);
  EXPECT_LE(edit->charFormatCount(), kMaxFormatEntries);
}

// An input the import fuzz target reduced: far tab stops (saturated digits)
// in a field with unknown bounds; the horizontal scroll limit is computed in
// 64 bits and stays in range.
TEST_F(SetTextTest, FarTabStopsKeepTheScrollLimitInRange) {
  makeEdit(6);
  edit->flags = HM;
  const std::string t13(13, '\t'), t17(17, '\t'), t21(21, '\t'), t4(4, '\t');
  const std::string html = "\r" + t13 + ">nv face\x1D" + t17 + "\r" + t13 +
                           "[<textformat tabstops=\"e000020000000000184467\xD6" "3\"><a href=\"u\">l</\x97>" + t21 +
                           "\r\xE8g" + t4 + "\r\xE8gn=";
  ASSERT_TRUE(setText(*edit, html.c_str(), true));
  EXPECT_GE(edit->maxScrollH(), 0);
  ASSERT_TRUE(setText(*edit, "x", true));
  EXPECT_GE(edit->maxScrollH(), 0);
}

// An unterminated comment, CDATA section or declaration at any position
// ends the import there: the text before it stays.
TEST_F(SetTextTest, UnterminatedConstructsAtEveryPositionKeepTheTextBefore) {
  std::string body;
  for (int i = 0; i < 40; ++i) body += "ab<b>cd</b>";
  for (const char* open : {"<!--", "<![CDATA[", "<?xml"}) {
    for (size_t at = 0; at <= body.size(); ++at) {
      if (at > 0 && body[at - 1] != '>' && body[at - 1] != 'b' && body[at - 1] != 'd') continue;
      if (at > 0 && body[at - 1] == 'b' && at >= 2 && body[at - 2] == '<') continue;  // inside "<b"
      if (at > 0 && body[at - 1] == 'b' && at >= 2 && body[at - 2] == '/') continue;  // inside "</b"
      prepare(9, H);
      std::string html = body.substr(0, at) + open + "x<b>y</b>";
      ASSERT_TRUE(setText(*edit, html.c_str(), true));
      std::string want;
      for (size_t k = 0; k < at; ++k) {
        if (body[k] == '<') {
          while (body[k] != '>') ++k;
        } else {
          want += body[k];
        }
      }
      EXPECT_EQ(plainText(*edit, 0, edit->length(), nullptr), want) << open << " at " << at;
    }
  }
}

// Each set starts a fresh format table: formats of an old text used to
// stay, so setting many coloured texts one after another filled the table.
TEST_F(SetTextTest, ASetStartsAFreshFormatTable) {
  prepare(12, H);
  std::string html;
  for (int i = 0; i < 200; ++i) html += "<font color='#" + std::to_string(100000 + i) + "'>x</font>";
  ASSERT_TRUE(setText(*edit, html.c_str(), true));
  EXPECT_GE(edit->charFormatCount(), 200);
  ASSERT_TRUE(setText(*edit, "<b>a</b>b", true));
  EXPECT_LE(edit->charFormatCount(), 3);
  EXPECT_EQ(runs(), "[b]a[]b");
  ASSERT_TRUE(setText(*edit, "plain", false));
  EXPECT_LE(edit->charFormatCount(), 2);
  EXPECT_EQ(runs(), "[]plain");
  // The table is never cut under cells that still use it.
  EXPECT_FALSE(edit->cutCharFormatsBack(0));
  EXPECT_EQ(runs(), "[]plain");
}

// The records follow their placeholders through edits and go with them;
// they used to keep the index they were made at.
TEST_F(SetTextTest, InlineImageRecordsFollowTheirCells) {
  for (uint32_t version : {8u, 12u}) {
    prepare(version, H);
    ASSERT_TRUE(setText(*edit, "a<img src='p.png' id='p'>b<img src='q.png' id='q'>c", true));
    ASSERT_EQ(embeddedObjectCount(*edit), 2);
    EmbeddedObject* p = firstEmbeddedObject(*edit);
    EmbeddedObject* q = p->next();
    EXPECT_EQ(p->position, 1);
    EXPECT_EQ(q->position, 3);
    setSelection(*edit, 0, 0, true, false);
    insertCText(*edit, "xy", 2, false);  // before both
    setSelection(*edit, 5, 5, true, false);
    insertCText(*edit, "z", 1, false);  // right at the second placeholder
    EXPECT_EQ(p->position, 3) << version;
    EXPECT_EQ(q->position, 6) << version;
    for (EmbeddedObject* o = p; o; o = o->next()) {
      ECharCell cell{};
      ASSERT_TRUE(edit->cellAt(o->position, &cell));
      EXPECT_STREQ(edit->charFormatAt(cell.charFormat)->imageTag.text(), o->imageTag.c_str()) << version;
    }
    // Deleting the first placeholder drops its record; the other moves back.
    deleteRange(*edit, 2, 4);
    ASSERT_EQ(embeddedObjectCount(*edit), 1);
    EXPECT_EQ(firstEmbeddedObject(*edit), q);
    EXPECT_EQ(q->position, 4);
    EXPECT_EQ(host.removedImages, 1);
    // A new set deletes the old text and so the old records.
    ASSERT_TRUE(setText(*edit, "<img src='r.png' id='r'>", true));
    ASSERT_EQ(embeddedObjectCount(*edit), 1);
    EXPECT_EQ(firstEmbeddedObject(*edit)->id, "r");
    EXPECT_EQ(firstEmbeddedObject(*edit)->position, 0);
    host.removedImages = 0;
  }
}

// A sheet of fixed styles: selector -> bold, colour (0: none), display.
struct TestSheet final : GCTraceableObject {
  bool gcTrace(Collector*, size_t) override { return false; }
};
struct TestStyles final : StyleSheetLookup {
  struct Style {
    const char* selector;
    bool bold;
    uint32_t color;
    int32_t display;
  };
  std::vector<Style> styles;
  std::vector<std::string> asked;
  bool mergeStyle(RichEdit&, void*, const char* selector, ECharFormat* format, EParaFormat* para,
                  int32_t* display) override {
    asked.push_back(selector);
    for (const Style& s : styles) {
      if (std::string(s.selector) != selector) continue;
      if (s.bold) format->styleFlags |= kCharBold;
      if (s.color) format->color = 0xFF000000u | s.color;
      if (std::string(selector) == "p") para->align = kAlignCenter;
      *display = s.display;
      return true;
    }
    return false;
  }
};

TEST_F(SetTextTest, StyleSheetStylesGiveTheFormats) {
  TestStyles styles;
  styles.styles = {{"p", false, 0x0000FF, 0},    {".hot", false, 0xFF0000, 1}, {"a:link", true, 0, 1},
                   {"li", true, 0, 0},           {"title", true, 0, 0},        {"em", false, 0x00FF00, 1},
                   {"hide", false, 0, 2}};
  setStyleSheetLookup(&styles);
  struct Row {
    const char* html;
    uint32_t flags;
    const char* runs;
  };
  const Row rows[] = {
      // Tag styles, then class styles over them; "span" itself has none.
      {"<p>a<span class='HOT'>b</span>c</p>", HM, "[#0000FF]a[#FF0000]b[#0000FF]c\\n|"},
      {"<span>x</span>", 0, "[]x"},
      // A link without a class takes "a:link".
      {"<a href='u'>l</a>x", 0, "[b@u]l[]x"},
      {"<li>i</li>", HM, "[b]i\\n|"},
      // Other tag names: a styled block ends with LF even in a one-line
      // field; an inline one does not; "none" drops its text but still
      // ends as a block; an unstyled one means nothing.
      {"<title>t</title>u", 0, "[b]t\\n|[]u"},
      {"a<em>e</em>b", 0, "[]a[#00FF00]e[]b"},
      {"a<hide>h</hide>b", 0, "[]a\\n|b"},
      {"a<x>y</x>z", 0, "[]ayz"},
      // Plain text on a field with a sheet is read as markup.
      {"<em>e</em>", 0, "[#00FF00]e"},
  };
  for (const Row& row : rows) {
    prepare(9, row.flags);
    tq::testing::inFreshFrame([&] { edit->styleSheet = new (c()) TestSheet(); });
    EXPECT_TRUE(edit->isReadOnly());
    EXPECT_TRUE(setText(*edit, row.html, row.flags & kEditHtml));
    EXPECT_EQ(runs(), row.runs) << row.html;
    // The markup reads back as it was given.
    EXPECT_EQ(htmlText(*edit), row.html);
    edit->styleSheet = nullptr;
  }
  // Selectors are lower-cased as a whole; "p" falls back to "body" only
  // when it has no style.
  styles.asked.clear();
  styles.styles = {{"body", false, 0x123456, 0}};
  prepare(9, HM);
  tq::testing::inFreshFrame([&] { edit->styleSheet = new (c()) TestSheet(); });
  ASSERT_TRUE(setText(*edit, "<P CLASS='Big'>q</P><A>r</A>", true));
  EXPECT_EQ(styles.asked, (std::vector<std::string>{"p", "body", ".big", "a", "a:link"}));
  EXPECT_EQ(runs(), "[#123456]q\\n|[]r");
  edit->styleSheet = nullptr;
  setStyleSheetLookup(nullptr);
}

// Styled elements nest like the others: beyond the limit the import ends
// with the text so far, and closing tags of styled blocks that were never
// opened change nothing.
TEST_F(SetTextTest, StyledNestingBeyondTheLimitEndsTheImport) {
  TestStyles styles;
  styles.styles = {{"em", true, 0, 1}, {"div", false, 0, 0}};
  setStyleSheetLookup(&styles);
  prepare(9, HM);
  tq::testing::inFreshFrame([&] { edit->styleSheet = new (c()) TestSheet(); });
  std::string html = "a";
  for (int i = 0; i < 2 * kMaxHtmlFrames; ++i) html += "<em>x";
  ASSERT_TRUE(setText(*edit, html.c_str(), true));
  EXPECT_EQ(edit->length(), kMaxHtmlFrames);  // "a" and one "x" per frame below the limit
  // (The unclosed elements leave the caret format bold: start afresh.)
  prepare(9, HM);
  tq::testing::inFreshFrame([&] { edit->styleSheet = new (c()) TestSheet(); });
  ASSERT_TRUE(setText(*edit, "</div></div>a</em>b<div>c</div></div>d", true));
  EXPECT_EQ(runs(), "[]abc\\n|d");
  edit->styleSheet = nullptr;
  setStyleSheetLookup(nullptr);
}

TEST_F(SetTextTest, AttachingASheetRestylesTheTextAndDetachingKeepsIt) {
  TestStyles styles;
  styles.styles = {{"em", true, 0, 1}};
  setStyleSheetLookup(&styles);
  prepare(9, H);
  ASSERT_TRUE(setText(*edit, "a<em>e</em>b", true));
  EXPECT_EQ(runs(), "[]aeb");  // no sheet: an unknown tag
  // Attaching imports the export again: no "em" survived it.
  tq::testing::inFreshFrame([&] { setStyleSheet(*edit, new (c()) TestSheet()); });
  EXPECT_EQ(runs(), "[]aeb");
  // Markup set while the sheet is attached is kept and imported again when
  // the sheet changes; the same markup again is no change.
  ASSERT_TRUE(setText(*edit, "a<em>e</em>b", true));
  EXPECT_EQ(runs(), "[]a[b]e[]b");
  EXPECT_FALSE(setText(*edit, "a<em>e</em>b", true));
  styles.styles = {{"em", false, 0xFF0000, 1}};
  EXPECT_TRUE(reapplyStyleSheet(*edit));
  EXPECT_EQ(runs(), "[]a[#FF0000]e[]b");
  EXPECT_EQ(htmlText(*edit), "a<em>e</em>b");
  // Detaching keeps the styled formats and reads the export again.
  setStyleSheet(*edit, nullptr);
  EXPECT_FALSE(edit->isReadOnly());
  EXPECT_EQ(runs(), "[]a[#FF0000]e[]b");
  EXPECT_NE(htmlText(*edit).find("COLOR=\"#FF0000\""), std::string::npos);
  EXPECT_FALSE(reapplyStyleSheet(*edit));
  // Text set without the sheet is what a new attachment imports.
  ASSERT_TRUE(setText(*edit, "n<em>w</em>", true));
  tq::testing::inFreshFrame([&] { setStyleSheet(*edit, new (c()) TestSheet()); });
  EXPECT_EQ(runs(), "[]nw");
  edit->styleSheet = nullptr;
  setStyleSheetLookup(nullptr);
}

// The link under the pointer takes "a:hover", or "a:active" with the
// button down; adjacent links with other URLs hover apart, runs of one URL
// in other formats as one link; the run left gets its cells back, also
// when the pointer goes straight to another link.
TEST_F(SetTextTest, TheLinkUnderThePointerTakesItsHoverAndActiveStyles) {
  TestStyles styles;
  styles.styles = {{"a:hover", false, 0xFF0000, 1}, {"a:active", true, 0, 1}};
  setStyleSheetLookup(&styles);
  prepare(9, H);
  tq::testing::inFreshFrame([&] { edit->styleSheet = new (c()) TestSheet(); });
  ASSERT_TRUE(setText(*edit, "<a href='u'>ab</a><a href='v'>cd</a><a href='v'><b>e</b></a>x", true));
  const std::string plain = "[@u]ab[@v]cd[b@v]e[]x";
  ASSERT_EQ(runs(), plain);
  struct Step {
    int64_t index;
    bool down;
    bool changes;
    int32_t state, first, end;
    const char* runs;
  } steps[] = {
      {0, false, true, 1, 0, 2, "[#FF0000@u]ab[@v]cd[b@v]e[]x"},
      {1, false, false, 1, 0, 2, "[#FF0000@u]ab[@v]cd[b@v]e[]x"},
      // Straight to the next link: the first is restored in the same step.
      {3, false, true, 1, 2, 5, "[@u]ab[#FF0000@v]cd[b#FF0000@v]e[]x"},
      // Pressed: active (bold); cd and e now share one format.
      {4, true, true, 2, 2, 5, "[@u]ab[b@v]cde[]x"},
      // Plain text, then nothing under the pointer.
      {5, true, true, 0, -1, -1, "[@u]ab[@v]cd[b@v]e[]x"},
      {-1, false, false, 0, -1, -1, "[@u]ab[@v]cd[b@v]e[]x"},
      {99, false, false, 0, -1, -1, "[@u]ab[@v]cd[b@v]e[]x"},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(updateLinkHover(*edit, s.index, s.down), s.changes) << s.index;
    EXPECT_EQ(edit->linkHover.state, s.state) << s.index;
    EXPECT_EQ(edit->linkHover.first, s.first) << s.index;
    EXPECT_EQ(edit->linkHover.end, s.end) << s.index;
    EXPECT_EQ(runs(), s.runs) << s.index;
  }
  // A sheet without the hover style changes no format but still tracks
  // the link (and answers a change to draw).
  styles.styles = {};
  EXPECT_TRUE(updateLinkHover(*edit, 2, false));
  EXPECT_EQ(edit->linkHover.state, 1);
  EXPECT_EQ(runs(), plain);
  // New text forgets the hovered link; the saved cells of the old text are
  // never written over it.
  styles.styles = {{"a:hover", false, 0xFF0000, 1}};
  EXPECT_TRUE(updateLinkHover(*edit, 0, false));
  ASSERT_TRUE(setText(*edit, "<a href='w'>yz</a>", true));
  EXPECT_EQ(edit->linkHover.state, 0);
  EXPECT_TRUE(updateLinkHover(*edit, 1, false));
  EXPECT_EQ(runs(), "[#FF0000@w]yz");
  EXPECT_TRUE(updateLinkHover(*edit, -1, false));
  EXPECT_EQ(runs(), "[@w]yz");
  // Detached while hovered: the link gets its own formats back (no later
  // pointer test would reach a field without a sheet).
  EXPECT_TRUE(updateLinkHover(*edit, 0, false));
  EXPECT_EQ(runs(), "[#FF0000@w]yz");
  setStyleSheet(*edit, nullptr);
  EXPECT_EQ(runs(), "[@w]yz");
  EXPECT_EQ(edit->linkHover.state, 0);
  setStyleSheetLookup(nullptr);
}

// A point on an image inside a link, or outside the text area, is on no
// link: the hovered run gets its own cells back.
TEST_F(SetTextTest, APointOnAnInlineImageLeavesTheLinkHover) {
  TestStyles styles;
  styles.styles = {{"a:hover", false, 0xFF0000, 1}};
  setStyleSheetLookup(&styles);
  prepare(9, H);
  edit->toPixelsX = edit->toPixelsY = 1.0 / 20.0;
  const int32_t box[4] = {0, 400, 0, 100};
  setBounds(*edit, box);
  tq::testing::inFreshFrame([&] { edit->styleSheet = new (c()) TestSheet(); });
  ASSERT_TRUE(setText(
      *edit, "<a href='u'>ab<img src='p.png' width='20' height='20' hspace='0' vspace='0' align='right'></a>", true));
  ASSERT_NE(firstEmbeddedObject(*edit), nullptr);
  const ObjectBox image = embeddedObjectBox(*edit, *firstEmbeddedObject(*edit));
  const int32_t inX = (image.xMin + image.xMax) / 2, inY = (image.yMin + image.yMax) / 2;
  struct Step {
    int32_t x, y;
    int64_t index;
    int32_t state;
  } steps[] = {
      {5, 5, 0, 1},          // on the link's text
      {inX, inY, 1, 0},      // on the image: the index under it does not count
      {5, 5, 1, 1},
      {-1, 5, 1, 0},         // left of the text area
      {5, 101, 1, 0},        // below it
      {image.xMin, inY, 1, 1},  // the image's border is not the image
  };
  for (const Step& st : steps) {
    updateLinkHoverAtPoint(*edit, st.x, st.y, st.index, false);
    EXPECT_EQ(edit->linkHover.state, st.state) << st.x << "," << st.y;
  }
  edit->styleSheet = nullptr;
  setStyleSheetLookup(nullptr);
}

}  // namespace
}  // namespace tq::text
