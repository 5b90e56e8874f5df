// pc::Frame: the running precompiled method, and the authoring API bodies
// call through it.
//
// Constructing a Frame checks the stack limit and pending interrupts and
// pushes the method's call frame link on its core; the destructor pops it,
// on return and on a throw alike. Everything a body needs of the VM goes
// through the frame (its environment gives the block, the toplevel and the
// core), so no body keeps per-core state of its own.
//
// Script exceptions are C++ throws over the VM's try frames. `tryCatch`
// brackets its body with one (catch action 4: caught when an active script
// method has a handler), runs the first handler that accepts the thrown
// value after the catch restored the saved state, and rethrows through the
// core's throw path when none does or the exception is uncatchable.
// Anything that is not a script exception (an out-of-memory abort) passes
// through untouched.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

#include "vm/exec/invoke/typed_entry.h"
#include "vm/exec/pc/arith.h"
#include "vm/exec/pc/errno.h"
#include "vm/exec/pc/handles.h"
#include "vm/exec/pc/temp_values.h"

namespace tq::pc {

class Frame;

// Argument counts: `max` is kAnyCount for ...rest and `uses arguments`.
inline constexpr int32_t kAnyCount = -1;
// ArgumentError 1063 naming the method, the expected and the given count.
[[noreturn]] void throwArgumentCount(Frame& f, int32_t argc, int32_t min, int32_t max);
inline void checkArgc(Frame& f, int32_t argc, int32_t min, int32_t max) {
  if (argc < min || (max != kAnyCount && argc > max)) [[unlikely]]
    throwArgumentCount(f, argc, min, max);
}

// --- the typed buffer encoding --------------------------------------------------

template <class T>
struct IsNN : std::false_type {};
template <class T>
struct IsNN<NN<T>> : std::true_type {};

// The handle type of a handle or of its non-null form.
template <class T>
struct HandleTypeOf {
  using type = T;
};
template <class T>
struct HandleTypeOf<NN<T>> {
  using type = T;
};

template <class>
inline constexpr bool kUnsupportedType = false;

// In the typed-entry encoding (vm/exec/invoke/typed_entry.h, the one
// definition of it).
template <class T>
inline T fromBits(uint64_t b) {
  if constexpr (std::is_same_v<T, bool>) {
    return typed::toBool(b);
  } else if constexpr (std::is_same_v<T, int32_t>) {
    return typed::toInt32(b);
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    return typed::toUint32(b);
  } else if constexpr (std::is_same_v<T, double>) {
    return typed::toDouble(b);
  } else if constexpr (std::is_same_v<T, float>) {
    return typed::toFloat(b);
  } else if constexpr (std::is_same_v<T, String*>) {
    return typed::toPointer<String>(b);
  } else if constexpr (std::is_same_v<T, Namespace*>) {
    return typed::toPointer<Namespace>(b);
  } else if constexpr (std::is_same_v<T, Value>) {
    return Value::fromWord(uintptr_t(b));
  } else if constexpr (IsNN<T>::value) {
    return T(typed::toPointer<ScriptObject>(b));
  } else if constexpr (isHandle<T>) {
    return handleOf<T>(typed::toPointer<ScriptObject>(b));
  } else {
    static_assert(kUnsupportedType<T>, "no buffer encoding for this type");
  }
}

inline uint64_t toBits(bool v) { return typed::fromBool(v); }
inline uint64_t toBits(int32_t v) { return typed::fromInt32(v); }
inline uint64_t toBits(uint32_t v) { return typed::fromUint32(v); }
inline uint64_t toBits(double v) { return typed::fromDouble(v); }
inline uint64_t toBits(float v) { return typed::fromFloat(v); }
inline uint64_t toBits(String* v) { return typed::fromPointer(v); }
inline uint64_t toBits(Namespace* v) { return typed::fromPointer(v); }
inline uint64_t toBits(Value v) { return v.word(); }
inline uint64_t toBits(ScriptObject* v) { return typed::fromPointer(v); }
template <class T>
  requires isHandle<T>
inline uint64_t toBits(T v) {
  return typed::fromPointer(v.p);
}
template <class T>
inline uint64_t toBits(const NN<T>& v) {
  return typed::fromPointer(v.p);
}

// A typed call by dispatch id through the receiver's dispatch table: a[0]
// is the receiver, the result in the buffer encoding.
uint64_t callDispatch(ScriptObject* receiver, uint32_t dispId, int32_t argc, uint64_t* a);
// A typed call of a native method by dispatch id: while the receiver's
// table still holds `thunk` (the native's own entry: no override, no
// debugger wrapper, its first call made), `direct` (the thunk's handler call
// without its argument check, which the caller's declared count satisfies)
// runs in a frame the native's own thunk would make; else as callDispatch.
using DirectNative = uint64_t (*)(int32_t argc, uint64_t* a);
uint64_t callNative(ScriptObject* receiver, uint32_t dispId, TypedEntry thunk, DirectNative direct, int32_t argc,
                    uint64_t* a);
// The same call through `table` instead of the receiver's own table: the
// base version of a method (ObjectHandle::Super).
uint64_t callInTable(const DispatchTable* table, uint32_t dispId, int32_t argc, uint64_t* a);
// A typed call of interface method `method` of library `lib`: the
// receiver's interface buckets find its implementation (an internal error
// when its class implements no such method).
uint64_t callInterface(ScriptObject* receiver, const AotAbcInfo* lib, uint32_t method, int32_t argc,
                       uint64_t* a);

// What the throwing calls answer (f.throwValue, f.raise, f.throwError,
// f.rethrow): they never return, and the answer converts to any type, so a
// lambda that only throws deduces a type every caller takes:
// `pc::onAny([&](pc::Value v) { return f.throwValue(v); })`.
struct Never {
  template <class T>
  [[noreturn]] operator T() const {  // NOLINT(google-explicit-constructor)
    __builtin_unreachable();
  }
};

// The typed calls above with rest values after the `declared` arguments of
// `a` (a[0] the receiver): the buffer is the stack up to 4000 bytes, else
// the receiver's core's scanned temporaries.
uint64_t callDispatchRest(ScriptObject* receiver, uint32_t dispId, int32_t declared, const uint64_t* a, Rest rest);
uint64_t callInTableRest(const DispatchTable* table, uint32_t dispId, int32_t declared, const uint64_t* a,
                         Rest rest);
uint64_t callInterfaceRest(ScriptObject* receiver, const AotAbcInfo* lib, uint32_t method, int32_t declared,
                           const uint64_t* a, Rest rest);

struct LinkTable;
// Fills an activation type's cells from the VM's layout of `activation`'s
// traits, once per process (every core computes the same numbers).
void linkActivation(const LinkTable& table, ScriptObject* activation);

// --- catch handlers -------------------------------------------------------------

template <class T, class H>
struct OnType {
  H handler;
};
template <class H>
struct OnAny {
  H handler;
};
// A handler for thrown values of class T; it receives NN<T>.
template <class T, class H>
OnType<T, std::decay_t<H>> on(H&& h) {
  return {std::forward<H>(h)};
}
// A handler for any thrown value; it receives the Value.
template <class H>
OnAny<std::decay_t<H>> onAny(H&& h) {
  return {std::forward<H>(h)};
}

// The result type of a handler, and of a tryCatch: the first of the body's
// and the handlers' types that is not Never.
template <class H>
struct HandlerResult;
template <class T, class H>
struct HandlerResult<OnType<T, H>> {
  using type = std::invoke_result_t<H&, NN<T>>;
};
template <class H>
struct HandlerResult<OnAny<H>> {
  using type = std::invoke_result_t<H&, Value>;
};
template <class... T>
struct FirstNotNever {
  using type = Never;
};
template <class T0, class... T>
struct FirstNotNever<T0, T...> {
  using type = std::conditional_t<std::is_same_v<T0, Never>, typename FirstNotNever<T...>::type, T0>;
};

// The VM try frame of one tryCatch or tryFinally, kept in opaque storage so
// this header names no VM type.
class TryScope {
 public:
  explicit TryScope(Frame& f);
  ~TryScope();
  TryScope(const TryScope&) = delete;
  TryScope& operator=(const TryScope&) = delete;
  // The body completed: leaves the frame.
  void end();
  // Inside `catch (...)`: for a script exception restores the saved state,
  // leaves the frame and answers true; anything else answers false (the
  // caller rethrows it untouched).
  bool beginCatch();
  Value thrownValue() const;
  // Script handlers may take it (not marked uncatchable).
  bool catchable() const;
  // The caught exception again, through the core's throw path.
  [[noreturn]] void rethrow();

