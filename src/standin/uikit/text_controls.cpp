/*
 * Implements text fields and text views: fonts, keyboard focus, editing and drawing. One global
 * pointer names the control that has the keyboard, and becomeFirstResponder and
 * resignFirstResponder move it while telling delegates, the host window and notification observers
 * in a set order. User edits meet in replaceSelection, which asks the subclass, changes the text
 * and reports it; setText bypasses that. Text under composition is kept apart in marked_ until it
 * is committed. Fonts are found through fontconfig and opened with FreeType, each under its own
 * lock, then shaped by HarfBuzz and drawn by cairo.
 */
#include "standin/uikit/text_controls.h"

#include <utility>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "standin/coregraphics/bitmap_context.h"
#include "standin/coregraphics/cairo_library.h"
#include "standin/coregraphics/font.h"
#include "standin/foundation/foundation.h"
#include "standin/host/device_profile.h"
#include "standin/host/window.h"

namespace tq::standin::uikit {

namespace {

// Holds no reference; the control's destructor clears it, so it cannot outlive the control.
UITextControl* gFirstResponder = nullptr;
// Empty until setHeight is called, after which it overrides the height worked out from the device.
std::optional<CGFloat> gKeyboardHeight;
// Called with the control that gained the keyboard, or with nullptr when it is lost.
std::function<void(UITextControl*)> gKeyboardObserver;

// FreeType is not thread-safe per library; faces are opened and closed
// under this lock (drawing runs on the main thread, measuring anywhere).
std::mutex& ftLock() {
  static std::mutex m;
  return m;
}
FT_Library ftLibrary() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    FT_Init_FreeType(&l);
    return l;
  }();
  return lib;
}

// The controls' own fontconfig configuration, loaded once and given back
// at exit (fontconfig's process-wide default is held by other libraries
// for the process's life, so it is not used: its memory would show as a
// leak). fontconfig's calls are not all thread-safe: ours run under the lock.
std::mutex& fcLock() {
  static std::mutex m;
  return m;
}
FcConfig* gTextConfig = nullptr;  // guarded by fcLock()
// Call with fcLock() held. Loading is tried once; if it fails, this and later calls return null
// and callers use their fallbacks.
FcConfig* textConfig() {
  static bool loaded = false;
  if (!loaded) {
    loaded = true;
    gTextConfig = FcInitLoadConfigAndFonts();
    if (gTextConfig != nullptr) {
      std::atexit([] {
        std::lock_guard<std::mutex> hold(fcLock());
        if (gTextConfig != nullptr) FcConfigDestroy(gTextConfig);
        gTextConfig = nullptr;
      });
    }
  }
  // Fonts the application registered since the last look.
  static size_t added = 0;
  if (gTextConfig != nullptr) {
    const std::vector<std::string> files = coregraphics::CTFontManagerRegisteredFontFiles();
    for (; added < files.size(); ++added)
      FcConfigAppFontAddFile(gTextConfig, reinterpret_cast<const FcChar8*>(files[added].c_str()));
  }
  return gTextConfig;
}

// The installed faces whose `object` (a family or PostScript name) is
// `name`: their PostScript names, files and indexes. Under fcLock().
struct InstalledFace {
  std::string postscript, file;
  int index = 0;
};
// FcFontList returns actual matches without substituting other fonts, so an empty result means
// nothing by that name is installed.
std::vector<InstalledFace> installedFaces(FcConfig* config, const char* object, const std::string& name) {
  std::vector<InstalledFace> faces;
  FcPattern* p = FcPatternCreate();
  FcPatternAddString(p, object, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* os = FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FILE, FC_INDEX, nullptr);
  FcFontSet* set = FcFontList(config, p, os);
  for (int i = 0; set && i < set->nfont; ++i) {
    FcChar8* ps = nullptr;
    FcChar8* file = nullptr;
    InstalledFace f;
    // These strings belong to the font set, so they are copied before the set is destroyed below.
    if (FcPatternGetString(set->fonts[i], FC_POSTSCRIPT_NAME, 0, &ps) == FcResultMatch)
      f.postscript = reinterpret_cast<const char*>(ps);
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) == FcResultMatch) f.file = reinterpret_cast<const char*>(file);
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &f.index);
    faces.push_back(std::move(f));
  }
  if (set) FcFontSetDestroy(set);
  FcObjectSetDestroy(os);
  FcPatternDestroy(p);
  // Sorting makes the front entry the same from run to run and puts equal PostScript names side by
  // side, which fontNamesForFamilyName needs to drop repeats.
  std::sort(faces.begin(), faces.end(), [](const InstalledFace& x, const InstalledFace& y) {
    return std::tie(x.postscript, x.file, x.index) < std::tie(y.postscript, y.file, y.index);
  });
  return faces;
}

