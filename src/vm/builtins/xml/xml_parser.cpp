/*
 * Turns XML source text into a tree of nodes, and also hands out single tokens to a caller that
 * keeps its own place in the text. Both paths run the same tokenizer over the string's raw 8- or
 * 16-bit units, where a call to next() gives one token or a negative code. build() loops over the
 * tokens, tracks the innermost open element, and keeps a stack of namespace declarations in step
 * with it so that prefixes resolve without walking up the tree. Negative codes become thrown type
 * errors there, while the token reader returns them. The source string must stay alive while its
 * units are being read.
 */
#include "vm/builtins/xml/xml_parser.h"

#include <optional>
#include <string>
#include <vector>

#include "gc/lists/managed_lists.h"
#include "vm/builtins/xml/xml_names.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/objects/script_core.h"
#include "vm/core/strings/string.h"

namespace tq {

namespace {

// These values leave the file through the kind field that readXMLDocumentToken() fills, so
// renumbering them changes what its callers see. Zero is left free to mean that there is no token.
enum TokenKind : int32_t {
  kTokenTag = 1,
  kTokenText = 3,
  kTokenCData = 4,
  kTokenPI = 7,
  kTokenComment = 8,
  kTokenDoctype = 10,
  kTokenDeclaration = 13,
};

// Results of next() other than 0, which means a token was read. kEnd is the normal stop, so it has
// to be told apart from the failures before errorFor() is used.
enum : int32_t {
  kEnd = -1,
  kBadCData = -2,
  kBadDeclaration = -3,
  kBadDoctype = -4,
  kBadComment = -5,
  kBadTag = -6,
  kBadAttribute = -8,
  kBadPI = -11,
};

// kBadTag has no case and takes the default, 1090. kEnd would land there too, which is why build()
// tests for it first.
int32_t errorFor(int32_t code) {
  switch (code) {
    case kBadCData:
      return 1091;
    case kBadDeclaration:
      return 1092;
    case kBadDoctype:
      return 1093;
    case kBadComment:
      return 1094;
    case kBadAttribute:
      return 1095;
    case kBadPI:
      return 1097;
    default:
      return 1090;
  }
}

inline bool isSpace(uint32_t c) { return c == 9 || c == 10 || c == 13 || c == 32; }

// The character of a named reference, or -1.
int32_t entityChar(const std::u16string_view name, bool nbsp) {
  // Compares UTF-16 units with a plain ASCII literal. Lengths are compared first, so the loop
  // cannot run past name.
  auto is = [&](const char* s) {
    size_t n = std::char_traits<char>::length(s);
    if (name.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (name[i] != char16_t(s[i])) return false;
    return true;
  };
  if (is("amp")) return '&';
  if (is("quot")) return '"';
  if (is("apos")) return '\'';
  if (is("lt")) return '<';
  if (is("gt")) return '>';
  if (nbsp && is("nbsp")) return 0xA0;
  return -1;
}

// Gives -1 for a unit that is not a digit in the base. Letters count only in base 16, so "a" is 10
// there and -1 in base 10.
int32_t digitValue(char16_t c, int base) {
  if (c >= '0' && c <= '9') return c - '0';
  if (base == 16 && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The tokenizer over the source's code units (8- or 16-bit).
template <class Ch>
class Tokenizer {
 public:
  // `attributes`: the caller's list to fill (a reader that makes one
  // tokenizer per token keeps one list for all of them); null for a list
  // of its own.
  Tokenizer(ScriptCore* core, String* source, const Ch* chars, int32_t length,
            bool ignoreWhitespace, bool documentRules = false, int32_t start = 0,
            CountedPointerList<String>* attributes = nullptr)
      : core_(core),
        source_(source),
        s_(chars),
        n_(length),
        p_(start),
        ignoreWhitespace_(ignoreWhitespace),
        documentRules_(documentRules),
        attributes_(attributes) {
    // The list holds names and values in turn: name 0, value 0, name 1, value 1. The private list
    // is made only when no list was passed in.
    if (!attributes_) attributes_ = &ownAttributes_.emplace(core->collector(), 8);
  }

  int32_t position() const { return p_; }

  // Reads one token at p_ and moves p_ past it. On failure p_ may have moved over skipped
  // whitespace but not over the bad token, so calling again does not get past the error. The
  // previous token's attributes are removed here, so a caller must use them before the next call.
  int32_t next() {
    text_ = nullptr;
    kind_ = 0;
    emptyElement_ = false;
    // (clear() would give the list new storage each time.)
    while (!attributes_->isEmpty()) attributes_->removeLast();
    if (p_ >= n_) return kEnd;
    // Skipping here means that whitespace between two tags gives no text token, and that trailing
    // whitespace gives kEnd.
    if (ignoreWhitespace_) {
      while (p_ < n_ && isSpace(s_[p_])) ++p_;
      if (p_ >= n_) return kEnd;
    }
    if (s_[p_] != '<') {
      int32_t end = find('<', p_);
      if (end < 0) end = n_;
      int32_t start = p_;
      int32_t stop = end;
      if (ignoreWhitespace_) {
        while (start < stop && isSpace(s_[start])) ++start;
        // Trailing whitespace goes only outside document rules: "hi  <" gives "hi" for build(),
        // but "hi  " for readXMLDocumentToken().
        if (!documentRules_)
          while (stop > start && isSpace(s_[stop - 1])) --stop;
      }
      text_ = decode(start, stop, false);
      p_ = end;
      kind_ = kTokenText;
      return 0;
    }
    int32_t p = p_;
    // Must be tested before the general "<?" case, which would also match. The space is part of
    // the literal, so "<?xml-stylesheet ...?>" is read as a processing instruction.
    if (matches("<?xml ", p)) {
      int32_t end = find2('?', '>', p + 6);
      if (end < 0) return kBadDeclaration;
      // The text starts after "<?", so it still begins with "xml ".
      text_ = sub(p + 2, end);
      p_ = end + 2;
      kind_ = kTokenDeclaration;
      return 0;
    }
    if (matches("<!DOCTYPE", p)) {
      int32_t depth = 0;
      // Counts nested brackets so that an internal subset does not end the token early. In
      // <!DOCTYPE a [<!ENTITY b "c">]> the inner "<" raises depth to 1, its ">" brings it back to
      // 0, and the last ">" ends the token.
      for (int32_t i = p + 1; i < n_; ++i) {
        if (s_[i] == '<') {
          ++depth;
        } else if (s_[i] == '>') {
          if (depth == 0) {
            // Unlike the other kinds, this text keeps its delimiters, from "<!DOCTYPE" through the
            // closing ">".
            text_ = sub(p, i + 1);
            p_ = i + 1;
            kind_ = kTokenDoctype;
            return 0;
          }
          --depth;
        }
      }
      return kBadDoctype;
    }
    if (matches("<![CDATA[", p)) {
      int32_t end = find3(']', ']', '>', p + 9);
      if (end < 0) return kBadCData;
      text_ = sub(p + 9, end);
      p_ = end + 3;
      kind_ = kTokenCData;
      return 0;
    }
    if (matches("<?", p)) {
      int32_t end = find2('?', '>', p + 2);
      if (end < 0) return kBadPI;
      text_ = sub(p + 2, end);
      p_ = end + 2;
      kind_ = kTokenPI;
      return 0;
    }
    if (matches("!--", p + 1)) {
      // The search starts after the opening "<!--", so its dashes cannot also close the comment:
      // "<!-->" on its own is unterminated.
      int32_t end = find3('-', '-', '>', p + 4);
      if (end < 0) return kBadComment;
      text_ = sub(p + 4, end);
      p_ = end + 3;
      kind_ = kTokenComment;
      return 0;
    }
    return tag(p + 1);
  }

  String* text() const { return text_; }
  int32_t kind() const { return kind_; }
  bool emptyElement() const { return emptyElement_; }
  const CountedPointerList<String>& attributes() const { return *attributes_; }

 private:
  // Reads a start or end tag, with p just after "<". An end tag keeps its slash in the name, so
  // "</a>" gives "/a", which is how build() tells the two apart. p_ moves only once the whole tag
  // has been read.
  int32_t tag(int32_t p) {
    if (p >= n_) return kBadTag;
    int32_t start = p;
    // A slash ends the name only when ">" follows it: "<a/>" gives "a", while "</a>" keeps its
    // leading slash. "</>" leaves the name empty and is a bad tag.
    while (p < n_ && s_[p] != '>' && !isSpace(s_[p]) &&
           !(s_[p] == '/' && p + 1 < n_ && s_[p + 1] == '>'))
      ++p;
    if (p == start || p >= n_) return kBadTag;
    text_ = decode(start, p, true);
    kind_ = kTokenTag;
    if (!skipSpace(p)) return kBadTag;
    for (;;) {
      if (s_[p] == '/' && p + 1 < n_ && s_[p + 1] == '>') {
        emptyElement_ = true;
        // Steps onto the ">" so that both ways out of the loop leave p there, and the p + 1 below
        // is right for both.
        ++p;
        break;
      }
      if (s_[p] == '>') break;
      int32_t nameStart = p;
      while (p < n_ && s_[p] != '=' && s_[p] != '>' && !isSpace(s_[p])) ++p;
      if (p == nameStart || p >= n_) return kBadTag;
      String* name = decode(nameStart, p, true);
      if (!skipSpace(p)) return kBadTag;
      if (s_[p] != '=') return kBadTag;
      ++p;
      if (!skipSpace(p)) return kBadTag;
      Ch quote = s_[p];
      if (quote != '"' && quote != '\'') return kBadTag;
      int32_t valueStart = ++p;
      while (p < n_ && s_[p] != quote) {
        // A raw "<" inside a value is an error of its own kind, as is a missing closing quote. A
        // ">" is allowed, since only the matching quote ends the value.
        if (s_[p] == '<') return kBadAttribute;
        ++p;
      }
      if (p >= n_) return kBadAttribute;
      String* value = decode(valueStart, p, false);
      ++p;
      attributes_->add(name);
      attributes_->add(value);
      if (!skipSpace(p)) return kBadTag;
    }
    p_ = p + 1;
    return 0;
  }

  // Returns false when the source runs out, so callers may read s_[p] straight after a true
  // result.
  bool skipSpace(int32_t& p) const {
    while (p < n_ && isSpace(s_[p])) ++p;
    return p < n_;
  }

  // Stops with false at the end of the source, so it can be asked about any p that is not
  // negative.
  bool matches(const char* lit, int32_t p) const {
    for (int32_t i = 0; lit[i]; ++i)
      if (p + i >= n_ || s_[p + i] != Ch(lit[i])) return false;
    return true;
  }
  // A negative "to" means the end of the source. decode() passes a real end so that an "&" beyond
  // its range is not found.
  int32_t find(Ch c, int32_t from, int32_t to = -1) const {
    if (to < 0) to = n_;
    for (int32_t i = from; i < to; ++i)
      if (s_[i] == c) return i;
    return -1;
  }
  int32_t find2(Ch a, Ch b, int32_t from) const {
    for (int32_t i = from; i + 1 < n_; ++i)
      if (s_[i] == a && s_[i + 1] == b) return i;
    return -1;
  }
  int32_t find3(Ch a, Ch b, Ch c, int32_t from) const {
    for (int32_t i = from; i + 2 < n_; ++i)
      if (s_[i] == a && s_[i + 1] == b && s_[i + 2] == c) return i;
    return -1;
  }

  String* sub(int32_t start, int32_t end) {
    if (start >= end) return core_->emptyString();
    return source_->substring(core_, start, end);
  }

  // Entities and character references decoded; a range without "&" is a
  // plain substring. Names are interned.
  String* decode(int32_t start, int32_t end, bool intern) {
    if (start >= end) return core_->emptyString();
    int32_t amp = find('&', start, end);
    if (amp < 0)
      return intern ? core_->internSubstring(source_, start, end) : sub(start, end);
    std::u16string out;
    out.reserve(size_t(end - start));
    int32_t i = start;
    while (i < end) {
      Ch c = s_[i];
      if (c != '&') {
        out.push_back(char16_t(c));
        ++i;
        continue;
      }
      int32_t semi = -1;
      for (int32_t k = i + 1; k < end; ++k)
        if (s_[k] == ';') {
          semi = k;
          break;
        }
      // Without a semicolon in the range no later reference can be complete, so the rest is copied
      // as it stands: "a & b" comes out unchanged.
      if (semi < 0) {
        for (; i < end; ++i) out.push_back(char16_t(s_[i]));
        break;
      }
      int32_t refLen = semi - i - 1;
      int32_t decoded = -1;
      if (refLen >= 2) {
        std::u16string ref;
        for (int32_t k = i + 1; k < semi; ++k) ref.push_back(char16_t(s_[k]));
        if (ref[0] == '#') {
          int base = 10;
          size_t from = 1;
          // "&#x41;" gives ref "#x41", read from index 2 in base 16: 4 * 16 + 1 = 65, "A". "&#x;"
          // is too short for this branch, so "x" is tried as a decimal digit, fails, and the
          // reference stays as written.
          if (ref[1] == 'x' && ref.size() >= 3) {
            base = 16;
            from = 2;
          }
          uint32_t v = 0;
          bool ok = true;
          for (size_t k = from; k < ref.size() && ok; ++k) {
            int32_t d = digitValue(ref[k], base);
            if (d < 0) {
              ok = false;
              break;
            }
            v = v * uint32_t(base) + uint32_t(d);
            // Limits a reference to one UTF-16 unit. Stopping at once also keeps v below 0x10000
            // before each multiplication, so the 32-bit arithmetic cannot overflow.
            if (v >= 0x10000) ok = false;
          }
          if (ok) decoded = int32_t(v);
        } else if (refLen <= 4) {
          // The longest known names have four letters, so longer ones skip the lookup. "nbsp" is
          // known only outside document rules.
          decoded = entityChar(ref, !documentRules_);
        }
      }
      if (decoded >= 0) {
        out.push_back(char16_t(decoded));
      } else {
        // An unknown or malformed reference is not an error; it is copied through with its "&" and
        // ";".
        for (int32_t k = i; k <= semi; ++k) out.push_back(char16_t(s_[k]));
      }
      i = semi + 1;
    }
    if (intern) return core_->internStringUTF16(out.data(), int32_t(out.size()));
    return String::createUTF16(core_, out.data(), int32_t(out.size()));
  }

  ScriptCore* core_;
  String* source_;
  const Ch* s_;
  int32_t n_;
  int32_t p_;
  bool ignoreWhitespace_;
  bool documentRules_;
  // The token fields can be relied on only after next() has returned 0. tag() sets the name and
  // kind before it reads the attributes, so a bad attribute leaves them filled in.
  String* text_ = nullptr;
  int32_t kind_ = 0;
  bool emptyElement_ = false;
  // When used, attributes_ points into this same object, so a copied tokenizer would still point
  // at the first one's list.
  std::optional<CountedPointerList<String>> ownAttributes_;
  CountedPointerList<String>* attributes_;
};

// The declarations of the open elements, innermost last: one group per
// open element that declares something (a lookup costs the declarations in
// scope, not the depth).
class ScopeStack final : public XMLPrefixScope {
 public:
  explicit ScopeStack(Collector* c) : entries_(c, 16) {}
  // Reads the element's namespaces once, so a namespace added to it later is not found by
  // lookup(). With three nested elements declaring 2, 0 and 1 namespaces, starts_ is {0, 2} and
  // declares_ is {true, false, true}.
  void push(const XMLTreeNode* e) {
    uint32_t n = e->numNamespaces();
    declares_.push_back(n != 0);
    if (!n) return;
    starts_.push_back(entries_.length());
    for (uint32_t i = 0; i < n; ++i) entries_.add(e->namespaceAt(i));
  }
  // Needs an earlier push() to undo. An element that declared nothing has a flag but no group, so
  // only the flag is removed.
  void pop() {
    bool declared = declares_.back();
    declares_.pop_back();
    if (!declared) return;
    uint32_t start = starts_.back();
    starts_.pop_back();
    while (entries_.length() > start) entries_.removeLast();
  }
  // Searches groups from the innermost outwards, so an inner declaration hides an outer one with
  // the same prefix. Gives null when no open element declares the prefix.
  Namespace* lookup(String* prefix) const override {
    uint32_t end = entries_.length();
    for (size_t g = starts_.size(); g-- > 0;) {
      for (uint32_t i = starts_[g]; i < end; ++i) {
        Namespace* ns = entries_.get(i);
        Atom p = ns->prefix();
        // An empty prefix asks for the default namespace, which may be stored with a prefix atom
        // that is not a string or with an empty string. Both forms match.
        bool match = prefix->isEmpty()
                         ? !atomIsString(p) || static_cast<String*>(atomPointer(p))->isEmpty()
                         : atomIsString(p) && static_cast<String*>(atomPointer(p))->equals(prefix);
        if (match) return ns;
      }
      // The next group outwards ends where this one starts.
      end = starts_[g];
    }
    return nullptr;
  }

 private:
  CountedPointerList<Namespace> entries_;
  std::vector<uint32_t> starts_;
  std::vector<bool> declares_;
};

// Does no bounds check: the caller must know that part fits in s from "at" on. endTagMatches()
// makes sure by comparing total lengths first.
bool unitsAt(const String* s, int32_t at, const String* part) {
  for (int32_t i = 0, n = part->length(); i < n; ++i)
    if (s->charCodeAt(at + i) != part->charCodeAt(i)) return false;
  return true;
}

bool endTagMatches(ScriptCore* core, const XMLTreeElement* e, String* tag) {
  // "/" + prefix + ":" + local, or "/" + local. A name in the XML namespace
  // was written "xml:" + local, though the namespace made for the unbound
  // "xml" prefix has the empty prefix.
  String* local = e->localName();
  Namespace* ns = e->recordedNamespace();
  // The exact length the tag must have. For local "b" and prefix "a" it is 1 + 1, then 1 + 1 more
  // for the prefix and colon, which is 4 for "/a:b".
  int32_t want = 1 + (local ? local->length() : 0);
  String* prefix = nullptr;
  if (ns && atomIsString(ns->prefix())) {
    prefix = static_cast<String*>(atomPointer(ns->prefix()));
    if (prefix->isEmpty()) prefix = nullptr;
  }
  if (!prefix && ns && ns->uri() && ns->uri()->equals(core->constant(kStrXmlUri)))
    prefix = core->internStringLatin1("xml");
  if (prefix) want += prefix->length() + 1;
  if (tag->length() != want) return false;
  int32_t at = 1;
  if (prefix) {
    if (!unitsAt(tag, at, prefix)) return false;
    at += prefix->length();
    if (tag->charCodeAt(at) != ':') return false;
    ++at;
  }
  return !local || unitsAt(tag, at, local);
}

template <class Ch>
XMLTreeNode* build(Toplevel* toplevel, String* source, const Ch* chars, int32_t length,
                   const XMLParseOptions& o) {
  ScriptCore* core = toplevel->core();
  Collector* c = core->collector();
  Namespace* publicNs = o.publicNamespace ? o.publicNamespace : toplevel->publicNamespace();
  Tokenizer<Ch> t(core, source, chars, length, o.settings.ignoreWhitespace);
  ScopeStack scope(c);
  PointerList<XMLTreeNode> held(c, 2);  // root, first node
  XMLTreeElement* wrapper = nullptr;
  XMLTreeElement* root = nullptr;
  XMLTreeElement* current = nullptr;
  // Set when the root's end tag, or an empty root, has been read. The root stays current after
  // that, so later nodes still have a parent, but another end tag for it is an error.
  bool rootClosed = false;
  XMLTreeNode* firstNode = nullptr;
  // With a default namespace, parsing starts inside a made-up element that declares it under the
  // empty prefix. Unprefixed names can then find it through scope, and the parsed nodes become
  // children of the wrapper, which is what gets returned.
  if (o.defaultNamespace) {
    wrapper = XMLTreeElement::create(c, nullptr);
    String* uri = core->internString(o.defaultNamespace->uri() ? o.defaultNamespace->uri()
                                                               : core->emptyString());
    Namespace* ns = core->newNamespaceFromPrefixUri(core->emptyString()->toAtom(), uri->toAtom(),
                                                    Namespace::kNamespace);
    wrapper->setQName(core, core->constant(kStrParent), ns);
    wrapper->addInScopeNamespace(core, ns);
    root = current = wrapper;
    scope.push(wrapper);
  }
  // Slot 0 follows root and slot 1 follows firstNode, so a change to either variable must update
  // its slot as well.
  held.add(root);
  held.add(nullptr);
  // The namespace URI that a loosely matched end tag is checked against. A namespace whose URI is
  // null is passed over just like a missing one.
  String* dxnsUri = o.endTagNamespace && o.endTagNamespace->uri()
                        ? o.endTagNamespace->uri()
                        : o.defaultNamespace && o.defaultNamespace->uri()
                              ? o.defaultNamespace->uri()
                              : core->emptyString();
  auto place = [&](XMLTreeNode* n) {
    if (current) {
      current->appendChild(n);
    } else if (!firstNode) {
      // Before there is an element, only the first node is kept and later ones are dropped. If an
      // element follows, it is returned instead and this node is not part of the result.
      firstNode = n;
      held.set(1, n);
    }
  };
  int32_t r;
  while ((r = t.next()) == 0) {
    switch (t.kind()) {
      case kTokenTag: {
        String* name = t.text();
        if (name->charCodeAt(0) != '/') {
          XMLTreeElement* e = XMLTreeElement::create(c, nullptr);
          if (current) {
            current->appendChild(e);
          } else {
            // Happens at most once: from here on current is not null again, because closing the
            // root leaves it in place.
            root = e;
            held.set(0, e);
          }
          // At this point scope covers the enclosing elements but not e, which is passed
          // separately. The push comes last, once e's attributes and name are set.
          setXMLAttributesFromTag(toplevel, e, t.attributes(), publicNs, &scope, name);
          Namespace* ns = resolveXMLPrefixedName(toplevel, e, name, false, &scope);
          e->setQName(core, name, ns ? ns : publicNs);
          if (!t.emptyElement()) {
            current = e;
            // A non-root empty element is neither made current nor pushed, as nothing can nest
            // inside it and no end tag will pop it.
            scope.push(e);
          } else if (e == root) {
            // An empty root still takes what follows.
            current = e;
            rootClosed = true;
            scope.push(e);
          }
          break;
        }
        // Covers an end tag with nothing open, a second one for the root, and one directly inside
        // the wrapper. The code below uses current without a null test, so it depends on this
        // throw not returning.
        if (!current || (current == root && rootClosed) || current == wrapper) {
          toplevel->throwTypeError(1088);
        }
        // A tag that does not match as written may still be accepted. For <p:b> closed by </b>,
        // the text after the slash equals the local name, so the result rests on the URI.
        if (!endTagMatches(core, current, name)) {
          String* rest = core->internSubstring(name, 1, name->length());
          String* local = current->localName() ? current->localName() : core->emptyString();
          bool textsDiffer = !rest->equals(local);
          bool urisDiffer = !current->nameUri(core)->equals(dxnsUri);
          // Legacy mode fails only if the names differ and the element is in the dxnsUri
          // namespace. Otherwise either difference is enough, so </b> closes <p:b> only when p's
          // URI equals dxnsUri.
          bool mismatch = o.legacy ? (textsDiffer && !urisDiffer) : (textsDiffer || urisDiffer);
          if (mismatch) {
            if (current == root) toplevel->throwTypeError(1088);
            toplevel->throwTypeError(1085, {local, local});
          }
        }
        if (current == root) {
          rootClosed = true;  // what follows becomes the root's last children
        } else {
          // The element and its scope entry must go together; otherwise later prefixes would
          // resolve against a closed element.
          current = current->parent();
          scope.pop();
        }
        break;
      }
      case kTokenText: {
        String* text = t.text();
        // Interns text of up to 31 units, so short repeated strings can share one object. Longer
        // text is used as it is.
        if (text->length() < 32) text = core->internString(text);
        place(XMLTreeText::create(core, nullptr, text));
        break;
      }
      case kTokenCData:
        place(XMLTreeCData::create(core, nullptr, t.text()));
        break;
      case kTokenPI: {
        if (o.settings.ignoreProcessingInstructions) break;
        String* content = t.text();
        int32_t space = content->indexOfCharCode(' ', 0, content->length());
        String* name = content;
        String* value = core->emptyString();
        // Splits at the first space and skips the whole whitespace run after it: "t  x y" gives
        // name "t" and value "x y". Without a space the whole content is the name and the value is
        // empty.
        if (space >= 0) {
          name = content->substring(core, 0, space);
          int32_t v = space;
          while (v < content->length() && isSpace(content->charCodeAt(v))) ++v;
          value = content->substring(core, v, content->length());
        }
        XMLTreeNode* pi = XMLTreePI::create(core, nullptr, value);
        pi->setQName(core, name, publicNs);
        place(pi);
        break;
      }
      case kTokenComment:
        if (o.settings.ignoreComments) break;
        place(XMLTreeComment::create(core, nullptr, t.text()));
        break;
      default:
        break;  // DOCTYPE and XML declaration
    }
  }
  if (r != kEnd) toplevel->throwTypeError(errorFor(r));
  // An element still open below the root is an error, reported with its local name. The root
  // itself may be left open, so "<a>text" is accepted when there is no wrapper.
  if (current && current != root) {
    String* local = current->localName() ? current->localName() : core->emptyString();
    toplevel->throwTypeError(1085, {local, local});
  }
  if (root) return root;
  if (firstNode) return firstNode;
  // Reached when no node was kept, as with an empty source or one holding just a DOCTYPE, so the
  // caller gets an empty text node and not null.
  return XMLTreeText::create(core, nullptr, core->emptyString());
}

}  // namespace

int32_t readXMLDocumentToken(ScriptCore* core, String* source, int32_t* position, bool ignoreWhitespace,
                             XMLDocumentToken* out) {
  out->kind = 0;
  out->emptyElement = false;
  out->text = nullptr;
  stringKeepAlive(source);
  int32_t r;
  // The tokenizer fills the token's own attribute list (emptied first).
  auto read = [&](auto& t) {
    r = t.next();
    // Drops attributes read before a failure, so that out holds no half-read tag. The caller's
    // position is left as it was.
    if (r != 0) {
      while (!out->attributes.isEmpty()) out->attributes.removeLast();
      return;
    }
    *position = t.position();
    out->kind = t.kind();
    out->emptyElement = t.emptyElement();
    out->text = t.text();
  };
  if (source->is8Bit()) {
    // Each call makes a new tokenizer that starts at *position, counted in code units, so the
    // caller must pass the same source and position back to go on.
    Tokenizer<uint8_t> t(core, source, source->chars8(), source->length(), ignoreWhitespace, true, *position,
                         &out->attributes);
    read(t);
  } else {
    Tokenizer<char16_t> t(core, source, source->chars16(), source->length(), ignoreWhitespace, true, *position,
                          &out->attributes);
    read(t);
  }
  // Has to come after the last use of the raw character pointer, so that the string is still
  // referenced while it is read.
  stringKeepAlive(source);
  return r;
}

XMLTreeNode* parseXML(Toplevel* toplevel, String* source, const XMLParseOptions& options) {
  ScriptCore* core = toplevel->core();
  if (!source) source = core->emptyString();
  // Legacy sources end at the first NUL unit: "<a/>" followed by NUL and more text parses as
  // "<a/>". The cut must come before the character pointer is taken, since it replaces source.
  if (options.legacy) {
    int32_t nul = source->indexOfCharCode(0, 0, source->length());
    if (nul >= 0) source = source->substring(core, 0, nul);
  }
  // The tokenizer reads the buffer in place; the string stays on this frame.
  stringKeepAlive(source);
  XMLTreeNode* result;
  if (source->is8Bit())
    result = build(toplevel, source, source->chars8(), source->length(), options);
  else
    result = build(toplevel, source, source->chars16(), source->length(), options);
  stringKeepAlive(source);
  return result;
}

}  // namespace tq
