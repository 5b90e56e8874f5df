// The small URL coder of the file-system service: percent-encoding of file
// paths and extraction of the path of a URL.
#pragma once

#include <string>

namespace tq {

// Percent-encodes a UTF-8 path: space % < > \ ^ ` " { | } [ ] ; ? : @ & = + $ ,
// # and every byte outside printable ASCII become %XX.
std::string encodeFilePath(const std::string& path);
// Decodes %XX escapes (a malformed escape stays as it is).
std::string percentDecode(const std::string& text);
// The decoded path part of a URL ("file:///a%20b" -> "/a b"; a text without
// a scheme is a path already). '?' and '#' stay part of the path. False for
// an empty text, and for one whose decoded path holds a NUL byte.
bool urlPathPart(const std::string& url, std::string* path);

}  // namespace tq
