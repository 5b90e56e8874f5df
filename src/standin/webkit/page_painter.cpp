/*
 * Acts as litehtml's container: it measures text, paints text, markers, backgrounds and borders
 * through cairo, and supplies images and style sheets through the fetch and decode callbacks.
 * Measuring uses a private scratch context while painting uses the context passed as hdc; both
 * select fonts the same way, so laid-out widths match what is drawn. Addresses resolve against
 * baseUrl_, which the page itself can change. Decoded images are shared between layout and
 * painting in images_ and live as long as the painter, within one byte budget.
 */
#include "standin/webkit/page_painter.h"

#include <cmath>
#include <cstring>

namespace tq::standin::webkit {

// What a font handle points to. It holds selection parameters and no cairo object, because the
// face is selected anew before each use. ascent, in whole pixels, converts the top of a text box
// into the baseline cairo draws from; it stays 0 without cairo.
struct PagePainter::Font {
  std::string family;
  double size = 16;
  cairo_font_slant_t slant = CAIRO_FONT_SLANT_NORMAL;
  cairo_font_weight_t weight = CAIRO_FONT_WEIGHT_NORMAL;
  unsigned decoration = 0;
  int ascent = 0;
};

namespace {

// Images kept for one page, decoded: past this the rest show as absent.
constexpr size_t kMaxImageBytes = 64u << 20;

// Maps 8-bit channels to cairo's 0 to 1 range: 255 becomes 1.0 and 51 becomes 0.2.
void setColor(cairo_t* cr, const litehtml::web_color& c) {
  coregraphics::cairoApi().set_source_rgba(cr, c.red / 255.0, c.green / 255.0, c.blue / 255.0,
                                           c.alpha / 255.0);
}

// A cairo context remembers only its last font, and the scratch context serves every Font, so
// callers select before each measurement or drawing.
void selectFont(cairo_t* cr, const PagePainter* /*owner*/, const std::string& family, cairo_font_slant_t slant,
                cairo_font_weight_t weight, double size) {
  coregraphics::cairoApi().select_font_face(cr, family.c_str(), slant, weight);
  coregraphics::cairoApi().set_font_size(cr, size);
}

// The first family of a CSS font-family list that names one, generic
// names mapped to fontconfig's.
std::string firstFamily(const char* faceName) {
  // Example: " 'My Font' , serif" is cut at the comma and trimmed of blanks and quotes at both
  // ends, leaving "My Font" with its inner space. With no comma the whole list is taken. A null
  // list, or a first entry of only blanks and quotes, gives "sans-serif".
  std::string list = faceName ? faceName : "";
  size_t comma = list.find(',');
  std::string first = list.substr(0, comma);
  size_t a = first.find_first_not_of(" \t\"'");
  size_t b = first.find_last_not_of(" \t\"'");
  first = a == std::string::npos ? "" : first.substr(a, b - a + 1);
  if (first.empty()) return "sans-serif";
  return first;
}

}  // namespace

PagePainter::PagePainter(std::string baseUrl, Fetch fetch, WKWebView::ImageDecoder decoder)
    : baseUrl_(std::move(baseUrl)), fetch_(std::move(fetch)), decoder_(std::move(decoder)) {
  // Without cairo no text can be measured or drawn: every text is empty.
  if (!coregraphics::cairoEntries()) return;
  // One pixel is enough: this surface is never painted, it only gives the measuring context a
  // target.
  scratchSurface_ = coregraphics::cairoApi().image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  scratch_ = coregraphics::cairoApi().create(scratchSurface_);
}

PagePainter::~PagePainter() {
  // Entries without a surface are remembered failures and own nothing. A surface can exist only if
  // scratch_ did, so cairo is available here.
  for (auto& [url, img] : images_)
    if (img.surface) coregraphics::cairoApi().surface_destroy(img.surface);
  if (!scratch_) return;
  coregraphics::cairoApi().destroy(scratch_);
  coregraphics::cairoApi().surface_destroy(scratchSurface_);
}

// The handle is a heap Font that lives until delete_font. One is returned even without cairo, with
// default metrics, so layout can still proceed.
litehtml::uint_ptr PagePainter::create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                            litehtml::font_style italic, unsigned int decoration,
                                            litehtml::font_metrics* fm) {
  auto* font = new Font;
  font->family = firstFamily(faceName);
  // Zero or negative sizes become 16 and large ones stop at 1000, so 5000 is set as 1000.
  font->size = size > 0 ? std::min(size, 1000) : 16;
  font->slant = italic == litehtml::fontStyleItalic ? CAIRO_FONT_SLANT_ITALIC : CAIRO_FONT_SLANT_NORMAL;
  // Cairo's simple font selection knows just two weights, so the CSS scale is split: 500 is
  // normal, 600 is bold.
  font->weight = weight >= 600 ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL;
  font->decoration = decoration;
  if (!scratch_) {
    if (fm) *fm = litehtml::font_metrics();
    return reinterpret_cast<litehtml::uint_ptr>(font);
  }
  selectFont(scratch_, this, font->family, font->slant, font->weight, font->size);
  cairo_font_extents_t fe;
  coregraphics::cairoApi().font_extents(scratch_, &fe);
  cairo_text_extents_t xe;
  // Cairo's font extents have no x-height, so the inked height of a real "x" stands for it.
  coregraphics::cairoApi().text_extents(scratch_, "x", &xe);
  font->ascent = static_cast<int>(std::lround(fe.ascent));
  if (fm) {
    fm->ascent = font->ascent;
    fm->descent = static_cast<int>(std::lround(fe.descent));
    fm->height = static_cast<int>(std::lround(fe.height));
    fm->x_height = static_cast<int>(std::lround(xe.height));
    // An underline or strike-through must run on across the spaces between words, so those are
    // drawn too.
    fm->draw_spaces = italic == litehtml::fontStyleItalic || decoration != 0;
  }
  return reinterpret_cast<litehtml::uint_ptr>(font);
}

