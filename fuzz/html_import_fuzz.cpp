// HTML text import on arbitrary bytes: setText with the Html flag, at movie
// versions 5 to 12, with condensed white space and Multiline on and off,
// over the fixed-metric renderer. The first byte picks the settings; the
// rest is the text (cut at its first NUL, as a script string would be).
//
// Rules: the import never fails to finish, the field's length equals the sum
// of its line counts, and every line but the last ends in at most one line
// end, which is its last cell.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "gc/collector/collector.h"
#include "gc/collector/enter_scope.h"
#include "gc/heap/page_heap.h"
#include "text/fields/rich_edit.h"
#include "text/fields/set_text.h"
#include "text/fields/text_renderer.h"

using namespace tq;
using namespace tq::text;

namespace {

class FuzzHost final : public RichEditHost {
 public:
  uint32_t movieVersion() override { return version; }
  bool mayLoadImage(const char*) override { return acceptImages; }
  uint32_t version = 12;
  bool acceptImages = true;
};

struct Env {
  Env() {
    heapInit(HeapConfig());
    collector = new Collector();
    scope = new CollectorEnterScope(collector);
  }
  Collector* collector;
  CollectorEnterScope* scope;
  FixedMetricRenderer renderer{10 * 64, 8, 2, 12};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Env* env = new Env();
  if (size < 1) return 0;
  const uint8_t settings = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.c_str();

  FuzzHost host;
  host.version = 5 + (settings & 7) + ((settings >> 7) & 1);  // 5..12
  host.acceptImages = (settings >> 5) & 1;
  {
    GCRoot<RichEdit> root(env->collector, new (env->collector) RichEdit(&host, &env->renderer));
    RichEdit* edit = root.get();
    edit->flags = kEditHtml | (((settings >> 3) & 1) ? kEditMultiline : 0) | (((settings >> 6) & 1) ? kEditWordWrap : 0);
    edit->condenseWhite = (settings >> 4) & 1;
    std::vector<EmbeddedObject> objects;
    SetTextOptions options;
    options.objects = &objects;
    fuzz::check(setText(*edit, text.c_str(), true, options));
    int64_t sum = 0;
    for (int32_t i = 0; i < edit->lineCount(); ++i) {
      ELine* l = edit->line(i);
      sum += l->count;
      for (int32_t k = 0; k + 1 < l->count; ++k) fuzz::check(!isParagraphEnd(l->cells[k].ch));
      if (i + 1 < edit->lineCount()) fuzz::check(l->endsParagraph());
    }
    fuzz::check(sum == edit->length());
    fuzz::check(objects.size() <= size_t(edit->length()));
    // A second set replaces everything.
    fuzz::check(setText(*edit, "x", true, options));
    fuzz::check(edit->length() == 1);
  }
  // The field is collected memory: free it (and its native lines) now.
  env->collector->collect(false);
  return 0;
}
