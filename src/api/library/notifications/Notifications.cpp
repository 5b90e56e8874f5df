// RemoteNotifier's subscription and the subscription options' styles.
#include "api/glint/notifications/RemoteNotifier.h"
#include "api/glint/notifications/RemoteNotifierSubscribeOptions.h"
#include "bodies/Notifications.bodies.h"
#include "vm/builtins/vector/vector_class.h"
#include "vm/builtins/vector/vector_object.h"
#include "vm/core/model/toplevel.h"
#include "vm/core/pool/abc_names.h"

namespace api::impl {

using api::glint_notifications::RemoteNotifier;
using api::glint_notifications::RemoteNotifierSubscribeOptions;

void RemoteNotifier_subscribe(pc::FrameOf<RemoteNotifier>& f, NN<RemoteNotifier> self,
                              RemoteNotifierSubscribeOptions options) {
  self._subscribeStyles(options.isNull() ? pc::ObjectHandle{} : NN<RemoteNotifierSubscribeOptions>(options.p).notificationStyles());
}

void RemoteNotifierSubscribeOptions_ctor(pc::FrameOf<RemoteNotifierSubscribeOptions>& f,
                                         NN<RemoteNotifierSubscribeOptions> self) {
  f.superConstruct<builtin::Object>(self);
  self.set_notificationStyles(pc::ObjectHandle{});
}

void RemoteNotifierSubscribeOptions_set_notificationStyles(pc::FrameOf<RemoteNotifierSubscribeOptions>& f,
                                                           NN<RemoteNotifierSubscribeOptions> self,
                                                           pc::ObjectHandle value) {
  tq::Toplevel* top = f.toplevel();
  tq::VectorInstanceBase* kept = tq::newVectorOf(top, top->builtinClass(tq::builtin_classes::kString), 0);
  if (auto* given = static_cast<tq::VectorInstanceBase*>(value.p)) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < given->length(); ++i) {
      const tq::Atom a = given->elementAtom(i);
      if (!tq::atomIsString(a)) continue;
      const std::string style = tq::utf8Text(static_cast<tq::String*>(tq::atomPointer(a)));
      if (style == "alert" || style == "sound" || style == "badge") kept->setUintProperty(n++, a);
    }
  }
  set__notificationStyles(self, pc::handleOf<pc::ObjectHandle>(kept));
}

}  // namespace api::impl
