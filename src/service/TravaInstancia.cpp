/*
 * Implements the instance lock and the pass lock as two lock files beside the configuration file,
 * each taken through platform::TFileLock without waiting. When another process holds a lock, the
 * holder's process id is read back from the lock file so that messages can name it. That read goes
 * only through a regular file of at most 64 bytes.
 */
#include "service/TravaInstancia.h"

#include <string>
#include <string_view>
#include <system_error>

#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "util/Texto.h"

namespace velto {

namespace {

// The process id that the holder wrote into the lock file; empty when it cannot be read (yet). Read only
// from a small regular file: a FIFO put in its place would hold the reader for good.
std::string processoDono(const std::filesystem::path& arquivo) {
  std::error_code ec;
  const platform::TRegularFileRead lido = platform::readRegularFile(arquivo, 64, ec);
  // A read error, a file that is not regular, or oversized content gives an empty id, which
  // callers take as no holder named.
  if (ec || lido.type != std::filesystem::file_type::regular || lido.tooLarge) return {};
  const std::string_view conteudo = lido.content;
  // Only the first line counts, trimmed, so "1234\r\n" gives "1234" and an empty file gives "".
  return std::string(texto::trim(conteudo.substr(0, conteudo.find_first_of("\r\n"))));
}

}  // namespace

std::filesystem::path TTravaInstancia::arquivoTrava(const std::filesystem::path& arquivoConfiguracao) {
  return arquivoConfiguracao.parent_path() / "VeltoBackupTool.lock";
}

TTravaInstancia::TTravaInstancia(const std::filesystem::path& arquivoConfiguracao) {
  const std::filesystem::path arquivo = arquivoTrava(arquivoConfiguracao);
  try {
    // A file that cannot be created or opened is rethrown naming the file; a lock held elsewhere
    // comes back empty instead.
    FTrava = platform::TFileLock::tryLock(arquivo);
  } catch (const std::exception& e) {
    throw std::runtime_error("Não foi possível criar a trava de instância " + platform::utf8FromPath(arquivo) + ": " +
                             e.what());
  }
  // On success the lock stays held in FTrava for the object's lifetime.
  if (FTrava) return;
  const std::string dono = processoDono(arquivo);
  throw ETravaOcupada("Outra instância do Velto Backup Tool já está em execução para a configuração " +
                      platform::utf8FromPath(arquivoConfiguracao) + (dono.empty() ? "" : " (processo " + dono + ")") +
                      "; esta não será iniciada. Trava: " + platform::utf8FromPath(arquivo));
}

std::filesystem::path TTravaPassagem::arquivoTrava(const std::filesystem::path& arquivoConfiguracao) {
  return arquivoConfiguracao.parent_path() / "VeltoBackupPassagem.lock";
}

std::unique_ptr<TTravaPassagem> TTravaPassagem::tentar(const std::filesystem::path& arquivoConfiguracao) {
  const std::filesystem::path arquivo = arquivoTrava(arquivoConfiguracao);
  std::unique_ptr<platform::TFileLock> trava;
  try {
    trava = platform::TFileLock::tryLock(arquivo);
  } catch (const std::exception& e) {
    throw std::runtime_error("Não foi possível usar a trava de passagem " + platform::utf8FromPath(arquivo) + ": " +
                             e.what());
  }
  // Held by another process gives an empty result rather than an exception, so callers can report
  // it and go on.
  if (!trava) return nullptr;
  return std::make_unique<TTravaPassagem>(std::move(trava));
}

std::string TTravaPassagem::ocupadaPor(const std::filesystem::path& arquivoConfiguracao) {
  const std::string dono = processoDono(arquivoTrava(arquivoConfiguracao));
  return dono.empty() ? std::string() : "processo " + dono;
}

std::optional<bool> TTravaPassagem::emUso(const std::filesystem::path& arquivoConfiguracao) {
  return platform::TFileLock::isHeld(arquivoTrava(arquivoConfiguracao));
}

}  // namespace velto