void PagePainter::delete_font(litehtml::uint_ptr hFont) { delete reinterpret_cast<Font*>(hFont); }

// Uses the advance and not the inked width, so spaces count and adjacent words are placed
// correctly. The result is rounded to the nearest pixel, 41.6 giving 42. A null font or text, or
// no scratch context, measures 0.
int PagePainter::text_width(const litehtml::tchar_t* text, litehtml::uint_ptr hFont) {
  auto* font = reinterpret_cast<Font*>(hFont);
  if (!font || !text || !scratch_) return 0;
  selectFont(scratch_, this, font->family, font->slant, font->weight, font->size);
  cairo_text_extents_t te;
  coregraphics::cairoApi().text_extents(scratch_, text, &te);
  return static_cast<int>(std::lround(te.x_advance));
}

void PagePainter::draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr hFont,
                            litehtml::web_color color, const litehtml::position& pos) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  auto* font = reinterpret_cast<Font*>(hFont);
  if (!cr || !font || !text) return;
  // Save and restore keep this font and colour from leaking into the next item painted on the
  // shared context.
  coregraphics::cairoApi().save(cr);
  selectFont(cr, this, font->family, font->slant, font->weight, font->size);
  setColor(cr, color);
  // pos is the top left of the text box, while cairo draws from the baseline. With pos.y 100 and
  // ascent 20 the baseline is at 120, an underline starts at 122 and a strike-through at 113.
  coregraphics::cairoApi().move_to(cr, pos.x, pos.y + font->ascent);
  coregraphics::cairoApi().show_text(cr, text);
  if (font->decoration & litehtml::font_decoration_underline) {
    // Measured again at full precision on the target context, so the line is as long as the glyphs
    // just drawn and not the rounded layout width.
    cairo_text_extents_t te;
    coregraphics::cairoApi().text_extents(cr, text, &te);
    coregraphics::cairoApi().rectangle(cr, pos.x, pos.y + font->ascent + 2, te.x_advance, 1);
    coregraphics::cairoApi().fill(cr);
  }
  if (font->decoration & litehtml::font_decoration_linethrough) {
    cairo_text_extents_t te;
    coregraphics::cairoApi().text_extents(cr, text, &te);
    coregraphics::cairoApi().rectangle(cr, pos.x, pos.y + font->ascent * 0.65, te.x_advance, 1);
    coregraphics::cairoApi().fill(cr);
  }
  coregraphics::cairoApi().restore(cr);
}

