#include "config/DocumentoXml.h"

#include <expat.h>
#include <fmt/format.h>

#include <array>
#include <climits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>

#include "config/ConfigError.h"
#include "platform/Codificacao.h"
#include "platform/TextoSistema.h"
#include "util/Codificacao.h"
#include "util/Texto.h"

namespace velto {

namespace {

constexpr std::size_t kNenhum = std::string_view::npos;

bool continuacao(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The characters XML 1.0 allows in a document.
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

// Encoding names compare without regard to case.
bool mesmoNome(std::string_view a, std::string_view b) {
  return texto::minusculasAscii(a) == texto::minusculasAscii(b);
}

// A reference at the start of `s`: up to its ";", or up to where it breaks off.
std::string_view referencia(std::string_view s) {
  const std::size_t fim = s.find_first_of(";<>\"' \t\r\n", 1);
  return s.substr(0, fim == kNenhum ? s.size() : (s[fim] == ';' ? fim + 1 : fim));
}

// The first reference in well-formed markup (text, or a start tag and its attributes) to an entity other
// than the five that XML predefines; kNenhum when there is none. References to characters are fine.
std::size_t entidadeNaoPredefinida(std::string_view s) {
  for (std::size_t i = s.find('&'); i != kNenhum; i = s.find('&', i + 1)) {
    const std::string_view ref = referencia(s.substr(i));
    if (!ref.starts_with("&#") && ref != "&lt;" && ref != "&gt;" && ref != "&amp;" && ref != "&apos;" &&
        ref != "&quot;")
      return i;
  }
  return kNenhum;
}

// A problem of the document; `posicao` is an offset of its text as UTF-8 (`TLeitura::texto`).
struct TFalha {
  std::string motivo;
  std::size_t posicao = 0;
};

// How the file's characters are stored: after a UTF-16 byte-order mark, two bytes a unit; else eight bits a
// unit, as UTF-8 or, when the declaration names one, a single-byte encoding.
enum class TUnidade { OitoBits, Utf16LE, Utf16BE };

// One reading of a file by expat: the document as UTF-8, its markup as written, which pugixml then parses.
struct TLeitura {
  explicit TLeitura(std::string_view arquivo) : dados(arquivo) {}

  std::string_view dados;
  std::size_t bom = 0;  // bytes of the byte-order mark
  TUnidade unidade = TUnidade::OitoBits;
  std::size_t limite = 0;   // expat reads up to here: where a UTF-16 text breaks that expat lets through
  std::string codificacao;  // the declared name, empty without one
  // The characters of the declared single-byte encoding; none for UTF-8 and UTF-16.
  std::optional<std::array<std::int32_t, 256>> umByte;
  std::string motivoCodificacao;  // why the declared encoding cannot be read
  bool releituraUtf8 = false;     // declared as "UTF8", a name of UTF-8 that expat does not know
  bool raizAberta = false;
  bool emCdata = false;
  std::string texto;
  std::optional<TFalha> falha;
  XML_Parser parser = nullptr;

  void parar(std::string motivo, std::size_t posicao) {
    if (!falha) falha = TFalha{std::move(motivo), posicao};
    XML_StopParser(parser, XML_FALSE);
  }
};

std::size_t bytesUtf8(unsigned char lider) { return lider < 0x80 ? 1 : lider < 0xE0 ? 2 : lider < 0xF0 ? 3 : 4; }

// Bytes in the file of the character whose UTF-8 starts with `lider`.
std::size_t largura(const TLeitura& l, unsigned char lider) {
  if (l.unidade != TUnidade::OitoBits) return bytesUtf8(lider) == 4 ? 4 : 2;
  return l.umByte ? 1 : bytesUtf8(lider);
}

struct TLugar {
  std::size_t linha = 1;
  std::size_t coluna = 1;  // in characters
  std::size_t byte = 0;    // offset in the file
};

// Where the offset `fim` of the text lies in the file. A line ends at LF, CR or CR LF, as XML reads them.
TLugar lugar(const TLeitura& l, std::string_view s, std::size_t fim) {
  TLugar p{1, 1, l.bom};
  for (std::size_t i = 0; i < std::min(fim, s.size()); i += bytesUtf8(static_cast<unsigned char>(s[i]))) {
    if (s[i] == '\r' || (s[i] == '\n' && (i == 0 || s[i - 1] != '\r'))) {
      ++p.linha;
      p.coluna = 1;
    } else if (s[i] != '\n') {
      ++p.coluna;
    }
    p.byte += largura(l, static_cast<unsigned char>(s[i]));
  }
  return p;
}

// The offset of the text where the file's byte `byte` lies.
std::size_t offsetDoByte(const TLeitura& l, std::string_view s, std::size_t byte) {
  std::size_t i = 0;
  for (std::size_t b = l.bom; i < s.size() && b < byte; i += bytesUtf8(static_cast<unsigned char>(s[i])))
    b += largura(l, static_cast<unsigned char>(s[i]));
  return std::min(i, s.size());
}

// The file's bytes from `inicio` as UTF-8, up to the first character the encoding does not allow, where
// `invalido` is left (kNenhum when the text reads to its end). Only for what expat did not pass on.
std::string decodificarResto(const TLeitura& l, std::size_t inicio, std::size_t& invalido) {
  const std::string_view d = l.dados;
  std::string s;
  invalido = kNenhum;
  const auto unidade16 = [&](std::size_t k) -> char32_t {
    if (k + 1 >= d.size()) return 0xFFFFFFFF;
    const auto alto = static_cast<unsigned char>(d[l.unidade == TUnidade::Utf16BE ? k : k + 1]);
    const auto baixo = static_cast<unsigned char>(d[l.unidade == TUnidade::Utf16BE ? k + 1 : k]);
    return static_cast<char32_t>(alto << 8 | baixo);
  };
  for (std::size_t i = inicio; i < d.size();) {
    char32_t c = 0;
    std::size_t n = 1;
    bool valido = true;
    if (l.unidade != TUnidade::OitoBits) {
      c = unidade16(i);
      n = 2;
      if (c >= 0xD800 && c <= 0xDBFF) {
        const char32_t segundo = unidade16(i + 2);
        valido = segundo >= 0xDC00 && segundo <= 0xDFFF;
        c = 0x10000 + ((c - 0xD800) << 10) + (segundo - 0xDC00);
        n = 4;
      } else {
        valido = c <= 0xFFFF && (c < 0xDC00 || c > 0xDFFF);
      }
    } else if (l.umByte) {
      const std::int32_t v = (*l.umByte)[static_cast<unsigned char>(d[i])];
      valido = v >= 0;
      c = static_cast<char32_t>(v);
    } else {
      std::size_t j = i;
      c = texto::proximoCodePoint(d, j);
      n = j - i;
      valido = !(c == 0xFFFD && n == 1);
    }
    if (!valido) {
      invalido = i;
      break;
    }
    texto::anexarUtf8(s, c);
    i += n;
  }
  return s;
}

// Every piece of the document as written, converted to UTF-8: expat calls this for all that has no
// handler of its own, which makes it leave every entity but the predefined ones unexpanded.
void XMLCALL aoTexto(void* dados, const XML_Char* s, int n) {
  TLeitura& l = *static_cast<TLeitura*>(dados);
  const std::size_t inicio = l.texto.size();
  const std::string_view trecho(s, static_cast<std::size_t>(n));
  l.texto.append(trecho);
  if (l.falha) return;
  if (trecho == "<![CDATA[") l.emCdata = true;
  if (l.emCdata) {
    l.emCdata = trecho != "]]>";
    return;
  }
  // A reference in the text, or a start tag with its attributes.
  const bool inicioDeElemento =
      trecho.size() > 1 && trecho[0] == '<' && trecho[1] != '/' && trecho[1] != '!' && trecho[1] != '?';
  l.raizAberta = l.raizAberta || inicioDeElemento;
  if (!inicioDeElemento && !trecho.starts_with('&')) return;
  // An entity would bring in text from elsewhere (a declared one even a file): none is read.
  const std::size_t entidade = entidadeNaoPredefinida(trecho);
  if (entidade != kNenhum)
    l.parar("entidade desconhecida: " + resumo(referencia(trecho.substr(entidade))), inicio + entidade);
}

// The XML declaration, which expat has checked: the version XML 1.0 allows and an encoding that agrees
// with the byte-order mark.
void XMLCALL aoDeclarar(void* dados, const XML_Char* versao, const XML_Char* codificacao, int) {
  TLeitura& l = *static_cast<TLeitura*>(dados);
  const std::size_t inicio = l.texto.size();
  XML_DefaultCurrent(l.parser);
  const std::string_view declaracao = std::string_view(l.texto).substr(inicio);
  const auto valor = [&](std::string_view nome) {
    return inicio + declaracao.find_first_of("\"'", declaracao.find(nome)) + 1;
  };
  const std::string_view v = versao ? versao : "";
  if (v.size() < 3 || !v.starts_with("1.") || v.find_first_not_of("0123456789", 2) != kNenhum)
    return l.parar("declaração XML inválida", valor("version"));
  if (!codificacao) return;
  l.codificacao = codificacao;
  const bool utf16 = texto::minusculasAscii(l.codificacao).starts_with("utf-16");
  const bool utf8 = mesmoNome(l.codificacao, "UTF-8") || mesmoNome(l.codificacao, "UTF8");
  if (l.unidade != TUnidade::OitoBits ? !utf16 : l.bom != 0 && !utf8)
    return l.parar("a codificação declarada \"" + resumo(l.codificacao) + "\" contradiz a marca de ordem de bytes (" +
                       (l.unidade != TUnidade::OitoBits ? "UTF-16" : "UTF-8") + ")",
                   valor("encoding"));
  // The single-byte encodings expat reads itself.
  if (mesmoNome(l.codificacao, "ISO-8859-1") || mesmoNome(l.codificacao, "US-ASCII")) {
    const bool ascii = mesmoNome(l.codificacao, "US-ASCII");
    l.umByte.emplace();
    for (std::int32_t b = 0; b < 256; ++b) (*l.umByte)[static_cast<std::size_t>(b)] = ascii && b >= 0x80 ? -1 : b;
  }
}

// An encoding expat does not know itself: read through the system's conversion when it takes one byte a
// character.
int XMLCALL aoCodificacaoDesconhecida(void* dados, const XML_Char* nome, XML_Encoding* info) {
  TLeitura& l = *static_cast<TLeitura*>(dados);
  if (l.falha) return XML_STATUS_ERROR;
  if (mesmoNome(nome, "UTF8")) {
    l.releituraUtf8 = true;
    return XML_STATUS_ERROR;
  }
  const std::string citado = "\"" + resumo(nome) + "\"";
  const platform::TCodificacaoUmByte codificacao = platform::codificacaoUmByte(nome);
  if (codificacao.tipo == platform::TCodificacaoUmByte::TTipo::Desconhecida) {
    l.motivoCodificacao = "codificação desconhecida: " + citado;
    return XML_STATUS_ERROR;
  }
  if (codificacao.tipo == platform::TCodificacaoUmByte::TTipo::VariosBytes) {
    l.motivoCodificacao = "codificação de mais de um byte por caractere não suportada: " + citado;
    return XML_STATUS_ERROR;
  }
  // expat refuses the table when the encoding moves a character of XML's markup.
  l.motivoCodificacao = "codificação incompatível com ASCII: " + citado;
  for (std::size_t b = 0; b < 256; ++b) {
    const std::int32_t c = codificacao.caracteres[b];
    info->map[b] = c > 0xFFFF ? -1 : c;
  }
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  l.umByte = codificacao.caracteres;
  return XML_STATUS_OK;
}

// expat's errors, said as this program says them.
std::string descricao(XML_Error codigo) {
  switch (codigo) {
    case XML_ERROR_NO_MEMORY: return "memória insuficiente";
    case XML_ERROR_SYNTAX: return "erro de sintaxe";
    case XML_ERROR_NO_ELEMENTS: return "o elemento raiz falta ou não termina";
    case XML_ERROR_INVALID_TOKEN: return "XML mal formado";
    case XML_ERROR_UNCLOSED_TOKEN: return "marca não terminada";
    case XML_ERROR_PARTIAL_CHAR: return "caractere incompleto";
    case XML_ERROR_TAG_MISMATCH: return "marca de fim diferente da marca de início";
    case XML_ERROR_UNCLOSED_CDATA_SECTION: return "seção CDATA não terminada";
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH: return "as declarações do DOCTYPE crescem demais";
    default: return XML_ErrorString(codigo);
  }
}

// expat's error at the file's byte `erro`, placed and described. The token expat stopped in was not passed
// on: it is read here from the file, so that the place is the one of what is wrong in it.
TFalha traduzir(TLeitura& l, XML_Error codigo, std::size_t erro) {
  const std::size_t token = l.texto.size();
  std::size_t invalido = kNenhum;
  l.texto += decodificarResto(l, lugar(l, l.texto, kNenhum).byte, invalido);
  const std::string_view s = l.texto;
  if (invalido != kNenhum && invalido <= erro) {
    std::string motivo;
    if (l.unidade != TUnidade::OitoBits) {
      motivo = invalido + 1 == l.dados.size() ? "UTF-16 inválido: número ímpar de bytes" : "UTF-16 inválido";
    } else if (l.umByte) {
      motivo =
          fmt::format("byte 0x{:02X} fora de {}", static_cast<unsigned char>(l.dados[invalido]), resumo(l.codificacao));
    } else {
      motivo = l.codificacao.empty()
                   ? "sequência UTF-8 inválida (sem codificação declarada o arquivo é lido como UTF-8)"
                   : "sequência UTF-8 inválida";
    }
    return {motivo, offsetDoByte(l, s, invalido)};
  }
  const std::size_t e = offsetDoByte(l, s, erro);
  if (e < s.size()) {
    std::size_t i = e;
    const char32_t c = texto::proximoCodePoint(s, i);
    if (!caractereXml(c)) {
      return {fmt::format("caractere não permitido em XML (U+{:04X})", static_cast<unsigned>(c)), e};
    }
  }
  // What expat stopped in, from its start; `k` is the error's offset in it.
  const std::string_view t = e >= token ? s.substr(token) : std::string_view();
  const std::size_t k = e >= token ? e - token : 0;
  const std::string_view noErro = t.substr(k);
  switch (codigo) {
    case XML_ERROR_INVALID_TOKEN: {
      if (t.starts_with("&#")) return {"referência a caractere inválida: " + resumo(referencia(t)), token};
      if (t.starts_with('&')) return {"\"&\" sem referência válida (escreva &amp;)", token};
      if (k >= 2 && t.starts_with("<!--") && t.substr(k - 2, 2) == "--")
        return {"\"--\" dentro de um comentário", e - 2};
      if (k >= 2 && t.substr(k - 2, 3) == "]]>") return {"\"]]>\" fora de uma seção CDATA", e - 2};
      if (k >= 2 && t.starts_with("<?") && mesmoNome(t.substr(2, k - 2), "xml"))
        return {"nome reservado de instrução de processamento: " + std::string(t.substr(2, k - 2)), token + 2};
      if (t.starts_with('<') && noErro.starts_with('<')) {
        char aspas = 0;
        for (const char c : t.substr(0, k))
          if (c == '"' || c == '\'') aspas = aspas == 0 ? c : (aspas == c ? 0 : aspas);
        if (aspas != 0) return {"\"<\" no valor de um atributo", e};
      }
      if (!l.raizAberta && !t.starts_with('<')) return {"conteúdo fora do elemento raiz", token};
      break;
    }
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_RECURSIVE_ENTITY_REF: {
      const std::size_t r = entidadeNaoPredefinida(t);
      if (r != kNenhum) return {"entidade desconhecida: " + resumo(referencia(t.substr(r))), token + r};
      break;
    }
    case XML_ERROR_BAD_CHAR_REF: {
      const std::size_t r = noErro.starts_with("&#") ? k : t.find("&#");
      if (r != kNenhum) return {"referência a caractere inválida: " + resumo(referencia(t.substr(r))), token + r};
      break;
    }
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
      return {"atributo repetido: " + resumo(noErro.substr(0, noErro.find_first_of("= \t\r\n"))), e};
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
    case XML_ERROR_SYNTAX:
      if (noErro.starts_with("<!DOCTYPE")) return {"DOCTYPE repetido ou depois do elemento raiz", e};
      if (codigo == XML_ERROR_JUNK_AFTER_DOC_ELEMENT) return {"conteúdo fora do elemento raiz", e};
      break;
    case XML_ERROR_MISPLACED_XML_PI: return {"declaração XML fora do início do arquivo", e};
    case XML_ERROR_XML_DECL: return {"declaração XML inválida", e};
    case XML_ERROR_UNKNOWN_ENCODING:
      return {l.motivoCodificacao.empty() ? "codificação desconhecida: \"" + resumo(l.codificacao) + "\""
                                          : l.motivoCodificacao,
              e};
    case XML_ERROR_INCORRECT_ENCODING:
      return {l.bom != 0 ? "a codificação declarada \"" + resumo(l.codificacao) +
                               "\" contradiz a marca de ordem de bytes (UTF-16)"
                         : "\"" + resumo(l.codificacao) + "\" declarado sem a marca de ordem de bytes",
              e};
    default: break;
  }
  return {descricao(codigo), e};
}

// One pass of expat over the file; `forcada` names the encoding instead of the declaration.
void analisar(TLeitura& l, const XML_Char* forcada) {
  const std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(XML_ParserCreate(forcada),
                                                                                             &XML_ParserFree);
  if (!parser) throw std::bad_alloc();
  l.parser = parser.get();
  XML_SetUserData(l.parser, &l);
  XML_SetDefaultHandler(l.parser, aoTexto);
  XML_SetXmlDeclHandler(l.parser, aoDeclarar);
  XML_SetUnknownEncodingHandler(l.parser, aoCodificacaoDesconhecida, &l);
  const bool tudo = l.limite == l.dados.size();
  const XML_Status status = XML_Parse(l.parser, l.dados.data(), static_cast<int>(l.limite), tudo);
  if (l.falha || l.releituraUtf8 || (status == XML_STATUS_OK && tudo)) return;
  // Stopped by the limit: the file breaks there.
  const XML_Error codigo = status == XML_STATUS_OK ? XML_ERROR_NONE : XML_GetErrorCode(l.parser);
  const XML_Index erro = status == XML_STATUS_OK ? static_cast<XML_Index>(l.limite) : XML_GetErrorByteIndex(l.parser);
  l.falha = traduzir(l, codigo, erro < 0 ? 0 : static_cast<std::size_t>(erro));
}

// Reads the file with expat; its text in `l.texto`, or the first problem in `l.falha`.
void ler(TLeitura& l) {
  const std::string_view d = l.dados;
  if (d.starts_with("\xEF\xBB\xBF")) {
    l.bom = 3;
  } else if (d.starts_with("\xFF\xFE") || d.starts_with("\xFE\xFF")) {
    l.bom = 2;
    l.unidade = d[0] == '\xFE' ? TUnidade::Utf16BE : TUnidade::Utf16LE;
  } else if (const std::size_t nulo = d.substr(0, 2).find('\0'); nulo != kNenhum) {
    // expat would take it for UTF-16 without its mark; without one the file is UTF-8.
    l.texto = d.substr(0, nulo);
    l.falha = TFalha{"caractere não permitido em XML (U+0000)", nulo};
    return;
  }
  l.limite = d.size();
  if (l.unidade != TUnidade::OitoBits) {
    // expat lets a high surrogate pair up with any unit that follows, and a last odd byte go.
    std::size_t invalido = kNenhum;
    decodificarResto(l, l.bom, invalido);
    if (invalido != kNenhum) l.limite = invalido;
  }
  analisar(l, nullptr);
  if (l.releituraUtf8) {
    TLeitura utf8(l.dados);
    utf8.bom = l.bom;
    utf8.unidade = l.unidade;
    utf8.limite = l.limite;
    analisar(utf8, "UTF-8");
    l = std::move(utf8);
  }
}

[[noreturn]] void falhar(const std::filesystem::path& arquivo, const TLeitura& l, const TFalha& falha) {
  const TLugar p = lugar(l, l.texto, falha.posicao);
  std::ostringstream msg;
  msg << "Arquivo de configuração " << platform::utf8FromPath(arquivo) << " inválido: " << falha.motivo << " (linha "
      << p.linha << ", coluna " << p.coluna << ", posição " << p.byte << ")";
  throw EXmlError(msg.str());
}

}  // namespace

void TDocumentoXml::carregar(pugi::xml_document& doc, std::string_view dados, const std::filesystem::path& arquivo) {
  if (dados.size() > static_cast<std::size_t>(INT_MAX)) arquivoInvalido(arquivo, "grande demais");
  TLeitura l(dados);
  ler(l);
  if (l.falha) falhar(arquivo, l, *l.falha);
  // The text expat passed on is well-formed and holds no entity to expand. Whitespace-only text between
  // elements is dropped (the list rule relies on it).
  const pugi::xml_parse_result resultado = doc.load_buffer(
      l.texto.data(), l.texto.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_utf8);
  if (!resultado)
    falhar(arquivo, l,
           {resultado.description(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(resultado.offset, 0))});
}

void TDocumentoXml::arquivoInvalido(const std::filesystem::path& arquivo, const std::string& motivo) {
  throw EXmlError("Arquivo de configuração " + platform::utf8FromPath(arquivo) + " inválido: " + motivo);
}

}  // namespace velto
