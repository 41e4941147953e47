/*
 * Checks ControlEvent in both directions that matter to a reader of the event stream: decoding a
 * line into an event, and turning events and their records into text or JSON. Expected events are
 * built with the same factories that callers use, then compared as whole values. A line gives a
 * typed event, a named `other`, or nothing, and the table of cases marks where those three part.
 */
#include "VabeKit/daemon/ControlProtocolEvents.h"

#include <gtest/gtest.h>

#include "VabeKit/daemon/ControlTesting.h"

// Every event kind, the lines that give no event, and the drive_changed lines
// that fall back to `other`.

using namespace VabeKit;

namespace {

// Holds the same three values as card() below; change both together, or the approval case stops
// matching.
const char* cardJSON = R"({"approvalId":"apr_1","tool":"device__studio_mac__shell_exec","expiresAt":"2025-03-07T09:05:00Z"})";

ApprovalCard card() {
  ApprovalCard card;
  card.approvalId = "apr_1";
  card.tool = "device__studio_mac__shell_exec";
  card.expiresAt = "2025-03-07T09:05:00Z";
  return card;
}

TEST(ControlEvent, EveryKindReadsFromItsLine) {
  struct Case {
    std::string line;
    std::optional<ControlEvent> event;
  };
  // The name must be a string and matches case for case, so "Stopping" becomes `other`. Unknown
  // extra keys are ignored. An unreadable payload has two outcomes: drive_changed keeps its name
  // as `other`, while approval and approval_settled give no event. A missing seq and a null seq
  // read alike, but the string "42" is not taken as a number.
  const std::vector<Case> cases = {
      {std::string(R"({"event":"approval","card":)") + cardJSON + "}", ControlEvent::approval(card())},
      {R"({"event":"approval_settled","settled":{"approvalId":"apr_1","status":"approved"},"x":1})",
       ControlEvent::approvalSettled({"apr_1", "approved"})},
      {R"({"event":"drive_changed","orgId":"org_1","seq":42})", ControlEvent::driveChanged({"org_1", 42})},
      {R"({"event":"drive_changed","orgId":"org_1"})", ControlEvent::driveChanged({"org_1", std::nullopt})},
      {R"({"event":"drive_changed","orgId":"org_1","seq":null})", ControlEvent::driveChanged({"org_1", std::nullopt})},
      {R"({"event":"stopping","reason":"update"})", ControlEvent::stopping()},
      {R"({"event":"provider_changed","id":"shell"})", ControlEvent::other("provider_changed")},
      {R"({"event":"Stopping"})", ControlEvent::other("Stopping")},
      {R"({"event":""})", ControlEvent::other("")},
      // A Drive change that cannot be read is still a named event.
      {R"({"event":"drive_changed","orgId":""})", ControlEvent::other("drive_changed")},
      {R"({"event":"drive_changed"})", ControlEvent::other("drive_changed")},
      {R"({"event":"drive_changed","orgId":7})", ControlEvent::other("drive_changed")},
      {R"({"event":"drive_changed","orgId":"org_1","seq":"42"})", ControlEvent::other("drive_changed")},
      // Lines that are no event at all.
      {"", std::nullopt},
      {"not json", std::nullopt},
      {"[]", std::nullopt},
      {R"({"card":{}})", std::nullopt},
      {R"({"event":7})", std::nullopt},
      {R"({"event":null})", std::nullopt},
      {R"({"event":"approval"})", std::nullopt},
      {R"({"event":"approval","card":null})", std::nullopt},
      {R"({"event":"approval","card":{"approvalId":"apr_1","tool":"x"}})", std::nullopt},
      {R"({"event":"approval_settled","settled":{"approvalId":"apr_1"}})", std::nullopt},
      {R"({"event":"approval_settled","settled":"apr_1"})", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto event = ControlEvent::decode(c.line);
    EXPECT_EQ(event, c.event) << c.line;
  }
}

TEST(ControlEvent, KindsPayloadsAndDescriptions) {
  const ControlEvent approval = ControlEvent::approval(card());
  EXPECT_EQ(approval.kind(), ControlEvent::Kind::approval);
  ASSERT_NE(approval.card(), nullptr);
  // Asking for the payload of another kind gives a null pointer, so callers must check before they
  // dereference.
  EXPECT_EQ(approval.settled(), nullptr);
  // The text is built from parts of the tool name: studio_mac appears as "studio-mac" and
  // shell_exec as "shell exec". The full tool name still follows, so the exact call stays visible.
  EXPECT_EQ(approval.description(),
            "approval apr_1: Approve shell exec? this machine (studio-mac): the organization's card, and an org "
            "admin decides. device__studio_mac__shell_exec (expires 2025-03-07T09:05:00Z)");
  EXPECT_EQ(ControlEvent::approvalSettled({"apr_1", "denied"}).description(), "approval apr_1 settled: denied");
  EXPECT_EQ(ControlEvent::driveChanged({"org_1", 42}).description(), "Drive of org_1 changed (change 42)");
  EXPECT_EQ(ControlEvent::driveChanged({"org_1", std::nullopt}).description(), "Drive of org_1 changed");
  EXPECT_EQ(ControlEvent::other("x").description(), "event \"x\"");
  EXPECT_EQ(*ControlEvent::other("x").otherName(), "x");
  EXPECT_EQ(ControlEvent::stopping().kind(), ControlEvent::Kind::stopping);
  EXPECT_EQ(ControlEvent::stopping().description(), "vabed is stopping");
  // Equality takes in the kind, not just the name: an `other` that carries a known name is not
  // that known event.
  EXPECT_NE(ControlEvent::other("stopping"), ControlEvent::stopping());
}

TEST(ControlEvent, RecordsWriteThemselvesWithTheirWireKeys) {
  EXPECT_EQ(DriveChanged("org_1", 5).toJSON().dump(), R"({"orgId":"org_1","seq":5})");
  // An unset seq leaves its key out instead of writing null, though decoding accepts both forms.
  EXPECT_EQ(DriveChanged("org_1", std::nullopt).toJSON().dump(), R"({"orgId":"org_1"})");
  // The extra parentheses are needed because the macro would otherwise split its arguments at the
  // comma inside the braces.
  EXPECT_EQ((ApprovalSettled{"a", "expired"}).toJSON().dump(), R"({"approvalId":"a","status":"expired"})");
  EXPECT_EQ(DriveChanged::fromJSON(DriveChanged("o", 9).toJSON()), DriveChanged("o", 9));
}

}  // namespace
