// Listings, metadata and downloads over the scripted transport.
#include <gtest/gtest.h>

#include "VabeKit/model/DriveDigest.h"
#include "VabeKit/client/DriveS3Client.h"
#include "platform/tasks/Task.h"
#include "support/ScriptedClient.h"
#include "support/TemporaryFolder.h"

using namespace VabeKit;
using testsupport::ScriptedAnswer;
using testsupport::ScriptedClient;
using testsupport::TemporaryFolder;

namespace {

// Wraps the elements in a root with S3's default namespace, as a real answer has, so the reader
// must find elements in spite of it. The inner text goes in as it is: a test that wants a special
// character in a key has to escape it.
std::string listing(const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult "
         "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" +
         inner + "</ListBucketResult>";
}

std::string contents(const std::string& key, const std::string& more = "") {
  return "<Contents><Key>" + key + "</Key>" + more + "</Contents>";
}

TEST(DriveS3ClientListing, ListBucketsAtAccountLevel) {
  struct Case {
    std::string body;
    std::vector<std::string> names;
  };
  // A bucket without a Name is skipped, but one with an empty Name is kept as an empty string, so
  // three names come from four buckets. A missing Buckets element means no buckets and is no
  // error.
  const Case cases[] = {
      {"<ListAllMyBucketsResult><Owner><ID>x</ID></Owner><Buckets><Bucket><Name>docs</Name></Bucket>"
       "<Bucket><CreationDate>2025</CreationDate></Bucket><Bucket><Name></Name></Bucket>"
       "<Bucket><Name>media</Name></Bucket></Buckets></ListAllMyBucketsResult>",
       {"docs", "", "media"}},
      {"<ListAllMyBucketsResult><Buckets></Buckets></ListAllMyBucketsResult>", {}},
      {"<ListAllMyBucketsResult/>", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // No bucket is configured, since this request asks which ones there are; the path ends at the
    // endpoint with a slash.
    ScriptedClient scripted("https://h.example/s3", "");
    scripted.transport->enqueue(ScriptedAnswer::xml(200, c.body));
    EXPECT_EQ(scripted.client.listBuckets({}), c.names);
    const auto sent = scripted.transport->requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/s3/");
    EXPECT_FALSE(sent.hasQuery);
    EXPECT_EQ(sent.header("x-amz-content-sha256"), std::string(DriveSHA256::emptyHex));
  }

  ScriptedClient scripted("https://h.example/s3", "");
  // Well-formed XML with another root is refused. Reading it as an account without buckets would
  // hide the wrong answer.
  scripted.transport->enqueue(ScriptedAnswer::xml(200, "<ListBucketResult/>"));
  EXPECT_THROW(scripted.client.listBuckets({}), DriveS3Error);
  // This code becomes unauthorized, with a text of the client's own, since the document has no
  // message.
  scripted.transport->enqueue(ScriptedAnswer::xml(403, "<Error><Code>InvalidAccessKeyId</Code></Error>"));
  try {
    scripted.client.listBuckets({});
  } catch (const DriveS3Error& error) {
    EXPECT_EQ(error, DriveS3Error::unauthorized("Quillmere refused the Drive key"));
  }
}

TEST(DriveS3ClientListing, QueryNamesOnlyWhatIsGiven) {
  struct Case {
    std::string prefix;
    std::optional<std::string> delimiter, token;
    int maxKeys;
    std::string query;
  };
  // An empty prefix is left out, but a delimiter or token that is present and empty is still sent,
  // so callers must pass nullopt to omit one. Values are encoded in full: the token t+/= becomes
  // t%2B%2F%3D, because a bare plus could be read as a space.
  const Case cases[] = {
      {"docs/", "/", std::nullopt, 1000,
       "delimiter=%2F&encoding-type=url&list-type=2&max-keys=1000&prefix=docs%2F"},
      {"", std::nullopt, std::nullopt, 1, "encoding-type=url&list-type=2&max-keys=1"},
      {"", "", "", 5, "continuation-token=&delimiter=&encoding-type=url&list-type=2&max-keys=5"},
      {"a b", std::nullopt, "t+/=", 2, "continuation-token=t%2B%2F%3D&encoding-type=url&list-type=2&max-keys=2&prefix=a%20b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    ScriptedClient scripted;
    scripted.transport->enqueue(ScriptedAnswer::xml(200, listing("")));
    scripted.client.list(c.prefix, c.delimiter, c.token, c.maxKeys, {});
    const auto sent = scripted.transport->requests().at(0);
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.path, "/s3/docs");
    EXPECT_EQ(sent.query, c.query);
  }
}

TEST(DriveS3ClientListing, ReadsObjectsFoldersAndTheToken) {
  ScriptedClient scripted;
  // Six Contents elements give five objects: the one without a Key is skipped, as is the
  // CommonPrefixes without a Prefix. In url encoding a plus stands for a space and %2B for a plus,
  // so docs/a%2Bb+c reads as docs/a+b c.
  scripted.transport->enqueue(ScriptedAnswer::xml(
      200, listing("<EncodingType>url</EncodingType>"
                   "<IsTruncated>true</IsTruncated><NextContinuationToken>next-1</NextContinuationToken>" +
                   contents("docs/a%2Bb+c", "<ETag>&quot;e1&quot;</ETag><Size>12</Size>"
                                            "<LastModified>2025-03-07T09:05:00.500Z</LastModified>") +
                   "<Contents><ETag>\"lost\"</ETag></Contents>" + contents("100%25", "<Size> 7</Size>") +
                   contents("x%2B100%25", "<LastModified>2025-03-07T09:05:00Z</LastModified>") +
                   contents("caf%C3%A9", "<Size>-3</Size><LastModified>yesterday</LastModified>") +
                   contents("bad%FF") +
                   "<CommonPrefixes><Prefix>docs/sub+dir/</Prefix></CommonPrefixes><CommonPrefixes/>")));
  const auto page = scripted.client.list("docs/", "/", std::nullopt, 1000, {});
  ASSERT_EQ(page.objects.size(), 5u);
  EXPECT_EQ(page.objects[0], (DriveObject{"docs/a+b c", "e1", 12, platform::dateFromSeconds(1741338300.5)}));
  // The size is 0 because " 7" begins with a space and is not a plain number. An absent ETag reads
  // as an empty string, not as an error.
  EXPECT_EQ(page.objects[1], (DriveObject{"100%", "", 0}));
  EXPECT_EQ(page.objects[2], (DriveObject{"x+100%", "", 0, platform::dateFromSeconds(1741338300)}));
  // A negative size is passed on as sent, and a date that cannot be read leaves the object without
  // one. Neither makes the page fail.
  EXPECT_EQ(page.objects[3], (DriveObject{"caf\xC3\xA9", "", -3}));
  EXPECT_EQ(page.objects[4].path, "bad\xFF");  // the key's own bytes, though they are not UTF-8
  EXPECT_EQ(page.folders, std::vector<std::string>{"docs/sub dir/"});
  EXPECT_EQ(page.nextToken, "next-1");
}

TEST(DriveS3ClientListing, KeysAreDecodedOnlyWhenTheAnswerSaysTheyAreEncoded) {
  // A store that ignores encoding-type (s3rver) sends keys as they are: "%" and "+" stay.
  struct Case {
    std::string encodingType;
    std::string key, prefix;
    std::string path, folder;
  };
  // Decoding depends on the EncodingType in the answer, not on what was asked, and a value other
  // than url leaves keys alone. Decoding happens once: x%2By%252F/ becomes x+y%2F/, where a second
  // pass would turn %2F into a slash and name another folder.
  const Case cases[] = {
      {"", "100% a+b.txt", "x+y%2F/", "100% a+b.txt", "x+y%2F/"},
      {"<EncodingType>other</EncodingType>", "a+b%20c", "p+q/", "a+b%20c", "p+q/"},
      {"<EncodingType>url</EncodingType>", "100%25+a%2Bb.txt", "x%2By%252F/", "100% a+b.txt", "x+y%2F/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ScriptedClient scripted;
    scripted.transport->enqueue(ScriptedAnswer::xml(
        200, listing(c.encodingType + contents(c.key) + "<CommonPrefixes><Prefix>" + c.prefix +
                     "</Prefix></CommonPrefixes>")));
    const auto page = scripted.client.list("", "/", std::nullopt, 1000, {});
    ASSERT_EQ(page.objects.size(), 1u);
    EXPECT_EQ(page.objects[0].path, c.path);
    EXPECT_EQ(page.folders, std::vector<std::string>{c.folder});
  }
}

TEST(DriveS3ClientListing, EncodedKeysAreTheirBytesAndABrokenEscapeIsUnreadable) {
  // Two keys never read as one: a key that is not UTF-8 keeps its bytes (and
  // the engine leaves it out), so the key really spelled with its escapes is
  // listed as itself beside it.
  struct Case {
    std::string key, prefix;
    std::optional<std::string> path, folder;  // absent: malformed("ListObjectsV2")
  };
  // The first two rows are the pair that must stay apart: %E9 is the single byte E9, while %25E9
  // is the text %E9. A percent sign without two hex digits after it makes the whole page
  // unreadable. In the last row the object's key is fine, and the folder's broken escape is enough
  // to fail the page.
  const Case cases[] = {
      {"caf%E9.txt", "dir%FF/", "caf\xE9.txt", "dir\xFF/"},
      {"r%25E9sum%25E9.txt", "r%25E9/", "r%E9sum%E9.txt", "r%E9/"},
      {"caf%EF%BF%BD.txt", "a%00b/", "caf\xEF\xBF\xBD.txt", std::string("a\0b/", 4)},
      {"100%", "p/", std::nullopt, std::nullopt},
      {"x+100%", "p/", std::nullopt, std::nullopt},
      {"a%2", "p/", std::nullopt, std::nullopt},
      {"a%G1.txt", "p/", std::nullopt, std::nullopt},
      {"a.txt", "dir%F/", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key + " " + c.prefix);
    ScriptedClient scripted;
    scripted.transport->enqueue(ScriptedAnswer::xml(
        200, listing("<EncodingType>url</EncodingType>" + contents(c.key) + "<CommonPrefixes><Prefix>" + c.prefix +
                     "</Prefix></CommonPrefixes>")));
    if (!c.path) {
      try {
        scripted.client.list("", "/", std::nullopt, 1000, {});
        ADD_FAILURE() << "read";
      } catch (const DriveS3Error& error) {
        EXPECT_EQ(error, DriveS3Error::malformed("ListObjectsV2"));
      }
      continue;
    }
    const auto page = scripted.client.list("", "/", std::nullopt, 1000, {});
    ASSERT_EQ(page.objects.size(), 1u);
    EXPECT_EQ(page.objects[0].path, *c.path);
    EXPECT_EQ(page.folders, std::vector<std::string>{*c.folder});
  }
}

TEST(DriveS3ClientListing, SizeIsAWholeDecimalOrZero) {
  // One leading sign is allowed. An inner space, a fraction, a lone or doubled sign and a number
  // too big for 64 bits all read as 0, while the largest 64-bit value still fits. An unreadable
  // size never fails the listing.
  const std::pair<std::string, std::int64_t> cases[] = {
      {"<Size>12</Size>", 12},  {"<Size>+12</Size>", 12}, {"<Size>-12</Size>", -12},
      {"<Size>1 2</Size>", 0},  {"<Size></Size>", 0},     {"", 0},
      {"<Size>+</Size>", 0},    {"<Size>+-1</Size>", 0},  {"<Size>99999999999999999999</Size>", 0},
      {"<Size>12.0</Size>", 0}, {"<Size>9223372036854775807</Size>", 9223372036854775807},
  };
  for (const auto& [element, size] : cases) {
    SCOPED_TRACE(element);
    ScriptedClient scripted;
    scripted.transport->enqueue(ScriptedAnswer::xml(200, listing(contents("k", element))));
    EXPECT_EQ(scripted.client.list("", std::nullopt, std::nullopt, 1, {}).objects.at(0).size, size);
  }
}

TEST(DriveS3ClientListing, TokenOnlyWhenTruncatedIsExactlyTrue) {
  // A token is believed only beside an IsTruncated of exactly "true", lowercase. A truncated page
  // without a token gives none either, so a caller following tokens stops there.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<IsTruncated>true</IsTruncated><NextContinuationToken>t</NextContinuationToken>", "t"},
      {"<IsTruncated>true</IsTruncated>", std::nullopt},
      {"<IsTruncated>false</IsTruncated><NextContinuationToken>t</NextContinuationToken>", std::nullopt},
      {"<IsTruncated>True</IsTruncated><NextContinuationToken>t</NextContinuationToken>", std::nullopt},
      {"<NextContinuationToken>t</NextContinuationToken>", std::nullopt},
  };
  for (const auto& [inner, token] : cases) {
    SCOPED_TRACE(inner);
    ScriptedClient scripted;
    scripted.transport->enqueue(ScriptedAnswer::xml(200, listing(inner)));
    EXPECT_EQ(scripted.client.list("", std::nullopt, std::nullopt, 1, {}).nextToken, token);
  }
}

TEST(DriveS3ClientListing, AnAnswerThatIsNoListingIsMalformed) {
  // All of these come with status 200, so the status check lets them pass and the document itself
  // has to be refused. Reading an error document as an empty folder would make every file in it
  // look deleted.
  for (const std::string body : {"<Error><Code>InternalError</Code></Error>", "", "<html><body>", "[]"}) {
    SCOPED_TRACE(body);
    ScriptedClient scripted;
    scripted.transport->enqueue(ScriptedAnswer::xml(200, body));
    try {
      scripted.client.list("", std::nullopt, std::nullopt, 1, {});
      ADD_FAILURE() << "no failure";
    } catch (const DriveS3Error& error) {
      EXPECT_EQ(error, DriveS3Error::malformed("ListObjectsV2"));
      EXPECT_EQ(error.description(), "Quillmere's answer could not be read (ListObjectsV2)");
    }
  }
}

TEST(DriveS3ClientListing, ListAllFollowsTokensUntilTheStoreStops) {
  ScriptedClient scripted;
  scripted.transport->enqueue(ScriptedAnswer::xml(
      200, listing("<IsTruncated>true</IsTruncated><NextContinuationToken>p2</NextContinuationToken>" +
                   contents("a") + contents("b"))));
  // Claims to be truncated but gives no token. With nothing to continue from, listAll ends
  // normally and keeps what it has.
  scripted.transport->enqueue(ScriptedAnswer::xml(200, listing("<IsTruncated>true</IsTruncated>" + contents("c"))));
  const auto objects = scripted.client.listAll("docs/", {});
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[2].path, "c");
  const auto sent = scripted.transport->requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].query, "encoding-type=url&list-type=2&max-keys=1000&prefix=docs%2F");
  // The token is added to the same query; prefix and page size are repeated, so the second page
  // continues the same listing.
  EXPECT_EQ(sent[1].query, "continuation-token=p2&encoding-type=url&list-type=2&max-keys=1000&prefix=docs%2F");
}

