#include "VabeKit/client/DriveS3XML.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace VabeKit;

namespace {

XMLNode leaf(std::string name, std::string text) { return XMLNode{std::move(name), std::move(text), {}}; }

std::string nested(std::size_t depth) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    open += "<d>";
    close += "</d>";
  }
  return open + close;
}

}  // namespace

TEST(XMLNode, BuildsTheTree) {
  struct Case {
    const char* name;
    std::string body;
    XMLNode expected;
  };
  const std::vector<Case> cases = {
      {"mixed content", "<a>x<b>y</b>z</a>", XMLNode{"a", "xz", {leaf("b", "y")}}},
      {"pretty-printed", "<a>\n  <b>1</b>\n</a>", XMLNode{"a", "\n  \n", {leaf("b", "1")}}},
      {"entities arrive replaced", "<a>a&amp;b &lt;&#x41;&#66;&gt; &quot;q&quot;</a>", leaf("a", "a&b <AB> \"q\"")},
      {"attributes and namespaces are dropped",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\" a='1'>"
       "<Code>NoSuchKey</Code></Error>",
       XMLNode{"Error", "", {leaf("Code", "NoSuchKey")}}},
      {"prefixes stay in names", "<s3:R xmlns:s3=\"u\"><s3:Key>k</s3:Key></s3:R>", XMLNode{"s3:R", "", {leaf("s3:Key", "k")}}},
      {"CDATA adds nothing", "<a>x<![CDATA[hidden <b>]]>y</a>", leaf("a", "xy")},
      {"comments and processing instructions are dropped", "<a><!-- c -->x<?pi data?>y</a>", leaf("a", "xy")},
      {"white space is kept untrimmed", "<a>  spaced  </a>", leaf("a", "  spaced  ")},
      {"empty element", "<a/>", leaf("a", "")},
      {"UTF-8 text", "<Key>Übersicht/日本語.txt</Key>", leaf("Key", "Übersicht/日本語.txt")},
      {"Latin-1 declared document", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xFC</a>", leaf("a", "ü")},
      {"deep but within the limit", nested(XMLNode::maxDepth), [] {
         XMLNode n = leaf("d", "");
         for (std::size_t i = 1; i < XMLNode::maxDepth; ++i) n = XMLNode{"d", "", {n}};
         return n;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<XMLNode> root = XMLNode::parse(c.body);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(*root, c.expected);
  }
}

TEST(XMLNode, GivesNothingForBadOrHostileBodies) {
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]><lolz>&lol3;</lolz>";
  std::string manyElements = "<a>";
  for (std::size_t i = 0; i < XMLNode::maxElements; ++i) manyElements += "<b/>";
  manyElements += "</a>";
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty body", ""},
      {"plain text", "Internal Server Error"},
      {"HTML error page", "<html><head><title>502</title></head><body><p>Bad gateway<br></body></html>"},
      {"unclosed element", "<a><b></b>"},
      {"mismatched end tag", "<a></b>"},
      {"text after the root", "<a/>trailing"},
      {"two roots", "<a/><b/>"},
      {"JSON", "{\"changes\": []}"},
      {"a document type with entities", laughs},
      {"any document type", "<!DOCTYPE Error><Error><Code>x</Code></Error>"},
      {"external entity", "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><a>&e;</a>"},
      {"nesting beyond the limit", nested(XMLNode::maxDepth + 1)},
      {"too many elements", manyElements},
      {"larger than the limit", "<a>" + std::string(XMLNode::maxBytes, 'x') + "</a>"},
      {"undefined entity", "<a>&nbsp;</a>"},
      {"invalid UTF-8", "<a>\xC3\x28</a>"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(XMLNode::parse(body).has_value());
  }
}

TEST(XMLNode, FindsDirectChildrenByExactName) {
  XMLNode root = *XMLNode::parse("<r><Key>1</Key><key>x</key><Key>2</Key><n><Key>deep</Key></n></r>");
  ASSERT_NE(root.child("Key"), nullptr);
  EXPECT_EQ(root.child("Key")->text, "1");
  EXPECT_EQ(root.child("key")->text, "x");
  EXPECT_EQ(root.child("KEY"), nullptr);
  std::vector<const XMLNode*> keys = root.all("Key");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0]->text, "1");
  EXPECT_EQ(keys[1]->text, "2");
  EXPECT_TRUE(root.all("Missing").empty());
  EXPECT_EQ(root.child("n")->child("Key")->text, "deep");
}

