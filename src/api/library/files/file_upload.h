// The request of a file reference's upload and the bytes around its file:
// the multipart form's boundary, its fields taken from the request's
// URL-encoded data, and the parts before and after the file (plain data,
// so the form is checked byte for byte without a player); and the upload
// itself, `FileUpload`, which both script engines' file references run
// and which tells its listener what happened.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/library/files/file_services.h"

namespace tq {
class Collector;
class CorePlayer;
class SecurityContext;
}  // namespace tq
namespace tq::ios {
class HttpClientStream;
}

namespace api::natives {

// What the upload natives gathered from the URLRequest.
struct ScriptUploadRequest {
  std::string url;            // resolved, http or https
  std::string method;         // "POST" for a form upload
  std::string postData;       // the request's data as text ("" without)
  std::string headerLines;    // CR LF before each "Name: value" (the content type dropped)
  std::string userAgent;
  std::string dataFieldName;  // the file part's field name
  bool unencoded = false;     // the file is the whole body
  bool manageCookies = false;
};

// The largest file an upload sends: a larger one fails ("ioError" 2038)
// before its body is planned or a byte is sent.
inline constexpr uint64_t kUploadFileSizeLimit = 0xFFFFFFFFull;
// The file is read in blocks of at most this many bytes while it is sent.
inline constexpr size_t kUploadChunkBytes = 32768;

// Whether an upload can be sent to the URL: http or https with a host and
// a valid port (anything else is "ioError" 2039).
bool uploadTargetAllowed(const std::string& url);

// The integer noise the boundary is made from (32-bit two's complement).
int32_t uploadNoise(int32_t x);
// Ten "-" and thirty letters and digits made from the millisecond timer:
// uploads started within one millisecond share it.
std::string uploadBoundary(int32_t timerMs);

// The form fields of URL-encoded post data, in order: pairs split at "&",
// the name up to the first "=", both decoded ("+" and %XX); a pair without
// "=" or with an empty name or value is left out.
std::vector<std::pair<std::string, std::string>> uploadFormFields(std::string_view postData);

struct UploadBodyPlan {
  std::string contentType;  // the stream's header text: the content type, then the header lines
  std::string head;         // the bytes before the file
  std::string trail;        // the bytes after it
};
// The form around a file named `fileName` (a form upload), or the bare
// file with the request's header lines (an unencoded one). Field names
// and the file name are written with '"', CR and LF as %22, %0D and %0A,
// so no name can end its header line or start a part of its own.
UploadBodyPlan planUploadBody(const ScriptUploadRequest& request, const std::string& fileName,
                              const std::string& boundary);

// Redirects an upload follows before it fails; each target passes the
// URL checks and the network rules again before anything is sent there.
inline constexpr int kUploadRedirectLimit = 20;
// The method the next request takes after a redirect with `status`, ""
// when the answer is final. 307 and 308 keep the method, and the body is
// read again from the file; 301, 302 and 303 turn POST into GET without
// a body (the form was taken there; the server points at its answer).
std::string uploadRedirectMethod(int32_t status, const std::string& method);

// How an upload ended: its target refused by the network rules (no byte
// sent), a 2xx answer read whole, or anything else (status 0 when no
// answer came).
struct UploadOutcome {
  enum Kind : uint8_t { kRefused, kSucceeded, kFailed };
  Kind kind = kFailed;
  int32_t status = 0;
  bool redirected = false;
  std::string response;
  std::string headers;
  std::string location;
  std::string url;
  std::string requester;
};

// Who hears an upload, on the player's thread. A listener may destroy the
// upload inside any of these calls; `uploadEnded` is the upload's last.
class UploadListener {
 public:
  virtual ~UploadListener() = default;
  virtual void uploadOpened() = 0;
  // Bytes of the file sent so far, and the file's size.
  virtual void uploadProgress(uint64_t sent, uint64_t total) = 0;
  virtual void uploadEnded(const UploadOutcome& outcome) = 0;
};

// One upload of a file: the network rules for the target (`begin`), then
// one HTTP request whose body is read from the file in blocks while the
// transport sends it; `poll`, once a frame, reports. Destroying it stops
// the transport and tells nothing.
class FileUpload {
 public:
  FileUpload(tq::Collector* collector, tq::CorePlayer* player, tq::ScriptFileServices* services,
             const tq::ScriptFile& file, ScriptUploadRequest request, std::string requester,
             tq::SecurityContext* context, UploadListener* listener);
  ~FileUpload();
  FileUpload(const FileUpload&) = delete;
  FileUpload& operator=(const FileUpload&) = delete;

  void begin();
  void poll();

  // The upload's record (file_upload.cpp).
  struct State;
  State& state() { return *s_; }

 private:
  std::unique_ptr<State> s_;
};

}  // namespace api::natives