TEST(DriveS3ClientListing, ATokenHandedOutAgainFailsInsteadOfListingForEver) {
  // Straight back to the same page, or round a circle of pages.
  const std::vector<std::vector<std::string>> circles{{"p2", "p2"}, {"p2", "p3", "p2"}};
  for (const auto& tokens : circles) {
    SCOPED_TRACE(tokens.size());
    ScriptedClient scripted;
    for (const auto& token : tokens) {
      scripted.transport->enqueue(ScriptedAnswer::xml(
          200, listing("<IsTruncated>true</IsTruncated><NextContinuationToken>" + token +
                       "</NextContinuationToken>" + contents("k-" + token))));
    }
    // Answers once the queued pages run out. This page has no token, so a client that failed to
    // notice the repeat would finish normally and be reported below, instead of looping for ever.
    scripted.transport->answerWith([](const testsupport::SentRequest&) {
      return ScriptedAnswer::xml(200, listing(contents("never")));
    });
    try {
      scripted.client.listAll("", {});
      ADD_FAILURE() << "listed on after a repeated token";
    } catch (const DriveS3Error& error) {
      EXPECT_EQ(error, DriveS3Error::malformed("ListObjectsV2"));
    }
    // The failure comes as soon as the repeat is read, before it is used. With p2 and p2, the
    // first request has no token, the second sends p2 and gets p2 again, and no third follows.
    EXPECT_EQ(scripted.transport->count(), tokens.size());
  }

  // The engine's listing of the top level, with a delimiter, stops the same way.
  ScriptedClient scripted;
  scripted.transport->answerWith([](const testsupport::SentRequest&) {
    return ScriptedAnswer::xml(200, listing("<IsTruncated>true</IsTruncated><NextContinuationToken>same"
                                            "</NextContinuationToken><CommonPrefixes><Prefix>a/</Prefix>"
                                            "</CommonPrefixes>"));
  });
  EXPECT_THROW(scripted.client.listWhole("", "/", {}), DriveS3Error);
  EXPECT_EQ(scripted.transport->count(), 2u);
}

