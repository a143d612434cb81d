#include "service/SrvVeltoBackupTool.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

#include "config/ConfigDefaults.h"
#include "config/VeltoConfiguracaoDao.h"
#include "log/LogFile.h"
#include "platform/TextoSistema.h"
#include "service/EstadoBackups.h"
#include "service/LogStderr.h"
#include "service/ModServicoBackupTool.h"
#include "service/TravaInstancia.h"

namespace velto {

ILogPtr criarLogServico(const std::string& arquivo) {
  return std::make_shared<TLogFile>(arquivo, std::make_shared<TLogStderr>(), true);
}

// The service log as every thread holds it, whose file can move to another folder meanwhile.
class TLogRedirecionavel final : public ILog {
 public:
  explicit TLogRedirecionavel(ILogPtr aLog) : FLog(std::move(aLog)) {}
  void info(const std::string& msg) override { atual()->info(msg); }
  void error(const std::string& msg) override { atual()->error(msg); }
  void redirecionar(ILogPtr aLog) {
    std::lock_guard lock(FMutex);
    FLog = std::move(aLog);
  }

 private:
  ILogPtr atual() const {
    std::lock_guard lock(FMutex);
    return FLog;
  }
  mutable std::mutex FMutex;
  ILogPtr FLog;
};

TsrvVeltoBackupTool::TsrvVeltoBackupTool(TAmbienteServico aAmbiente) : FAmbiente(std::move(aAmbiente)) {
  FAmbiente.configuracaoAplicada = [this](const IVeltoConfiguracaoPtr& configuracao) { seguirPastaLog(configuracao); };
  ServiceCreate();
}

void TsrvVeltoBackupTool::ServiceCreate() {
  const std::filesystem::path arquivoConfiguracao = TVeltoConfiguracaoDao::getFileName();
  try {
    FConfiguracao = TVeltoConfiguracaoDao::buscar();
  } catch (const std::exception&) {
    // The scheduler reads the file again and logs why it does not load; meanwhile the log lies in the
    // folder used without a configuration.
    FConfiguracaoInvalida = true;
  }

  // Without a configuration the log lies in "LOG/" beside the file that is expected.
  const std::string pasta =
      textoPastaConfigurada(FConfiguracao ? FConfiguracao->getCaminhoLog()
                                          : platform::utf8FromPath(arquivoConfiguracao.parent_path() / "LOG"));
  FArquivoLog = pasta + kNomeLogServico;
  FLogRedirecionavel = std::make_shared<TLogRedirecionavel>(FAmbiente.criarLog(FArquivoLog));
  FLog = FLogRedirecionavel;

  // One queue of status reports for the whole process; what an earlier run could not deliver waits in the
  // log folder and goes first, to the endpoint of the configuration found now.
  if (!FAmbiente.filaRelatorios)
    FAmbiente.filaRelatorios =
        std::make_shared<TFilaRelatorios>(platform::pathFromUtf8(pasta), FLog, FAmbiente.ambienteFilaRelatorios);
  if (FConfiguracao) {
    const auto proxy = FConfiguracao->getVeltoProxyConfig();
    FAmbiente.filaRelatorios->definirDestino({FConfiguracao->getUrlLogBackup(), proxy->getativo(), proxy->gethostname(),
                                              proxy->getusername(), proxy->getpassword(), proxy->getport()});
  }

  if (!FConfiguracao && !FConfiguracaoInvalida)
    FLog->error("Arquivo de configuração não encontrado: " + platform::utf8FromPath(arquivoConfiguracao) +
                " (o serviço o carrega assim que ele for criado)");
}

void TsrvVeltoBackupTool::seguirPastaLog(const IVeltoConfiguracaoPtr& configuracao) {
  if (!configuracao) return;
  const std::string pasta = textoPastaConfigurada(configuracao->getCaminhoLog());
  const std::string arquivo = pasta + kNomeLogServico;
  if (platform::fileNameKey(arquivo) == platform::fileNameKey(FArquivoLog)) return;
  const std::string pastaAnterior =
      FArquivoLog.substr(0, FArquivoLog.size() - std::string_view(kNomeLogServico).size());
  FLog->info("Log do serviço transferido para " + pasta + " (caminhoLog alterado)");
  FLogRedirecionavel->redirecionar(FAmbiente.criarLog(arquivo));
  FArquivoLog = arquivo;
  FLog->info("Log do serviço transferido de " + pastaAnterior + " (caminhoLog alterado)");

  // STATUS reads the state of the passes from the new folder: it comes along. Under the pass lock, since a
  // RUN of another process, started before the change, writes to the old folder until its end.
  const std::filesystem::path novaPasta = platform::pathFromUtf8(pasta);
  std::error_code ec;
  // The log makes its folder with its first line; where it could not, the log already says why.
  if (!std::filesystem::is_directory(novaPasta, ec)) return;
  try {
    const auto trava = TTravaPassagem::tentar(TVeltoConfiguracaoDao::getFileName());
    if (!trava) {
      FLog->error("Erro: o estado dos backups ficou em " + pastaAnterior +
                  ": outro processo executa uma passagem de backup para esta configuração");
      return;
    }
    if (levarEstado(arquivoEstado(platform::pathFromUtf8(pastaAnterior)), arquivoEstado(novaPasta)))
      FLog->info("Estado dos backups trazido de " + pastaAnterior);
  } catch (const std::exception& e) {
    FLog->error("Erro: o estado dos backups de " + pastaAnterior + " não foi trazido: " + e.what());
  }
}

bool TsrvVeltoBackupTool::executar() {
  {
    std::lock_guard lock(FEstadoMutex);
    FEstado = TEstado::EmExecucao;
  }
  bool started = false;
  ServiceStart(started);
  if (started) {
    FAmbiente.notificador->pronto();
    ServiceExecute();
  }
  {
    std::lock_guard lock(FEstadoMutex);
    FEstado = TEstado::Finalizado;
  }
  // Requests still queued: a stop is answered as done, the rest no longer matters.
  while (auto evento = FFila.retirar()) {
    if (auto* parada = std::get_if<TEventoParada>(&*evento)) parada->resposta->set_value(true);
  }
  return !FFalhou;
}

bool TsrvVeltoBackupTool::solicitarParada() {
  auto resposta = std::make_shared<std::promise<bool>>();
  auto futuro = resposta->get_future();
  {
    std::lock_guard lock(FEstadoMutex);
    if (FEstado != TEstado::EmExecucao) return true;
    FFila.postar(TEventoParada{resposta});
  }
  return futuro.get();
}

void TsrvVeltoBackupTool::solicitarDesligamento() { FFila.postar(TEventoDesligamento{}); }

void TsrvVeltoBackupTool::ServiceStart(bool& Started) { Started = true; }

void TsrvVeltoBackupTool::ServiceStop(bool& Stopped) { Stopped = !executandoTarefa(); }

bool TsrvVeltoBackupTool::executandoTarefa() {
  std::lock_guard lock(FEstadoMutex);
  return FAgendador && FAgendador->executandoTarefa();
}

void TsrvVeltoBackupTool::definirAgendador(TdmdModServicoBackupTool* agendador) {
  std::lock_guard lock(FEstadoMutex);
  FAgendador = agendador;
}

void TsrvVeltoBackupTool::ServiceExecute() {
  FLog->info("Inicializando serviço");
  try {
    auto agendador = std::make_unique<TdmdModServicoBackupTool>(FFila, FLog, FAmbiente);
    definirAgendador(agendador.get());
    try {
      agendador->iniciar();
      if (agendador->timerAtivo()) agendador->tmrHorarioTimer();
      while (!FTerminated) {
        // Asleep until the minute of the next configured time or an event; the system wakes the thread
        // at that minute of the wall clock even when the clock jumps there. A check at a minute without a
        // time of its own finds nothing, so the sleep's bound costs a look and no more.
        const auto agora = std::chrono::steady_clock::now();
        auto ate = agora + FAmbiente.intervaloHorario;
        std::optional<std::chrono::system_clock::time_point> relogio;
        if (const auto proxima = agendador->proximaVerificacao()) {
          relogio = FAmbiente.relogio->instante(*proxima);
          // A local time that comes twice (the hour repeated when summer time ends) may be given as its
          // first coming, already past: then it is as far ahead as the local clock says.
          if (relogio && *relogio <= std::chrono::system_clock::now())
            relogio = std::chrono::system_clock::now() + (*proxima - FAmbiente.relogio->agora());
          if (relogio)
            ate = std::min(ate, agora + std::chrono::ceil<std::chrono::steady_clock::duration>(
                                            *relogio - std::chrono::system_clock::now()));
        }
        auto evento = FFila.aguardar(ate, relogio);
        if (!evento) {
          if (agendador->timerAtivo()) agendador->tmrHorarioTimer();
          continue;
        }
        std::visit(
            [&](auto& e) {
              using T = std::decay_t<decltype(e)>;
              if constexpr (std::is_same_v<T, TEventoParada>) {
                bool stopped = false;
                ServiceStop(stopped);
                if (stopped) FTerminated = true;
                else FLog->info("Parada recusada: há um backup em andamento");
                e.resposta->set_value(stopped);
              } else if constexpr (std::is_same_v<T, TEventoDesligamento>) {
                FTerminated = true;
              } else if constexpr (std::is_same_v<T, TEventoTarefaConcluida>) {
                agendador->ExecutarTarefaTerminate();
              } else {
                agendador->carregarConfiguracao(std::move(e.configuracao));
              }
            },
            *evento);
        // A new configuration may bring a time of this minute; a pass's end may leave one of its minute.
        if (!FTerminated && agendador->timerAtivo()) agendador->tmrHorarioTimer();
      }
      FAmbiente.notificador->parando();
      agendador->terminar();
    } catch (...) {
      definirAgendador(nullptr);
      agendador.reset();
      FAmbiente.filaRelatorios->encerrar();
      FLog->info("Serviço finalizado");
      throw;
    }
    definirAgendador(nullptr);
    agendador.reset();
    // Bounded: what the endpoint does not take in a few seconds is kept in the file for the next start.
    FAmbiente.filaRelatorios->encerrar();
    FLog->info("Serviço finalizado");
  } catch (const std::exception& e) {
    FFalhou = true;
    FLog->error(std::string("Erro: ") + e.what());
  }
}

}  // namespace velto
