#include "backup/ArquivosBackup.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "platform/Arquivos.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"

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
  return fmt::format("_{:04}{:02}{:02}_{:02}{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                     local.tm_hour, local.tm_min);
}

void excluirArquivo(const fs::path& arquivo) {
  std::error_code ec;
  if (fs::remove(arquivo, ec) || !ec) return;
  if (ec == std::errc::no_such_file_or_directory) return;
  if (platform::isFileInUse(ec)) throw std::runtime_error(platform::errorMessage(ec));
}

namespace {

// The first `n` bytes of a regular file (fewer when it is shorter), read with others free to read, write and
// rename it: the replacement reads the live file's header while it holds that file, which on Windows a
// plain open that does not share deletion could not.
std::string inicioDoArquivo(const fs::path& arquivo, std::size_t n) {
  struct TLido {};
  std::string inicio;
  std::error_code ec;
  try {
    platform::streamRegularFile(
        arquivo,
        [&](std::string_view bloco) {
          inicio.append(bloco.substr(0, n - inicio.size()));
          if (inicio.size() >= n) throw TLido{};
        },
        ec);
  } catch (const TLido&) {
  }
  return inicio;
}

}  // namespace

bool ehBancoFirebird(const fs::path& arquivo) {
  // Header page: page type at byte 0; page size and on-disk structure version as native 16-bit words at
  // bytes 16 and 18; Firebird's versions carry the top bit.
  unsigned char cabecalho[20];
  const std::string inicio = inicioDoArquivo(arquivo, sizeof cabecalho);
  if (inicio.size() < sizeof cabecalho) return false;
  std::memcpy(cabecalho, inicio.data(), sizeof cabecalho);
  std::uint16_t tamanhoPagina = 0, versao = 0;
  std::memcpy(&tamanhoPagina, cabecalho + 16, sizeof tamanhoPagina);
  std::memcpy(&versao, cabecalho + 18, sizeof versao);
  const bool tamanhoValido =
      tamanhoPagina >= 1024 && tamanhoPagina <= 32768 && (tamanhoPagina & (tamanhoPagina - 1)) == 0;
  return cabecalho[0] == 1 && tamanhoValido && (versao & 0x8000) != 0;
}

std::optional<std::uint32_t> proximaTransacaoNoCabecalho(const fs::path& arquivo) {
  if (!ehBancoFirebird(arquivo)) return std::nullopt;
  // Header page: the next transaction number follows the page size, the version, the page count, the next
  // header page and the oldest and oldest active transactions, at byte 36.
  unsigned char cabecalho[40];
  const std::string inicio = inicioDoArquivo(arquivo, sizeof cabecalho);
  if (inicio.size() < sizeof cabecalho) return std::nullopt;
  std::memcpy(cabecalho, inicio.data(), sizeof cabecalho);
  std::uint32_t proxima = 0;
  std::memcpy(&proxima, cabecalho + 36, sizeof proxima);
  return proxima;
}

fs::path localizarPrograma(std::string_view nomeBase, const std::vector<fs::path>& pastas) {
  const fs::path arquivo = platform::pathFromUtf8(platform::programFileName(nomeBase));
  if (!pastas.empty()) {
    for (const auto& pasta : pastas) {
      if (platform::isRunnableFile(pasta / arquivo)) return pasta / arquivo;
    }
    return {};
  }
  fs::path aoLado = platform::executableDir() / arquivo;
  if (platform::isRunnableFile(aoLado)) return aoLado;
  return platform::findInSearchPath(platform::programFileName(nomeBase));
}

fs::path localizarIsql(const fs::path& gbak) {
  for (const char* nome : {"isql-fb", "isql"}) {
    const fs::path candidato = gbak.parent_path() / platform::pathFromUtf8(platform::programFileName(nome));
    if (platform::isRunnableFile(candidato)) return candidato;
  }
  return platform::findInSearchPath(platform::programFileName("isql-fb"));
}

}  // namespace velto