TEST(DriveS3ClientListing, ListAllChecksForCancellationBeforeEveryPage) {
  ScriptedClient scripted;
  std::stop_source stop;
  // The lambda is called on the spot so that several statements fit into one EXPECT_THROW. The
  // token is stopped before the call, so not even the first page may be requested.
  EXPECT_THROW(
      [&] {
        std::stop_source stopped;
        stopped.request_stop();
        scripted.client.listAll("", stopped.get_token());
      }(),
      platform::CancellationError);
  EXPECT_EQ(scripted.transport->count(), 0u);

  // Cancelled while the first page is read: the second is never asked for.
  scripted.transport->answerWith([&](const testsupport::SentRequest&) {
    stop.request_stop();
    return ScriptedAnswer::xml(
        200, listing("<IsTruncated>true</IsTruncated><NextContinuationToken>p2</NextContinuationToken>"));
  });
  // The page already read is given up: the caller gets the exception, not a partial list that
  // could pass for a complete one.
  EXPECT_THROW(scripted.client.listAll("", stop.get_token()), platform::CancellationError);
  EXPECT_EQ(scripted.transport->count(), 1u);
}

TEST(DriveS3ClientListing, HeadReadsTheObjectFromItsHeaders) {
  ScriptedClient scripted;
  scripted.transport->enqueue(ScriptedAnswer::reply(200, "", {{"ETag", "\"e1\""}, {"Content-Length", "5"},
                                                              {"Last-Modified", "Sun, 06 Nov 1994 08:49:37 GMT"}}));
  const auto object = scripted.client.head("a b", {});
  // The path is the key as asked for, unencoded, since headers do not name it. The date is in the
  // HTTP format, unlike the ISO dates in listings.
  EXPECT_EQ(object, (DriveObject{"a b", "e1", 5, platform::dateFromSeconds(784111777)}));
  const auto sent = scripted.transport->requests().at(0);
  EXPECT_EQ(sent.method, "HEAD");
  EXPECT_EQ(sent.path, "/s3/docs/a%20b");

  // An answer to HEAD has no body, so there is no error code to read and the status alone must
  // give notFound.
  scripted.transport->enqueue(ScriptedAnswer::reply(404));
  try {
    scripted.client.head("gone", {});
    ADD_FAILURE() << "no failure";
  } catch (const DriveS3Error& error) {
    EXPECT_EQ(error, DriveS3Error::notFound());
  }
}

