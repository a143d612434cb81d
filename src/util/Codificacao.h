#pragma once
// Text codecs: UTF-8 to and from code points, UTF-16, Windows-1252. Every text of the program is UTF-8;
// these are for where another form is asked for (a sort order, a single-byte field, a file's encoding).

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::texto {

// What a malformed sequence decodes to.
inline constexpr char32_t kCaractereSubstituto = 0xFFFD;

// Decodes the UTF-8 code point at `i` and advances `i` past it. A malformed sequence (overlong forms,
// surrogates and values past U+10FFFF included, and one cut by the end of the text) yields U+FFFD and
// advances one byte; a U+FFFD written in the text advances three.
char32_t proximoCodePoint(std::string_view s, std::size_t& i);
// Appends a code point as UTF-8.
void anexarUtf8(std::string& out, char32_t cp);
// Number of code points of a UTF-8 text; an invalid byte counts as one.
std::size_t comprimento(std::string_view utf8);

// The UTF-8 text in UTF-16 code units (a code point past U+FFFF as a surrogate pair); a malformed sequence
// becomes U+FFFD, as proximoCodePoint decodes it.
std::u16string utf16DeUtf8(std::string_view utf8);

// The code point of a Windows-1252 byte. The five bytes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D)
// keep the code point of the same value, as the Windows conversion round-trips them.
char32_t codePointWindows1252(unsigned char byte);
// Whether a Windows-1252 byte stands for the code point (the undefined five included, as above).
bool representavelWindows1252(char32_t cp);
// Text as a single-byte Windows-1252 field holds it, kept in UTF-8: the first `maximo` characters (code
// points) of the UTF-8 text, each one Windows-1252 cannot represent replaced by "?"; an invalid UTF-8 byte
// counts as one such character. Every character maps to exactly one character, so cutting before or after
// the conversion is the same.
std::string textoAnsi(std::string_view utf8, std::size_t maximo);

}  // namespace velto::texto
