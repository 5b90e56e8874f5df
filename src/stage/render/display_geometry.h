// Geometry queries answered from the state drawing uses: the matrix and
// colour transform accumulated from the stage, bounds of a subtree in its
// parent's or the stage's space, and pixel bounds. Walks follow the links
// (the ancestor chain is collected bottom up, then applied top down).
//
// A node with a scroll rectangle measures as its window. Seams: 3D roots,
// bounds without strokes (the character's full bounds are used).
#pragma once

#include "stage/list/display_node.h"
#include "stage/render/stage_root.h"

namespace tq {

// The matrix from the node's parent space to stage device units, and the
// colour transform accumulated above the node.
RenderContext matrixToStage(const CoreDisplayObject* node);
// The node's concatenated matrix in pixels (a..d scaled by 20 / factor, tx
// and ty by 20 and divided by the factor); relativeToStage removes the
// stage's view.
MATRIX concatenatedMatrix(const CoreDisplayObject* node, bool relativeToStage);
ColorTransformRecord concatenatedColorTransform(const CoreDisplayObject* node);
// Bounds of the node and its subtree (twips) under `matrix` (for the
// parent's space: the node's own matrix).
// withoutStrokes (getRect): from version 8 a character's edge bounds; older
// movies keep the strokes.
// A script Bitmap's own bounds in twips (its core's size), empty without a
// core that can paint.
// Where a node's bitmap source is drawn (twips): the image's own size at
// the origin, or for a video the video's box, which its frame is scaled
// onto. Empty without a usable source.
SRECT bitmapSourceBounds(const CoreDisplayObject* node);
// A node's character's own box in twips (withoutStrokes: from version 8 its
// edge box), empty without one. A morph's box lies between its start and
// end shapes' as its ratio says.
SRECT characterBox(const CoreDisplayObject* node, bool withoutStrokes = false);
// A video node with a box (the frame source is the media layer's: it sets
// the node's bitmap source to the frame to show).
bool isVideoNode(const CoreDisplayObject* node);
// withInk: text fields count all their picture covers (glyphs reaching past
// the box), as an image of the subtree must; bounds reported to script keep
// to the box.
SRECT measureSubtree(const CoreDisplayObject* node, const MATRIX& matrix, bool withoutStrokes = false,
                     bool withInk = false);
// In the parent's space, or in stage device units.
SRECT boundsIn(const CoreDisplayObject* node, bool inStage, bool withoutStrokes = false);
// A scroll rectangle's window (its width and height at the node's origin)
// under m, empty without one; and the matrix its content is drawn with (m
// after the shift by the rectangle's x and y).
SRECT scrollWindowBounds(const CoreDisplayObject* n, const MATRIX& m);
MATRIX scrolledMatrix(const CoreDisplayObject* n, const MATRIX& m);
// Whether device point p lies inside the scroll window under m (true
// without a scroll rectangle); exact for rotated and skewed windows, false
// for a singular m or an empty window.
bool insideScrollWindow(const CoreDisplayObject* n, const MATRIX& m, SPOINT p);
// Stage pixels; a node with nothing to measure answers {0, 0, 0, 0}.
SRECT pixelBounds(const CoreDisplayObject* node);

}  // namespace tq
