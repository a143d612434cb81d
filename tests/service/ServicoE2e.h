#pragma once
// The end-to-end runner: the built service copied into a temporary folder beside a real configuration, run as
// a child process against the local Firebird server, the real gbak and 7z, and a local HTTP server that
// records the status reports; its log read back, a stand-in for systemd's notification socket, and the
// fixture with the folders of one test.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/ConfiguracaoE2e.h"
#include "support/HttpTestServer.h"
#include "support/ProcessoTeste.h"
#include "support/TestSupport.h"

namespace velto::test {

// Messages of the service log, in order, without date and "(Info): "; error lines keep "(Erro): ".
inline std::vector<std::string> mensagensLog(const std::filesystem::path& pasta) {
  std::vector<std::filesystem::path> arquivos;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(pasta, ec))
    if (e.path().filename().string().rfind("VeltoBackupTool_", 0) == 0) arquivos.push_back(e.path());
  std::sort(arquivos.begin(), arquivos.end());
  std::vector<std::string> linhas;
  for (const auto& a : arquivos) {
    std::istringstream in(readFile(a));
    std::string linha;
    while (std::getline(in, linha)) {
      if (!linha.empty() && linha.back() == '\r') linha.pop_back();
      const auto info = linha.find("(Info): ");
      if (info != std::string::npos) linhas.push_back(linha.substr(info + 8));
      else if (linha.find("(Erro): ") != std::string::npos) linhas.push_back(linha.substr(linha.find("(Erro): ")));
    }
  }
  return linhas;
}

inline size_t contar(const std::vector<std::string>& linhas, const std::string& texto) {
  return static_cast<size_t>(std::count_if(linhas.begin(), linhas.end(),
                                           [&](const std::string& l) { return l.find(texto) != std::string::npos; }));
}

// A file written where the watcher sees it in one step, as a careful editor saves.
inline void gravarSubstituindo(const std::filesystem::path& arquivo, const std::string& texto) {
  const std::filesystem::path temp = arquivo.string() + ".novo";
  writeFile(temp, texto);
  std::filesystem::rename(temp, arquivo);
}

// Stands in for systemd's notification socket and keeps every datagram the service sends, in order.
class TReceptorNotificacoes {
 public:
  explicit TReceptorNotificacoes(std::filesystem::path caminho) : FCaminho(std::move(caminho)) {
    FFd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un endereco{};
    endereco.sun_family = AF_UNIX;
    std::snprintf(endereco.sun_path, sizeof endereco.sun_path, "%s", FCaminho.c_str());
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&endereco), sizeof endereco) != 0) ADD_FAILURE() << "bind";
    timeval espera{0, 100000};
    ::setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &espera, sizeof espera);
    FThread = std::thread([this] {
      char buffer[4096];
      while (!FParar.load()) {
        const ssize_t n = ::recv(FFd, buffer, sizeof buffer, 0);
        if (n <= 0) continue;
        std::lock_guard lock(FMutex);
        FMensagens.emplace_back(buffer, static_cast<size_t>(n));
      }
    });
  }
  ~TReceptorNotificacoes() {
    FParar = true;
    FThread.join();
    ::close(FFd);
  }
  TReceptorNotificacoes(const TReceptorNotificacoes&) = delete;
  TReceptorNotificacoes& operator=(const TReceptorNotificacoes&) = delete;

  const std::filesystem::path& caminho() const { return FCaminho; }
  std::vector<std::string> mensagens() const {
    std::lock_guard lock(FMutex);
    return FMensagens;
  }

 private:
  std::filesystem::path FCaminho;
  int FFd = -1;
  std::atomic<bool> FParar{false};
  mutable std::mutex FMutex;
  std::vector<std::string> FMensagens;
  std::thread FThread;
};

// The built executable copied into a folder of its own, run as a child process. A second one for the same
// folder runs the same copy and writes its standard error to a file of its own.
class TServicoEmExecucao {
 public:
  explicit TServicoEmExecucao(const std::filesystem::path& pasta, const std::filesystem::path& tmpdir,
                              const std::string& saidaErro = "stderr.txt")
      : FPasta(pasta) {
    std::filesystem::create_directories(pasta);
    FExecutavel = pasta / "velto-backup-tool";
    std::filesystem::copy_file(test::binaryDir() / "bin" / "velto-backup-tool", FExecutavel,
                               std::filesystem::copy_options::skip_existing);
    FStderr = pasta / saidaErro;
    FTmpdir = tmpdir;
  }

