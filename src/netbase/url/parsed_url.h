// ParsedUrl: the runtime's one record for a URL - the text after light
// normalisation, split into host, server, path and ports and classified into
// a scheme kind - and the free functions on URL text that its users share
// (relative resolution, file URL <-> local path, dot-segment checks, default
// ports, origin URLs, the comparison form of file URLs).
//
// Every prefix test ignores ASCII case and skips leading white space. The
// system code page is UTF-8 here: no double-byte lead bytes, and the code
// page conversions copy.
//
// Departures from the plain scanning rules, all for safety:
// - for http(s), ftp and ws(s) the authority also ends at '?' and '#', so
//   "http://evil.com#.trusted.com/" names the server evil.com (the one the
//   transport contacts) and "c.png" against "http://h?q" stays on h;
// - port digits saturate at kPortSaturated instead of wrapping;
// - a %00 escape in a file URL leaves no path (it would name another file);
// - hasDotDotEscape treats the end of the text as a separator, so a final
//   ".." is caught.
//
// Not built yet: securityDomainText (it needs the security contexts' domain
// rules) and the VM-string parse overload (the caller converts to UTF-8).
#pragma once

#include <cstdint>
#include <string>

#include "platform/text/glint_string.h"

namespace tq {

class String;

enum UrlKind : int32_t {
  kUrlHttp = 0,
  kUrlFtp = 1,
  kUrlFile = 2,
  kUrlRtmp = 3,
  kUrlRemoteShare = 4,
  kUrlApp = 5,
  kUrlAppStorage = 6,
  kUrlAd = 7,
  kUrlWebSocket = 8,
};

// Longest URL text the loaders accept; longer text is refused before parsing.
inline constexpr int32_t kMaxUrlLength = 8192;

class ParsedUrl {
 public:
  ParsedUrl() { clear(); }
  ParsedUrl(const char* text, const ParsedUrl* base, bool resolve) { parse(text, base, resolve); }
  ParsedUrl(const ParsedUrl& other) { *this = other; }
  ParsedUrl& operator=(const ParsedUrl& other);
  ~ParsedUrl();

  void clear();
  void parse(const char* text, const ParsedUrl* base = nullptr, bool resolve = false);
  // Parses a VM string (through a UTF-8 copy) without base. A string that
  // holds U+0000 gives the empty record: the C text would end at the NUL and
  // name another URL than the script's ("http://a.example\0.b.example").
  void parse(const String* text);
  // Builds a file URL (or keeps a URL) from a local path, then classifies it.
  void fromFilePath(const char* path, bool utf8, bool keepQueryCharacters);

  // server for kinds 0 and 1, host otherwise.
  const GlintString& hostName() const;
  int32_t defaultPortForHost() const;
  void toUtf8(bool mark);
  void toSystemCodePage(bool mark);
  bool isHierarchicalBase() const;

  GlintString url;
  GlintString host;
  GlintString server;
  GlintString path;
  int32_t port = 80;
  int32_t serverPort = 80;
  int32_t kind = kUrlFile;
  bool converted = false;

 private:
  void classify();
  void scanAuthority(const char* after, int32_t appKind);
  void shareTest();
  bool hostSet_ = false;  // the host scanner ran and the host was kept
};

// Resolution into at most len(base) + len(relative) + 2 bytes. A null base
// counts as empty.
GlintString resolveRelative(const char* base, const char* relative, bool stripLastSegment);
// Trims space, tab, LF and CR at both ends and writes inner spaces "%20".
GlintString encodeUrlSpaces(const char* text);

// Maps runtime URLs (app:, app-storage:) to native paths; the platform file
// system answers it. False when the URL is not one it maps.
class RuntimeUrlMapper {
 public:
  virtual ~RuntimeUrlMapper() = default;
  virtual bool toNativePath(const char* url, GlintString& path) = 0;
  // The folder a runtime URL's file lies in and its path inside that
  // folder, for streams that open it without leaving the folder; false for
  // a mapper that keeps no folders (its paths are opened as they are).
  virtual bool folderFor(const char*, std::string&, std::string&) { return false; }
};

// 1 with the local path; 0 with `out` empty for null or empty text, and for
// a decoded NUL byte.
int fileUrlToPath(RuntimeUrlMapper* mapper, const char* url, GlintString& out, bool lowerCase,
                  bool decode);
int normaliseDotSegments(const char* url, GlintString& out);
void decodeDotAndSlash(const char* text, GlintString& out);
// 1 when a ".." segment (in any escape form) climbs above the host, or, with
// `strict`, when any ".." segment occurs before the query.
int hasDotDotEscape(const char* text, bool strict);
void stripDefaultPort(const char* text, GlintString& out);
bool hasHighByteBeforeQuery(const char* text);
int fileUrlCompareForm(const char* text, GlintString& out);
// For kind 0 only: "scheme://authority/" of the record's URL.
bool makeOriginUrl(const ParsedUrl& url, ParsedUrl& out);

}  // namespace tq
