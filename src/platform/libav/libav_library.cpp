/*
 * Opens the codec libraries at run time and fills tables of function pointers from them, all or
 * nothing. Each public function keeps its result in a function-local static: the first call loads,
 * concurrent callers wait for it, and a failure stays null for the rest of the process. The format
 * table is tried only once the codec table has loaded.
 */
#include "platform/libav/libav_library.h"

#include <dlfcn.h>

#include <string>

#include "platform/port/loaded_libraries.h"

namespace tq::libav {

namespace {

// The soname of a library of the given major version: the one the headers
// describe, so a newer, incompatible library is never picked up.
void* openMajor(const char* base, unsigned major) {
  const std::string name = std::string(base) + ".so." + std::to_string(major);
  return dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
}

const Entries* load() {
  void* const util = openMajor("libavutil", LIBAVUTIL_VERSION_MAJOR);
  void* const codec = openMajor("libavcodec", LIBAVCODEC_VERSION_MAJOR);
  void* const resample = openMajor("libswresample", LIBSWRESAMPLE_VERSION_MAJOR);
  if (!util || !codec || !resample) return nullptr;
  static Entries made;
  // The &= does not short-circuit, so every name is looked up even after a miss, and one miss
  // turns the whole result into null.
  bool complete = true;
#define TQ_LIBAV_FIND(name) complete &= findLibraryEntry({codec, util, resample}, #name, made.name);
  TQ_LIBAV_ENTRIES(TQ_LIBAV_FIND)
#undef TQ_LIBAV_FIND
  return complete ? &made : nullptr;
}

const FormatEntries* loadFormat() {
  if (!entries()) return nullptr;
  // These two are already open once entries() has succeeded, so dlopen returns the same handles
  // and only the other two are tested.
  void* const util = openMajor("libavutil", LIBAVUTIL_VERSION_MAJOR);
  void* const codec = openMajor("libavcodec", LIBAVCODEC_VERSION_MAJOR);
  void* const format = openMajor("libavformat", LIBAVFORMAT_VERSION_MAJOR);
  void* const scale = openMajor("libswscale", LIBSWSCALE_VERSION_MAJOR);
  if (!format || !scale) return nullptr;
  static FormatEntries made;
  bool complete = true;
#define TQ_LIBAV_FIND(name) complete &= findLibraryEntry({format, codec, util, scale}, #name, made.name);
  TQ_LIBAV_FORMAT_ENTRIES(TQ_LIBAV_FIND)
#undef TQ_LIBAV_FIND
  return complete ? &made : nullptr;
}

}  // namespace

const FormatEntries* formatEntries() {
  static const FormatEntries* const loaded = loadFormat();
  return loaded;
}

const Entries* entries() {
  static const Entries* const loaded = load();
  return loaded;
}

}  // namespace tq::libav
