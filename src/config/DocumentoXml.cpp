#include "config/DocumentoXml.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <sstream>
#include <unordered_set>

#include "config/ConfigError.h"
#include "platform/Platform.h"
#include "util/Codificacao.h"

namespace velto {

namespace {

enum class TCodificacao { Utf8, Utf16LE, Utf16BE, Windows1252, Latin1, Ascii };

bool utf16(TCodificacao c) { return c == TCodificacao::Utf16LE || c == TCodificacao::Utf16BE; }

// A problem of the document; `posicao` is a byte offset of its UTF-8 text.
struct TFalha {
  std::string motivo;
  std::size_t posicao = 0;
};

// The document as UTF-8, and what is needed to place an offset of it in the file.
struct TTexto {
  std::string utf8;
  TCodificacao codificacao = TCodificacao::Utf8;
  bool declarada = false;  // the declaration names the encoding
  std::size_t bom = 0;     // bytes of the byte-order mark
  std::optional<TFalha> falha;
};

bool espaco(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool letra(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool digito(char c) { return c >= '0' && c <= '9'; }
bool continuacao(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The characters XML 1.0 allows anywhere in a document, references included.
bool caractereXml(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// At most `maximo` bytes of a text for a message, cut between characters.
std::string resumo(std::string_view s, std::size_t maximo = 32) {
  if (s.size() <= maximo) return std::string(s);
  std::size_t fim = maximo;
  while (fim > 0 && continuacao(s[fim])) --fim;
  return std::string(s.substr(0, fim)) + "…";
}

struct TNomeCodificacao {
  std::string_view nome;  // upper case
  TCodificacao codificacao;
};
// Encoding names are compared without regard to case.
constexpr std::array<TNomeCodificacao, 14> kCodificacoes = {{
    {"UTF-8", TCodificacao::Utf8},
    {"UTF8", TCodificacao::Utf8},
    {"UTF-16", TCodificacao::Utf16LE},
    {"UTF-16LE", TCodificacao::Utf16LE},
    {"UTF-16BE", TCodificacao::Utf16BE},
    {"WINDOWS-1252", TCodificacao::Windows1252},
    {"CP1252", TCodificacao::Windows1252},
    {"ISO-8859-1", TCodificacao::Latin1},
    {"ISO8859-1", TCodificacao::Latin1},
    {"ISO_8859-1", TCodificacao::Latin1},
    {"LATIN1", TCodificacao::Latin1},
    {"L1", TCodificacao::Latin1},
    {"US-ASCII", TCodificacao::Ascii},
    {"ASCII", TCodificacao::Ascii},
}};

std::optional<TCodificacao> codificacaoPorNome(std::string_view nome) {
  std::string maiusculo(nome);
  for (char& c : maiusculo)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  for (const auto& [n, c] : kCodificacoes)
    if (n == maiusculo) return c;
  return std::nullopt;
}

// The XML declaration at the start of `s`, when there is one: "<?xml", version, optionally encoding and
// standalone, in this order, "?>". `codificacao` gets the declared encoding's name and `posCodificacao`
// where it stands.
std::optional<TFalha> lerDeclaracao(std::string_view s, std::string_view& codificacao, std::size_t& posCodificacao) {
  if (s.size() < 6 || s.substr(0, 5) != "<?xml" || !(espaco(s[5]) || s[5] == '?')) return std::nullopt;
  const auto falha = [](std::size_t p) { return TFalha{"declaração XML inválida", p}; };
  const auto aqui = [&](std::size_t i, std::string_view trecho) { return s.substr(i).starts_with(trecho); };
  constexpr std::array<std::string_view, 3> kNomes = {"version", "encoding", "standalone"};
  std::size_t i = 5;
  std::size_t proximo = 0;  // the first pseudo-attribute that may still come
  for (;;) {
    const std::size_t antes = i;
    while (i < s.size() && espaco(s[i])) ++i;
    if (aqui(i, "?>")) return proximo == 0 ? std::optional(falha(i)) : std::nullopt;
    if (i == antes) return falha(i);
    const std::size_t inicioNome = i;
    while (i < s.size() && letra(s[i])) ++i;
    const std::string_view nome = s.substr(inicioNome, i - inicioNome);
    const auto k = static_cast<std::size_t>(std::find(kNomes.begin(), kNomes.end(), nome) - kNomes.begin());
    if (k == kNomes.size() || k < proximo || (proximo == 0 && k != 0)) return falha(inicioNome);
    while (i < s.size() && espaco(s[i])) ++i;
    if (!aqui(i, "=")) return falha(i);
    ++i;
    while (i < s.size() && espaco(s[i])) ++i;
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return falha(i);
    const std::size_t fim = s.find(s[i], i + 1);
    if (fim == std::string_view::npos) return falha(i);
    ++i;
    const std::string_view valor = s.substr(i, fim - i);
    bool valido = false;
    if (k == 0) {
      valido = valor.size() > 2 && valor.starts_with("1.") && std::all_of(valor.begin() + 2, valor.end(), digito);
    } else if (k == 1) {
      valido = !valor.empty() && letra(valor[0]) && std::all_of(valor.begin(), valor.end(), [](char c) {
                 return letra(c) || digito(c) || c == '.' || c == '_' || c == '-';
               });
      codificacao = valor;
      posCodificacao = i;
    } else {
      valido = valor == "yes" || valor == "no";
    }
    if (!valido) return falha(i);
    i = fim + 1;
    proximo = k + 1;
  }
}

// UTF-16 after its byte-order mark; stops at an odd last byte or a lone surrogate.
std::optional<TFalha> utf16ParaUtf8(std::string_view b, bool bigEndian, std::string& saida) {
  const auto unidade = [&](std::size_t i) -> char32_t {
    const auto alto = static_cast<unsigned char>(b[bigEndian ? i : i + 1]);
    const auto baixo = static_cast<unsigned char>(b[bigEndian ? i + 1 : i]);
    return static_cast<char32_t>(alto << 8 | baixo);
  };
  for (std::size_t i = 0; i < b.size(); i += 2) {
    if (i + 1 >= b.size()) return TFalha{"UTF-16 inválido: número ímpar de bytes", saida.size()};
    char32_t c = unidade(i);
    if (c >= 0xD800 && c <= 0xDFFF) {
      const char32_t segundo = i + 3 < b.size() ? unidade(i + 2) : 0;
      if (c > 0xDBFF || segundo < 0xDC00 || segundo > 0xDFFF) return TFalha{"UTF-16 inválido", saida.size()};
      c = 0x10000 + ((c - 0xD800) << 10) + (segundo - 0xDC00);
      i += 2;
    }
    texto::anexarUtf8(saida, c);
  }
  return std::nullopt;
}

// One byte a character: windows-1252, ISO-8859-1 or US-ASCII.
std::optional<TFalha> oitoBitsParaUtf8(std::string_view b, TCodificacao codificacao, std::string& saida) {
  saida.reserve(b.size() + b.size() / 8);
  for (const char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      saida += ch;
      continue;
    }
    if (codificacao == TCodificacao::Ascii) {
      char descricao[48];
      std::snprintf(descricao, sizeof descricao, "byte 0x%02X fora de US-ASCII", c);
      return TFalha{descricao, saida.size()};
    }
    texto::anexarUtf8(saida, codificacao == TCodificacao::Windows1252 ? texto::codePointWindows1252(c) : c);
  }
  return std::nullopt;
}

TTexto decodificar(std::string_view dados) {
  TTexto t;
  if (dados.starts_with("\xEF\xBB\xBF")) {
    t.bom = 3;
  } else if (dados.starts_with("\xFF\xFE") || dados.starts_with("\xFE\xFF")) {
    t.bom = 2;
    t.codificacao = dados[0] == '\xFE' ? TCodificacao::Utf16BE : TCodificacao::Utf16LE;
  }
  const std::string_view corpo = dados.substr(t.bom);
  if (utf16(t.codificacao)) {
    t.falha = utf16ParaUtf8(corpo, t.codificacao == TCodificacao::Utf16BE, t.utf8);
    if (t.falha) return t;
  } else {
    // UTF-8 or an 8-bit encoding: the declaration is ASCII in either.
    t.utf8 = corpo;
  }

  std::string_view nome;
  std::size_t posNome = 0;
  t.falha = lerDeclaracao(t.utf8, nome, posNome);
  if (t.falha || nome.empty()) return t;
  t.declarada = true;
  const std::optional<TCodificacao> declarada = codificacaoPorNome(nome);
  if (!declarada) {
    t.falha = TFalha{"codificação desconhecida: \"" + resumo(nome) + "\"", posNome};
  } else if (t.bom != 0 && (utf16(t.codificacao) ? !utf16(*declarada) : *declarada != TCodificacao::Utf8)) {
    t.falha = TFalha{"a codificação declarada \"" + resumo(nome) + "\" contradiz a marca de ordem de bytes (" +
                         (utf16(t.codificacao) ? "UTF-16" : "UTF-8") + ")",
                     posNome};
  } else if (t.bom == 0 && utf16(*declarada)) {
    t.falha = TFalha{"\"" + resumo(nome) + "\" declarado sem a marca de ordem de bytes", posNome};
  } else if (t.bom == 0 && *declarada != TCodificacao::Utf8) {
    t.codificacao = *declarada;
    std::string convertido;
    t.falha = oitoBitsParaUtf8(corpo, t.codificacao, convertido);
    t.utf8 = std::move(convertido);
  }
  return t;
}

// Valid UTF-8 made of characters XML allows.
std::optional<TFalha> verificarCaracteres(std::string_view s, bool declarada) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t inicio = i;
    const char32_t c = texto::proximoCodePoint(s, i);
    if (c == 0xFFFD && i - inicio == 1)
      return TFalha{declarada ? "sequência UTF-8 inválida"
                              : "sequência UTF-8 inválida (sem codificação declarada o arquivo é lido como UTF-8)",
                    inicio};
    if (!caractereXml(c)) {
      char descricao[64];
      std::snprintf(descricao, sizeof descricao, "caractere não permitido em XML (U+%04X)", static_cast<unsigned>(c));
      return TFalha{descricao, inicio};
    }
  }
  return std::nullopt;
}

bool inicioDeNome(char c) { return letra(c) || c == '_' || c == ':' || static_cast<unsigned char>(c) >= 0x80; }
bool parteDeNome(char c) { return inicioDeNome(c) || digito(c) || c == '-' || c == '.'; }

// "&#n;" or "&#xh;" naming a character XML allows; `corpo` is what stands between "&#" and ";".
bool referenciaNumericaValida(std::string_view corpo) {
  const bool hex = corpo.starts_with('x');
  if (hex) corpo.remove_prefix(1);
  if (corpo.empty()) return false;
  char32_t valor = 0;
  for (const char c : corpo) {
    int d = -1;
    if (digito(c)) d = c - '0';
    else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    valor = valor * (hex ? 16 : 10) + static_cast<char32_t>(d);
    if (valor > 0x10FFFF) return false;
  }
  return caractereXml(valor);
}

// Character data as written (`deTexto`) or an attribute value: every "&" starts a reference to one of the
// five predefined entities or to a character; "]]>" only ends a CDATA section; "<" never stands in a value.
std::optional<TFalha> verificarDados(std::string_view v, std::size_t pos, bool deTexto) {
  constexpr std::array<std::string_view, 5> kPredefinidas = {"lt", "gt", "amp", "apos", "quot"};
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (deTexto && v.substr(i).starts_with("]]>")) return TFalha{"\"]]>\" fora de uma seção CDATA", pos + i};
    if (!deTexto && v[i] == '<') return TFalha{"\"<\" no valor de um atributo", pos + i};
    if (v[i] != '&') continue;
    const std::size_t fim = v.find(';', i + 1);
    if (fim == std::string_view::npos) return TFalha{"\"&\" sem referência válida (escreva &amp;)", pos + i};
    const std::string_view ref = v.substr(i + 1, fim - i - 1);
    if (ref.starts_with('#')) {
      if (!referenciaNumericaValida(ref.substr(1)))
        return TFalha{"referência a caractere inválida: &" + resumo(ref) + ";", pos + i};
    } else if (ref.empty() || !inicioDeNome(ref[0]) || !std::all_of(ref.begin(), ref.end(), parteDeNome)) {
      return TFalha{"\"&\" sem referência válida (escreva &amp;)", pos + i};
    } else if (std::find(kPredefinidas.begin(), kPredefinidas.end(), ref) == kPredefinidas.end()) {
      return TFalha{"entidade desconhecida: &" + resumo(ref) + ";", pos + i};
    }
    i = fim;
  }
  return std::nullopt;
}

std::optional<TFalha> verificarComentario(std::string_view v, std::size_t pos) {
  const std::size_t traco = v.find("--");
  if (traco != std::string_view::npos) return TFalha{"\"--\" dentro de um comentário", pos + traco};
  if (v.ends_with('-')) return TFalha{"\"--\" dentro de um comentário", pos + v.size() - 1};
  return std::nullopt;
}

TFalha falhaDoParser(const pugi::xml_parse_result& resultado) {
  return {resultado.description(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(resultado.offset, 0))};
}

// What pugixml parses without a complaint but XML does not allow. The document is parsed once more with
// nothing converted, so that every value is the text as written and points into `documento`.
std::optional<TFalha> verificarEstrutura(std::string documento) {
  const char* const base = documento.data();
  const std::size_t tamanho = documento.size();
  pugi::xml_document doc;
  const unsigned opcoes = pugi::parse_cdata | pugi::parse_comments | pugi::parse_pi | pugi::parse_declaration |
                          pugi::parse_doctype | pugi::parse_ws_pcdata | pugi::parse_fragment;
  const pugi::xml_parse_result resultado =
      doc.load_buffer_inplace(documento.data(), tamanho, opcoes, pugi::encoding_utf8);
  if (!resultado) return falhaDoParser(resultado);
  // Empty values are pugixml's own empty string, outside the text.
  const auto posicao = [&](const char* p) {
    return p >= base && p <= base + tamanho ? static_cast<std::size_t>(p - base) : std::size_t{0};
  };

  int raizes = 0;
  bool doctype = false;
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    const std::string_view valor = n.value();
    switch (n.type()) {
      case pugi::node_pcdata: {
        const std::size_t inicio = valor.find_first_not_of(" \t\r\n");
        if (inicio != std::string_view::npos)
          return TFalha{"conteúdo fora do elemento raiz", posicao(n.value()) + inicio};
        break;
      }
      case pugi::node_cdata:
        return TFalha{"conteúdo fora do elemento raiz", posicao(n.value())};
      case pugi::node_declaration:
        // The one at the very start was read before decoding.
        if (std::string_view(n.name()) != "xml")
          return TFalha{"nome reservado de instrução de processamento: " + resumo(n.name()), posicao(n.name())};
        if (posicao(n.name()) != 2)
          return TFalha{"declaração XML fora do início do arquivo", std::max<std::size_t>(posicao(n.name()), 2) - 2};
        break;
      case pugi::node_doctype:
        if (doctype || raizes > 0) return TFalha{"DOCTYPE repetido ou depois do elemento raiz", posicao(n.value())};
        doctype = true;
        break;
      case pugi::node_comment:
        if (auto f = verificarComentario(valor, posicao(n.value()))) return f;
        break;
      case pugi::node_element:
        if (++raizes > 1) return TFalha{"conteúdo fora do elemento raiz", posicao(n.name())};
        break;
      default:
        break;
    }
    if (n.type() != pugi::node_element) continue;

    // The root's subtree in document order, without recursion: the nesting depth is the file's to choose.
    const pugi::xml_node raiz = n;
    for (pugi::xml_node e = raiz; e;) {
      if (e.type() == pugi::node_element) {
        std::unordered_set<std::string_view> nomes;
        for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
          if (!nomes.insert(a.name()).second)
            return TFalha{"atributo repetido: " + resumo(a.name()), posicao(a.name())};
          if (auto f = verificarDados(a.value(), posicao(a.value()), false)) return f;
        }
      } else if (e.type() == pugi::node_pcdata) {
        if (auto f = verificarDados(e.value(), posicao(e.value()), true)) return f;
      } else if (e.type() == pugi::node_comment) {
        if (auto f = verificarComentario(e.value(), posicao(e.value()))) return f;
      }
      if (e.first_child()) {
        e = e.first_child();
        continue;
      }
      while (e != raiz && !e.next_sibling()) e = e.parent();
      if (e == raiz) break;
      e = e.next_sibling();
    }
  }
  return std::nullopt;
}

