#include "app/demo/demo.h"

#include <GLES2/gl2.h>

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

    context_ = eagl::EAGLContext::initWithAPI(eagl::kEAGLRenderingAPIOpenGLES2);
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
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.08f, 0.10f, 0.18f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // Diagonal-looking stripes: each band of rows is shifted a little more.
    const int stripe = 64, period = 160, band = 40;
    for (int y0 = 0; y0 < height_; y0 += band) {
      int shift = (frame * 6 + y0) % period;
      for (int x = shift - period; x < width_; x += period) {
        int hue = ((x - shift) / period + y0 / band) & 3;
        static const float colours[4][3] = {{0.95f, 0.45f, 0.20f}, {0.20f, 0.70f, 0.55f},
                                            {0.30f, 0.45f, 0.95f}, {0.90f, 0.80f, 0.25f}};
        glScissor(x, y0, stripe, band);
        glClearColor(colours[hue][0], colours[hue][1], colours[hue][2], 1);
        glClear(GL_COLOR_BUFFER_BIT);
      }
    }
    // The touch marker; GL rows count from the bottom.
    DemoView* view = controller_->demoView;
    double scale = view->layer()->contentsScale();
    int size = static_cast<int>(32 * scale);
    int mx = static_cast<int>(std::lround(view->marker.x * scale)) - size / 2;
    int my = height_ - static_cast<int>(std::lround(view->marker.y * scale)) - size / 2;
    glScissor(mx, my, size, size);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer_);
    context_->presentRenderbuffer(GL_RENDERBUFFER);
  }

 private:
  Ref<UIWindow> window_;
  Ref<DemoController> controller_;
  Ref<eagl::EAGLContext> context_;
  Ref<quartzcore::CADisplayLink> link_;
  GLuint framebuffer_ = 0, renderbuffer_ = 0;
  GLint width_ = 0, height_ = 0;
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
