// Outside text made safe for a terminal: whatever the bytes, what comes out holds no
// control, separator, format character or other character the name rule calls invisible,
// and is UTF-8; the stream gives what the one-shot escaping gives, however its writes are
// cut; a shell-quoted word holds no control either.
#include <cstddef>
#include <cstdint>
#include <sstream>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "VabeKit/ControlCharacters.h"
#include "VabeKit/TerminalText.h"
#include "VabeKit/model/DriveText.h"
#include "fuzz/FuzzInput.h"

using namespace VabeKit;

namespace {

// No scalar of `text` could steer a terminal; line feeds and tabs only where allowed.
bool harmless(const std::string& text, bool linesAllowed) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    UChar32 c;
    U8_NEXT(bytes, i, text.size(), c);
    if (c < 0) return false;
    if (linesAllowed && (c == '\n' || c == '\t')) continue;
    const auto type = u_charType(c);
    if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
        type == U_FORMAT_CHAR || u_hasBinaryProperty(c, UCHAR_BIDI_CONTROL) ||
        isControlOrInvisible(static_cast<char32_t>(c)))
      return false;
  }
  return true;
}

std::string withBreaksEscaped(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzzing::FuzzInput input(data, size);
  const std::uint8_t cuts = input.byte();
  const std::string text = input.rest();

  const std::string line = visibleText(text);
  fuzzing::require(harmless(line, false), "one line shows no control");
  fuzzing::require(visibleText(line) == line, "escaped text needs no more escapes");
  if (harmless(text, false)) fuzzing::require(line == text, "harmless text stays as it is");
  const std::string lines = visibleLines(text);
  fuzzing::require(harmless(lines, true), "lines show no control but line feeds and tabs");
  fuzzing::require(withBreaksEscaped(lines) == line, "lines differ from one line only by their breaks");

  std::ostringstream target;
  {
    VisibleTextStream stream(target);
    std::size_t at = 0;
    for (std::size_t piece = 1 + cuts % 7; at < text.size(); piece = piece % 5 + 1) {
      stream.write(text.data() + at, static_cast<std::streamsize>(std::min(piece, text.size() - at)));
      at += piece;
      if (piece == 3) stream.flush();
    }
  }
  fuzzing::require(target.str() == lines, "the stream escapes as visibleLines does, however it is cut");

  const std::string quoted = shellQuoted(text);
  fuzzing::require(harmless(quoted, false), "a quoted word shows no control");
  fuzzing::require(!quoted.empty(), "a quoted word is never empty");
  return 0;
}
