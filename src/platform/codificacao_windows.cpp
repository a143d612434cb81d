#include "platform/Codificacao.h"

#include <string>

#include "platform/WindowsApi.h"

namespace velto::platform {

namespace {

// The number after `prefixo` at the start of `nome` (upper case), 0 when there is none.
unsigned numeroApos(std::string_view nome, std::string_view prefixo) {
  if (!nome.starts_with(prefixo) || nome.size() == prefixo.size() || nome.size() > prefixo.size() + 5) return 0;
  unsigned n = 0;
  for (const char c : nome.substr(prefixo.size())) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n;
}

// The Windows code page of an encoding's name (the IANA names and their usual aliases), 0 for none.
unsigned paginaDeCodigo(std::string_view nomeDeclarado) {
  std::string nome(nomeDeclarado);
  for (char& c : nome)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  struct TNome {
    std::string_view nome;
    unsigned pagina;
  };
  // A grid laid out by hand: the style would put each entry on a line of its own.
  // clang-format off
  static constexpr TNome kNomes[] = {
      {"US-ASCII", 20127}, {"ASCII", 20127},     {"LATIN1", 28591},   {"L1", 28591},        {"LATIN2", 28592},
      {"L2", 28592},       {"LATIN3", 28593},    {"L3", 28593},       {"LATIN4", 28594},    {"L4", 28594},
      {"CYRILLIC", 28595}, {"ARABIC", 28596},    {"GREEK", 28597},    {"HEBREW", 28598},    {"LATIN5", 28599},
      {"L5", 28599},       {"LATIN7", 28603},    {"LATIN9", 28605},   {"KOI8-R", 20866},    {"KOI8-U", 21866},
      {"MACINTOSH", 10000}, {"MAC", 10000},
      // Multi-byte ones, so that they are refused as such and not as unknown.
      {"SHIFT_JIS", 932},  {"EUC-JP", 20932},    {"GBK", 936},        {"GB2312", 936},      {"BIG5", 950},
      {"EUC-KR", 51949},   {"UTF-7", 65000},
  };
  // clang-format on
  for (const TNome& n : kNomes)
    if (n.nome == nome) return n.pagina;
  // ISO-8859-n: the parts Windows has are 28591 to 28599, 28603 (part 13) and 28605 (part 15).
  for (const std::string_view prefixo : {"ISO-8859-", "ISO8859-", "ISO_8859-"}) {
    const unsigned parte = numeroApos(nome, prefixo);
    if (parte >= 1 && parte <= 9) return 28590 + parte;
    if (parte == 13 || parte == 15) return 28590 + parte;
    if (nome.starts_with(prefixo)) return 0;
  }
  unsigned pagina = 0;
  for (const std::string_view prefixo : {"WINDOWS-", "CP", "IBM"})
    if (const unsigned n = numeroApos(nome, prefixo)) pagina = n;
  // 0 to 3 and 42 are not code pages but the system's current ones (CP_ACP, CP_OEMCP, …) and symbols.
  return pagina <= 3 || pagina == 42 ? 0 : pagina;
}

}  // namespace

TCodificacaoUmByte codificacaoUmByte(std::string_view nome) {
  TCodificacaoUmByte resultado;
  const unsigned pagina = paginaDeCodigo(nome);
  CPINFOEXW info{};
  if (pagina == 0 || !::IsValidCodePage(pagina) || !::GetCPInfoExW(pagina, 0, &info)) return resultado;
  if (info.MaxCharSize != 1) {
    resultado.tipo = TCodificacaoUmByte::TTipo::VariosBytes;
    return resultado;
  }
  resultado.tipo = TCodificacaoUmByte::TTipo::UmByte;
  for (unsigned b = 0; b < 256; ++b) {
    const char byte = static_cast<char>(b);
    wchar_t caractere[2];
    const int n = ::MultiByteToWideChar(pagina, MB_ERR_INVALID_CHARS, &byte, 1, caractere, 2);
    // Only a character that converts back to the same byte: a code page may give a byte it does not define
    // its closest match ("best fit": 20127, US-ASCII, reads 0xBC as "<").
    char volta = 0;
    BOOL aproximado = FALSE;
    const bool valido =
        n == 1 && (caractere[0] < 0xD800 || caractere[0] > 0xDFFF) &&
        ::WideCharToMultiByte(pagina, WC_NO_BEST_FIT_CHARS, caractere, 1, &volta, 1, nullptr, &aproximado) == 1 &&
        !aproximado && volta == byte;
    resultado.caracteres[b] = valido ? static_cast<std::int32_t>(caractere[0]) : -1;
  }
  return resultado;
}

}  // namespace velto::platform
