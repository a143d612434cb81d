/*
 * Builds one database's backup job by creating the context every step shares and then the steps
 * around that same context. The context is made first, with the reporter chosen from the
 * environment or the options, and each step gets a shared pointer to it. The long constructor only
 * packs its arguments into a TOpcoesJob, with the built-in maintenance credentials and status
 * endpoint, and delegates to the one that takes options.
 */
#include "backup/ProcessBackup.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "config/ConfigDefaults.h"

namespace velto {

namespace {

// An empty string also counts as empty, since all_of holds on no characters; " \t" does too.
bool vazioAposAparar(const std::string& s) {
  // Blanks and control characters both count as nothing.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

IAddLogBackupPtr escolherAddLogBackup(const TOpcoesJob& opcoes, const TAmbienteJob& ambiente) {
  // A reporter supplied by the environment wins over anything the options say.
  if (ambiente.addLogBackup) return ambiente.addLogBackup;
  // With neither a company code nor a CNPJ beyond blanks, reports go to a reporter that posts
  // nothing.
  if (vazioAposAparar(opcoes.codEmpresa) && vazioAposAparar(opcoes.cnpj))
    return std::make_shared<TAddLogBackupNullObject>();
  const TDestinoRelatorios& destino = opcoes.relatorios;
  TAmbienteAddLogBackup ambienteRelatorios;
  ambienteRelatorios.fila = ambiente.filaRelatorios;
  return std::make_shared<TAddLogBackup>(opcoes.codEmpresa, opcoes.cnpj, destino.proxyAtivo, destino.proxyHostName,
                                         destino.proxyUserName, destino.proxyPassword, destino.proxyPort, destino.url,
                                         std::move(ambienteRelatorios));
}

// The reporter is chosen before the options and the environment are moved into the context,
// because choosing it reads both.
TContextoJobPtr criarContexto(ILogPtr aLog, TOpcoesJob opcoes, TAmbienteJob ambiente) {
  IAddLogBackupPtr relatorios = escolherAddLogBackup(opcoes, ambiente);
  return std::make_shared<TContextoJob>(std::move(aLog), std::move(relatorios), std::move(opcoes), std::move(ambiente));
}

}  // namespace

TProcessBackup::TProcessBackup(ILogPtr aLog, std::string host, std::string banco, std::string caminhoBackup,
                               std::string caminhoLog, std::string prefixo, std::string extensao, std::string gbak,
                               std::string gfix, int qtdeDiasBackup, bool compactar, bool restaurar, bool substituir,
                               std::string aCodEmpresa, std::string aCnpj, bool aProxyAtivo, std::string aProxyHostname,
                               std::string aProxyUserName, std::string aProxyPassword, int aProxyPort)
    : TProcessBackup(std::move(aLog), TOpcoesJob{.host = std::move(host),
                                                 .banco = std::move(banco),
                                                 .caminhoBackup = std::move(caminhoBackup),
                                                 .caminhoLog = std::move(caminhoLog),
                                                 .prefixo = std::move(prefixo),
                                                 .extensao = std::move(extensao),
                                                 .gbak = std::move(gbak),
                                                 .gfix = std::move(gfix),
                                                 .qtdeDiasBackup = qtdeDiasBackup,
                                                 .compactar = compactar,
                                                 .restaurar = restaurar,
                                                 .substituir = substituir,
                                                 .manutencao = {std::string(kUsuarioManutencaoPadrao),
                                                                std::string(kSenhaManutencaoPadrao)},
                                                 .codEmpresa = std::move(aCodEmpresa),
                                                 .cnpj = std::move(aCnpj),
                                                 .relatorios = {.url = urlLogBackupPadrao(),
                                                                .proxyAtivo = aProxyAtivo,
                                                                .proxyHostName = std::move(aProxyHostname),
                                                                .proxyUserName = std::move(aProxyUserName),
                                                                .proxyPassword = std::move(aProxyPassword),
                                                                .proxyPort = aProxyPort}}) {}

// Members start in declaration order, so FContexto exists before FOpcoes binds to the context's
// own copy of the options; that reference stays valid while the context lives.
TProcessBackup::TProcessBackup(ILogPtr aLog, TOpcoesJob opcoes, TAmbienteJob ambiente)
    : FContexto(criarContexto(std::move(aLog), std::move(opcoes), std::move(ambiente))),
      FOpcoes(FContexto->opcoes),
      FBackup(FContexto),
      FRestauracao(FContexto),
      FSubstituicao(FContexto),
      FCompactacao(FContexto),
      FCopiaExterna(FContexto),
      FRetencao(FContexto) {}

// Defaulted; members go in reverse order, so the steps are destroyed before the context they
// share.
TProcessBackup::~TProcessBackup() = default;

}  // namespace velto
