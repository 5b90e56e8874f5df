#pragma once
// A Box2D debug renderer that draws nothing itself: it records each call
// as a command (kind, points in world units, radius, colour), for a world
// to replay into a sprite's vector drawing scaled to pixels.
#include <box2d/box2d.h>

#include <cstdint>
#include <vector>

namespace tq::game::physics {

struct DebugCommand {
  enum class Kind : uint8_t { Polygon, SolidPolygon, Circle, SolidCircle, Segment, Transform, Point };
  Kind kind;
  std::vector<b2Vec2> points;  // polygon corners; a circle's centre; a segment's ends
  float radius = 0;            // circles; a point's size
  b2Vec2 axis{0, 0};           // solid circles
  b2Color color;
  b2Transform transform;       // Transform only
};

class PhysicsDebugDraw final : public b2Draw {
 public:
  PhysicsDebugDraw() { SetFlags(e_shapeBit | e_jointBit); }

  const std::vector<DebugCommand>& commands() const { return commands_; }
  void clear() { commands_.clear(); }

  void DrawPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) override;
  void DrawSolidPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) override;
  void DrawCircle(const b2Vec2& center, float radius, const b2Color& color) override;
  void DrawSolidCircle(const b2Vec2& center, float radius, const b2Vec2& axis, const b2Color& color) override;
  void DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color) override;
  void DrawTransform(const b2Transform& xf) override;
  void DrawPoint(const b2Vec2& p, float size, const b2Color& color) override;

 private:
  std::vector<DebugCommand> commands_;
};

}  // namespace tq::game::physics
