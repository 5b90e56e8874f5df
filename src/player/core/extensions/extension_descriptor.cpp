/*
 * Turns a package's XML text into a filled descriptor or an error, and picks the platform entry to
 * use. The whole text passes the size, NUL, blank and UTF-8 checks before the scanner sees it. The
 * reader then pulls one token at a time, with a stack of open elements in place of recursion: a
 * start tag sets which element the next text belongs to, a text fills a field, and an end tag
 * files a finished platform. The first error ends the read.
 */
#include "player/core/extensions/extension_descriptor.h"

#include <cstring>

#include "netbase/markup/xml_tag_scanner.h"

namespace tq {

namespace {

// A null text gives an empty string. The npos test must come first: text of white space alone has
// no last character to cut at.
std::string trimmed(const char* text) {
  std::string s(text ? text : "");
  const char* white = " \t\r\n";
  const size_t from = s.find_first_not_of(white);
  if (from == std::string::npos) return {};
  return s.substr(from, s.find_last_not_of(white) - from + 1);
}

// Decodes each sequence into cp, so that well-formed bytes with a forbidden value are caught too.
// ED A0 80 starts with cp 0xD, becomes 0x360, then 0xD800, a surrogate, and is refused.
bool validUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned c = *p;
    int more;
    uint32_t cp;
    if (c < 0x80) {
      ++p;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // C0 and C1 do not count as lead bytes, since two bytes starting with them could only spell
      // values below 0x80. That is why the overlong test below has no case for more == 1.
      more = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence takes more + 1 bytes. With E2 82 at the end of the text, 2 <= 2 refuses it before
    // p[2] is read.
    if (end - p <= more) return false;
    for (int i = 1; i <= more; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    p += more + 1;
  }
  return true;
}

std::string localName(const std::string& qualified) {
  const size_t colon = qualified.find(':');
  return colon == std::string::npos ? qualified : qualified.substr(colon + 1);
}

std::string prefixOf(const std::string& qualified) {
  const size_t colon = qualified.find(':');
  return colon == std::string::npos ? std::string() : qualified.substr(0, colon);
}

// Attribute names are case-sensitive in XML (the scanner's lookup is not).
const char* exactAttribute(const net::XmlToken& token, const std::string& name) {
  const char* found = nullptr;
  for (const net::XmlAttribute* a = token.attributes; a; a = a->next)
    if (a->name && name == a->name && !found) found = a->value;  // newest first: the last written
  // This is the attribute's own pointer, not a copy; the reader copies it into a string before it
  // asks for the next token.
  return found;
}

// Starts from a fresh descriptor, so fields and platforms read before the error do not reach the
// caller.
ExtensionDescriptor refused(std::string why) {
  ExtensionDescriptor d;
  d.error = std::move(why);
  return d;
}

}  // namespace

ExtensionDescriptor readExtensionDescriptor(const std::string& text) {
  if (text.size() > kExtensionDescriptorLimit) return refused("larger than 1 MB");
  // Has to precede the uses of c_str() below: taken as a C string, the text would end at its first
  // NUL.
  if (text.find('\0') != std::string::npos) return refused("not text (a NUL byte)");
  if (trimmed(text.c_str()).empty()) return refused("empty");
  if (!validUtf8(text)) return refused("not UTF-8");
  net::XmlTagScanner scanner;
  if (!scanner.init(text.c_str(), 51, false, false, false)) return refused("out of memory");
  net::XmlToken token;
  ExtensionDescriptor d;
  std::vector<std::string> open;  // qualified names from the root
  bool rootSeen = false, rootClosed = false, havePlatforms = false, inPlatform = false;
  ExtensionPlatformEntry platform;
  std::string current;  // local name of the element whose text counts; empty after an end tag
  for (;;) {
    const int r = scanner.next(token, net::defaultXmlEntities());
    if (r == net::kXmlEndOfText) break;
    if (r != net::kXmlTokenRead) return refused("malformed XML at byte " + std::to_string(scanner.position()));
    if (token.type == net::kXmlDoctype) return refused("a document type declaration");
    if (token.type == net::kXmlText || token.type == net::kXmlCdata) {
      const std::string value = trimmed(token.text);
      // Blank text sets nothing, so indentation passes anywhere, even outside the root, and <name>
      // </name> leaves hasName false.
      if (value.empty()) continue;
      if (open.empty()) return refused("text outside the root element");
      // The root and the child are both on the stack while the child's text is read, so 2 means
      // directly under the root. A <name> deeper down leaves d.name alone.
      const bool rootChild = open.size() == 2;
      if (current == "id") {
        d.extensionId = value;
      } else if (current == "versionNumber") {
        d.versionNumber = value;
        d.hasVersionNumber = true;
      } else if (rootChild && current == "name") {
        d.name = value;
        d.hasName = true;
      } else if (rootChild && current == "description") {
        d.description = value;
        d.hasDescription = true;
      } else if (rootChild && current == "copyright") {
        d.copyright = value;
        d.hasCopyright = true;
      }
      if (inPlatform && current == "nativeLibrary") platform.nativeLibrary = value;
      else if (inPlatform && current == "initializer") platform.initializerName = value;
      else if (inPlatform && current == "finalizer") platform.finalizerName = value;
      continue;
    }
    if (token.type != net::kXmlTag) continue;
    const std::string name = token.text;
    const bool closing = !name.empty() && name[0] == '/';
    // Clearing current keeps text after a child's end tag from being credited to any element: in
    // <id>a<b/>c</id> only "a" counts.
    auto endElement = [&](const std::string& qualified) {
      current.clear();
      if (localName(qualified) == "platform" && inPlatform) {
        if (havePlatforms) d.platforms.push_back(std::move(platform));
        platform = {};
        inPlatform = false;
      }
    };
    if (closing) {
      if (open.empty() || open.back() != name.substr(1))
        return refused("malformed XML: </" + name.substr(1) + "> closes nothing open");
      // Runs before the pop, because it is handed a reference to the string the pop destroys.
      endElement(open.back());
      open.pop_back();
      if (open.empty()) rootClosed = true;
      continue;
    }
    if (rootClosed) return refused("malformed XML: a second root element");
    rootSeen = true;
    const std::string local = localName(name);
    if (local == "extension") {
      const std::string prefix = prefixOf(name);
      const char* ns = exactAttribute(token, prefix.empty() ? "xmlns" : "xmlns:" + prefix);
      d.namespaceUri = ns ? ns : "";
    } else if (local == "platforms") {
      havePlatforms = true;
      // A further <platforms> starts the list over and drops the entries of the one before.
      d.platforms.clear();
    } else if (local == "platform") {
      platform = {};
      const char* platformName = exactAttribute(token, "name");
      platform.name = platformName ? platformName : "";
      inPlatform = true;
    } else if (local == "applicationDeployment" && inPlatform) {
      platform.appDeployed = true;
    } else if (local == "deviceDeployment" && inPlatform) {
      platform.appDeployed = false;
    }
    current = local;
    // An empty element gets no end tag, so its end is handled here and it is never pushed.
    if (token.emptyElement) {
      endElement(name);
      if (open.empty()) rootClosed = true;
      continue;
    }
    open.push_back(name);
    // Tested after the push: 64 open elements pass, the 65th is refused.
    if (int(open.size()) > kExtensionDescriptorDepthLimit)
      return refused("nested deeper than " + std::to_string(kExtensionDescriptorDepthLimit) + " elements");
  }
  if (!rootSeen) return refused("no root element");
  if (!open.empty()) return refused("malformed XML: <" + open.back() + "> is not closed");
  // Means that the text was well formed and within the limits. No particular element is required,
  // so extensionId may be empty.
  d.ok = true;
  return d;
}

int chooseExtensionPlatform(const std::vector<ExtensionPlatformEntry>& platforms) {
  int fallback = -1;
  for (size_t i = 0; i < platforms.size(); ++i) {
    if (platforms[i].name == kExtensionPlatformName) return int(i);
    // No early return here: a later "iPhone-ARM" still wins, and each "default" replaces the one
    // before. For default, Android-ARM, default the result is 2.
    if (platforms[i].name == kExtensionDefaultPlatform) fallback = int(i);
  }
  return fallback;
}

}  // namespace tq