// The answers the client reads, as the store writes them.
TEST(XMLNode, ReadsTheStoreAnswers) {
  const std::string listing = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>docs</Name><Prefix>a%2F</Prefix><KeyCount>3</KeyCount><MaxKeys>2</MaxKeys>
  <EncodingType>url</EncodingType><IsTruncated>true</IsTruncated>
  <NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>
  <Contents><Key>a%2Fb+c.txt</Key><LastModified>2025-03-07T09:05:00.000Z</LastModified>
    <ETag>&quot;9b2cf535f27731c974343645a3985328&quot;</ETag><Size>12</Size><StorageClass>STANDARD</StorageClass></Contents>
  <Contents><Key>a%2Fd.bin</Key><LastModified>2025-03-07T09:06:00Z</LastModified>
    <ETag>"abc-2"</ETag><Size>7340032</Size></Contents>
  <CommonPrefixes><Prefix>a%2Fsub%2F</Prefix></CommonPrefixes>
</ListBucketResult>)";
  XMLNode page = *XMLNode::parse(listing);
  EXPECT_EQ(page.name, "ListBucketResult");
  EXPECT_EQ(page.child("IsTruncated")->text, "true");
  EXPECT_EQ(page.child("NextContinuationToken")->text, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
  auto contents = page.all("Contents");
  ASSERT_EQ(contents.size(), 2u);
  EXPECT_EQ(contents[0]->child("Key")->text, "a%2Fb+c.txt");
  EXPECT_EQ(unquoteEtag(contents[0]->child("ETag")->text), "9b2cf535f27731c974343645a3985328");
  EXPECT_EQ(contents[1]->child("Size")->text, "7340032");
  EXPECT_EQ(page.child("CommonPrefixes")->child("Prefix")->text, "a%2Fsub%2F");

  struct Answer {
    const char* name;
    std::string body;
    std::string root, field, value;
  };
  const std::vector<Answer> answers = {
      {"error document",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>NoSuchKey</Code><Message>The specified key does not "
       "exist.</Message><Key>a b.txt</Key><RequestId>4442587FB7D0A2F9</RequestId></Error>",
       "Error", "Message", "The specified key does not exist."},
      {"multipart initiation",
       "<InitiateMultipartUploadResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Bucket>docs</Bucket>"
       "<Key>big.bin</Key><UploadId>VXBsb2FkIElE</UploadId></InitiateMultipartUploadResult>",
       "InitiateMultipartUploadResult", "UploadId", "VXBsb2FkIElE"},
      {"multipart completion",
       "<CompleteMultipartUploadResult><Location>https://h/docs/big.bin</Location><Bucket>docs</Bucket>"
       "<Key>big.bin</Key><ETag>\"3858f62230ac3c915f300c664312c11f-9\"</ETag></CompleteMultipartUploadResult>",
       "CompleteMultipartUploadResult", "ETag", "\"3858f62230ac3c915f300c664312c11f-9\""},
      {"error inside a 200 completion",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<Error><Code>InternalError</Code><Message>We encountered an "
       "internal error. Please try again.</Message></Error>",
       "Error", "Code", "InternalError"},
      {"copy result", "<CopyObjectResult><LastModified>2025-03-07T09:05:00.000Z</LastModified><ETag>\"e\"</ETag>"
       "</CopyObjectResult>", "CopyObjectResult", "ETag", "\"e\""},
      {"bucket list",
       "<ListAllMyBucketsResult><Owner><ID>o</ID></Owner><Buckets><Bucket><Name>docs</Name></Bucket></Buckets>"
       "</ListAllMyBucketsResult>",
       "ListAllMyBucketsResult", "Buckets", ""},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(a.name);
    std::optional<XMLNode> root = XMLNode::parse(a.body);
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->name, a.root);
    ASSERT_NE(root->child(a.field), nullptr);
    EXPECT_EQ(root->child(a.field)->text, a.value);
  }
  EXPECT_EQ(XMLNode::parse(answers.back().body)->child("Buckets")->child("Bucket")->child("Name")->text, "docs");
}

TEST(UnquoteEtag, CleansTags) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\"abc\"", "abc"},
      {"W/\"abc\"", "abc"},
      {"  \"abc\"\t", "abc"},
      {"abc", "abc"},
      {"\"", "\""},
      {"\"\"", ""},
      {"", ""},
      {"\xC2\xA0\"abc\"\xE3\x80\x80", "abc"},   // no-break space and ideographic space are space separators
      {"W/ \"abc\"", " \"abc\""},                 // white space after W/ stays
      {"\n\"abc\"", "\n\"abc\""},                 // line breaks are not trimmed
      {"\"\"abc\"\"", "\"abc\""},                 // one pair only
      {"\"abc", "\"abc"},
      {"w/\"abc\"", "w/\"abc\""},                 // the weak prefix is upper case
      {"\"9b2cf535f27731c974343645a3985328-12\"", "9b2cf535f27731c974343645a3985328-12"},
      {" \xFF\"x\" ", "\xFF\"x\""},               // invalid UTF-8 stops the trimming, never crashes
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(unquoteEtag(input), expected) << input;
}

TEST(S3Time, ParsesHTTPDates) {
  const std::vector<std::pair<std::string, std::optional<double>>> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Fri, 07 Mar 2025 09:05:00 GMT", 1741338300},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"1994-11-06T08:49:37Z", std::nullopt},
      {"Sunday, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
      {"Sun, 06 Nov 1994 25:49:37 GMT", std::nullopt},
      {"", std::nullopt},
      {"\xFF\xFE", std::nullopt},
  };
  for (const auto& [text, seconds] : cases) {
    SCOPED_TRACE(text);
    std::optional<platform::Date> date = S3Time::parseHTTP(text);
    ASSERT_EQ(date.has_value(), seconds.has_value());
    if (seconds) {
      EXPECT_EQ(platform::secondsSince1970(*date), *seconds);
    }
  }
}
