/*
 * Implements alerts, images, pasteboards and image contexts on top of the host and coregraphics
 * layers. Image files and bitmap contexts both end in imageWithCGImage, the one place that wraps a
 * CGImageRef with its scale. Pasteboard state sits at two levels: a locked registry finds boards
 * by name, and each board guards its own item and change count with its own lock. Image contexts
 * form a stack for each thread, so every Begin needs an End on the same thread.
 */
#include "standin/uikit/misc.h"

#include <cmath>
#include <cstdint>
#include <map>

#include "standin/host/alert_log.h"
#include "standin/host/capture.h"
#include "standin/host/scenario.h"
#include "standin/uikit/application.h"

namespace tq::standin::uikit {

using namespace coregraphics;

Ref<UIAlertView> UIAlertView::make(std::string title, std::string message, UIAlertViewDelegate* delegate,
                                   std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles) {
  Ref<UIAlertView> a(new UIAlertView());
  a->title_ = std::move(title);
  a->message_ = std::move(message);
  a->delegate_ = delegate;
  // A button's index is its place in buttons_, so the cancel title has to go in first. Cancel "No"
  // with other {"Yes"} gives 0 and 1; without a cancel title cancelIndex_ stays -1 and "Yes"
  // becomes 0.
  if (!cancelButtonTitle.empty()) {
    a->cancelIndex_ = 0;
    a->buttons_.push_back(std::move(cancelButtonTitle));
  }
  for (std::string& b : otherButtonTitles) a->buttons_.push_back(std::move(b));
  return a;
}

void UIAlertView::show() {
  assertMainThread();
  // An alert already up is not logged a second time; the press clears visible_, after which it can
  // be shown again.
  if (visible_) return;
  visible_ = true;
  Ref<UIAlertView> self(this);  // kept alive until pressed
  host::alertLog().show({title_, message_, buttons_}, [self](int button) {
    // Cleared before the delegate runs, so the delegate sees the alert as gone and may show it
    // again from its callback. The delegate is read at the press, so one set after show() is the
    // one called.
    self->visible_ = false;
    if (self->delegate_) {
      self->delegate_->clickedButtonAtIndex(self.get(), button);
      self->delegate_->didDismissWithButtonIndex(self.get(), button);
    }
  });
}

namespace {
std::string& imageDirectory() {
  static std::string dir = ".";
  return dir;
}
}  // namespace

void UIImage::setImageDirectory(std::string directory) { imageDirectory() = std::move(directory); }

// Takes its own reference, which the destructor gives back; the caller still owns the one it
// passed. A scale of zero or less becomes 1, which keeps the division in size() valid.
Ref<UIImage> UIImage::imageWithCGImage(CGImageRef image, CGFloat scale) {
  if (!image) return nullptr;
  Ref<UIImage> u(new UIImage());
  u->image_ = CGImageRetain(image);
  u->scale_ = scale > 0 ? scale : 1;
  return u;
}

Ref<UIImage> UIImage::imageNamed(const std::string& name) {
  // Names with a slash are refused, so a lookup stays directly inside the image directory.
  if (name.empty() || name.find('/') != std::string::npos || name == "..") return nullptr;
  std::vector<std::pair<std::string, CGFloat>> candidates;
  CGFloat screenScale = UIScreen::mainScreen()->scale();
  bool hasExtension = name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0;
  std::string stem = hasExtension ? name.substr(0, name.size() - 4) : name;
  if (screenScale >= 2) candidates.push_back({stem + "@2x.png", 2});
  candidates.push_back({stem + ".png", 1});
  if (!hasExtension) candidates.push_back({name, 1});
  for (const auto& [file, scale] : candidates) {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    // A non-empty result means the file could not be read, and the next candidate gets its turn.
    if (!host::readPng(imageDirectory() + "/" + file, w, h, rgba).empty()) continue;
    // RGBA straight to premultiplied B,G,R,A.
    std::vector<uint8_t> bgra(rgba.size());
    // Adding 127 before dividing by 255 rounds to the nearest value: channel 201 at alpha 100
    // gives 20227 / 255 = 79, where plain division would give 78.
    for (size_t i = 0; i < rgba.size(); i += 4) {
      unsigned a = rgba[i + 3];
      bgra[i] = static_cast<uint8_t>((rgba[i + 2] * a + 127) / 255);
      bgra[i + 1] = static_cast<uint8_t>((rgba[i + 1] * a + 127) / 255);
      bgra[i + 2] = static_cast<uint8_t>((rgba[i] * a + 127) / 255);
      bgra[i + 3] = static_cast<uint8_t>(a);
    }
    CGImageRef image = CGImageCreateWithBGRA(bgra.data(), w, h, static_cast<size_t>(w) * 4, false);
    Ref<UIImage> u = imageWithCGImage(image, scale);
    // The UIImage holds its own reference by now, so the one from the create call is dropped here.
    CGImageRelease(image);
    return u;
  }
  return nullptr;
}

UIImage::~UIImage() { CGImageRelease(image_); }

// Pixels divided by scale give points: 200 pixels at scale 2 are 100 points.
CGSize UIImage::size() const {
  return {CGImageGetWidth(image_) / scale_, CGImageGetHeight(image_) / scale_};
}

UIPasteboard* UIPasteboard::generalPasteboard() {
  static UIPasteboard* board = [] {
    auto* b = new UIPasteboard(kGeneralName);
    // This extra reference is never released, so callers dropping theirs cannot destroy the shared
    // board.
    b->retain();
    return b;
  }();
  return board;
}

namespace {

// The named pasteboards by name. Unique names count up and are never
// reused, so a removed private pasteboard cannot be found again.
struct PasteboardRegistry {
  std::mutex lock;
  std::map<std::string, Ref<UIPasteboard>> boards;
  uint64_t nextUnique = 1;
};

PasteboardRegistry& pasteboardRegistry() {
  // Allocated once and never freed, so the registry stays usable while other static objects are
  // destroyed at exit.
  static PasteboardRegistry* registry = new PasteboardRegistry();
  return *registry;
}

}  // namespace

Ref<UIPasteboard> UIPasteboard::pasteboardWithUniqueName() {
  PasteboardRegistry& r = pasteboardRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  std::string name = "unique-" + std::to_string(r.nextUnique++);
  Ref<UIPasteboard> board(new UIPasteboard(name));
  r.boards.emplace(std::move(name), board);
  return board;
}

Ref<UIPasteboard> UIPasteboard::pasteboardWithName(const std::string& name, bool create) {
  // Answered before the registry is consulted, which keeps the general board out of the named
  // count and out of reach of removal.
  if (name == kGeneralName) return Ref<UIPasteboard>(generalPasteboard());
  PasteboardRegistry& r = pasteboardRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  auto found = r.boards.find(name);
  if (found != r.boards.end()) return found->second;
  if (!create) return nullptr;
  Ref<UIPasteboard> board(new UIPasteboard(name));
  r.boards.emplace(name, board);
  return board;
}

void UIPasteboard::removePasteboardWithName(const std::string& name) {
  PasteboardRegistry& r = pasteboardRegistry();
  // Locals are destroyed in reverse order, so declaring this before the guard lets the mutex go
  // first and the board's reference after it.
  Ref<UIPasteboard> gone;  // released outside the lock
  std::lock_guard<std::mutex> hold(r.lock);
  auto found = r.boards.find(name);
  if (found == r.boards.end()) return;
  gone = found->second;
  r.boards.erase(found);
}

size_t UIPasteboard::namedPasteboardCount() {
  PasteboardRegistry& r = pasteboardRegistry();
  std::lock_guard<std::mutex> hold(r.lock);
  return r.boards.size();
}

void UIPasteboard::removeValueForType(const std::string& type) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = item_.begin(); it != item_.end(); ++it)
    if (it->first == type) {
      item_.erase(it);
      // The count moves only when something was removed; a type the item lacks leaves it
      // unchanged.
      ++changeCount_;
      return;
    }
}

