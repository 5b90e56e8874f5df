/*
 * Saves pictures as new files and tracks one image picker, reporting every result through a single
 * queue. Saves, settled pickers and plain tasks each append an entry to it, and
 * runPhotoLibraryCompletions later calls them in order. A picker and its answer may come in either
 * order: an early answer waits in its own queue until a picker is presented. All of it shares one
 * state object without a lock, so calls must stay on one thread. An owner must call
 * forgetPhotoLibraryContext before its context pointer becomes invalid.
 */
#include "standin/uikit/photo_library.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>

namespace tq::standin::uikit {

namespace {

struct PhotoSettled {
  void* context;
  // Exactly one of the three.
  PhotoSaveCompletion save;
  ImagePickerCompletion pick;
  PhotoLibraryTask task;
  bool ok;
  std::string text;
  // Rises with each entry, which lets a run tell the work it found from work added while it runs.
  uint64_t serial = 0;
};

struct PhotoLibraryState {
  std::string folder;
  bool showing = false;
  ImagePickerCompletion picker = nullptr;
  void* pickerContext = nullptr;
  PickerPresentation presentation;
  // Answers given while no picker was showing, oldest first; an empty string is a cancel.
  std::deque<std::string> answers;
  std::deque<PhotoSettled> done;
  // Next number to try for a file name. It also moves past names found taken, so later saves do
  // not test them again.
  int nextNumber = 1;
  uint64_t serial = 0;
};

PhotoLibraryState& photoState() {
  static PhotoLibraryState* s = new PhotoLibraryState();
  return *s;
}

std::string defaultPhotosFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  // A relative XDG_DATA_HOME is ignored. With HOME=/home/u the result is
  // /home/u/.local/share/tq/SavedPhotos.
  if (data && *data == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.local/share";
  }
  return base + "/tq/SavedPhotos";
}

// Writes all of bytes to a file made new (O_EXCL: an existing file is
// never replaced); false on any failure, with nothing left behind.
bool writeNewPhoto(const std::string& path, const std::vector<uint8_t>& bytes, bool* exists) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *exists = errno == EEXIST;
    return false;
  }
  size_t at = 0;
  bool ok = true;
  // write() may take fewer bytes than asked, so the loop goes on from `at`; an interrupted call is
  // simply repeated.
  while (at < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    at += size_t(n);
  }
  // close() can report a write error that was held back until then, so its result counts too.
  if (::close(fd) != 0) ok = false;
  if (!ok) ::unlink(path.c_str());
  return ok;
}

// Ends the showing picker and queues its completion without calling it. The picker fields are
// cleared at once, so another picker can be presented before that completion runs.
void settlePhotoPicker(std::string url) {
  PhotoLibraryState& s = photoState();
  s.showing = false;
  // Must be read before url is moved into the queue entry.
  const bool picked = !url.empty();
  s.done.push_back({s.pickerContext, nullptr, s.picker, nullptr, picked, std::move(url), s.serial++});
  s.picker = nullptr;
  s.pickerContext = nullptr;
}

}  // namespace

void setSavedPhotosFolder(std::string folder) { photoState().folder = std::move(folder); }

std::string savedPhotosFolder() {
  const PhotoLibraryState& s = photoState();
  return s.folder.empty() ? defaultPhotosFolder() : s.folder;
}

void writeImageToSavedPhotosAlbum(std::vector<uint8_t> bytes, const char* extension, PhotoSaveCompletion completion,
                                  void* context) {
  PhotoLibraryState& s = photoState();
  const std::string folder = savedPhotosFolder();
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  std::string saved;
  // Names already taken (by an earlier run) are skipped, never reused.
  for (int tries = 0; tries < 100000 && !ec; ++tries) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%04d.%s", s.nextNumber++, extension);
    const std::string path = folder + "/" + name;
    bool exists = false;
    if (writeNewPhoto(path, bytes, &exists)) {
      saved = path;
      break;
    }
    if (!exists) break;
  }
  // Failures are queued as well, with an empty path, so the caller hears back either way.
  s.done.push_back({context, completion, nullptr, nullptr, !saved.empty(), saved, s.serial++});
}

bool presentImagePicker(const PickerPresentation& how, ImagePickerCompletion completion, void* context) {
  PhotoLibraryState& s = photoState();
  // A refused request queues nothing, and its completion will not be called.
  if (s.showing) return false;
  s.showing = true;
  s.picker = completion;
  s.pickerContext = context;
  s.presentation = how;
  if (!s.answers.empty()) {
    std::string url = std::move(s.answers.front());
    s.answers.pop_front();
    // With an answer waiting, the picker is already settled when this returns true; the completion
    // still waits for the next run.
    settlePhotoPicker(std::move(url));
  }
  return true;
}

bool imagePickerShowing() { return photoState().showing; }

PickerPresentation lastPickerPresentation() { return photoState().presentation; }

void answerImagePicker(std::string url) {
  PhotoLibraryState& s = photoState();
  if (s.showing) {
    settlePhotoPicker(std::move(url));
    return;
  }
  s.answers.push_back(std::move(url));
}

void queuePhotoLibraryTask(PhotoLibraryTask task, void* context) {
  PhotoLibraryState& s = photoState();
  s.done.push_back({context, nullptr, nullptr, task, true, std::string(), s.serial++});
}

int runPhotoLibraryCompletions() {
  PhotoLibraryState& s = photoState();
  int ran = 0;
  // What a completion starts settles at a later turn; what it forgets
  // (its own or another owner's work) leaves the queue before it runs.
  const uint64_t cutoff = s.serial;
  while (!s.done.empty() && s.done.front().serial < cutoff) {
    // Taken out before the call, because the callback may append to or erase from the queue.
    PhotoSettled d = std::move(s.done.front());
    s.done.pop_front();
    ++ran;
    if (d.save) d.save(d.context, d.ok, d.text);
    else if (d.pick) d.pick(d.context, d.ok, d.text);
    else if (d.task) d.task(d.context);
  }
  return ran;
}

bool photoLibraryCompletionsPending() { return !photoState().done.empty(); }

// Answers not yet used are kept, since they belong to no context.
void forgetPhotoLibraryContext(void* context) {
  PhotoLibraryState& s = photoState();
  std::erase_if(s.done, [&](const PhotoSettled& d) { return d.context == context; });
  if (s.showing && s.pickerContext == context) {
    // The picker goes with its owner.
    s.showing = false;
    s.picker = nullptr;
    s.pickerContext = nullptr;
  }
}

// Numbering starts at 1 again too; files already in the folder are still skipped by the exclusive
// open.
void resetPhotoLibrary() {
  PhotoLibraryState& s = photoState();
  s = PhotoLibraryState();
}

}  // namespace tq::standin::uikit
