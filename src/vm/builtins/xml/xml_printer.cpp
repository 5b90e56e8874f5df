#include "vm/builtins/xml/xml_printer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gc/lists/managed_lists.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

// Longest text the printer makes (code units).
constexpr size_t kMaxPrintedUnits = size_t(1) << 30;

String* prefixOf(const Namespace* ns) {
  Atom p = ns->prefix();
  return atomIsString(p) ? static_cast<String*>(atomPointer(p)) : nullptr;
}

bool emptyUri(const Namespace* ns) { return !ns->uri() || ns->uri()->isEmpty(); }

std::u16string keyOf(const String* s) {
  std::u16string k;
  if (!s) return k;
  k.reserve(size_t(s->length()));
  for (int32_t i = 0; i < s->length(); ++i) k.push_back(char16_t(s->charCodeAt(i)));
  return k;
}

bool sameString(const String* a, const String* b) {
  if (a == b) return true;
  return a && b && a->equals(b);
}

// The printed text, built in chunks so it is never moved while it grows:
// 8-bit while every unit is Latin-1, 16-bit from the first wider unit on
// (the units so far are widened once). The result String is made at its
// exact size and the chunks copied into it: one copy of the text in all.
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  size_t size() const { return done_ + current(); }

  void push(char16_t u) {
    if (wide_) {
      if (p16_ == e16_) nextChunk(1);
      *p16_++ = u;
    } else if (u <= 0xFF) {
      if (p8_ == e8_) nextChunk(1);
      *p8_++ = uint8_t(u);
    } else {
      widen();
      push(u);
    }
  }
  // ASCII literals.
  void operator+=(const char* lit) {
    for (; *lit; ++lit) push(char16_t(*lit));
  }
  void append(size_t count, char16_t u) {
    while (count) {
      if (wide_) {
        if (p16_ == e16_) nextChunk(count);
        size_t k = std::min(count, size_t(e16_ - p16_));
        std::fill_n(p16_, k, u);
        p16_ += k;
        count -= k;
      } else if (u <= 0xFF) {
        if (p8_ == e8_) nextChunk(count);
        size_t k = std::min(count, size_t(e8_ - p8_));
        std::memset(p8_, int(u), k);
        p8_ += k;
        count -= k;
      } else {
        widen();
      }
    }
  }
  void append(const uint8_t* b, const uint8_t* e) {
    while (b < e) {
      size_t n = size_t(e - b);
      if (wide_) {
        if (p16_ == e16_) nextChunk(n);
        size_t k = std::min(n, size_t(e16_ - p16_));
        for (size_t i = 0; i < k; ++i) p16_[i] = char16_t(b[i]);
        p16_ += k;
        b += k;
      } else {
        if (p8_ == e8_) nextChunk(n);
        size_t k = std::min(n, size_t(e8_ - p8_));
        std::memcpy(p8_, b, k);
        p8_ += k;
        b += k;
      }
    }
  }
  void append(const char16_t* b, const char16_t* e) {
    while (b < e) {
      size_t n = size_t(e - b);
      if (wide_) {
        if (p16_ == e16_) nextChunk(n);
        size_t k = std::min(n, size_t(e16_ - p16_));
        std::memcpy(p16_, b, k * sizeof(char16_t));
        p16_ += k;
        b += k;
      } else {
        if (p8_ == e8_) nextChunk(n);
        size_t k = std::min(n, size_t(e8_ - p8_));
        size_t i = 0;
        for (; i < k && b[i] <= 0xFF; ++i) p8_[i] = uint8_t(b[i]);
        p8_ += i;
        b += i;
        if (i < k) widen();
      }
    }
  }
  void append(const char16_t* b, size_t count) { append(b, b + count); }

  String* finish(StringCore* core) {
    seal();
    if (chunks_.size() <= 1) {
      // Short texts: the makers share the empty and one-unit strings.
      const void* d = chunks_.empty() ? static_cast<const void*>("") : chunks_[0].data.get();
      int32_t n = chunks_.empty() ? 0 : int32_t(chunks_[0].used);
      if (wide_) return String::createUTF16(core, static_cast<const char16_t*>(d), n, 1);
      return String::createLatin1(core, static_cast<const char*>(d), n);
    }
    int32_t width = wide_ ? 1 : 0;
    String* s = String::createDynamic(core->collector(), nullptr, int32_t(size()), width, false, 0);
    auto* to = const_cast<uint8_t*>(wide_ ? reinterpret_cast<const uint8_t*>(s->chars16())
                                          : s->chars8());
    for (const Chunk& c : chunks_) {
      size_t bytes = c.used << width;
      std::memcpy(to, c.data.get(), bytes);
      to += bytes;
    }
    return s;
  }

 private:
  struct Chunk {
    std::unique_ptr<unsigned char[]> data;
    size_t used;  // units
  };
  // Chunks grow from a few hundred units to kMaxChunkBytes, so a short text
  // costs one small block and a long one no block big enough to be mapped
  // afresh on every print.
  static constexpr size_t kFirstChunkBytes = 512;
  static constexpr size_t kMaxChunkBytes = 64 * 1024;

  // Units written into the current chunk.
  size_t current() const { return wide_ ? size_t(p16_ - b16_) : size_t(p8_ - b8_); }

  // Records the current chunk's count.
  void seal() {
    if (!chunks_.empty()) chunks_.back().used = current();
  }

  // A fresh current chunk with room for at least one unit (`want`, the
  // pending count, may make it larger).
  void nextChunk(size_t want) {
    if (!chunks_.empty()) {
      seal();
      done_ += chunks_.back().used;
    }
    size_t unit = wide_ ? 2 : 1;
    size_t bytes = chunks_.empty() ? kFirstChunkBytes : std::min(kMaxChunkBytes, chunkBytes_ * 2);
    bytes = std::max(bytes, std::min(kMaxChunkBytes, want * unit));
    chunkBytes_ = bytes;
    chunks_.push_back(Chunk{std::unique_ptr<unsigned char[]>(new unsigned char[bytes]), 0});
    unsigned char* d = chunks_.back().data.get();
    if (wide_) {
      b16_ = p16_ = reinterpret_cast<char16_t*>(d);
      e16_ = b16_ + bytes / 2;
    } else {
      b8_ = p8_ = d;
      e8_ = d + bytes;
    }
  }

  // From 8-bit to 16-bit: every chunk so far is widened (same capacity in
  // units); the last stays current.
  void widen() {
    if (chunks_.empty()) {
      wide_ = true;
      return;
    }
    seal();
    size_t lastCap = size_t(e8_ - b8_);
    for (Chunk& c : chunks_) {
      size_t cap = &c == &chunks_.back() ? lastCap : c.used;
      std::unique_ptr<unsigned char[]> w(new unsigned char[cap * 2]);
      auto* to = reinterpret_cast<char16_t*>(w.get());
      for (size_t i = 0; i < c.used; ++i) to[i] = char16_t(c.data[i]);
      c.data = std::move(w);
    }
    wide_ = true;
    Chunk& last = chunks_.back();
    b16_ = reinterpret_cast<char16_t*>(last.data.get());
    p16_ = b16_ + last.used;
    e16_ = b16_ + lastCap;
    chunkBytes_ = lastCap * 2;
    b8_ = p8_ = e8_ = nullptr;
  }

  bool wide_ = false;
  std::vector<Chunk> chunks_;
  size_t done_ = 0;  // units in the chunks before the current one
  size_t chunkBytes_ = 0;
  uint8_t* b8_ = nullptr;
  uint8_t* p8_ = nullptr;
  uint8_t* e8_ = nullptr;
  char16_t* b16_ = nullptr;
  char16_t* p16_ = nullptr;
  char16_t* e16_ = nullptr;
};

