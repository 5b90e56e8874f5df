// Watching the classes a thread makes, in order (diagnostics and tests: the
// builtin library's creation order is part of its contract). While a watch
// is alive on a thread, every class object made there is reported once it
// exists and is stored, before its class initializer runs, so classes the
// initializer makes nested follow it. Watches nest: the innermost one hears.
#pragma once

namespace tq {

class ClassClosure;

class ClassCreationWatch {
 public:
  using Callback = void (*)(void* context, ClassClosure* cls);
  ClassCreationWatch(Callback callback, void* context);
  ~ClassCreationWatch();
  ClassCreationWatch(const ClassCreationWatch&) = delete;
  ClassCreationWatch& operator=(const ClassCreationWatch&) = delete;

  // Called by the object model for each class it makes.
  static void report(ClassClosure* cls);

 private:
  Callback callback_;
  void* context_;
  ClassCreationWatch* outer_;
};

}  // namespace tq
