#pragma once
// One database's backup job: backup with gbak, optional test restore, optional replacement of the live
// database, optional compression, the optional copy off the server, then retention. Created, run once and
// destroyed by the backup task thread, one database after another. Each step is a unit of its own (Passo…);
// the job only sequences them.

#include <string>

#include "backup/ContextoJob.h"
#include "backup/PassoBackup.h"
#include "backup/PassoCompactacao.h"
#include "backup/PassoCopiaExterna.h"
#include "backup/PassoRestauracao.h"
#include "backup/PassoRetencao.h"
#include "backup/PassoSubstituicao.h"
#include "log/Log.h"

namespace velto {

class TProcessBackup {
 public:
  // As the backup task thread knows the job: reports are posted when a company code or a CNPJ is set. The
  // maintenance user and the status endpoint are the built-in ones, as for a configuration that names none.
  TProcessBackup(ILogPtr aLog, std::string host, std::string banco, std::string caminhoBackup, std::string caminhoLog,
                 std::string prefixo, std::string extensao, std::string gbak, std::string gfix, int qtdeDiasBackup,
                 bool compactar, bool restaurar, bool substituir, std::string aCodEmpresa, std::string aCnpj,
                 bool aProxyAtivo, std::string aProxyHostname, std::string aProxyUserName, std::string aProxyPassword,
                 int aProxyPort);

  // The job of `opcoes` in the surroundings of `ambiente`, which also may choose the reporter.
  TProcessBackup(ILogPtr aLog, TOpcoesJob opcoes, TAmbienteJob ambiente = {});

  TProcessBackup(const TProcessBackup&) = delete;
  TProcessBackup& operator=(const TProcessBackup&) = delete;
  // A job cut short by an error still drops its early archive and takes its restore folder with it.
  ~TProcessBackup();

  void executarTarefa();

  // Repairs what an interrupted pass left for this database: completes or rolls back a cut-off swap and
  // removes staged, restored and half-written files. Logs what it did; never fails.
  void recuperarPasseInterrompido() noexcept;

 private:
  // The steps in the order executarTarefa runs them, each with the lines it logs around itself.
  void executarEtapas();
  bool fazerBackup(std::string& arquivoBackup, std::string& arquivoLog);
  void guardarArquivosDaPassagem(const std::string& arquivoBackup, const std::string& arquivoLog);
  bool testarRestauracao(const std::string& arquivoBackup, std::string& arquivoLog);
  void substituir(const std::string& bancoRestaurado);
  void compactar(const std::string& arquivoBackup, const std::string& arquivoLog);

  TContextoJobPtr FContexto;
  const TOpcoesJob& FOpcoes;
  // Destroyed in reverse: the early archive is dropped before the restore folder goes.
  TPassoBackup FBackup;
  TPassoRestauracao FRestauracao;
  TPassoSubstituicao FSubstituicao;
  TPassoCompactacao FCompactacao;
  TPassoCopiaExterna FCopiaExterna;
  TPassoRetencao FRetencao;
};

}  // namespace velto
