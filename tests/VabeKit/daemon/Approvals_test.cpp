/*
 * Checks an approval card from its JSON form to the notification made from it and back again.
 * Reading a card directly is strict and throws JSONShapeError, while reading one out of user info
 * answers a bad entry with nullopt. The expiry stays text in the card and is parsed when asked
 * for, so a card with an unreadable date can still be read, shown and carried. The category,
 * title, subtitle and body are derived from the card's fields alone, with no state kept between
 * calls.
 */
#include "VabeKit/daemon/Approvals.h"

#include <gtest/gtest.h>

#include "VabeKit/JSONShape.h"

// Approval cards as the daemon sends them, their expiry, and the notification
// a card becomes: category, texts, actions and the card carried in user info.

using namespace VabeKit;
using namespace VabeKit::ApprovalNotification;

namespace {

// The id and date are fixed so that a case states just what it varies. The parameters are ordered
// by how often cases need them, which differs from the field order: summary comes last here but
// third in the card.
ApprovalCard cardWith(std::string tool, std::optional<ApprovalCard::Space> space = {},
                      std::optional<bool> canApprove = {}, std::optional<std::string> summary = {}) {
  return ApprovalCard{"apr_1", std::move(tool), std::move(summary), std::move(space), "2025-03-07T09:05:00Z",
                      canApprove};
}

TEST(ApprovalCard, ReadsStrictlyAndWritesWhatItRead) {
  const auto full = nlohmann::json::parse(R"({"approvalId":"apr_1","tool":"github__create_issue",
      "summary":"Open an issue","space":{"id":"sp_1","kind":"team","name":"Ops","color":"red"},
      "expiresAt":"2025-03-07T09:05:00.5Z","canApprove":false,"unknown":[1]})");
  const ApprovalCard card = ApprovalCard::fromJSON(full);
  // The space's color and the top-level unknown key are dropped on reading. That is why the round
  // trip below compares cards and not the JSON they came from.
  EXPECT_EQ(card, (ApprovalCard{"apr_1", "github__create_issue", "Open an issue",
                                ApprovalCard::Space{"sp_1", "team", "Ops"}, "2025-03-07T09:05:00.5Z", false}));
  EXPECT_EQ(ApprovalCard::fromJSON(card.toJSON()), card);

  // An explicit null reads the same as a missing key for the optional fields. The expiry "x" is
  // accepted too, since reading checks that it is a string and not that it is a date.
  const auto minimal = nlohmann::json::parse(
      R"({"approvalId":"a","tool":"ping","expiresAt":"x","summary":null,"space":null,"canApprove":null})");
  EXPECT_EQ(ApprovalCard::fromJSON(minimal), (ApprovalCard{"a", "ping", {}, {}, "x", {}}));
  // Unset fields are left out instead of written as null. The keys come out in alphabetical order
  // because nlohmann::json keeps objects sorted, so the text can be compared exactly.
  EXPECT_EQ(ApprovalCard::fromJSON(minimal).toJSON().dump(), R"({"approvalId":"a","expiresAt":"x","tool":"ping"})");

  // An optional field may be absent or null, but a value of the wrong type fails the whole card. A
  // space that is present needs an id, even though the card could do without a space.
  for (const char* bad : {R"({"approvalId":"a","tool":"ping"})", R"({"approvalId":"a","expiresAt":"x"})",
                          R"({"approvalId":1,"tool":"ping","expiresAt":"x"})",
                          R"({"approvalId":"a","tool":"ping","expiresAt":"x","canApprove":"yes"})",
                          R"({"approvalId":"a","tool":"ping","expiresAt":"x","summary":3})",
                          R"({"approvalId":"a","tool":"ping","expiresAt":"x","space":{"kind":"team"}})",
                          R"({"approvalId":"a","tool":"ping","expiresAt":"x","space":"sp_1"})", R"([])"}) {
    EXPECT_THROW(ApprovalCard::fromJSON(nlohmann::json::parse(bad)), JSONShapeError) << bad;
  }
}

TEST(ApprovalCard, ExpiresWhenItsDateIsReached) {
  const platform::Date at = platform::dateFromSeconds(1741338300);  // 2025-03-07T09:05:00Z
  ApprovalCard card = cardWith("ping");
  // The limit is inclusive: half a second before the date the card is still open, and at the exact
  // second it has expired.
  EXPECT_FALSE(card.isExpiredAt(platform::dateFromSeconds(1741338299.5)));
  EXPECT_TRUE(card.isExpiredAt(at));
  EXPECT_TRUE(card.isExpiredAt(platform::dateFromSeconds(1741338301)));
  // Fractions of a second count. With .750 the expiry lies three quarters of a second after `at`,
  // so the same instant that was expired above is now open.
  card.expiresAt = "2025-03-07T09:05:00.750Z";
  EXPECT_FALSE(card.isExpiredAt(at));
  card.expiresAt = "in an hour";
  // A date that cannot be parsed gives no expiry, and a card without one does not expire, even
  // when asked about a time late in this century.
  EXPECT_FALSE(card.expiry());
  EXPECT_FALSE(card.isExpiredAt(platform::dateFromSeconds(4e9)));
}

