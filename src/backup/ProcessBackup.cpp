#include "backup/ProcessBackup.h"

#include "backup/VigiaBanco.h"

#include <algorithm>
#include <utility>

namespace velto {

namespace {

bool vazioAposAparar(const std::string& s) {
  // Blanks and control characters both count as nothing.
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c <= ' '; });
}

IAddLogBackupPtr escolherAddLogBackup(const std::string& codEmpresa, const std::string& cnpj, bool proxyAtivo,
                                      const std::string& proxyHost, const std::string& proxyUser,
                                      const std::string& proxyPassword, int proxyPort, const std::string& url,
                                      std::shared_ptr<TFilaRelatorios> fila) {
  if (vazioAposAparar(codEmpresa) && vazioAposAparar(cnpj)) return std::make_shared<TAddLogBackupNullObject>();
  TAmbienteAddLogBackup ambiente;
  ambiente.fila = std::move(fila);
  return std::make_shared<TAddLogBackup>(codEmpresa, cnpj, proxyAtivo, proxyHost, proxyUser, proxyPassword, proxyPort,
                                         url, std::move(ambiente));
}

}  // namespace

TProcessBackup::TProcessBackup(ILogPtr aLog, std::string host, std::string banco, std::string caminhoBackup,
                               std::string caminhoLog, std::string prefixo, std::string extensao, std::string gbak,
                               std::string gfix, int qtdeDiasBackup, bool compactar, bool restaurar, bool substituir,
                               std::string aCodEmpresa, std::string aCnpj, bool aProxyAtivo,
                               std::string aProxyHostname, std::string aProxyUserName, std::string aProxyPassword,
                               int aProxyPort, TCredenciaisManutencao manutencao, std::string urlLogBackup,
                               TAmbienteJob ambiente)
    : TProcessBackup(std::move(aLog),
                     escolherAddLogBackup(aCodEmpresa, aCnpj, aProxyAtivo, aProxyHostname, aProxyUserName,
                                          aProxyPassword, aProxyPort, urlLogBackup, ambiente.filaRelatorios),
                     std::move(host), std::move(banco), std::move(caminhoBackup), std::move(caminhoLog),
                     std::move(prefixo), std::move(extensao), std::move(gbak), std::move(gfix), qtdeDiasBackup,
                     // A copy: the reporter above reads the queue from the same argument, in no fixed order.
                     compactar, restaurar, substituir, std::move(manutencao), TAmbienteJob(ambiente)) {}

TProcessBackup::TProcessBackup(ILogPtr aLog, std::string host, std::string banco, std::string caminhoBackup,
                               std::string caminhoLog, std::string prefixo, std::string extensao, std::string gbak,
                               std::string gfix, int qtdeDiasBackup, bool compactar, bool restaurar, bool substituir,
                               TCredenciaisManutencao manutencao, TAmbienteJob ambiente)
    : TProcessBackup(std::move(aLog), std::make_shared<TAddLogBackupNullObject>(), std::move(host), std::move(banco),
                     std::move(caminhoBackup), std::move(caminhoLog), std::move(prefixo), std::move(extensao),
                     std::move(gbak), std::move(gfix), qtdeDiasBackup, compactar, restaurar, substituir,
                     std::move(manutencao), std::move(ambiente)) {}

TProcessBackup::TProcessBackup(ILogPtr aLog, IAddLogBackupPtr aAddLogBackup, std::string host, std::string banco,
                               std::string caminhoBackup, std::string caminhoLog, std::string prefixo,
                               std::string extensao, std::string gbak, std::string gfix, int qtdeDiasBackup,
                               bool compactar, bool restaurar, bool substituir, TCredenciaisManutencao manutencao,
                               TAmbienteJob ambiente)
    : Fhost(std::move(host)),
      Fbanco(std::move(banco)),
      FcaminhoBackup(std::move(caminhoBackup)),
      FcaminhoLog(std::move(caminhoLog)),
      Fprefixo(std::move(prefixo)),
      Fextensao(std::move(extensao)),
      Fgbak(std::move(gbak)),
      Fgfix(std::move(gfix)),
      Fcompactar(compactar),
      Frestaurar(restaurar),
      Fsubstituir(substituir),
      FQtdeDiasBackup(qtdeDiasBackup),
      FManutencao(std::move(manutencao)),
      FAmbiente(std::move(ambiente)),
      FLog(aLog ? std::move(aLog) : std::make_shared<TLogNull>()),
      FAddLogBackup(aAddLogBackup ? std::move(aAddLogBackup) : std::make_shared<TAddLogBackupNullObject>()) {
  if (!FAmbiente.arquivosDaPassagem) FAmbiente.arquivosDaPassagem = std::make_shared<TArquivosDaPassagem>();
}

// A job cut short by an error still takes its restore folder with it.
TProcessBackup::~TProcessBackup() {
  descartarCompactacaoAntecipada();
  removerPastaRestauracao();
}

std::string TProcessBackup::especificacaoBanco() const { return Fhost + ":" + Fbanco; }

}  // namespace velto
