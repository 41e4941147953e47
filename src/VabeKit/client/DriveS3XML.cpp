/*
 * Turns the object store's answers into values the client can use: an element tree from an XML
 * body, a bare entity tag, and a date from an HTTP header. For XML, parse() hands expat a Builder
 * as user data; its callbacks push an element on start, append text to the innermost one, and on
 * end move it into its parent or, for the outermost, into the root. A broken limit or a document
 * type stops the parser, and parse() then returns nothing rather than a partial tree.
 */
#include "VabeKit/client/DriveS3XML.h"

#include <expat.h>
#include <unicode/locid.h>
#include <unicode/parsepos.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <climits>
#include <memory>

namespace VabeKit {
namespace {

// Collects the tree from expat's events. The stack holds the open elements,
// outermost first; the root is set when the outermost one closes.
class Builder {
 public:
  explicit Builder(XML_Parser parser) : parser_(parser) {}

  std::optional<XMLNode> root;
  bool refused = false;

  static void XMLCALL start(void* self, const XML_Char* name, const XML_Char**) {
    static_cast<Builder*>(self)->startElement(name);
  }
  static void XMLCALL end(void* self, const XML_Char*) { static_cast<Builder*>(self)->endElement(); }
  // Expat may deliver one run of text in several calls and without a terminating NUL, so each
  // piece is appended by its length. `<a>x<b/>y</a>` gives a the text "xy".
  static void XMLCALL characters(void* self, const XML_Char* text, int length) {
    auto* b = static_cast<Builder*>(self);
    if (b->inCdata_ || b->stack_.empty() || length <= 0) return;
    b->stack_.back().text.append(text, static_cast<std::size_t>(length));
  }
  static void XMLCALL cdataStart(void* self) { static_cast<Builder*>(self)->inCdata_ = true; }
  static void XMLCALL cdataEnd(void* self) { static_cast<Builder*>(self)->inCdata_ = false; }
  // No answer of the store carries a document type; one that does could
  // declare entities that expand without bound, so it is refused outright.
  static void XMLCALL doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<Builder*>(self)->refuse();
  }

 private:
  void startElement(const XML_Char* name) {
    // Checked before the push, so 64 open elements are accepted and a 65th is refused; likewise
    // element 250,000 passes and the next one does not.
    if (stack_.size() >= XMLNode::maxDepth || ++elements_ > XMLNode::maxElements) {
      refuse();
      return;
    }
    stack_.push_back(XMLNode{name, {}, {}});
  }

  void endElement() {
    // Expat can still report the end of an empty element after its start handler stopped the
    // parser, so an end may come without a matching push.
    if (stack_.empty()) return;
    // The node leaves the stack before it is attached, because back() must by then be its parent.
    XMLNode node = std::move(stack_.back());
    stack_.pop_back();
    if (stack_.empty())
      root = std::move(node);
    else
      stack_.back().children.push_back(std::move(node));
  }

  void refuse() {
    refused = true;
    // XML_FALSE makes the stop final, not a pause that could be resumed, and XML_Parse then
    // reports an error.
    XML_StopParser(parser_, XML_FALSE);
  }

  XML_Parser parser_;
  std::vector<XMLNode> stack_;
  std::size_t elements_ = 0;
  bool inCdata_ = false;
};

struct ParserFree {
  void operator()(XML_ParserStruct* p) const noexcept { XML_ParserFree(p); }
};

// Covers Unicode space separators such as the no-break space, but not CR or LF.
bool isTrimmed(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

}  // namespace

// The pointer refers into this node's own children, so it holds only while the node lives and that
// vector is unchanged. The same goes for all().
const XMLNode* XMLNode::child(std::string_view childName) const {
  for (const XMLNode& c : children)
    if (c.name == childName) return &c;
  return nullptr;
}

std::vector<const XMLNode*> XMLNode::all(std::string_view childName) const {
  std::vector<const XMLNode*> out;
  for (const XMLNode& c : children)
    if (c.name == childName) out.push_back(&c);
  return out;
}

std::optional<XMLNode> XMLNode::parse(const Data& bytes) {
  return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<XMLNode> XMLNode::parse(std::string_view bytes) {
  if (bytes.empty() || bytes.size() > maxBytes) return std::nullopt;
  std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
  if (!parser) return std::nullopt;
  Builder builder(parser.get());
  XML_SetUserData(parser.get(), &builder);
  XML_SetElementHandler(parser.get(), &Builder::start, &Builder::end);
  XML_SetCharacterDataHandler(parser.get(), &Builder::characters);
  XML_SetCdataSectionHandler(parser.get(), &Builder::cdataStart, &Builder::cdataEnd);
  XML_SetStartDoctypeDeclHandler(parser.get(), &Builder::doctype);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  // maxBytes is far below INT_MAX, so one call takes the whole body.
  static_assert(maxBytes < static_cast<std::size_t>(INT_MAX));
  // XML_TRUE marks the end of the input, so a body cut off inside an element is an error and not a
  // wait for more.
  XML_Status status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
  if (status != XML_STATUS_OK || builder.refused) return std::nullopt;
  return std::move(builder.root);
}

// Trims from both ends by whole UTF-8 characters, stopping at an ill-formed sequence. The "W/"
// must go before the quotes are looked at: ` W/"abc" ` becomes `W/"abc"`, then `"abc"`, then
// `abc`. A lone quote stays as it is, since one character cannot be a pair.
std::string unquoteEtag(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t begin = 0;
  while (begin < length) {
    int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !isTrimmed(c)) break;
    begin = next;
  }
  int32_t end = length;
  while (end > begin) {
    int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !isTrimmed(c)) break;
    end = previous;
  }
  std::string_view tag = text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
  if (tag.starts_with("W/")) tag.remove_prefix(2);
  if (tag.size() > 1 && tag.front() == '"' && tag.back() == '"') tag = tag.substr(1, tag.size() - 2);
  return std::string(tag);
}

std::optional<platform::Date> S3Time::parseHTTP(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The fixed locale keeps day and month names English whatever locale the process runs in.
  icu::SimpleDateFormat format(icu::UnicodeString("EEE, dd MMM yyyy HH:mm:ss zzz", -1, US_INV),
                               icu::Locale("en_US_POSIX"), status);
  if (U_FAILURE(status)) return std::nullopt;
  // The format takes ownership of the zone, so it is not deleted here.
  format.adoptTimeZone(icu::TimeZone::createTimeZone("GMT"));
  format.setLenient(false);
  icu::UnicodeString input =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::ParsePosition position(0);
  UDate millis = format.parse(input, position);
  // The whole text must be the date; a date followed by anything else is not one.
  if (position.getErrorIndex() >= 0 || position.getIndex() != input.length()) return std::nullopt;
  // ICU counts milliseconds since 1970: "Sun, 06 Nov 1994 08:49:37 GMT" parses to 784111777000 and
  // becomes 784111777 seconds.
  return platform::dateFromSeconds(millis / 1000.0);
}

}  // namespace VabeKit