void PagePainter::draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  if (!cr) return;
  coregraphics::cairoApi().save(cr);
  setColor(cr, marker.color);
  const auto& p = marker.pos;
  switch (marker.marker_type) {
    case litehtml::list_style_type_circle:
      // A stroke lies half on each side of its path, so the radius is cut by half a pixel: a
      // marker 6 wide gets radius 2.5, and its outer edge stays within the box at 3.
      coregraphics::cairoApi().arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0,
                                   p.width / 2.0 - 0.5, 0, 2 * M_PI);
      coregraphics::cairoApi().set_line_width(cr, 1);
      coregraphics::cairoApi().stroke(cr);
      break;
    case litehtml::list_style_type_square:
      coregraphics::cairoApi().rectangle(cr, p.x, p.y, p.width, p.height);
      coregraphics::cairoApi().fill(cr);
      break;
    case litehtml::list_style_type_none:
      break;
    // Any other type that reaches this switch is a filled disc as wide as the marker.
    default:
      coregraphics::cairoApi().arc(cr, p.x + p.width / 2.0, p.y + p.height / 2.0, p.width / 2.0, 0,
                                   2 * M_PI);
      coregraphics::cairoApi().fill(cr);
      break;
  }
  coregraphics::cairoApi().restore(cr);
}

// A base given by the caller, such as a style sheet's address, may itself be relative, so it is
// first resolved against the page's. A null or empty base means the page's own, and a null src
// counts as an empty one.
std::string PagePainter::resolve(const char* src, const char* base) const {
  std::string b = base && *base ? resolveUrl(baseUrl_, base) : baseUrl_;
  return resolveUrl(b, src ? src : "");
}

// Returns the decoded image for a resolved address, loading it on first request, or null if it
// cannot be shown. The pointer belongs to images_ and must not be freed by the caller.
PagePainter::Image* PagePainter::image(const std::string& url) {
  auto found = images_.find(url);
  if (found != images_.end()) return found->second.surface ? &found->second : nullptr;
  // The entry is created before anything can fail. A failed address therefore stays in the map
  // without a surface, and later requests return null at once instead of fetching it again on
  // every layout or repaint.
  Image& img = images_[url];
  if (url.empty() || !scratch_ || !fetch_ || !decoder_ || imageBytes_ >= kMaxImageBytes)
    return nullptr;
  std::optional<std::string> bytes = fetch_(url);
  if (!bytes) return nullptr;
  std::optional<WebImage> decoded = decoder_(*bytes);
  // 32767 is the largest side cairo's image surfaces accept. The pixel count must match the
  // dimensions exactly, because the row copy below relies on it and checks nothing further.
  if (!decoded || decoded->width <= 0 || decoded->height <= 0 || decoded->width > 32767 ||
      decoded->height > 32767 ||
      decoded->pixels.size() != static_cast<size_t>(decoded->width) * static_cast<size_t>(decoded->height))
    return nullptr;
  size_t size = decoded->pixels.size() * 4;
  // The budget is 67,108,864 bytes at 4 per pixel. A 4096 x 4096 image uses all of it and is
  // accepted if it comes first; after that the check above turns new addresses away before they
  // are fetched.
  if (imageBytes_ + size > kMaxImageBytes) return nullptr;
  imageBytes_ += size;
  img.surface = coregraphics::cairoApi().image_surface_create(CAIRO_FORMAT_ARGB32, decoded->width,
                                                              decoded->height);
  // Cairo reports failure through an error surface, not a null pointer. Clearing the field turns
  // the entry into a remembered failure.
  if (coregraphics::cairoApi().surface_status(img.surface) != CAIRO_STATUS_SUCCESS) {
    coregraphics::cairoApi().surface_destroy(img.surface);
    img.surface = nullptr;
    return nullptr;
  }
  // Cairo requires a flush before its pixels are touched directly and a dirty mark afterwards.
  // Rows are copied one by one because cairo chooses the stride while the source rows are packed.
  // Nothing is converted, so the decoder has to deliver cairo's ARGB32 layout.
  coregraphics::cairoApi().surface_flush(img.surface);
  uint8_t* data = coregraphics::cairoApi().image_surface_get_data(img.surface);
  int stride = coregraphics::cairoApi().image_surface_get_stride(img.surface);
  for (int y = 0; y < decoded->height; ++y)
    std::memcpy(data + static_cast<size_t>(y) * stride, decoded->pixels.data() + static_cast<size_t>(y) * decoded->width,
                static_cast<size_t>(decoded->width) * 4);
  coregraphics::cairoApi().surface_mark_dirty(img.surface);
  img.width = decoded->width;
  img.height = decoded->height;
  return &img;
}

