#include "backup/PassoCopiaExterna.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "platform/Platform.h"

namespace velto {

TPassoCopiaExterna::TPassoCopiaExterna(TContextoJobPtr aContexto) : FContexto(std::move(aContexto)) {}

bool TPassoCopiaExterna::ativa() const { return FContexto->ambiente.copiaExterna != nullptr; }

bool TPassoCopiaExterna::executar(const std::filesystem::path& arquivo) noexcept {
  if (!ativa()) return false;
  try {
    const TConfiguracaoCopiaExterna& c = *FContexto->ambiente.copiaExterna;
    ILog& log = *FContexto->log;
    const std::string nome = platform::utf8FromPath(arquivo.filename());
    const std::string chave = chaveObjetoCopia(c.prefixo, c.cnpj, nome);
    log.info("Copiando para o armazenamento externo");
    FContexto->relatar("COPIA_START", "Copiando para o armazenamento externo: ");
    std::string motivo;
    try {
      std::optional<std::chrono::system_clock::time_point> bloqueioAte;
      if (c.diasBloqueio > 0) {
        const auto agora = c.relogio ? c.relogio() : std::chrono::system_clock::now();
        bloqueioAte = agora + std::chrono::days(c.diasBloqueio);
      }
      TClienteS3 cliente(c.destino, c.ambiente);
      const TEnvioS3 envio = cliente.enviarArquivo(arquivo, chave, bloqueioAte);
      log.info("Cópia externa concluída: " + c.destino.bucket + "/" + chave +
               (envio.multipart ? " (" + std::to_string(envio.partes) + " partes)" : ""));
      FContexto->relatar("COPIA_SUCCESS", "Cópia externa concluída: ");
      return true;
    } catch (const std::exception& e) {
      motivo = e.what();
    }
    log.error("Falha na cópia externa");
    log.error("Erro: " + motivo);
    FContexto->relatar("COPIA_FAIL", "Falha na cópia externa: ");
  } catch (...) {
  }
  return false;
}

}  // namespace velto
