#include "service/ExecutarTarefa.h"

#include <utility>

#include "backup/ArquivosBackup.h"
#include "config/ConfigDefaults.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"
#include "util/Texto.h"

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
  if (achado.empty())
    return platform::utf8FromPath(platform::executableDir() / platform::pathFromUtf8(platform::programFileName(nome)));
  return platform::utf8FromPath(achado);
}

// What the configuration says of one database's files and of the maintenance user; the options of the
// matched time, the tools and the reports are the pass's.
TOpcoesJob opcoesDoBanco(const IVeltoConfiguracao& configuracao, const IVeltoBanco& banco) {
  const auto conf = configuracao.getVeltoBackupToolConf();
  TOpcoesJob opcoes;
  opcoes.host = banco.getHostName();
  opcoes.banco = banco.getDataBase();
  // A relative folder lies beside the executable, as CHECK shows it, whatever the working directory.
  opcoes.caminhoBackup = platform::utf8FromPath(pastaConfigurada(conf->getCaminho()));
  opcoes.caminhoLog = platform::utf8FromPath(pastaConfigurada(conf->getCaminhoLog()));
  opcoes.prefixo = conf->getPrefixo();
  opcoes.extensao = conf->getExtensao();
  opcoes.qtdeDiasBackup = conf->getQuantidade();
  opcoes.manutencao = {conf->getUsuarioManutencao(), conf->getSenhaManutencao()};
  return opcoes;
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
  c->ambiente.limiteOperacao = std::chrono::seconds{secao->getlimiteOperacaoSegundos()};
  // An upload cut off by a stop or a crash goes on at the next try: its state lies in the tool-log folder.
  c->ambiente.pastaRetomada = pastaConfigurada(conf->getCaminhoLog());
  // What each upload sent, by its SHA-256: what RESTORE-COPY and the next passes hold the store to.
  if (!c->ambiente.pastaRetomada.empty())
    c->arquivoRegistro = c->ambiente.pastaRetomada / platform::pathFromUtf8(kNomeRegistroCopias);
  return c;
}

void executarProcessBackup(const TParametrosJob& p) {
  TProcessBackup job(p.aLog, p.opcoes, p.ambiente);
  job.executarTarefa();
}

void recuperarProcessosInterrompidos(const IVeltoConfiguracaoPtr& aConfiguracao, const ILogPtr& aLog) {
  if (!aConfiguracao) return;
  for (const auto& banco : aConfiguracao->getBancos()) {
    TProcessBackup job(aLog, opcoesDoBanco(*aConfiguracao, *banco));
    job.recuperarPasseInterrompido();
  }
}

TProgramasJob localizarProgramasJob() { return {localizar("gbak"), localizar("gfix")}; }

TExecutarTarefa::TExecutarTarefa(IVeltoConfiguracaoPtr aConfiguracao, IVeltoBackupToolHorarioPtr aHorario, ILogPtr aLog,
                                 TFabricaJob aFabrica, TLocalizadorProgramas aLocalizador,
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

void TExecutarTarefa::iniciar(std::function<void()> aoTerminar, std::atomic<bool>* aEmExecucao) {
  FAoTerminar = std::move(aoTerminar);
  FEmExecucao = aEmExecucao;
  // Raised before the thread exists, so no stop and no reload slips in between.
  if (FEmExecucao) FEmExecucao->store(true);
  try {
    FThread = std::thread([this] { executar(); });
  } catch (...) {
    if (FEmExecucao) FEmExecucao->store(false);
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
      TOpcoesJob& opcoes = p.opcoes;
      opcoes = opcoesDoBanco(*FConfiguracao, *banco);
      const std::string onde = "Banco " + std::to_string(numero) + " de " + std::to_string(bancos.size()) + " (" +
                               opcoes.especificacaoBanco() + ")";
      p.aLog = std::make_shared<TLogStatus>(FLog, FStatus, onde + ": ");
      opcoes.gbak = programas.gbak;
      opcoes.gfix = programas.gfix;
      opcoes.compactar = Fhorario->getcompactar();
      opcoes.restaurar = Fhorario->getrestaurar();
      opcoes.substituir = Fhorario->getsubstituir();
      opcoes.codEmpresa = "";
      opcoes.cnpj = FConfiguracao->getCnpjEmpresa();
      opcoes.relatorios = {FConfiguracao->getUrlLogBackup(),
                           proxy->getativo(),
                           proxy->gethostname(),
                           proxy->getusername(),
                           proxy->getpassword(),
                           proxy->getport()};
      TAmbienteJob& ambiente = p.ambiente;
      ambiente.arquivosDaPassagem = arquivosDaPassagem;
      ambiente.limiteFerramenta = std::chrono::seconds{conf->getLimiteFerramentaSegundos()};
      ambiente.compressaoMenor = texto::trim(conf->getCompressao()) == "menor";
      ambiente.interrupcao = FInterrupcao;
      ambiente.filaRelatorios = FFilaRelatorios;
      ambiente.copiaExterna = configuracaoCopiaExterna(*FConfiguracao, FInterrupcao);
      FStatus(onde);
      if (!FAcompanhamento) {
        FFabrica(p);
        continue;
      }
      FAcompanhamento->inicioBanco(numero, bancos.size(), opcoes.especificacaoBanco(), arquivosDaPassagem);
      p.aLog = std::make_shared<TLogAcompanhado>(p.aLog, FAcompanhamento);
      ambiente.saidaFerramenta = [acompanhamento = FAcompanhamento](std::string_view bloco) {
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
  if (FEmExecucao) FEmExecucao->store(false);
  {
    std::lock_guard lock(FMutex);
    FTerminou = true;
  }
  FFim.notify_all();
  if (FAoTerminar) FAoTerminar();
}

}  // namespace velto