// Fills the cache ahead of use; the result is dropped because sizing and painting look the image
// up again by the same resolved address.
void PagePainter::load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, bool) {
  image(resolve(src, baseurl));
}

void PagePainter::get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl, litehtml::size& sz) {
  // An image that cannot be loaded takes up no room: its size is 0 x 0.
  Image* img = image(resolve(src, baseurl));
  sz.width = img ? img->width : 0;
  sz.height = img ? img->height : 0;
}

void PagePainter::draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  if (!cr) return;
  coregraphics::cairoApi().save(cr);
  // The clip bounds everything below, so paint() can cover the whole clip. The colour goes first
  // and the image over it, letting the colour show through transparent pixels. The final restore
  // removes the clip.
  coregraphics::cairoApi().rectangle(cr, bg.clip_box.x, bg.clip_box.y, bg.clip_box.width,
                                     bg.clip_box.height);
  coregraphics::cairoApi().clip(cr);
  if (bg.color.alpha) {
    setColor(cr, bg.color);
    coregraphics::cairoApi().paint(cr);
  }
  if (!bg.image.empty()) {
    Image* img = image(resolve(bg.image.c_str(), bg.baseurl.c_str()));
    if (img && bg.image_size.width > 0 && bg.image_size.height > 0) {
      cairo_pattern_t* pattern = coregraphics::cairoApi().pattern_create_for_surface(img->surface);
      cairo_matrix_t m;
      // Cairo's pattern matrix maps page coordinates to image coordinates, so the natural
      // placement (scale, then move) is built first and inverted. Example: an image 100 wide shown
      // 50 wide at x 20 has scale 0.5; page x 45 maps to (45 - 20) / 0.5 = 50, the image's middle.
      coregraphics::cairoApi().matrix_init_translate(&m, bg.position_x, bg.position_y);
      coregraphics::cairoApi().matrix_scale(
          &m, static_cast<double>(bg.image_size.width) / img->width,
          static_cast<double>(bg.image_size.height) / img->height);
      coregraphics::cairoApi().matrix_invert(&m);
      coregraphics::cairoApi().pattern_set_matrix(pattern, &m);
      bool repeatX = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_x;
      bool repeatY = bg.repeat == litehtml::background_repeat_repeat || bg.repeat == litehtml::background_repeat_repeat_y;
      // Cairo repeats in both directions or not at all. For a single direction the rectangle below
      // confines the tiling to one row or column.
      coregraphics::cairoApi().pattern_set_extend(
          pattern, repeatX || repeatY ? CAIRO_EXTEND_REPEAT : CAIRO_EXTEND_NONE);
      coregraphics::cairoApi().set_source(cr, pattern);
      if (!repeatX || !repeatY) {
        // A repeating axis spans the clip box, the other just one image. With repeat-x, a clip box
        // 300 wide at x 0 and an image 20 high at y 10, the filled area is 300 x 20 at (0, 10).
        double x = repeatX ? bg.clip_box.x : bg.position_x;
        double w = repeatX ? bg.clip_box.width : bg.image_size.width;
        double y = repeatY ? bg.clip_box.y : bg.position_y;
        double h = repeatY ? bg.clip_box.height : bg.image_size.height;
        coregraphics::cairoApi().rectangle(cr, x, y, w, h);
        coregraphics::cairoApi().fill(cr);
      } else {
        coregraphics::cairoApi().paint(cr);
      }
      // Drops only this function's reference; the surface stays in images_ for the next paint.
      coregraphics::cairoApi().pattern_destroy(pattern);
    }
  }
  coregraphics::cairoApi().restore(cr);
}

