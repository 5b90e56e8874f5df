// The URL rules the sandbox decisions share: the domain text compared by
// sandbox rules (exact host, or the older superdomain rule), network and
// script scheme tests, and whether two URLs name different resources.
#pragma once

#include <cstdint>

#include "platform/text/glint_string.h"

namespace tq {

class ParsedUrl;

// For http, https, ftp and rtmp URLs the host (an IP literal in canonical
// form); without `exact`, a host with at least two inner dots loses its
// first label. xmlsocket URLs and remote shares are read as http hosts;
// anything else comes back unchanged.
GlintString urlDomainText(const char* url, bool exact);
bool isNetworkSchemeUrl(const char* text);
// A scheme ending in "script", or starting with "data" or "fscommand"
// (wrappers removed, only its letters and digits kept).
bool isScriptUrl(const char* text);
// Escapes decoded, one trailing '/' and the default http/https port
// removed, then compared ignoring case.
bool urlsDiffer(const char* first, const char* second);
bool sameDomain(const char* a, const char* b, bool exact);
// False unless the URL is http, https, ftp, rtmp or a remote share.
bool sameDomainForUrl(const char* url, const ParsedUrl& domainUrl, bool exact);

// Ports the player never contacts for content: the well-known service ports
// a browser-style request could be aimed at. Mode 0 (http, https) also
// refuses 20 and 21, mode 1 (ftp) allows them, mode 2 and above allows all.
bool isPortAllowed(int32_t port, int32_t mode);
// The text before its first '?', '#' or end ends in ".url" (case ignored):
// a desktop shortcut file, which may point anywhere.
bool hasUrlShortcutSuffix(const char* text);
// "", "_self", "_parent" or "_top" (case ignored); a null window counts as "".
bool isSameWindowTarget(const char* window);

}  // namespace tq
