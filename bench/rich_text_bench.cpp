// Rich text of text fields: setting 100 KB of Latin text into a field that
// wraps at 300 pixels in DejaVu Sans 12 px (shaped by the layout engine),
// beside Pango's pango_layout_set_text over the same text, width, font and
// size followed by the line count (the peer, when pangoft2 is installed);
// one character typed mid-way into a text of 1,000 wrapped lines, which
// reflows one paragraph; a key and a delete through the editing layer
// in fields of 64 KB, 1 MB and 4 MB; caret and word moves beside
// GtkTextBuffer's iterators and the HTML export beside libxml2's
// serializer (when installed); a paragraph re-laid out with and without
// inline images.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#if defined(TQ_HAVE_PANGO)
#include <pango/pangoft2.h>
#endif
#if defined(TQ_HAVE_GTK)
#include <gtk/gtk.h>
#endif
#if defined(TQ_HAVE_LIBXML2)
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#endif

#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/collector/gc_object.h"
#include "gc/heap/page_heap.h"
#include "text/fields/device_text_renderer.h"
#include "text/fields/edit_commands.h"
#include "text/fields/embedded_object.h"
#include "text/fields/rich_edit.h"
#include "text/fields/set_text.h"
#include "text/fields/text_edit.h"

namespace bench_rich_text {

namespace {

using namespace tq;
using namespace tq::text;

struct SystemAllocator final : fonts::EngineAllocator {
  void* allocate(size_t size) override { return std::malloc(size == 0 ? 1 : size); }
  void* reallocate(void* block, size_t size) override { return std::realloc(block, size == 0 ? 1 : size); }
  void release(void* block) override { std::free(block); }
};

// Words of 2 to 9 letters, a paragraph end about every 400 characters.
std::u16string latinText(size_t bytes) {
  std::mt19937 rng(7);
  std::u16string s;
  size_t sinceBreak = 0;
  while (s.size() < bytes) {
    int n = 2 + int(rng() % 8);
    for (int i = 0; i < n; ++i) s += char16_t(u'a' + rng() % 26);
    sinceBreak += size_t(n) + 1;
    if (sinceBreak > 400) {
      s += u'\r';
      sinceBreak = 0;
    } else {
      s += rng() % 9 == 0 ? u',' : u' ';
      if (s.back() == u',') s += u' ';
    }
  }
  return s;
}

std::string toUtf8(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c == u'\r' ? '\n' : char(c);  // ASCII only
  return out;
}

struct Field {
  Field() {
    if (!processHeap()) {
      HeapConfig config;
      heapInit(config);
    }
    collector = std::make_unique<Collector>(CollectorConfig());
    scope = std::make_unique<CollectorEnterScope>(collector.get());
    fonts::EngineErrorCode e = 0;
    catalog = fonts::createDeviceFontCatalog(&alloc, &e);
    renderer = std::make_unique<DeviceTextRenderer>(&alloc, catalog, nullptr);
    root = std::make_unique<GCRoot<RichEdit>>(collector.get(), new (collector.get()) RichEdit(&host, renderer.get()));
    RichEdit* edit = root->get();
    edit->format.init("DejaVu Sans", -240, kCharKerning, 0xFF000000u, 10);
    edit->bounds[0] = 0;
    edit->bounds[1] = 300;
    edit->bounds[2] = 0;
    edit->bounds[3] = 400;
    edit->flags = kEditWordWrap | kEditMultiline;
  }
  ~Field() {
    root.reset();
    renderer.reset();
    fonts::destroyDeviceFontCatalog(catalog);
    scope.reset();
    collector.reset();
  }
  RichEdit* edit() { return root->get(); }
  // Accepts img tags (the default host refuses them).
  struct ImageHost final : RichEditHost {
    bool mayLoadImage(const char*) override { return true; }
  } host;
  SystemAllocator alloc;
  fonts::DeviceFontCatalog* catalog = nullptr;
  std::unique_ptr<DeviceTextRenderer> renderer;
  std::unique_ptr<Collector> collector;
  std::unique_ptr<CollectorEnterScope> scope;
  std::unique_ptr<GCRoot<RichEdit>> root;
};

void BM_RichTextSetText100K(benchmark::State& state) {
  const std::u16string text = latinText(100 * 1024);
  Field field;
  int32_t lines = 0;
  for (auto _ : state) {
    field.edit()->replaceAllText(text.data(), int32_t(text.size()));
    lines = field.edit()->lineCount();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = lines;
}
BENCHMARK(BM_RichTextSetText100K)->Unit(benchmark::kMillisecond);

#if defined(TQ_HAVE_PANGO)
void BM_PangoSetText100K(benchmark::State& state) {
  const std::string text = toUtf8(latinText(100 * 1024));
  PangoFontMap* map = pango_ft2_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
  int lines = 0;
  for (auto _ : state) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_width(layout, 300 * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_text(layout, text.data(), int(text.size()));
    lines = pango_layout_get_line_count(layout);
    benchmark::DoNotOptimize(lines);
    g_object_unref(layout);
  }
  state.counters["lines"] = lines;
  pango_font_description_free(desc);
  g_object_unref(context);
  g_object_unref(map);
}
BENCHMARK(BM_PangoSetText100K)->Unit(benchmark::kMillisecond);
#endif

// HTML of 100 KB with a tag every 20 characters (bold on, bold off), line
// ends as LF; the same markup for both sides.
std::string taggedText(size_t bytes) {
  const std::string plain = toUtf8(latinText(bytes));
  std::string out;
  bool bold = false;
  for (size_t i = 0; i < plain.size(); i += 20) {
    out += bold ? "</b>" : "<b>";
    bold = !bold;
    out.append(plain, i, 20);
  }
  if (bold) out += "</b>";
  return out;
}

void BM_RichTextHtmlText100K(benchmark::State& state) {
  const std::string html = taggedText(100 * 1024);
  Field field;
  field.edit()->flags |= kEditHtml;
  int32_t lines = 0;
  for (auto _ : state) {
    setText(*field.edit(), html.c_str(), true);
    lines = field.edit()->lineCount();
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = lines;
}
BENCHMARK(BM_RichTextHtmlText100K)->Unit(benchmark::kMillisecond);

#if defined(TQ_HAVE_PANGO)
void BM_PangoSetMarkup100K(benchmark::State& state) {
  const std::string html = taggedText(100 * 1024);
  PangoFontMap* map = pango_ft2_font_map_new();
  PangoContext* context = pango_font_map_create_context(map);
  PangoFontDescription* desc = pango_font_description_from_string("DejaVu Sans");
  pango_font_description_set_absolute_size(desc, 12 * PANGO_SCALE);
  int lines = 0;
  for (auto _ : state) {
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, desc);
    pango_layout_set_width(layout, 300 * PANGO_SCALE);
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
    pango_layout_set_markup(layout, html.data(), int(html.size()));
    lines = pango_layout_get_line_count(layout);
    benchmark::DoNotOptimize(lines);
    g_object_unref(layout);
  }
  pango_font_description_free(desc);
  g_object_unref(context);
  g_object_unref(map);
  state.counters["lines"] = lines;
}
BENCHMARK(BM_PangoSetMarkup100K)->Unit(benchmark::kMillisecond);
#endif

// One character typed in the middle of a 1,000-line text and deleted again
// outside the timing: the paragraph holding it is laid out again.
void BM_RichTextTypeOneCharacter(benchmark::State& state) {
  Field field;
  RichEdit* edit = field.edit();
  std::u16string text = latinText(60 * 1024);
  edit->replaceAllText(text.data(), int32_t(text.size()));
  while (edit->lineCount() > 1000) edit->removeLines(edit->lineCount() - 1, edit->lineCount() - 1);
  edit->relayoutFrom(0, 0);
  const int32_t middle = edit->firstIndexOfLine(edit->lineCount() / 2) + 3;
  for (auto _ : state) {
    edit->insertUnitsAt(middle, u"x", 1);
    state.PauseTiming();
    LinePosition p = edit->lineOfIndex(middle);
    edit->removeCells(p.line, p.offset, 1);
    edit->relayoutParagraphAt(p.line);
    state.ResumeTiming();
  }
  state.counters["lines"] = edit->lineCount();
}
BENCHMARK(BM_RichTextTypeOneCharacter)->Unit(benchmark::kMicrosecond);

// Editing a large multiline field through the editing layer: one key typed
// at the middle of the text (and deleted again outside the timing), and one
// character deleted there (typed back outside the timing), at 64 KB, 1 MB
// and 4 MB of text. The reflow after an edit stops at the first paragraph
// the edit left as it was, so the cost is the edited paragraph's, whatever
// the text's length.
struct EditedField {
  explicit EditedField(size_t bytes) {
    const std::u16string text = latinText(bytes);
    field.edit()->replaceAllText(text.data(), int32_t(text.size()));
    middle = int64_t(text.size() / 2);
  }
  Field field;
  int64_t middle = 0;
};

void BM_RichTextKeyInLargeField(benchmark::State& state) {
  EditedField f(size_t(state.range(0)) * 1024);
  RichEdit& edit = *f.field.edit();
  for (auto _ : state) {
    setSelection(edit, f.middle, f.middle, true, false);
    insertText(edit, u"x", 1, true, true);
    state.PauseTiming();
    deleteRange(edit, f.middle, f.middle + 1);
    state.ResumeTiming();
  }
  state.counters["lines"] = edit.lineCount();
}
BENCHMARK(BM_RichTextKeyInLargeField)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_RichTextDeleteInLargeField(benchmark::State& state) {
  EditedField f(size_t(state.range(0)) * 1024);
  RichEdit& edit = *f.field.edit();
  std::u16string removed(1, u'\0');
  for (auto _ : state) {
    state.PauseTiming();
    ECharCell cell{};
    edit.cellAt(f.middle, &cell);
    removed[0] = cell.ch;
    state.ResumeTiming();
    deleteRange(edit, f.middle, f.middle + 1);
    state.PauseTiming();
    setSelection(edit, f.middle, f.middle, true, false);
    insertText(edit, removed.data(), 1, false, true);
    state.ResumeTiming();
  }
  state.counters["lines"] = edit.lineCount();
}
BENCHMARK(BM_RichTextDeleteInLargeField)->Arg(64)->Arg(1024)->Arg(4096)->Unit(benchmark::kMicrosecond);

// A 300-word paragraph laid out again from its first line, with 20
// inline images (40 x 30 pixels, alternately floating left and right, one
// every 15 words) and without them: the flow round images against plain
// wrapping. Arg 1: with the images.
void BM_RichTextRelayoutParagraphWithImages(benchmark::State& state) {
  Field field;
  RichEdit& edit = *field.edit();
  edit.flags |= kEditHtml;
  // Layout units are pixels, as in a field script makes.
  edit.toPixelsX = edit.toPixelsY = 1.0 / 20.0;
  edit.bounds[3] = 4000;
  std::mt19937 rng(11);
  std::string html;
  for (int w = 0; w < 300; ++w) {
    if (state.range(0) && w % 15 == 0)
      html += std::string("<img src='p") + std::to_string(w) + ".png' width='40' height='30' align='" +
              (w % 30 == 0 ? "left" : "right") + "'>";
    const int n = 2 + int(rng() % 8);
    for (int i = 0; i < n; ++i) html += char('a' + rng() % 26);
    html += ' ';
  }
  setText(edit, html.c_str(), true);
  int64_t images = 0;
  for (auto _ : state) {
    edit.clearFloatIndents();
    edit.relayoutFrom(0, 0);
    benchmark::DoNotOptimize(edit.lineCount());
  }
  images = embeddedObjectCount(edit);
  state.counters["lines"] = edit.lineCount();
  state.counters["images"] = double(images);
}
BENCHMARK(BM_RichTextRelayoutParagraphWithImages)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 10^4 caret moves over 100 KB, 5,000 by character then 5,000 by word
// from the start (back to the start at the end), against GtkTextBuffer's
// iterator moves over the same text (cursor positions, then word ends).
constexpr int kCaretMoves = 5000;

void BM_RichTextCaretAndWordMoves100K(benchmark::State& state) {
  const std::u16string text = latinText(100 * 1024);
  Field field;
  RichEdit& edit = *field.edit();
  edit.replaceAllText(text.data(), int32_t(text.size()));
  int64_t at = 0;
  for (auto _ : state) {
    setSelection(edit, 0, 0, true, false);
    for (int i = 0; i < kCaretMoves; ++i) moveRight(edit, false, false);
    for (int i = 0; i < kCaretMoves; ++i) moveRight(edit, true, false);
    at = edit.selectionEnd;
    benchmark::DoNotOptimize(at);
  }
  state.counters["caret"] = double(at);
}
BENCHMARK(BM_RichTextCaretAndWordMoves100K)->Unit(benchmark::kMicrosecond);

#if defined(TQ_HAVE_GTK)
void BM_GtkTextIterMoves100K(benchmark::State& state) {
  const std::string text = toUtf8(latinText(100 * 1024));
  GtkTextBuffer* buffer = gtk_text_buffer_new(nullptr);
  gtk_text_buffer_set_text(buffer, text.data(), int(text.size()));
  int at = 0;
  for (auto _ : state) {
    GtkTextIter iter;
    gtk_text_buffer_get_start_iter(buffer, &iter);
    for (int i = 0; i < kCaretMoves; ++i) gtk_text_iter_forward_cursor_position(&iter);
    for (int i = 0; i < kCaretMoves; ++i) gtk_text_iter_forward_word_end(&iter);
    gtk_text_buffer_place_cursor(buffer, &iter);
    at = gtk_text_iter_get_offset(&iter);
    benchmark::DoNotOptimize(at);
  }
  state.counters["caret"] = at;
  g_object_unref(buffer);
}
BENCHMARK(BM_GtkTextIterMoves100K)->Unit(benchmark::kMicrosecond);
#endif

// 100 KB of styled HTML (bold, italic and coloured runs in paragraphs)
// written out again: the field's export against libxml2's HTML
// serializer over a document parsed from the same markup.
std::string styledHtml(size_t bytes) {
  std::mt19937 rng(5);
  std::string s;
  while (s.size() < bytes) {
    s += "<p>";
    for (int w = 0; w < 60; ++w) {
      std::string word;
      const int n = 2 + int(rng() % 8);
      for (int i = 0; i < n; ++i) word += char('a' + rng() % 26);
      switch (rng() % 6) {
        case 0: s += "<b>" + word + "</b> "; break;
        case 1: s += "<i>" + word + "</i> "; break;
        case 2: s += "<font color='#" + std::to_string(100000 + rng() % 800000) + "'>" + word + "</font> "; break;
        default: s += word + " ";
      }
    }
    s += "</p>";
  }
  return s;
}

void BM_RichTextExportStyledHtml100K(benchmark::State& state) {
  const std::string html = styledHtml(100 * 1024);
  Field field;
  RichEdit& edit = *field.edit();
  edit.flags |= kEditHtml;
  setText(edit, html.c_str(), true);
  size_t out = 0;
  for (auto _ : state) {
    const std::string written = exportHtml(edit, 0, edit.length());
    out = written.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = double(out);
}
BENCHMARK(BM_RichTextExportStyledHtml100K)->Unit(benchmark::kMicrosecond);

#if defined(TQ_HAVE_LIBXML2)
void BM_Libxml2HtmlDump100K(benchmark::State& state) {
  const std::string html = "<html><body>" + styledHtml(100 * 1024) + "</body></html>";
  htmlDocPtr doc = htmlReadMemory(html.data(), int(html.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
  int out = 0;
  for (auto _ : state) {
    xmlChar* written = nullptr;
    htmlDocDumpMemory(doc, &written, &out);
    xmlFree(written);
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = out;
  xmlFreeDoc(doc);
}
BENCHMARK(BM_Libxml2HtmlDump100K)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace

}  // namespace bench_rich_text