  std::filesystem::path configuracao() const { return FPasta / "VeltoConfiguracao.xml"; }

  // With `notifySocket` the service talks to it as to systemd; without, it runs as from a shell.
  void iniciar(const std::filesystem::path& notifySocket = {}) {
    // The pass makes its restore folder in the temporary folder, the test base.
    TOpcoesProcesso opcoes{.programa = FExecutavel,
                           .ambiente = {{"TMPDIR", FTmpdir.string()}, {"NOTIFY_SOCKET", std::nullopt}},
                           .arquivoSaida = FStderr};
    if (!notifySocket.empty()) opcoes.ambiente.back().second = notifySocket.string();
    FProcesso = std::make_unique<TProcessoTeste>(std::move(opcoes));
  }

  bool emExecucao() { return FProcesso && FProcesso->emExecucao(); }

  void enviarSinal(int sinal) const {
    if (FProcesso) FProcesso->enviarSinal(sinal);
  }

  // Waits for the process to end; its exit code, or nothing when it did not end in time or was killed.
  std::optional<int> aguardarFim(std::chrono::seconds limite) {
    return FProcesso ? FProcesso->aguardar(limite) : std::nullopt;
  }

  std::string stderrTexto() const {
    std::error_code ec;
    return std::filesystem::exists(FStderr, ec) ? readFile(FStderr) : std::string();
  }

 private:
  std::filesystem::path FPasta;
  std::filesystem::path FExecutavel;
  std::filesystem::path FStderr;
  std::filesystem::path FTmpdir;
  std::unique_ptr<TProcessoTeste> FProcesso;
};

// A service with its folders: the firebird-writable base holds the databases and the temporary folder.
class ServicoE2eTest : public ::testing::Test {
 protected:
  ServicoE2eTest() : FServico(FBase / "servico", FBase.path()) {
    std::filesystem::create_directories(FBase / "log");
    std::filesystem::create_directories(FBase / "backup");
    std::filesystem::create_directories(FBase / "backup-log");
  }

  TConfiguracaoTeste configuracao(THorarioTeste horario, std::vector<std::filesystem::path> bancos = {}) {
    return {FBase / "log",     FBase / "backup",  FBase / "backup-log", FHttp.url("/addLogBackup.php"),
            std::move(bancos), std::move(horario)};
  }

  // Waits until `condicao` holds for the service log's messages; false when the time runs out.
  bool aguardarLog(const std::function<bool(const std::vector<std::string>&)>& condicao,
                   std::chrono::milliseconds limite, const std::filesystem::path& pasta = {}) {
    const std::filesystem::path p = pasta.empty() ? FBase / "log" : pasta;
    const auto fim = std::chrono::steady_clock::now() + limite;
    for (;;) {
      if (condicao(mensagensLog(p))) return true;
      if (std::chrono::steady_clock::now() > fim || !FObservado->emExecucao()) return condicao(mensagensLog(p));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  bool aguardarTexto(const std::string& texto, std::chrono::milliseconds limite, size_t vezes = 1) {
    return aguardarLog([&](const auto& l) { return contar(l, texto) >= vezes; }, limite);
  }

  std::vector<std::string> log() const { return mensagensLog(FBase / "log"); }

  void pararComSucesso() {
    FServico.enviarSinal(SIGTERM);
    const auto codigo = FServico.aguardarFim(std::chrono::seconds(60));
    ASSERT_TRUE(codigo.has_value()) << "the service did not end after SIGTERM";
    EXPECT_EQ(*codigo, 0) << FServico.stderrTexto();
  }

  TTempDir FBase{true};
  THttpTestServer FHttp;
  TServicoEmExecucao FServico;
  // The process whose end stops a wait on the log.
  TServicoEmExecucao* FObservado = &FServico;
};

// A file whose name says it is one the service made and has not finished.
inline bool ehParcial(const std::string& nome) {
  return nome.find(".parcial") != std::string::npos || nome.ends_with(".tmp") || nome.ends_with(".troca") ||
         nome.ends_with(".mascara");
}

}  // namespace velto::test
