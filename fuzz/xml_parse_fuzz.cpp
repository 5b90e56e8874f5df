// The XML parser over the object model's test world. The first byte gives
// the settings: bit 0 ignoreComments, 1 ignoreProcessingInstructions,
// 2 ignoreWhitespace, 3 a default namespace (the wrapper root), 4 the rest
// read as 16-bit units (little-endian) instead of 8-bit ones, 5 the legacy
// compatibility rules. A parse either fails with one of the parser's
// TypeErrors, or its tree prints, and the printed text (prettyPrinting off)
// parses again to an equal tree (or, where texts that were apart read back
// as one, an equal tree once both are normalized); documents holding names that are not XML
// names, or a processing instruction named "xml", only print. Copy, equality,
// normalize and the pretty printer run over every tree as well.
//
// Seeds: fuzz/seeds/xml_parse_fuzz; dictionary: fuzz/xml_parse_fuzz.dict.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_check.h"
#include "vm/builtins/xml/xml_changes.h"
#include "vm/builtins/xml/xml_node.h"
#include "vm/builtins/xml/xml_parser.h"
#include "vm/builtins/xml/xml_printer.h"
#include "vm/core/model/model_world.h"

namespace {

using tq::fuzz::check;

bool listedError(int32_t id) {
  switch (id) {
    case 1083: case 1084: case 1085: case 1088: case 1090: case 1091:
    case 1092: case 1093: case 1094: case 1095: case 1097: case 1104:
      return true;
    default:
      return false;
  }
}

struct World : tq::testing::ModelWorld {
  World() { setUp(); }
  ~World() { tearDown(); }

  // Whether every name below reprints as written.
  bool printable(const tq::XMLTreeNode* root) {
    tq::PointerList<const tq::XMLTreeNode> work(c(), 16);
    work.add(root);
    while (!work.isEmpty()) {
      const tq::XMLTreeNode* n = work.removeLast();
      if (n->kind() == tq::kXMLProcessingInstruction) {
        if (n->localName() && n->localName()->equalsLatin1("xml")) return false;
        continue;
      }
      if (n->isElement() && !core()->isXMLName(n->localName()->toAtom())) return false;
      for (uint32_t i = 0; i < n->numAttributes(); ++i)
        if (!core()->isXMLName(n->attributeAt(i)->localName()->toAtom())) return false;
      for (uint32_t i = 0; i < n->numChildren(); ++i)
        if (const tq::XMLTreeNode* child = n->childAt(i)) work.add(child);
    }
    return true;
  }

  bool normalizedEqual(tq::XMLTreeNode* a, tq::XMLTreeNode* b) {
    tq::XMLTreeNode* x = a->deepCopy(top(), top()->publicNamespace(), false, false);
    tq::XMLTreeNode* y = b->deepCopy(top(), top()->publicNamespace(), false, false);
    tq::normalizeXMLTree(top(), x->asElement(), nullptr);
    tq::normalizeXMLTree(top(), y->asElement(), nullptr);
    return x->deepEquals(top(), y);
  }

  void run(const uint8_t* data, size_t size) {
    if (size < 1) return;
    uint8_t flags = data[0];
    tq::XMLParseOptions o;
    o.settings.ignoreComments = flags & 1;
    o.settings.ignoreProcessingInstructions = flags & 2;
    o.settings.ignoreWhitespace = flags & 4;
    o.legacy = flags & 32;
    if (flags & 8)
      o.defaultNamespace = core()->newNamespaceFromPrefixUri(
          core()->emptyString()->toAtom(), str("urn:d"), tq::Namespace::kNamespace);
    tq::String* source;
    if (flags & 16) {
      std::u16string units;
      for (size_t i = 1; i + 1 < size; i += 2) units.push_back(char16_t(data[i] | data[i + 1] << 8));
      source = tq::String::createUTF16(core(), units.data(), int32_t(units.size()));
    } else {
      source = tq::String::createLatin1(core(), reinterpret_cast<const char*>(data + 1),
                                        int32_t(size - 1));
    }
    tq::XMLSettings flat = o.settings;
    flat.prettyPrinting = false;
    try {
      tq::XMLTreeNode* tree = tq::parseXML(top(), source, o);
      tq::String* printed = tq::xmlToXMLString(top(), tree, flat);
      tq::xmlToXMLString(top(), tree, o.settings);
      tq::XMLTreeNode* copy = tree->deepCopy(top(), top()->publicNamespace(),
                                             o.settings.ignoreComments,
                                             o.settings.ignoreProcessingInstructions);
      check(tree->deepEquals(top(), copy));
      if (printable(tree)) {
        // The printed text has no whitespace between tags, and its texts are
        // as they were (spaces that came from references included): it is
        // read back with whitespace kept.
        tq::XMLParseOptions back = o;
        back.settings.ignoreWhitespace = false;
        tq::XMLTreeNode* again;
        try {
          again = tq::parseXML(top(), printed, back);
        } catch (const tq::ScriptException&) {
          check(false);
          return;
        }
        // With a default namespace the printed wrapper is read into a new one.
        if (o.defaultNamespace) again = again->childAt(0);
        // Text-only results reparse as text; empty text reparses as nothing.
        // Texts that came next to each other (what follows the root is
        // appended to it) read back as one: those trees compare normalized.
        if (tree->isElement()) check(again && (tree->deepEquals(top(), again) ||
                                               normalizedEqual(tree, again)));
      }
      if (copy->isElement()) tq::normalizeXMLTree(top(), copy->asElement(), nullptr);
    } catch (const tq::ScriptException& e) {
      tq::Atom id = top()->getPublicProperty(e.exception->value(), "errorID");
      check(listedError(tq::atomToInt32(id)));
    }
    if (++runs_ % 64 == 0) c()->collect(true, false);
  }

  uint32_t runs_ = 0;
};

}  // namespace

TQ_FUZZ_WORLD_ENTRY_POINTS(World)