TEST(DriveS3ClientListing, ObjectKeepsUserMetadataAndStoredContentHeaders) {
  // The weak mark W/ and the quotes come off the ETag. Content type has a field of its own, server
  // is dropped, and the double space in the owner's value is kept. The ISO date is no HTTP date,
  // so the object has no modification time.
  const std::map<std::string, std::string> headers{
      {"etag", "W/\"x1\""},           {"content-length", "5"},
      {"content-type", "text/plain"}, {"x-amz-meta-owner", "Ann  B"},
      {"cache-control", "no-cache"},  {"server", "quillmere"},
      {"last-modified", "2025-03-07T09:05:00Z"}};
  const auto object = DriveS3Client::object("p", headers);
  const std::map<std::string, std::string> metadata{{"x-amz-meta-owner", "Ann  B"}, {"cache-control", "no-cache"}};
  EXPECT_EQ(object, (DriveObject{"p", "x1", 5, std::nullopt, "text/plain", metadata}));

  // An attachment with an encoded file name is left out of the metadata, while a plain inline is
  // kept.
  EXPECT_EQ(DriveS3Client::object("p", {{"content-disposition", "attachment; filename*=UTF-8''report.pdf"}}).metadata,
            (std::map<std::string, std::string>{}));
  EXPECT_EQ(DriveS3Client::object("p", {{"content-disposition", "inline"}}).metadata,
            (std::map<std::string, std::string>{{"content-disposition", "inline"}}));
  EXPECT_EQ(DriveS3Client::object("p", {}), (DriveObject{"p", "", 0}));
}

