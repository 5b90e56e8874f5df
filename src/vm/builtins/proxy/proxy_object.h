// Proxy (class 45): an object whose dynamic property operations are calls of
// the handlers in the proxy namespace that a script subclass overrides.
//
// The class object looks the nine handlers up once, by name, in the Proxy
// instance type and keeps their bindings; each operation takes the method
// with that dispatch id from the receiver's own table, so a subclass's
// override runs, and the Proxy defaults (which raise the 2088-series
// errors) run where it has none. Multiname operations hand the handler a
// QName made through the builtin seam (vm/core/model/builtin_seams.h);
// index operations hand it the index's decimal String.
//
// Seam: the QName class fills `makeQName`; it takes a name value, so the
// QName a handler gets carries the multiname's local name and attribute
// mark, not its namespace.
#pragma once

#include <cstdint>

#include "vm/core/model/class_closure.h"
#include "vm/core/model/script_object.h"
#include "vm/core/traits/traits_bindings.h"
#include "vm/exec/pc/value.h"

namespace tq {

// The proxy namespace's URI: the builtin library declares glint_proxy with
// the same text.
inline constexpr const char* kProxyNamespaceUri = "tq.builtin.proxy";

class ProxyClass final : public ClassClosure {
 public:
  static constexpr uint32_t kClassNumber = 45;
  enum Handler : uint32_t {
    kGetProperty,
    kSetProperty,
    kHasProperty,
    kDeleteProperty,
    kCallProperty,
    kGetDescendants,
    kNextNameIndex,
    kNextName,
    kNextValue,
    kHandlerCount,
  };
  static const char* const kHandlerNames[kHandlerCount];

  static ClassClosure* createClass(DispatchTable* classTable, ScriptObject* delegate);
  ProxyClass(DispatchTable* classTable, ScriptObject* delegate) : ClassClosure(classTable, delegate) {}

  // The handler's binding in the Proxy instance type (none when the type
  // lacks it).
  Binding binding(Handler h) const { return bindings_[h]; }

 private:
  Binding bindings_[kHandlerCount] = {};
};

class ProxyObject : public ScriptObject {
 public:
  static ScriptObject* createInstance(ClassClosure* cls);
  ProxyObject(DispatchTable* table, ScriptObject* delegate) : ScriptObject(table, delegate) {}

  Atom getAtomProperty(Atom name) override;
  void setAtomProperty(Atom name, Atom value) override;
  bool deleteAtomProperty(Atom name) override;
  bool hasAtomProperty(Atom name) override;
  Atom getMultinameProperty(const Multiname& m) override;
  void setMultinameProperty(const Multiname& m, Atom value) override;
  bool deleteMultinameProperty(const Multiname& m) override;
  bool hasMultinameProperty(const Multiname& m) override;
  Atom getUintProperty(uint32_t index) override;
  void setUintProperty(uint32_t index, Atom value) override;
  bool delUintProperty(uint32_t index) override;
  bool hasUintProperty(uint32_t index) override;
  Atom getDescendants(const Multiname& m) override;
  Atom callProperty(const Multiname& m, int32_t argc, Atom* argv) override;
  int32_t nextNameIndex(int32_t index) override;
  Atom nextName(int32_t index) override;
  Atom nextValue(int32_t index) override;

  // --- natives -------------------------------------------------------------
  // Whether the name is a QName marked as an attribute.
  bool isAttribute(pc::Value name);

 protected:
  // Calls the handler on this object: argv[0] is set to the receiver,
  // argv[1..argc] are the arguments.
  Atom callHandler(ProxyClass::Handler h, int32_t argc, Atom* argv);
  // The QName a handler gets for a multiname.
  Atom qnameOf(const Multiname& m);
  Atom indexName(uint32_t index);
};

}  // namespace tq
