/*
 * Turns a failed atomic replace into an EGravacaoArquivo that names the file and gives a readable
 * reason. The replace itself is left to the platform layer.
 */
#include "util/ArquivoAtomico.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"

#include <string>
#include <system_error>

namespace velto {

void gravarArquivoAtomico(const std::filesystem::path& arquivo, std::string_view conteudo,
                          platform::TReplacedFileAccess acesso) {
  std::error_code ec;
  platform::replaceFileAtomically(arquivo, conteudo, ec, acesso);
  if (!ec) return;
  std::string motivo = platform::errorMessage(ec);
  // With keepReplaced, a refusal to keep owner and group gets a reason that says so, with the
  // system's own message after it.
  if (acesso == platform::TReplacedFileAccess::keepReplaced && ec == std::errc::operation_not_permitted)
    motivo = "o dono e o grupo do arquivo não podem ser mantidos por este usuário (" + motivo + ")";
  throw EGravacaoArquivo("Não foi possível gravar o arquivo " + platform::utf8FromPath(arquivo) + ": " + motivo);
}

}  // namespace velto