// The escape of a unit, or null when it is copied.
constexpr const char* escapeOf(uint32_t c, bool attribute) {
  switch (c) {
    case 0:
      return "&#x0;";
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return attribute ? nullptr : "&gt;";
    case '"':
      return attribute ? "&quot;" : nullptr;
    case 9:
      return attribute ? "&#x9;" : nullptr;
    case 10:
      return attribute ? "&#xA;" : nullptr;
    case 13:
      return attribute ? "&#xD;" : nullptr;
    default:
      return nullptr;
  }
}

// Which units below '>' + 1 have an escape: bit 0 in text, bit 1 in
// attribute values (escapeOf's cases).
struct EscapeTable {
  uint8_t v[64];
  constexpr EscapeTable() : v() {
    for (uint32_t c = 0; c < 64; ++c)
      v[c] = uint8_t((escapeOf(c, false) ? 1 : 0) | (escapeOf(c, true) ? 2 : 0));
  }
};
constexpr EscapeTable kEscapes{};

class Printer {
 public:
  Printer(Toplevel* toplevel, const XMLSettings& settings)
      : toplevel_(toplevel),
        core_(toplevel->core()),
        settings_(settings),
        pretty_(settings.prettyPrinting && settings.prettyIndent >= 0),
        scope_(core_->collector(), 16),
        levelNodes_(core_->collector(), 16) {}

