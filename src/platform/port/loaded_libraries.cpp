#include "platform/port/loaded_libraries.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

namespace tq {

void* findLibrarySymbol(std::initializer_list<void*> libraries, const char* name) {
  for (void* library : libraries) {
    if (void* found = library ? dlsym(library, name) : nullptr) return found;
  }
  return nullptr;
}

void keepGlDriversLoaded() {
  // The names are gathered first and opened after the walk: the walk holds
  // the loader's list lock, which a load elsewhere takes after its own
  // lock, so opening inside the walk could wait for that load for ever
  // while it waits for the walk.
  std::vector<std::string> drivers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const char* name = info->dlpi_name;
        const size_t n = name ? std::strlen(name) : 0;
        if (n > 7 && std::strstr(name, "/dri/") && std::strcmp(name + n - 7, "_dri.so") == 0)
          static_cast<std::vector<std::string>*>(data)->emplace_back(name, n);
        return 0;
      },
      &drivers);
  for (const std::string& name : drivers) {
    // Only a new reference with the flag; nothing is loaded (a driver gone
    // since the walk is not opened again).
    if (void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
  }
}

}  // namespace tq
