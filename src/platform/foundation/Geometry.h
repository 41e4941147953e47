#pragma once
// Screen geometry as the platform gives it: points as doubles, in screen
// coordinates whose y axis grows upward (so "below" means smaller y).
#include <algorithm>
#include <ostream>

namespace platform {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

// A rectangle by its origin and size. A negative width or height extends it the
// other way from its origin; the edges below account for that.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;

  Rect() = default;
  Rect(double x, double y, double width, double height) : x(x), y(y), width(width), height(height) {}
  Rect(Point origin, Size size) : x(origin.x), y(origin.y), width(size.width), height(size.height) {}

  Point origin() const { return {x, y}; }
  Size size() const { return {width, height}; }
  double minX() const { return std::min(x, x + width); }
  double maxX() const { return std::max(x, x + width); }
  double midX() const { return x + width * 0.5; }
  double minY() const { return std::min(y, y + height); }
  double maxY() const { return std::max(y, y + height); }
  double midY() const { return y + height * 0.5; }

  // Whether the two share some area: rectangles that only touch along an edge
  // or at a corner do not intersect.
  bool intersects(const Rect& other) const {
    return minX() < other.maxX() && other.minX() < maxX() && minY() < other.maxY() && other.minY() < maxY();
  }

  bool operator==(const Rect&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Point& p) { return out << "(" << p.x << ", " << p.y << ")"; }
inline std::ostream& operator<<(std::ostream& out, const Size& s) { return out << s.width << " x " << s.height; }
inline std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "(" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << ")";
}

}  // namespace platform
