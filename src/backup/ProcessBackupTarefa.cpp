// The order of one database's backup job: backup, optional test restore and replacement, optional
// compression, the optional copy off the server, then retention. Every step logs and reports itself;
// this file only sequences them.

#include <algorithm>
#include <exception>
#include <string>

#include "backup/ArquivosBackup.h"
#include "backup/ProcessBackup.h"
#include "platform/Platform.h"

namespace velto {

void TProcessBackup::executarTarefa() {
  FLog->info("Banco: " + especificacaoBanco());
  recuperarPasseInterrompido();
  try {
    executarEtapas();
  } catch (...) {
    // The closing line is written once whatever happened; errors still leave the job after it.
    FLog->info("Finalizado processo do banco: " + especificacaoBanco());
    throw;
  }
  FLog->info("Finalizado processo do banco: " + especificacaoBanco());
}

void TProcessBackup::executarEtapas() {
  std::string arquivoBackup;
  std::string arquivoLog;  // the latest tool log: the restore's after a test restore

  // Watching starts before the backup, so that a write the backup misses is seen at the swap. Names that
  // fail the backup at once need no watching.
  if (Frestaurar && Fsubstituir && nomesInvalidos().empty()) abrirVigia();
  if (!fazerBackup(arquivoBackup, arquivoLog)) return;
  // Retention at the end of this job (and of the later jobs of the pass) must never take these for old.
  TArquivosDaPassagem& daPassagem = *FAmbiente.arquivosDaPassagem;
  daPassagem.insert(daPassagem.end(), {platform::pathFromUtf8(arquivoBackup),
                                       platform::pathFromUtf8(trocarExtensao(arquivoBackup, ".zip")),
                                       platform::pathFromUtf8(arquivoLog)});
  // The test restore and the compression both only read the finished backup: two workers at once.
  if (Frestaurar && Fcompactar && compactacaoInterna()) anteciparCompactacao(arquivoBackup);
  if (Frestaurar && !testarRestauracao(arquivoBackup, arquivoLog)) {
    descartarCompactacaoAntecipada();
    return;
  }
  daPassagem.push_back(platform::pathFromUtf8(arquivoLog));
  if (Fcompactar) compactar(arquivoBackup, arquivoLog);
  copiarParaArmazenamentoExterno(FAmbiente.copiaExterna,
                                 platform::pathFromUtf8(Fcompactar ? trocarExtensao(arquivoBackup, ".zip") : arquivoBackup),
                                 *FLog, *FAddLogBackup, especificacaoBanco());
  verificarBackupsAntigos();
}

bool TProcessBackup::fazerBackup(std::string& arquivoBackup, std::string& arquivoLog) {
  FLog->info("Executando backup");
  std::string motivo;
  if (!executarBackup(arquivoBackup, arquivoLog, &motivo)) {
    FLog->error("Falha no Backup");
    FLog->error("Erro: " + motivo);
    return false;
  }
  FLog->info("Backup finalizado");
  return true;
}

bool TProcessBackup::testarRestauracao(const std::string& arquivoBackup, std::string& arquivoLog) {
  FLog->info("Restaurando backup");
  std::string bancoRestaurado;
  std::string motivo;
  if (!restaurarBackup(arquivoBackup, bancoRestaurado, arquivoLog, &motivo)) {
    FLog->error("Falha na restauração");
    FLog->error("Erro: " + motivo);
    return false;
  }
  FLog->info("Restauração concluída");
  if (Fsubstituir) substituir(bancoRestaurado);
  excluirArquivo(platform::pathFromUtf8(bancoRestaurado));
  removerPastaRestauracao();
  return true;
}

void TProcessBackup::substituir(const std::string& bancoRestaurado) {
  FLog->info("Substituindo Banco");
  try {
    substituirBanco(bancoRestaurado);
    FLog->info("Substituição concluída");
  } catch (const std::exception& e) {
    // A failed replacement leaves the live database in place; the backup itself is still good.
    FLog->error(std::string("Falha ao substituir: ") + e.what());
  }
}

void TProcessBackup::recuperarPasseInterrompido() noexcept {
  try {
    recuperarSubstituicaoInterrompida();
    // The clean-up finds leftovers by the prefix and extension, which must then be names, not patterns.
    if (!nomesInvalidos().empty()) return;
    limparRestauracoesInterrompidas();
    limparBackupsParciais();
  } catch (const std::exception& e) {
    // The job goes on; the next start tries again.
    try {
      FLog->error("Falha ao recuperar um processo interrompido: " + std::string(e.what()));
    } catch (...) {
    }
  } catch (...) {
  }
}

void TProcessBackup::compactar(const std::string& arquivoBackup, const std::string& arquivoLog) {
  FLog->info("Compactando backup");
  compactarBackup(arquivoBackup, arquivoLog);
  FLog->info("Compactação concluída");
  verificarLogProcesso(arquivoLog);
  excluirArquivo(platform::pathFromUtf8(arquivoBackup));
  excluirArquivo(platform::pathFromUtf8(arquivoLog));
}

std::string TProcessBackup::nomesInvalidos() const {
  const auto invalido = [](const std::string& valor) {
    if (valor.find("..") != std::string::npos) return true;
    return std::any_of(valor.begin(), valor.end(), [](char c) {
      const auto u = static_cast<unsigned char>(c);
      return c == '/' || c == '\\' || c == '*' || c == '?' || u < 0x20 || u == 0x7F;
    });
  };
  const std::string regra = ": não pode conter separador de pasta, curinga, caractere de controle nem \"..\"";
  if (invalido(Fprefixo)) return "Prefixo de backup inválido \"" + Fprefixo + "\"" + regra;
  if (invalido(Fextensao)) return "Extensão de backup inválida \"" + Fextensao + "\"" + regra;
  return "";
}

}  // namespace velto
