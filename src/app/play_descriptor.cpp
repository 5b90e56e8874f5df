// The bundle's descriptor: read whole, its start-up values taken with the
// forgiving tag scanner (the script's XML parses the text again when the
// movie asks for it).
#include "app/play_descriptor.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "netbase/markup/xml_tag_scanner.h"

namespace tq {

namespace {

// Strips spaces, tabs, CR and LF from both ends: " none " has begin 1 and last 4, so 4 characters
// are kept. Blank text must return early, since substr throws when its start is npos.
std::string trimmedText(const std::string& s) {
  const size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

// The element's local name (no prefix, no end-tag slash).
std::string localName(const char* tag) {
  std::string name(tag[0] == '/' ? tag + 1 : tag);
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

}  // namespace

// Text is appended to the fields, not assigned, so d should arrive with only its text filled in.
void readDescriptorValues(BundleDescriptor& d) {
  net::XmlTagScanner scanner;
  if (!scanner.init(d.text.c_str(), 51, false, true, false)) return;
  // The open elements below the root, by local name.
  std::vector<std::string> open;
  std::string* target = nullptr;
  net::XmlToken token;
  std::string versionNumber, version;
  // Any result but a read token ends the loop, and what was gathered by then is still trimmed and
  // stored below.
  while (scanner.next(token, net::defaultXmlEntities()) == net::kXmlTokenRead) {
    if (token.type == net::kXmlTag) {
      const bool end = token.text[0] == '/';
      const std::string name = localName(token.text);
      // Every tag, opening or closing, stops collection: <id>a<b/>c</id> gives "a".
      target = nullptr;
      if (end) {
        if (!open.empty()) open.pop_back();
        continue;
      }
      // Tested before the push, so an empty stack means the root, even one written as an empty
      // element.
      if (open.empty() && d.namespaceUri.empty())
        if (const char* ns = net::attributeText(token, "xmlns")) d.namespaceUri = ns;
      // No end tag will come to pop an empty element, so it must not be pushed.
      if (token.emptyElement) continue;
      // The root is pushed too: size 2 is a child of the root, and size 3 with open[1]
      // "initialWindow" is a child of that window.
      open.push_back(name);
      if (open.size() == 2 && name == "id") target = &d.id;
      if (open.size() == 2 && name == "versionNumber") target = &versionNumber;
      if (open.size() == 2 && name == "version") target = &version;
      if (open.size() == 2 && name == "stacktraces") target = &d.stackTraces;
      if (open.size() == 3 && open[1] == "initialWindow" && name == "title") target = &d.title;
      if (open.size() == 3 && open[1] == "initialWindow" && name == "softKeyboardBehavior")
        target = &d.softKeyboardBehavior;
      if (open.size() == 3 && open[1] == "initialWindow" && name == "renderMode")
        target = &d.renderMode;
      if (open.size() == 3 && open[1] == "initialWindow" && name == "depthAndStencil")
        target = &d.depthAndStencil;
      // A deep document ends the look: the values sit near the root.
      if (open.size() > 256) break;
    } else if ((token.type == net::kXmlText || token.type == net::kXmlCdata) && target) {
      // One value may come in several tokens: a<![CDATA[b]]> gives "ab".
      target->append(token.text);
    }
  }
  d.id = trimmedText(d.id);
  d.title = trimmedText(d.title);
  d.softKeyboardBehavior = trimmedText(d.softKeyboardBehavior);
  d.renderMode = trimmedText(d.renderMode);
  d.depthAndStencil = trimmedText(d.depthAndStencil);
  d.stackTraces = trimmedText(d.stackTraces);
  // Chosen after the loop, so the order of the two elements in the document does not matter.
  d.version = trimmedText(versionNumber.empty() ? version : versionNumber);
}

BundleDescriptor readBundleDescriptor(const std::string& bundle) {
  BundleDescriptor d;
  const std::filesystem::path path = std::filesystem::path(bundle) / "META-INF" / "ZOA" / "application.xml";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return d;
  const auto size = std::filesystem::file_size(path, ec);
  // ec is tested first because is_regular_file overwrites it.
  if (ec || !std::filesystem::is_regular_file(path, ec)) {
    d.error = "the application descriptor cannot be read";
    return d;
  }
  // By real path: a link out of the bundle is not the bundle's descriptor.
  const std::filesystem::path real = std::filesystem::canonical(path, ec);
  // This call overwrites ec as well, but a failed first call leaves real empty, which cannot match
  // the prefix.
  const std::filesystem::path folder = std::filesystem::canonical(bundle, ec);
  // The slash keeps a sibling out: "/a/desk2/f" does not start with "/a/desk/".
  const std::string inside = folder.string() + "/";
  if (ec || real.string().compare(0, inside.size(), inside) != 0) {
    d.error = "the application descriptor leads out of the bundle";
    return d;
  }
  // Exactly 1048576 bytes still pass.
  if (size > kDescriptorLimit) {
    d.error = "the application descriptor is larger than 1 MB";
    return d;
  }
  std::ifstream in(path, std::ios::binary);
  d.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // A failed open sets failbit without eofbit and ends here.
  if (!in && !in.eof()) {
    d.text.clear();
    d.error = "the application descriptor cannot be read";
    return d;
  }
  // Set before parsing, so malformed text still counts as present.
  d.present = true;
  readDescriptorValues(d);
  return d;
}

}  // namespace tq
