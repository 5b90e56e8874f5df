#include "ios/app/stage_view.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "ios/app/app_descriptor.h"
#include "ios/app/ct_utilities.h"
#include "standin/corefoundation/run_loop.h"
#include "standin/foundation/bundle.h"
#include "standin/quartzcore/layer.h"
#include "standin/uikit/application.h"
#include "standin/uikit/text_controls.h"

namespace tq::ios {

using namespace standin;
using standin::coregraphics::CGRect;
using standin::coregraphics::CGSize;

Ref<CTStageView> CTStageView::make(CGRect frame, StageViewOwner* owner, StageInputSink* touches, StageKeySink* keys) {
  Ref<CTStageView> v(new CTStageView(owner));
  v->setFrame(frame);
  v->setMultipleTouchEnabled(true);
  v->touch_ = StageTouchView::make(CGRect{{0, 0}, frame.size}, touches, keys);
  // Touches arrive in points; the stage counts the platform's pixels.
  PointMapping mapping = v->touch_->input().mapping();
  mapping.screenScale = CTUtilities::scale();
  v->touch_->input().setMapping(mapping);
  v->addSubview(v->touch_);
  v->layer()->setOpaque(true);
  v->startAnimation(false);
  return v;
}

CTStageView::CTStageView(StageViewOwner* owner) : owner_(owner) {}

CTStageView::~CTStageView() { stopAnimation(); }

Ref<quartzcore::CALayer> CTStageView::makeLayer() const { return quartzcore::CAEAGLLayer::layer(); }

void CTStageView::startAnimation(bool slow) {
  if (link_ || timer_) return;
  // The tick holds no count on the view: the view stops its driver before
  // it goes.
  CTStageView* self = this;
  if (!slow) {
    link_ = quartzcore::CADisplayLink::displayLinkWithTarget([self](quartzcore::CADisplayLink*) { self->tick(); });
    link_->setPreferredFramesPerSecond(60);
    link_->addToRunLoop(CFRunLoop::main());
    return;
  }
  timer_ = foundation::NSTimer::scheduledTimerWithTimeInterval(0.25, true, [self](foundation::NSTimer*) { self->tick(); });
}

void CTStageView::stopAnimation() {
  if (link_) link_->invalidate();
  if (timer_) timer_->invalidate();
  link_ = nullptr;
  timer_ = nullptr;
}

void CTStageView::restartAnimation(bool slow) {
  stopAnimation();
  startAnimation(slow);
}

double CTStageView::timerInterval() const { return timer_ ? timer_->timeInterval() : 0; }

void CTStageView::tick() {
  ++ticks_;
  if (!owner_) return;
  owner_->driveFrame();
  if (!didLoad_ && owner_) {
    didLoad_ = true;
    owner_->stageDidLoad();
  }
}

void CTStageView::setContentSize(CGSize size) {
  // The content size is the stage's; the view keeps its own bounds, and the
  // layer is scaled to them (the host shows the presented drawable itself).
  contentSize_ = size;
}

coregraphics::CGPoint CTStageView::scaleFactor() {
  const CGRect b = bounds();
  if (contentSize_.width <= 0 || contentSize_.height <= 0) return {1, 1};
  return {b.size.width / contentSize_.width, b.size.height / contentSize_.height};
}

bool CTStageView::isFullScreen() const { return uikit::UIApplication::sharedApplication()->isStatusBarHidden(); }

void CTStageView::setFullScreen(bool on) { uikit::UIApplication::sharedApplication()->setStatusBarHidden(on); }

void CTStageView::pixelSize(int32_t* width, int32_t* height) {
  const CGRect b = bounds();
  const double scale = CTUtilities::scale();
  *width = int32_t(b.size.width * scale);
  *height = int32_t(b.size.height * scale);
}

namespace {
bool systemAtLeast(int major) { return std::atoi(uikit::UIDevice::currentDevice()->systemVersion().c_str()) >= major; }

// The key window's bounds; empty without a key window.
CGRect keyWindowBounds() {
  uikit::UIWindow* key = uikit::UIApplication::sharedApplication()->keyWindow();
  return key ? key->bounds() : CGRect{};
}
}  // namespace

void CTStageView::updateFullScreenRect() {
  auto* root = dynamic_cast<CTStandaloneView*>(superview());
  uikit::UIWindow* key = uikit::UIApplication::sharedApplication()->keyWindow();
  // Without a key window there is no screen to place the root view on (a
  // zero frame would hide the stage).
  if (!root || !key) return;
  const CGRect keyBounds = key->bounds();
  // Older systems place it in the application's frame (the status bar
  // takes no room here: the screen).
  const CGRect base = systemAtLeast(7) ? keyBounds : uikit::UIScreen::mainScreen()->bounds();
  CGRect frame = coregraphics::CGRectApplyAffineTransform(base, transform());
  CGSize source;
  if (owner_ && owner_->hasWindowHost() && isFullScreen() && owner_->fullScreenSourceSize(&source) &&
      source.width > 0 && source.height > 0) {
    // Letterboxed to the source's shape, centred across the other side.
    const double kw = keyBounds.size.width, kh = keyBounds.size.height;
    double dx = 0, dy = 0, w = kw, h = kh;
    if (kw / source.width < kh / source.height) {
      h = std::rint(source.height * kw / source.width);
      dy = (kh - h) / 2;
    } else {
      w = std::rint(source.width * kh / source.height);
      dx = (kw - w) / 2;
    }
    // Before system 8 a landscape key window is measured in portrait terms.
    const int bar = uikit::UIApplication::sharedApplication()->statusBarOrientation();
    if (!systemAtLeast(8) && (bar == 3 || bar == 4)) {
      std::swap(dx, dy);
      std::swap(w, h);
    }
    frame = CGRect{{frame.origin.x + dx, frame.origin.y + dy}, {w, h}};
  }
  root->UIView::setFrame(frame);
  root->updateLayout(true);
}

bool CTPlayerConfiguration::isAccelerometerMuted() {
  return foundation::NSUserDefaults::standardUserDefaults().boolForKey("GPIsAccelerometerMuted");
}
bool CTPlayerConfiguration::isDeviceRotationMuted() {
  return foundation::NSUserDefaults::standardUserDefaults().boolForKey("GPIsDeviceRotationMuted");
}
bool CTPlayerConfiguration::isCoreSurfaceEnabled() {
  return foundation::NSUserDefaults::standardUserDefaults().boolForKey("GPIsCoreSurfaceEnabled");
}
bool CTPlayerConfiguration::textureUploadTracking() {
  return CTAppDescriptor::activeDescriptor().wantsTextureUploadTracking();
}

int32_t CTPlayerConfiguration::renderingEngine(const std::string& renderMode) {
  if (renderMode == "gpu") return 3;
  if (renderMode == "direct") return 4;
  return 1;
}

namespace {
// None until the device first reports a turn (Stage.deviceOrientation then
// reads "unknown").
int32_t lastDeviceOrientation = 0;
}

CTStandaloneViewController::CTStandaloneViewController(StageViewOwner* owner, StageInputSink* touches,
                                                       StageKeySink* keys, bool autoOrients, int32_t aspectRatio)
    : owner_(owner), touches_(touches), keys_(keys), autoOrients_(autoOrients), aspectRatio_(aspectRatio),
      orientation_(uikit::UIApplication::sharedApplication()->statusBarOrientation()) {}

CTStandaloneViewController::~CTStandaloneViewController() {
  stopListeningForRotation();
  if (root_) root_->forgetController();
}

void CTStandaloneViewController::startListeningForRotation() {
  if (listeningForRotation_) return;
  listeningForRotation_ = true;
  rotationObserver_ = foundation::NSNotificationCenter::defaultCenter().addObserver(
      uikit::UIDeviceOrientationDidChangeNotification, nullptr, [](const foundation::NSNotification&) {
        lastDeviceOrientation = uikit::UIDevice::currentDevice()->orientation();
      });
}

void CTStandaloneViewController::stopListeningForRotation() {
  if (!listeningForRotation_) return;
  listeningForRotation_ = false;
  foundation::NSNotificationCenter::defaultCenter().removeObserver(rotationObserver_);
}

void CTStandaloneViewController::loadView() {
  // One root view a controller: a later load takes it again.
  if (!root_) {
    Ref<CTStandaloneView> root =
        CTStandaloneView::make(uikit::UIScreen::mainScreen()->bounds(), this, owner_, touches_, keys_);
    root_ = root;
    stage_ = root->stageView();
    setView(root);
    return;
  }
  setView(Ref<uikit::UIView>(root_.get()));
}

bool CTStandaloneViewController::isFullScreen() const {
  return uikit::UIApplication::sharedApplication()->isStatusBarHidden();
}

Ref<CTStandaloneView> CTStandaloneView::make(CGRect frame, CTStandaloneViewController* controller,
                                             StageViewOwner* owner, StageInputSink* touches, StageKeySink* keys) {
  Ref<CTStandaloneView> v(new CTStandaloneView(controller, owner));
  v->UIView::setFrame(frame);
  Ref<CTStageView> stage = CTStageView::make(CGRect{{0, 0}, frame.size}, owner, touches, keys);
  v->stage_ = stage.get();
  v->addSubview(stage);
  v->setMultipleTouchEnabled(true);
  v->setBackgroundColor(uikit::UIColor::colorWithRed(0.2, 0.2, 0.2, 1.0));
  v->setContentScaleFactor(CTUtilities::scale());
  // Both follow their superview's width and height and show top left.
  for (uikit::UIView* view : {static_cast<uikit::UIView*>(v.get()), static_cast<uikit::UIView*>(stage.get())}) {
    view->setAutoresizingMask(18);
    view->setContentMode(9);
  }
  return v;
}

void CTStandaloneView::fitStageView() {
  // The stage view's width and height follow this view's.
  if (!stage_) return;
  const CGRect b = bounds();
  stage_->setFrame(CGRect{{0, 0}, b.size});
  if (stage_->touchView()) stage_->touchView()->setFrame(CGRect{{0, 0}, b.size});
}

void CTStandaloneView::layoutSubviews() {
  if (systemAtLeast(8)) updateLayout();
}

void CTStandaloneView::updateLayout(bool stageAboutToShow) {
  fitStageView();
  if (!owner_ || !stage_) return;
  const CGRect b = bounds();
  owner_->layOutPlayerView(stage_, int32_t(b.size.width), int32_t(b.size.height), stageAboutToShow ? 1 : 2);
}

void CTStandaloneView::updateLayout() {
  const bool aboutToShow = controller_ && !controller_->isStageLoaded() && controller_->isStageLoadCodeReady();
  updateLayout(aboutToShow);
  if (controller_ && controller_->isReorienting() && owner_) owner_->invalidateStage();
}

void CTStandaloneView::setBounds(CGRect rect) {
  // A full-screen movie view keeps still while the bounds change; it is
  // lined up with the screen below.
  // Held: the full-screen placement below runs the player meanwhile.
  const Ref<uikit::UIView> movie(findNativeMoviePlayerTopLevelView());
  const unsigned movieMask = movie ? movie->autoresizingMask() : 0;
  if (movie) movie->setAutoresizingMask(0);
  if (stage_) stage_->setContentMode(9);
  UIView::setBounds(rect);
  // In full screen with a source rectangle, during a turn or on a tablet,
  // the stage view fills its full-screen place scaled.
  CGSize source;
  const bool tablet = uikit::UIDevice::currentDevice()->userInterfaceIdiom() == uikit::UIUserInterfaceIdiom::Pad;
  if (stage_ && controller_ && controller_->isFullScreen() && owner_ && owner_->fullScreenSourceSize(&source) &&
      (controller_->isReorienting() || tablet)) {
    stage_->setContentMode(0);
    stage_->updateFullScreenRect();
  }
  if (movie) {
    const CGRect key = keyWindowBounds();
    const double w = rect.size.width, h = rect.size.height;
    const bool landscape = h < w;
    const double side = landscape ? key.size.width : key.size.height;
    movie->setFrame(CGRect{{0, h - side}, {landscape ? key.size.height : key.size.width, side}});
    movie->setAutoresizingMask(movieMask);
  }
  updateLayout();
}

uikit::UIView* CTStandaloneView::findNativeMoviePlayerTopLevelView() {
  const auto& views = subviews();
  if (views.size() <= 1) return nullptr;
  for (const Ref<uikit::UIView>& view : views) {
    const std::string name = view->className();
    if (name.size() == 6 && strncasecmp(name.c_str(), "UIView", 6) == 0) return view.get();
  }
  return nullptr;
}

CGSize CTStandaloneView::bestStageSizeForStageViewFrame(CGRect) {
  if (!stage_) return CGSize{};
  const CGSize content = stage_->contentSize();
  // No content yet: no shape to fit.
  if (!(content.width > 0 && content.height > 0)) return CGSize{};
  const CGRect key = keyWindowBounds();
  const bool upright = CTUtilities::orientation() == 1;
  const double across = (upright ? key.size.width : key.size.height) / content.width;
  const double down = (upright ? key.size.height : key.size.width) / content.height;
  const double factor = std::min(across, down);
  return CGSize{content.width * factor, content.height * factor};
}

void CTStandaloneView::centerStageView() {
  if (!stage_) return;
  CGRect frame = stage_->frame();
  const CGRect key = keyWindowBounds();
  frame.origin = CTUtilities::orientation() != 1 && key.size.height > frame.size.width
                     ? coregraphics::CGPoint{(key.size.height - frame.size.width) / 2, 0}
                     : coregraphics::CGPoint{0, 0};
  stage_->setFrame(frame);
  // The stage draws on its own ticks (nothing is composited): no redraw to
  // ask for.
}

void CTStandaloneView::syncBackgroundColor() {
  uint32_t argb = 0;
  if (!owner_ || !owner_->stageBackground(&argb)) return;
  const uikit::UIColor c = uikit::UIColor::colorWithRed(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                                                        (argb & 0xFF) / 255.0, (argb >> 24) / 255.0);
  setBackgroundColor(c);
  if (uikit::UIView* parent = superview()) parent->setBackgroundColor(c);
}

uikit::UIInterfaceOrientationMask CTStandaloneViewController::supportedInterfaceOrientations() {
  // Portrait 6 (both portraits), landscape 24 (both landscapes), any 30.
  if (aspectRatio_ == 1) return 6;
  if (aspectRatio_ == 2) return 24;
  return uikit::UIInterfaceOrientationMaskAll;
}

int32_t CTStandaloneViewController::deviceOrientation() { return lastDeviceOrientation; }

void CTStandaloneViewController::willRotateToInterfaceOrientation(int orientation, double) {
  lastDeviceOrientation = uikit::UIDevice::currentDevice()->orientation();
  pendingFrom_ = orientation_;
  refused_ = owner_ && !owner_->orientationWillChange(orientation_, orientation);
  if (!refused_) uikit::UIKeyboard::interfaceWillRotate();
  // The turn is under way until the new bounds are laid out.
  if (root_) root_->willReorient();
}

void CTStandaloneViewController::didRotateFromInterfaceOrientation(int from) {
  const int32_t to = uikit::UIApplication::sharedApplication()->statusBarOrientation();
  orientation_ = to;
  ++rotations_;
  // The root view has its new bounds: the stage takes their size.
  if (root_ && stageLoaded_) {
    root_->updateLayout(false);
    if (owner_) owner_->invalidateStage();
  } else if (root_) {
    root_->fitStageView();
  }
  if (owner_ && !refused_) owner_->orientationDidChange(from, to);
  // A device's turn is a rotation too: what follows the interface's
  // orientation (the accelerometer's reading of it) hears of it.
  if (!refused_ && stageLoaded_)
    foundation::NSNotificationCenter::defaultCenter().postNotificationName("CTViewDidRotateNotification", this);
  refused_ = false;
  uikit::UIKeyboard::interfaceDidRotate();
}

void CTStandaloneViewController::stageDidShow() {
  if (stageLoaded_ || stageLoadCodeReady_) return;
  // Its first frame is drawn: the stage takes the root view's size and
  // colour before it shows.
  stageLoadCodeReady_ = true;
  if (root_ && !reorienting_) {
    root_->updateLayout(true);
    root_->syncBackgroundColor();
  }
  stageLoaded_ = true;
  const int32_t pending = pendingOrientation_;
  if (pending != 0 && pending != orientation_) setOrientation(pending);
  startListeningForRotation();
}

void CTStandaloneViewController::setOrientation(int32_t o) {
  if (stageLoaded_ && !reorienting_ && o != 0 && o != orientation_ && isViewLoaded()) {
    auto& center = foundation::NSNotificationCenter::defaultCenter();
    center.postNotificationName("CTViewWillRotateNotification", this);
    reorienting_ = true;
    // The system keyboard goes for the turn (the control keeps it).
    uikit::UIKeyboard::interfaceWillRotate();
    uikit::UIApplication* app = uikit::UIApplication::sharedApplication();
    uikit::UIView* root = view();
    // The status bar does not take room from the stage: its frames pass
    // with zero size.
    const CGRect bar{{0, 0}, {0, 0}};
    auto context = std::make_shared<CTViewRotationContext>(root, orientation_, o, bar, bar,
                                                           app->statusBarOrientationAnimationDuration());
    if (root_) root_->willReorient();
    uikit::UIView::beginAnimations("View Rotate");
    uikit::UIView::setAnimationDuration(context->rotationTime);
    // The animation keeps the controller until it has stopped.
    Ref<CTStandaloneViewController> self(this);
    uikit::UIView::setAnimationDidStop([self, context](const std::string&, bool) {
      self->rotationDidStop(*context);
    });
    root->setTransform(context->newTransform);
    uikit::UIView::commitAnimations();
    foundation::performAfterDelay(0, [self, context] {
      if (self->root_) self->root_->setBounds(context->newBounds);
    });
  }
  pendingOrientation_ = o;
}

void CTStandaloneViewController::rotationDidStop(const CTViewRotationContext& context) {
  if (orientation_ == context.afterOrientation) return;
  orientation_ = context.afterOrientation;
  // The interface now stands in the new orientation: a later turn of the
  // device starts from it.
  uikit::UIApplication::sharedApplication()->setStatusBarOrientation(orientation_);
  didReorientFrom(context.beforeOrientation);
}

void CTStandaloneViewController::didReorientFrom(int32_t from) {
  reorienting_ = false;
  if (!stageLoaded_) return;
  ++rotations_;
  if (root_) root_->updateLayout(false);
  if (owner_) owner_->invalidateStage();
  if (owner_) owner_->orientationDidChange(from, orientation_);
  foundation::NSNotificationCenter::defaultCenter().postNotificationName("CTViewDidRotateNotification", this);
  uikit::UIKeyboard::interfaceDidRotate();
}

int32_t interfaceOrientationAngle(int32_t orientation) {
  switch (orientation) {
    case 2: return 180;
    case 3: return 90;
    case 4: return 270;
    default: return 0;
  }
}

namespace {
CGRect rotatedRect(CGRect r, int32_t degrees) {
  return coregraphics::CGRectApplyAffineTransform(r, coregraphics::CGAffineTransformMakeRotation(degrees * M_PI / 180.0));
}
}  // namespace

CTViewRotationContext::CTViewRotationContext(uikit::UIView* view, int32_t before, int32_t after, CGRect beforeBar,
                                             CGRect afterBar, double quarterTurnSeconds)
    : beforeOrientation(before), afterOrientation(after) {
  rotationDelta = interfaceOrientationAngle(after) - interfaceOrientationAngle(before);
  const int32_t d = rotationDelta;
  const bool quarter = d == 90 || d == 270 || d == -90 || d == -270;
  const bool half = d == 180 || d == -180;
  rotationTime = quarter ? quarterTurnSeconds : half ? 2 * quarterTurnSeconds : 0;
  const CGRect beforeFrame = rotatedRect(beforeBar, interfaceOrientationAngle(before));
  const CGRect afterFrame = rotatedRect(afterBar, interfaceOrientationAngle(after));
  const double beforeHeight = beforeFrame.size.height, afterHeight = afterFrame.size.height;
  const CGRect bounds = view->bounds();
  newBounds = bounds;
  if (quarter) {
    newBounds.size.width = bounds.size.height + beforeHeight;
    newBounds.size.height = bounds.size.width - afterHeight;
  }
  double angle = 0, x = 0, y = 0;
  if (d == 90 || d == -270) angle = 90, x = -0.5 * beforeHeight, y = 0.5 * afterHeight;
  else if (d == 180) angle = 180, y = afterHeight;
  else if (d == 270 || d == -90) angle = -90, x = 0.5 * beforeHeight, y = 0.5 * afterHeight;
  else if (d == -180) angle = -180, y = afterHeight;
  oldTransform = view->transform();
  newTransform = coregraphics::CGAffineTransformTranslate(
      coregraphics::CGAffineTransformRotate(oldTransform, angle * M_PI / 180.0), x, y);
}

void CTStandaloneViewController::pressBegan(int keyCode) {
  if (stage_ && stage_->touchView()) stage_->touchView()->pressBegan(keyCode);
}

void CTStandaloneViewController::pressEnded(int keyCode) {
  if (stage_ && stage_->touchView()) stage_->touchView()->pressEnded(keyCode);
}

}  // namespace tq::ios