  void print(const XMLTreeNode* node, bool wholeElement) {
    const XMLTreeElement* e = node->asElement();
    if (!e) {
      leaf(node, 0);
      return;
    }
    open(e, 0, wholeElement, true);
    while (!levels_.empty()) {
      size_t top = levels_.size() - 1;
      const XMLTreeElement* x = levelNodes_.get(uint32_t(top))->asElement();
      if (levels_[top].next < x->numChildren()) {
        const XMLTreeNode* child = x->childAt(levels_[top].next++);
        if (!child) continue;
        if (pretty_ && levels_[top].indentChildren) out_.push('\n');
        int64_t indent = levels_[top].childIndent;
        if (const XMLTreeElement* ce = child->asElement()) {
          if (levels_.size() >= kXMLMaxDepth) throwXMLTooDeep(toplevel_);
          open(ce, indent, true, false);
        } else {
          leaf(child, indent);
        }
        continue;
      }
      Level l = levels_[top];
      if (pretty_ && l.indentChildren) {
        out_.push('\n');
        if (l.indent >= 1) spaces(l.indent);
      }
      out_ += "</";
      writeName(x, l.prefix);
      out_.push('>');
      close();
    }
  }

  void newItem() { out_.push('\n'); }

  String* result() {
    checkSize();
    return out_.finish(core_);
  }

 private:
  struct Level {
    uint32_t start;      // first scope entry of this element
    uint32_t logStart;   // first entry of the hidden log
    int64_t indent;
    int64_t childIndent;
    uint32_t next = 0;
    int32_t prefix = -1;  // scope index of the element's prefix; -1 none, -2 "xml"
    bool indentChildren = false;
  };

  // --- namespace scope ------------------------------------------------------
  // Entries in order of declaration; an entry is hidden while a nearer one
  // declares its prefix.
  void push(Namespace* ns) {
    String* p = prefixOf(ns);
    bool printable = !emptyUri(ns);
    if (p && p->isEmpty() && emptyUri(ns)) {
      // xmlns="" is written only when it undoes a default namespace.
      int32_t d = visibleDefault();
      printable = d >= 0 && !emptyUri(scope_.get(uint32_t(d)));
    }
    std::u16string key = keyOf(p);
    auto it = visible_.find(key);
    if (it != visible_.end()) {
      hidden_[it->second] = 1;
      log_.push_back(it->second);
    }
    visible_[key] = scope_.length();
    byUri_[keyOf(ns->uri())].push_back(scope_.length());
    scope_.add(ns);
    hidden_.push_back(0);
    printable_.push_back(printable);
  }

  int32_t visibleDefault() const {
    auto it = visible_.find(std::u16string());
    return it == visible_.end() ? -1 : int32_t(it->second);
  }

  bool hasVisible(const Namespace* ns) const {
    auto it = visible_.find(keyOf(prefixOf(ns)));
    return it != visible_.end() && sameString(scope_.get(it->second)->uri(), ns->uri());
  }