std::string UIPasteboard::string() const {
  std::string text;
  return valueForType(kPlainTextType, &text) ? text : std::string();
}

// Tells an empty text from no text: after setString("") this is true, while string() returns "" in
// both cases.
bool UIPasteboard::hasStrings() const {
  std::string text;
  return valueForType(kPlainTextType, &text);
}

void UIPasteboard::setString(const std::string& text) { setItem({{kPlainTextType, text}}); }

void UIPasteboard::setItem(std::vector<std::pair<std::string, std::string>> values) {
  std::lock_guard<std::mutex> hold(lock_);
  item_ = std::move(values);
  // Counts every replacement, even one with equal or no values.
  ++changeCount_;
}

// The first pair of the type wins, and *value is left untouched when there is none.
bool UIPasteboard::valueForType(const std::string& type, std::string* value) const {
  std::lock_guard<std::mutex> hold(lock_);
  for (const auto& [t, v] : item_)
    if (t == type) {
      *value = v;
      return true;
    }
  return false;
}

void copyFromAnotherApplication(const std::string& plain, const std::string* rich) {
  std::vector<std::pair<std::string, std::string>> item{{UIPasteboard::kPlainTextType, plain}};
  if (rich) item.emplace_back(host::kRichTextPasteboardType, *rich);
  // Both forms go in with one setItem, so a reader cannot see the plain text without its rich form
  // and the change count rises by one.
  UIPasteboard::generalPasteboard()->setItem(std::move(item));
}

int UIPasteboard::changeCount() const {
  std::lock_guard<std::mutex> hold(lock_);
  return changeCount_;
}

namespace {
struct ImageContext {
  CGContextRef context;
  CGFloat scale;
};
thread_local std::vector<ImageContext> tImageContexts;
}  // namespace

void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale) {
  if (scale <= 0) scale = UIScreen::mainScreen()->scale();
  double w = std::ceil(size.width * scale), h = std::ceil(size.height * scale);
  CGContextRef c = nullptr;
  // Checked as doubles before the casts to size_t, so negative, NaN or oversized values never
  // reach them.
  if (w >= 1 && h >= 1 && w <= 32767 && h <= 32767) {
    c = CGBitmapContextCreate(nullptr, static_cast<size_t>(w), static_cast<size_t>(h), 8, 0, nullptr,
                              opaque ? 0x2006 : 0x2002);
  }
  if (c) {
    // Top-left origin in points.
    CGContextTranslateCTM(c, 0, h);
    CGContextScaleCTM(c, scale, -scale);
  }
  // Pushed even when no context was made, so the matching End pops this entry and not an outer
  // one.
  tImageContexts.push_back({c, scale});
}

CGContextRef UIGraphicsGetCurrentContext() { return tImageContexts.empty() ? nullptr : tImageContexts.back().context; }

// Leaves the context on the stack, so drawing can go on and further images can be taken before
// End.
Ref<UIImage> UIGraphicsGetImageFromCurrentImageContext() {
  if (tImageContexts.empty() || !tImageContexts.back().context) return nullptr;
  CGImageRef image = CGBitmapContextCreateImage(tImageContexts.back().context);
  Ref<UIImage> u = UIImage::imageWithCGImage(image, tImageContexts.back().scale);
  CGImageRelease(image);
  return u;
}

void UIGraphicsEndImageContext() {
  if (tImageContexts.empty()) return;
  CGContextRelease(tImageContexts.back().context);
  tImageContexts.pop_back();
}

}  // namespace tq::standin::uikit
