// The temporary folder and the variable that chose it; an empty one counts as unset.
#include "platform/posix/TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/ScopedEnvironment.h"

namespace {

TEST(TemporaryDirectory, TheFirstVariableSetAndNotEmptyElseTmp) {
  using Variables = std::map<std::string, std::optional<std::string>>;
  const struct {
    const char* name;
    Variables variables;
    std::string path, setBy, origin;
  } cases[] = {
      {"none set", {}, "/tmp", "", "the default"},
      {"TMPDIR", {{"TMPDIR", "/work/scratch"}}, "/work/scratch", "TMPDIR", "set by TMPDIR"},
      {"TMPDIR empty", {{"TMPDIR", ""}}, "/tmp", "", "the default"},
      {"TMPDIR empty, TMP set", {{"TMPDIR", ""}, {"TMP", "/work/tmp"}}, "/work/tmp", "TMP", "set by TMP"},
      {"TMPDIR before TMP", {{"TMPDIR", "/a"}, {"TMP", "/b"}}, "/a", "TMPDIR", "set by TMPDIR"},
      {"every one empty", {{"TMPDIR", ""}, {"TMP", ""}, {"TEMP", ""}, {"TEMPDIR", ""}}, "/tmp", "", "the default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::ScopedEnvironment environment;
    // All four variables are cleared first, so a TMPDIR or TMP already set where the tests run
    // cannot decide a case.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) environment.set(name, std::nullopt);
    // The case's own variables go on top of the cleared ones. For "TMPDIR empty, TMP set" this
    // leaves TMPDIR as "" and TMP as "/work/tmp": the empty one is passed over, and path, setBy
    // and origin() must all name TMP. When the default is used, setBy is "".
    for (const auto& [name, value] : c.variables) environment.set(name, value);
    const auto found = platform::temporaryDirectory();
    EXPECT_EQ(found.path, c.path);
    EXPECT_EQ(found.setBy, c.setBy);
    EXPECT_EQ(found.origin(), c.origin);
  }
}

}  // namespace
