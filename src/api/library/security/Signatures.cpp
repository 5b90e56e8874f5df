// The inert XML signature validator: settings kept by name in a property
// bag, nothing verified, every status "unknown".
#include "bodies/Signatures.bodies.h"
#include "api/glint/events/EventDispatcher.h"
#include "api/glint/security/IURIDereferencer.h"
#include "api/glint/security/XMLSignatureValidator.h"
#include "vm/core/model/toplevel.h"

#include <string>

namespace api::impl {

using api::glint_security::XMLSignatureValidator;
using Validator = pc::FrameOf<XMLSignatureValidator>;

// The bag is null until initStubProperties has run, so that call has to come before the four
// settings are filled in. Three of them start as null; useSystemTrustStore starts as false, so its
// getter has a real boolean to read from the beginning.
void XMLSignatureValidator_ctor(Validator& f, NN<XMLSignatureValidator> self) {
  set_stubProperties(self, pc::Value::null());
  f.superConstruct<api::glint_events::EventDispatcher>(self, pc::Value::null());
  self.initStubProperties();
  self.setStubProperty(f.str("uriDereferencer"_s), pc::Value::null());
  self.setStubProperty(f.str("useSystemTrustStore"_s), pc::Value::of(false));
  self.setStubProperty(f.str("revocationCheckSetting"_s), pc::Value::null());
  self.setStubProperty(f.str("referencesValidationSetting"_s), pc::Value::null());
}

// Tells scripts beforehand what verify and the status getters bear out: no signature can be
// checked here.
bool XMLSignatureValidator_static_get_isSupported(pc::Frame& f, NN<XMLSignatureValidator::Class> self) {
  return false;
}

// Each call installs a new, empty Object, so calling it again after construction would lose all
// stored settings.
void XMLSignatureValidator_initStubProperties(Validator& f, NN<XMLSignatureValidator> self) {
  set_stubProperties(self, f.construct(f.getDefinition("Object"_n)));
}

// The name is turned into UTF-8 text because setPublicProperty takes a C string; a null name is
// stored under the key "null". The words of the bag and of the value are passed on as atoms
// without conversion. The result is undefined for every call.
pc::Value XMLSignatureValidator_setStubProperty(Validator& f, NN<XMLSignatureValidator> self, String* name,
                                                pc::Value value) {
  const std::string key = name ? tq::utf8Text(name) : std::string("null");
  f.toplevel()->setPublicProperty(tq::Atom(stubProperties(self).word()), key.c_str(), tq::Atom(value.word()));
  return pc::Value::undefined();
}

// The value comes back untyped, since the bag takes a value of any type. Each typed getter below
// therefore converts it to its own type.
pc::Value XMLSignatureValidator_getStubProperty(Validator& f, NN<XMLSignatureValidator> self, String* name) {
  return f.getByValue(stubProperties(self), pc::Value::of(name));
}

api::glint_security::IURIDereferencer XMLSignatureValidator_get_uriDereferencer(Validator& f,
                                                                               NN<XMLSignatureValidator> self) {
  return f.coerce<api::glint_security::IURIDereferencer>(self.getStubProperty(f.str("uriDereferencer"_s)));
}

// The object is kept for the getter alone: verify has an empty body, so nothing here calls the
// dereferencer.
void XMLSignatureValidator_set_uriDereferencer(Validator& f, NN<XMLSignatureValidator> self,
                                               api::glint_security::IURIDereferencer value) {
  self.setStubProperty(f.str("uriDereferencer"_s), pc::Value::ofObject(value.p));
}

// Converted with toBoolean because the bag holds an untyped value; the false stored by the
// constructor reads back as false.
bool XMLSignatureValidator_get_useSystemTrustStore(Validator& f, NN<XMLSignatureValidator> self) {
  return f.toBoolean(self.getStubProperty(f.str("useSystemTrustStore"_s)));
}

// Changes the stored flag and nothing else; no trust store is opened or consulted when it is true.
void XMLSignatureValidator_set_useSystemTrustStore(Validator& f, NN<XMLSignatureValidator> self, bool value) {
  self.setStubProperty(f.str("useSystemTrustStore"_s), pc::Value::of(value));
}

String* XMLSignatureValidator_get_revocationCheckSetting(Validator& f, NN<XMLSignatureValidator> self) {
  return f.coerceString(self.getStubProperty(f.str("revocationCheckSetting"_s)));
}

// The text is kept as given and is not compared with a list of accepted settings, so no error is
// raised here for an unusual one.
void XMLSignatureValidator_set_revocationCheckSetting(Validator& f, NN<XMLSignatureValidator> self, String* value) {
  self.setStubProperty(f.str("revocationCheckSetting"_s), pc::Value::of(value));
}

String* XMLSignatureValidator_get_referencesValidationSetting(Validator& f, NN<XMLSignatureValidator> self) {
  return f.coerceString(self.getStubProperty(f.str("referencesValidationSetting"_s)));
}

// Stored in the same way as revocationCheckSetting, under its own key, so the two settings do not
// affect each other.
void XMLSignatureValidator_set_referencesValidationSetting(Validator& f, NN<XMLSignatureValidator> self,
                                                           String* value) {
  self.setStubProperty(f.str("referencesValidationSetting"_s), pc::Value::of(value));
}

// Nothing is verified and nothing dispatched: a signature is never
// reported valid by a validator that cannot check it.
void XMLSignatureValidator_verify(Validator& f, NN<XMLSignatureValidator> self, pc::ObjectHandle signature) {}

// Both the certificate and the trusted flag are dropped. Adding one therefore changes neither the
// signer getters nor the identity status below.
pc::Value XMLSignatureValidator_addCertificate(Validator& f, NN<XMLSignatureValidator> self, pc::ObjectHandle cert,
                                               bool trusted) {
  return pc::Value::undefined();
}

// A constant, the same before and after verify, because verify records no outcome. A script that
// waits for it to change would wait forever.
String* XMLSignatureValidator_get_validityStatus(Validator& f, NN<XMLSignatureValidator> self) {
  return f.str("unknown"_s);
}
// Stays "unknown" even when certificates were added, since addCertificate keeps none of them.
String* XMLSignatureValidator_get_identityStatus(Validator& f, NN<XMLSignatureValidator> self) {
  return f.str("unknown"_s);
}
String* XMLSignatureValidator_get_digestStatus(Validator& f, NN<XMLSignatureValidator> self) {
  return f.str("unknown"_s);
}
// Does not depend on referencesValidationSetting, which is only stored.
String* XMLSignatureValidator_get_referencesStatus(Validator& f, NN<XMLSignatureValidator> self) {
  return f.str("unknown"_s);
}
// An empty handle, not an Array of length 0, so a caller has to test the result before reading its
// length.
builtin::Array XMLSignatureValidator_get_signerTrustSettings(Validator& f, NN<XMLSignatureValidator> self) {
  return {};
}
builtin::Array XMLSignatureValidator_get_signerExtendedKeyUsages(Validator& f, NN<XMLSignatureValidator> self) {
  return {};
}
// No certificate is read, so there is no signer to name; null says so, where an empty string could
// pass for a name.
String* XMLSignatureValidator_get_signerCN(Validator& f, NN<XMLSignatureValidator> self) { return nullptr; }
String* XMLSignatureValidator_get_signerDN(Validator& f, NN<XMLSignatureValidator> self) { return nullptr; }

}  // namespace api::impl