 private:
  alignas(8) unsigned char storage_[48];
  ScriptCore* core_;
  void* exception_ = nullptr;
};

// Iteration range of f.loop: each step polls the stack limit and interrupts.
class LoopRange {
 public:
  class iterator {
   public:
    iterator(Frame* f, uint32_t i) : f_(f), i_(i) {}
    uint32_t operator*() const { return i_; }
    iterator& operator++();
    bool operator!=(const iterator& o) const { return i_ != o.i_; }

   private:
    Frame* f_;
    uint32_t i_;
  };
  LoopRange(Frame* f, uint32_t n) : f_(f), n_(n) {}
  iterator begin() const { return {f_, 0}; }
  iterator end() const { return {f_, n_}; }

 private:
  Frame* f_;
  uint32_t n_;
};

class Frame {
 public:
  explicit Frame(MethodEnv* env);
  ~Frame();
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;

  MethodEnv* env() const { return env_; }
  AbcEnv* abc() const;
  Toplevel* toplevel() const;
  ScriptCore* core() const;

  // --- null checks ------------------------------------------------------------
  template <class T>
    requires isHandle<T>
  NN<T> deref(T h) {
    if (!h.p) [[unlikely]]
      throwNullReference();
    return NN<T>(h.p);
  }
  // An object value: 1009 for null, 1010 for undefined, 1034 for a value
  // that is no object (a string or number has no members of T).
  template <class T = ObjectHandle>
  NN<T> deref(Value v) {
    return NN<T>(derefObject(v));
  }
  [[noreturn]] void throwNullReference();
  // 1010 when v is undefined, else 1009.
  [[noreturn]] void nullError(Value v);

