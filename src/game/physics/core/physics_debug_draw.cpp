/*
 * Turns each Box2D drawing callback into one DebugCommand and appends it to commands_, so the list
 * keeps the order in which the shapes and joints were drawn. PhysicsWorld::drawDebug drives the
 * callbacks, and the result is read through commands(). Nothing here empties the list, so without
 * a clear() between two drawings the second is added to the first.
 */
#include "game/physics/core/physics_debug_draw.h"

namespace tq::game::physics {

namespace {

// The transform is set to identity because b2Transform's default constructor leaves its members
// unset.
DebugCommand command(DebugCommand::Kind kind, const b2Color& color) {
  DebugCommand c{};
  c.kind = kind;
  c.color = color;
  c.transform.SetIdentity();
  return c;
}

}  // namespace

void PhysicsDebugDraw::DrawPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) {
  DebugCommand c = command(DebugCommand::Kind::Polygon, color);
  // The corners are copied, since the array belongs to Box2D and need not outlive the call.
  c.points.assign(vertices, vertices + vertexCount);
  commands_.push_back(std::move(c));
}

void PhysicsDebugDraw::DrawSolidPolygon(const b2Vec2* vertices, int32 vertexCount, const b2Color& color) {
  DebugCommand c = command(DebugCommand::Kind::SolidPolygon, color);
  c.points.assign(vertices, vertices + vertexCount);
  commands_.push_back(std::move(c));
}

void PhysicsDebugDraw::DrawCircle(const b2Vec2& center, float radius, const b2Color& color) {
  DebugCommand c = command(DebugCommand::Kind::Circle, color);
  c.points = {center};
  c.radius = radius;
  commands_.push_back(std::move(c));
}

void PhysicsDebugDraw::DrawSolidCircle(const b2Vec2& center, float radius, const b2Vec2& axis,
                                       const b2Color& color) {
  DebugCommand c = command(DebugCommand::Kind::SolidCircle, color);
  c.points = {center};
  c.radius = radius;
  c.axis = axis;
  commands_.push_back(std::move(c));
}

void PhysicsDebugDraw::DrawSegment(const b2Vec2& p1, const b2Vec2& p2, const b2Color& color) {
  DebugCommand c = command(DebugCommand::Kind::Segment, color);
  c.points = {p1, p2};
  commands_.push_back(std::move(c));
}

void PhysicsDebugDraw::DrawTransform(const b2Transform& xf) {
  // This callback brings no colour, so white is used.
  DebugCommand c = command(DebugCommand::Kind::Transform, b2Color(1, 1, 1));
  c.transform = xf;
  c.points = {xf.p};
  commands_.push_back(std::move(c));
}

void PhysicsDebugDraw::DrawPoint(const b2Vec2& p, float size, const b2Color& color) {
  DebugCommand c = command(DebugCommand::Kind::Point, color);
  c.points = {p};
  c.radius = size;
  commands_.push_back(std::move(c));
}

}  // namespace tq::game::physics
