// What sign-in brings from outside: the stored token file (token.json), the
// identity provider's token answer, the user named inside a token, and the
// answer naming the user's personal organization. Reading fails only with
// JSONShapeError; a session that reads is written back to the same session, and
// a token answer that reads gives a session that can be stored.
#include <cstddef>
#include <cstdint>

#include "VabeKit/JSONShape.h"
#include "VabeKit/service/Session.h"
#include "VabeKit/service/SessionWorkOS.h"
#include "fuzz/FuzzInput.h"
#include "platform/foundation/JSONSerialization.h"

using namespace VabeKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::string token = input.textUntil('\n');
  const std::string text = input.rest();

  (void)StoredSession::subjectOf(token);
  (void)PersonalOrganization::read(Data(text.begin(), text.end()));

  const auto value = parseJSONIfValid(text);
  if (!value) return 0;
  try {
    const StoredSession session = StoredSession::fromJSON(*value);
    (void)session.isFreshAt(platform::Date{});
    fuzzing::require(StoredSession::fromJSON(session.toJSON()) == session, "a session reads back as written");
    fuzzing::require(platform::JSONSerialization::unwritableReason(session.toJSON()).empty(), "a session can be written");
  } catch (const JSONShapeError& error) {
    (void)error.description();
  }
  try {
    const auto answer = TokenResponse::fromJSON(*value);
    // Received now or far in the future, the session can be stored.
    for (const double received : {1.7e9, 4.1e9}) {
      const auto session = answer.stored(platform::dateFromSeconds(received), std::string("org_1"));
      fuzzing::require(platform::JSONSerialization::unwritableReason(session.toJSON()).empty(),
                       "a session from a token answer can be written");
    }
  } catch (const JSONShapeError& error) {
    (void)error.description();
  }
  return 0;
}