  // --- values and conversions (ECMAScript operations by name) -----------------
  Value number(double d);
  double toNumber(Value v);
  int32_t toInt32(Value v);
  uint32_t toUint32(Value v);
  bool toBoolean(Value v);
  // "null" and "undefined" for those.
  String* toString(Value v);
  String* toString(int32_t v);
  // null stays null (undefined too).
  String* coerceString(Value v);
  // The untyped +.
  Value add(Value a, Value b);
  bool equals(Value a, Value b);
  bool strictEquals(Value a, Value b);
  String* concat(String* a, String* b);
  bool stringEquals(String* a, String* b);

  // --- types --------------------------------------------------------------------
  // TypeError 1034 for a value that is not a T (null passes as null).
  template <class T>
  T coerce(Value v) {
    return handleOf<T>(coerceObject(v, T::kClass));
  }
  template <class T>
  bool is(Value v) {
    return isType(v, T::kClass);
  }
  template <class T>
  T as(Value v) {
    return isType(v, T::kClass) ? handleOf<T>(v.object()) : T{};
  }
  // The class object of T, through the block's definition cache.
  template <class T>
  NN<typename T::Class> classOf() {
    return NN<typename T::Class>(classObject(T::kClass));
  }

  // --- literals ---------------------------------------------------------------
  // The literal's String from its own library's pool in this core.
  String* str(StrLit s);

  // --- errors -------------------------------------------------------------------
  // A VM error of class E with the message of number n.
  template <class E, class... A>
  [[noreturn]] Never raise(ErrNo<int(sizeof...(A))> n, A... args) {
    String* s[] = {nullptr, stringArg(args)...};
    raiseError(E::kClass, n.number, s + 1, int32_t(sizeof...(A)));
  }
  // A library error: the class's instance made with the message of number
  // n and the number, then thrown.
  template <class C, class... A>
  [[noreturn]] Never throwError(NN<C> cls, ErrNo<int(sizeof...(A))> n, A... args) {
    String* s[] = {nullptr, stringArg(args)...};
    throwErrorOf(cls.p, n.number, s + 1, int32_t(sizeof...(A)));
  }
  // Throws any value.
  [[noreturn]] Never throwValue(Value v) { throwValueOf(v); }
  [[noreturn]] void throwValueOf(Value v);

