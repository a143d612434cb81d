#include "ServicoTestSupport.h"

#include <stdexcept>
#include <thread>

namespace velto::test {

// Holding FMutex for the whole call lets segurar and aguardarInicio coordinate with the job
// through FSinal. wait_for releases the lock while it waits, so the test can change FSegurar
// meanwhile.
void TJobsFalsos::executar(const TParametrosJob& p) {
  std::unique_lock lock(FMutex);
  // Once any job sees the pass's flag lowered, FFlagSempreLevantada stays false for the rest of
  // the test.
  if (FMarcaExecucao && !FMarcaExecucao()) FFlagSempreLevantada = false;
  FJobs.push_back(p);
  // Numbered within the pass by the database's position in the list.
  const size_t numero = static_cast<size_t>(p.opcoes.banco.back() - '0');
  // Wakes aguardarInicio, which waits for the job count to reach n.
  FSinal.notify_all();
  // A held job is a tool that does not end: only a release or the pass's interruption ends it.
  while (!FSinal.wait_for(lock, std::chrono::milliseconds(5), [&] {
    return !FSegurar || (p.ambiente.interrupcao && p.ambiente.interrupcao->interrompida());
  })) {
  }
  // If the job is still held after the wait, the interruption ended it. It logs an error line and
  // returns early, skipping both the normal line and the chosen failure.
  if (FSegurar) {
    p.aLog->error("job " + p.opcoes.banco + " interrompido");
    return;
  }
  p.aLog->info("job " + p.opcoes.banco);
  // The error escapes only after the normal job line is logged, so the log shows the job before
  // its failure.
  if (FFalharNoBanco && *FFalharNoBanco == numero) throw std::runtime_error("falha do job " + p.opcoes.banco);
}

IVeltoConfiguracaoPtr novaConfiguracao(const std::vector<THorarioTeste>& horarios, size_t bancos,
                                       const std::string& cnpj) {
  auto configuracao = std::make_shared<TVeltoConfiguracao>();
  // Databases are numbered from 1, and only the first is marked as the default.
  for (size_t i = 1; i <= bancos; ++i) {
    auto banco = std::make_shared<TVeltoBanco>();
    banco->setHostName("localhost");
    banco->setDataBase("/dados/BANCO" + std::to_string(i));
    banco->setDescricao("Banco " + std::to_string(i));
    banco->setPadrao(i == 1);
    configuracao->getBancos().push_back(banco);
  }
  configuracao->setCnpjEmpresa(cnpj);
  auto conf = configuracao->getVeltoBackupToolConf();
  conf->setCaminho("/backups");
  conf->setCaminhoLog("/backups/log");
  conf->setPrefixo("BK_");
  conf->setExtensao("FBK");
  conf->setQuantidade(7);
  for (const auto& h : horarios) {
    auto horario = std::make_shared<TVeltoBackupToolHorario>();
    horario->sethora(h.hora);
    horario->setdias(h.dias);
    horario->setcompactar(h.compactar);
    horario->setrestaurar(h.restaurar);
    horario->setsubstituir(h.substituir);
    conf->getHorarios().push_back(horario);
  }
  return configuracao;
}

void gravarConfiguracao(const std::filesystem::path& arquivo, const IVeltoConfiguracaoPtr& configuracao) {
  TVeltoConfiguracaoDao::gravar(configuracao, arquivo);
}

TAmbienteServico ambienteTeste(std::shared_ptr<TRelogioFalso> relogio, TJobsFalsos& jobs,
                               std::shared_ptr<TNotificadorGravado> notificador) {
  TAmbienteServico ambiente;
  ambiente.relogio = std::move(relogio);
  ambiente.fabricaJob = jobs.fabrica();
  ambiente.localizadorProgramas = [] { return TProgramasJob{"/opt/ferramentas/gbak", "/opt/ferramentas/gfix"}; };
  ambiente.notificador = std::move(notificador);
  ambiente.criarLog = [](const std::string&) -> ILogPtr { return std::make_shared<TRecordingLog>(); };
  // Short polling intervals keep tests fast. A prorrogacao of 30 s is what produces
  // EXTEND_TIMEOUT_USEC=30000000.
  ambiente.intervaloHorario = 10ms;
  ambiente.intervaloObservacao = 10ms;
  ambiente.intervaloProrrogacao = 20ms;
  ambiente.prorrogacao = 30s;
  return ambiente;
}

}  // namespace velto::test
