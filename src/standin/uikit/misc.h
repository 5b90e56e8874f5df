#pragma once
// Alerts, colours, images by name, the pasteboard and image
// contexts.
//
// Alerts never block: show() logs the alert (host::alertLog) and a
// scenario's `press-alert <button>` presses it, which calls the delegate's
// clickedButtonAtIndex and then didDismissWithButtonIndex.

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "standin/coregraphics/bitmap_context.h"
#include "standin/corefoundation/object.h"
#include "standin/uikit/view.h"

namespace tq::standin::uikit {

class UIAlertView;

class UIAlertViewDelegate {
 public:
  virtual ~UIAlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(UIAlertView*, int) {}
  virtual void didDismissWithButtonIndex(UIAlertView*, int) {}
};

class UIAlertView : public Object {
 public:
  // The delegate is not retained; the alert keeps itself alive while shown.
  static Ref<UIAlertView> make(std::string title, std::string message, UIAlertViewDelegate* delegate,
                               std::string cancelButtonTitle, std::vector<std::string> otherButtonTitles = {});
  void show();
  bool isVisible() const { return visible_; }
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  int cancelButtonIndex() const { return cancelIndex_; }
  const std::string& title() const { return title_; }
  void setDelegate(UIAlertViewDelegate* d) { delegate_ = d; }

 private:
  std::string title_, message_;
  std::vector<std::string> buttons_;
  int cancelIndex_ = -1;
  UIAlertViewDelegate* delegate_ = nullptr;
  bool visible_ = false;
};

class UIImage : public Object {
 public:
  // A PNG from the resource folder (setImageDirectory), trying
  // "<name>", "<name>.png" and, at scale 2, "<name>@2x.png" first. Nil when
  // missing or unreadable; loaded images are not cached.
  static Ref<UIImage> imageNamed(const std::string& name);
  static void setImageDirectory(std::string directory);
  static Ref<UIImage> imageWithCGImage(coregraphics::CGImageRef image, CGFloat scale = 1);
  ~UIImage() override;
  coregraphics::CGImageRef CGImage() const { return image_; }
  CGSize size() const;
  CGFloat scale() const { return scale_; }

 private:
  coregraphics::CGImageRef image_ = nullptr;
  CGFloat scale_ = 1;
};

// A view showing one image (nil: nothing), turned by the system's image
// orientation (0 up, 1 down, 2 left, 3 right).
class UIImageView : public UIView {
 public:
  static Ref<UIImageView> withImage(const Ref<UIImage>& image, int orientation = 0) {
    Ref<UIImageView> v(new UIImageView());
    v->setImage(image, orientation);
    return v;
  }
  UIImage* image() const { return image_.get(); }
  int imageOrientation() const { return orientation_; }
  void setImage(const Ref<UIImage>& image, int orientation = 0) {
    image_ = image;
    orientation_ = orientation;
  }

 private:
  Ref<UIImage> image_;
  int orientation_ = 0;
};

// Pasteboards: the general one, as the system's keeps what an application
// last copied, and named ones an application makes for itself (unique
// names for private clipboards). Each holds one item, a value (UTF-8) for
// each of its types. The general pasteboard starts empty; a scenario's
// `pasteboard` line fills it as another application would. Any thread
// (locked).
class UIPasteboard : public Object {
 public:
  static constexpr const char* kPlainTextType = "public.utf8-plain-text";
  static constexpr const char* kGeneralName = "general";
  static UIPasteboard* generalPasteboard();
  // A new pasteboard under a name no other pasteboard has had.
  static Ref<UIPasteboard> pasteboardWithUniqueName();
  // The pasteboard of that name (the general one for its name), made when
  // `create` is true; null otherwise.
  static Ref<UIPasteboard> pasteboardWithName(const std::string& name, bool create);
  // Forgets a named pasteboard: its name no longer finds it, and its item
  // goes with the last reference. The general pasteboard stays.
  static void removePasteboardWithName(const std::string& name);
  // How many named pasteboards the registry holds (the general one aside).
  static size_t namedPasteboardCount();

  const std::string& name() const { return name_; }
  // The plain text ("" when none).
  std::string string() const;
  bool hasStrings() const;
  // One item holding the text as plain text.
  void setString(const std::string& text);
  // One item holding these (type, value) pairs; no pairs empties it.
  void setItem(std::vector<std::pair<std::string, std::string>> values);
  // The item's value for a type, or false when it has none.
  bool valueForType(const std::string& type, std::string* value) const;
  // Drops one type from the item, leaving its other types.
  void removeValueForType(const std::string& type);
  int changeCount() const;

 private:
  explicit UIPasteboard(std::string name) : name_(std::move(name)) {}
  const std::string name_;
  mutable std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> item_;
  int changeCount_ = 0;
};

// A scenario's `pasteboard` line: another application copies the plain
// text and, when given, a text field's rich form.
void copyFromAnotherApplication(const std::string& plain, const std::string* rich);

// Image contexts: premultiplied 32-bit, origin top-left (the context's CTM
// flips), size in points times scale (0: the screen's). Stacked per thread.
void UIGraphicsBeginImageContextWithOptions(CGSize size, bool opaque, CGFloat scale);
coregraphics::CGContextRef UIGraphicsGetCurrentContext();
Ref<UIImage> UIGraphicsGetImageFromCurrentImageContext();
void UIGraphicsEndImageContext();

}  // namespace tq::standin::uikit
