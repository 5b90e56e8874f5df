/*
 * Names drawing commands and keeps the one process-wide provider that finds a Graphics object's
 * sink; until one is installed, lookups give null.
 */
#include "player/script/graphics_command_sink.h"

#include <atomic>

namespace tq {

namespace {
std::atomic<GraphicsSinkProvider> sinkProvider{nullptr};
}  // namespace

const char* graphicsCommandName(GraphicsCommand command) {
  // The order must follow GraphicsCommand, whose value is the index: kMoveTo is 10 and picks
  // "moveTo".
  static constexpr const char* kNames[] = {
      "clear",     "beginFill",      "beginGradientFill", "beginBitmapFill", "beginShaderFill", "lineGradientStyle",
      "lineStyle", "drawRect",       "drawRoundRect",     "drawRoundRectComplex", "moveTo",     "lineTo",
      "curveTo",   "cubicCurveTo",   "endFill",           "copyFrom",        "lineBitmapStyle", "lineShaderStyle",
      "drawPath",  "drawTriangles"};
  // A negative value turns into a huge index, so the single bound below also catches it.
  const auto i = size_t(command);
  return i < sizeof kNames / sizeof kNames[0] ? kNames[i] : "?";
}

void setGraphicsSinkProvider(GraphicsSinkProvider provider) { sinkProvider.store(provider); }

GraphicsCommandSink* graphicsSinkFor(Toplevel* toplevel, ScriptObject* graphics) {
  GraphicsSinkProvider provider = sinkProvider.load(std::memory_order_relaxed);
  return provider ? provider(toplevel, graphics) : nullptr;
}

}  // namespace tq