TEST(DriveS3ClientListing, GetFillsTheDestinationOnlyOnSuccess) {
  TemporaryFolder folder;
  // The file exists beforehand, so a successful download has to replace its contents.
  const auto destination = folder.write("fetched", "old contents");

  ScriptedClient scripted;
  scripted.transport->enqueue(ScriptedAnswer::reply(200, "new", {{"etag", "\"e2\""}, {"content-length", "3"}}));
  EXPECT_EQ(scripted.client.get("dir/f.txt", destination, {}), (DriveObject{"dir/f.txt", "e2", 3}));
  EXPECT_EQ(TemporaryFolder::read(destination), "new");
  const auto sent = scripted.transport->requests().at(0);
  EXPECT_TRUE(sent.isDownload);
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.path, "/s3/docs/dir/f.txt");
  // The whole object is asked for, so a partial answer is never something the client requested.
  EXPECT_FALSE(sent.header("Range"));

  struct Case {
    ScriptedAnswer answer;
    DriveS3Error error;
  };
  const Case failures[] = {
      {ScriptedAnswer::xml(404, "<Error><Code>NoSuchKey</Code></Error>"), DriveS3Error::notFound()},
      {ScriptedAnswer::xml(403, "<Error><Code>AccessDenied</Code><Message>no</Message></Error>"),
       DriveS3Error::accessDenied("no")},
      // Nothing was asked conditionally, so a 304 wrote nothing: it must not pass for a download.
      {ScriptedAnswer::reply(304, "", {{"etag", "\"e2\""}}), DriveS3Error::malformed("GetObject")},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.error.description());
    scripted.transport->enqueue(c.answer);
    try {
      scripted.client.get("dir/f.txt", destination, {});
      ADD_FAILURE() << "no failure";
    } catch (const DriveS3Error& error) {
      EXPECT_EQ(error, c.error);
    }
    // Still the contents of the first download. The destination is shared by all rows, so an error
    // document written over it in one of them would show here.
    EXPECT_EQ(TemporaryFolder::read(destination), "new");
  }
}

}  // namespace

