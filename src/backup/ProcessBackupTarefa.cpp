// The order of one database's backup job: backup, optional test restore and replacement, optional
// compression, the optional copy off the server, then retention. Every step logs and reports itself;
// this file only sequences them.

#include <exception>
#include <string>

#include "backup/ArquivosBackup.h"
#include "backup/ProcessBackup.h"
#include "platform/TextoSistema.h"

namespace velto {

void TProcessBackup::executarTarefa() {
  FContexto->log->info("Banco: " + FContexto->especificacaoBanco());
  recuperarPasseInterrompido();
  try {
    executarEtapas();
  } catch (...) {
    // The closing line is written once whatever happened; errors still leave the job after it.
    FContexto->log->info("Finalizado processo do banco: " + FContexto->especificacaoBanco());
    throw;
  }
  FContexto->log->info("Finalizado processo do banco: " + FContexto->especificacaoBanco());
}

void TProcessBackup::executarEtapas() {
  std::string arquivoBackup;
  std::string arquivoLog;  // the latest tool log: the restore's after a test restore

  // Watching starts before the backup, so that a write the backup misses is seen at the swap. Names that
  // fail the backup at once need no watching.
  if (FOpcoes.restaurar && FOpcoes.substituir && FContexto->nomesInvalidos().empty()) FSubstituicao.abrirVigia();
  if (!fazerBackup(arquivoBackup, arquivoLog)) return;
  guardarArquivosDaPassagem(arquivoBackup, arquivoLog);
  // The test restore and the compression both only read the finished backup: two workers at once.
  if (FOpcoes.restaurar && FOpcoes.compactar && FCompactacao.interna()) FCompactacao.antecipar(arquivoBackup);
  if (FOpcoes.restaurar && !testarRestauracao(arquivoBackup, arquivoLog)) {
    FCompactacao.descartarAntecipada();
    return;
  }
  FContexto->ambiente.arquivosDaPassagem->push_back(platform::pathFromUtf8(arquivoLog));
  if (FOpcoes.compactar) compactar(arquivoBackup, arquivoLog);
  // A failed copy leaves the local file and the rest of the job as they are.
  FCopiaExterna.executar(
      platform::pathFromUtf8(FOpcoes.compactar ? trocarExtensao(arquivoBackup, ".zip") : arquivoBackup));
  FRetencao.executar();
}

void TProcessBackup::guardarArquivosDaPassagem(const std::string& arquivoBackup, const std::string& arquivoLog) {
  // Retention at the end of this job (and of the later jobs of the pass) must never take these for old.
  TArquivosDaPassagem& daPassagem = *FContexto->ambiente.arquivosDaPassagem;
  daPassagem.insert(daPassagem.end(), {platform::pathFromUtf8(arquivoBackup),
                                       platform::pathFromUtf8(trocarExtensao(arquivoBackup, ".zip")),
                                       platform::pathFromUtf8(arquivoLog)});
}

bool TProcessBackup::fazerBackup(std::string& arquivoBackup, std::string& arquivoLog) {
  FContexto->log->info("Executando backup");
  std::string motivo;
  if (!FBackup.executar(arquivoBackup, arquivoLog, &motivo)) {
    FContexto->log->error("Falha no Backup");
    FContexto->log->error("Erro: " + motivo);
    return false;
  }
  FContexto->log->info("Backup finalizado");
  return true;
}

bool TProcessBackup::testarRestauracao(const std::string& arquivoBackup, std::string& arquivoLog) {
  FContexto->log->info("Restaurando backup");
  std::string bancoRestaurado;
  std::string motivo;
  if (!FRestauracao.executar(arquivoBackup, bancoRestaurado, arquivoLog, &motivo, FSubstituicao.donoVigiado())) {
    FContexto->log->error("Falha na restauração");
    FContexto->log->error("Erro: " + motivo);
    return false;
  }
  FContexto->log->info("Restauração concluída");
  if (FOpcoes.substituir) substituir(bancoRestaurado);
  excluirArquivo(platform::pathFromUtf8(bancoRestaurado));
  FRestauracao.removerPasta();
  return true;
}

void TProcessBackup::substituir(const std::string& bancoRestaurado) {
  FContexto->log->info("Substituindo Banco");
  try {
    FSubstituicao.executar(bancoRestaurado, &FRestauracao);
    FContexto->log->info("Substituição concluída");
  } catch (const std::exception& e) {
    // A failed replacement leaves the live database in place; the backup itself is still good.
    FContexto->log->error(std::string("Falha ao substituir: ") + e.what());
  }
}

void TProcessBackup::recuperarPasseInterrompido() noexcept {
  try {
    FSubstituicao.recuperarSubstituicaoInterrompida();
    // The clean-up finds leftovers by the prefix and extension, which must then be names, not patterns.
    if (!FContexto->nomesInvalidos().empty()) return;
    FRestauracao.limparRestauracoesInterrompidas();
    FRetencao.limparBackupsParciais();
  } catch (const std::exception& e) {
    // The job goes on; the next start tries again.
    try {
      FContexto->log->error("Falha ao recuperar um processo interrompido: " + std::string(e.what()));
    } catch (...) {
    }
  } catch (...) {
  }
}

void TProcessBackup::compactar(const std::string& arquivoBackup, const std::string& arquivoLog) {
  FContexto->log->info("Compactando backup");
  FCompactacao.executar(arquivoBackup, arquivoLog);
  FContexto->log->info("Compactação concluída");
  FContexto->ferramentas.verificarLogProcesso(arquivoLog);
  excluirArquivo(platform::pathFromUtf8(arquivoBackup));
  excluirArquivo(platform::pathFromUtf8(arquivoLog));
}

}  // namespace velto
