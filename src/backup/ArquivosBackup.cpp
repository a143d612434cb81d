#include "backup/ArquivosBackup.h"

#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "platform/Platform.h"

namespace velto {

namespace fs = std::filesystem;

std::string nomeArquivoBanco(const std::string& banco) {
  size_t corte = banco.find_last_of("/\\:");
  return corte == std::string::npos ? banco : banco.substr(corte + 1);
}

std::string trocarExtensao(const std::string& nome, const std::string& novoFinal) {
  size_t inicioNome = nome.find_last_of(fs::path::preferred_separator == '\\' ? "/\\" : "/");
  inicioNome = inicioNome == std::string::npos ? 0 : inicioNome + 1;
  size_t ponto = nome.rfind('.');
  if (ponto == std::string::npos || ponto < inicioNome) return nome + novoFinal;
  return nome.substr(0, ponto) + novoFinal;
}

std::string carimboTempo(const std::tm& local) {
  char texto[32];
  std::snprintf(texto, sizeof texto, "_%04d%02d%02d_%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min);
  return texto;
}

void excluirArquivo(const fs::path& arquivo) {
  std::error_code ec;
  if (fs::remove(arquivo, ec) || !ec) return;
  if (ec == std::errc::no_such_file_or_directory) return;
  if (platform::isFileInUse(ec)) throw std::runtime_error(ec.message());
}

fs::path localizarPrograma(std::string_view nomeBase, const std::vector<fs::path>& pastas) {
  const std::string arquivo = platform::programFileName(nomeBase);
  if (!pastas.empty()) {
    for (const auto& pasta : pastas) {
      if (platform::isRunnableFile(pasta / arquivo)) return pasta / arquivo;
    }
    return {};
  }
  fs::path aoLado = platform::executableDir() / arquivo;
  if (platform::isRunnableFile(aoLado)) return aoLado;
  return platform::findInSearchPath(arquivo);
}

}  // namespace velto