namespace {

TEST(DriveS3ClientListing, GetTakesOnlyBytesThatAddUpToWhatTheAnswerAnnounced) {
  struct Case {
    const char* name;
    std::int64_t status;
    std::map<std::string, std::string> headers;
    std::optional<DriveS3Error> error;  // none: taken, with the bytes received as the size
  };
  const std::string body = "0123456789";  // what the transport wrote: 10 bytes
  // incomplete takes the bytes received and then the bytes due. For a 200 that is Content-Length,
  // if given. For a 206 it is the total in Content-Range: bytes 0-9/20 has 10 of 20. With an
  // unknown total the range's own width is compared, 9 - 0 + 1 = 10. The range 10-19/20 also has
  // 10 bytes but lacks the start, so it is refused as well.
  const Case cases[] = {
      {"no length at all", 200, {}, std::nullopt},
      {"the length received", 200, {{"content-length", "10"}}, std::nullopt},
      {"a length the body fell short of", 200, {{"content-length", "12"}}, DriveS3Error::incomplete(10, 12)},
      {"a length the body ran past", 200, {{"content-length", "8"}}, DriveS3Error::incomplete(10, 8)},
      {"a range over the whole object", 206, {{"content-range", "bytes 0-9/10"}}, std::nullopt},
      {"a range of unknown total", 206, {{"content-range", "bytes 0-9/*"}}, std::nullopt},
      {"a range short of the total", 206, {{"content-range", "bytes 0-9/20"}}, DriveS3Error::incomplete(10, 20)},
      {"a range not from the start", 206, {{"content-range", "bytes 10-19/20"}}, DriveS3Error::incomplete(10, 20)},
      {"a range wider than the body", 206, {{"content-range", "bytes 0-11/12"}}, DriveS3Error::incomplete(10, 12)},
      {"a partial answer without its range", 206, {}, DriveS3Error::malformed("GetObject")},
      {"an unreadable range", 206, {{"content-range", "bytes 9-0/10"}}, DriveS3Error::malformed("GetObject")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each row, so a file found after a failure can only come from that row's
    // download.
    TemporaryFolder folder;
    const auto destination = folder.path() / "fetched";
    ScriptedClient scripted;
    scripted.transport->enqueue(ScriptedAnswer::reply(c.status, body, c.headers));
    try {
      const auto object = scripted.client.get("f.bin", destination, {});
      EXPECT_FALSE(c.error) << "taken";
      // The size is what was received, which also covers the row where no length was announced.
      EXPECT_EQ(object.size, 10);
      EXPECT_EQ(TemporaryFolder::read(destination), body);
    } catch (const DriveS3Error& error) {
      ASSERT_TRUE(c.error) << error.description();
      EXPECT_EQ(error, *c.error);
      // Unlike the earlier test, there was no file here before, so a refused download must leave
      // none behind.
      EXPECT_FALSE(std::filesystem::exists(destination)) << "an incomplete answer is no file";
    }
  }
  // The wording depends on the direction: 5 of 10 is an answer that ended early, while 12 where 10
  // were due is a mismatch, since too many bytes cannot be a cut-off.
  EXPECT_EQ(DriveS3Error::incomplete(5, 10).description(), "the Drive's answer ended early: 5 of 10 bytes came");
  EXPECT_EQ(DriveS3Error::incomplete(12, 10).description(),
            "the Drive's answer did not match the item: 12 bytes came where 10 were due");
}

}  // namespace
