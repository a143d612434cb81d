// tinyproxy as a child process of the test.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "support/ProcessoTeste.h"
#include "support/TinyproxyFixture.h"

namespace velto::test {

std::string TTinyproxy::proxyPath(const std::filesystem::path& path) { return path.string(); }

// The -d flag keeps tinyproxy in the foreground, so the child process is the proxy itself and its
// output lands in tinyproxy.out.
void TTinyproxy::startProcess() {
  if (!std::filesystem::exists(kProgram)) throw std::runtime_error(std::string(kProgram) + " is not installed");
  FProcesso =
      std::make_unique<TProcessoTeste>(TOpcoesProcesso{.programa = kProgram,
                                                       .argumentos = {"-d", "-c", (FDir / "tinyproxy.conf").string()},
                                                       .arquivoSaida = FDir / "tinyproxy.out"});
}

// No process at all counts as ended.
bool TTinyproxy::processEnded() { return !FProcesso || !FProcesso->emExecucao(); }

void TTinyproxy::stopProcess() {
  if (!FProcesso) return;
  FProcesso->enviarSinal(SIGTERM);
  // SIGTERM first, then a forced kill after 5 s. The reset makes a second call, such as the
  // destructor's after tryStart stopped it, do nothing.
  if (!FProcesso->aguardar(std::chrono::seconds(5))) FProcesso->matar();
  FProcesso.reset();
}

}  // namespace velto::test
