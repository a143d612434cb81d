#pragma once
// The legacy encodings the system knows by name: what each byte of a single-byte encoding stands for, so
// that a file declared in one of them can be read without a table of our own.

#include <array>
#include <cstdint>
#include <string_view>

namespace velto::platform {

struct TCodificacaoUmByte {
  enum class TTipo {
    Desconhecida,  // the system knows no encoding by that name
    VariosBytes,   // known, but a character may take more than one byte (or the encoding keeps a state)
    UmByte,        // known, one byte a character: `caracteres` holds them
  };
  TTipo tipo = TTipo::Desconhecida;
  // The code point of each byte, or -1 for a byte the encoding leaves undefined.
  std::array<std::int32_t, 256> caracteres{};
};

// The encoding named `nome` (as an XML declaration names it: "ISO-8859-15", "windows-1252"), through the
// system's own conversions (iconv on Linux, the code pages on Windows).
TCodificacaoUmByte codificacaoUmByte(std::string_view nome);

}  // namespace velto::platform