// Characters from the start of the line to `pos`, for the column.
std::size_t caracteres(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return !continuacao(c); }));
}

[[noreturn]] void falhar(const std::filesystem::path& arquivo, const TTexto& t, const TFalha& falha) {
  const std::string_view s = t.utf8;
  const std::size_t pos = std::min(falha.posicao, s.size());
  const std::string_view antes = s.substr(0, pos);
  const auto linha = 1 + std::count(antes.begin(), antes.end(), '\n');
  const std::size_t inicioLinha = antes.rfind('\n');
  const std::size_t coluna =
      1 + caracteres(antes.substr(inicioLinha == std::string_view::npos ? 0 : inicioLinha + 1));
  // Back to a byte offset of the file, whatever its encoding.
  std::size_t posicaoArquivo = pos;
  if (utf16(t.codificacao)) {
    posicaoArquivo = 2 * (caracteres(antes) + static_cast<std::size_t>(std::count_if(
                                                  antes.begin(), antes.end(),
                                                  [](char c) { return static_cast<unsigned char>(c) >= 0xF0; })));
  } else if (t.codificacao != TCodificacao::Utf8) {
    posicaoArquivo = caracteres(antes);
  }
  posicaoArquivo += t.bom;
  std::ostringstream msg;
  msg << "Arquivo de configuração " << platform::utf8FromPath(arquivo) << " inválido: " << falha.motivo << " (linha " << linha
      << ", coluna " << coluna << ", posição " << posicaoArquivo << ")";
  throw EXmlError(msg.str());
}

}  // namespace

void TDocumentoXml::carregar(pugi::xml_document& doc, std::string_view dados, const std::filesystem::path& arquivo) {
  const TTexto t = decodificar(dados);
  if (t.falha) falhar(arquivo, t, *t.falha);
  if (auto f = verificarCaracteres(t.utf8, t.declarada)) falhar(arquivo, t, *f);
  // Whitespace-only text between elements is dropped (the list rule relies on it); no DTD is processed
  // and pugixml never resolves external entities.
  const pugi::xml_parse_result resultado = doc.load_buffer(
      t.utf8.data(), t.utf8.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!resultado) falhar(arquivo, t, falhaDoParser(resultado));
  if (auto f = verificarEstrutura(t.utf8)) falhar(arquivo, t, *f);
}

void TDocumentoXml::arquivoInvalido(const std::filesystem::path& arquivo, const std::string& motivo) {
  throw EXmlError("Arquivo de configuração " + platform::utf8FromPath(arquivo) + " inválido: " + motivo);
}

}  // namespace velto
