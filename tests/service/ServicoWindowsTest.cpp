// The built executable on Windows: registered with the service control manager, started and stopped
// through it; and run from a console, where it starts in the foreground without waiting for the manager.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/VeltoConfiguracao.h"
#include "config/VeltoConfiguracaoDao.h"
#include "platform/Platform.h"
#include "platform/WindowsApi.h"
#include "support/TestSupport.h"
#include "support/VersaoArquivo.h"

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

constexpr const wchar_t* kChaveOrigemEventos =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\srvVeltoBackupTool";

// What INSTALL left with the manager beside the service itself, and the event log source in the registry.
void verificarRegistro(const fs::path& exe, std::chrono::seconds prazoDesligamento) {
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager.h);
  TScHandle servico(::OpenServiceW(manager.h, kServico, SERVICE_QUERY_CONFIG));
  ASSERT_TRUE(servico.h) << platform::lastError().message();
  // Empty, with the error in `erro`, when the manager does not answer.
  DWORD erro = 0;
  const auto consultar = [&](DWORD nivel) {
    std::vector<BYTE> dados(8192);
    DWORD necessario = 0;
    if (::QueryServiceConfig2W(servico.h, nivel, dados.data(), static_cast<DWORD>(dados.size()), &necessario))
      return dados;
    erro = ::GetLastError();
    return std::vector<BYTE>();
  };
  const auto descricao = consultar(SERVICE_CONFIG_DESCRIPTION);
  ASSERT_FALSE(descricao.empty()) << erro;
  const auto* d = reinterpret_cast<const SERVICE_DESCRIPTIONW*>(descricao.data());
  ASSERT_NE(d->lpDescription, nullptr);
  EXPECT_EQ(platform::utf8FromUtf16(d->lpDescription),
            "Backups agendados dos bancos de dados Firebird, com restauração de teste e relatórios de status");

  // Restarted 30 s after each of the first three failures of a day. Wine's manager takes the setting
  // but keeps none (its query answers ERROR_INVALID_LEVEL); Windows' is read back.
  const auto falhas = consultar(SERVICE_CONFIG_FAILURE_ACTIONS);
  if (falhas.empty()) {
    EXPECT_EQ(erro, static_cast<DWORD>(ERROR_INVALID_LEVEL));
    std::printf("failure actions: not kept by this service manager (error %lu)\n", erro);
  } else {
    const auto* f = reinterpret_cast<const SERVICE_FAILURE_ACTIONSW*>(falhas.data());
    EXPECT_EQ(f->dwResetPeriod, 24u * 60 * 60);
    ASSERT_EQ(f->cActions, 3u);
    for (DWORD i = 0; i < f->cActions; ++i) {
      EXPECT_EQ(f->lpsaActions[i].Type, SC_ACTION_RESTART) << i;
      EXPECT_EQ(f->lpsaActions[i].Delay, 30000u) << i;
    }
    // Also after the service's own exit code, not only after a crash.
    const auto sinal = consultar(SERVICE_CONFIG_FAILURE_ACTIONS_FLAG);
    ASSERT_FALSE(sinal.empty()) << erro;
    EXPECT_TRUE(reinterpret_cast<const SERVICE_FAILURE_ACTIONS_FLAG*>(sinal.data())->fFailureActionsOnNonCrashFailures);
  }

  const auto preshutdown = consultar(SERVICE_CONFIG_PRESHUTDOWN_INFO);
  ASSERT_FALSE(preshutdown.empty()) << erro;
  EXPECT_EQ(reinterpret_cast<const SERVICE_PRESHUTDOWN_INFO*>(preshutdown.data())->dwPreshutdownTimeout,
            static_cast<DWORD>(std::chrono::milliseconds(prazoDesligamento).count()));

  HKEY chave = nullptr;
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kChaveOrigemEventos, 0, KEY_READ, &chave), ERROR_SUCCESS);
  wchar_t arquivo[MAX_PATH] = {};
  DWORD tipo = 0, tamanho = sizeof arquivo;
  EXPECT_EQ(::RegQueryValueExW(chave, L"EventMessageFile", nullptr, &tipo, reinterpret_cast<BYTE*>(arquivo), &tamanho),
            ERROR_SUCCESS);
  EXPECT_EQ(tipo, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(fs::path(arquivo), exe);
  DWORD tipos = 0;
  tamanho = sizeof tipos;
  EXPECT_EQ(::RegQueryValueExW(chave, L"TypesSupported", nullptr, &tipo, reinterpret_cast<BYTE*>(&tipos), &tamanho),
            ERROR_SUCCESS);
  EXPECT_EQ(tipo, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(tipos, static_cast<DWORD>(EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE));
  ::RegCloseKey(chave);
}

}  // namespace

