/*
 * Answers questions about file types from a fixed table: which type an extension, MIME type or
 * identifier means, and whether one type is a kind of another. The table is turned once into an
 * Index of hash maps and parent row numbers, and a UniformType refers to its row by number.
 * Lookups normalize their text, collect the matching rows and keep one that conforms to the wanted
 * type. Conformance is found by walking up the parent rows. Table and index are built on first use
 * and never change afterwards, so reading them needs no lock.
 */
#include "platform/fileprovider/UniformType.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace platform {
namespace {

// One type of the table. Lookups lower-case what they are asked for but compare it with these
// strings as written, so an upper-case extension or MIME type here would never match.
struct Row {
  std::string identifier;
  std::vector<std::string> parents;     // direct conformance
  std::vector<std::string> extensions;  // preferred first, lower case
  std::vector<std::string> mimeTypes;   // preferred first, lower case
};

// Rows that name a parent must come after it, so that every parent resolves.
const std::vector<Row>& rows() {
  // The position of a row is its number in the index and in row_, so adding a row in the middle
  // renumbers those after it; the numbers hold only within one run. Order also decides which row
  // wins when several match.
  static const std::vector<Row> table = {
      {"public.item", {}, {}, {}},
      {"public.content", {"public.item"}, {}, {}},
      {"public.data", {"public.item"}, {}, {}},
      {"public.directory", {"public.item"}, {}, {}},
      {"public.folder", {"public.directory"}, {}, {}},
      {"com.apple.package", {"public.directory"}, {}, {}},
      {"com.apple.bundle", {"public.directory"}, {}, {}},
      {"com.apple.application-bundle", {"com.apple.package", "com.apple.bundle"}, {"app"}, {}},
      {"com.apple.rtfd", {"com.apple.package", "public.content"}, {"rtfd"}, {}},

      {"public.text", {"public.data", "public.content"}, {}, {}},
      {"public.plain-text", {"public.text"}, {"txt", "text"}, {"text/plain"}},
      {"net.daringfireball.markdown", {"public.plain-text"}, {"md", "markdown"}, {"text/markdown"}},
      {"public.comma-separated-values-text", {"public.text"}, {"csv"}, {"text/csv"}},
      {"public.html", {"public.text"}, {"html", "htm"}, {"text/html"}},
      {"public.xml", {"public.text"}, {"xml"}, {"application/xml", "text/xml"}},
      {"public.json", {"public.text"}, {"json"}, {"application/json"}},
      {"public.rtf", {"public.text"}, {"rtf"}, {"text/rtf", "application/rtf"}},
      {"public.source-code", {"public.plain-text"}, {}, {}},
      {"public.c-source", {"public.source-code"}, {"c"}, {"text/x-c"}},
      {"public.c-header", {"public.source-code"}, {"h"}, {}},
      {"public.c-plus-plus-source", {"public.source-code"}, {"cpp", "cc", "cxx"}, {"text/x-c++"}},
      {"public.swift-source", {"public.source-code"}, {"swift"}, {}},
      {"public.script", {"public.source-code"}, {}, {}},
      {"public.shell-script", {"public.script"}, {"sh"}, {"application/x-sh"}},
      {"public.python-script", {"public.script"}, {"py"}, {"text/x-python-script", "text/x-python"}},
      {"com.netscape.javascript-source", {"public.script"}, {"js", "mjs"}, {"text/javascript", "application/javascript"}},

      {"public.image", {"public.data", "public.content"}, {}, {}},
      {"public.jpeg", {"public.image"}, {"jpeg", "jpg"}, {"image/jpeg"}},
      {"public.png", {"public.image"}, {"png"}, {"image/png"}},
      {"com.compuserve.gif", {"public.image"}, {"gif"}, {"image/gif"}},
      {"public.tiff", {"public.image"}, {"tiff", "tif"}, {"image/tiff"}},
      {"public.heic", {"public.image"}, {"heic"}, {"image/heic"}},
      {"org.webmproject.webp", {"public.image"}, {"webp"}, {"image/webp"}},
      {"com.microsoft.bmp", {"public.image"}, {"bmp"}, {"image/bmp"}},
      {"public.svg-image", {"public.image", "public.xml"}, {"svg"}, {"image/svg+xml"}},

      {"public.audiovisual-content", {"public.data", "public.content"}, {}, {}},
      {"public.movie", {"public.audiovisual-content"}, {}, {}},
      {"public.mpeg-4", {"public.movie"}, {"mp4"}, {"video/mp4"}},
      {"com.apple.quicktime-movie", {"public.movie"}, {"mov"}, {"video/quicktime"}},
      {"public.audio", {"public.audiovisual-content"}, {}, {}},
      {"public.mp3", {"public.audio"}, {"mp3"}, {"audio/mpeg"}},
      {"public.mpeg-4-audio", {"public.audio"}, {"m4a"}, {"audio/mp4"}},
      {"com.microsoft.waveform-audio", {"public.audio"}, {"wav"}, {"audio/wav", "audio/x-wav"}},

      {"com.adobe.pdf", {"public.data", "public.content"}, {"pdf"}, {"application/pdf"}},
      {"public.archive", {"public.data"}, {}, {}},
      {"public.zip-archive", {"public.archive"}, {"zip"}, {"application/zip"}},
      {"org.gnu.gnu-zip-archive", {"public.archive"}, {"gz"}, {"application/gzip"}},
      {"public.tar-archive", {"public.archive"}, {"tar"}, {"application/x-tar"}},
      {"org.openxmlformats.wordprocessingml.document",
       {"public.zip-archive", "public.content"},
       {"docx"},
       {"application/vnd.openxmlformats-officedocument.wordprocessingml.document"}},
      {"org.openxmlformats.spreadsheetml.sheet",
       {"public.zip-archive", "public.content"},
       {"xlsx"},
       {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"}},
      {"org.openxmlformats.presentationml.presentation",
       {"public.zip-archive", "public.content"},
       {"pptx"},
       {"application/vnd.openxmlformats-officedocument.presentationml.presentation"}},
  };
  return table;
}

std::string lowercased(std::string_view text) {
  std::string result(text);
  // Changes only ASCII letters, whatever the locale, so "JPG" becomes "jpg" while the bytes of a
  // UTF-8 character pass through untouched.
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return result;
}

std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  // Still a view into the caller's text, so it must not outlive that text. Blank input gives an
  // empty view.
  return text;
}

// Lookups built once from the table.
struct Index {
  std::unordered_map<std::string, std::size_t> byIdentifier;
  // Multimaps let several types share an extension or MIME type; firstConforming then picks among
  // them.
  std::unordered_multimap<std::string, std::size_t> byExtension;
  std::unordered_multimap<std::string, std::size_t> byMIMEType;
  // Direct parents by row number, at the same position as the type's own row.
  std::vector<std::vector<std::size_t>> parents;

  Index() {
    const auto& table = rows();
    parents.resize(table.size());
    for (std::size_t row = 0; row < table.size(); ++row) {
      // Entered before the row's parents are resolved, so a row that named itself would resolve
      // too, and rowConforms would then recurse without end. A repeated identifier would keep its
      // first row.
      byIdentifier.emplace(table[row].identifier, row);
      // at() throws std::out_of_range for a parent that is misspelled or placed later in the
      // table, so such a mistake shows at the first lookup and not as a missing conformance.
      for (const auto& parent : table[row].parents) parents[row].push_back(byIdentifier.at(parent));
      for (const auto& extension : table[row].extensions) byExtension.emplace(extension, row);
      for (const auto& mime : table[row].mimeTypes) byMIMEType.emplace(mime, row);
    }
  }
};

const Index& index() {
  static const Index built;
  return built;
}

// Depth-first walk from a type to its ancestors; a type conforms to itself. It ends because
// parents have lower row numbers than their children.
bool rowConforms(std::size_t row, std::size_t target) {
  if (row == target) return true;
  // Tries every parent, since a type may have several. For public.svg-image against public.text,
  // the branch through public.image fails and the one through public.xml succeeds.
  for (std::size_t parent : index().parents[row]) {
    if (rowConforms(parent, target)) return true;
  }
  return false;
}

// The first row in table order among `matches` that conforms to `conformingTo`.
template <class Range>
std::optional<std::size_t> firstConforming(Range matches, std::size_t conformingTo) {
  std::optional<std::size_t> best;
  for (auto it = matches.first; it != matches.second; ++it) {
    // The map yields equal keys in no particular order, so the lowest row number is tracked
    // instead of stopping at the first match. Rows that do not conform are passed over, even if
    // they come earlier.
    if (rowConforms(it->second, conformingTo) && (!best || it->second < *best)) best = it->second;
  }
  return best;
}

}  // namespace

UniformType UniformType::known(std::string_view identifier) {
  // For identifiers that are certain to be in the table: an absent one throws std::out_of_range,
  // where withIdentifier gives none.
  return UniformType(index().byIdentifier.at(std::string(identifier)));
}

// This accessor and those after it look their type up once and return a reference to a static, so
// callers may keep the reference.
const UniformType& UniformType::item() {
  static const UniformType type = known("public.item");
  return type;
}
const UniformType& UniformType::data() {
  static const UniformType type = known("public.data");
  return type;
}
const UniformType& UniformType::content() {
  static const UniformType type = known("public.content");
  return type;
}
const UniformType& UniformType::directory() {
  static const UniformType type = known("public.directory");
  return type;
}
const UniformType& UniformType::folder() {
  static const UniformType type = known("public.folder");
  return type;
}
const UniformType& UniformType::package() {
  static const UniformType type = known("com.apple.package");
  return type;
}
const UniformType& UniformType::text() {
  static const UniformType type = known("public.text");
  return type;
}
const UniformType& UniformType::plainText() {
  static const UniformType type = known("public.plain-text");
  return type;
}

std::optional<UniformType> UniformType::withFilenameExtension(std::string_view extension,
                                                              const UniformType& conformingTo) {
  // The extension is expected without its dot: "TXT" finds public.plain-text, while ".txt" finds
  // nothing. A known extension also gives none when its type does not conform, as "png" does when
  // public.text is asked for.
  auto row = firstConforming(index().byExtension.equal_range(lowercased(extension)), conformingTo.row_);
  if (!row) return std::nullopt;
  return UniformType(*row);
}

std::optional<UniformType> UniformType::withMIMEType(std::string_view mimeType, const UniformType& conformingTo) {
  // Drops parameters before the lookup: "Text/Plain ; charset=utf-8" is cut to "Text/Plain ",
  // trimmed, then lower-cased to "text/plain". Without a semicolon find returns npos, and substr
  // keeps the whole string.
  std::string_view essence = trimmed(mimeType.substr(0, mimeType.find(';')));
  auto row = firstConforming(index().byMIMEType.equal_range(lowercased(essence)), conformingTo.row_);
  if (!row) return std::nullopt;
  return UniformType(*row);
}

std::optional<UniformType> UniformType::withIdentifier(std::string_view identifier) {
  // Identifiers are compared exactly, with no change of case, unlike extensions and MIME types.
  auto found = index().byIdentifier.find(std::string(identifier));
  if (found == index().byIdentifier.end()) return std::nullopt;
  return UniformType(found->second);
}

const std::string& UniformType::identifier() const { return rows()[row_].identifier; }

bool UniformType::conformsTo(const UniformType& other) const { return rowConforms(row_, other.row_); }

std::optional<std::string> UniformType::preferredMIMEType() const {
  const auto& mimeTypes = rows()[row_].mimeTypes;
  // Broad types such as public.image list none, and so do some concrete ones such as
  // public.c-header. Parents are not consulted for a substitute.
  if (mimeTypes.empty()) return std::nullopt;
  return mimeTypes.front();
}

std::optional<std::string> UniformType::preferredFilenameExtension() const {
  const auto& extensions = rows()[row_].extensions;
  if (extensions.empty()) return std::nullopt;
  // The first entry is the preferred one, so a type found through "jpg" answers "jpeg" here.
  return extensions.front();
}

}  // namespace platform
