#include "platform/port/loaded_libraries.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>

namespace tq {

void* findLibrarySymbol(std::initializer_list<void*> libraries, const char* name) {
  for (void* library : libraries) {
    if (void* found = library ? dlsym(library, name) : nullptr) return found;
  }
  return nullptr;
}

void keepGlDriversLoaded() {
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void*) {
        const char* name = info->dlpi_name;
        const size_t n = name ? std::strlen(name) : 0;
        if (n > 7 && std::strstr(name, "/dri/") && std::strcmp(name + n - 7, "_dri.so") == 0) {
          // Only a new reference with the flag; nothing is loaded.
          if (void* handle = dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE)) dlclose(handle);
        }
        return 0;
      },
      nullptr);
}

}  // namespace tq