FT_Face openFaceFile(const std::string& path, int index) {
  FT_Face face = nullptr;
  std::lock_guard<std::mutex> g(ftLock());
  if (FT_New_Face(ftLibrary(), path.c_str(), index, &face) != 0) face = nullptr;
  return face;
}

// A face by PostScript name, or by family and style through fontconfig (the
// system font is its "sans-serif"). Null when nothing can be opened.
FT_Face openFace(const UIFont& font) {
  std::unique_lock<std::mutex> hold(fcLock());
  FcConfig* config = textConfig();
  if (config == nullptr) return nullptr;
  // An exact PostScript name already picks one face, so bold and italic play no part on this path.
  if (!font.name.empty()) {
    std::vector<InstalledFace> named = installedFaces(config, FC_POSTSCRIPT_NAME, font.name);
    if (!named.empty() && !named.front().file.empty()) {
      hold.unlock();
      return openFaceFile(named.front().file, named.front().index);
    }
  }
  std::string pattern = font.name.empty() ? "sans-serif" : font.name;
  // Parsed as a fontconfig pattern, so the name may carry properties, as in "serif:weight=bold".
  FcPattern* p = FcNameParse(reinterpret_cast<const FcChar8*>(pattern.c_str()));
  if (p == nullptr) return nullptr;
  FcPatternAddInteger(p, FC_WEIGHT, font.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(p, FC_SLANT, font.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // FcFontMatch expects a pattern that has been through both substitutions; they apply the
  // configuration's aliases and fill in the values left open.
  FcConfigSubstitute(config, p, FcMatchPattern);
  FcDefaultSubstitute(p);
  FcResult result;
  FcPattern* match = FcFontMatch(config, p, &result);
  FcPatternDestroy(p);
  if (match == nullptr) return nullptr;
  FcChar8* file = nullptr;
  int index = 0;
  FT_Face face = nullptr;
  std::string path;
  if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    // The file name lives inside match, so it is copied before match is destroyed.
    path = reinterpret_cast<const char*>(file);
  }
  FcPatternDestroy(match);
  hold.unlock();
  if (path.empty()) return nullptr;
  std::lock_guard<std::mutex> g(ftLock());
  if (FT_New_Face(ftLibrary(), path.c_str(), index, &face) != 0) face = nullptr;
  return face;
}

// Takes void* so that it can also serve as cairo's destroy callback in drawText.
void closeFace(void* face) {
  std::lock_guard<std::mutex> g(ftLock());
  FT_Done_Face(static_cast<FT_Face>(face));
}

// The keyboard fills the bottom of the window at full width: 320 x 480 with height 216 gives {{0,
// 264}, {320, 216}}. Without a window the width is 0 and y is minus the height.
CGRect keyboardFrameIn(UIWindow* window) {
  CGRect w = window ? window->bounds() : CGRect{};
  CGFloat h = UIKeyboard::height();
  return {{0, w.size.height - h}, {w.size.width, h}};
}

void setSource(cairo_t* cr, UIColor c) {
  coregraphics::cairoApi().set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
}

}  // namespace

// Malformed input never fails the call: each byte that starts no valid sequence becomes one U+FFFD
// and decoding resumes at the next byte. The bytes E0 80 80 therefore give three of them.
std::u16string utf16FromUtf8(std::string_view s) {
  std::u16string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length. C0, C1 and F5 upwards cannot start valid UTF-8 and, like
    // stray continuation bytes, get length 0.
    size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3 : (c >= 0xF0 && c < 0xF5) ? 4 : 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = n != 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      ok = (d & 0xC0) == 0x80;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Rejects overlong three and four byte forms, values above U+10FFFF and encoded surrogates.
    // Overlong two byte forms were already stopped by the C2 lower bound.
    if (ok && ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp < 0xE000)))
      ok = false;
    if (!ok) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: the top ten bits give D83D and the low ten give DE00.
      out += char16_t(0xD800 + ((cp - 0x10000) >> 10));
      out += char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += char16_t(cp);
    }
    i += n;
  }
  return out;
}