// Each edge is a filled rectangle inside the box p, so every visible style comes out solid. Top
// and bottom run the full width and own the corners; left and right fit between them, so no corner
// is painted twice and translucent colours do not darken there.
void PagePainter::draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                               const litehtml::position& p, bool) {
  auto* cr = reinterpret_cast<cairo_t*>(hdc);
  if (!cr) return;
  auto visible = [](const litehtml::border& b) {
    return b.width > 0 && b.style != litehtml::border_style_none && b.style != litehtml::border_style_hidden &&
           b.color.alpha > 0;
  };
  coregraphics::cairoApi().save(cr);
  if (visible(borders.top)) {
    setColor(cr, borders.top.color);
    coregraphics::cairoApi().rectangle(cr, p.x, p.y, p.width, borders.top.width);
    coregraphics::cairoApi().fill(cr);
  }
  if (visible(borders.bottom)) {
    setColor(cr, borders.bottom.color);
    coregraphics::cairoApi().rectangle(cr, p.x, p.y + p.height - borders.bottom.width, p.width,
                                       borders.bottom.width);
    coregraphics::cairoApi().fill(cr);
  }
  if (visible(borders.left)) {
    setColor(cr, borders.left.color);
    // Example: for a box 100 high with a top border of 3 and a bottom one of 2, the sides start 3
    // below the top and are 95 high.
    coregraphics::cairoApi().rectangle(cr, p.x, p.y + borders.top.width, borders.left.width,
                                       p.height - borders.top.width - borders.bottom.width);
    coregraphics::cairoApi().fill(cr);
  }
  if (visible(borders.right)) {
    setColor(cr, borders.right.color);
    coregraphics::cairoApi().rectangle(cr, p.x + p.width - borders.right.width,
                                       p.y + borders.top.width, borders.right.width,
                                       p.height - borders.top.width - borders.bottom.width);
    coregraphics::cairoApi().fill(cr);
  }
  coregraphics::cairoApi().restore(cr);
}

// The new base may be relative to the current one. A null, empty or unresolvable value leaves the
// old base in place. Only later lookups are affected, as cached images are keyed by their full
// address.
void PagePainter::set_base_url(const litehtml::tchar_t* base_url) {
  if (base_url && *base_url) {
    std::string resolved = resolveUrl(baseUrl_, base_url);
    if (!resolved.empty()) baseUrl_ = resolved;
  }
}

// Only records the click; nothing is loaded here. Both fields are overwritten each time, so a link
// without a target clears an earlier new-window request. The target must be exactly "_blank", in
// lower case.
void PagePainter::on_anchor_click(const litehtml::tchar_t* url, const litehtml::element::ptr& el) {
  clicked_ = url ? url : "";
  const char* target = el ? el->get_attr("target") : nullptr;
  clickedNewWindow_ = target && std::strcmp(target, "_blank") == 0;
}

