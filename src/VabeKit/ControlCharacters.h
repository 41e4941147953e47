#pragma once
// The characters that no Drive name may hold and that no program here shows raw: the name
// rule refuses them and the terminal text escapes them, through this one test, so that a
// name is never refused for a character its message does not show.

namespace VabeKit {

// C0 and C1 controls and DEL; the zero-width space, non-joiner and joiner; the
// left-to-right and right-to-left marks; the line and paragraph separators; the bidi
// embeddings, overrides and isolates; the word joiner and the invisible operators
// (U+2060 to U+2064); and the byte order mark (the zero-width no-break space).
constexpr bool isControlOrInvisible(char32_t s) noexcept {
  return s <= 0x1F || (s >= 0x7F && s <= 0x9F) || (s >= 0x200B && s <= 0x200F) || s == 0x2028 || s == 0x2029 ||
         (s >= 0x202A && s <= 0x202E) || (s >= 0x2060 && s <= 0x2064) || (s >= 0x2066 && s <= 0x2069) ||
         s == 0xFEFF;
}

}  // namespace VabeKit