bool CGRectFromString(const std::string& text, CGRect* out) {
  double x, y, w, h;
  char end;
  // sscanf's count covers conversions, not literal text, so the outer closing brace is read with
  // %c to prove that it is there. On failure *out is left unchanged.
  if (std::sscanf(text.c_str(), " {{%lf ,%lf }, {%lf ,%lf }%c", &x, &y, &w, &h, &end) != 5 || end != '}') return false;
  *out = {{x, y}, {w, h}};
  return true;
}

std::string NSStringFromCGRect(CGRect r) {
  char buf[128];
  // Gives the form CGRectFromString reads, such as {{0, 264}, {320, 216}}. %g keeps six
  // significant digits, so longer fractions are rounded.
  std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return buf;
}

std::optional<UIFont> UIFont::fontWithName(const std::string& name, CGFloat size) {
  static const char* const kGeneric[] = {"sans-serif", "serif", "monospace"};
  // Generic families are accepted without a lookup; openFace resolves them when the font is used.
  for (const char* g : kGeneric)
    if (name == g) return UIFont{name, size};
  if (name.empty()) return std::nullopt;
  std::unique_lock<std::mutex> hold(fcLock());
  FcConfig* config = textConfig();
  if (config == nullptr) return std::nullopt;
  // The bare name is stored, whether it is a PostScript or a family name; openFace tries the two
  // in the same order.
  if (!installedFaces(config, FC_POSTSCRIPT_NAME, name).empty() || !installedFaces(config, FC_FAMILY, name).empty())
    return UIFont{name, size};
  hold.unlock();
  // A face description ("serif:weight=bold", "sans-serif:lang=ja") or a
  // full name: whatever the platform's font lookup finds.
  coregraphics::CGFontRef described = coregraphics::CGFontCreateWithFontName(name.c_str());
  if (described == nullptr) return std::nullopt;
  coregraphics::CGFontRelease(described);
  return UIFont{name, size};
}

std::vector<std::string> UIFont::fontNamesForFamilyName(const std::string& family) {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> hold(fcLock());
  FcConfig* config = textConfig();
  if (config == nullptr || family.empty()) return names;
  // Comparing with the last name added is enough because the faces come sorted. Faces without a
  // PostScript name are left out.
  for (const InstalledFace& f : installedFaces(config, FC_FAMILY, family))
    if (!f.postscript.empty() && (names.empty() || names.back() != f.postscript)) names.push_back(f.postscript);
  return names;
}

CGFloat UIFont::lineHeight() const {
  FT_Face face = openFace(*this);
  if (face == nullptr) return pointSize * 1.2;
  // The descender is negative, so subtracting it adds the depth below the baseline: 900 and -300
  // at 1000 units per em give 24 for size 20. The file is opened on each call.
  CGFloat h = CGFloat(face->ascender - face->descender) / face->units_per_EM * pointSize;
  closeFace(face);
  return h;
}

UIFont::VerticalMetrics UIFont::verticalMetrics() const {
  FT_Face face = openFace(*this);
  // Faces without scalable outlines may have no units per em, which would make the division
  // invalid; they get the same estimate as a missing font. The second value is negative, as depth
  // below the baseline.
  if (face == nullptr || face->units_per_EM == 0) {
    if (face) closeFace(face);
    return {pointSize * 0.8, pointSize * -0.2};
  }
  VerticalMetrics m{CGFloat(face->ascender) / face->units_per_EM * pointSize,
                    CGFloat(face->descender) / face->units_per_EM * pointSize};
  closeFace(face);
  return m;
}

CGFloat UIKeyboard::height() {
  if (gKeyboardHeight) return *gKeyboardHeight;
  const host::DeviceProfile& p = host::deviceProfile();
  // A square screen counts as portrait. The heights are in points: a pad gets 352 or 264, other
  // devices 162 or 216.
  bool landscape = p.screenWidthPoints > p.screenHeightPoints;
  if (p.idiom == host::Idiom::Pad) return landscape ? 352 : 264;
  return landscape ? 162 : 216;
}
void UIKeyboard::setHeight(CGFloat points) { gKeyboardHeight = points; }
UITextControl* UIKeyboard::firstResponder() { return gFirstResponder; }
void UIKeyboard::setObserver(std::function<void(UITextControl*)> observer) {
  gKeyboardObserver = std::move(observer);
}

namespace {
bool gInterfaceRotating = false;
}  // namespace