TEST(ApprovalNotification, CategoryAndActions) {
  EXPECT_EQ(categoryFor(cardWith("ping")), "VABE_APPROVAL");
  // A missing canApprove is treated like true. It takes an explicit false to remove the approve
  // action.
  EXPECT_EQ(categoryFor(cardWith("ping", {}, true)), "VABE_APPROVAL");
  EXPECT_EQ(categoryFor(cardWith("ping", {}, false)), "VABE_APPROVAL_DENY_ONLY");
  EXPECT_EQ(decisionForAction("VABE_APPROVE"), Decision::approve);
  EXPECT_EQ(decisionForAction("VABE_DENY"), Decision::deny);
  // Identifiers are matched with their exact case. The system's default action, sent when the user
  // just opens the notification, must not count as an answer either way.
  EXPECT_EQ(decisionForAction("vabe_deny"), std::nullopt);
  EXPECT_EQ(decisionForAction("com.apple.UNNotificationDefaultActionIdentifier"), std::nullopt);
  EXPECT_EQ(rawValueOf(Decision::approve), "approve");
  EXPECT_EQ(rawValueOf(Decision::deny), "deny");
  EXPECT_EQ(decisionWithRawValue("deny"), Decision::deny);
  EXPECT_EQ(decisionWithRawValue("Approve"), std::nullopt);
}

TEST(ApprovalNotification, TextsFromToolSpaceAndSummary) {
  using Space = ApprovalCard::Space;
  struct Case {
    ApprovalCard card;
    Text text;
  };
  const std::string orgCard = ": the organization's card, and an org admin decides";
  // The tool name is split at double underscores. For github__create_issue the last piece gives
  // "create issue" in the title and the first gives "github" in the subtitle. The "this machine"
  // wording needs a middle piece after "device": device__studio_mac__shell_exec becomes "this
  // machine (studio-mac)", while device__mac stays "device". A team space shows its name, while
  // everyone and personal spaces ignore theirs, and the kind is case-sensitive. A missing or empty
  // summary falls back to the full tool name, and canApprove false turns "Approve" into "Deny".
  for (const Case& c : std::vector<Case>{
           {cardWith("device__studio_mac__shell_exec"),
            {"Approve shell exec?", "this machine (studio-mac)" + orgCard, "device__studio_mac__shell_exec"}},
           {cardWith("github__create_issue", Space{"s", "team", std::nullopt}),
            {"Approve create issue?", "github in a team space", "github__create_issue"}},
           {cardWith("github__create_issue", Space{"s", "team", "Ops"}),
            {"Approve create issue?", "github in Ops", "github__create_issue"}},
           {cardWith("github__create_issue", Space{"s", "everyone", "All hands"}),
            {"Approve create issue?", "github in Everyone", "github__create_issue"}},
           {cardWith("github__create_issue", Space{"s", "personal", "Mine"}),
            {"Approve create issue?", "github in a personal space", "github__create_issue"}},
           {cardWith("github__create_issue", Space{"s", std::nullopt, std::nullopt}),
            {"Approve create issue?", "github in a space", "github__create_issue"}},
           {cardWith("github__create_issue", Space{"s", "Everyone", std::nullopt}),
            {"Approve create issue?", "github in a space", "github__create_issue"}},
           {cardWith("ping"), {"Approve ping?", "Quillmere" + orgCard, "ping"}},
           {cardWith("device__mac"), {"Approve mac?", "device" + orgCard, "device__mac"}},
           {cardWith("mail__send_message", {}, false, "To: ops@example.com"),
            {"Deny send message?", "mail" + orgCard, "To: ops@example.com"}},
           {cardWith("mail__send", {}, {}, ""), {"Approve send?", "mail" + orgCard, "mail__send"}},
           // Empty pieces count as pieces.
           {cardWith("a____b"), {"Approve b?", "a" + orgCard, "a____b"}},
           {cardWith("device____x"), {"Approve x?", "this machine ()" + orgCard, "device____x"}},
           {cardWith("__"), {"Approve ?", orgCard, "__"}},
       }) {
    EXPECT_EQ(textFor(c.card), c.text) << c.card.tool;
  }
}

TEST(ApprovalNotification, TheCardTravelsInUserInfo) {
  const ApprovalCard card = cardWith("github__create_issue", ApprovalCard::Space{"s", "team", "Ops"}, false, "why");
  const auto info = userInfoFor(card);
  // The whole card travels as one string of JSON under a single key, so user info stays a flat map
  // of strings.
  ASSERT_EQ(info.size(), 1u);
  EXPECT_EQ(info.begin()->first, "vabe.card");
  EXPECT_EQ(cardFromUserInfo(info), card);

  // These reach the failure at different depths: no entry, an entry that is not a string, valid
  // JSON that lacks the required fields, text that is not JSON, and user info that is not an
  // object.
  EXPECT_EQ(cardFromUserInfo(nlohmann::json::object()), std::nullopt);
  EXPECT_EQ(cardFromUserInfo(nlohmann::json{{"vabe.card", 5}}), std::nullopt);
  EXPECT_EQ(cardFromUserInfo(nlohmann::json{{"vabe.card", "{}"}}), std::nullopt);
  EXPECT_EQ(cardFromUserInfo(nlohmann::json{{"vabe.card", "not json"}}), std::nullopt);
  EXPECT_EQ(cardFromUserInfo(nlohmann::json::array()), std::nullopt);
  // A card whose text JSON cannot carry gives an empty entry, never a throw.
  EXPECT_EQ(userInfoFor(cardWith("bad\xff")).at("vabe.card"), "");
}

}  // namespace
