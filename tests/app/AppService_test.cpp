/*
 * Checks how a request's address is traced back to the setting it came from, and which configured
 * addresses are refused. The tests set environment variables, then call the app's functions, which
 * must see the values of that moment. Each test starts with the four variables unset, and the
 * table of refused addresses repeats that reset before each row.
 */
#include "app/AppService.h"

#include <gtest/gtest.h>

#include "support/ScopedEnvironment.h"

// Where vabe-app's service addresses come from, as its messages name them, and the
// addresses that cannot be right, named by the variable to mend.

namespace {

class AppService : public testing::Test {
 protected:
  // Clears what the shell running the tests may have set. The second test also calls this by hand
  // to get back to the built-in addresses.
  void SetUp() override {
    for (const char* name : {"QM_API_URL", "QM_APP_URL", "QM_WORKOS_API_URL", "QM_WORKOS_CLIENT_ID"})
      environment.set(name, std::nullopt);
  }
  testsupport::ScopedEnvironment environment;
};

// The text must be a valid URL: the result is dereferenced without a check.
platform::URL url(const std::string& text) { return *platform::URL::make(text); }

TEST_F(AppService, AServerIsNamedWithWhereItsAddressCameFrom) {
  const auto builtIn = VabeKit::QuillmereEnvironment::production();
  const auto api = url(builtIn.apiUrl + "/graphql");
  // Builds the expected name from the built-in address, so the test holds if that changes. An
  // address without a port is named with 443.
  const std::string server = api.scheme() + "://" + *api.host() + ":" + std::to_string(api.port().value_or(443));
  EXPECT_EQ(app::serverOfRequest(api, "elsewhere"),
            server + ", the built-in service address (QM_API_URL replaces it)");

  // The spaces around the value and its path /v1 must not matter: a request to /graphql on the
  // same scheme, host and port still matches. Port 4001 does not, and gets the caller's word
  // "elsewhere".
  environment.set("QM_API_URL", "  http://127.0.0.1:4000/v1  ");
  environment.set("QM_WORKOS_API_URL", "https://id.example");
  const struct {
    std::string request, named;
  } cases[] = {
      {"http://127.0.0.1:4000/graphql", "http://127.0.0.1:4000, the service address from QM_API_URL"},
      {"https://id.example/user_management/authenticate",
       "https://id.example:443, the sign-in address from QM_WORKOS_API_URL"},
      {"http://127.0.0.1:4001/s3", "http://127.0.0.1:4001, elsewhere"},
      {"http://[::1]:9/x", "http://[::1]:9, elsewhere"},
  };
  for (const auto& c : cases) EXPECT_EQ(app::serverOfRequest(url(c.request), "elsewhere"), c.named) << c.request;

  // One server for two settings names both.
  environment.set("QM_WORKOS_API_URL", "http://127.0.0.1:4000");
  EXPECT_EQ(app::serverOfRequest(url("http://127.0.0.1:4000/x"), "elsewhere"),
            "http://127.0.0.1:4000, the service address from QM_API_URL and the sign-in address from QM_WORKOS_API_URL");
}

TEST_F(AppService, AnAddressThatCannotBeRightIsReportedAsASetting) {
  const struct {
    const char* variable;
    std::string value, says;
  } cases[] = {
      {"QM_API_URL", "ftp://files.example",
       "QM_API_URL is \"ftp://files.example\", which is not an http or https URL: set QM_API_URL to an https "
       "address, or unset it for the built-in one"},
      {"QM_WORKOS_API_URL", "id.example",
       "QM_WORKOS_API_URL is \"id.example\", which is not an http or https URL: set QM_WORKOS_API_URL to an https "
       "address, or unset it for the built-in one"},
      {"QM_API_URL", "http://api.example",
       "QM_API_URL is \"http://api.example\", but the session goes only over https, or plain http to this machine: "
       "set QM_API_URL to an https address, or unset it for the built-in one"},
      {"QM_APP_URL", "mailto:x@example",
       "QM_APP_URL is \"mailto:x@example\", which is not an http or https URL: set QM_APP_URL to an https address, "
       "or unset it for the built-in one"},
  };
  for (const auto& c : cases) {
    // Without this reset the first row's ftp address would still be in QM_API_URL during the
    // second row, and could be reported in place of QM_WORKOS_API_URL.
    SetUp();
    environment.set(c.variable, c.value);
    try {
      app::serviceEnvironment();
      // Reached only if nothing was thrown. It records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << c.value << " taken";
    } catch (const app::AppServiceError& error) {
      EXPECT_EQ(error.description(), c.says);
    }
  }
  // What may be right is taken: the dashboard over plain http is only opened in a browser.
  SetUp();
  environment.set("QM_API_URL", "http://localhost:4000");
  environment.set("QM_APP_URL", "http://dashboard.example");
  environment.set("QM_WORKOS_API_URL", "   ");  // blank: the built-in one
  const auto taken = app::serviceEnvironment();
  EXPECT_EQ(taken.apiUrl, "http://localhost:4000");
  EXPECT_EQ(taken.workosApiUrl, VabeKit::QuillmereEnvironment::production().workosApiUrl);
}

}  // namespace
