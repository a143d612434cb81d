#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/Codificacao.h"

namespace velto::platform {

TCodificacaoUmByte codificacaoUmByte(std::string_view nome) {
  TCodificacaoUmByte resultado;
  const std::string nomeC(nome);
  // Names with "//" ask iconv to transliterate or skip: not names of encodings.
  if (nomeC.empty() || nomeC.find('/') != std::string::npos) return resultado;
  const iconv_t conversao = iconv_open("UTF-32LE", nomeC.c_str());
  if (conversao == reinterpret_cast<iconv_t>(-1)) return resultado;
  resultado.tipo = TCodificacaoUmByte::TTipo::UmByte;
  for (unsigned b = 0; b < 256; ++b) {
    iconv(conversao, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    char entrada = static_cast<char>(b);
    unsigned char saida[16];
    char* de = &entrada;
    char* para = reinterpret_cast<char*>(saida);
    std::size_t restaEntrada = 1;
    std::size_t restaSaida = sizeof saida;
    if (iconv(conversao, &de, &restaEntrada, &para, &restaSaida) == static_cast<std::size_t>(-1)) {
      if (errno == EILSEQ) {
        resultado.caracteres[b] = -1;
        continue;
      }
      // EINVAL: the byte starts a longer sequence.
      resultado.tipo = TCodificacaoUmByte::TTipo::VariosBytes;
      break;
    }
    // Exactly one character: a byte that only changes a state, or that stands for two characters, is
    // not of a single-byte encoding.
    if (sizeof saida - restaSaida != 4) {
      resultado.tipo = TCodificacaoUmByte::TTipo::VariosBytes;
      break;
    }
    resultado.caracteres[b] = static_cast<std::int32_t>(saida[0] | saida[1] << 8 | saida[2] << 16 |
                                                        static_cast<std::uint32_t>(saida[3]) << 24);
  }
  iconv_close(conversao);
  return resultado;
}

}  // namespace velto::platform
