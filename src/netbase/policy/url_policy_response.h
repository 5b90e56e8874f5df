// What a loaded URL policy file's response decides, before and after its
// document is read: whether the redirect it took is permitted, whether the
// response's content type and meta-policy header let it count, the state it
// ends in, and whether the server's meta-policy accepts the valid file.
//
// The manager that owns the records (uniqueness across them, the master a
// file waits for, the checks that run again) is not built yet; it passes
// what only it knows in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netbase/policy/policy_file.h"

namespace tq {

class HttpHeaderBlock;

enum PolicyFileState : int32_t {
  kPolicyNew = 0,
  kPolicyLoading = 1,
  kPolicyFailed = 2,     // no answer; retried after it expires
  kPolicyRejected = 3,   // invalid, bad type, refused by meta-policy, too big
  kPolicyDuplicate = 4,  // another record stands for the same file
  kPolicySocketLoaded = 5,
  kPolicyValid = 6,
};

struct UrlPolicyResponse {
  const char* requestedUrl = nullptr;
  const char* finalUrl = nullptr;
  const char* data = nullptr;  // the body (not NUL-terminated)
  size_t length = 0;
  const HttpHeaderBlock* headers = nullptr;  // null: the headers were not readable
  bool unique = true;  // no other record has either URL
};

// Sets the file's final URL and content type, applies the meta-policy
// header and reads the document when it may count. Returns the state:
// valid (6) or rejected (3) or duplicate (4). `headersUnreadable` is set
// when the response had no header block (the manager warns once and
// treats the server as "all").
int32_t decideUrlPolicyResponse(PolicyFile& file, const UrlPolicyResponse& response, bool* headersUnreadable);

// The server's meta-policy applied to a valid URL policy file: whether it
// counts. Without a meta-policy yet, a policy content type sets
// "by-content-type" (source 3) and anything else "master-only" (source 2).
bool acceptedByMetaPolicy(PolicyFile& file, ServerMetaPolicy& server);

}  // namespace tq
