#include "VabeKit/JSONShape.h"

#include <gtest/gtest.h>

namespace VabeKit {
namespace {

using nlohmann::json;
using Kind = JSONShapeError::Kind;

Kind kindOfFailure(const std::function<void()>& read) {
  try {
    read();
  } catch (const JSONShapeError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no failure";
  return Kind::notJSON;
}

TEST(JSONShape, StrictReadingTellsMissingNullAndWrongKindApart) {
  const json object = json::parse(R"({"s":"x","b":true,"i":7,"w":17.0,"f":1.5,"n":null,"big":18446744073709551615})");
  EXPECT_EQ(required<std::string>(object, "s"), "x");
  EXPECT_TRUE(required<bool>(object, "b"));
  EXPECT_EQ(required<std::int64_t>(object, "i"), 7);
  EXPECT_EQ(required<std::int64_t>(object, "w"), 17);
  EXPECT_EQ(required<double>(object, "f"), 1.5);
  EXPECT_EQ(optional<std::string>(object, "n"), std::nullopt);
  EXPECT_EQ(optional<std::string>(object, "gone"), std::nullopt);

  EXPECT_EQ(kindOfFailure([&] { required<std::string>(object, "gone"); }), Kind::missingKey);
  EXPECT_EQ(kindOfFailure([&] { required<std::string>(object, "n"); }), Kind::missingKey);
  EXPECT_EQ(kindOfFailure([&] { required<std::string>(object, "i"); }), Kind::notAString);
  EXPECT_EQ(kindOfFailure([&] { required<bool>(object, "i"); }), Kind::wrongType);
  EXPECT_EQ(kindOfFailure([&] { required<std::int64_t>(object, "f"); }), Kind::wrongType);
  EXPECT_EQ(kindOfFailure([&] { required<std::int64_t>(object, "big"); }), Kind::wrongType);
  EXPECT_EQ(kindOfFailure([&] { optional<bool>(object, "s"); }), Kind::wrongType);
  EXPECT_EQ(kindOfFailure([&] { required<std::string>(json::array(), "s"); }), Kind::notAnObject);
}

TEST(JSONShape, LenientReadingNeverThrows) {
  const json object = json::parse(R"({"s":"x","i":"seven"})");
  EXPECT_EQ(lenient<std::string>(object, "s"), "x");
  EXPECT_EQ(lenient<std::int64_t>(object, "i"), std::nullopt);
  EXPECT_EQ(lenient<std::int64_t>(object, "gone"), std::nullopt);
  EXPECT_EQ(lenient<std::string>(json("not an object"), "s"), std::nullopt);
}

TEST(JSONShape, ListsEitherFailWholeOrDropWhatTheyCannotRead) {
  const json list = json::parse(R"([{"v":1},{"v":"two"},{"v":3}])");
  auto readV = [](const json& element) { return required<std::int64_t>(element, "v"); };
  EXPECT_EQ(readableElements(list, readV), (std::vector<std::int64_t>{1, 3}));
  EXPECT_EQ(kindOfFailure([&] { everyElement(list, "list", readV); }), Kind::wrongType);
  EXPECT_TRUE(readableElements(json("x"), readV).empty());
  EXPECT_EQ(kindOfFailure([&] { everyElement(json("x"), "list", readV); }), Kind::wrongType);
}

TEST(JSONShape, NestedRecordsStrictOrLenient) {
  const json object = json::parse(R"({"good":{"v":1},"bad":{"v":"one"},"null":null,"list":[{"v":2},3]})");
  auto readV = [](const json& element) { return required<std::int64_t>(element, "v"); };

  EXPECT_EQ(optionalRecord(object, "good", readV), 1);
  EXPECT_EQ(optionalRecord(object, "null", readV), std::nullopt);
  EXPECT_EQ(optionalRecord(object, "gone", readV), std::nullopt);
  EXPECT_EQ(kindOfFailure([&] { optionalRecord(object, "bad", readV); }), Kind::wrongType);
  EXPECT_EQ(kindOfFailure([&] { optionalRecord(object, "list", readV); }), Kind::notAnObject);

  EXPECT_EQ(lenientRecord(object, "good", readV), 1);
  EXPECT_EQ(lenientRecord(object, "bad", readV), std::nullopt);
  EXPECT_EQ(lenientRecord(object, "list", readV), std::nullopt);
  EXPECT_EQ(lenientRecord(object, "null", readV), std::nullopt);
  EXPECT_EQ(lenientRecord(json(5), "good", readV), std::nullopt);

  EXPECT_EQ(readableElementsAt(object, "list", readV), (std::vector<std::int64_t>{2}));
  EXPECT_TRUE(readableElementsAt(object, "good", readV).empty());
  EXPECT_TRUE(readableElementsAt(object, "gone", readV).empty());
  EXPECT_TRUE(readableElementsAt(json::array({object}), "list", readV).empty());
}

TEST(JSONShape, NestedValuesAreLookedAtWhereTheyLie) {
  const json object = json::parse(R"({"v":{"deep":[1]},"n":null})");
  EXPECT_EQ(&requiredValue(object, "v"), &object.at("v"));
  EXPECT_EQ(optionalValue(object, "v"), &object.at("v"));
  EXPECT_EQ(lenientValue(object, "v"), &object.at("v"));
  for (const char* key : {"n", "gone"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(kindOfFailure([&] { requiredValue(object, key); }), Kind::missingKey);
    EXPECT_EQ(optionalValue(object, key), nullptr);
    EXPECT_EQ(lenientValue(object, key), nullptr);
  }
  EXPECT_EQ(kindOfFailure([&] { optionalValue(json::array(), "v"); }), Kind::notAnObject);
  EXPECT_EQ(lenientValue(json::array(), "v"), nullptr);
}

TEST(JSONShape, ParsingFailsWithoutQuotingTheText) {
  for (const char* text : {"", "{", "secret-token", "1e999", "{\"a\":1}x", "\"\xff\""}) {
    try {
      parseJSON(text);
      ADD_FAILURE() << "parsed";
    } catch (const JSONShapeError& error) {
      EXPECT_EQ(error.kind(), Kind::notJSON);
      EXPECT_EQ(std::string(error.what()), "the text is not valid JSON");
    }
  }
  EXPECT_EQ(parseJSON(R"({"a":[1]})"), json::parse(R"({"a":[1]})"));
  try {
    parseJSON(std::string(513, '[') + std::string(513, ']'));
    ADD_FAILURE() << "parsed";
  } catch (const JSONShapeError& error) {
    EXPECT_EQ(error.kind(), Kind::tooDeep);
    EXPECT_EQ(std::string(error.what()), "the JSON is nested more than 512 levels deep");
  }
  EXPECT_EQ(JSONShapeError::corrupted("grant", "unknown grant x").description(), "unknown grant x");
}

}  // namespace
}  // namespace VabeKit
