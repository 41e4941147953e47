/*
 * Checks the rules that decide which URLs are accepted, which may carry credentials and which may
 * go through a proxy. The last two both depend on whether the host is this machine, but in
 * opposite ways: loopback makes plain http acceptable for credentials and rules a proxy out even
 * for https. Each table pairs URLs with the expected answer, with lookalike hosts among them.
 */
#include "platform/net/URLRules.h"

#include <gtest/gtest.h>

using namespace platform;

TEST(URLRules, AcceptedURLIsAbsoluteWithSchemeAndHost) {
  struct Case {
    const char* text;
    bool accepted;
  };
  // A file URL is refused here for want of a host, although URL::make itself takes one.
  const Case cases[] = {
      {"https://api.example.com", true},
      {"https://api.example.com/graphql", true},
      {"http://127.0.0.1:8080/x", true},
      {"custom-scheme://host/x", true},
      {"", false},
      {"/graphql", false},            // a relative reference
      {"api.example.com/graphql", false},
      {"https:///graphql", false},    // no host
      {"https://", false},
      {"file:///tmp/x", false},
      {"https://exa mple.com/", false},
      {"https://example.com/a b", false},
      {"https://example.com:99999/", false},
      {"https://example.com\n/x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(acceptedURL(c.text).has_value(), c.accepted);
  }
}

TEST(URLRules, CredentialsGoOverHttpsOrToThisMachineOnly) {
  struct Case {
    const char* text;
    bool allowed;
  };
  // The host has to be loopback as a whole: 127.example.com and localhost.example.com only begin
  // like it and are names anyone's DNS may answer. Being loopback does not help a scheme other
  // than http or https.
  const Case cases[] = {
      {"https://api.example.com/graphql", true},
      {"HTTPS://API.example.com", true},
      {"http://localhost:8080/graphql", true},
      {"http://LocalHost/", true},
      {"http://127.0.0.1:9/", true},
      {"http://127.200.3.4/", true},
      {"http://[::1]:8080/", true},
      {"http://api.example.com/graphql", false},
      {"http://127.example.com/", false},
      {"http://localhost.example.com/", false},
      {"http://10.0.0.1/", false},
      {"http://[::2]/", false},
      {"ftp://localhost/", false},
      {"ws://localhost/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = URL::make(c.text);
    // The URL has to parse first, so that a false below comes from the rule and not from a bad
    // text.
    ASSERT_TRUE(url);
    EXPECT_EQ(isSecureOrLoopback(*url), c.allowed);
  }
}

TEST(URLRules, LoopbackHosts) {
  // IPv6 is taken with and without brackets, since a URL's host keeps them. The whole 127 block
  // counts, not just 127.0.0.1.
  for (const char* host : {"localhost", "LOCALHOST", "127.0.0.1", "127.1.2.3", "::1", "[::1]"}) EXPECT_TRUE(isLoopbackHost(host)) << host;
  for (const char* host : {"", "example.com", "128.0.0.1", "0.0.0.0", "::", "[::ffff:10.0.0.1]", "localhost."})
    EXPECT_FALSE(isLoopbackHost(host)) << host;
}

TEST(URLRules, OnlyHttpsToOtherMachinesMayGoThroughAProxy) {
  struct Case {
    const char* text;
    bool proxied;
  };
  // Stricter than the credentials rule: http to this machine may carry a token but is still never
  // proxied.
  const Case cases[] = {
      {"https://api.example.com/graphql", true},
      {"HTTPS://drive.example.com:8443/bucket", true},
      {"https://127.example.com/", true},
      {"http://api.example.com/graphql", false},  // a proxy would read the token
      {"http://10.0.0.1/", false},
      {"https://localhost:8443/", false},  // this machine
      {"https://LOCALHOST/", false},
      {"http://127.0.0.1:9/", false},
      {"https://127.9.9.9/", false},
      {"https://[::1]:8443/", false},
      {"ftp://files.example.com/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto url = URL::make(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(mayGoThroughProxy(*url), c.proxied);
  }
}
