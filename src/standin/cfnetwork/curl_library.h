// The libcurl entries the URL session and its cache call, opened the first
// time a task or the cache needs them.
// Linking libcurl into every program made each start load it and the thirty
// libraries it pulls in (and slowed every later symbol lookup, the GL
// driver's among them), though most runs never make an HTTP exchange.
#ifndef TQ_STANDIN_CFNETWORK_CURL_LIBRARY_H
#define TQ_STANDIN_CFNETWORK_CURL_LIBRARY_H

#include <curl/curl.h>

namespace tq::standin::cfnetwork {

// Named without the "curl_" prefix: some of those names are the header's
// checking macros (curl_easy_setopt, say), which a member call would expand.
#define TQ_CURL_ENTRIES(X) \
  X(easy_cleanup)          \
  X(easy_getinfo)          \
  X(easy_init)             \
  X(easy_perform)          \
  X(easy_setopt)           \
  X(free)                  \
  X(getdate)               \
  X(global_init)           \
  X(share_init)            \
  X(share_setopt)          \
  X(slist_append)          \
  X(slist_free_all)        \
  X(url)                   \
  X(url_cleanup)           \
  X(url_get)               \
  X(url_set)

struct CurlEntries {
#define TQ_CURL_MEMBER(name) decltype(&::curl_##name) name = nullptr;
  TQ_CURL_ENTRIES(TQ_CURL_MEMBER)
#undef TQ_CURL_MEMBER
};

// The entries, from the library of the ABI built against, its global
// set-up done (opened once, thread-safe, kept to the end of the process);
// null when it cannot be opened or lacks an entry, which a task answers as
// a connection it could not make and the cache as a date it cannot read.
const CurlEntries* curlEntries();

}  // namespace tq::standin::cfnetwork

#endif
