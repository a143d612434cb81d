// The built executable on Windows: registered with the service control manager, started and stopped
// through it; and run from a console, where it starts in the foreground without waiting for the manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "platform/WindowsApi.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace std::chrono_literals;
using platform::TScHandle;

namespace {

constexpr const wchar_t* kServico = L"srvVeltoBackupTool";

// The executable, copied alone into `pasta`: no configuration beside it, so its log lies in LOG\.
fs::path copiarExecutavel(const fs::path& pasta) {
  const fs::path destino = pasta / "velto-backup-tool.exe";
  fs::copy_file(platform::executableDir() / "velto-backup-tool.exe", destino);
  return destino;
}

struct TExecucao {
  platform::ChildResult resultado;
  std::string saida;
};

TExecucao executar(const fs::path& exe, const std::vector<std::string>& argumentos) {
  TExecucao e;
  platform::ChildLimits limites;
  limites.timeout = 60s;
  e.resultado = platform::runChild(exe, argumentos, {}, [&](std::string_view bloco) { e.saida += bloco; }, limites);
  return e;
}

// The bytes the executable wrote to its pipe: runChild reads a tool's output in the console's code page
// (as gbak.exe writes) and hands it on in UTF-8, which is undone here.
std::string bytesEscritos(const std::string& lidos) {
  UINT cp = ::GetConsoleOutputCP();
  if (cp == 0) cp = ::GetOEMCP();
  const std::wstring texto = platform::utf16FromUtf8(lidos);
  const int n = ::WideCharToMultiByte(cp, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(cp, 0, texto.data(), static_cast<int>(texto.size()), bytes.data(), n, nullptr, nullptr);
  return bytes;
}

// Everything the service logged in `pasta`\LOG (one daily file, or two around midnight).
std::string lerLog(const fs::path& pasta) {
  std::string texto;
  std::error_code ec;
  for (const auto& entrada : fs::directory_iterator(pasta / "LOG", ec)) {
    const std::string nome = platform::utf8FromPath(entrada.path().filename());
    if (nome.rfind("VeltoBackupTool", 0) == 0) texto += test::readFile(entrada.path());
  }
  return texto;
}

// Waits up to `limite` for `condicao`, looking ten times a second.
template <typename F>
bool aguardar(F condicao, std::chrono::milliseconds limite) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (!condicao()) {
    if (std::chrono::steady_clock::now() >= fim) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

DWORD estado(SC_HANDLE servico, SERVICE_STATUS& status) {
  if (!::QueryServiceStatus(servico, &status)) return 0;
  return status.dwCurrentState;
}

// Stops and removes the service when it is registered.
void removerServico() {
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager.h) return;
  TScHandle servico(::OpenServiceW(manager.h, kServico, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
  if (!servico.h) return;
  SERVICE_STATUS status{};
  ::ControlService(servico.h, SERVICE_CONTROL_STOP, &status);
  aguardar([&] { return estado(servico.h, status) != SERVICE_STOP_PENDING; }, 20s);
  ::DeleteService(servico.h);
}

// Whatever an earlier run or a failed test leaves registered is removed, so each run starts clean.
struct TLimpezaServico {
  TLimpezaServico() { removerServico(); }
  ~TLimpezaServico() { removerServico(); }
  TLimpezaServico(const TLimpezaServico&) = delete;
  TLimpezaServico& operator=(const TLimpezaServico&) = delete;
};

}  // namespace

TEST(ServicoWindows, InstalledStartedAndStoppedByTheServiceManager) {
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  TLimpezaServico limpeza;

  const TExecucao instalacao = executar(exe, {"INSTALL", "SILENT"});
  ASSERT_TRUE(instalacao.resultado.exited) << instalacao.saida;
  ASSERT_EQ(instalacao.resultado.exitCode, 0) << instalacao.saida;
  EXPECT_EQ(instalacao.saida, "");

  {
    TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    ASSERT_TRUE(manager.h);
    TScHandle servico(::OpenServiceW(manager.h, kServico, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
    ASSERT_TRUE(servico.h) << platform::lastError().message();
    ASSERT_TRUE(::StartServiceW(servico.h, 0, nullptr)) << platform::lastError().message();

    SERVICE_STATUS status{};
    ASSERT_TRUE(aguardar([&] { return estado(servico.h, status) == SERVICE_RUNNING; }, 30s))
        << "estado " << status.dwCurrentState << "\n" << lerLog(tmp.path());
    EXPECT_TRUE(status.dwControlsAccepted & SERVICE_ACCEPT_STOP);
    // The start lines: the missing configuration, the service, the scheduler.
    ASSERT_TRUE(aguardar([&] { return lerLog(tmp.path()).find("(Info): Iniciado") != std::string::npos; }, 30s))
        << lerLog(tmp.path());
    const std::string inicio = lerLog(tmp.path());
    EXPECT_NE(inicio.find("(Erro): Arquivo de configuração não encontrado: "), std::string::npos) << inicio;
    EXPECT_NE(inicio.find("(Info): Inicializando serviço"), std::string::npos) << inicio;

    ASSERT_TRUE(::ControlService(servico.h, SERVICE_CONTROL_STOP, &status)) << platform::lastError().message();
    ASSERT_TRUE(aguardar([&] { return estado(servico.h, status) == SERVICE_STOPPED; }, 30s))
        << "estado " << status.dwCurrentState << "\n" << lerLog(tmp.path());
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    const std::string log = lerLog(tmp.path());
    const auto finalizado = log.find("(Info): Finalizado");
    ASSERT_NE(finalizado, std::string::npos) << log;
    EXPECT_NE(log.find("(Info): Serviço finalizado", finalizado), std::string::npos) << log;
  }

  const TExecucao remocao = executar(exe, {"UNINSTALL", "SILENT"});
  ASSERT_TRUE(remocao.resultado.exited) << remocao.saida;
  EXPECT_EQ(remocao.resultado.exitCode, 0) << remocao.saida;
  EXPECT_EQ(remocao.saida, "");
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager.h);
  TScHandle servico(::OpenServiceW(manager.h, kServico, SERVICE_QUERY_STATUS));
  const DWORD erro = ::GetLastError();
  EXPECT_FALSE(servico.h);
  EXPECT_EQ(erro, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// A service that cannot be set up (here: another process holds the lock of its configuration) still
// answers the manager, and stops at once with its own exit code.
TEST(ServicoWindows, AStartThatFailsStopsWithTheServiceExitCode) {
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  TLimpezaServico limpeza;
  const auto trava = platform::TFileLock::tryLock(tmp / "VeltoBackupTool.lock");
  ASSERT_TRUE(trava);
  ASSERT_EQ(executar(exe, {"INSTALL", "SILENT"}).resultado.exitCode, 0);

  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager.h);
  TScHandle servico(::OpenServiceW(manager.h, kServico, SERVICE_START | SERVICE_QUERY_STATUS));
  ASSERT_TRUE(servico.h) << platform::lastError().message();
  ASSERT_TRUE(::StartServiceW(servico.h, 0, nullptr)) << platform::lastError().message();
  SERVICE_STATUS status{};
  ASSERT_TRUE(aguardar([&] { return estado(servico.h, status) == SERVICE_STOPPED; }, 30s))
      << "estado " << status.dwCurrentState;
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
}

// Outside the service manager the dispatcher would fail only after about ten seconds; the executable
// asks first who started it and runs in the foreground at once.
TEST(ServicoWindows, AConsoleRunStartsInTheForegroundAtOnce) {
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  const auto inicio = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration ateALinha{};
  platform::ChildLimits limites;
  limites.timeout = 60s;
  limites.stopRequested = [&] {
    if (lerLog(tmp.path()).find("(Info): Inicializando serviço") == std::string::npos) return false;
    ateALinha = std::chrono::steady_clock::now() - inicio;
    return true;
  };
  std::string saida;
  const auto resultado = platform::runChild(exe, {}, {}, [&](std::string_view bloco) { saida += bloco; }, limites);
  ASSERT_TRUE(resultado.stopped) << saida;
  // The figure for a look; that nothing waits for the dispatcher is what the decision below says.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ateALinha).count();
  std::printf("start line after %lld ms\n", static_cast<long long>(ms));
  EXPECT_FALSE(platform::startedByServiceManager());
  // Standard error, a pipe here, carries the same lines as the log, in UTF-8 as the log.
  EXPECT_NE(bytesEscritos(saida).find("(Info): Inicializando serviço\n"), std::string::npos) << saida;
}

// Arguments reach the commands as UTF-8 (also a letter outside the ANSI code page), and what they print
// to a pipe is UTF-8.
TEST(ServicoWindows, ArgumentsAndPrintedTextAreUtf8) {
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  const TExecucao status = executar(exe, {"STATUS", "Configuração-Ω"});
  EXPECT_EQ(status.resultado.exitCode, 2) << status.saida;
  EXPECT_EQ(bytesEscritos(status.saida).rfind("Argumento desconhecido: Configuração-Ω\nUso: velto-backup-tool CHECK", 0), 0u)
      << status.saida;

  const TExecucao check = executar(exe, {"CHECK"});
  EXPECT_EQ(check.resultado.exitCode, 1) << check.saida;
  EXPECT_EQ(bytesEscritos(check.saida).rfind("FAIL  Configuração  ", 0), 0u) << check.saida;
  EXPECT_NE(bytesEscritos(check.saida).find(" não existe: crie-a"), std::string::npos) << check.saida;
}
