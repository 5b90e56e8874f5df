#pragma once
// The layout engine's document container over cairo: fonts through cairo's
// font selection (fontconfig), text, borders, backgrounds and list markers
// drawn with cairo, images fetched and decoded through the owner's
// callbacks. One painter per laid-out page.
#include <litehtml.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "standin/coregraphics/cairo_library.h"

#include "standin/webkit/web_view.h"

namespace tq::standin::webkit {

class PagePainter final : public litehtml::document_container {
 public:
  // Answers the bytes of a subresource (already checked against the page's
  // rules), or nullopt when it may not or cannot be had.
  using Fetch = std::function<std::optional<std::string>(const std::string& url)>;

  PagePainter(std::string baseUrl, Fetch fetch, WKWebView::ImageDecoder decoder);
  ~PagePainter();

  void setViewport(int width, int height) {
    viewWidth_ = width;
    viewHeight_ = height;
  }
  const std::string& baseUrl() const { return baseUrl_; }
  // The link the last click landed on ("" when none), then cleared.
  std::string takeClickedLink() { return std::exchange(clicked_, std::string()); }
  bool clickedNewWindow() const { return clickedNewWindow_; }

  // document_container
  litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight, litehtml::font_style italic,
                                 unsigned int decoration, litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr hFont) override;
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) override;
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                 litehtml::web_color color, const litehtml::position& pos) override;
  int pt_to_px(int pt) const override { return pt * 96 / 72; }
  int get_default_font_size() const override { return 16; }
  const litehtml::tchar_t* get_default_font_name() const override { return "sans-serif"; }
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders, const litehtml::position& draw_pos,
                    bool root) override;
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t* base_url) override;
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) override;
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) override;
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& bdr_radius, bool valid_x,
                bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(const litehtml::tchar_t*, const litehtml::string_map&,
                                                    const std::shared_ptr<litehtml::document>&) override {
    return nullptr;
  }
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

  // The drawing context litehtml's draw calls receive as their hdc.
  static litehtml::uint_ptr hdcOf(cairo_t* cr) { return reinterpret_cast<litehtml::uint_ptr>(cr); }

 private:
  struct Font;
  struct Image {
    cairo_surface_t* surface = nullptr;
    int width = 0, height = 0;
  };
  std::string resolve(const char* src, const char* base) const;
  Image* image(const std::string& url);

  std::string baseUrl_;
  Fetch fetch_;
  WKWebView::ImageDecoder decoder_;
  std::map<std::string, Image> images_;
  size_t imageBytes_ = 0;
  cairo_surface_t* scratchSurface_ = nullptr;
  cairo_t* scratch_ = nullptr;
  int viewWidth_ = 0, viewHeight_ = 0;
  std::string clicked_;
  bool clickedNewWindow_ = false;
  std::vector<cairo_t*> clipped_;
};

// The style sheet every page starts from (display types, margins, headings,
// links, lists, tables).
const char* masterStyleSheet();

}  // namespace tq::standin::webkit
