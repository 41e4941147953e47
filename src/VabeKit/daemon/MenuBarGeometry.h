#pragma once
// Where the app puts its small panels under the menu bar: a guide panel under the
// camera housing of a built-in display (the notch), and panels under a menu-bar
// item. Pure rectangle arithmetic over the frames the platform reports.
#include <optional>

#include "platform/foundation/Geometry.h"

namespace VabeKit::MenuBarGeometry {

// The notch of a screen, from its frame and the two areas the platform reports
// left and right of the camera housing; none when either area is missing or
// they leave no width between them.
std::optional<platform::Rect> notch(const platform::Rect& screen, const std::optional<platform::Rect>& topLeft,
                                    const std::optional<platform::Rect>& topRight);

// Whether `rect` stays clear of the notch (always, without one).
bool isClear(const platform::Rect& rect, const std::optional<platform::Rect>& ofNotch);

// The origin of a panel of `size` centred `gap` below the notch, or below the
// middle of the visible frame's top edge on a screen without one, and kept
// `gap` inside the visible frame's sides.
platform::Point guideOrigin(platform::Size size, const std::optional<platform::Rect>& notch,
                            const platform::Rect& visible, double gap);

// The origin of a panel of `size` centred `gap` below `under` (a menu-bar item),
// kept `gap` inside the visible frame's sides.
platform::Point anchoredOrigin(platform::Size size, const platform::Rect& under, const platform::Rect& visible,
                               double gap);

}  // namespace VabeKit::MenuBarGeometry
