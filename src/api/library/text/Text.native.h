// The native classes of Text.decl.
#pragma once

#include "text_field_natives.h"
#include "font_natives.h"
#include "text_renderer_natives.h"
#include "style_sheet_natives.h"
