/*
 * Checks the arithmetic that finds a screen's notch and places panels under it or under a menu bar
 * item. All of it works on plain rectangles in one coordinate space shared by the screens, where y
 * grows upwards and a rectangle's origin is its lower left corner. A screen left of the main one
 * therefore has negative x values. The expected origins follow from the constants below, so
 * changing a constant means working out the tables again.
 */
#include "VabeKit/daemon/MenuBarGeometry.h"

#include <gtest/gtest.h>

namespace VabeKit {
namespace {

using platform::Point;
using platform::Rect;
using platform::Size;
namespace Geometry = MenuBarGeometry;

// A built-in display with a notch, and to its left an external display without
// one; a second built-in display sits above the first, offset to the right.
const Rect builtIn{0, 0, 1512, 982};
const Rect builtInVisible{0, 0, 1512, 950};
// Fills 950 to 982, the strip between the top of the visible part and the top of the screen.
const Rect builtInNotch{660, 950, 192, 32};
const Rect external{-1920, 0, 1920, 1080};
const Rect externalVisible{-1920, 0, 1920, 1055};
const Rect upper{200, 1080, 1728, 1117};
const Rect upperVisible{200, 1080, 1728, 1085};

TEST(MenuBarGeometry, TheNotchLiesBetweenTheTwoTopAreas) {
  struct Case {
    const char* name;
    Rect screen;
    std::optional<Rect> topLeft, topRight, notch;
  };
  // The notch starts where the left area ends and stops where the right one begins. On the upper
  // screen that is 200 + 763 = 963 up to 1165, so 202 wide. Areas that meet or overlap leave no
  // width, and then there is no notch.
  const Case cases[] = {
      {"built-in", builtIn, Rect{0, 950, 660, 32}, Rect{852, 950, 660, 32}, builtInNotch},
      {"upper screen", upper, Rect{200, 2165, 763, 32}, Rect{1165, 2165, 763, 32}, Rect{963, 2165, 202, 32}},
      {"external: no areas", external, std::nullopt, std::nullopt, std::nullopt},
      {"no top-right area", builtIn, Rect{0, 950, 660, 32}, std::nullopt, std::nullopt},
      {"no top-left area", builtIn, std::nullopt, Rect{852, 950, 660, 32}, std::nullopt},
      {"areas fill the width", builtIn, Rect{0, 950, 756, 32}, Rect{756, 950, 756, 32}, std::nullopt},
      {"areas overlap", builtIn, Rect{0, 950, 800, 32}, Rect{700, 950, 812, 32}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Geometry::notch(c.screen, c.topLeft, c.topRight), c.notch) << c.name;
}

TEST(MenuBarGeometry, ARectIsClearOfTheNotchUnlessTheyOverlap) {
  for (const Rect& any : {Rect{660, 950, 192, 32}, Rect{0, 0, 1, 1}, Rect{-5000, -5000, 10000, 10000}})
    EXPECT_TRUE(Geometry::isClear(any, std::nullopt)) << any;
  // Spans x 600 to 700 and y 940 to 970, so it covers the notch's lower left corner without
  // holding it.
  EXPECT_FALSE(Geometry::isClear(Rect{600, 940, 100, 30}, builtInNotch));
  EXPECT_FALSE(Geometry::isClear(Rect{700, 960, 10, 10}, builtInNotch));  // inside it
  EXPECT_FALSE(Geometry::isClear(Rect{0, 0, 1512, 982}, builtInNotch));   // around it
  // It shares the notch's x range, but its top edge is at 642 + 300 = 942, below 950.
  EXPECT_TRUE(Geometry::isClear(Rect{556, 642, 400, 300}, builtInNotch)); // the guide panel below it
  EXPECT_TRUE(Geometry::isClear(Rect{100, 950, 300, 32}, builtInNotch));  // beside it
}

TEST(MenuBarGeometry, PanelsUnderTheNotchOrTheMiddleOfTheTopEdge) {
  struct Case {
    const char* name;
    Size size;
    std::optional<Rect> notch;
    Rect visible;
    double gap;
    Point origin;
  };
  // The notch's middle is 660 + 96 = 756, so a 400 wide panel starts at 556, and its y is 950 - 8
  // - 300 = 642. The gap is also the side margin: a 1500 wide panel would start at 6 and is moved
  // to 8, although its right side then passes the right margin.
  const Case cases[] = {
      {"under the notch", {400, 300}, builtInNotch, builtInVisible, 8, {556, 642}},
      {"no notch: the middle of the top edge", {400, 300}, std::nullopt, builtInVisible, 8, {556, 642}},
      {"external screen left of the main one", {400, 300}, std::nullopt, externalVisible, 8, {-1160, 747}},
      {"notch of the upper screen", {400, 300}, Rect{963, 2165, 202, 32}, upperVisible, 8, {864, 1857}},
      {"wider than the margins allow: the left margin", {1500, 100}, builtInNotch, builtInVisible, 8, {8, 842}},
      {"no gap", {192, 10}, builtInNotch, builtInVisible, 0, {660, 940}},
  };
  for (const Case& c : cases) EXPECT_EQ(Geometry::guideOrigin(c.size, c.notch, c.visible, c.gap), c.origin) << c.name;
}

TEST(MenuBarGeometry, PanelsUnderAMenuBarItemStayInsideTheMargins) {
  struct Case {
    const char* name;
    Size size;
    Rect under;
    Rect visible;
    double gap;
    Point origin;
  };
  // The panel is centred on the item, then held inside margins as wide as the gap. Centred: 812 -
  // 150 = 662. Pushed left: 1412 - 150 = 1262 exceeds 1512 - 6 - 300 = 1206, so 1206 is used. When
  // both margins cannot be kept the left one wins: at 1915 wide the right limit is -1921 and the
  // left one -1914. The y value hangs from the item's lower edge, 950 - 6 - 200 = 744, not from
  // the visible part.
  const Case cases[] = {
      {"centred", {300, 200}, {800, 950, 24, 22}, builtInVisible, 6, {662, 744}},
      {"pushed left", {300, 200}, {1400, 950, 24, 22}, builtInVisible, 6, {1206, 744}},
      {"pushed right", {300, 200}, {10, 950, 24, 22}, builtInVisible, 6, {6, 744}},
      {"on the external screen", {300, 200}, {-100, 1057, 30, 22}, externalVisible, 6, {-306, 851}},
      {"too wide: the left margin whatever the anchor", {1600, 200}, {1400, 950, 24, 22}, builtInVisible, 6, {6, 744}},
      {"too wide on the external screen", {1915, 10}, {-100, 1057, 30, 22}, externalVisible, 6, {-1914, 1041}},
      // The height is never clamped, even when the panel ends below the screen.
      {"taller than the screen", {300, 2000}, {800, 950, 24, 22}, builtInVisible, 6, {662, -1056}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Geometry::anchoredOrigin(c.size, c.under, c.visible, c.gap), c.origin) << c.name;
}

}  // namespace
}  // namespace VabeKit
