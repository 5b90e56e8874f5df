// Answers the globals' PrivilegeQuery for a security context.
//
// netbase/security may not include player headers, so the adapter lives here.
// It is a stack object: it holds the context only while a configuration
// test runs (the caller's context is reachable for that long).
#pragma once

#include "player/core/globals/core_globals.h"

namespace tq {

class SecurityContext;

class ContextPrivileges final : public PrivilegeQuery {
 public:
  explicit ContextPrivileges(const SecurityContext* context) : context_(context) {}
  ContextPrivileges(const ContextPrivileges&) = delete;
  ContextPrivileges& operator=(const ContextPrivileges&) = delete;

  // True for content of the application sandbox, or whose effective domain
  // carries the runtime's privileges. No context: false (the flag applies).
  bool isApplicationOrRuntimePrivileged() const override;

  // Null for no context, so the globals' tests see "no context" too.
  const PrivilegeQuery* query() const { return context_ ? this : nullptr; }

 private:
  const SecurityContext* context_;
};

}  // namespace tq