  // --- late-bound access and calls ------------------------------------------------
  Value get(Value object, NameLit name);
  void set(Value object, NameLit name, Value value);
  // Any value a call takes as an argument: `f.set(o, "x"_n, "text"_s)`.
  template <class V>
  void set(Value object, NameLit name, V value) {
    set(object, name, toValue(value));
  }
  Value getIndex(Value object, uint32_t index);
  // `object[index] = value`, as script's indexed store.
  void setIndex(Value object, uint32_t index, Value value);
  // An array literal `[a, b, ...]`: one new Array holding the values (no
  // constructor call, no arguments array made for it).
  template <class... A>
  Value newArray(A... values) {
    Value a[] = {Value::undefined(), toValue(values)...};
    return newArrayOf(int32_t(sizeof...(A)), a + 1);
  }
  Value getByValue(Value object, Value key);
  // `object[key] = value`, the run-time name store script code makes.
  void setByValue(Value object, Value key, Value value);
  template <class... A>
  Value call(Value receiver, NameLit name, A... args) {
    Value a[] = {receiver, toValue(args)...};
    return callByName(name, int32_t(sizeof...(A)), a);
  }
  // The base class's version of method `name` on self: the running
  // method's declaring class decides which base.
  template <class... A>
  Value callSuper(Value self, NameLit name, A... args) {
    Value a[] = {self, toValue(args)...};
    return callSuperByName(name, int32_t(sizeof...(A)), a);
  }
  // The base class's versions of self's methods, getters and setters,
  // typed and by dispatch id: `f.super_<Shape>(self).describe(prefix)`.
  // B must be the direct base of self's class (a body's self is its own
  // class's handle); the table is the base table of the running method's
  // class, so an override further down never answers. 1009 for a null self.
  template <class B, class Self>
  typename B::Super super_(const Self& self) {
    using T = typename HandleTypeOf<Self>::type;
    static_assert(std::is_same_v<B, typename T::Base>, "super_<B>: B is not the direct base of self's class");
    typename B::Super view;
    view.p = self.p;
    view.table_ = superTableOf(self.p, B::kClass);
    return view;
  }
  // A global definition by name (a function, variable or constant of any
  // script the running block sees; its script runs first when it has not):
  // ReferenceError 1065 when no script defines it at the block's version.
  Value getDefinition(NameLit name);
  // A function value called with `thisArg` as its receiver.
  template <class... A>
  Value callValue(Value fn, Value thisArg, A... args) {
    Value a[] = {thisArg, toValue(args)...};
    return callValueOf(fn, int32_t(sizeof...(A)), a);
  }
  // `delete object[name]` and `name in object`.
  bool deleteProperty(Value object, Value name);
  bool hasProperty(Value object, Value name);
  template <class... A>
  Value construct(Value cls, A... args) {
    Value a[] = {cls, toValue(args)...};
    return constructValue(int32_t(sizeof...(A)), a);
  }
  template <class T, class... A>
  NN<T> construct(A... args) {
    Value a[] = {Value::ofObject(classObject(T::kClass)), toValue(args)...};
    return NN<T>(constructValue(int32_t(sizeof...(A)), a).object());
  }

  // --- catching -------------------------------------------------------------------
  template <class Body, class... H>
  auto tryCatch(Body&& body, H&&... handlers) ->
      typename FirstNotNever<decltype(body()), typename HandlerResult<std::decay_t<H>>::type...>::type;
  template <class Body, class Fin>
  auto tryFinally(Body&& body, Fin&& fin) -> decltype(body());

