#include "VabeKit/daemon/MenuBarGeometry.h"

#include <algorithm>

namespace VabeKit::MenuBarGeometry {

namespace {

// Centred under `anchor`, pushed inside the side margins; a panel too wide for
// them keeps to the left one. The height is never clamped: the top edge always
// lies `gap` below the anchor.
platform::Point placedUnder(const platform::Rect& anchor, platform::Size size, const platform::Rect& visible,
                            double gap) {
  const double lo = visible.minX() + gap;
  const double hi = visible.maxX() - gap - size.width;
  const double x = lo > hi ? lo : std::min(std::max(lo, anchor.midX() - size.width * 0.5), hi);
  return {x, anchor.minY() - gap - size.height};
}

}  // namespace

std::optional<platform::Rect> notch(const platform::Rect& screen, const std::optional<platform::Rect>& topLeft,
                                    const std::optional<platform::Rect>& topRight) {
  if (!topLeft || !topRight) return std::nullopt;
  const double width = screen.width - topLeft->width - topRight->width;
  if (!(width > 0)) return std::nullopt;
  return platform::Rect(screen.minX() + topLeft->width, screen.maxY() - topLeft->height, width, topLeft->height);
}

bool isClear(const platform::Rect& rect, const std::optional<platform::Rect>& ofNotch) {
  return !ofNotch || !rect.intersects(*ofNotch);
}

platform::Point guideOrigin(platform::Size size, const std::optional<platform::Rect>& notch,
                            const platform::Rect& visible, double gap) {
  const platform::Rect anchor = notch ? *notch : platform::Rect(visible.midX(), visible.maxY(), 0, 0);
  return placedUnder(anchor, size, visible, gap);
}

platform::Point anchoredOrigin(platform::Size size, const platform::Rect& under, const platform::Rect& visible,
                               double gap) {
  return placedUnder(under, size, visible, gap);
}

}  // namespace VabeKit::MenuBarGeometry
