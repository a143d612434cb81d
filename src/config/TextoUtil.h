#pragma once
// Text helpers of the configuration: the password encoding of the file, and the comparison used to sort
// database entries. Trimming, case and the codecs are util's (util/Texto.h, util/Codificacao.h).

#include <string>
#include <string_view>

namespace velto::texto {

// Each code point of the UTF-8 text becomes one byte (U+0000..U+00FF that byte, anything else "?"),
// written as standard Base64 with "=" padding and no line breaks.
std::string codificarSenha(std::string_view texto);
// Bytes as they are, written as standard Base64 with "=" padding and no line breaks.
std::string codificarBase64(std::string_view bytes);
// The reverse: Base64 decoded leniently (characters outside the alphabet skipped, a final group of fewer
// than four characters ignored, never fails), each byte taken as the code point of the same value.
std::string decodificarSenha(std::string_view base64);

// Negative, zero or positive as `a` sorts before, with or after `b`: UTF-16 code units compared one by
// one after folding only "a" to "z" to upper case; a prefix sorts first.
int compararDescricao(std::string_view a, std::string_view b);

}  // namespace velto::texto
