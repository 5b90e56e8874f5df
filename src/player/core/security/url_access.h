// A URL a script asks to load, taken beside the content asking. The check
// of the URL itself is the player's (`CorePlayer::checkUrlAccess`).
#pragma once

#include <cstdint>
#include <string>

namespace tq {

class SecurityContext;

// A URL a script asks to load, resolved against the content asking: a
// relative URL is taken beside the content's movie, as the network kinds
// take it ("tune.mp3" from app:/dir/main.qpv is app:/dir/tune.mp3, not a
// child of the movie file); an absolute URL is kept. Without a context the
// text is kept.
std::string resolveScriptRequestUrl(const char* url, const SecurityContext* context);

}  // namespace tq