bool UIKeyboard::interfaceRotating() { return gInterfaceRotating; }

// Observers are told that the keyboard hides, yet the control stays first responder and its
// delegate hears nothing. The frame comes from the window as it is at this call. The flag is set
// even when no control has the keyboard.
void UIKeyboard::interfaceWillRotate() {
  gInterfaceRotating = true;
  UITextControl* c = gFirstResponder;
  if (c == nullptr) return;
  // Held because an observer may drop the last other reference to the control while the
  // notifications are posted.
  Ref<UITextControl> keep(c);
  std::map<std::string, std::string> info{{keyboard::kFrameEndKey, NSStringFromCGRect(keyboardFrameIn(c->window()))}};
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  center.postNotificationName(keyboard::kWillHide, nullptr, info);
  center.postNotificationName(keyboard::kDidHide, nullptr, info);
}

void UIKeyboard::interfaceDidRotate() {
  // Without an earlier interfaceWillRotate nothing is posted. The flag is cleared first, so
  // observers of the show notifications see the rotation as over.
  if (!std::exchange(gInterfaceRotating, false)) return;
  // Looked up again, since the keyboard may have moved to another control or gone during the
  // rotation.
  UITextControl* c = gFirstResponder;
  if (c == nullptr) return;
  Ref<UITextControl> keep(c);
  std::map<std::string, std::string> info{{keyboard::kFrameEndKey, NSStringFromCGRect(keyboardFrameIn(c->window()))}};
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  center.postNotificationName(keyboard::kWillShow, nullptr, info);
  center.postNotificationName(keyboard::kDidShow, nullptr, info);
}

// The delegate is not told: those calls are virtual, and the derived part is already destroyed
// here.
UITextControl::~UITextControl() {
  if (gFirstResponder == this) {
    gFirstResponder = nullptr;
    if (gKeyboardObserver) gKeyboardObserver(nullptr);
  }
}

bool UITextControl::isFirstResponder() const { return gFirstResponder == this; }

bool UITextControl::becomeFirstResponder() {
  assertMainThread();
  if (isFirstResponder()) return true;
  if (isHidden() || window() == nullptr) return false;
  // Asked before the current owner is made to resign, so a refusal leaves the keyboard where it
  // was.
  if (!askShouldBeginEditing()) return false;
  if (gFirstResponder != nullptr && !gFirstResponder->resignFirstResponder()) return false;
  Ref<UITextControl> keep(this);
  gFirstResponder = this;
  tellDidBeginEditing();
  // Checked again because the delegate may have given up the keyboard in tellDidBeginEditing; the
  // same check after the observer guards the show notifications.
  if (gFirstResponder == this) {
    CGRect f = convertRectToView(bounds(), nullptr);
    host::HostWindow::setTextInput(true, f.origin.x, f.origin.y, f.size.width, f.size.height);
  }
  if (gKeyboardObserver) gKeyboardObserver(this);
  if (gFirstResponder == this) {
    std::map<std::string, std::string> info{{keyboard::kFrameEndKey, NSStringFromCGRect(keyboardFrameIn(window()))}};
    auto& center = foundation::NSNotificationCenter::defaultCenter();
    center.postNotificationName(keyboard::kWillShow, nullptr, info);
    center.postNotificationName(keyboard::kDidShow, nullptr, info);
  }
  return true;
}

bool UITextControl::resignFirstResponder() {
  assertMainThread();
  // Not having the keyboard counts as success, so callers need not check first.
  if (!isFirstResponder()) return true;
  Ref<UITextControl> keep(this);
  // Commits the composition while the control still has the keyboard. It goes through
  // replaceSelection, so the delegate may refuse it, and the text is then dropped.
  if (!marked_.empty()) unmarkText();
  std::map<std::string, std::string> info{{keyboard::kFrameEndKey, NSStringFromCGRect(keyboardFrameIn(window()))}};
  auto& center = foundation::NSNotificationCenter::defaultCenter();
  // The keyboard starts hiding while this control still has it.
  center.postNotificationName(keyboard::kWillHide, nullptr, info);
  // Cleared before the delegate is told, so isFirstResponder() is already false inside
  // tellDidEndEditing.
  gFirstResponder = nullptr;
  host::HostWindow::setTextInput(false, 0, 0, 0, 0);
  tellDidEndEditing();
  if (gKeyboardObserver) gKeyboardObserver(nullptr);
  center.postNotificationName(keyboard::kDidHide, nullptr, info);
  return true;
}

