// Page markup made safe for layout: parsed once by gumbo, then written back
// without scripts, with elements nested deeper than the limit cut off (the
// layout engine recurses per level), and with the title taken out.
#include "standin/webkit/page_markup.h"

#include <gumbo.h>

#include <cstring>

namespace tq::standin::webkit {

namespace {

// Tags whose end tag may be left out or that have none: a naive count of
// open tags must not grow with them.
bool opensNoLevel(const char* name, size_t n) {
  static const char* const kTags[] = {"p",     "li",    "td",   "th",    "tr",    "dt",   "dd",   "option",
                                      "tbody", "thead", "tfoot", "colgroup", "br",  "img",  "hr",   "input",
                                      "meta",  "link",  "area", "base",  "col",   "embed", "param", "source",
                                      "track", "wbr",   "optgroup", "rb", "rt",   "rp",   "caption"};
  for (const char* t : kTags)
    if (std::strlen(t) == n && strncasecmp(t, name, n) == 0) return true;
  return false;
}

// Far above any page's real depth: only markup this deep by the naive count
// is cut before gumbo sees it, whose tree walk recurses too.
constexpr int kNaiveDepthLimit = 16 * kMaxDepth;

std::string precut(const std::string& html) {
  int depth = 0;
  for (size_t i = 0; i + 1 < html.size(); ++i) {
    if (html[i] != '<') continue;
    bool closing = html[i + 1] == '/';
    size_t s = i + (closing ? 2 : 1);
    size_t e = s;
    while (e < html.size() && (isalnum(static_cast<unsigned char>(html[e])) || html[e] == '-')) ++e;
    if (e == s) continue;
    if (opensNoLevel(html.data() + s, e - s)) continue;
    size_t gt = html.find('>', e);
    if (gt != std::string::npos && gt > 0 && html[gt - 1] == '/') continue;
    depth += closing ? -1 : 1;
    if (depth < 0) depth = 0;
    if (depth > kNaiveDepthLimit) return html.substr(0, i);
  }
  return html;
}

void escapeText(const char* text, std::string& out, bool attribute) {
  for (const char* p = text; *p; ++p) {
    switch (*p) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"':
        if (attribute) {
          out += "&quot;";
          break;
        }
        [[fallthrough]];
      default: out += *p;
    }
  }
}

const char* tagName(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  return nullptr;
}

bool isVoid(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_BR: case GUMBO_TAG_IMG: case GUMBO_TAG_HR: case GUMBO_TAG_INPUT: case GUMBO_TAG_META:
    case GUMBO_TAG_LINK: case GUMBO_TAG_AREA: case GUMBO_TAG_BASE: case GUMBO_TAG_COL: case GUMBO_TAG_EMBED:
    case GUMBO_TAG_PARAM: case GUMBO_TAG_SOURCE: case GUMBO_TAG_TRACK: case GUMBO_TAG_WBR:
      return true;
    default:
      return false;
  }
}

// The parts of a table's structure: inside tables nested deeper than
// kMaxTableDepth they are written as plain blocks.
bool isTablePart(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_TABLE: case GUMBO_TAG_CAPTION: case GUMBO_TAG_COLGROUP: case GUMBO_TAG_COL:
    case GUMBO_TAG_THEAD: case GUMBO_TAG_TBODY: case GUMBO_TAG_TFOOT: case GUMBO_TAG_TR: case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      return true;
    default:
      return false;
  }
}