  // First visible entry with the URI (with a non-empty prefix when asked).
  // Only the entries declaring that URI are looked at: a deep chain of
  // elements each declaring its own URI stays linear.
  int32_t findUri(const String* uri, bool needPrefix) const {
    auto at = byUri_.find(keyOf(uri));
    if (at == byUri_.end()) return -1;
    for (uint32_t i : at->second) {
      if (hidden_[i]) continue;
      Namespace* e = scope_.get(i);
      if (!sameString(e->uri(), uri)) continue;
      String* p = prefixOf(e);
      if (!p || (needPrefix && p->isEmpty())) continue;
      return int32_t(i);
    }
    return -1;
  }

  // A prefix no visible entry uses: the empty one when allowed and free,
  // else three lowercase letters (then four, ...), "xml..." left out.
  String* generatePrefix(bool allowEmpty) {
    if (allowEmpty && visibleDefault() < 0) return core_->emptyString();
    for (int32_t len = 3;; ++len) {
      std::unordered_set<std::u16string> used;
      for (const auto& [k, v] : visible_)
        if (k.size() == size_t(len)) used.insert(k);
      std::u16string cand(size_t(len), u'a');
      for (;;) {
        bool reserved = cand.compare(0, 3, u"xml") == 0;
        if (!reserved && !used.count(cand)) return core_->internStringUTF16(cand.data(), len);
        int32_t k = len - 1;
        while (k >= 0 && cand[size_t(k)] == u'z') cand[size_t(k--)] = u'a';
        if (k < 0) break;
        ++cand[size_t(k)];
      }
    }
  }

  Namespace* makeNs(String* prefix, String* uri) {
    return core_->newNamespaceFromPrefixUri(prefix->toAtom(), uri->toAtom(),
                                            Namespace::kNamespace);
  }

  bool isXmlUri(const String* uri) const { return sameString(uri, core_->constant(kStrXmlUri)); }

  // The scope index of an attribute's prefix (-1 none, -2 "xml"), pushing a
  // generated prefix when none is in scope.
  int32_t attributePrefix(const XMLTreeNode* a, bool generate) {
    if (!a->hasName()) return -1;
    String* uri = a->nameUri(core_);
    if (uri->isEmpty()) return -1;
    if (isXmlUri(uri)) return -2;
    int32_t i = findUri(uri, true);
    if (i >= 0 || !generate) return i;
    push(makeNs(generatePrefix(false), uri));
    return int32_t(scope_.length() - 1);
  }

  // --- output ---------------------------------------------------------------
  void checkSize() {
    if (out_.size() >= kMaxPrintedUnits) gcAbortTooLarge();
  }

  // Indentation grows with depth times prettyIndent on every line, so a
  // deep tree (or a huge prettyIndent) printed pretty passes the cap long
  // before its content would: that ends in the stack overflow error a too
  // deep tree gives, which script can catch, not the too-large abort.
  void spaces(int64_t n) {
    if (n <= 0) return;
    if (uint64_t(n) >= kMaxPrintedUnits || out_.size() + size_t(n) >= kMaxPrintedUnits)
      throwXMLTooDeep(toplevel_);
    out_.append(size_t(n), u' ');
  }

  void put(const String* s) {
    if (!s) return;
    int32_t n = s->length();
    if (out_.size() + size_t(n) >= kMaxPrintedUnits) gcAbortTooLarge();
    if (s->is8Bit()) {
      const uint8_t* c = s->chars8();
      out_.append(c, c + n);
    } else {
      out_.append(s->chars16(), size_t(n));
    }
  }

  template <class Ch>
  void escapeRange(const Ch* c, int32_t from, int32_t to, bool attribute) {
    // Runs of units without an escape are copied whole; the scan is one
    // compare and at most one table look-up per unit.
    const uint8_t mask = attribute ? 2 : 1;
    const Ch* p = c + from;
    const Ch* const end = c + to;
    const Ch* run = p;
    for (; p < end; ++p) {
      const uint32_t u = uint32_t(*p);
      if (u >= 64 || !(kEscapes.v[u] & mask)) continue;
      out_.append(run, p);
      out_ += escapeOf(u, attribute);
      run = p + 1;
    }
    out_.append(run, end);
  }

