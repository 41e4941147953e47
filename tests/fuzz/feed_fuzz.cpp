// The change feed's answer: a status, a content type and a JSON body from the
// service. The decoder gives a page, word that there is no feed, or nothing,
// and never crashes; a page with fewer rows than the answer held says more is to come.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "VabeKit/client/DriveFeed.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  static const std::int64_t statuses[] = {200, 200, 200, 400, 404, 405, 500, 501, 204, 302};
  const std::int64_t status = statuses[input.byte() % 10];
  const std::uint8_t typeChoice = input.byte();
  std::optional<std::string> contentType;
  if (typeChoice % 4 == 1) contentType = "application/json";
  if (typeChoice % 4 == 2) contentType = "application/json; charset=utf-8";
  if (typeChoice % 4 == 3) contentType = input.textUntil('\n');
  const std::int64_t since = static_cast<std::int64_t>(input.byte()) * 1000 - 5;
  const std::string body = input.rest();

  const auto answer = DriveChangesJSON().decode(status, contentType, Data(body.begin(), body.end()), since);
  if (answer && answer->kind == DriveFeedAnswer::Kind::page) {
    const auto& page = answer->page;
    const auto whole = nlohmann::json::parse(body, nullptr, false);
    if (whole.is_object() && whole.contains("changes") && whole["changes"].size() > page.changes.size())
      fuzzing::require(page.hasMore, "a page cut at an unreadable row says more is to come");
    for (const auto& change : page.changes) {
      (void)change.kind.description();
      (void)change.object();
    }
    (void)answer->description();
  }
  return 0;
}
