/*
 * Turns a failed atomic replacement by the platform layer into an EXmlError that names the file
 * and gives the system's message.
 */
#include "config/ArquivoAtomico.h"

#include <string>
#include <system_error>

#include "config/ConfigError.h"
#include "platform/Platform.h"

namespace velto {

void gravarArquivoAtomico(const std::filesystem::path& arquivo, std::string_view conteudo) {
  std::error_code ec;
  platform::replaceFileAtomically(arquivo, conteudo, ec);
  if (ec)
    throw EXmlError("Não foi possível gravar o arquivo " + platform::utf8FromPath(arquivo) + ": " + platform::errorMessage(ec));
}

}  // namespace velto
