#pragma once
// Small text helpers of the configuration: trimming, the password encoding of the file, and the
// comparison used to sort database entries.

#include <string>
#include <string_view>

namespace velto::texto {

// ASCII letters only, whatever the locale: names, masks and parameters compare without regard to case.
inline char minusculaAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char maiusculaAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string minusculasAscii(std::string_view s);

// Without leading and trailing blanks and control characters (bytes up to 0x20).
std::string_view trim(std::string_view s);
inline bool vazio(std::string_view s) { return trim(s).empty(); }

// Each code point of the UTF-8 text becomes one byte (U+0000..U+00FF that byte, anything else "?"),
// written as standard Base64 with "=" padding and no line breaks.
std::string codificarSenha(std::string_view texto);
// Bytes as they are, written as standard Base64 with "=" padding and no line breaks.
std::string codificarBase64(std::string_view bytes);
// The reverse: Base64 decoded leniently (characters outside the alphabet skipped, a final group of fewer
// than four characters ignored, never fails), each byte taken as the code point of the same value.
std::string decodificarSenha(std::string_view base64);

// Decodes the UTF-8 code point at `i` and advances `i` past it. A malformed sequence (overlong forms,
// surrogates and values past U+10FFFF included) yields U+FFFD and advances one byte.
char32_t proximoCodePoint(std::string_view s, std::size_t& i);
// Appends a code point as UTF-8.
void anexarUtf8(std::string& out, char32_t cp);

// Negative, zero or positive as `a` sorts before, with or after `b`: UTF-16 code units compared one by
// one after folding only "a" to "z" to upper case; a prefix sorts first.
int compararDescricao(std::string_view a, std::string_view b);

}  // namespace velto::texto
