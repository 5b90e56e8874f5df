// The native classes of Display.decl.
#pragma once

#include "bitmap_data_natives.h"
#include "display_natives.h"
#include "video_natives.h"
#include "stage_video_natives.h"
#include "frame_label_natives.h"
#include "loader_natives.h"
#include "text_snapshot_natives.h"
