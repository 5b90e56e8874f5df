#include "app/demo/demo.h"

#include <GLES3/gl3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "standin/eagl/eagl.h"
#include "standin/host/options.h"
#include "standin/quartzcore/display_link.h"
#include "standin/uikit/application.h"

namespace tq::demo {

using namespace standin;
using namespace standin::uikit;

namespace {

class DemoView : public UIView {
 public:
  Ref<quartzcore::CALayer> makeLayer() const override { return quartzcore::CAEAGLLayer::layer(); }
  void touchesBegan(const UITouchSet& t, UIEvent*) override { marker = t.front()->locationInView(this); }
  void touchesMoved(const UITouchSet& t, UIEvent*) override { marker = t.front()->locationInView(this); }
  CGPoint marker{-100, -100};
};

class DemoController : public UIViewController {
 public:
  void loadView() override {
    Ref<DemoView> v(new DemoView());
    v->setFrame(UIScreen::mainScreen()->bounds());
    v->setMultipleTouchEnabled(false);
    demoView = v.get();
    setView(v);
  }
  DemoView* demoView = nullptr;
};

class DemoDelegate : public UIApplicationDelegate {
 public:
  bool didFinishLaunchingWithOptions(UIApplication*) override {
    window_ = UIWindow::make(UIScreen::mainScreen()->bounds());
    controller_ = Ref<DemoController>(new DemoController());
    window_->setRootViewController(controller_);
    window_->makeKeyAndVisible();
    DemoView* view = controller_->demoView;
    auto* layer = static_cast<quartzcore::CAEAGLLayer*>(view->layer());
    layer->setOpaque(true);
    layer->setContentsScale(UIScreen::mainScreen()->scale());
    layer->setDrawableProperties({false, quartzcore::kEAGLColorFormatRGBA8});

    context_ = eagl::EAGLContext::initWithAPI(eagl::kEAGLRenderingAPIOpenGLES3);
    if (!context_ || !eagl::EAGLContext::setCurrentContext(context_.get())) {
      std::fprintf(stderr, "demo: no GL context (%s)\n", eagl::eaglLastError().c_str());
      return false;
    }
    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &renderbuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer_);
    if (!context_->renderbufferStorage(GL_RENDERBUFFER, layer)) {
      std::fprintf(stderr, "demo: no drawable storage\n");
      return false;
    }
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_WIDTH, &width_);
    glGetRenderbufferParameteriv(GL_RENDERBUFFER, GL_RENDERBUFFER_HEIGHT, &height_);
    glViewport(0, 0, width_, height_);
    for (int hue = 0; hue < 4; ++hue) stripes_[hue] = makeTile(kStripe, kBand, kColours[hue]);
    static const float white[3] = {1, 1, 1};
    markerSize_ = static_cast<int>(32 * view->layer()->contentsScale());
    marker_ = makeTile(markerSize_, markerSize_, white);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);

    link_ = quartzcore::CADisplayLink::displayLinkWithTarget([this](quartzcore::CADisplayLink* l) { draw(l); });
    link_->setPreferredFramesPerSecond(60);
    link_->addToRunLoop(CFRunLoop::main());
    return true;
  }

  void applicationWillTerminate(UIApplication*) override {
    if (link_) link_->invalidate();  // the link holds this delegate
  }

  ~DemoDelegate() override {
    if (link_) link_->invalidate();
    eagl::EAGLContext::setCurrentContext(nullptr);
  }

  void draw(quartzcore::CADisplayLink* link) {
    eagl::EAGLContext::setCurrentContext(context_.get());
    int frame = static_cast<int>(std::lround(link->timestamp() * quartzcore::kRefreshesPerSecond));
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glClearColor(0.08f, 0.10f, 0.18f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    // Diagonal-looking stripes: each band of rows is shifted a little more.
    const int period = 160;
    for (int y0 = 0; y0 < height_; y0 += kBand) {
      int shift = (frame * 6 + y0) % period;
      for (int x = shift - period; x < width_; x += period) {
        int hue = ((x - shift) / period + y0 / kBand) & 3;
        copyTile(stripes_[hue], x, y0, kStripe, kBand);
      }
    }
    // The touch marker; GL rows count from the bottom.
    DemoView* view = controller_->demoView;
    double scale = view->layer()->contentsScale();
    int size = markerSize_;
    int mx = static_cast<int>(std::lround(view->marker.x * scale)) - size / 2;
    int my = height_ - static_cast<int>(std::lround(view->marker.y * scale)) - size / 2;
    copyTile(marker_, mx, my, size, size);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    context_->presentRenderbuffer(GL_RENDERBUFFER);
  }

 private:
  // A rectangle of one colour, kept as a framebuffer of its own: its bytes
  // are the driver's own clear of that colour. Copied into the drawable
  // whole-pixel and unscaled, it needs no program, where a scissored clear
  // made the software driver compile a shader for the first frame.
  struct Tile {
    GLuint framebuffer = 0, texture = 0;
  };

  static Tile makeTile(int w, int h, const float colour[3]) {
    Tile t;
    glGenTextures(1, &t.texture);
    glBindTexture(GL_TEXTURE_2D, t.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &t.framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, t.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.texture, 0);
    glClearColor(colour[0], colour[1], colour[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindTexture(GL_TEXTURE_2D, 0);
    return t;
  }

  // The tile's colour over the rectangle at (x, y), cut to the drawable as
  // a scissor would cut it: the copy stays inside both, so the driver does
  // it as a plain copy of rows.
  void copyTile(const Tile& t, int x, int y, int w, int h) {
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, static_cast<int>(width_)), y1 = std::min(y + h, static_cast<int>(height_));
    if (x0 >= x1 || y0 >= y1) return;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, t.framebuffer);
    glBlitFramebuffer(0, 0, x1 - x0, y1 - y0, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  }

  static constexpr int kStripe = 64, kBand = 40;
  static constexpr float kColours[4][3] = {{0.95f, 0.45f, 0.20f}, {0.20f, 0.70f, 0.55f},
                                           {0.30f, 0.45f, 0.95f}, {0.90f, 0.80f, 0.25f}};

  Ref<UIWindow> window_;
  Ref<DemoController> controller_;
  Ref<eagl::EAGLContext> context_;
  Ref<quartzcore::CADisplayLink> link_;
  GLuint framebuffer_ = 0, renderbuffer_ = 0;
  GLint width_ = 0, height_ = 0;
  Tile stripes_[4], marker_;
  int markerSize_ = 0;
};

}  // namespace

int runDemo(int argc, const char* const* argv) {
  static const char kUsage[] = "usage: tq-demo [--window] [--scenario FILE] [--capture-dir DIR]\n";
  // The host takes its own options; anything it leaves is not the demo's.
  host::OptionsResult parsed = host::parseOptions(argc, argv);
  for (size_t i = 1; parsed.ok && i < parsed.options.rest.size(); ++i) {
    const std::string& a = parsed.options.rest[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    std::fprintf(stderr, "tq-demo: unknown option '%s'\n%s", a.c_str(), kUsage);
    return 2;
  }
  int code = UIApplicationMain(argc, argv, "", [] { return Ref<UIApplicationDelegate>(new DemoDelegate()); });
  // The delegate and its windows go now, and with them the GL context, so
  // the GL display can be torn down at exit (its threads joined).
  UIApplication::sharedApplication()->reset();
  return code;
}

}  // namespace tq::demo