  void putEscaped(const String* s, bool attribute, int32_t from = 0, int32_t to = -1) {
    if (!s) return;
    if (to < 0) to = s->length();
    if (s->is8Bit())
      escapeRange(s->chars8(), from, to, attribute);
    else
      escapeRange(s->chars16(), from, to, attribute);
    checkSize();
  }

  void writePrefix(int32_t prefix) {
    if (prefix == -2) {
      out_ += "xml:";
      return;
    }
    if (prefix < 0) return;
    String* p = prefixOf(scope_.get(uint32_t(prefix)));
    if (!p || p->isEmpty()) return;
    put(p);
    out_.push(':');
  }

  void writeName(const XMLTreeNode* n, int32_t prefix) {
    writePrefix(prefix);
    put(n->localName());
  }

  static bool isSpace(uint32_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

  void leaf(const XMLTreeNode* n, int64_t indent) {
    if (pretty_) spaces(indent);
    String* v = n->value();
    switch (n->kind()) {
      case kXMLText: {
        int32_t from = 0;
        int32_t to = v ? v->length() : 0;
        if (pretty_) {
          while (to > from && isSpace(v->charCodeAt(to - 1))) --to;
          while (from < to && isSpace(v->charCodeAt(from))) ++from;
        }
        putEscaped(v, false, from, to);
        break;
      }
      case kXMLCData: {
        // A section cannot hold "]]>": it is split after "]]".
        out_ += "<![CDATA[";
        int32_t n = v ? v->length() : 0;
        for (int32_t i = 0; i < n; ++i) {
          uint32_t c = v->charCodeAt(i);
          if (c == '>' && i >= 2 && v->charCodeAt(i - 1) == ']' && v->charCodeAt(i - 2) == ']')
            out_ += "]]><![CDATA[";
          out_.push(char16_t(c));
        }
        out_ += "]]>";
        checkSize();
        break;
      }
      case kXMLAttribute:
        putEscaped(v, true);
        break;
      case kXMLComment:
        out_ += "<!--";
        put(v);
        out_ += "-->";
        break;
      default:
        out_ += "<?";
        if (n->hasName()) {
          put(n->localName());
          out_.push(' ');
        }
        put(v);
        out_ += "?>";
        break;
    }
  }

  void open(const XMLTreeElement* e, int64_t indent, bool wholeElement, bool top) {
    if (pretty_) spaces(indent);
    Level l;
    l.start = scope_.length();
    l.logStart = uint32_t(log_.size());
    l.indent = indent;
    // Declarations in scope: the whole ancestry for the element printed
    // first; below it each element adds only its own.
    if (top || e->numNamespaces()) {
      CountedPointerList<Namespace> decls(core_->collector(), 4);
      if (top) {
        e->collectInScopeNamespaces(&decls);
      } else {
        // The element's own declarations, one per prefix (one per URI for a
        // namespace without a prefix), first wins.
        std::unordered_set<std::u16string> seen;
        for (uint32_t i = 0, n = e->numNamespaces(); i < n; ++i) {
          Namespace* ns = e->namespaceAt(i);
          std::u16string key = atomIsUndefined(ns->prefix()) ? u"u" + keyOf(ns->uri())
                                                             : u"p" + keyOf(prefixOf(ns));
          if (seen.insert(key).second) decls.add(ns);
        }
      }
      for (uint32_t i = 0; i < decls.length(); ++i) {
        Namespace* ns = decls.get(i);
        if (atomIsUndefined(ns->prefix())) continue;
        if (!hasVisible(ns)) push(ns);
      }
    }
    // The element's own prefix.
    String* uri = e->nameUri(core_);
    if (uri->isEmpty()) {
      int32_t d = visibleDefault();
      // Below a default namespace an element in no namespace says so.
      if (d >= int32_t(0) && uint32_t(d) < l.start && !emptyUri(scope_.get(uint32_t(d))))
        push(makeNs(core_->emptyString(), core_->emptyString()));
    } else if (isXmlUri(uri)) {
      l.prefix = -2;
    } else {
      l.prefix = findUri(uri, false);
      if (l.prefix < 0) {
        push(makeNs(generatePrefix(true), uri));
        l.prefix = int32_t(scope_.length() - 1);
      }
    }
    for (uint32_t i = 0, n = e->numAttributes(); i < n; ++i)
      if (const XMLTreeNode* a = e->attributeAt(i)) attributePrefix(a, true);
    out_.push('<');
    writeName(e, l.prefix);
    for (uint32_t i = 0, n = e->numAttributes(); i < n; ++i) {
      const XMLTreeNode* a = e->attributeAt(i);
      if (!a) continue;
      out_.push(' ');
      writeName(a, attributePrefix(a, false));
      out_ += "=\"";
      putEscaped(a->value(), true);
      out_.push('"');
    }
    for (uint32_t i = l.start; i < scope_.length(); ++i) {
      if (!printable_[i]) continue;
      Namespace* ns = scope_.get(i);
      out_ += " xmlns";
      String* p = prefixOf(ns);
      if (p && !p->isEmpty()) {
        out_.push(':');
        put(p);
      }
      out_ += "=\"";
      putEscaped(ns->uri(), true);
      out_.push('"');
    }
    uint32_t n = e->numChildren();
    if (n == 0) {
      out_ += "/>";
      unwind(l);
      return;
    }
    out_.push('>');
    if (!wholeElement) {
      unwind(l);
      return;
    }
    const XMLTreeNode* first = e->childAt(0);
    l.indentChildren = n > 1 || !first || !(first->kind() & kXMLCharacterData);
    l.childIndent = settings_.prettyPrinting && l.indentChildren ? indent + settings_.prettyIndent : 0;
    levels_.push_back(l);
    levelNodes_.add(e);
  }

  void unwind(const Level& l) {
    while (scope_.length() > l.start) {
      Namespace* last = scope_.get(scope_.length() - 1);
      visible_.erase(keyOf(prefixOf(last)));
      auto uri = byUri_.find(keyOf(last->uri()));
      uri->second.pop_back();  // entries leave the scope last first
      if (uri->second.empty()) byUri_.erase(uri);
      scope_.removeLast();
      hidden_.pop_back();
      printable_.pop_back();
    }
    while (log_.size() > l.logStart) {
      uint32_t i = log_.back();
      log_.pop_back();
      hidden_[i] = 0;
      visible_[keyOf(prefixOf(scope_.get(i)))] = i;
    }
  }

  void close() {
    unwind(levels_.back());
    levels_.pop_back();
    levelNodes_.removeLast();
  }

  Toplevel* toplevel_;
  ScriptCore* core_;
  const XMLSettings& settings_;
  bool pretty_;
  Output out_;
  CountedPointerList<Namespace> scope_;
  std::vector<uint8_t> hidden_;
  std::vector<uint8_t> printable_;
  std::vector<uint32_t> log_;
  // Prefix text -> index of the visible entry that declares it.
  std::unordered_map<std::u16string, uint32_t> visible_;
  // URI text -> indices of the entries declaring it, in scope order.
  std::unordered_map<std::u16string, std::vector<uint32_t>> byUri_;
  std::vector<Level> levels_;
  PointerList<const XMLTreeNode> levelNodes_;
};

}  // namespace

String* xmlToXMLString(Toplevel* toplevel, const XMLTreeNode* node, const XMLSettings& settings,
                       bool wholeElement) {
  Printer p(toplevel, settings);
  if (node) p.print(node, wholeElement);
  return p.result();
}

String* xmlListToXMLString(Toplevel* toplevel, const XMLTreeNode* const* nodes, uint32_t count,
                           const XMLSettings& settings) {
  Printer p(toplevel, settings);
  bool first = true;
  for (uint32_t i = 0; i < count; ++i) {
    if (!nodes[i]) continue;
    if (!first) p.newItem();
    first = false;
    p.print(nodes[i], true);
  }
  return p.result();
}

}  // namespace tq