// Writes the tree iteratively (an explicit stack), so no depth of the parsed
// tree reaches the C++ stack.
void writeTree(const GumboNode* root, std::string& out, std::string& title) {
  struct Frame {
    const GumboNode* node;
    unsigned next;
    int depth;
    int tables;     // tables open around the node's children
    bool flattened; // a table part not written (its content is)
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0, 0, 0, false});
  bool flattened = false;  // set by open for the element it wrote
  auto open = [&](const GumboNode* node, int depth, int tables) -> bool {
    flattened = false;
    if (node->type == GUMBO_NODE_TEXT || node->type == GUMBO_NODE_WHITESPACE || node->type == GUMBO_NODE_CDATA) {
      const GumboNode* parent = node->parent;
      bool raw = parent && parent->type == GUMBO_NODE_ELEMENT && parent->v.element.tag == GUMBO_TAG_STYLE;
      if (parent && parent->type == GUMBO_NODE_ELEMENT && parent->v.element.tag == GUMBO_TAG_TITLE) {
        if (title.size() < 4096) title += node->v.text.text;
        return false;
      }
      if (raw) out += node->v.text.text;
      else escapeText(node->v.text.text, out, false);
      return false;
    }
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_TEMPLATE) return false;
    const GumboElement& el = node->v.element;
    if (el.tag == GUMBO_TAG_SCRIPT || el.tag == GUMBO_TAG_NOSCRIPT || el.tag == GUMBO_TAG_TEMPLATE) return false;
    const char* name = tagName(el);
    if (!name || depth > kMaxDepth) return false;
    if (el.tag == GUMBO_TAG_TITLE) return true;  // its text goes to the title
    // The layout library lays a table's content out several times over, so
    // each level of nesting multiplies the work of everything inside (20
    // levels took over a minute, and blocks in their place nest no
    // cheaper): the parts of tables nested deeper than the limit are not
    // written, their content is, cells apart by a space, rows by a break.
    if (isTablePart(el.tag) && tables + (el.tag == GUMBO_TAG_TABLE) > kMaxTableDepth) {
      if (el.tag == GUMBO_TAG_COL || el.tag == GUMBO_TAG_COLGROUP) return false;  // no content of their own
      flattened = true;
      return true;
    }
    out += '<';
    out += name;
    for (unsigned i = 0; i < el.attributes.length; ++i) {
      auto* a = static_cast<const GumboAttribute*>(el.attributes.data[i]);
      // Handlers would be script: there is none to run them.
      if (strncasecmp(a->name, "on", 2) == 0) continue;
      out += ' ';
      out += a->name;
      out += "=\"";
      escapeText(a->value, out, true);
      out += '"';
    }
    out += '>';
    return !isVoid(el.tag);
  };
  auto close = [&](const Frame& f) {
    const GumboElement& el = f.node->v.element;
    if (el.tag == GUMBO_TAG_TITLE) return;
    if (f.flattened) {
      if (el.tag == GUMBO_TAG_TD || el.tag == GUMBO_TAG_TH) out += ' ';
      if (el.tag == GUMBO_TAG_TR || el.tag == GUMBO_TAG_CAPTION) out += "<br>";
      return;
    }
    out += "</";
    out += tagName(el);
    out += '>';
  };
  // The document node itself writes nothing.
  while (!stack.empty()) {
    Frame& f = stack.back();
    const GumboVector* children = nullptr;
    if (f.node->type == GUMBO_NODE_DOCUMENT) children = &f.node->v.document.children;
    else children = &f.node->v.element.children;
    if (f.next < children->length) {
      auto* child = static_cast<const GumboNode*>(children->data[f.next++]);
      const int depth = f.depth + 1;
      const int tables = f.tables;
      if (open(child, depth, tables)) {
        const bool table = child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_TABLE;
        stack.push_back({child, 0, depth, tables + (table ? 1 : 0), flattened});
      }
      continue;
    }
    if (f.node->type != GUMBO_NODE_DOCUMENT) close(f);
    stack.pop_back();
  }
}

}  // namespace

SafeMarkup makeSafeMarkup(const std::string& html) {
  SafeMarkup result;
  std::string text = precut(html);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
  if (!output) return result;
  result.html.reserve(text.size() + 64);
  writeTree(output->document, result.html, result.title);
  gumbo_destroy_output(&options, output);
  return result;
}

}  // namespace tq::standin::webkit
