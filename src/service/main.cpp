// Entry of velto-backup-tool, the backup service. Without arguments it runs as the service: under the
// Windows service control manager when that started it, otherwise in the foreground (as systemd runs it,
// Type=notify, or from a console); INSTALL, UNINSTALL and SILENT register it; CHECK, RUN, STATUS and
// RESTORE-COPY are the operator's commands.

#include <ostream>
#include <string>
#include <vector>

#include "backup/AddLogBackup.h"
#include "config/VeltoConfiguracaoDao.h"
#include "platform/Console.h"
#include "platform/Processos.h"
#include "platform/Servico.h"
#include "platform/TextoSistema.h"
#include "service/ComandosOperador.h"
#include "service/Instalacao.h"
#include "service/LogStderr.h"
#include "service/SrvVeltoBackupTool.h"
#include "service/TravaInstancia.h"

namespace {

// A service that could not even be set up: its run ends at once with the failure.
class TServicoNaoCriado final : public velto::platform::IHostedService {
 public:
  bool run() override { return false; }
  bool requestStop() override { return true; }
  void requestShutdown() override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace velto;
  // UTF-8 from here on; printed text goes out so that a Windows console shows it right.
  const std::vector<std::string> argumentos = platform::commandLineArguments(argc, argv);
  std::ostream& saida = platform::standardOutput();
  std::ostream& erros = platform::standardError();
  TOpcoesInstalacao opcoes;
  // The file itself, not the name it was called by: a link with another name must not end up in the unit.
  opcoes.executavel = platform::executablePath();
  if (auto codigo = executarComandoOperador(argumentos, saida, erros)) return *codigo;
  if (auto codigo = executarLinhaComando(argumentos, opcoes, saida, erros)) return *codigo;

  // Before the first file is made: the lock, the log and every backup are private to this user.
  platform::restrictNewFilesToOwner();
  bool hospedado = false;
  try {
    // Held until the process ends: a second instance for this configuration refuses to start.
    TTravaInstancia trava(TVeltoConfiguracaoDao::getFileName());
    // Both before any thread starts: the HTTP library's set-up is not thread-safe, and the shutdown
    // signals must be blocked in every thread.
    TAddLogBackup::inicializarHttp();
    platform::ignoreBrokenPipes();
    TsrvVeltoBackupTool servico;
    THospedagemServico hospedagem(servico);
    hospedado = true;
    if (auto resultado = platform::runUnderServiceManager(kNomeServico, hospedagem)) return *resultado ? 0 : 1;
    platform::TShutdownSignals sinais([&servico] { servico.solicitarDesligamento(); });
    return servico.executar() ? 0 : 1;
  } catch (const std::exception& e) {
    // Nobody reads standard error under the Windows service manager: the event log gets it too.
    escreverErroSistema(std::string("Erro: ") + e.what());
    // Started by the service manager, the service still answers it, and stops with its exit code at once
    // instead of leaving the manager waiting for a start that never comes.
    if (!hospedado) {
      TServicoNaoCriado naoCriado;
      try {
        platform::runUnderServiceManager(kNomeServico, naoCriado);
      } catch (const std::exception&) {
        // The manager could not be answered; the failure itself is reported above.
      }
    }
    return 1;
  }
}
