#include "service/ModServicoBackupTool.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>

#include "config/ConfigDefaults.h"
#include "config/VeltoConfiguracaoDao.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "service/AgendaBackups.h"
#include "service/EstadoBackups.h"
#include "service/LogStderr.h"

namespace velto {

namespace {

// The time-of-day part of a time that may run past midnight.
THora horaDoDia(THora hora) {
  using namespace std::chrono;
  const THora dia = duration_cast<THora>(days{1});
  return ((hora % dia) + dia) % dia;
}

}  // namespace

TdmdModServicoBackupTool::TdmdModServicoBackupTool(TFilaServico& aFila, ILogPtr aLog, TAmbienteServico aAmbiente)
    : FFila(aFila),
      FAmbiente(std::move(aAmbiente)),
      FArquivoConfiguracao(TVeltoConfiguracaoDao::getFileName()),
      FLog(std::move(aLog)) {
  // The file is looked at before it is read: a change in between is then seen by the watcher.
  const auto carimbo = TNotifyConfigChange::lerCarimbo(FArquivoConfiguracao);
  try {
    FConfiguracao = TVeltoConfiguracaoDao::buscar(FArquivoConfiguracao);
  } catch (const std::exception& e) {
    // As while running: logged, and the service waits for a good file instead of ending, which under
    // systemd would only mean a restart every 30 s with the same file.
    FLog->error(std::string("Erro ao carregar a configuração: ") + e.what());
  }
  TFilaServico* fila = &FFila;
  FNotifyConfigChange = std::make_unique<TNotifyConfigChange>(
      FArquivoConfiguracao, carimbo, FAmbiente.intervaloObservacao, FLog,
      [fila](IVeltoConfiguracaoPtr configuracao) { fila->postar(TEventoConfiguracao{std::move(configuracao)}); },
      [this] { return FExecutandoTarefa.load(); });
}

TdmdModServicoBackupTool::~TdmdModServicoBackupTool() {
  FNotifyConfigChange.reset();
  encerrarTarefa();
}

void TdmdModServicoBackupTool::encerrarTarefa() {
  FExecutarTarefa.reset();
  FTravaPassagem.reset();
}

std::unique_ptr<TTravaPassagem> TdmdModServicoBackupTool::tomarTravaPassagem(bool& ocupada) {
  ocupada = false;
  try {
    auto trava = TTravaPassagem::tentar(FArquivoConfiguracao);
    if (trava) return trava;
  } catch (const std::exception& e) {
    FLog->error(std::string("Erro: ") + e.what());
    return nullptr;
  }
  ocupada = true;
  const std::string dono = TTravaPassagem::ocupadaPor(FArquivoConfiguracao);
  FLog->error("Outro processo" + (dono.empty() ? std::string() : " (" + dono + ")") +
              " está executando uma passagem de backup para esta configuração (trava " +
              platform::utf8FromPath(TTravaPassagem::arquivoTrava(FArquivoConfiguracao)) + ")");
  return nullptr;
}

void TdmdModServicoBackupTool::iniciar() {
  if (FExecutandoTarefa.load()) return;
  // Before the first pass can start: a swap or a file that a killed service left is dealt with now; but
  // not under a manual pass of another process, whose files in progress are no leftovers (its jobs
  // repair what they find at their own start).
  bool ocupada = false;
  auto trava = tomarTravaPassagem(ocupada);
  if (ocupada) {
    if (FAmbiente.recuperarInterrompidos)
      FLog->info("Recuperação de processos interrompidos adiada para o início de cada backup");
  } else {
    // A write of the state file cut off by a kill; RUN writes the same file, but only under the pass lock.
    if (FConfiguracao && !FConfiguracao->getCaminhoLog().empty())
      for (const auto& sobra :
           platform::removeAtomicWriteLeftovers(arquivoEstado(platform::pathFromUtf8(FConfiguracao->getCaminhoLog()))))
        FLog->info("Removido o arquivo temporário de uma gravação interrompida: " + platform::utf8FromPath(sobra));
    if (FAmbiente.recuperarInterrompidos) FAmbiente.recuperarInterrompidos(FConfiguracao, FLog);
  }
  FTimerAtivo = true;
  FAmbiente.notificador->prazoDesligamento(prazoDesligamentoServico(FConfiguracao));
  FLog->info("Iniciado");
  informarEspera();
}

std::chrono::seconds prazoDesligamentoServico(const IVeltoConfiguracaoPtr& configuracao) {
  const std::int32_t limite =
      configuracao ? configuracao->getVeltoBackupToolConf()->getLimiteParadaSegundos() : kLimiteParadaSegundosPadrao;
  return std::chrono::seconds{limite} + kFolgaDesligamento;
}

void TdmdModServicoBackupTool::terminar() {
  if (FExecutarTarefa) {
    // Killing the service now would cut gbak or a substitution off half-way; but a tool that never ends
    // must not keep the service (and a system shutdown) waiting for good.
    FAmbiente.notificador->status("Aguardando o fim do backup em andamento para finalizar");
    const std::int32_t limite = FConfiguracao ? FConfiguracao->getVeltoBackupToolConf()->getLimiteParadaSegundos()
                                              : kLimiteParadaSegundosPadrao;
    const auto prazo = std::chrono::steady_clock::now() + std::chrono::seconds{limite};
    bool interrompida = false;
    while (FExecutandoTarefa.load()) {
      const auto agora = std::chrono::steady_clock::now();
      if (!interrompida && agora >= prazo) {
        FLog->error("Erro: a parada esperou " + std::to_string(limite) +
                    " s (limiteParadaSegundos) pelo backup em andamento; a ferramenta em execução será encerrada");
        FExecutarTarefa->interromper();
        interrompida = true;
      }
      FAmbiente.notificador->estenderPrazo(FAmbiente.prorrogacao);
      const auto espera = interrompida ? FAmbiente.intervaloProrrogacao
                                       : std::min(FAmbiente.intervaloProrrogacao,
                                                  std::chrono::ceil<std::chrono::milliseconds>(prazo - agora));
      FExecutarTarefa->aguardar(espera);
    }
    encerrarTarefa();
  }
  FTimerAtivo = false;
  FLog->info("Finalizado");
}

void TdmdModServicoBackupTool::tmrHorarioTimer() {
  FTimerAtivo = false;
  try {
    verificarHorarios();
  } catch (const std::exception& e) {
    // Not a line of the service log: the system's own log (the journal, the Windows event log) gets it.
    escreverErroSistema(std::string("Erro na verificação dos horários: ") + e.what());
  }
  FTimerAtivo = true;
}

void TdmdModServicoBackupTool::verificarHorarios() {
  using namespace std::chrono;
  if (!FConfiguracao || FExecutarTarefa) return;

  const TDataHora agora = FAmbiente.relogio->agora();
  const local_days hoje = floor<days>(agora);
  const TDias dia = diaDaSemana(weekday{hoje});
  const THora minutoAtual = floor<minutes>(agora - hoje);

  std::map<THora, size_t> mesmaHora;  // entries seen so far with each time of day
  for (const IVeltoBackupToolHorarioPtr& h : FConfiguracao->getVeltoBackupToolConf()->getHorarios()) {
    const THora inicio = horaDoDia(h->gethora());
    const TChaveHorario chave{inicio, mesmaHora[inicio]++};
    if (!h->getdias().contem(dia)) continue;
    const THora fim = horaDoDia(h->gethora() + seconds{59});
    if (!(inicio <= minutoAtual && minutoAtual <= fim)) continue;
    if (auto it = FUltimasExecucoes.find(chave); it != FUltimasExecucoes.end() && !(hoje + minutoAtual > it->second))
      continue;

    FLog->info("Horário encontrado");
    bool ocupada = false;
    auto trava = tomarTravaPassagem(ocupada);
    if (ocupada) {
      // This time has been taken care of by the other process's pass; it is not tried again today.
      FUltimasExecucoes[chave] = agora;
      return;
    }
    const auto notificador = FAmbiente.notificador;
    const auto status = [notificador](const std::string& texto) { notificador->status(texto); };
    const auto conf = FConfiguracao->getVeltoBackupToolConf();
    TAmbienteAcompanhamento ambienteAcompanhamento;
    ambienteAcompanhamento.contarTabelas =
        FAmbiente.contarTabelas
            ? FAmbiente.contarTabelas
            : [usuario = conf->getUsuarioManutencao(), senha = conf->getSenhaManutencao()](const std::string& banco) {
                return contarTabelasComDados(banco, usuario, senha);
              };
    // The state file lies beside the service log; a configuration without a log folder keeps none.
    const std::filesystem::path pastaLog = pastaConfigurada(FConfiguracao->getCaminhoLog());
    auto acompanhamento = std::make_shared<TAcompanhamentoPassagem>(
        pastaLog.empty() ? std::filesystem::path() : arquivoEstado(pastaLog), "servico",
        std::make_shared<TExibicaoStatusServico>(status), FLog, std::move(ambienteAcompanhamento));
    auto tarefa =
        std::make_unique<TExecutarTarefa>(FConfiguracao, h, FLog, FAmbiente.fabricaJob, FAmbiente.localizadorProgramas,
                                          status, FAmbiente.filaRelatorios, std::move(acompanhamento));
    TFilaServico* fila = &FFila;
    tarefa->iniciar([fila] { fila->postar(TEventoTarefaConcluida{}); }, &FExecutandoTarefa);
    FExecutarTarefa = std::move(tarefa);
    FTravaPassagem = std::move(trava);
    FUltimasExecucoes[chave] = agora;
    return;
  }
}

std::optional<TDataHora> TdmdModServicoBackupTool::proximaVerificacao() {
  if (!FTimerAtivo || !FConfiguracao || FExecutarTarefa) return std::nullopt;
  return velto::proximaVerificacao(FConfiguracao->getVeltoBackupToolConf(), FAmbiente.relogio->agora());
}

void TdmdModServicoBackupTool::carregarConfiguracao(IVeltoConfiguracaoPtr aConfiguracao) {
  if (FExecutarTarefa) {
    FHaConfiguracaoPendente = true;
    FConfiguracaoPendente = std::move(aConfiguracao);
    return;
  }
  aplicarConfiguracao(std::move(aConfiguracao));
}

void TdmdModServicoBackupTool::ExecutarTarefaTerminate() {
  // A late event of a pass that terminar already waited for finds nothing to do.
  if (!FExecutarTarefa || !FExecutarTarefa->terminou()) return;
  encerrarTarefa();
  // The watcher left a change made during the pass for now.
  if (FNotifyConfigChange) FNotifyConfigChange->verificarDeNovo();
  if (FHaConfiguracaoPendente) {
    FHaConfiguracaoPendente = false;
    aplicarConfiguracao(std::move(FConfiguracaoPendente));
    FConfiguracaoPendente.reset();
  }
  if (FTimerAtivo) informarEspera();
}

void TdmdModServicoBackupTool::aplicarConfiguracao(IVeltoConfiguracaoPtr aConfiguracao) {
  FConfiguracao = std::move(aConfiguracao);
  FLog->info("Configuração recarregada");
  if (FAmbiente.configuracaoAplicada) FAmbiente.configuracaoAplicada(FConfiguracao);
  FAmbiente.notificador->prazoDesligamento(prazoDesligamentoServico(FConfiguracao));
  if (FTimerAtivo) informarEspera();
}

void TdmdModServicoBackupTool::informarEspera() {
  FAmbiente.notificador->status(FConfiguracao ? "Aguardando o próximo horário de backup"
                                              : "Aguardando o arquivo de configuração " +
                                                    platform::utf8FromPath(FArquivoConfiguracao));
}

}  // namespace velto
