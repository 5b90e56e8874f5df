// tq-play --script2-program NAME: small precompiled script-2 programs. Each
// reaches the natives as a movie's code would: it asks `_global.ASnative` and
// `_global.ASconstructor` for the function objects, defines the classes it
// needs on `_global`, calls them on level 0's clip "b", and prints what it
// reads back ("script-2 program NAME step K: ..."). One step runs per firing
// of the --interval timer, so --capture-dir shows each step's frame.
//
// The programs built so far: "colour" (ColorTransform, Transform and
// Color), "access" (the network access question), "stage" (the Stage),
// "draw" (the clip drawing methods), "loader" (the clip loader and the
// mouse cursor), "selection" (the focus and the focused field's selection;
// b holds an input field "entry" and a field bound to "answer"), "clip"
// (the movie clip methods; the movie exports b's symbol as "sym"),
// "fileref:URL" (FileReference and FileReferenceList: dialogs, uploads to
// URL's server, each callback printed as it is heard; it goes on once an
// operation ended, so its lines do not depend on how fast the server
// answers), "keys" (Key and the player services: script2_keys_program.h)
// "sound" (the Sound class: script2_sound_program.cpp, over the shared
// script2_program_context.h), "bitmap" (the BitmapData class with the
// clips' attachBitmap and beginBitmapFill: script2_bitmap_program.cpp),
// "snapshot" (TextSnapshot over b's static texts:
// script2_snapshot_program.cpp), "stylesheet" (the StyleSheet class's
// CSS, font family and colour parsers: script2_style_sheet_program.cpp),
// "textformat" (the TextFormat class's properties by version and
// getTextExtent: script2_text_format_program.cpp), "textfield" (the
// TextField class on b's field "entry": script2_text_field_program.cpp),
// "binding" (a field bound to a variable, both directions, typed into by
// the scenario's keys: script2_binding_program.cpp),
// "button" (Button over b's button "btn":
// script2_button_program.cpp) and "video" (Video over b's video "vid" with
// a NetStream playing the bundle's video.kdv: script2_video_program.cpp),
// "camera" (Camera with b's video "vid" showing the default camera of
// --camera: script2_camera_program.cpp) and "microphone" (Microphone,
// heard through clip b's attachAudio: script2_microphone_program.cpp). A NAME of the table may carry an argument
// after ':'. The other native families' programs come with those families.
#pragma once

#include <string>

namespace tq {

class CorePlayer;
class StageClipTree;

// Whether NAME is a program of the table.
bool isScript2Program(const std::string& name);
// The table's names, comma separated (for the refusal of an unknown one).
std::string script2ProgramNames();

struct Script2ProgramSteps {
  CorePlayer* player = nullptr;
  StageClipTree* tree = nullptr;
  std::string name;
  int step = 0;
  // Runs the next step (nothing once the program has ended).
  void next();
};

}  // namespace tq
