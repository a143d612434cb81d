#include "backup/CopiaExterna.h"

#include <exception>
#include <optional>

#include "platform/Platform.h"

namespace velto {

bool copiarParaArmazenamentoExterno(const TConfiguracaoCopiaExternaPtr& configuracao,
                                    const std::filesystem::path& arquivo, ILog& log, IAddLogBackup& relatorios,
                                    const std::string& especificacaoBanco) noexcept {
  if (!configuracao) return false;
  try {
    const TConfiguracaoCopiaExterna& c = *configuracao;
    const std::string nome = platform::utf8FromPath(arquivo.filename());
    const std::string chave = chaveObjetoCopia(c.prefixo, c.cnpj, nome);
    log.info("Copiando para o armazenamento externo");
    relatorios.add("COPIA_START", "Copiando para o armazenamento externo: " + especificacaoBanco);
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
      relatorios.add("COPIA_SUCCESS", "Cópia externa concluída: " + especificacaoBanco);
      return true;
    } catch (const std::exception& e) {
      motivo = e.what();
    }
    log.error("Falha na cópia externa");
    log.error("Erro: " + motivo);
    relatorios.add("COPIA_FAIL", "Falha na cópia externa: " + especificacaoBanco);
  } catch (...) {
  }
  return false;
}

}  // namespace velto