TEST(ServicoWindows, InstalledStartedAndStoppedByTheServiceManager) {
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  TLimpezaServico limpeza;

  const TExecucao instalacao = executar(exe, {"INSTALL", "SILENT"});
  ASSERT_TRUE(instalacao.resultado.exited) << instalacao.saida;
  ASSERT_EQ(instalacao.resultado.exitCode, 0) << instalacao.saida;
  EXPECT_EQ(instalacao.saida, "");
  verificarRegistro(exe, std::chrono::seconds{10 * 60 + 60});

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
  HKEY chave = nullptr;
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kChaveOrigemEventos, 0, KEY_READ, &chave), ERROR_FILE_NOT_FOUND);
  if (chave) ::RegCloseKey(chave);
}

// The shutdown time follows the configuration: at INSTALL the one beside the executable, its wait for a
// pass and a minute; the running service sets it again from each configuration it loads.
TEST(ServicoWindows, TheShutdownTimeCoversTheConfiguredStopLimit) {
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  TLimpezaServico limpeza;
  const auto gravarLimite = [&](std::int32_t segundos) {
    auto configuracao = std::make_shared<TVeltoConfiguracao>();
    auto banco = std::make_shared<TVeltoBanco>();
    banco->setHostName("localhost");
    banco->setDataBase("C:\\Dados\\EMPRESA.FDB");
    banco->setPadrao(true);
    configuracao->getBancos().push_back(banco);
    configuracao->setCaminhoLog(platform::utf8FromPath(tmp / "LOG") + "\\");
    configuracao->getVeltoBackupToolConf()->setLimiteParadaSegundos(segundos);
    TVeltoConfiguracaoDao::gravar(configuracao, tmp / "VeltoConfiguracao.xml");
  };
  gravarLimite(3600);
  const TExecucao instalacao = executar(exe, {"INSTALL", "SILENT"});
  ASSERT_EQ(instalacao.resultado.exitCode, 0) << instalacao.saida;
  verificarRegistro(exe, std::chrono::seconds{3600 + 60});

  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager.h);
  TScHandle servico(::OpenServiceW(manager.h, kServico, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
  ASSERT_TRUE(servico.h) << platform::lastError().message();
  ASSERT_TRUE(::StartServiceW(servico.h, 0, nullptr)) << platform::lastError().message();
  ASSERT_TRUE(aguardar([&] { return lerLog(tmp.path()).find("(Info): Iniciado") != std::string::npos; }, 30s))
      << lerLog(tmp.path());
  gravarLimite(7200);
  ASSERT_TRUE(aguardar(
      [&] { return lerLog(tmp.path()).find("(Info): Configuração recarregada") != std::string::npos; }, 30s))
      << lerLog(tmp.path());
  verificarRegistro(exe, std::chrono::seconds{7200 + 60});
  SERVICE_STATUS status{};
  ASSERT_TRUE(::ControlService(servico.h, SERVICE_CONTROL_STOP, &status)) << platform::lastError().message();
  ASSERT_TRUE(aguardar([&] { return estado(servico.h, status) == SERVICE_STOPPED; }, 30s));
}

// The executable's table has the one message every event uses, and it shows the event's text as it is.
TEST(ServicoWindows, TheExecutableCarriesTheEventMessageTableAVersionAndAManifest) {
  const fs::path exe = platform::executableDir() / "velto-backup-tool.exe";
  HMODULE imagem = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(imagem, nullptr) << platform::lastError().message();
  const std::wstring evento = L"(Erro): Configuração inválida";
  const DWORD_PTR argumentos[] = {reinterpret_cast<DWORD_PTR>(evento.c_str())};
  wchar_t texto[256] = {};
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, imagem, 1, 0, texto,
                                   256, reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(argumentos)));
  EXPECT_GT(n, 0u) << platform::lastError().message();
  std::wstring mensagem(texto, n);
  while (!mensagem.empty() && (mensagem.back() == L'\n' || mensagem.back() == L'\r')) mensagem.pop_back();
  EXPECT_EQ(mensagem, evento);
  HRSRC recurso = ::FindResourceW(imagem, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(recurso, nullptr);
  const std::string manifesto(static_cast<const char*>(::LockResource(::LoadResource(imagem, recurso))),
                              ::SizeofResource(imagem, recurso));
  ::FreeLibrary(imagem);
  EXPECT_NE(manifesto.find("level=\"asInvoker\""), std::string::npos) << manifesto;
  EXPECT_NE(manifesto.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos)
      << manifesto;
  EXPECT_NE(manifesto.find("version=\"" VELTO_VERSAO_PROJETO ".0\""), std::string::npos) << manifesto;

  const test::TVersaoArquivo versao = test::lerVersaoArquivo(exe);
  EXPECT_EQ(versao.numeros, VELTO_VERSAO_PROJETO ".0");
  EXPECT_EQ(versao.produto, "Velto Backup Tool");
  EXPECT_EQ(versao.versaoProduto, VELTO_VERSAO_PROJETO);
  EXPECT_EQ(versao.arquivoOriginal, "velto-backup-tool.exe");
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
  // Standard error carries the same lines as the log (read back in the console's code page: the accents
  // are not compared).
  EXPECT_NE(saida.find("(Info): Inicializando servi"), std::string::npos) << saida;
}