// Gives up the keyboard without telling the delegate or posting notifications, and drops the
// composition instead of committing it. The host window and the keyboard observer are still told.
void UITextControl::abandonKeyboard() {
  if (!isFirstResponder()) return;
  marked_.clear();
  gFirstResponder = nullptr;
  host::HostWindow::setTextInput(false, 0, 0, 0, 0);
  if (gKeyboardObserver) gKeyboardObserver(nullptr);
}

// Sets the text from code: no permission is asked and no change is reported. The caret goes to the
// end and any composition is dropped.
void UITextControl::setText(std::u16string text) {
  text_ = std::move(text);
  marked_.clear();
  selected_ = {int64_t(text_.size()), 0};
}

void UITextControl::setSelectedRange(NSRange range) {
  int64_t n = int64_t(text_.size());
  // Clamps the start first and then the length to what remains: with five units of text, {3, 10}
  // becomes {3, 2} and {9, 1} becomes {5, 0}.
  int64_t at = std::clamp<int64_t>(range.location, 0, n);
  selected_ = {at, std::clamp<int64_t>(range.length, 0, n - at)};
}

void UITextControl::selectAll() { selected_ = {0, int64_t(text_.size())}; }

// The selection path that reports. The comparison uses the clamped range, so a request that ends
// up where it was stays silent.
void UITextControl::userSelect(NSRange range) {
  const NSRange was = selected_;
  setSelectedRange(range);
  if (selected_.location != was.location || selected_.length != was.length) tellDidChangeSelection();
}

// Typing, deleting and committing a composition all end here. Replacing {1, 2} of "abcd" with "X"
// gives "aXd" and puts the caret at 2. A refusal returns false and leaves the text alone.
bool UITextControl::replaceSelection(const std::u16string& text) {
  // Clamped again, so the delegate is asked about a range that lies inside the text.
  setSelectedRange(selected_);
  if (!askShouldChange(selected_, text)) return false;
  text_.replace(size_t(selected_.location), size_t(selected_.length), text);
  selected_ = {selected_.location + int64_t(text.size()), 0};
  tellDidChange();
  return true;
}

bool UITextControl::typeText(const std::u16string& text) {
  if (!isFirstResponder()) return false;
  // Typed text takes the place of a running composition, which is dropped without being committed.
  marked_.clear();
  return replaceSelection(text);
}

bool UITextControl::deleteBackward() {
  if (!isFirstResponder()) return false;
  setSelectedRange(selected_);
  // With no selection, the unit before the caret is selected and then replaced by nothing: a caret
  // at 3 becomes {2, 1}. At the start of the text there is nothing to delete and the delegate is
  // not asked.
  if (selected_.length == 0) {
    if (selected_.location == 0) return false;
    selected_ = {selected_.location - 1, 1};
  }
  return replaceSelection(u"");
}

void UITextControl::setMarkedText(const std::u16string& text, int caret) {
  if (!isFirstResponder()) return;
  (void)caret;  // the caret inside the composition is shown by the input method, not kept here
  // Each call replaces the whole composition. It stays out of text_, so delegates are not asked
  // until unmarkText commits it.
  marked_ = text;
}

bool UITextControl::unmarkText() {
  std::u16string committed;
  // Emptied before the commit, so the composition is not held in both marked_ and text_ while the
  // delegate runs.
  committed.swap(marked_);
  if (committed.empty()) return false;
  return replaceSelection(committed);
}

