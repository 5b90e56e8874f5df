// The dispdoc movies' helpers, included after a file's bodies header:
// `traced` runs `body`, an error it raises traced as "<what> caught
// <Error text>"; `method` hands out a method closure as a listener.
#pragma once

namespace dispdoc::impl {

// A method of `self` as a listener (its method closure).
template <class Self, class Name>
pc::ObjectHandle method(pc::Frame& f, Self self, Name name) {
  return pc::ObjectHandle{f.get(self, name).object()};
}

template <class Label, class Body>
void traced(pc::Frame& f, Label what, Body body) {
  f.tryCatch([&] { body(); },
             pc::on<builtin::Error>([&](NN<builtin::Error> e) { imports::trace(f, what, "caught"_s, f.toString(e)); }));
}

}  // namespace dispdoc::impl
