// The player's side of the bitmap-data cores (render/bitmapdata's
// BitmapDataHost): its pixel lock, its size rule for the root movie's
// version, the collector's external memory, the processor count, the
// resource tracker and the stage window host's buffers. Both script
// engines' BitmapData classes make their cores over the one host of their
// player.
#pragma once

namespace tq {

class BitmapDataHost;
class Collector;
class CorePlayer;

// The host of a player (made on first use, kept for the process: a core
// may outlive the script object that made it, never the player). The
// collector is the one the cores report their pixels to; a later call may
// name it again. At the runtime's shutdown every host forgets its player
// and collector (the last objects are finalized after both went).
BitmapDataHost* playerBitmapHost(CorePlayer* player, Collector* collector);

}  // namespace tq
