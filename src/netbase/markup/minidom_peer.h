// Test support: the XML files of the system's own packages and the element
// trees Python's xml.dom.minidom reads from them, one canonical line per
// node, so the older engine's XML readers can be held against a parser
// nobody here wrote. Elements are "E name k=v ..." (attributes sorted by
// name), texts "T text" (adjacent text and CDATA joined, white-space-only
// runs dropped), indented two spaces a level. Attribute values and texts
// have tab, CR and LF written as spaces: a conforming parser normalises
// attribute values, which these readers by design do not.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tq::net::testing {

inline bool havePython3() { return std::system("command -v python3 >/dev/null 2>&1") == 0; }

// Regular .xml and .conf files below /usr/share/xml, /etc/fonts,
// /usr/share/dbus-1 and /usr/share/fontconfig, under 8 MB, sorted.
inline std::vector<std::string> systemXmlFiles() {
  std::vector<std::string> files;
  for (const char* root : {"/usr/share/xml", "/etc/fonts", "/usr/share/dbus-1", "/usr/share/fontconfig"}) {
    std::error_code ec;
    if (!std::filesystem::exists(root, ec)) continue;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      const std::string ext = it->path().extension().string();
      if (it->is_regular_file(ec) && (ext == ".xml" || ext == ".conf") && it->file_size(ec) < (8u << 20)) {
        files.push_back(it->path().string());
      }
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

inline const char* minidomScript() {
  return R"PY(
import sys, xml.dom.minidom
def ws(s):
    return s.replace('\t', ' ').replace('\n', ' ').replace('\r', ' ')
def walk(node, depth, out):
    pending = []
    def flush():
        t = ''.join(pending)
        pending.clear()
        if t.strip(' \t\r\n'):
            out.append('  ' * depth + 'T ' + ws(t))
    for c in node.childNodes:
        if c.nodeType in (c.TEXT_NODE, c.CDATA_SECTION_NODE):
            pending.append(c.data)
        elif c.nodeType == c.ELEMENT_NODE:
            flush()
            attrs = sorted((k, ws(v)) for k, v in c.attributes.items())
            out.append('  ' * depth + 'E ' + c.tagName + ''.join(' %s=%s' % kv for kv in attrs))
            walk(c, depth + 1, out)
    flush()
for path in sys.argv[1:]:
    try:
        doc = xml.dom.minidom.parse(path)
    except Exception:
        print('@@ ' + path + ' ill-formed')
        continue
    out = []
    walk(doc, 0, out)
    print('@@ ' + path)
    for line in out:
        print(line)
)PY";
}

struct MinidomTrees {
  std::map<std::string, std::string> trees;  // file: its lines, each ending in '\n'
  std::set<std::string> illFormed;
  bool ran = false;
};

// Runs the script (written to scriptPath) over the files.
inline MinidomTrees minidomTrees(const std::vector<std::string>& files, const std::string& scriptPath) {
  MinidomTrees out;
  { std::ofstream(scriptPath) << minidomScript(); }
  std::string command = "python3 '" + scriptPath + "'";
  for (const std::string& f : files) command += " '" + f + "'";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  std::string current, line;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, p)) {
    line += buffer;
    if (line.empty() || line.back() != '\n') continue;
    line.pop_back();
    if (line.rfind("@@ ", 0) == 0) {
      current = line.substr(3);
      const std::string mark = " ill-formed";
      if (current.size() > mark.size() && current.compare(current.size() - mark.size(), mark.size(), mark) == 0) {
        out.illFormed.insert(current.substr(0, current.size() - mark.size()));
        current.clear();
      } else {
        out.trees[current];
      }
    } else if (!current.empty()) {
      out.trees[current] += line + "\n";
    }
    line.clear();
  }
  out.ran = pclose(p) == 0;
  return out;
}

// Builds the canonical lines from the reader's side: open(name, attrs),
// close(), text(run) in document order.
class CanonicalTree {
 public:
  void open(const std::string& name, std::vector<std::pair<std::string, std::string>> attrs) {
    flush();
    std::sort(attrs.begin(), attrs.end());  // as Python sorts its pairs
    lines_ += std::string(size_t(2 * depth_), ' ') + "E " + name;
    for (const auto& [k, v] : attrs) lines_ += " " + k + "=" + spaces(v);
    lines_ += "\n";
    ++depth_;
  }
  void close() {
    flush();
    --depth_;
  }
  void text(const std::string& run) { pending_ += run; }
  const std::string& lines() {
    flush();
    return lines_;
  }

 private:
  static std::string spaces(std::string s) {
    std::replace_if(s.begin(), s.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
    return s;
  }
  void flush() {
    if (pending_.find_first_not_of(" \t\r\n") != std::string::npos) {
      lines_ += std::string(size_t(2 * depth_), ' ') + "T " + spaces(pending_) + "\n";
    }
    pending_.clear();
  }
  std::string lines_, pending_;
  int depth_ = 0;
};

}  // namespace tq::net::testing
