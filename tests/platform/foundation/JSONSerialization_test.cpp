/*
 * Checks how deep JSON may nest and what is refused, in both directions. Text goes through read,
 * which gives either a value or a ReadFailure with a kind and a position; values go through data,
 * which gives text or throws a WriteError. Both share one nesting limit, so the helpers build
 * input exactly at that limit and one level past it, as text for reading and as values for
 * writing. The write test passes its output back to read, which ties the two together.
 */
#include "platform/foundation/JSONSerialization.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

using nlohmann::json;
using Kind = JSONSerialization::ReadFailure::Kind;
// The nesting is built from maxDepth, while the refusals expected in the write test spell out 512:
// a change of the limit touches both.
constexpr std::size_t limit = JSONSerialization::maxDepth;

// `levels` arrays, one inside another, around `inner`.
std::string nestedArrays(std::size_t levels, const std::string& inner = "") {
  // With nothing inside, the text is still valid JSON: 2 levels give [[]].
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

// `levels` objects, one inside another under the key "a", around `inner`.
std::string nestedObjects(std::size_t levels, const std::string& inner = "1") {
  // An object needs a value after its key, hence the default 1: 2 levels give {"a":{"a":1}}.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "{\"a\":";
  return text + inner + std::string(levels, '}');
}

// The same nesting built in memory, without recursion.
json builtArrays(std::size_t levels) {
  // The innermost array is already the first level, so the loop starts at 1: 3 levels take two
  // wraps.
  json value = json::array();
  // Moved, not copied: a copy at each step would walk all the levels built so far, which is far
  // too much at 100'000 of them.
  for (std::size_t i = 1; i < levels; ++i) value = json::array({std::move(value)});
  return value;
}

// The mixed cases split the limit between both kinds, 256 and 256 levels against 256 and 257, so
// they pass only if arrays and objects count towards one depth.
TEST(JSONSerialization, ReadsUpToTheLimitAndRefusesPastIt) {
  const struct {
    const char* name;
    std::string text;
    std::optional<Kind> failure;  // none: read
  } cases[] = {
      {"a scalar", "7", std::nullopt},
      {"arrays at the limit", nestedArrays(limit), std::nullopt},
      {"objects at the limit", nestedObjects(limit), std::nullopt},
      {"arrays and objects at the limit", nestedArrays(limit / 2, nestedObjects(limit / 2)), std::nullopt},
      {"arrays just past it", nestedArrays(limit + 1), Kind::tooDeep},
      {"objects just past it", nestedObjects(limit + 1), Kind::tooDeep},
      {"arrays and objects just past it", nestedObjects(limit / 2, nestedArrays(limit / 2 + 1)), Kind::tooDeep},
      // Reading stops at the first level past the limit, whatever follows.
      {"a million levels", nestedArrays(1'000'000), Kind::tooDeep},
      {"too deep and never closed", std::string(limit + 1, '['), Kind::tooDeep},
      {"too deep, then not JSON", nestedArrays(limit + 1) + "x", Kind::tooDeep},
      {"at the limit, then not JSON", nestedArrays(limit) + "x", Kind::invalid},
      {"at the limit and never closed", std::string(limit, '['), Kind::endsEarly},
      {"not JSON", "secret-token", Kind::invalid},
      {"nothing", "", Kind::endsEarly},
      {"a number beyond a double", "[1e999]", Kind::numberTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = JSONSerialization::read(c.text);
    if (!c.failure) {
      ASSERT_TRUE(std::holds_alternative<json>(read));
      EXPECT_EQ(std::get<json>(read).dump(), json::parse(c.text).dump());
    } else {
      ASSERT_TRUE(std::holds_alternative<JSONSerialization::ReadFailure>(read));
      EXPECT_EQ(std::get<JSONSerialization::ReadFailure>(read).kind, *c.failure);
    }
  }
}

TEST(JSONSerialization, TellsWhereReadingStopped) {
  // Positions count characters from 1. In "[1,]" the bracket that cannot follow a comma is the
  // 4th, "[1" ends where a 3rd was needed, and 2e999 is found too large at its last digit, the
  // 10th.
  const struct {
    std::string text;
    std::size_t position;
  } cases[] = {{"[1,]", 4}, {"[1", 3}, {"{\"n\":2e999}", 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto read = JSONSerialization::read(c.text);
    ASSERT_TRUE(std::holds_alternative<JSONSerialization::ReadFailure>(read));
    EXPECT_EQ(std::get<JSONSerialization::ReadFailure>(read).position, c.position);
  }
}

TEST(JSONSerialization, WritesOnlyWhatReadsBack) {
  // Left to itself, nlohmann's dump writes a number that is not finite as null, and the value
  // would be lost without a word; hence the refusals expected here.
  const double infinity = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    json value;
    std::string refusal;  // empty: written
  } cases[] = {
      {"nesting at the limit", builtArrays(limit), ""},
      {"nesting just past it", builtArrays(limit + 1), "the JSON cannot be written: it is nested more than 512 levels deep"},
      {"nesting far past it", builtArrays(100'000), "the JSON cannot be written: it is nested more than 512 levels deep"},
      {"a finite number", json{{"expiresAt", 1.5e300}}, ""},
      {"infinity", json{{"expiresAt", infinity}}, "the JSON cannot be written: a number in it is not finite"},
      {"minus infinity deep inside", json{{"a", json::array({1, json{{"b", -infinity}}})}},
       "the JSON cannot be written: a number in it is not finite"},
      {"NaN", json::array({std::nan("")}), "the JSON cannot be written: a number in it is not finite"},
      {"text that is not UTF-8", json{{"k", "secret\xff"}}, "the JSON cannot be written: a text in it is not UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both layouts, since to nlohmann's dump -1 means a single line and 2 an indented text;
    // neither may change what is accepted.
    for (const int indent : {-1, 2}) {
      if (c.refusal.empty()) {
        const std::string text = JSONSerialization::data(c.value, indent);
        const auto read = JSONSerialization::read(text);
        ASSERT_TRUE(std::holds_alternative<json>(read));
        EXPECT_EQ(std::get<json>(read), c.value);
      } else {
        try {
          (void)JSONSerialization::data(c.value, indent);
          ADD_FAILURE() << "written";
        } catch (const JSONSerialization::WriteError& error) {
          // The whole message is compared, so it cannot carry any of the refused text, such as the
          // bytes of the value that is not UTF-8.
          EXPECT_EQ(std::string(error.what()), c.refusal);
        }
      }
    }
  }
}

}  // namespace
}  // namespace platform
