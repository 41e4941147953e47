/*
 * Checks how file types are found and related. Lookups by filename extension or MIME type give an
 * optional type, and a second argument limits the answer to types that conform to it. Conformance
 * is then tested over pairs of types, and last the tag a type prefers when it has several. The
 * first two tests are tables, so a new case is one more row.
 */
#include "platform/fileprovider/UniformType.h"

#include <gtest/gtest.h>

using platform::UniformType;

namespace {

// Turns a missing type into the text "(none)", so that found and missing types can share one table
// of expected strings.
std::string identifierOf(const std::optional<UniformType>& type) { return type ? type->identifier() : "(none)"; }

TEST(UniformType, FilenameExtensionsAndMIMETypesFindTheirTypes) {
  struct Case {
    std::optional<UniformType> found;
    std::string expected;
  };
  // Letter case does not matter for extensions or MIME types, and parameters after a semicolon are
  // ignored: "text/html; charset=utf-8" finds the same type as "text/html" would. "image/png" is
  // known, yet asking for it as text gives nothing, because PNG does not conform to text.
  const Case cases[] = {
      {UniformType::withFilenameExtension("txt"), "public.plain-text"},
      {UniformType::withFilenameExtension("TXT"), "public.plain-text"},
      {UniformType::withFilenameExtension("JPG"), "public.jpeg"},
      {UniformType::withFilenameExtension("md"), "net.daringfireball.markdown"},
      {UniformType::withFilenameExtension("pdf"), "com.adobe.pdf"},
      {UniformType::withFilenameExtension("unknown-ext"), "(none)"},
      {UniformType::withFilenameExtension(""), "(none)"},
      // A package is a directory, not data: nothing conforms to what was asked.
      {UniformType::withFilenameExtension("app", UniformType::data()), "(none)"},
      {UniformType::withFilenameExtension("app", UniformType::package()), "com.apple.application-bundle"},
      {UniformType::withMIMEType("text/plain"), "public.plain-text"},
      {UniformType::withMIMEType("Image/PNG"), "public.png"},
      {UniformType::withMIMEType("text/html; charset=utf-8"), "public.html"},
      {UniformType::withMIMEType("text/xml"), "public.xml"},
      {UniformType::withMIMEType("application/octet-stream"), "(none)"},
      {UniformType::withMIMEType("image/png", UniformType::text()), "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(identifierOf(c.found), c.expected);
}

TEST(UniformType, ConformanceFollowsParentsTransitively) {
  // The cases hold references, so png, svg and app are named variables that live as long as the
  // table.
  struct Case {
    const UniformType& type;
    const UniformType& other;
    bool conforms;
  };
  const UniformType png = *UniformType::withFilenameExtension("png");
  const UniformType svg = *UniformType::withFilenameExtension("svg");
  const UniformType app = *UniformType::withIdentifier("com.apple.application-bundle");
  // Conformance runs one way, from the narrower type to the wider: plain text is data, but data is
  // not plain text. A type conforms to itself. Folder and package both conform to directory but
  // not to each other, which is why the application bundle is a package and no folder.
  const Case cases[] = {
      {UniformType::folder(), UniformType::directory(), true},
      {UniformType::folder(), UniformType::package(), false},
      {UniformType::package(), UniformType::directory(), true},
      {UniformType::package(), UniformType::folder(), false},
      {UniformType::folder(), UniformType::data(), false},
      {app, UniformType::package(), true},
      {app, UniformType::folder(), false},
      {png, UniformType::data(), true},
      {png, UniformType::item(), true},
      {png, png, true},
      {svg, UniformType::text(), true},  // through XML
      {UniformType::plainText(), UniformType::data(), true},
      {UniformType::data(), UniformType::plainText(), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type.conformsTo(c.other), c.conforms) << c.type.identifier() << " / " << c.other.identifier();
  }
}

TEST(UniformType, PreferredTagsAreTheFirstOfTheirKind) {
  EXPECT_EQ(UniformType::plainText().preferredMIMEType(), "text/plain");
  // Looking up a tag and asking for the preferred one need not give the same tag back: "jpg" leads
  // to "jpeg", and "text/xml" to "application/xml".
  EXPECT_EQ(UniformType::withFilenameExtension("jpg")->preferredFilenameExtension(), "jpeg");
  EXPECT_EQ(UniformType::withMIMEType("text/xml")->preferredMIMEType(), "application/xml");
  // General types such as data and folder have no MIME type, which shows as an empty optional.
  EXPECT_EQ(UniformType::data().preferredMIMEType(), std::nullopt);
  EXPECT_EQ(UniformType::folder().preferredMIMEType(), std::nullopt);
}

}  // namespace