  // --- closures ---------------------------------------------------------------------
  // The running method's activation: a new object of its declared
  // activation traits, its slots at their defaults.
  Value newActivation();
  // The same, typed: `auto act = f.newActivation<Counter_make_Act>();
  // act.set_count(start);` (the body header declares `<Method>_Act` for a
  // method with an activation). The first one made in the process fills
  // the type's slot cells.
  template <class A>
  NN<A> newActivation() {
    ScriptObject* o = newActivation().object();
    linkActivation(A::kLink, o);
    return NN<A>(o);
  }
  // A closure's scope as the activation type it closes over:
  // `f.closureScope<Counter_make_Act>().count()`.
  template <class A>
  NN<A> closureScope() {
    return NN<A>(derefObject(closureScope()));
  }
  // Closure `method` (a kFn_ constant of the body header) over the running
  // method's scope with `scope` (usually an activation) appended.
  Value newClosure(uint32_t method, Value scope);
  // Closure `method` over the running method's scope alone.
  Value newClosure(uint32_t method) { return newFunction(method); }
  // The innermost value of the running closure's scope: what newClosure
  // appended.
  Value closureScope();

  // --- long loops -----------------------------------------------------------------
  LoopRange loop(uint32_t n) { return LoopRange(this, n); }
  // The stack-limit and interrupt check of a loop step.
  void poll();

  // --- what generated code calls ----------------------------------------------------
  // Creates class `classNumber` of this block and stores it in the script
  // global `global`.
  void initClass(Value global, uint32_t classNumber);
  Value newFunction(uint32_t method);
  // A named function expression: the function closes over a new scope
  // object whose property `name` is the function itself.
  Value newFunction(uint32_t method, NameLit name);
  void protoStore(const ClassHandle::Ops& cls, NameLit name, Value fn);
  // Every property of the class's prototype made non-enumerable.
  void dontEnumPrototype(const ClassHandle::Ops& cls);
  // The base class's constructor on self (the running method's class's base).
  // Arguments of the kinds a typed entry takes as they are go to the base
  // constructor typed; the others (and a base that declares other types)
  // as script values, converted on the way in.
  template <class Base, class Self, class... A>
  void superConstruct(const Self& self, A... args) {
    if constexpr ((kTypedArgument<A> && ...)) {
      const exec::TypedArgument typedArgs[sizeof...(A) + 1] = {typedArgument(args)..., {}};
      if (superConstructTyped(self.p, int32_t(sizeof...(A)), typedArgs)) return;
    }
    Value a[] = {Value::ofObject(self.p), toValue(args)...};
    superConstructValues(int32_t(sizeof...(A)), a);
  }

  // Any C++ value as the script value it stands for.
  Value toValue(Value v) { return v; }
  Value toValue(bool v) { return Value::of(v); }
  Value toValue(int32_t v) { return Value::of(v); }
  Value toValue(uint32_t v);
  Value toValue(double v) { return number(v); }
  Value toValue(String* v) { return Value::of(v); }
  Value toValue(StrLit v) { return Value::of(str(v)); }
  template <class T>
    requires isHandle<T>
  Value toValue(T v) {
    return Value::ofObject(v.p);
  }
  template <class T>
  Value toValue(const NN<T>& v) {
    return Value::ofObject(v.p);
  }

