/*
 * Implements the platform stage text on top of CTStageTextCntlr. Each setter stores the script's
 * value and pushes a converted one to the controller; font family, size, colour, bold and italic
 * all go through refreshFont, which works everything out again from the stored fields. Placement
 * runs from setStage into updateViewPort, which turns device pixels into points and refreshes the
 * font when the content scale changes. The application font table is shared by all instances and
 * filled by the first constructor unless setApplicationFonts came earlier.
 */
#include "ios/text_input/ct_stage_text.h"

#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <memory>

#include "platform/text/utf.h"
#include "surface/window/device_font_cache.h"
#include "standin/coregraphics/bitmap_context.h"
#include "standin/coregraphics/font.h"
#include "standin/host/device_profile.h"
#include "standin/uikit/application.h"

namespace tq::ios {

namespace cg = standin::coregraphics;

namespace {

// Device pixels per point. Rectangles are divided by it on their way to the control.
double screenScale() { return uikit::UIScreen::mainScreen()->scale(); }


// The application's font table (main thread only), read once.
std::map<std::string, std::string>& appFonts() {
  static std::map<std::string, std::string> table;
  return table;
}
// Kept apart from the table because an empty table is a valid result. Testing for emptiness would
// read the bundle again for each new text.
bool& appFontsRead() {
  static bool read = false;
  return read;
}

}  // namespace

std::map<std::string, std::string> CTStageText::readApplicationFonts(const standin::foundation::NSBundle& bundle) {
  std::map<std::string, std::string> table;
  const standin::foundation::PlistValue* fonts = bundle.objectForInfoDictionaryKey("UIAppFonts");
  // A missing key or a value of another kind gives an empty table, not an error. Below, single
  // entries that are no string or have no dot are skipped in the same way.
  if (fonts == nullptr || fonts->kind != standin::foundation::PlistValue::Kind::Array) return table;
  for (const standin::foundation::PlistValue& entry : fonts->array) {
    if (entry.kind != standin::foundation::PlistValue::Kind::String) continue;
    const size_t dot = entry.text.find('.');
    if (dot == std::string::npos) continue;
    table[entry.text.substr(dot + 1)] = entry.text.substr(0, dot);
    // Only a plain file of the bundle: a path or ".." names nothing.
    const std::string file = bundle.pathForResource(entry.text, "");
    if (!file.empty()) cg::CTFontManagerRegisterFontsForURL(file);
  }
  return table;
}

void CTStageText::setApplicationFonts(std::map<std::string, std::string> table) {
  // Replaces the whole table. Setting the flag also stops the constructor from reading the bundle
  // over it.
  appFonts() = std::move(table);
  appFontsRead() = true;
}

// atoi stops at the first character that is no digit, so "17.2" gives 17. Text without a leading
// number gives 0, which counts as older than any system compared against.
int systemMajorVersion() { return std::atoi(standin::host::deviceProfile().systemVersion.c_str()); }

std::string deviceFontAlias(const std::string& family) {
  if (family == "_sans") return "sans-serif";
  if (family == "_serif") return "serif";
  if (family == "_typewriter") return "monospace";
  return family;
}

// Each byte is divided by 255, so 0x80FF0000 becomes red 1, green 0, blue 0 and alpha about 0.502.
uikit::UIColor colorFromArgb(uint32_t argb) {
  return {((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0, (argb & 0xFF) / 255.0,
          ((argb >> 24) & 0xFF) / 255.0};
}

CTStageText::CTStageText(StageTextListener* listener, const StageTextEnvironment& env)
    : listener_(listener), env_(env), cntlr_(std::make_unique<CTStageTextCntlr>(this, env.multiline)) {
  if (switchOn(14)) flags_ |= kVisible;
  if (!appFontsRead()) {
    standin::foundation::NSBundle* bundle = standin::foundation::NSBundle::mainBundle();
    // Without a bundle an empty table is still stored, so the lookup is not repeated.
    setApplicationFonts(bundle ? readApplicationFonts(*bundle) : std::map<std::string, std::string>());
  }
}

CTStageText::~CTStageText() = default;

std::unique_ptr<PlatformStageText> CTStageText::create(StageTextListener* listener, const StageTextEnvironment& env) {
  return std::make_unique<CTStageText>(listener, env);
}

void CTStageText::install() { installPlatformStageTextFactory(&CTStageText::create); }

uikit::UIView* CTStageText::offscreenStageView() {
  // One per process, main thread only; the stand-in composites no views, so
  // a window nobody shows is as good a host as the stage's own view.
  static standin::Ref<uikit::UIWindow> window = [] {
    standin::Ref<uikit::UIWindow> w = uikit::UIWindow::make(uikit::UIScreen::mainScreen()->bounds());
    return w;
  }();
  // A borrowed pointer; the static reference keeps the window alive.
  return window.get();
}

namespace {

// Whether any of the parts occurs in the name (as written: case counts).
bool faceNameHasAny(const std::string& name, std::initializer_list<const char*> parts) {
  for (const char* part : parts)
    if (name.find(part) != std::string::npos) return true;
  return false;
}

// The family to ask for when script names none: the system font's, with
// its private face names turned into the family they belong to.
std::string systemFontFamily() {
  const std::string name = uikit::UIFont::systemFontName();
  // The lower-case copy is only for comparing. A name that matches nothing is returned as the
  // system spelled it.
  std::string lower = name;
  for (char& ch : lower)
    if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
  if (lower == ".helveticaneueui" || lower == ".helveticaneueinterface-regular") return "Helvetica Neue";
  if (lower == ".sfuitext" || lower == ".sfuitext-regular") return "SFUIText";
  return name;
}

}  // namespace

// The order matters: application table, system font, device alias, styled face, then size. The
// cache is asked only once face, size and style are final, since these form its key.
void CTStageText::refreshFont() {
  std::string family = fontFamily_ ? utf8OfUtf16(*fontFamily_) : std::string();
  if (!family.empty()) {
    auto hit = appFonts().find(family);
    if (hit != appFonts().end()) family = hit->second;
  }
  // Checked after the table, so a name mapped to empty text also falls back to the system font.
  if (family.empty()) family = systemFontFamily();
  const bool bold = flags_ & kBold, italic = flags_ & kItalic;
  std::string face = deviceFontAlias(family);
  if (bold || italic) {
    // No styled face is known by name: the family's first face whose name
    // says the asked style.
    for (const std::string& name : uikit::UIFont::fontNamesForFamilyName(face)) {
      const bool nameBold = faceNameHasAny(name, {"Bold", "Wide", "Medium", "Black"});
      const bool nameItalic = faceNameHasAny(name, {"Italic", "Oblique"});
      // Both styles must match exactly: bold alone passes over a name ending in "BoldItalic" and
      // takes one ending in "Bold". If no face fits, the plain family name stays.
      if (nameBold == bold && nameItalic == italic) {
        face = name;
        break;
      }
    }
  }
  resolvedFamily_ = face;
  double s = screenScale();
  // The size is cut to whole points before scaling and rounded after. Size 25 on a scale of 2
  // gives 12, and a content scale of 1.5 makes that 18.5 after adding the half, so 18.
  const int pointSize = int(int(fontSize_ / s) * contentScale_ + 0.5);
  // The platform player's cache first: a face by name is a search of the
  // system's font list. The style key: bold 2, italic 1.
  const int32_t style = (bold ? 2 : 0) | (italic ? 1 : 0);
  DeviceFontCache::Font cached = env_.fonts ? env_.fonts->find(face, float(pointSize), style) : nullptr;
  uikit::UIFont font;
  if (cached) {
    // The cast holds only while each entry in this cache is a UIFont, as the one added below is.
    font = *static_cast<const uikit::UIFont*>(cached.get());
  } else {
    std::optional<uikit::UIFont> named = uikit::UIFont::fontWithName(face, pointSize);
    font = named ? *named : uikit::UIFont::systemFontOfSize(pointSize);
    font.bold = bold;
    font.italic = italic;
    // A system font used in place of an unknown face is stored under the asked face too, so the
    // failed search is not repeated.
    if (env_.fonts) env_.fonts->add(std::make_shared<const uikit::UIFont>(font), face, float(pointSize), style);
  }
  cntlr_->setFont(font);
  // setColor relies on this line, having no other way to the control.
  cntlr_->setTextColor(colorFromArgb(textColor_));
}

void CTStageText::setFontFamily(OptionalText family) {
  fontFamily_ = std::move(family);
  refreshFont();
}
void CTStageText::setFontSize(int32_t size) {
  fontSize_ = size;
  refreshFont();
}
void CTStageText::setColor(uint32_t argb) {
  textColor_ = argb;
  refreshFont();
}
void CTStageText::setBold(bool on) {
  flags_ = on ? (flags_ | kBold) : (flags_ & ~kBold);
  refreshFont();
}
void CTStageText::setItalic(bool on) {
  flags_ = on ? (flags_ | kItalic) : (flags_ & ~kItalic);
  refreshFont();
}
void CTStageText::setBackground(bool on) {
  flags_ = on ? (flags_ | kBackground) : (flags_ & ~kBackground);
  // The flag must already be set, because setBackgroundColor reaches the control only then.
  // Switching off clears the control but keeps the stored colour for the next time.
  if (on) setBackgroundColor(backgroundColor_);
  else cntlr_->setBackgroundColor(uikit::UIColor::clearColor());
}
void CTStageText::setBackgroundColor(uint32_t argb) {
  backgroundColor_ = argb;
  if (flags_ & kBackground) cntlr_->setBackgroundColor(colorFromArgb(argb));
}
void CTStageText::setBorder(bool on) {
  flags_ = on ? (flags_ | kBorder) : (flags_ & ~kBorder);
  cntlr_->setBorder(on);
}
void CTStageText::setBorderColor(uint32_t argb) {
  borderColor_ = argb;
  cntlr_->setBorderColor(colorFromArgb(argb));
}
void CTStageText::setAutoCorrect(bool on) {
  flags_ = on ? (flags_ | kAutoCorrect) : (flags_ & ~kAutoCorrect);
  cntlr_->setAutoCorrect(on);
}
void CTStageText::setVisible(bool on) {
  flags_ = on ? (flags_ | kVisible) : (flags_ & ~kVisible);
  cntlr_->setVisible(on);
}

void CTStageText::setRestrict(OptionalText restrict) {
  // No restriction and an empty one are different values, and the text alone cannot tell them
  // apart. The flag keeps the difference for restrict() and the map.
  restrictSet_ = restrict.has_value();
  restrictText_ = restrict ? *restrict : std::u16string();
  cntlr_->setRestrictMap(std::make_unique<RestrictMap>(restrictText_, restrictSet_));
}

OptionalText CTStageText::restrict() {
  if (!restrictSet_) return std::nullopt;
  return restrictText_;
}

void CTStageText::setReturnKeyLabel(int32_t index) {
  static constexpr int kTypes[] = {0, 9, 1, 4, 6};
  returnKey_ = index;
  // An index outside the table sends 0, while the stored value stays as given. The keyboard type
  // below follows the same rule.
  cntlr_->setReturnKeyType(index >= 0 && index < 5 ? kTypes[index] : 0);
}

void CTStageText::setTextAlign(int32_t index) {
  // left, right, center, justify, start, end as the control aligns
  // (0 left, 1 centre, 2 right); justified text sets left.
  static constexpr int kAlign[] = {0, 2, 1, 0, 0, 2};
  textAlign_ = index;
  cntlr_->setTextAlignment(index >= 0 && index < 6 ? kAlign[index] : 0);
}

void CTStageText::setSoftKeyboardType(int32_t index) {
  static constexpr int kTypes[] = {0, 2, 3, 4, 6, 7, 5, 8};
  keyboardType_ = index;
  cntlr_->setKeyboardType(index >= 0 && index < 8 ? kTypes[index] : 0);
}

void CTStageText::setAutoCapitalize(int32_t index) {
  autoCapitalize_ = index;
  // Only 1 to 3 pass through unchanged; anything else becomes 0.
  cntlr_->setAutocapitalizationType(index >= 1 && index <= 3 ? index : 0);
}

// A name not in the table falls out of the loop and leaves the previous type in force, both here
// and in the control. Only a null value clears it.
void CTStageText::setContentType(OptionalText type) {
  if (type == contentType_) return;
  if (!type) {
    contentType_.reset();
    cntlr_->setContentType("");
    return;
  }
  struct Entry {
    const char16_t* name;
    const char* content;
  };
  static constexpr Entry kTypes[] = {
      {u"name", "name"},
      {u"address", "fullStreetAddress"},
      {u"phone_number", "telephoneNumber"},
      {u"email_address", "emailAddress"},
      {u"password", "password"},
      {u"date_of_birth", "birthdate"},
      {u"otp_sms", "oneTimeCode"},
  };
  for (const Entry& e : kTypes) {
    if (*type != e.name) continue;
    contentType_ = type;
    // The birth date type came with system 17; older systems keep the value
    // but give the control no type.
    bool known = std::u16string_view(e.name) != u"date_of_birth" || systemMajorVersion() >= 17;
    cntlr_->setContentType(known ? e.content : "");
    return;
  }
}

void CTStageText::setStage(const StageTextPlacement& stage) {
  uikit::UIView* view = stage.stageView ? static_cast<uikit::UIView*>(stage.stageView) : offscreenStageView();
  cntlr_->setStage(view);
  // The stored view port is applied again, because the new stage may bring another matrix or
  // scale.
  updateViewPort(&stage, viewPort_);
}

bool CTStageText::clearStage() {
  // Asked while the control is still on its stage, since the next line takes it off.
  bool emptyKeyboardRect = switchOn(14) && cntlr_->willDispatchSoftKeyboardDeactivateEvent();
  cntlr_->setStage(nullptr);
  return emptyKeyboardRect;
}

void CTStageText::updateViewPort(const StageTextPlacement* stage, const SRECT& rect) {
  viewPort_ = rect;
  // Without a stage the rectangle is only remembered, and setStage applies it later.
  if (stage == nullptr) return;
  if (rect.xmin != SRECT::kEmpty) {
    // The view port's corners through the stage-to-device matrix, bounded.
    double xs[2] = {double(rect.xmin), double(rect.xmax)}, ys[2] = {double(rect.ymin), double(rect.ymax)};
    // Starting from reversed infinities lets the first corner set all four bounds. Every corner is
    // needed, as a rotating matrix can make any of them the outermost.
    double x0 = INFINITY, x1 = -INFINITY, y0 = INFINITY, y1 = -INFINITY;
    for (double x : xs) {
      for (double y : ys) {
        double dx = stage->a * x + stage->c * y + stage->tx, dy = stage->b * x + stage->d * y + stage->ty;
        x0 = std::min(x0, dx), x1 = std::max(x1, dx), y0 = std::min(y0, dy), y1 = std::max(y1, dy);
      }
    }
    double s = screenScale();
    // Edges are widened to whole pixels before dividing. At scale 2, an x range of 10.4 to 20.2
    // becomes 10 to 21, so the origin is 5 and the width 5.5 points.
    cntlr_->updateViewPort({{std::floor(x0) / s, std::floor(y0) / s},
                            {(std::ceil(x1) - std::floor(x0)) / s, (std::ceil(y1) - std::floor(y0)) / s}});
  }
  // Refreshed only on a real change, as it can mean searching the font list.
  if (stage->viewScaleY != contentScale_) {
    contentScale_ = stage->viewScaleY;
    refreshFont();
  }
  // Called for an empty rectangle too, when the control was not moved.
  listener_->viewPortApplied();
}

void CTStageText::clipToRect(const SRECT& r) {
  // Only the screen scale is applied here, not the stage matrix.
  double s = screenScale();
  cntlr_->clipToRect({{r.xmin / s, r.ymin / s}, {(r.xmax - r.xmin) / s, (r.ymax - r.ymin) / s}});
}

bool CTStageText::drawViewPortToBitmap(uint8_t* pixels, int32_t width, int32_t height, int32_t stride) {
  if (pixels == nullptr || width <= 0 || height <= 0) return false;
  cg::CGColorSpaceRef rgb = cg::CGColorSpaceCreateDeviceRGB();
  // Draws straight into the caller's pixels. Little-endian 32-bit words with alpha first lie in
  // memory as blue, green, red, alpha.
  cg::CGContextRef ctx = cg::CGBitmapContextCreate(pixels, size_t(width), size_t(height), 8, size_t(stride), rgb,
                                                  cg::kCGBitmapByteOrder32Little | cg::kCGImageAlphaPremultipliedFirst);
  // The context holds its own reference, so releasing here covers the failure path as well.
  cg::CGColorSpaceRelease(rgb);
  if (ctx == nullptr) return false;
  double s = screenScale(), m = contentScale_;
  // Core Graphics counts y from the bottom, so the origin moves to the top and y is flipped. With
  // height 100, s 2 and m 1, point y 10 lands at 100 - 20 = 80, which is 20 pixels below the top.
  cg::CGContextTranslateCTM(ctx, 0, height);
  // Avoids dividing by a content scale of zero.
  if (m == 0) cg::CGContextScaleCTM(ctx, s, -s);
  else cg::CGContextScaleCTM(ctx, s / m, -s / m);
  cntlr_->renderInContext(ctx);
  cg::CGContextRelease(ctx);
  return true;
}

bool CTStageText::notifyReturnKey() {
  // Two separate calls, because joining them with || would skip the release whenever the press was
  // handled.
  bool down = listener_->keyEvent(13, 13, true);
  bool up = listener_->keyEvent(13, 13, false);
  return down || up;
}

}  // namespace tq::ios