void PagePainter::transform_text(litehtml::tstring& text, litehtml::text_transform tt) {
  // ASCII casing only: enough for labels, and never changes byte lengths.
  for (char& c : text) {
    // Upper and lower case ASCII letters lie 32 apart: 'a' is 97 and 'A' is 65. The bytes of
    // multi-byte UTF-8 characters fall outside both ranges and pass unchanged.
    if (tt == litehtml::text_transform_uppercase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (tt == litehtml::text_transform_lowercase && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
}

// On success the sheet's text is returned and baseurl becomes the sheet's own address, so relative
// addresses inside it resolve from there and not from the page. If the address does not resolve or
// the fetch fails, both are left as they came in.
void PagePainter::import_css(litehtml::tstring& text, const litehtml::tstring& url, litehtml::tstring& baseurl) {
  std::string resolved = resolve(url.c_str(), baseurl.c_str());
  if (resolved.empty() || !fetch_) return;
  std::optional<std::string> bytes = fetch_(resolved);
  if (!bytes) return;
  text = *bytes;
  baseurl = resolved;
}

void PagePainter::set_clip(const litehtml::position&, const litehtml::border_radiuses&, bool, bool) {}
void PagePainter::del_clip() {}

// The viewport starts at the page origin and has the view's size.
void PagePainter::get_client_rect(litehtml::position& client) const {
  client = litehtml::position(0, 0, viewWidth_, viewHeight_);
}

void PagePainter::get_media_features(litehtml::media_features& media) const {
  media.type = litehtml::media_type_screen;
  // The device is reported as exactly the view's size, so width and device-width media queries
  // give the same answer.
  media.width = media.device_width = viewWidth_;
  media.height = media.device_height = viewHeight_;
  media.color = 8;
  media.monochrome = 0;
  media.color_index = 256;
  // At 96 dots per inch one CSS pixel is one device pixel.
  media.resolution = 96;
}

void PagePainter::get_language(litehtml::tstring& language, litehtml::tstring& culture) const {
  language = "en";
  culture = "";
}

// Default look of the tags, for pages whose own styles say nothing. The literal lives as long as
// the program and must not be freed. Margins in em follow the element's own font size: under a
// 16-pixel parent, h1 is 2em = 32 pixels and its 0.67em margins are about 21. The display values
// matter most, since they give tables, list items and blocks their layout roles and hide head
// content.
const char* masterStyleSheet() {
  return R"CSS(
html { display: block; }
head, style, script, title, meta, link, base, template { display: none; }
body { display: block; margin: 8px; }
p, div, section, article, header, footer, nav, aside, main, address, blockquote, figure, figcaption,
form, fieldset, hr, pre, dl, dd, dt, center { display: block; }
p, dl, blockquote, figure, pre { margin-top: 1em; margin-bottom: 1em; }
blockquote, figure { margin-left: 40px; margin-right: 40px; }
dd { margin-left: 40px; }
h1, h2, h3, h4, h5, h6 { display: block; font-weight: bold; }
h1 { font-size: 2em; margin-top: 0.67em; margin-bottom: 0.67em; }
h2 { font-size: 1.5em; margin-top: 0.83em; margin-bottom: 0.83em; }
h3 { font-size: 1.17em; margin-top: 1em; margin-bottom: 1em; }
h4 { margin-top: 1.33em; margin-bottom: 1.33em; }
h5 { font-size: 0.83em; margin-top: 1.67em; margin-bottom: 1.67em; }
h6 { font-size: 0.67em; margin-top: 2.33em; margin-bottom: 2.33em; }
b, strong, th { font-weight: bold; }
i, em, cite, var, dfn, address { font-style: italic; }
u, ins { text-decoration: underline; }
s, strike, del { text-decoration: line-through; }
pre, code, kbd, samp, tt { font-family: monospace; }
pre { white-space: pre; }
small { font-size: smaller; }
big { font-size: larger; }
sub { vertical-align: sub; font-size: smaller; }
sup { vertical-align: super; font-size: smaller; }
center { text-align: center; }
a:link, a { color: #0000ee; text-decoration: underline; cursor: pointer; }
ul, ol, menu, dir { display: block; margin-top: 1em; margin-bottom: 1em; padding-left: 40px; }
ul { list-style-type: disc; }
ol { list-style-type: decimal; }
ul ul, ol ul { list-style-type: circle; margin-top: 0; margin-bottom: 0; }
li { display: list-item; }
hr { border-style: inset; border-width: 1px; border-color: #808080; margin-top: 0.5em; margin-bottom: 0.5em; }
table { display: table; border-collapse: separate; border-spacing: 2px; }
thead { display: table-header-group; vertical-align: middle; }
tbody { display: table-row-group; vertical-align: middle; }
tfoot { display: table-footer-group; vertical-align: middle; }
tr { display: table-row; vertical-align: inherit; }
td, th { display: table-cell; vertical-align: inherit; padding: 1px; }
th { text-align: center; }
caption { display: table-caption; text-align: center; }
img { display: inline-block; }
)CSS";
}

}  // namespace tq::standin::webkit
