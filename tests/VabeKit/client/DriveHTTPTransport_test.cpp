/*
 * Checks the values a transport takes and gives back: a response, and a request body that is
 * nothing, bytes or a file path. Header names are lowercased when a response is built, so two
 * responses compare equal whatever case their names came in.
 */
#include "VabeKit/client/DriveHTTPTransport.h"

#include <gtest/gtest.h>

using namespace VabeKit;

TEST(DriveHTTPResponse, LowercasesNamesAndKeepsTheFirstOfEqualOnes) {
  // A std::map orders "ETag" before "Etag" before "etag": the first of them wins.
  const DriveHTTPResponse response(200, {{"ETag", "\"a\""}, {"Etag", "\"b\""}, {"etag", "\"c\""}, {"Content-Length", "5"}},
                                   dataFromString("hello"));
  EXPECT_EQ(response.headers, (DriveHTTPResponse::Headers{{"content-length", "5"}, {"etag", "\"a\""}}));
  EXPECT_EQ(response.body, dataFromString("hello"));
}

TEST(DriveHTTPResponse, SuccessIsExactly2xx) {
  // Covers both edges of the range: 199 and 300 fail while 200 and 299 pass. Only the first pair
  // names its type, and the braced ones after it rely on that for deduction.
  for (auto [status, success] : {std::pair{199, false}, {200, true}, {204, true}, {299, true}, {300, false},
                                 {304, false}, {404, false}, {500, false}}) {
    EXPECT_EQ(DriveHTTPResponse(status, {}, {}).isSuccess(), success) << status;
  }
}

TEST(DriveHTTPResponse, EqualityTakesEveryField) {
  const DriveHTTPResponse base(200, {{"A", "1"}}, dataFromString("x"));
  EXPECT_EQ(base, DriveHTTPResponse(200, {{"a", "1"}}, dataFromString("x")));
  // From here each comparison changes one field alone, so a field left out of the equality would
  // fail its own line.
  EXPECT_NE(base, DriveHTTPResponse(201, {{"a", "1"}}, dataFromString("x")));
  EXPECT_NE(base, DriveHTTPResponse(200, {{"a", "2"}}, dataFromString("x")));
  EXPECT_NE(base, DriveHTTPResponse(200, {{"a", "1"}}, dataFromString("y")));
  EXPECT_TRUE(DriveHTTPResponse(200, {}, {}).body.empty());
}

TEST(DriveHTTPBody, EqualWhenSameCaseAndPayload) {
  EXPECT_EQ(DriveHTTPBody::data(dataFromString("a")), DriveHTTPBody::data(dataFromString("a")));
  EXPECT_NE(DriveHTTPBody::data(dataFromString("a")), DriveHTTPBody::data(dataFromString("b")));
  EXPECT_EQ(DriveHTTPBody::file("/tmp/x"), DriveHTTPBody::file("/tmp/x"));
  EXPECT_NE(DriveHTTPBody::file("/tmp/x"), DriveHTTPBody::file("/tmp/y"));
  EXPECT_EQ(DriveHTTPBody::none(), DriveHTTPBody());
  EXPECT_NE(DriveHTTPBody::none(), DriveHTTPBody::data({}));  // an empty body is still a body of data
  // The description tells the number of bytes, not the bytes themselves.
  EXPECT_EQ(DriveHTTPBody::data(dataFromString("abc")).description(), "data(3 bytes)");
  EXPECT_EQ(DriveHTTPBody::none().description(), "none");
}
