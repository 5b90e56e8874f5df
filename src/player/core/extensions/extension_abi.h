// The C calling interface between the runtime and the code of a native
// extension linked into the application. Extension code sees only these
// types (and the value functions of api/extension/native_extension_api.h);
// every pointer it is handed stays the runtime's.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The context an extension function runs for: an opaque handle that stays
// valid to pass back from any thread (calls on a closed one fail).
typedef struct TQExtContextTag* TQExtContext;
// A script value as extension code sees it; 0 is null.
typedef uintptr_t TQExtValue;

typedef TQExtValue (*TQExtFunction)(TQExtContext context, void* functionData, uint32_t argc, TQExtValue* argv);

// One function a context offers script: name (UTF-8), its data, the code.
typedef struct TQExtNamedFunction {
  const char* name;
  void* functionData;
  TQExtFunction function;
} TQExtNamedFunction;

typedef void (*TQExtContextInitializer)(void* extensionData, const char* contextType, TQExtContext context,
                                        uint32_t* functionCount, const TQExtNamedFunction** functions);
typedef void (*TQExtContextFinalizer)(TQExtContext context);
// Run once per package: sets the extension's data and its two context
// functions through the three addresses (any may be left null).
typedef void (*TQExtInitializer)(void** extensionData, TQExtContextInitializer* contextInitializer,
                                 TQExtContextFinalizer* contextFinalizer);
typedef void (*TQExtFinalizer)(void* extensionData);

#ifdef __cplusplus
}
#endif
