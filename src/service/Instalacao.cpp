/*
 * Turns the command line into an install, uninstall or run decision. Unknown or conflicting
 * switches get a usage message and exit code 2, and no switch at all returns nothing so the caller
 * runs the service. A registration fills a platform service record from the options and the
 * service constants, then installs or removes it; any exception becomes exit code 1.
 */
#include "service/Instalacao.h"

#include <exception>

#include "config/VeltoConfiguracaoDao.h"
#include "platform/Servico.h"
#include "service/ModServicoBackupTool.h"
#include "service/SrvVeltoBackupTool.h"
#include "service/UnidadeSystemd.h"
#include "util/Texto.h"

namespace velto {

namespace {

// "INSTALL", "/install" and "-Install" are the same switch.
std::string chave(std::string argumento) {
  // Example: "--install" loses its leading "--", giving "install", which becomes "INSTALL". An
  // argument made only of '/' and '-' ends up empty and is reported as unknown.
  if (!argumento.empty() && (argumento.front() == '/' || argumento.front() == '-'))
    argumento.erase(0, argumento.find_first_not_of("/-"));
  return texto::maiusculasAscii(argumento);
}

// The configuration beside the executable, as the service will find it; nothing (the defaults) when it
// is missing or does not load yet: the running service sets what each configuration it loads needs.
IVeltoConfiguracaoPtr configuracaoInstalada() {
  try {
    // Any load failure falls back to nullptr, for which prazoDesligamentoServico uses the default
    // stop limit.
    return TVeltoConfiguracaoDao::buscar();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

const std::string& modeloUnidadeSystemd() {
  // Built once on the first call; the returned reference stays valid for the rest of the program.
  static const std::string modelo = kModeloUnidadeSystemd;
  return modelo;
}

std::optional<int> executarLinhaComando(const std::vector<std::string>& argumentos, const TOpcoesInstalacao& opcoes,
                                        std::ostream& saida, std::ostream& erros) {
  bool instalar = false, desinstalar = false, silencioso = false;
  // Order does not matter and a repeated switch only sets its flag again.
  for (const auto& argumento : argumentos) {
    const std::string c = chave(argumento);
    if (c == "INSTALL") instalar = true;
    else if (c == "UNINSTALL") desinstalar = true;
    else if (c == "SILENT") silencioso = true;
    else {
      erros << "Argumento desconhecido: " << argumento << "\nUso: velto-backup-tool [INSTALL | UNINSTALL] [SILENT]\n"
            << "     velto-backup-tool CHECK | RUN [BANCO] | STATUS [--json]   [--config ARQUIVO]\n";
      // The first unknown argument ends parsing before the combination checks run.
      return 2;
    }
  }
  if (instalar && desinstalar) {
    erros << "INSTALL e UNINSTALL não podem ser usados juntos\n";
    return 2;
  }
  if (!instalar && !desinstalar) {
    if (silencioso) {
      erros << "SILENT só vale com INSTALL ou UNINSTALL\n";
      return 2;
    }
    // No switch at all means the caller starts the service itself.
    return std::nullopt;
  }

  platform::TServiceRegistration registro;
  registro.name = kNomeServico;
  registro.displayName = kNomeExibicaoServico;
  registro.executable = opcoes.executavel;
  registro.unitTemplate = modeloUnidadeSystemd();
  registro.unitDir = opcoes.pastaUnidades;
  registro.runManager = opcoes.executarGerenciador;
  registro.managerRunning = opcoes.gerenciadorAtivo;
  registro.description = kDescricaoServico;
  registro.restartDelay = kEsperaReinicioServico;
  // The service sets it again from each configuration it loads.
  registro.shutdownTimeout = prazoDesligamentoServico(configuracaoInstalada());
  registro.eventSource = kNomeServico;
  try {
    if (instalar) {
      const std::string nota = platform::installService(registro);
      // The note is shown even with SILENT, since SILENT only holds back the success line.
      if (!nota.empty()) erros << nota << "\n";
      if (!silencioso) saida << "Serviço " << kNomeServico << " instalado com sucesso\n";
    } else {
      platform::uninstallService(registro);
      if (!silencioso) saida << "Serviço " << kNomeServico << " desinstalado com sucesso\n";
    }
  } catch (const std::exception& e) {
    erros << (instalar ? "Falha ao instalar o serviço: " : "Falha ao desinstalar o serviço: ") << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace velto
