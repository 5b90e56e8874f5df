#include "standin/cfnetwork/curl_library.h"

#include <dlfcn.h>

#include "platform/port/loaded_libraries.h"

namespace tq::standin::cfnetwork {

namespace {

const CurlEntries* load() {
  // The soname has named the same ABI since libcurl 7.16; the headers'
  // version is the release, not the ABI.
  void* const library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  static CurlEntries made;
  bool complete = true;
#define TQ_CURL_FIND(name) complete &= findLibraryEntry({library}, "curl_" #name, made.name);
  TQ_CURL_ENTRIES(TQ_CURL_FIND)
#undef TQ_CURL_FIND
  if (!complete || made.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
  return &made;
}

}  // namespace

const CurlEntries* curlEntries() {
  static const CurlEntries* const loaded = load();
  return loaded;
}

}  // namespace tq::standin::cfnetwork