// Builds the string to show, then shapes and draws it line by line. Lines break at newline
// characters in multiline controls; width serves alignment and causes no wrapping.
void UITextControl::drawText(cairo_t* cr, CGFloat left, CGFloat top, CGFloat width) {
  std::u16string shown = text_;
  size_t markAt = size_t(std::clamp<int64_t>(selected_.location, 0, int64_t(shown.size())));
  shown.insert(markAt, marked_);
  // One bullet for each UTF-16 unit keeps the length the same, so markAt still points at the
  // composition.
  if (secure_) shown.assign(shown.size(), u'\u2022');
  FT_Face face = openFace(font_);
  if (face == nullptr) return;
  // FreeType takes sizes in 1/64 point, so 17 points become 1088; at 72 dpi one point is one
  // pixel.
  FT_Set_Char_Size(face, 0, FT_F26Dot6(font_.pointSize * 64), 72, 72);
  hb_font_t* hbFont = hb_ft_font_create_referenced(face);
  cairo_font_face_t* cface = coregraphics::cairoApi().ft_font_face_create_for_ft_face(face, 0);
  static cairo_user_data_key_t key;
  // cairo may keep the font face after this function drops it, so the FreeType face is closed by
  // cairo's callback and not here. cairo identifies the entry by the key's address, hence the
  // static.
  coregraphics::cairoApi().font_face_set_user_data(cface, &key, face, closeFace);
  coregraphics::cairoApi().save(cr);
  coregraphics::cairoApi().set_font_face(cr, cface);
  coregraphics::cairoApi().set_font_size(cr, font_.pointSize);
  setSource(cr, textColor_);
  CGFloat ascent = CGFloat(face->size->metrics.ascender) / 64;
  CGFloat lineHeight = CGFloat(face->size->metrics.height) / 64;
  CGFloat baseline = top + ascent;
  size_t start = 0;
  // The test is <= so that an empty line after a final newline is still visited.
  while (start <= shown.size()) {
    size_t end = multiline() ? shown.find_first_of(u"\n\r", start) : std::u16string::npos;
    if (end == std::u16string::npos) end = shown.size();
    hb_buffer_t* buf = hb_buffer_create();
    // The whole string is passed with the line as a range in it. Shaping sees the neighbouring
    // text, and cluster values are indexes into `shown`, directly comparable with markAt.
    hb_buffer_add_utf16(buf, reinterpret_cast<const uint16_t*>(shown.data()), int(shown.size()), unsigned(start),
                        int(end - start));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(hbFont, buf, nullptr, 0);
    unsigned count = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &count);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &count);
    std::vector<cairo_glyph_t> glyphs(count);
    // Positions are measured from the line's start; -1 means that no composed glyph has been seen
    // on this line.
    CGFloat pen = 0, markStart = -1, markEnd = -1;
    for (unsigned i = 0; i < count; ++i) {
      bool inMark = info[i].cluster >= markAt && info[i].cluster < markAt + marked_.size();
      if (inMark && markStart < 0) markStart = pen;
      // HarfBuzz offsets are in 1/64 units with y upwards, while cairo's y runs downwards, hence
      // the minus sign.
      glyphs[i] = {info[i].codepoint, pen + pos[i].x_offset / 64.0, -pos[i].y_offset / 64.0};
      pen += pos[i].x_advance / 64.0;
      if (inMark) markEnd = pen;
    }
    CGFloat x = left;
    // Alignment needs the finished line width: 40 wide in 100 starts at left + 30 when centred and
    // left + 60 when right aligned.
    if (alignment_ == 1) x = left + (width - pen) / 2;
    if (alignment_ == 2) x = left + width - pen;
    for (cairo_glyph_t& g : glyphs) {
      g.x += x;
      g.y += baseline;
    }
    coregraphics::cairoApi().show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    // Underlines the composed part of this line, one unit thick just below the baseline.
    if (markStart >= 0) {
      coregraphics::cairoApi().rectangle(cr, x + markStart, baseline + 1, markEnd - markStart, 1);
      coregraphics::cairoApi().fill(cr);
    }
    hb_buffer_destroy(buf);
    baseline += lineHeight;
    if (end >= shown.size()) break;
    start = end + 1;
  }
  coregraphics::cairoApi().restore(cr);
  coregraphics::cairoApi().font_face_destroy(cface);
  hb_font_destroy(hbFont);
}

void UITextControl::renderInContext(coregraphics::CGContext* context) {
  cairo_t* cr = context->cairo();
  CGRect b = bounds();
  coregraphics::cairoApi().save(cr);
  coregraphics::cairoApi().rectangle(cr, 0, 0, b.size.width, b.size.height);
  coregraphics::cairoApi().clip(cr);
  if (background_.alpha > 0) {
    setSource(cr, background_);
    coregraphics::cairoApi().paint(cr);
  }
  // Leaves a margin of 2 on both sides. The text is drawn over the background and under the
  // border, all clipped to the bounds.
  drawText(cr, 2, textTop(), b.size.width - 4);
  if (borderWidth_ > 0) {
    setSource(cr, borderColor_);
    coregraphics::cairoApi().set_line_width(
        cr, borderWidth_ * 2);  // half of it is clipped away: the border lies inside
    coregraphics::cairoApi().rectangle(cr, 0, 0, b.size.width, b.size.height);
    coregraphics::cairoApi().stroke(cr);
  }
  coregraphics::cairoApi().restore(cr);
}

