// The request header text a script's URL request carries (the content type
// alone on the first line, then "\r\n", name, ": ", value per header), built
// from the script's name and value pairs, and the test whether a header set
// is harmless enough to send without asking the target's policy file.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tq {

class HttpHeaderBlock;

// One script pair; a null text stands for a value that is not a string.
struct RequestHeaderPair {
  const char* name = nullptr;
  const char* value = nullptr;
};

// Answers true for a name the content may not set (content with full header
// rights brings its own; everyone else gets the fixed refused names).
using HeaderNameFilter = std::function<bool(const char* name)>;

struct RequestHeaderText {
  std::string text;
  bool contentTypeSet = false;
  // Strict building stopped at a bad value, name or content type: the text
  // the script error names (error 2096); `text` is then empty.
  bool refused = false;
  std::string refusedText;
};

// Pairs with a non-string or empty side are skipped. A value must be bytes
// 32..126; a name 33..126 without ':' ('_' becomes '-') and not refused. A
// bad pair stops a `strict` build (the caller throws) and is skipped
// otherwise. A repeated name (case ignored) keeps its first place and takes
// the last value; a "Content-Type" pair replaces the content type.
RequestHeaderText buildRequestHeaderText(const char* contentType, const std::vector<RequestHeaderPair>& pairs,
                                         bool strict, const HeaderNameFilter* filter);

// Every line is Accept, Accept-Language, Content-Language, x-zoa-appid, or
// a Content-Type of a form, multipart or plain-text body (parameters after
// ';' allowed). An empty block is simple. `multipart` is set for a
// multipart content type.
bool isSimpleHeaderSet(const HttpHeaderBlock& block, bool* multipart);

}  // namespace tq
