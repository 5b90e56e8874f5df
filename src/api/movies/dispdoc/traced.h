// The dispdoc movies' error tracing, included after a file's bodies
// header: runs `body`; an error it raises is traced as "<what> caught
// <Error text>".
#pragma once

namespace dispdoc::impl {

template <class Label, class Body>
void traced(pc::Frame& f, Label what, Body body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

}  // namespace dispdoc::impl
