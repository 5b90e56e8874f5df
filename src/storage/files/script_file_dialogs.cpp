// The dialogs stand-in and the file queries of the services: a dialog takes
// the host's answer at the first frame poll after it started and ends at
// the second (a save nobody answered at the first); the frame clients are
// polled after it.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

#include "platform/files/open_beneath.h"
#include "storage/files/script_file_services.h"

namespace tq {

namespace {

bool isConfinedUrl(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  return url.find(':') != std::string::npos && (scheme == "app" || scheme == "app-storage");
}

}  // namespace

ScriptFileResult PlayerFileServices::canonicalPath(const ScriptFile& file, std::string* out) {
  if (!file.hasPath) return ScriptFileResult::of(ScriptFileErrorKind::kIllegalOperation, 2037);
  // A path that does not (yet) resolve stays as it is.
  std::string real;
  *out = resolveRealPath(file.path, real) ? real : file.path;
  return ScriptFileResult::ok();
}

double PlayerFileServices::spaceAvailable(const ScriptFile& file) {
  if (!file.hasPath) return 0;
  // The volume of the nearest folder that exists.
  std::string path = file.path;
  struct statvfs vfs;
  while (statvfs(path.c_str(), &vfs) != 0) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return 0;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return double(vfs.f_bavail) * double(vfs.f_frsize);
}

std::string PlayerFileServices::workingDirectory() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

bool PlayerFileServices::fileTimes(const ScriptFile& file, double* created, double* modified) {
  if (!stateOf(file).exists) return false;
  struct stat st;
  if (stat(file.path.c_str(), &st) != 0) return false;
  // No birth time through stat: the status change is the nearest.
  *created = double(st.st_ctim.tv_sec) * 1000 + double(st.st_ctim.tv_nsec / 1000000);
  *modified = double(st.st_mtim.tv_sec) * 1000 + double(st.st_mtim.tv_nsec / 1000000);
  return true;
}

bool PlayerFileServices::startDialog(const ScriptDialogRequest& request, ScriptDialogClient* client) {
  if (dialog_) return false;
  dialog_ = std::make_unique<Dialog>();
  dialog_->client = client;
  dialog_->request = request;
  return true;
}

void PlayerFileServices::answerDialog(Dialog& dialog) {
  std::vector<std::string> answer;
  if (!dialogHost_ || !dialogHost_->answerDialog(dialog.request, &answer)) return;
  for (const std::string& url : answer) {
    ScriptFile file;
    if (!isConfinedUrl(url) || fromUrl(url, &file).failed()) continue;
    dialog.chosen.push_back(file);
    if (dialog.request.kind != ScriptDialogKind::kOpenMultiple) break;
  }
}

void PlayerFileServices::forgetDialogClient(ScriptDialogClient* client) {
  if (dialog_ && dialog_->client == client) dialog_->client = nullptr;
}

void PlayerFileServices::addFrameClient(ScriptFrameClient* client) {
  if (std::find(frameClients_.begin(), frameClients_.end(), client) == frameClients_.end())
    frameClients_.push_back(client);
}

void PlayerFileServices::removeFrameClient(ScriptFrameClient* client) {
  frameClients_.erase(std::remove(frameClients_.begin(), frameClients_.end(), client), frameClients_.end());
}

void PlayerFileServices::pollDialogAndClients() {
  // The user answers while the dialog shows, by the first poll: a chosen
  // file is told at the second, a save without one ends at once.
  if (dialog_ && ++dialog_->polls == 1) {
    answerDialog(*dialog_);
    if (dialog_->request.kind == ScriptDialogKind::kSave && dialog_->chosen.empty()) dialog_->endsAtPoll = 1;
  }
  if (dialog_ && dialog_->polls >= dialog_->endsAtPoll) {
    // Forgotten before it is told: the client may start the next one.
    std::unique_ptr<Dialog> ended = std::move(dialog_);
    if (ended->client) ended->client->dialogEnded(ended->chosen);
  }
  // A client may leave (or another join) while it is polled.
  const std::vector<ScriptFrameClient*> clients = frameClients_;
  for (ScriptFrameClient* c : clients)
    if (std::find(frameClients_.begin(), frameClients_.end(), c) != frameClients_.end()) c->framePoll();
}

}  // namespace tq
