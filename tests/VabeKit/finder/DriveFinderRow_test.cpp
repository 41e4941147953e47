/*
 * Checks how a DriveFinderRow turns a phase, the signed-in state and the wanted state into what it
 * shows: a switch, a trailing text, a detail that may be a warning, and at most one action. A
 * table runs the phases through these readings, and a second test covers action titles, ellipses
 * and equality.
 */
#include "VabeKit/finder/DriveFinderRow.h"

#include <gtest/gtest.h>

using namespace VabeKit;
using Phase = DriveFinderRow::Phase;
using Action = DriveFinderRow::Action;

TEST(DriveFinderRow, EveryPhase) {
  const std::string signInDetail = "Sign in to Quillmere to see your Drive in Finder.";
  struct Case {
    Phase phase;
    bool signedIn, wanted;
    bool isOn;
    std::string trailing;
    std::optional<std::string> detail;
    bool warning;
    std::optional<Action> action;
  };
  // The switch follows the phase, except after a failure, where it follows `wanted`: off with
  // wanted true stays off, on with wanted false stays on. Being signed out turns the failed row's
  // retry into signIn, but leaves showInFinder alone while the phase is on. The two turning phases
  // offer no action.
  const Case cases[] = {
      {Phase::off(), false, false, false, "", signInDetail, false, Action::signIn},
      {Phase::off(), true, true, false, "", std::nullopt, false, std::nullopt},
      {Phase::turningOn(), true, true, true, "Turning on\u2026", std::nullopt, false, std::nullopt},
      {Phase::on(), true, true, true, "In Finder", std::nullopt, false, Action::showInFinder},
      {Phase::on(), false, false, true, "In Finder", std::nullopt, false, Action::showInFinder},
      {Phase::turningOff(), true, false, false, "Turning off\u2026", std::nullopt, false, std::nullopt},
      {Phase::failed("It broke."), true, true, true, "Not working", "It broke.", true, Action::retry},
      {Phase::failed("It broke."), true, false, false, "Not working", "It broke.", true, Action::retry},
      {Phase::failed("It broke."), false, true, true, "Not working", "It broke.", true, Action::signIn},
  };
  for (const auto& c : cases) {
    const DriveFinderRow row{c.phase, c.signedIn, c.wanted};
    SCOPED_TRACE(c.phase.description() + (c.signedIn ? ", signed in" : ", signed out") + (c.wanted ? ", wanted" : ""));
    EXPECT_EQ(row.isOn(), c.isOn);
    EXPECT_EQ(row.trailingText(), c.trailing);
    EXPECT_EQ(row.detail(), c.detail);
    EXPECT_EQ(row.detailIsWarning(), c.warning);
    EXPECT_EQ(row.action(), c.action);
  }
}

TEST(DriveFinderRow, TextsAndEquality) {
  EXPECT_EQ(DriveFinderRow::title(Action::showInFinder), "Show in Finder");
  EXPECT_EQ(DriveFinderRow::title(Action::retry), "Try Again");
  EXPECT_EQ(DriveFinderRow::title(Action::signIn), "Sign In\u2026");
  for (const auto& text : {DriveFinderRow::title(Action::signIn), DriveFinderRow{Phase::turningOn(), true, true}.trailingText(),
                           DriveFinderRow{Phase::turningOff(), true, true}.trailingText()}) {
    // The three bytes are the UTF-8 form of U+2026, the character the titles above write as an
    // escape.
    EXPECT_TRUE(text.ends_with("\xE2\x80\xA6")) << text;  // one ellipsis character, not three dots
    EXPECT_EQ(text.find("..."), std::string::npos);
  }
  // The failure message takes part in equality, so a new message alone makes a different row.
  EXPECT_NE((DriveFinderRow{Phase::failed("a"), true, true}), (DriveFinderRow{Phase::failed("b"), true, true}));
  EXPECT_EQ((DriveFinderRow{Phase::failed("a"), true, true}), (DriveFinderRow{Phase::failed("a"), true, true}));
}
