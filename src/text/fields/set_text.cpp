/*
 * Replaces a rich edit field's whole content from plain text or from markup. A set compares the
 * given text with what the field holds and stops when they match, unless it is forced; otherwise
 * it empties the field and either inserts the text directly or runs an import over the tags.
 * During an import the field's current formats are the working state: opening an element saves
 * them in a frame and may change them, text goes in with them, and closing it puts the old ones
 * back. An attached style sheet turns each set into an import.
 */
#include "text/fields/set_text.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "netbase/markup/xml_tag_scanner.h"
#include "platform/text/cstring_helpers.h"
#include "script2/numbers/number_text.h"
#include "gc/collector/collector.h"
#include "text/fields/edit_text_definition.h"
#include "text/fields/embedded_object.h"
#include "text/fields/text_edit.h"

namespace tq::text {
namespace {

using net::XmlToken;

// Shared by all fields and not owned here. While it is null, applyStyle finds no style even for a
// field with a sheet.
StyleSheetLookup* gStyleSheetLookup = nullptr;

// Clamps before narrowing: 200,000,000 pixels times 20 is 4,000,000,000, which comes back as
// 2,147,483,647.
int32_t saturateTo32(int64_t v) {
  return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : int32_t(v));
}

// Whole pixels to twips without wrapping.
int32_t pixelsToTwips(int32_t px) { return saturateTo32(int64_t(px) * 20); }

bool isHtmlWhite(char16_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// Each value is also the index of its name in kTagNames, so both lists must keep the same order.
// kTagUnknown stays last because lookupTag uses it as the number of names.
enum HtmlTag {
  kTagP, kTagEndP, kTagBr, kTagSbr, kTagA, kTagFont, kTagB, kTagI, kTagU, kTagEndB, kTagEndI,
  kTagEndA, kTagEndU, kTagEndFont, kTagLi, kTagEndLi, kTagTextFormat, kTagEndTextFormat, kTagTab,
  kTagImg, kTagSpan, kTagEndSpan, kTagUnknown,
};

constexpr const char* kTagNames[] = {
    "p", "/p", "br", "sbr", "a", "font", "b", "i", "u", "/b", "/i", "/a", "/u", "/font",
    "li", "/li", "textformat", "/textformat", "tab", "img", "span", "/span",
};

HtmlTag lookupTag(const char* name) {
  for (int i = 0; i < kTagUnknown; ++i) {
    if (equalsNoCase(name, kTagNames[i])) return HtmlTag(i);
  }
  return kTagUnknown;
}

int32_t alignFromName(const char* v) {
  if (equalsNoCase(v, "left")) return kAlignLeft;
  if (equalsNoCase(v, "right")) return kAlignRight;
  if (equalsNoCase(v, "center")) return kAlignCenter;
  if (equalsNoCase(v, "justify")) return kAlignJustify;
  return kAlignLeft;
}

// The saved formats are those in force just before the element changed them, so restoring them
// undoes its styling.
struct HtmlFrame {
  std::string name;  // empty: the base frame
  ECharFormat savedFormat;
  EParaFormat savedParaFormat;
  int32_t display = 0;  // 0 block, 1 inline, 2 none
};

class HtmlImport {
 public:
  HtmlImport(RichEdit& edit, const SetTextOptions& options)
      : edit_(edit), options_(options), version_(edit.movieVersion()) {}

  void run(const char* text) {
    // While this is set, setText turns away a second markup set on an HTML field. The loop below
    // leaves by break rather than return, so the layout and the reset at the end still run.
    edit_.parsingHtml = 1;
    net::XmlTagScanner scanner;
    bool skipWhite = version_ == 6 || version_ == 7;
    scanner.init(text, int(version_), options_.useCodePage, true, skipWhite);
    scanner.condenseWhite = edit_.condenseWhite != 0;
    // A field placed from a record (every field below version 8) starts
    // each import in its own font, size and colour.
    restartFormatsFromDefinition(edit_);
    // The base frame gives top() something to return outside any element. Both it and the
    // paragraph-end format are taken after the definition's formats are in place.
    push("");
    paragraphEndFormat_ = edit_.format;
    XmlToken token;
    while (scanner.next(token, net::defaultXmlEntities()) == net::kXmlTokenRead) {
      if (token.type == net::kXmlText) {
        // The export writes an image's placeholder cell back as the one
        // space after its tag (and the run's start tags): the tag made that
        // cell already, so a restyle or a copy read back adds no space.
        if (!(afterImage_ && token.text[0] == ' ' && token.text[1] == 0)) text16(token.text);
        afterImage_ = false;
      } else if (token.type == net::kXmlTag) {
        const HtmlTag t = lookupTag(token.text);
        // Cleared before tag() runs, because an img tag sets it again there. The four start tags
        // left out may stand between an image and its placeholder space.
        if (t != kTagA && t != kTagB && t != kTagI && t != kTagU) afterImage_ = false;
        if (!tag(token)) break;
      } else {
        afterImage_ = false;
      }
      // Declarations, DOCTYPE and CDATA insert nothing.
    }
    if (version_ >= 8) relayoutAfterEdit(edit_, 0);
    edit_.parsingHtml = 0;
  }

 private:
  HtmlFrame& top() { return frames_.back(); }

  // False when the nesting limit is reached: the import ends there.
  bool push(const char* name) {
    if (frames_.size() >= size_t(kMaxHtmlFrames)) return false;
    frames_.emplace_back();
    HtmlFrame& f = frames_.back();
    f.name = name;
    f.savedFormat = edit_.format;
    f.savedParaFormat = edit_.paraFormat;
    return true;
  }

  void pop() {
    if (frames_.size() <= 1) return;  // the base frame stays until the end
    edit_.format = top().savedFormat;
    edit_.paraFormat = top().savedParaFormat;
    frames_.pop_back();
  }

  // Merges the sheet's style of a tag name or (`isClass`) a class into the
  // current formats; the top frame takes its display. False when no sheet
  // is attached or it has no such style.
  bool applyStyle(const char* name, bool isClass) {
    void* sheet = edit_.styleSheet.get();
    if (!sheet || !gStyleSheetLookup) return false;
    // Only ASCII capitals are folded: class "Big" is looked up as ".big" and "A:link" as "a:link".
    std::string selector = isClass ? "." : "";
    selector += name;
    for (char& c : selector) {
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    // The display goes to the top frame, so the element must be pushed before it is styled;
    // otherwise its parent would take the display.
    int32_t display = top().display;
    if (!gStyleSheetLookup->mergeStyle(edit_, sheet, selector.c_str(), &edit_.format, &edit_.paraFormat, &display))
      return false;
    edit_.format.invalidateMetrics();
    edit_.savedFormatsValid = 0;
    top().display = display;
    return true;
  }

  // Only the innermost element can be closed. With b opened and then i, an end tag for b is
  // ignored; the end of i closes i and leaves b open.
  void popIfNamed(const char* name) {
    if (frames_.size() > 1 && equalsNoCase(top().name.c_str(), name)) pop();
  }

  void insertBytes(const char* bytes) { insertCText(edit_, bytes, int64_t(std::strlen(bytes)), false); }

  bool lastIsLineEnd() {
    ECharCell c;
    if (!edit_.cellAt(edit_.length() - 1, &c)) return false;
    return isParagraphEnd(c.ch);
  }

  // From version 7 a single-line field gets no break here; before 7 the flag does not matter.
  void multilineBreak() {
    if (version_ < 7 || (edit_.flags & kEditMultiline)) insertBytes("\n");
  }

  // A break in the paragraph-end format, which then is undone.
  void paragraphBreak(bool multilineOnly) {
    // Only the character format is swapped. The paragraph format stays current during the insert,
    // so callers break before they pop the element.
    ECharFormat keptFormat = edit_.format;
    EParaFormat keptPara = edit_.paraFormat;
    edit_.format = paragraphEndFormat_;
    if (multilineOnly) {
      multilineBreak();
    } else {
      insertBytes("\n");
    }
    edit_.format = keptFormat;
    edit_.paraFormat = keptPara;
  }

  void text16(const char* text) {
    // Cleared ahead of the display test, so hidden text counts too and an image after it is not
    // marked as at the start.
    atTextStart_ = false;
    if (top().display == 2) return;
    if (version_ >= 8 && edit_.condenseWhite) {
      ECharCell last;
      // Leading white is dropped in an empty field, after a white cell, or on a last line without
      // cells. With "a " in the field, " b" is cut to "b" and the result reads "a b".
      bool strip = edit_.length() == 0 || !edit_.cellAt(edit_.length() - 1, &last) || isHtmlWhite(last.ch);
      if (!strip) {
        ELine* l = edit_.line(edit_.lineCount() - 1);
        strip = l && l->count == 0;
      }
      if (strip) {
        while (*text == 9 || *text == 10 || *text == 13 || *text == 32) ++text;
      }
    }
    insertBytes(text);
  }

  void setFontSize(const char* value) {
    int32_t n = 0;
    if (!script2::parseIntWithRadix(value, &n, 10, false)) return;
    const char* v = script2::skipWhitespace(value);
    int64_t s = int64_t(n) * 20;
    // A signed size is relative to the current height, which is stored negative. With a height of
    // -240, "-2" gives -40 + 240 = 200, stored as -200; an unsigned "12" gives 240, stored as
    // -240.
    if (*v == '+' || *v == '-') s += std::llabs(int64_t(edit_.format.height));
    // A negative sizeLimit leaves the choice to the version, zero turns the cap off and a positive
    // value turns it on. The cap of 2540 is size 127; results of 20 or less, zero and negatives
    // included, become size 1.
    bool limit = options_.sizeLimit < 0 ? version_ < 12 : options_.sizeLimit != 0;
    if (limit && s > 2540) s = 2540;
    if (s < 21) s = 20;
    edit_.format.height = -saturateTo32(s);
  }

  void font(const XmlToken& token) {
    ECharFormat& f = edit_.format;
    if (const char* face = net::attributeText(token, "face")) f.setFontName(face, version_);
    if (const char* color = net::attributeText(token, "color")) {
      int32_t n = 0;
      // A colour without the leading # is ignored. "#FF8000" is stored as 0xFFFF8000, the top byte
      // being forced to FF.
      if (color[0] == '#' && script2::parseIntWithRadix(color + 1, &n, 16, false)) {
        f.color = uint32_t(n) | 0xFF000000u;
      }
    }
    if (const char* size = net::attributeText(token, "size")) setFontSize(size);
    if (version_ >= 8) {
      double x = 0;
      if (net::attributeNumber(token, "letterspacing", &x) && std::isfinite(x)) {
        // The range is tested while the value is still a double, since converting one that does
        // not fit is undefined. A spacing of 1.5 gives 30 twips.
        double twips = std::nearbyint(x * 20);
        f.letterSpacing = twips >= 2147483647.0 ? INT32_MAX : (twips <= -2147483648.0 ? INT32_MIN : int32_t(twips));
      }
      if (const char* kerning = net::attributeText(token, "kerning")) {
        int32_t k = 0;
        // "true" or a nonzero number sets the flag, "0" clears it, and text that does not parse
        // keeps the inherited state.
        if (equalsNoCase(kerning, "true")) {
          f.styleFlags |= kCharKerning;
        } else if (script2::parseIntWithRadix(kerning, &k, 10, false)) {
          f.styleFlags = k ? (f.styleFlags | kCharKerning) : (f.styleFlags & ~uint32_t(kCharKerning));
        }
      }
    }
    f.invalidateMetrics();
  }

  void textFormat(const XmlToken& token) {
    // An attribute that is absent or unreadable leaves its setting as the enclosing element had
    // it. A left margin of 5 is stored as 100.
    EParaFormat& p = edit_.paraFormat;
    int32_t n = 0;
    if (net::attributeInteger(token, "leftmargin", &n)) p.leftMargin = pixelsToTwips(n);
    if (net::attributeInteger(token, "rightmargin", &n)) p.rightMargin = pixelsToTwips(n);
    if (net::attributeInteger(token, "indent", &n)) p.indent = pixelsToTwips(n);
    if (net::attributeInteger(token, "blockindent", &n)) p.blockIndent = pixelsToTwips(n);
    if (net::attributeInteger(token, "leading", &n)) p.leading = pixelsToTwips(n);
    if (const char* stops = net::attributeText(token, "tabstops")) p.tabStops.parse(stops);
  }

  bool image(const XmlToken& token) {
    if (version_ < 7) return true;
    const char* src = net::attributeText(token, "src");
    // The host is asked before anything is built, with an empty name when src is missing. A
    // refusal leaves even atTextStart_ alone, while an accepted tag without src clears it.
    if (!edit_.host()->mayLoadImage(src ? src : "")) return true;  // not accepted: no trace
    if (!src) {
      atTextStart_ = false;
      return true;
    }
    EmbeddedObject& object = *EmbeddedObject::make(Collector::collectorOf(&edit_));
    const std::string q = "\"";
    // The last quote is left open: each attribute closes the one before it, and the end adds the
    // final quote and bracket. Source a.png with width 10 reads SRC="a.png" WIDTH="10".
    std::string tagText = "<IMG SRC=" + q + src;
    object.source = src;
    int32_t n = 0;
    if (net::attributeInteger(token, "width", &n)) {
      object.width = n;
      tagText += q + " WIDTH=" + q + std::to_string(n);
    }
    if (net::attributeInteger(token, "height", &n)) {
      object.height = n;
      tagText += q + " HEIGHT=" + q + std::to_string(n);
    }
    if (const char* alt = net::attributeText(token, "alt")) {
      object.altText = alt;
      tagText += q + " ALT=" + q + alt;
    }
    if (const char* id = net::attributeText(token, "id")) {
      object.id = id;
      object.hasId = true;
      tagText += q + " ID=" + q + id;
    }
    if (const char* align = net::attributeText(token, "align")) {
      object.alignRight = std::strcmp(align, "right") == 0;
      tagText += q + " ALIGN=" + q + (object.alignRight ? "right" : "left");
    }
    if (net::attributeInteger(token, "vspace", &n)) {
      object.vspace = n;
      tagText += q + " VSPACE=" + q + std::to_string(n);
    }
    if (net::attributeInteger(token, "hspace", &n)) {
      object.hspace = n;
      tagText += q + " HSPACE=" + q + std::to_string(n);
    }
    const char* policy = net::attributeText(token, "checkPolicyFile");
    if (policy && equalsNoCase(policy, "true")) {
      object.checkPolicyFile = true;
      tagText += q + " CHECKPOLICYFILE=" + q + "true";
    }
    tagText += q + ">";
    for (const char* ext : {".jpg", ".qpv", ".JPG", ".QPV", ".png", ".PNG", ".gif", ".GIF"}) {
      if (std::strstr(src, ext)) object.isImageFile = true;
    }
    if (edit_.format.url.length() > 0) object.linkUrl = edit_.format.url.text();
    if (edit_.format.target[0]) object.linkTarget = edit_.format.target;
    object.atTextStart = atTextStart_;
    object.position = std::min(edit_.selectionStart, edit_.selectionEnd);
    object.imageTag = tagText;
    // The frame confines the placeholder's format to its one cell, since pop puts back the format
    // of the surrounding text. The object is attached only after that cell has been inserted.
    if (!push(token.text)) return false;
    edit_.format.imageTag = tagText.c_str();
    edit_.format.height = -40;
    edit_.format.invalidateMetrics();
    const char16_t placeholder = u' ';
    insertText(edit_, &placeholder, 1, false, true);
    pop();
    appendEmbeddedObject(edit_, &object);
    atTextStart_ = false;
    afterImage_ = true;
    return true;
  }

  // False ends the import.
  bool tag(const XmlToken& token) {
    const char* name = token.text;
    switch (lookupTag(name)) {
      case kTagP:
        if (edit_.htmlParagraphBehavior && (edit_.flags & kEditMultiline) && edit_.length() > 0 && !lastIsLineEnd()) {
          insertBytes("\n");
        }
        if (!push("p")) return false;
        // The body style is tried only when the sheet has none for p. The class comes next and the
        // align attribute last, so the later ones win.
        styledElementOpen_ = applyStyle("p", false) || applyStyle("body", false);
        if (const char* cls = net::attributeText(token, "class")) {
          if (applyStyle(cls, true)) styledElementOpen_ = true;
        }
        if (const char* align = net::attributeText(token, "align")) edit_.paraFormat.align = alignFromName(align);
        paragraphOpen_ = true;
        return true;
      case kTagEndP:
        // The break is written before the pop, while the paragraph's own alignment is still in
        // force. Its character format is the paragraph's only if a style was applied; otherwise
        // the one recorded earlier stays in use.
        if (styledElementOpen_) paragraphEndFormat_ = edit_.format;
        if (paragraphOpen_) paragraphBreak(true);
        popIfNamed("p");
        paragraphOpen_ = styledElementOpen_ = false;
        return true;
      case kTagBr:
        if (top().display != 2) multilineBreak();
        return true;
      case kTagSbr:
        if (top().display != 2) insertBytes("\r");
        return true;
      case kTagA:
        if (!push("a")) return false;
        applyStyle("a", false);
        if (const char* cls = net::attributeText(token, "class")) {
          applyStyle(cls, true);
        } else {
          applyStyle("A:link", false);
        }
        if (const char* href = net::attributeText(token, "href")) edit_.format.setUrl(href, version_ > 7);
        if (const char* target = net::attributeText(token, "target")) edit_.format.setTarget(target);
        return true;
      case kTagFont:
        if (!push("font")) return false;
        font(token);
        return true;
      case kTagB:
      case kTagI:
      case kTagU: {
        if (!push(name)) return false;
        HtmlTag t = lookupTag(name);
        edit_.format.styleFlags |= t == kTagB ? kCharBold : (t == kTagI ? kCharItalic : kCharUnderline);
        edit_.format.invalidateMetrics();
        return true;
      }
      case kTagEndB:
      case kTagEndI:
      case kTagEndA:
      case kTagEndU:
      case kTagEndTextFormat:
        popIfNamed(name + 1);
        return true;
      case kTagEndFont:
      case kTagEndSpan:
        // Recorded before the pop, so in an unstyled paragraph whose text sits in a font element
        // of size 20, the closing break has size 20 too and not the outer size. Either end tag
        // closes either element.
        paragraphEndFormat_ = edit_.format;
        if (frames_.size() > 1 && (equalsNoCase(top().name.c_str(), "font") || equalsNoCase(top().name.c_str(), "span"))) {
          pop();
        }
        return true;
      case kTagLi:
        // A closed item in a multiline field already ended with its own break, so the next one
        // finds a line end and adds none.
        if (edit_.length() > 0 && !lastIsLineEnd() && top().display != 2) multilineBreak();
        if (!push("li")) return false;
        styledElementOpen_ = applyStyle("li", false);
        if (const char* cls = net::attributeText(token, "class")) {
          if (applyStyle(cls, true)) styledElementOpen_ = true;
        }
        // Set after the styles, so a sheet cannot remove the bullet.
        edit_.paraFormat.bullet = 1;
        return true;
      case kTagEndLi:
        if (styledElementOpen_) paragraphEndFormat_ = edit_.format;
        if (frames_.size() > 1 && equalsNoCase(top().name.c_str(), "li")) {
          if (top().display != 2) multilineBreak();
          pop();
        }
        styledElementOpen_ = false;
        return true;
      case kTagTextFormat:
        if (!push("textformat")) return false;
        textFormat(token);
        return true;
      case kTagTab:
        if (top().display != 2) insertBytes("\t");
        return true;
      case kTagImg:
        return image(token);
      case kTagSpan:
        if (!push("span")) return false;
        if (const char* cls = net::attributeText(token, "class")) applyStyle(cls, true);
        return true;
      case kTagUnknown:
        return otherTag(name);
    }
    return true;
  }

  // A tag name outside the table means something only through a style of
  // the sheet: its end closes the element it opened.
  bool otherTag(const char* name) {
    if (name[0] == '/' && frames_.size() > 1 && !top().name.empty() && equalsNoCase(top().name.c_str(), name + 1)) {
      // An inline element only records its format for the next break. Any other display closes
      // like a paragraph, but its break skips the multiline test that the end of p goes through.
      if (top().display == 1) {
        paragraphEndFormat_ = edit_.format;
      } else {
        if (styledElementOpen_) paragraphEndFormat_ = edit_.format;
        if (paragraphOpen_) paragraphBreak(false);
        paragraphOpen_ = styledElementOpen_ = false;
      }
      pop();
      return true;
    }
    // At the nesting limit the tag ends the import, styled or not.
    if (!push(name)) return false;
    // The push comes first because applyStyle writes to the top frame; when no style is found, the
    // pop undoes it and the tag has no effect.
    if (applyStyle(name, false)) {
      paragraphOpen_ = styledElementOpen_ = true;
    } else {
      pop();
    }
    return true;
  }

  RichEdit& edit_;
  const SetTextOptions& options_;
  const uint32_t version_;
  std::vector<HtmlFrame> frames_;
  ECharFormat paragraphEndFormat_;
  bool paragraphOpen_ = false;
  bool styledElementOpen_ = false;
  bool atTextStart_ = true;
  // The last token was an img tag (or a start tag of the run after it).
  bool afterImage_ = false;
};

// CR and LF match each other one for one; everything else byte for byte.
bool sameIgnoringLineEnds(const std::string& a, const char* b) {
  // So "a\rb" matches "a\nb", but "a\r\nb" does not: at index 2 a line end meets a letter.
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    bool ea = a[i] == '\r' || a[i] == '\n';
    bool eb = b[i] == '\r' || b[i] == '\n';
    if (ea != eb || (!ea && a[i] != b[i])) return false;
  }
  return i == a.size() && !b[i];
}

}  // namespace

bool updateAaRenderer(RichEdit& edit) {
  (void)edit;
  return false;
}

void setStyleSheetLookup(StyleSheetLookup* lookup) { gStyleSheetLookup = lookup; }
StyleSheetLookup* styleSheetLookup() { return gStyleSheetLookup; }

void setStyleSheet(RichEdit& edit, void* sheet) {
  // The hover is cleared while the old sheet is still attached. With a null sheet the reapply
  // below returns at once, so nothing is imported again.
  if (!sheet) clearLinkHover(edit);
  edit.styleSheet = sheet;
  reapplyStyleSheet(edit);
}

bool reapplyStyleSheet(RichEdit& edit, const SetTextOptions& options) {
  if (!edit.styleSheet.get()) return false;
  std::string html;
  if (edit.pendingHtml.length() > 0) {
    // Copied, because the buffer is cleared here and setText writes to it again before importing
    // this text.
    html.assign(edit.pendingHtml.text(), size_t(edit.pendingHtml.length()));
    edit.pendingHtml.clear();
  } else {
    html = exportHtml(edit, 0, edit.length());
  }
  if (html.empty()) return false;
  // The same markup again: only the styles differ, so the set must run.
  edit.forceNextSet = 1;
  return setText(edit, html.c_str(), true, options);
}

bool setText(RichEdit& edit, const char* text, bool asHtml, const SetTextOptions& options) {
  if (!text) text = "";
  if (asHtml && (edit.flags & kEditHtml) && edit.parsingHtml) return false;
  const bool hasSheet = edit.styleSheet.get() != nullptr;
  // With a sheet attached, even text set with asHtml false goes through the import.
  const bool plain = !hasSheet && (!asHtml || !(edit.flags & kEditHtml));
  const uint32_t version = edit.movieVersion();

  bool unchanged = false;
  if (asHtml) {
    // Against what the htmlText getter reads: the export in HTML mode
    // (byte for byte), else the plain text (CR and LF alike). A field
    // with a style sheet compares the markup it was given last.
    if (hasSheet) {
      unchanged = edit.pendingHtml.length() > 0 && std::strcmp(edit.pendingHtml.text(), text) == 0;
    } else {
      if (edit.flags & kEditHtml) {
        unchanged = exportHtml(edit, 0, edit.length()) == text;
      } else {
        const std::string now = plainText(edit, 0, edit.length(), "\r");
        unchanged = now.size() == std::strlen(text) && sameIgnoringLineEnds(now, text);
      }
    }
    // The saved pair is used up by one set; without it only the link is dropped, so new text does
    // not continue an old one. Either happens before the unchanged test and so takes effect even
    // when the call returns false.
    if (version >= 9 && edit.savedFormatsValid) {
      edit.format = edit.savedFormat;
      edit.paraFormat = edit.savedParaFormat;
      edit.savedFormatsValid = 0;
    } else {
      edit.format.setUrl("", version > 7);
    }
  } else {
    // A caret or selection away from 0 counts as a change even if the text is the same. The
    // lengths are compared before the field's text is read out.
    unchanged = edit.selectionStart == 0 && edit.selectionEnd == 0 &&
                int64_t(std::strlen(text)) == edit.length() &&
                (edit.length() == 0 ? *text == 0 : sameIgnoringLineEnds(plainText(edit, 0, edit.length(), "\r"), text));
  }
  // No transform change is known here: only a forced set goes on.
  if (unchanged && !edit.forceNextSet) return false;
  edit.forceNextSet = 0;
  // Markup given without a sheet must not come back when one is attached.
  if (hasSheet) {
    edit.pendingHtml.assignCString(text);
  } else {
    edit.pendingHtml.clear();
  }

  // The cells a hovered link saved belong to the old text.
  edit.linkHover = LinkHover{};
  const int64_t keptStart = edit.selectionStart;
  const int64_t keptEnd = edit.selectionEnd;
  if (edit.length() != 0) {
    setSelection(edit, 0, edit.length(), true, false);
    deleteRange(edit, 0, edit.length());
    setSelection(edit, 0, 0, true, true);
  }
  // The new text starts a fresh format table. Cut once the old cells are
  // gone, so no cell ever refers to a dropped entry.
  edit.cutCharFormatsBack(1);
  if (plain) {
    edit.settingText = 1;
    std::string copy = text;
    // Each CR becomes one LF, so "a\rb" goes in as "a\nb" and the length stays the same.
    std::replace(copy.begin(), copy.end(), '\r', '\n');
    insertCText(edit, copy.c_str(), int64_t(copy.size()), false);
  } else {
    HtmlImport(edit, options).run(text);
  }
  // Done once the new text is in, since the limits depend on it. The inner max is needed because
  // std::clamp requires an upper bound not below the lower one.
  edit.scrollV = std::clamp(edit.scrollV, 0, std::max(edit.maxScrollV(), 0));
  edit.scrollH = std::clamp(edit.scrollH, 0, std::max(edit.maxScrollH(), 0));
  // The old selection survives as far as it fits: 4 to 9 over new text of length 6 becomes 4 to 6.
  edit.selectionStart = std::clamp<int64_t>(keptStart, 0, edit.length());
  edit.selectionEnd = std::clamp<int64_t>(keptEnd, 0, edit.length());
  edit.settingText = 0;
  return true;
}

}  // namespace tq::text
