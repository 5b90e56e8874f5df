/*
 * Lookups are answered from one process-wide table, filled by the first lookup whose resource can
 * be read and parsed. editString holds the lock while it finds the file, decodes it and has
 * parseEditStrings walk its tags, and only a successful parse marks the table as loaded. The
 * parser gathers values in a map of its own, so a document that fails halfway changes nothing.
 */
#include "ios/app/edit_strings.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "ios/app/zoa_bundle.h"
#include "netbase/markup/xml_tag_scanner.h"
#include "platform/files/file_system.h"
#include "platform/text/path_string.h"

namespace tq::ios {

namespace {

// The mutex guards both other members. The flag is separate from the table because a document that
// parses but holds no strings still counts as read.
struct EditStrings {
  std::mutex mutex;
  bool loaded = false;
  std::map<std::string, std::string> table;
};

EditStrings& editStrings() {
  static EditStrings strings;
  return strings;
}

// The resource's text as UTF-8, by its byte-order mark.
std::string documentText(const std::string& bytes) {
  // Past the end this gives 0x100, which no byte equals, so short input fails the comparisons
  // below without length checks.
  auto at = [&](size_t i) {
    return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100;
  };
  // Tested ahead of UTF-16, because the little-endian mark FF FE 00 00 begins with UTF-16's own FF
  // FE.
  const bool utf32 = (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0 && at(3) == 0) ||
                     (at(0) == 0 && at(1) == 0 && at(2) == 0xFE && at(3) == 0xFF);
  if (utf32) return std::string();
  if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return bytes.substr(3);
  return utf16MarkedText(bytes);
}

bool readResource(FileSystem& files, std::string* bytes) {
  const std::string path = ZOA_ZOABundle::zoabundle().pathForResource("ContentUIText", "xml");
  if (path.empty()) return false;
  PathString p(path.c_str());
  return files.readWholeFile(p, *bytes);
}

}  // namespace

bool parseEditStrings(const std::string& bytes, std::map<std::string, std::string>* table) {
  std::string text = documentText(bytes);
  // This cut must follow the decoding: ASCII letters in UTF-16 carry zero bytes that would end the
  // text at once.
  text.resize(std::strlen(text.c_str()));  // the text ends at a NUL
  if (text.empty()) return false;
  net::XmlTagScanner scanner;
  if (!scanner.init(text.c_str(), 10, false, false, false)) return false;
  std::map<std::string, std::string> found;
  std::vector<std::string> open;  // element names from the document's root
  std::string name;               // the "str" element's, while inside one
  bool haveText = false;          // the current "val" gave its text already
  net::XmlToken token;
  for (;;) {
    const int r = scanner.next(token, net::defaultXmlEntities());
    if (r == net::kXmlEndOfText) break;
    if (r != net::kXmlTokenRead) return false;
    const size_t depth = open.size();
    // Text counts only directly inside "val". In "Paste<b>x</b>more" the "x" has "b" on top of the
    // stack and is passed over, and "more" comes after haveText is set, so "Paste" remains.
    const bool inVal = depth >= 3 && open[depth - 1] == "val" && open[depth - 2] == "str" &&
                       open[depth - 3] == "asf";
    if (token.type == net::kXmlText || token.type == net::kXmlCdata) {
      if (inVal && !haveText && !name.empty()) {
        found[name] = token.text;
        haveText = true;
      }
      continue;
    }
    if (token.type != net::kXmlTag) continue;
    if (token.text[0] == '/') {
      if (open.empty() || open.back() != token.text + 1) return false;
      open.pop_back();
      // Closing a "val" leaves "str" on top and keeps the name for a second "val"; closing the
      // "str" itself clears it.
      if (open.size() < 2 || open.back() != "str") name.clear();
      continue;
    }
    std::string tag = token.text;
    if (tag == "str" && depth >= 1 && open.back() == "asf") {
      const char* attr = net::attributeText(token, "name");
      name = attr ? attr : "";
    }
    if (tag == "val") haveText = false;
    // An empty element has no end tag to pop it, so it is never pushed, and an empty "str" has to
    // clear its name here.
    if (!token.emptyElement)
      open.push_back(std::move(tag));
    else if (tag == "str")
      name.clear();
  }
  if (!open.empty()) return false;
  // Merges into the caller's table: keys the document lacks stay as they were.
  for (auto& [key, value] : found) (*table)[key] = std::move(value);
  return true;
}

std::string editString(const std::string& key, FileSystem* files) {
  EditStrings& s = editStrings();
  // Held across the file read too, so threads racing on the first lookup do not both load the
  // table.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.loaded && files) {
    std::string bytes;
    std::map<std::string, std::string> table;
    if (readResource(*files, &bytes) && parseEditStrings(bytes, &table)) {
      s.table = std::move(table);
      s.loaded = true;
    }
  }
  auto it = s.table.find(key);
  return it == s.table.end() ? std::string() : it->second;
}

void resetEditStrings() {
  EditStrings& s = editStrings();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.loaded = false;
  s.table.clear();
}

}  // namespace tq::ios
