// The system's photo library and image picker: the saved-photos album, a
// folder of image files, and the picker the user chooses a picture with.
//
// The album is `<XDG data dir>/tq/SavedPhotos` ($XDG_DATA_HOME, else
// $HOME/.local/share) unless a host names another folder
// (`setSavedPhotosFolder`, tq-play puts it under its storage folder). Saved
// files are named by the library (IMG_0001.png, IMG_0002.jpg, ...), never
// by the caller, and never replace a file already there.
//
// One picker shows at a time. A scenario's `picker` line is the user's
// answer (a file URL, or a cancel): it settles the picker showing, else the
// next one shown. Completions of saves and pickers run in the order they
// settled, on the main thread, at the run loop's next turn
// (`runPhotoLibraryCompletions`), never inside the request.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tq::standin::uikit {

void setSavedPhotosFolder(std::string folder);  // "" goes back to the default
std::string savedPhotosFolder();

// saved false: the folder or the file could not be written (path empty).
using PhotoSaveCompletion = void (*)(void* context, bool saved, const std::string& path);
// extension: "png" or "jpg".
void writeImageToSavedPhotosAlbum(std::vector<uint8_t> bytes, const char* extension, PhotoSaveCompletion completion,
                                  void* context);

// How the caller asked the picker to show (a tablet's popover customised).
struct PickerPresentation {
  bool customized = false;
  int32_t width = 0, height = 0;
  int32_t x = 0, y = 0, rectWidth = 0, rectHeight = 0;
};
// picked false: cancelled (url empty).
using ImagePickerCompletion = void (*)(void* context, bool picked, const std::string& url);
// False (nothing shown) while a picker shows.
bool presentImagePicker(const PickerPresentation& how, ImagePickerCompletion completion, void* context);
bool imagePickerShowing();
// The presentation of the picker shown last.
PickerPresentation lastPickerPresentation();
// The user's answer: a URL, or empty for a cancel.
void answerImagePicker(std::string url);

// Work queued for the next turn (results that must not arrive inside the
// call that asked).
using PhotoLibraryTask = void (*)(void* context);
void queuePhotoLibraryTask(PhotoLibraryTask task, void* context);

int runPhotoLibraryCompletions();
// Whether settled saves, pickers or queued tasks wait to run.
bool photoLibraryCompletionsPending();
// Drops a context's pending completions, tasks and picker (its owner goes).
void forgetPhotoLibraryContext(void* context);
// No picker, answer or completion; the default album (tests).
void resetPhotoLibrary();

}  // namespace tq::standin::uikit