// ---- UITextField ----------------------------------------------------------

Ref<UITextField> UITextField::make(CGRect frame) {
  Ref<UITextField> f(new UITextField());
  f->setFrame(frame);
  return f;
}

bool UITextField::clearButtonVisible() const {
  // An empty field shows no clear button in any mode, so pressClear does nothing there.
  if (text_.empty()) return false;
  switch (clearMode_) {
    case UITextFieldViewMode::Never: return false;
    case UITextFieldViewMode::WhileEditing: return isFirstResponder();
    case UITextFieldViewMode::UnlessEditing: return !isFirstResponder();
    case UITextFieldViewMode::Always: return true;
  }
  return false;
}

CGRect UITextField::clearButtonRectForBounds(CGRect b) {
  CGFloat side = 19;
  // Right aligned with a margin of 4 and centred vertically: bounds of 200 x 31 give {{177, 6},
  // {19, 19}}. The origin of b is not used.
  return {{b.size.width - side - 4, (b.size.height - side) / 2}, {side, side}};
}

bool UITextField::pressReturn() {
  if (!isFirstResponder()) return false;
  // Passes on the delegate's answer, or true without one; the text and the keyboard are left as
  // they are.
  return delegate_ ? delegate_->textFieldShouldReturn(this) : true;
}

bool UITextField::pressClear() {
  if (!clearButtonVisible()) return false;
  // Clearing has its own question to the delegate and does not go through replaceSelection, but it
  // reports the change in the same way.
  if (delegate_ && !delegate_->textFieldShouldClear(this)) return false;
  text_.clear();
  selected_ = {0, 0};
  tellDidChange();
  return true;
}

bool UITextField::askShouldBeginEditing() { return delegate_ ? delegate_->textFieldShouldBeginEditing(this) : true; }
void UITextField::tellDidBeginEditing() {
  if (delegate_) delegate_->textFieldDidBeginEditing(this);
}
void UITextField::tellDidEndEditing() {
  if (delegate_) delegate_->textFieldDidEndEditing(this);
}
bool UITextField::askShouldChange(NSRange range, const std::u16string& replacement) {
  return delegate_ ? delegate_->textFieldShouldChangeCharacters(this, range, replacement) : true;
}
void UITextField::tellDidChange() {
  // A field announces edits by a notification with itself as the object, whereas a text view calls
  // its delegate.
  foundation::NSNotificationCenter::defaultCenter().postNotificationName(UITextFieldTextDidChangeNotification, this);
}
CGFloat UITextField::textTop() const {
  if (verticalAlignment_ == 1) return 0;
  CGRect b = const_cast<UITextField*>(this)->bounds();
  // Centres one line: 31 high with a line of 20 starts at 5.5. A line taller than the field starts
  // at 0, so its top stays visible.
  return std::max<CGFloat>(0, (b.size.height - font_.lineHeight()) / 2);
}

// ---- UITextView -----------------------------------------------------------

Ref<UITextView> UITextView::make(CGRect frame) {
  Ref<UITextView> v(new UITextView());
  v->setFrame(frame);
  return v;
}

bool UITextView::askShouldBeginEditing() {
  // A read-only view refuses before its delegate is asked.
  if (!editable_) return false;
  return delegate_ ? delegate_->textViewShouldBeginEditing(this) : true;
}
void UITextView::tellDidBeginEditing() {
  if (delegate_) delegate_->textViewDidBeginEditing(this);
}
void UITextView::tellDidEndEditing() {
  if (delegate_) delegate_->textViewDidEndEditing(this);
}
bool UITextView::askShouldChange(NSRange range, const std::u16string& replacement) {
  // Tested here as well, because editable_ may be turned off while the view has the keyboard.
  if (!editable_) return false;
  return delegate_ ? delegate_->textViewShouldChangeText(this, range, replacement) : true;
}
void UITextView::tellDidChange() {
  if (delegate_) delegate_->textViewDidChange(this);
}

void UITextView::tellDidChangeSelection() {
  if (delegate_) delegate_->textViewDidChangeSelection(this);
}

void UITextView::userScroll(CGPoint p) {
  // The offset is stored as given, without clamping, and the delegate is told even when it is
  // unchanged.
  offset_ = p;
  if (delegate_) delegate_->scrollViewDidScroll(this);
}

}  // namespace tq::standin::uikit
