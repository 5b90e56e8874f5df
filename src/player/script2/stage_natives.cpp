/*
 * Answers script reads and writes of the stage through one dispatcher: the method number in the
 * call record picks the case, and an answer goes into the record's result. The dispatcher finds
 * the player through the runtime's host and the stage through the player's clip tree. Setters
 * first pass a shared gate that converts the argument, then checks the caller and its security
 * context, before the switch acts. Scale mode and alignment share one flags word on the stage's
 * screen, while the view keeps the menu switch and source rectangle.
 */
#include "player/script2/stage_natives.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <strings.h>

#include "netbase/security/access.h"
#include "netbase/security/context_table.h"
#include "player/core/player/core_player.h"
#include "player/core/player/platform_player.h"
#include "player/core/player/stage_platform.h"
#include "player/core/security/context_privileges.h"
#include "player/display/input/stage_screen.h"
#include "player/display/player_stage/player_stage.h"
#include "player/script2/caller_watch.h"
#include "player/script2/stage_clip_tree.h"
#include "script2/core/coerce.h"
#include "script2/natives/natives.h"
#include "script2/objects/convert.h"
#include "script2/objects/object.h"
#include "script2/objects/runtime.h"
#include "stage/render/stage_root.h"

namespace tq {

using script2::NativeCallRecord;
using script2::Script2Object;
using script2::Script2Runtime;
using script2::Script2Value;

// Named apart: the unity build joins this file with the folder's others.
namespace stage_natives {
namespace {

// The mode is a number in the low four bits, not a set of bits. Alignment lies outside them, so
// each setter clears its own mask and keeps the rest.
constexpr int32_t kModeMask = 0xF;
constexpr int32_t kAlignMask =
    StageRoot::kAlignLeft | StageRoot::kAlignRight | StageRoot::kAlignTop | StageRoot::kAlignBottom;
// A name's position is the mode number stored in the flags, so the order must not change.
const char* const kModeNames[4] = {"showAll", "noBorder", "exactFit", "noScale"};

// The current content may reach the root movie's (the player's own work,
// with no current context, may).
bool setterAllowed(CorePlayer& player) {
  // A missing table counts as no current context, and a player without a root context also lets
  // the setter through.
  SecurityContextTable* table = player.securityContexts();
  SecurityContext* current = table ? table->currentContext() : nullptr;
  SecurityContext* root = player.rootSecurityContext();
  return !current || !root || sandboxAccessCheck(current, root, false);
}

// The stage's platform adapter with the view it is shown in.
StagePlatformAdapter* adapterOf(PlayerStage& stage) { return stage.viewedPlatformAdapter(); }

void stageDispatch(NativeCallRecord* r) {
  Script2Runtime& rt = *r->rt;
  auto* player = dynamic_cast<CorePlayer*>(&rt.host());
  StageClipTree* tree = player ? dynamic_cast<StageClipTree*>(player->clipTree()) : nullptr;
  const uintptr_t m = r->method;
  // Sizes come before the tree check so that a script gets the number 0, not undefined, when there
  // is no stage.
  if (m == 5 || m == 7) {
    // The script-visible size (0 without a player or stage), measured
    // first when no layout has measured it yet.
    if (tree && tree->view().stageWidth() == 0 && tree->view().stageHeight() == 0) tree->view().updateStageSize(2);
    r->result = Script2Value::fromNumber(rt, tree ? (m == 5 ? tree->view().stageWidth() : tree->view().stageHeight())
                                                  : 0);
    return;
  }
  if (!tree) return;
  PlayerStage& stage = tree->stage();
  StageView& view = tree->view();
  // Above 100 the parity turns round: 101, 103, 105 and 107 are setters, while 100, 102, 104 and
  // 106 are getters.
  const bool setter = m == 2 || m == 4 || m == 6 || m == 8 || m == 10 || m == 12 || (m >= 101 && m <= 107 && m % 2);
  // The setters' arguments as they read them, converted first.
  Script2Value given;
  if (setter) {
    if (r->argc < 1) return;
    given = r->args[0];
    // The watch must start before the conversions, which can run script that removes the calling
    // clip.
    CallerWatch caller(r);
    if (m == 2 || m == 4 || m == 12) script2::script2ConvertObjectToString(rt, given);
    if (m == 101) script2::snapshotRectangleArgument(rt, given);
    if (!caller.alive()) return;
    if (!setterAllowed(*player)) return;
  }
  StagePlatformAdapter* adapter = adapterOf(stage);
  // Read after the conversions, so that flags changed by script they ran are not overwritten from
  // an old copy.
  const int32_t flags = stage.screen().viewFlags();
  switch (m) {
    case 1: {
      const int32_t mode = flags & kModeMask;
      r->result = script2::nativeText(rt, mode < 4 ? kModeNames[mode] : "");
      return;
    }
    case 2: {
      const std::string name = script2::toText(rt, given);
      int32_t mode = 0;
      // The search starts at 1 because an unknown name and "showAll" both give 0; "NOSCALE" gives
      // 3.
      for (int32_t i = 1; i < 4; ++i)
        if (strcasecmp(name.c_str(), kModeNames[i]) == 0) mode = i;
      if (mode == (flags & kModeMask)) return;
      stage.screen().setViewFlags((flags & ~kModeMask) | mode);
      view.resizePlayerView(2);
      return;
    }
    case 3: {
      // The letters come out in a fixed order whatever was set: "tl" reads back as "LT" and "brBR"
      // as "RB".
      std::string text;
      if (flags & StageRoot::kAlignLeft) text += 'L';
      if (flags & StageRoot::kAlignTop) text += 'T';
      if (flags & StageRoot::kAlignRight) text += 'R';
      if (flags & StageRoot::kAlignBottom) text += 'B';
      r->result = script2::nativeText(rt, text.c_str());
      return;
    }
    case 4: {
      // Starting from zero replaces the old alignment, so "xyz", which holds no known letter,
      // clears it.
      int32_t bits = 0;
      for (char c : script2::toText(rt, given)) {
        switch (c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c) {
          case 'L': bits |= StageRoot::kAlignLeft; break;
          case 'T': bits |= StageRoot::kAlignTop; break;
          case 'R': bits |= StageRoot::kAlignRight; break;
          case 'B': bits |= StageRoot::kAlignBottom; break;
          default: break;
        }
      }
      if (bits == (flags & kAlignMask)) return;
      stage.screen().setViewFlags((flags & ~kAlignMask) | bits);
      view.resizePlayerView(2);
      return;
    }
    case 9: r->result = Script2Value::fromBoolean(view.menuShown); return;
    case 10: {
      const bool shown = script2::toBoolean(rt, given);
      if (shown == view.menuShown) return;
      view.menuShown = shown;
      if (PlatformPlayer* platform = player->platform()) platform->fsCommand("FSCommand:showmenu", shown ? "true" : "false");
      return;
    }
    case 11:
      if (!adapter) return;
      r->result = script2::nativeText(rt, std::string(adapter->displayState()) == "normal" ? "normal" : "fullScreen");
      return;
    case 12: {
      if (!adapter) return;
      const std::string name = script2::toText(rt, given);
      if (strcasecmp(name.c_str(), "fullScreen") == 0) {
        // Only from a user's own input; the adapter applies the platform's
        // and the configuration's refusals.
        if (!player->handlingUserEvent()) return;
        SecurityContextTable* table = player->securityContexts();
        const ContextPrivileges caller(table ? table->currentContext() : nullptr);
        adapter->setDisplayState("fullScreen", true, caller.query());
      } else if (strcasecmp(name.c_str(), "normal") == 0) {
        // Leaving full screen needs no user input, and a name that matches neither state changes
        // nothing.
        adapter->setDisplayState("normal", true, nullptr);
      }
      return;
    }
    case 100: {
      const SRECT& s = view.fullScreenSourceRect();
      if (s.isEmpty()) {
        r->result = Script2Value::null();
        return;
      }
      Script2Object* o = script2::createObject(rt, 4);
      Script2Value hold = Script2Value::fromObject(rt, o);
      // The view keeps twips, 20 to a pixel: 6200 is read as 310, and dividing by 20.0 keeps
      // fractions.
      o->setNumberMember("xMin", s.xmin / 20.0);
      o->setNumberMember("xMax", s.xmax / 20.0);
      o->setNumberMember("yMin", s.ymin / 20.0);
      o->setNumberMember("yMax", s.ymax / 20.0);
      r->result = hold;
      return;
    }
    case 101: {
      // The rectangle is fixed while the stage is out of its normal state; without an adapter it
      // can still be set.
      if (adapter && std::string(adapter->displayState()) != "normal") return;
      SRECT px;  // empty
      // A failed conversion or reversed edges clear the rectangle instead of keeping the old one:
      // x 10 with width -1 puts the right edge at 9, and method 100 then gives null.
      if (!script2::toRectangle(rt, given, &px) || px.xmin > px.xmax || px.ymin > px.ymax) px = SRECT{};
      SRECT twips;
      if (!px.isEmpty()) {
        // Multiplies in 64 bits and clamps, so 200000000 pixels become 2147483647 twips instead of
        // overflowing.
        auto t = [](int32_t v) { return int32_t(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, int64_t(v) * 20))); };
        twips = SRECT{t(px.xmin), t(px.xmax), t(px.ymin), t(px.ymax)};
      }
      view.setFullScreenSourceRect(twips);
      return;
    }
    case 102:
    case 104:
      if (!adapter) return;
      r->result = Script2Value::fromNumber(rt, m == 102 ? adapter->fullScreenWidth() : adapter->fullScreenHeight());
      return;
    // Without an adapter this answers false, where 102 and 104 leave the result unset.
    case 106: r->result = Script2Value::fromBoolean(adapter && adapter->wmodeGPU()); return;
    default: return;  // 6, 8, 103, 105 and 107 set nothing
  }
}

}  // namespace
}  // namespace stage_natives

void installScript2StageNatives() { script2::setFamilyDispatcher(kScript2StageClass, &stage_natives::stageDispatch); }

}  // namespace tq
