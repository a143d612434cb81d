#include "config/VeltoConfiguracaoDao.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>

#include <pugixml.hpp>

#include "config/ArquivoAtomico.h"
#include "config/ConfigDefaults.h"
#include "config/ConfigError.h"
#include "config/VeltoConfiguracaoXML.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

const fs::path& arquivoDoServico() {
  static const fs::path arquivo = pastaDoExecutavel() / std::string(kNomeArquivoConfiguracao);
  return arquivo;
}

// The path is fixed once, at program start, before the executable could be moved or replaced.
[[maybe_unused]] const bool kArquivoFixado = (arquivoDoServico(), true);

std::mutex& mutexOverride() {
  static std::mutex m;
  return m;
}

std::optional<fs::path>& arquivoOverride() {
  static std::optional<fs::path> p;
  return p;
}

std::string lerArquivo(const fs::path& arquivo) {
  const auto falhar = [&](int erro) {
    throw EXmlError("Não foi possível ler o arquivo " + arquivo.string() + ": " + std::strerror(erro));
  };
  std::FILE* f = std::fopen(arquivo.c_str(), "rb");
  if (!f) falhar(errno);
  std::string dados;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) dados.append(buffer, n);
  const int erro = std::ferror(f) ? errno : 0;
  std::fclose(f);
  if (erro != 0) falhar(erro);
  return dados;
}

[[noreturn]] void arquivoInvalido(const fs::path& arquivo, const std::string& descricao, const std::string& dados,
                                  std::ptrdiff_t offset) {
  const std::size_t pos = std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)), dados.size());
  const auto linha = 1 + std::count(dados.begin(), dados.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
  const std::size_t inicioLinha = dados.rfind('\n', pos == 0 ? std::string::npos : pos - 1);
  const std::size_t coluna = pos - (inicioLinha == std::string::npos || pos == 0 ? 0 : inicioLinha + 1) + 1;
  std::ostringstream msg;
  msg << "Arquivo de configuração " << arquivo.string() << " inválido: " << descricao << " (linha " << linha
      << ", coluna " << coluna << ", posição " << pos << ")";
  throw EXmlError(msg.str());
}

}  // namespace

fs::path TVeltoConfiguracaoDao::getFileName() {
  std::lock_guard lock(mutexOverride());
  if (arquivoOverride()) return *arquivoOverride();
  return arquivoDoServico();
}

IVeltoConfiguracaoPtr TVeltoConfiguracaoDao::buscar() { return buscar(getFileName()); }

void TVeltoConfiguracaoDao::gravar(const IVeltoConfiguracaoPtr& veltoConfiguracao) {
  gravar(veltoConfiguracao, getFileName());
}

IVeltoConfiguracaoPtr TVeltoConfiguracaoDao::buscar(const fs::path& arquivo) {
  std::error_code ec;
  if (fs::status(arquivo, ec).type() == fs::file_type::not_found) return nullptr;

  const std::string dados = lerArquivo(arquivo);
  pugi::xml_document doc;
  // Whitespace-only text between elements is dropped (the list rule relies on it); no DTD is processed
  // and pugixml never resolves external entities.
  const pugi::xml_parse_result resultado =
      doc.load_buffer(dados.data(), dados.size(), pugi::parse_default | pugi::parse_ws_pcdata_single, pugi::encoding_auto);
  if (!resultado) arquivoInvalido(arquivo, resultado.description(), dados, resultado.offset);

  // pugixml accepts some documents that are not well-formed: several root elements, or text before or
  // after the root, which it drops silently. A second pass as a fragment keeps that text so it shows.
  pugi::xml_document fragmento;
  fragmento.load_buffer(dados.data(), dados.size(), pugi::parse_default | pugi::parse_fragment, pugi::encoding_auto);
  int raizes = 0;
  for (pugi::xml_node n = fragmento.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_element) ++raizes;
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata || raizes > 1) {
      // Point at the stray text itself, not at the line break before it.
      const std::string_view valor = n.value();
      const std::size_t brancos = std::min(valor.find_first_not_of(" \t\r\n"), valor.size());
      arquivoInvalido(arquivo, "conteúdo fora do elemento raiz", dados,
                      n.offset_debug() + static_cast<std::ptrdiff_t>(n.type() == pugi::node_pcdata ? brancos : 0));
    }
  }

  auto configuracao = std::make_shared<TVeltoConfiguracao>();
  TVeltoConfiguracaoXML::xmlToObject(doc.document_element(), configuracao);
  return configuracao;
}

void TVeltoConfiguracaoDao::gravar(const IVeltoConfiguracaoPtr& veltoConfiguracao, const fs::path& arquivo) {
  if (!veltoConfiguracao || !veltoConfiguracao->getBancoPadrao())
    throw EConfigError("Nenhum banco foi configurado como padrão");

  pugi::xml_document doc;
  pugi::xml_node declaracao = doc.append_child(pugi::node_declaration);
  declaracao.append_attribute("version") = "1.0";
  declaracao.append_attribute("encoding") = "UTF-8";
  TVeltoConfiguracaoXML::objectToXml(veltoConfiguracao, doc.append_child("configuracao"));

  // The whole document is built in memory before the file is touched.
  std::ostringstream saida;
  // Control characters other than tab, line feed and carriage return cannot be written in XML 1.0 at all,
  // not even as references; other readers of the shared file would reject the whole file.
  doc.save(saida, "  ", pugi::format_indent | pugi::format_skip_control_chars, pugi::encoding_utf8);
  // pugixml writes a carriage return inside a value as it is, and every reader turns it into a line feed.
  // The indentation uses line feeds only, so each carriage return here belongs to a value: keep it as a
  // character reference.
  std::string texto = saida.str();
  for (std::size_t i = texto.find('\r'); i != std::string::npos; i = texto.find('\r', i + 5))
    texto.replace(i, 1, "&#13;");
  // A configuration reached through a symbolic link is replaced where it lives; the link stays a link.
  std::error_code ec;
  fs::path destino = fs::weakly_canonical(arquivo, ec);
  if (ec) destino = arquivo;
  gravarArquivoAtomico(destino, texto);
}

TVeltoConfiguracaoDao::TFileNameOverride::TFileNameOverride(const fs::path& arquivo) {
  std::lock_guard lock(mutexOverride());
  FAnterior = arquivoOverride();
  arquivoOverride() = arquivo;
}

TVeltoConfiguracaoDao::TFileNameOverride::~TFileNameOverride() {
  std::lock_guard lock(mutexOverride());
  arquivoOverride() = FAnterior;
}

}  // namespace velto
