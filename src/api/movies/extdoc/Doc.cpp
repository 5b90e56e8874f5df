// Doc: what the application's native extension packages brought, traced.
#include "bodies/Doc.bodies.h"
#include "api/glint/display/Sprite.h"
#include "extdoc/tq/extdoc/Doc.h"

namespace extdoc::impl {

using tq_extdoc::Doc;

void Doc_ctor(pc::FrameOf<Doc>& f, NN<Doc> self) {
  f.superConstruct<api::glint_display::Sprite>(self);
  f.tryCatch(
      [&] {
        pc::Value greeter = f.construct(f.getDefinition("tq.extlib::Greeter"_n));
        imports::trace(f, "package class found"_s, f.call(greeter, "greet"_n));
      },
      pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, "package class missing"_s, f.toString(e)); }));
}

}  // namespace extdoc::impl