  // Out of line; public for the support layer's own helpers.
  ScriptObject* derefObject(Value v);
  ScriptObject* coerceObject(Value v, const ClassRef& cls);
  bool isType(Value v, const ClassRef& cls);
  ScriptObject* classObject(const ClassRef& cls);
  [[noreturn]] void raiseError(const ClassRef& cls, int32_t id, String* const* args, int32_t n);
  [[noreturn]] void throwErrorOf(ScriptObject* cls, int32_t id, String* const* args, int32_t n);
  Value callByName(NameLit name, int32_t argc, Value* a);
  Value constructValue(int32_t argc, Value* a);
  Value callSuperByName(NameLit name, int32_t argc, Value* a);
  Value callValueOf(Value fn, int32_t argc, Value* a);
  Value newArrayOf(int32_t count, const Value* values);
  void superConstructValues(int32_t argc, Value* a);
  // The base constructor through its typed entry; false, with nothing
  // called, when it does not take these arguments so.
  bool superConstructTyped(ScriptObject* self, int32_t argc, const exec::TypedArgument* args);
  template <class T>
  static constexpr bool kTypedArgument = std::is_same_v<T, bool> || std::is_same_v<T, int32_t> ||
                                         std::is_same_v<T, uint32_t> || std::is_same_v<T, double> ||
                                         std::is_same_v<T, String*> || isHandle<T>;
  static exec::TypedArgument typedArgument(bool v) { return {exec::TypedKind::kBoolean, typed::fromBool(v)}; }
  static exec::TypedArgument typedArgument(int32_t v) { return {exec::TypedKind::kInt, typed::fromInt32(v)}; }
  static exec::TypedArgument typedArgument(uint32_t v) { return {exec::TypedKind::kUint, typed::fromUint32(v)}; }
  static exec::TypedArgument typedArgument(double v) { return {exec::TypedKind::kNumber, typed::fromDouble(v)}; }
  static exec::TypedArgument typedArgument(String* v) { return {exec::TypedKind::kString, typed::fromPointer(v)}; }
  template <class T>
    requires isHandle<T>
  static exec::TypedArgument typedArgument(const T& v) {
    return {exec::TypedKind::kClass, typed::fromPointer(v.p)};
  }
  // The dispatch table of the running method's class's base, found from
  // self's table: 1009 for a null self, TypeError 1034 when self is no
  // instance of that class. Null for a class without a base.
  const DispatchTable* superTable(ScriptObject* self);
  // The same table, which must be `base`'s: a view indexes it by base's
  // dispatch ids. A self handle of a subclass of the running class passes
  // the direct-base check at compile time yet names a base below the
  // running class's; that is an internal error, never a call.
  const DispatchTable* superTableOf(ScriptObject* self, const ClassRef& base);

 private:
  String* stringArg(String* s) { return s; }
  String* stringArg(StrLit s) { return str(s); }
  String* stringArg(int32_t v) { return toString(v); }
  String* stringArg(Value v) { return toString(v); }

  template <class R, class H0, class... Hs>
  R dispatch(TryScope& scope, Value v, bool catchable, H0& h0, Hs&... hs);
  template <class R>
  [[noreturn]] R dispatch(TryScope& scope, Value, bool) {
    scope.rethrow();
  }
  template <class R, class T, class H>
  bool accepts(OnType<T, H>&, Value v) {
    return is<T>(v);
  }
  template <class R, class H>
  bool accepts(OnAny<H>&, Value) {
    return true;
  }
  template <class R, class T, class H>
  R run(OnType<T, H>& h, Value v) {
    if constexpr (std::is_void_v<R>)
      h.handler(NN<T>(v.object()));
    else
      return h.handler(NN<T>(v.object()));
  }
  template <class R, class H>
  R run(OnAny<H>& h, Value v) {
    if constexpr (std::is_void_v<R>)
      h.handler(v);
    else
      return h.handler(v);
  }

  MethodEnv* env_;
  ScriptCore* core_;
  // The call frame link this frame pushed (the VM's CallFrameLink layout).
  uintptr_t link_[3];
};

// The frame of a body of class C: its constructor, methods and accessors
// (`pc::FrameOf<Shape>& f, NN<Shape> self`). Knowing the running method's
// class, it checks base versions at compile time: `f.super_<B>` and
// `f.superConstruct<B>` take only C's direct base, on a self of C or below.
// A helper that takes a plain `pc::Frame&` keeps the run-time check.
template <class C>
class FrameOf : public Frame {
 public:
  using Frame::Frame;
  template <class B, class Self>
  typename B::Super super_(const Self& self) {
    checkBase<B, Self>();
    typename B::Super view;
    view.p = self.p;
    view.table_ = superTableOf(self.p, B::kClass);
    return view;
  }
  template <class B, class Self, class... A>
  void superConstruct(const Self& self, A... args) {
    checkBase<B, Self>();
    Frame::superConstruct<B>(self, args...);
  }

