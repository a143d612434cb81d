#include "config/VeltoConfiguracaoDao.h"

#include <mutex>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

#include "config/ConfigDefaults.h"
#include "config/ConfigError.h"
#include "config/DocumentoXml.h"
#include "config/VeltoConfiguracaoXML.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "util/ArquivoAtomico.h"
#include "util/PastaDoExecutavel.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

const fs::path& arquivoDoServico() {
  static const fs::path arquivo = pastaDoExecutavel() / platform::pathFromUtf8(kNomeArquivoConfiguracao);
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

std::string nomeDoTipo(fs::file_type tipo) {
  switch (tipo) {
    case fs::file_type::directory: return "pasta";
    case fs::file_type::fifo: return "FIFO";
    case fs::file_type::character: return "dispositivo de caracteres";
    case fs::file_type::block: return "dispositivo de blocos";
    case fs::file_type::socket: return "socket";
    default: return "tipo desconhecido";
  }
}

// Only a regular file of bounded size is read: a FIFO would block the caller (the service before its first
// log line, the watcher for good) and a device such as /dev/zero would never end.
std::string lerArquivo(const fs::path& arquivo) {
  std::error_code ec;
  platform::TRegularFileRead lido = platform::readRegularFile(arquivo, kTamanhoMaximoConfiguracao, ec);
  if (ec)
    throw EXmlError("Não foi possível ler o arquivo " + platform::utf8FromPath(arquivo) + ": " +
                    platform::errorMessage(ec));
  if (lido.type != fs::file_type::regular)
    TDocumentoXml::arquivoInvalido(arquivo, "não é um arquivo comum (" + nomeDoTipo(lido.type) + ")");
  if (lido.tooLarge)
    TDocumentoXml::arquivoInvalido(
        arquivo, "maior que o limite de " + std::to_string(kTamanhoMaximoConfiguracao / (1024 * 1024)) + " MiB");
  return std::move(lido.content);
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
  const fs::file_type tipo = fs::status(arquivo, ec).type();
  if (tipo == fs::file_type::not_found) return nullptr;
  // Anything but a regular file is refused before it is opened; the read judges the opened file again.
  if (!ec && tipo != fs::file_type::regular)
    TDocumentoXml::arquivoInvalido(arquivo, "não é um arquivo comum (" + nomeDoTipo(tipo) + ")");
  pugi::xml_document doc;
  TDocumentoXml::carregar(doc, lerArquivo(arquivo), arquivo);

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
  // Other programs of the suite share the file, possibly under another user: it keeps who may read it.
  try {
    gravarArquivoAtomico(destino, texto, platform::TReplacedFileAccess::keepReplaced);
  } catch (const EGravacaoArquivo& e) {
    throw EXmlError(e.what());
  }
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
