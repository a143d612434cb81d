#include "service/ExecutarTarefa.h"

#include <utility>

#include "backup/ArquivosBackup.h"
#include "config/ConfigDefaults.h"
#include "config/TextoUtil.h"
#include "platform/Platform.h"
#include "service/ExecutandoTarefa.h"

namespace velto {

namespace {

// Passes every line on to the service log and tells the service manager about it, so that the status
// shows the database and the step a long pass is at.
class TLogStatus final : public ILog {
 public:
  TLogStatus(ILogPtr aLog, std::function<void(const std::string&)> aStatus, std::string aPrefixo)
      : FLog(std::move(aLog)), FStatus(std::move(aStatus)), FPrefixo(std::move(aPrefixo)) {}
  void info(const std::string& msg) override {
    FLog->info(msg);
    FStatus(FPrefixo + msg);
  }
  void error(const std::string& msg) override {
    FLog->error(msg);
    FStatus(FPrefixo + msg);
  }

 private:
  ILogPtr FLog;
  std::function<void(const std::string&)> FStatus;
  std::string FPrefixo;
};

std::string localizar(std::string_view nome) {
  const std::filesystem::path achado = localizarPrograma(nome);
  // Nowhere: the job's own run of the tool fails and reports it.
  if (achado.empty()) return platform::utf8FromPath(platform::executableDir() / platform::pathFromUtf8(platform::programFileName(nome)));
  return platform::utf8FromPath(achado);
}

}  // namespace

TConfiguracaoCopiaExternaPtr configuracaoCopiaExterna(const IVeltoConfiguracao& configuracao,
                                                      const TInterrupcaoPtr& interrupcao) {
  const auto conf = configuracao.getVeltoBackupToolConf();
  const IVeltoCopiaExternaConfPtr secao = conf ? conf->getCopiaExterna() : nullptr;
  if (!secao || !secao->getativo()) return nullptr;
  auto c = std::make_shared<TConfiguracaoCopiaExterna>();
  c->destino.url = std::string(texto::trim(secao->geturl()));
  c->destino.regiao = std::string(texto::trim(secao->getregiao()));
  c->destino.bucket = std::string(texto::trim(secao->getbucket()));
  c->destino.chaveAcesso = std::string(texto::trim(secao->getchaveAcesso()));
  c->destino.chaveSecreta = secao->getchaveSecreta();
  c->destino.enderecoVirtual = texto::trim(secao->getestiloEndereco()) == "virtual";
  if (const auto proxy = configuracao.getVeltoProxyConfig(); proxy && proxy->getativo()) {
    c->destino.proxyAtivo = true;
    c->destino.proxyHostName = proxy->gethostname();
    c->destino.proxyUserName = proxy->getusername();
    c->destino.proxyPassword = proxy->getpassword();
    c->destino.proxyPort = proxy->getport();
  }
  c->prefixo = secao->getprefixo();
  c->cnpj = configuracao.getCnpjEmpresa();
  c->diasBloqueio = secao->getdiasBloqueio();
  c->ambiente.interrupcao = interrupcao;
  return c;
}

void executarProcessBackup(const TParametrosJob& p) {
  TAmbienteJob ambiente;
  if (p.arquivosDaPassagem) ambiente.arquivosDaPassagem = p.arquivosDaPassagem;
  ambiente.limiteFerramenta = p.limiteFerramenta;
  ambiente.compressaoMenor = p.compressaoMenor;
  ambiente.interrupcao = p.interrupcao;
  ambiente.filaRelatorios = p.filaRelatorios;
  ambiente.saidaFerramenta = p.saidaFerramenta;
  ambiente.copiaExterna = p.copiaExterna;
  TProcessBackup job(p.aLog, p.host, p.banco, p.caminhoBackup, p.caminhoLog, p.prefixo, p.extensao, p.gbak, p.gfix,
                     p.qtdeDiasBackup, p.compactar, p.restaurar, p.substituir, p.aCodEmpresa, p.aCnpj, p.aProxyAtivo,
                     p.aProxyHostname, p.aProxyUserName, p.aProxyPassword, p.aProxyPort, p.manutencao,
                     p.urlLogBackup, std::move(ambiente));
  job.executarTarefa();
}

void recuperarProcessosInterrompidos(const IVeltoConfiguracaoPtr& aConfiguracao, const ILogPtr& aLog) {
  if (!aConfiguracao) return;
  const auto conf = aConfiguracao->getVeltoBackupToolConf();
  for (const auto& banco : aConfiguracao->getBancos()) {
    TProcessBackup job(aLog, banco->getHostName(), banco->getDataBase(),
                       platform::utf8FromPath(pastaConfigurada(conf->getCaminho())),
                       platform::utf8FromPath(pastaConfigurada(conf->getCaminhoLog())), conf->getPrefixo(),
                       conf->getExtensao(), "", "", conf->getQuantidade(), false, false, false,
                       {conf->getUsuarioManutencao(), conf->getSenhaManutencao()});
    job.recuperarPasseInterrompido();
  }
}

TProgramasJob localizarProgramasJob() { return {localizar("gbak"), localizar("gfix")}; }

TExecutarTarefa::TExecutarTarefa(IVeltoConfiguracaoPtr aConfiguracao, IVeltoBackupToolHorarioPtr aHorario,
                                 ILogPtr aLog, TFabricaJob aFabrica, TLocalizadorProgramas aLocalizador,
                                 std::function<void(const std::string&)> aStatus,
                                 std::shared_ptr<TFilaRelatorios> aFilaRelatorios,
                                 std::shared_ptr<TAcompanhamentoPassagem> aAcompanhamento)
    : FConfiguracao(std::move(aConfiguracao)),
      FLog(std::move(aLog)),
      Fhorario(std::move(aHorario)),
      FFabrica(std::move(aFabrica)),
      FLocalizador(std::move(aLocalizador)),
      FStatus(std::move(aStatus)),
      FFilaRelatorios(std::move(aFilaRelatorios)),
      FAcompanhamento(std::move(aAcompanhamento)) {}

TExecutarTarefa::~TExecutarTarefa() {
  if (FThread.joinable()) FThread.join();
}

void TExecutarTarefa::iniciar(std::function<void()> aoTerminar) {
  FAoTerminar = std::move(aoTerminar);
  // Raised before the thread exists, so no stop and no reload slips in between.
  executandoTarefa.store(true);
  try {
    FThread = std::thread([this] { executar(); });
  } catch (...) {
    executandoTarefa.store(false);
    throw;
  }
}

bool TExecutarTarefa::aguardar(std::chrono::milliseconds tempo) {
  std::unique_lock lock(FMutex);
  return FFim.wait_for(lock, tempo, [this] { return FTerminou; });
}

void TExecutarTarefa::interromper() { FInterrupcao->interromper(); }

bool TExecutarTarefa::terminou() {
  std::lock_guard lock(FMutex);
  return FTerminou;
}

void TExecutarTarefa::registrarErro(const std::string& mensagem) noexcept {
  // An error that escapes a job ends the pass and skips the databases after it; without this line the
  // log would show a pass that simply ended, and nobody would learn why the rest were not backed up.
  try {
    FLog->error("Erro: " + mensagem);
  } catch (...) {
  }
}

void TExecutarTarefa::executar() {
  try {
    const TProgramasJob programas = FLocalizador();
    const TListaBancos& bancos = FConfiguracao->getBancos();
    const auto arquivosDaPassagem = std::make_shared<TArquivosDaPassagem>();
    size_t numero = 0;
    for (const auto& banco : bancos) {
      if (FInterrupcao->interrompida()) {
        registrarErro("a parada do serviço interrompeu a passagem; " + std::to_string(bancos.size() - numero) +
                      " banco(s) não processado(s)");
        break;
      }
      ++numero;
      // Read afresh for every database from the objects this pass holds.
      const auto conf = FConfiguracao->getVeltoBackupToolConf();
      const auto proxy = FConfiguracao->getVeltoProxyConfig();
      TParametrosJob p;
      p.host = banco->getHostName();
      p.banco = banco->getDataBase();
      const std::string onde = "Banco " + std::to_string(numero) + " de " + std::to_string(bancos.size()) + " (" +
                               p.host + ":" + p.banco + ")";
      p.aLog = std::make_shared<TLogStatus>(FLog, FStatus, onde + ": ");
      // A relative folder lies beside the executable, as CHECK shows it, whatever the working directory.
      p.caminhoBackup = platform::utf8FromPath(pastaConfigurada(conf->getCaminho()));
      p.caminhoLog = platform::utf8FromPath(pastaConfigurada(conf->getCaminhoLog()));
      p.prefixo = conf->getPrefixo();
      p.extensao = conf->getExtensao();
      p.gbak = programas.gbak;
      p.gfix = programas.gfix;
      p.qtdeDiasBackup = conf->getQuantidade();
      p.compactar = Fhorario->getcompactar();
      p.restaurar = Fhorario->getrestaurar();
      p.substituir = Fhorario->getsubstituir();
      p.aCodEmpresa = "";
      p.aCnpj = FConfiguracao->getCnpjEmpresa();
      p.aProxyAtivo = proxy->getativo();
      p.aProxyHostname = proxy->gethostname();
      p.aProxyUserName = proxy->getusername();
      p.aProxyPassword = proxy->getpassword();
      p.aProxyPort = proxy->getport();
      p.manutencao = {conf->getUsuarioManutencao(), conf->getSenhaManutencao()};
      p.urlLogBackup = FConfiguracao->getUrlLogBackup();
      p.arquivosDaPassagem = arquivosDaPassagem;
      p.limiteFerramenta = std::chrono::seconds{conf->getLimiteFerramentaSegundos()};
      p.compressaoMenor = texto::trim(conf->getCompressao()) == "menor";
      p.interrupcao = FInterrupcao;
      p.filaRelatorios = FFilaRelatorios;
      p.copiaExterna = configuracaoCopiaExterna(*FConfiguracao, FInterrupcao);
      FStatus(onde);
      if (!FAcompanhamento) {
        FFabrica(p);
        continue;
      }
      FAcompanhamento->inicioBanco(numero, bancos.size(), p.host + ":" + p.banco, arquivosDaPassagem);
      p.aLog = std::make_shared<TLogAcompanhado>(p.aLog, FAcompanhamento);
      p.saidaFerramenta = [acompanhamento = FAcompanhamento](std::string_view bloco) {
        acompanhamento->saidaFerramenta(bloco);
      };
      try {
        FFabrica(p);
      } catch (const std::exception& e) {
        FAcompanhamento->fimBanco(e.what());
        throw;
      } catch (...) {
        FAcompanhamento->fimBanco("erro desconhecido");
        throw;
      }
      FAcompanhamento->fimBanco("");
    }
  } catch (const std::exception& e) {
    registrarErro(e.what());
  } catch (...) {
    registrarErro("erro desconhecido");
  }
  // Reports leave on the queue's own thread; without this line nobody would learn that some are held back.
  try {
    if (FFilaRelatorios)
      // A few seconds at most, for the pass's last reports to reach an endpoint that answers.
      if (const size_t aguardando = FFilaRelatorios->aguardarEntrega(std::chrono::seconds(3)); aguardando > 0)
        FLog->info("Relatórios aguardando envio: " + std::to_string(aguardando));
  } catch (...) {
  }
  executandoTarefa.store(false);
  {
    std::lock_guard lock(FMutex);
    FTerminou = true;
  }
  FFim.notify_all();
  if (FAoTerminar) FAoTerminar();
}

}  // namespace velto
