#include "player/core/extensions/native_extension_library.h"

#include "player/core/extensions/extension_symbols.h"

namespace tq {

void NativeExtensionLibrary::callContextInitializer(const char* contextType, TQExtContext context, uint32_t* count,
                                                    const TQExtNamedFunction** functions) {
  if (!contextInitializer_) return;
  try {
    contextInitializer_(extensionData_, contextType, context, count, functions);
  } catch (...) {
    // Whatever it wrote before it threw is not trusted.
    if (count) *count = 0;
    if (functions) *functions = nullptr;
  }
}

void NativeExtensionLibrary::callContextFinalizer(TQExtContext context) {
  if (!contextFinalizer_) return;
  try {
    contextFinalizer_(context);
  } catch (...) {
  }
}

bool NativeExtensionLibrary::runInitializer() {
  TQExtInitializer initializer = resolveInitializer();
  if (!initializer) return true;
  try {
    initializer(&extensionData_, &contextInitializer_, &contextFinalizer_);
  } catch (...) {
    // Half-set members would call into code that already failed.
    extensionData_ = nullptr;
    contextInitializer_ = nullptr;
    contextFinalizer_ = nullptr;
    return false;
  }
  return true;
}

bool NativeExtensionLibrary::runFinalizer() {
  if (TQExtFinalizer finalizer = resolveFinalizer()) {
    try {
      finalizer(extensionData_);
    } catch (...) {
    }
  }
  return true;
}

std::string StaticNativeExtension::symbolFor(const std::string& name) const {
  if (name.empty()) return {};
  return hiddenSymbols_ ? extensionId() + "_" + name : name;
}

TQExtInitializer StaticNativeExtension::resolveInitializer() {
  const std::string symbol = initializerSymbol();
  return findExtensionInitializer(symbol.c_str());
}

TQExtFinalizer StaticNativeExtension::resolveFinalizer() {
  const std::string symbol = finalizerSymbol();
  return findExtensionFinalizer(symbol.c_str());
}

}  // namespace tq
