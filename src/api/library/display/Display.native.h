// The native classes of Display.decl.
#pragma once

#include "bitmap_data_natives.h"
#include "display_natives.h"
#include "api/library/media/video_natives.h"
#include "api/library/media/stage_video_natives.h"
#include "frame_label_natives.h"
#include "loader_natives.h"
#include "api/library/text/text_snapshot_natives.h"
