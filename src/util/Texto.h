#pragma once
// Trimming and case of UTF-8 text, byte by byte: only ASCII changes.

#include <string>
#include <string_view>

namespace velto::texto {

// ASCII letters only, whatever the locale: names, masks and parameters compare without regard to case.
inline char minusculaAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char maiusculaAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string minusculasAscii(std::string_view s);
std::string maiusculasAscii(std::string_view s);

// Without leading and trailing blanks and control characters (bytes up to 0x20).
std::string_view trim(std::string_view s);
inline bool vazio(std::string_view s) { return trim(s).empty(); }

}  // namespace velto::texto