 private:
  // The base handle a class declares; in the builtin library a class with
  // no base names the root handle, which the Object class's handle stands for.
  template <class B>
  static consteval bool isBase() {
    using Base = typename C::Base;
    if constexpr (std::is_same_v<B, Base>)
      return true;
    else if constexpr (std::is_same_v<Base, ObjectHandle>)
      return B::kClass.index == 0;
    else
      return false;
  }
  template <class B, class Self>
  static constexpr void checkBase() {
    static_assert(isBase<B>(),
                  "super_<B>: B is not the base of the running method's class");
    static_assert(std::is_base_of_v<C, typename HandleTypeOf<Self>::type>,
                  "super_<B>: self is no instance of the running method's class");
  }
};

inline LoopRange::iterator& LoopRange::iterator::operator++() {
  ++i_;
  f_->poll();
  return *this;
}

template <class R, class H0, class... Hs>
R Frame::dispatch(TryScope& scope, Value v, bool catchable, H0& h0, Hs&... hs) {
  if (catchable && accepts<R>(h0, v)) return run<R>(h0, v);
  return dispatch<R>(scope, v, catchable, hs...);
}

template <class Body, class... H>
auto Frame::tryCatch(Body&& body, H&&... handlers) ->
    typename FirstNotNever<decltype(body()), typename HandlerResult<std::decay_t<H>>::type...>::type {
  using R = typename FirstNotNever<decltype(body()), typename HandlerResult<std::decay_t<H>>::type...>::type;
  TryScope scope(*this);
  try {
    if constexpr (std::is_void_v<R>) {
      body();
      scope.end();
      return;
    } else {
      R r = body();
      scope.end();
      return r;
    }
  } catch (...) {
    if (!scope.beginCatch()) throw;  // not a script exception: passes through
  }
  // Handlers run outside the try frame, like script catch blocks.
  return dispatch<R>(scope, scope.thrownValue(), scope.catchable(), handlers...);
}

template <class Body, class Fin>
auto Frame::tryFinally(Body&& body, Fin&& fin) -> decltype(body()) {
  using R = decltype(body());
  TryScope scope(*this);
  // Set once the body completed and the frame was left: what the tail
  // throws then is not the body's and goes out as it is.
  bool left = false;
  try {
    if constexpr (std::is_void_v<R>) {
      body();
      scope.end();
      left = true;
      fin();
      return;
    } else {
      R r = body();
      scope.end();
      left = true;
      fin();
      return r;
    }
  } catch (...) {
    // An out-of-memory abort runs no script code on its way out.
    if (left || !scope.beginCatch()) throw;
  }
  // The tail is a handler like a script finally block: an uncatchable
  // exception (a terminated worker, the timeout's end) runs none of them.
  if (scope.catchable()) fin();
  scope.rethrow();
}

// --- helpers of the generated invokers ---------------------------------------------

// Error #1001 "The method %1 is not implemented." for an @pending member.
[[noreturn]] void notImplemented(Frame& f, const char* methodName);
// A declared String default, interned in the running core.
String* stringDefault(Frame& f, const char* utf8);
// A declared Namespace default: the namespace of that URI, interned.
Namespace* namespaceDefault(Frame& f, const char* uri);
// The arguments past the declared ones as a new Array.
// The invoker wraps it as the Array handle its library sees.
ScriptObject* restArray(Frame& f, int32_t argc, const uint64_t* a, int32_t declared);
// All arguments as a new Array whose non-enumerable `callee` is the running
// function.
ScriptObject* createArguments(Frame& f, int32_t argc, const uint64_t* a);
inline int32_t restCount(int32_t argc, int32_t declared) {
  return argc > declared ? argc - declared : 0;
}
// The arguments past the declared ones where they are, as value words (a
// `...rest` parameter's words are never converted): a body that only reads
// them needs no Array. They live in the caller's buffer, which stays
// reachable for the whole call.
inline Rest restValues(int32_t argc, const uint64_t* a, int32_t declared) {
  return Rest(reinterpret_cast<const Value*>(a + declared + 1), uint32_t(restCount(argc, declared)));
}
// Debug builds: the initializer's prologue stored exactly the slot defaults
// the VM's own walk reports for the object's type.
void checkSlotDefaultsOf(Frame& f, ScriptObject* self);
template <class T>
void checkSlotDefaults(Frame& f, const T& self) {
  checkSlotDefaultsOf(f, self.p);
}

}  // namespace tq::pc
