// The script halves of ExtensionContext: argument checks, the disposed
// checks around scriptData, the function list cached per context and the
// directory as a File. The rest is native (Extensions.native.h).
#include "bodies/Extensions.bodies.h"
#include "api/glint/external/ExtensionContext.h"
#include "api/glint/filesystem/File.h"
#include "vm/core/model/toplevel.h"

namespace api::impl {

using api::glint_external::ExtensionContext;
using api::glint_filesystem::File;
namespace bc = tq::builtin_classes;

namespace {

void requireLive(pc::FrameOf<ExtensionContext>& f, NN<ExtensionContext> self) {
  if (self._disposed()) f.toplevel()->throwError(bc::kIllegalOperationError, 3501);
}

}  // namespace

ExtensionContext ExtensionContext_static_createExtensionContext(pc::Frame& f, NN<ExtensionContext::Class> self,
                                                                String* extensionID, String* contextType) {
  if (!extensionID) f.toplevel()->throwError(bc::kArgumentError, 2004, {f.str("extensionID"_s)});
  return self._createExtensionContext(extensionID, contextType);
}

File ExtensionContext_static_getExtensionDirectory(pc::Frame& f, NN<ExtensionContext::Class> self, String* extensionID) {
  // The native refuses an unknown id before any File is made.
  String* path = self._getExtensionDirectory(extensionID);
  return f.construct<File>(path);
}

pc::ObjectHandle ExtensionContext_get_functions(pc::FrameOf<ExtensionContext>& f, NN<ExtensionContext> self) {
  pc::ObjectHandle cached = _cached_functions(self);
  if (cached.isNull()) {
    cached = self._functions();
    set__cached_functions(self, cached);
  }
  return cached;
}

pc::Value ExtensionContext_get_scriptData(pc::FrameOf<ExtensionContext>& f, NN<ExtensionContext> self) {
  requireLive(f, self);
  return self.getScriptData();
}

void ExtensionContext_set_scriptData(pc::FrameOf<ExtensionContext>& f, NN<ExtensionContext> self, pc::Value value) {
  requireLive(f, self);
  self.setScriptData(value);
}

}  // namespace api::impl
