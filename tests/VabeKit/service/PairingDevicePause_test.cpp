/*
 * Checks how pausing and resuming a device is requested, answered and reported. A device asks with
 * its own credential through a plain POST, while an owner sends a GraphQL mutation whose answer
 * must name the matching success type. Most tests build requests or feed in answers directly; the
 * one that sends uses a lambda that counts its calls, so no network is involved. The last test
 * covers the texts and flags that follow from whether the service was told.
 */
#include "VabeKit/service/PairingDevicePause.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <deque>

using namespace VabeKit;
using DevicePause::Outcome;

TEST(DevicePauseRequest, DeviceEndpoint) {
  struct Case {
    const char* origin;
    const char* id;
    bool paused;
    const char* url;  // nullptr: no request
  };
  const Case cases[] = {
      {"https://api.example.com/", "dev-1", true, "https://api.example.com/devices/dev-1/pause"},
      {"https://api.example.com", "dev-1", false, "https://api.example.com/devices/dev-1/resume"},
      {"https://api.example.com", "my mac", true, "https://api.example.com/devices/my%20mac/pause"},
      {"https://api.example.com", "a/b", true, "https://api.example.com/devices/a/b/pause"},
      {"https://api.example.com", "a.b..c", true, "https://api.example.com/devices/a.b..c/pause"},
      {"http://127.0.0.1:9", "d", true, "http://127.0.0.1:9/devices/d/pause"},
      {"https://api.example.com", "..", true, nullptr},
      {"https://api.example.com", "../../graphql", true, nullptr},
      {"https://api.example.com", "a/./b", true, nullptr},
      {"https://api.example.com", "a/..", true, nullptr},
      {"http://api.example.com", "d", true, nullptr},  // the credential would travel in the clear
      {"not a url", "d", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.id);
    const auto request = DevicePause::request(c.origin, c.id, c.paused, "device-secret");
    if (!c.url) {
      EXPECT_FALSE(request);
      continue;
    }
    // The lines below dereference the optional, so this has to be an ASSERT; a failure ends the
    // whole test and leaves the later rows unchecked.
    ASSERT_TRUE(request);
    EXPECT_EQ(request->url.absoluteString(), c.url);
    EXPECT_EQ(request->httpMethod, "POST");
    EXPECT_EQ(request->timeoutInterval.count(), 20.0);
    // The whole header map is compared, so an extra header, such as a content type for the absent
    // body, would fail here.
    EXPECT_EQ(request->allHTTPHeaderFields(), (platform::HTTPHeaderFields{{"Authorization", "Bearer device-secret"}}));
    EXPECT_FALSE(request->httpBody);
  }
}

TEST(DevicePauseRequest, OwnerMutations) {
  // Pinning the lengths makes an accidental edit of either document show up; change the number
  // together with the text.
  EXPECT_EQ(std::string_view(DevicePause::kPauseDocument).size(), 95u);
  EXPECT_EQ(std::string_view(DevicePause::kResumeDocument).size(), 98u);
  const auto pause = DevicePause::ownerRequest("https://api.example.com", "dev-1", true, "tok");
  ASSERT_TRUE(pause);
  EXPECT_EQ(pause->timeoutInterval.count(), 20.0);
  // Comparing text is stable because nlohmann::json sorts object keys, so "query" comes before
  // "variables" whatever the order they were added in.
  EXPECT_EQ(stringFromData(*pause->httpBody),
            nlohmann::json({{"query", DevicePause::kPauseDocument}, {"variables", {{"input", {{"deviceId", "dev-1"}}}}}}).dump());
  const auto resume = DevicePause::ownerRequest("https://api.example.com", "dev-1", false, "tok");
  EXPECT_NE(stringFromData(*resume->httpBody).find("ResumeDevice"), std::string::npos);
}

TEST(DevicePauseOwner, Accepted) {
  const auto body = [](const char* field, const char* type) {
    return dataFromString(nlohmann::json{{"data", {{field, {{"__typename", type}}}}}}.dump());
  };
  EXPECT_TRUE(DevicePause::ownerAccepted(true, 200, body("pauseDevice", "PauseDeviceSuccess")));
  EXPECT_TRUE(DevicePause::ownerAccepted(false, 200, body("resumeDevice", "ResumeDeviceSuccess")));
  // This row and the next each get one half wrong: first the type, then the field. Both must match
  // the direction asked for.
  EXPECT_FALSE(DevicePause::ownerAccepted(true, 200, body("pauseDevice", "ResumeDeviceSuccess")));
  EXPECT_FALSE(DevicePause::ownerAccepted(true, 200, body("resumeDevice", "PauseDeviceSuccess")));
  // A success body does not make up for a status of 401.
  EXPECT_FALSE(DevicePause::ownerAccepted(true, 401, body("pauseDevice", "PauseDeviceSuccess")));
  EXPECT_FALSE(DevicePause::ownerAccepted(true, 200, dataFromString(R"({"errors":[{"message":"no"}]})")));
  EXPECT_FALSE(DevicePause::ownerAccepted(true, 200, dataFromString(R"({"data":{"pauseDevice":null}})")));
}

TEST(DevicePauseOwner, TellAsOwner) {
  int sent = 0;
  SendOperation send = [&](const platform::URLRequest&, std::stop_token) {
    ++sent;
    return ServiceAnswer{401, std::nullopt, dataFromString(R"({"error":{"message":"expired"}})")};
  };
  // With no valid origin there is no request to build, so the result is false and the send is not
  // reached.
  EXPECT_FALSE(DevicePause::tellAsOwner("not a url", "d", true, "t", {}, send, {}));
  EXPECT_EQ(sent, 0);
  EXPECT_FALSE(DevicePause::tellAsOwner("https://api.example.com", "d", true, "t", {}, send, {}));  // 401 is not thrown
  // One send in total shows that the 401 was not retried.
  EXPECT_EQ(sent, 1);
}

TEST(DevicePauseOutcome, FiveRows) {
  const std::string notTold = "Paused on this Mac, but Quillmere could not be told; the dashboard may still show it running.";
  const std::string notPaused = "Not paused: Quillmere could not be reached, and this vabed cannot pause on its own.";
  const std::string stillPaused = "Still paused: Quillmere could not be reached to resume.";
  // Once the first argument is true the second no longer matters, so this row and the next agree.
  // When it is false, the second decides between paused with a notice and not paused at all.
  EXPECT_EQ(DevicePause::afterPause(true, false), (Outcome{true, true, std::nullopt}));
  EXPECT_EQ(DevicePause::afterPause(true, true), (Outcome{true, true, std::nullopt}));
  EXPECT_EQ(DevicePause::afterPause(false, true), (Outcome{true, true, notTold}));
  EXPECT_EQ(DevicePause::afterPause(false, false), (Outcome{false, false, notPaused}));
  EXPECT_EQ(DevicePause::afterResume(true), (Outcome{false, false, std::nullopt}));
  // A resume that did not reach the service leaves the device paused, so both flags stay true.
  EXPECT_EQ(DevicePause::afterResume(false), (Outcome{true, true, stillPaused}));
}
