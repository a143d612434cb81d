// The built executable on Windows: registered with the service control manager, started and stopped
// through it; and run from a console, where it starts in the foreground without waiting for the manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/VeltoConfiguracao.h"
#include "config/VeltoConfiguracaoDao.h"
#include "platform/Arquivos.h"
#include "platform/Processos.h"
#include "platform/Servico.h"
#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"
#include "support/FerramentaFalsa.h"
#include "support/ProgramasLinuxWine.h"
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
  e.resultado = platform::runChild(
      exe, argumentos, {}, [&](std::string_view bloco) { e.saida += bloco; }, limites);
  return e;
}

// The bytes the executable wrote to its pipe: runChild reads a tool's output in the console's code page
// (as gbak.exe writes) and hands it on in UTF-8, which is undone here.
std::string bytesEscritos(const std::string& lidos) {
  UINT cp = ::GetConsoleOutputCP();
  if (cp == 0) cp = ::GetOEMCP();
  const std::wstring texto = platform::utf16FromUtf8(lidos);
  const int n =
      ::WideCharToMultiByte(cp, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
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
  test::aguardarAte([&] { return estado(servico.h, status) != SERVICE_STOP_PENDING; }, 20s, 100ms);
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
    ASSERT_TRUE(test::aguardarAte([&] { return estado(servico.h, status) == SERVICE_RUNNING; }, 30s, 100ms))
        << "estado " << status.dwCurrentState << "\n"
        << lerLog(tmp.path());
    EXPECT_TRUE(status.dwControlsAccepted & SERVICE_ACCEPT_STOP);
    // The start lines: the missing configuration, the service, the scheduler.
    ASSERT_TRUE(
        test::aguardarAte([&] { return lerLog(tmp.path()).find("(Info): Iniciado") != std::string::npos; }, 30s, 100ms))
        << lerLog(tmp.path());
    const std::string inicio = lerLog(tmp.path());
    EXPECT_NE(inicio.find("(Erro): Arquivo de configuração não encontrado: "), std::string::npos) << inicio;
    EXPECT_NE(inicio.find("(Info): Inicializando serviço"), std::string::npos) << inicio;

    ASSERT_TRUE(::ControlService(servico.h, SERVICE_CONTROL_STOP, &status)) << platform::lastError().message();
    ASSERT_TRUE(test::aguardarAte([&] { return estado(servico.h, status) == SERVICE_STOPPED; }, 30s, 100ms))
        << "estado " << status.dwCurrentState << "\n"
        << lerLog(tmp.path());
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

namespace {

bool origemEventosRegistrada() {
  HKEY chave = nullptr;
  const LONG r = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kChaveOrigemEventos, 0, KEY_READ | KEY_WOW64_64KEY, &chave);
  if (chave) ::RegCloseKey(chave);
  return r == ERROR_SUCCESS;
}

}  // namespace

// UNINSTALL takes the event source away with the service: of a running service too, and when the service
// itself was already deleted by other means (then it says that the service was not installed).
TEST(ServicoWindows, UninstallRemovesTheEventSourceOfARunningOrAlreadyDeletedService) {
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  TLimpezaServico limpeza;
  ASSERT_EQ(executar(exe, {"INSTALL", "SILENT"}).resultado.exitCode, 0);
  ASSERT_TRUE(origemEventosRegistrada());
  {
    TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    TScHandle servico(::OpenServiceW(manager.h, kServico, SERVICE_START | SERVICE_QUERY_STATUS));
    ASSERT_TRUE(::StartServiceW(servico.h, 0, nullptr)) << platform::lastError().message();
    SERVICE_STATUS status{};
    ASSERT_TRUE(test::aguardarAte([&] { return estado(servico.h, status) == SERVICE_RUNNING; }, 30s, 100ms));
  }
  const TExecucao rodando = executar(exe, {"UNINSTALL", "SILENT"});
  EXPECT_EQ(rodando.resultado.exitCode, 0) << rodando.saida;
  EXPECT_FALSE(origemEventosRegistrada());

  // Registered again, then the service deleted by hand (sc delete): the source stays until UNINSTALL.
  removerServico();
  ASSERT_EQ(executar(exe, {"INSTALL", "SILENT"}).resultado.exitCode, 0);
  removerServico();
  ASSERT_TRUE(origemEventosRegistrada());
  const TExecucao semServico = executar(exe, {"UNINSTALL", "SILENT"});
  EXPECT_EQ(semServico.resultado.exitCode, 1) << semServico.saida;
  EXPECT_NE(bytesEscritos(semServico.saida)
                .find("Falha ao desinstalar o serviço: O serviço srvVeltoBackupTool não está instalado; removida a "
                      "origem srvVeltoBackupTool do log de eventos que restava dele"),
            std::string::npos)
      << semServico.saida;
  EXPECT_FALSE(origemEventosRegistrada());
  // Nothing left at all: the plain answer.
  const TExecucao nada = executar(exe, {"UNINSTALL", "SILENT"});
  EXPECT_EQ(nada.resultado.exitCode, 1) << nada.saida;
  EXPECT_NE(bytesEscritos(nada.saida).find("O serviço srvVeltoBackupTool não está instalado: "), std::string::npos)
      << nada.saida;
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
  ASSERT_TRUE(
      test::aguardarAte([&] { return lerLog(tmp.path()).find("(Info): Iniciado") != std::string::npos; }, 30s, 100ms))
      << lerLog(tmp.path());
  gravarLimite(7200);
  ASSERT_TRUE(test::aguardarAte(
      [&] { return lerLog(tmp.path()).find("(Info): Configuração recarregada") != std::string::npos; }, 30s, 100ms))
      << lerLog(tmp.path());
  verificarRegistro(exe, std::chrono::seconds{7200 + 60});
  SERVICE_STATUS status{};
  ASSERT_TRUE(::ControlService(servico.h, SERVICE_CONTROL_STOP, &status)) << platform::lastError().message();
  ASSERT_TRUE(test::aguardarAte([&] { return estado(servico.h, status) == SERVICE_STOPPED; }, 30s, 100ms));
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

// Started and stopped many times in a row, with the installer's sample configuration beside it, the
// service's process ends each time with exit code 0 once it has told the manager it stopped: nothing of the
// service is destroyed while another thread still uses it.
TEST(ServicoWindows, ManyStopsInARowEndTheProcessCleanly) {
  constexpr int kCiclos = 10;
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  fs::copy_file(
      test::dosFileName(platform::utf8FromPath(test::sourceDir()) + "/packaging/windows/VeltoConfiguracao.xml"),
      tmp / "VeltoConfiguracao.xml");
  TLimpezaServico limpeza;
  ASSERT_EQ(executar(exe, {"INSTALL", "SILENT"}).resultado.exitCode, 0);
  TScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  ASSERT_TRUE(manager.h);
  TScHandle servico(::OpenServiceW(manager.h, kServico, SERVICE_START | SERVICE_STOP | SERVICE_QUERY_STATUS));
  ASSERT_TRUE(servico.h) << platform::lastError().message();
  const auto contar = [&](const std::string& texto) {
    const std::string log = lerLog(tmp.path());
    std::size_t n = 0;
    for (auto p = log.find(texto); p != std::string::npos; p = log.find(texto, p + 1)) ++n;
    return n;
  };

  int limpos = 0;
  for (int ciclo = 1; ciclo <= kCiclos; ++ciclo) {
    SCOPED_TRACE("ciclo " + std::to_string(ciclo));
    ASSERT_TRUE(::StartServiceW(servico.h, 0, nullptr)) << platform::lastError().message();
    SERVICE_STATUS_PROCESS processo{};
    DWORD tamanho = 0;
    ASSERT_TRUE(test::aguardarAte(
        [&] {
          return ::QueryServiceStatusEx(servico.h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&processo),
                                        sizeof processo, &tamanho) &&
                 processo.dwCurrentState == SERVICE_RUNNING;
        },
        30s, 50ms))
        << "estado " << processo.dwCurrentState << "\n"
        << lerLog(tmp.path());
    platform::THandle vivo(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processo.dwProcessId));
    ASSERT_TRUE(vivo.valid()) << processo.dwProcessId << ": " << platform::lastError().message();
    ASSERT_TRUE(
        test::aguardarAte([&] { return contar("(Info): Iniciado") == static_cast<std::size_t>(ciclo); }, 30s, 50ms))
        << lerLog(tmp.path());

    SERVICE_STATUS status{};
    ASSERT_TRUE(::ControlService(servico.h, SERVICE_CONTROL_STOP, &status)) << platform::lastError().message();
    ASSERT_TRUE(test::aguardarAte([&] { return estado(servico.h, status) == SERVICE_STOPPED; }, 30s, 50ms))
        << "estado " << status.dwCurrentState << "\n"
        << lerLog(tmp.path());
    EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(NO_ERROR));
    ASSERT_EQ(::WaitForSingleObject(vivo.get(), 30000), WAIT_OBJECT_0) << "the process did not end after its stop";
    DWORD codigo = STILL_ACTIVE;
    ASSERT_TRUE(::GetExitCodeProcess(vivo.get(), &codigo)) << platform::lastError().message();
    EXPECT_EQ(codigo, 0u) << std::hex << "0x" << codigo;
    if (codigo == 0) ++limpos;
    EXPECT_EQ(contar("(Info): Serviço finalizado"), static_cast<std::size_t>(ciclo)) << lerLog(tmp.path());
  }
  std::printf("stops that ended the process with exit code 0: %d of %d\n", limpos, kCiclos);
  EXPECT_EQ(contar("(Erro): "), 0u) << lerLog(tmp.path());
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
  ASSERT_TRUE(test::aguardarAte([&] { return estado(servico.h, status) == SERVICE_STOPPED; }, 30s, 100ms))
      << "estado " << status.dwCurrentState;
  EXPECT_EQ(status.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
  EXPECT_EQ(status.dwServiceSpecificExitCode, 1u);
}

namespace {

// The line of the CHECK whose name starts with `nome`: its result and its detail, the padding between
// squeezed to one blank. The runner reads the output in the console's code page, so names are compared up to
// their first accent.
std::string linhaCheck(const std::string& saida, const std::string& nome) {
  size_t inicio = 0;
  while (inicio < saida.size()) {
    size_t fim = saida.find('\n', inicio);
    if (fim == std::string::npos) fim = saida.size();
    std::string l = saida.substr(inicio, fim - inicio);
    inicio = fim + 1;
    if (!l.empty() && l.back() == '\r') l.pop_back();
    const auto i = l.find("  " + nome);
    if (i == std::string::npos) continue;
    const auto espaco = l.find("  ", i + 2 + nome.size());
    const auto detalhe = espaco == std::string::npos ? espaco : l.find_first_not_of(' ', espaco);
    return l.substr(0, l.find(' ')) + " " + (detalhe == std::string::npos ? "" : l.substr(detalhe));
  }
  return "(sem a linha " + nome + ")";
}

// A 32-bit x86 DLL with one empty section: the headers that the loader and CHECK read.
std::string dll32Bits() {
  std::string b(1024, '\0');
  const auto u16 = [&b](size_t at, unsigned v) {
    b[at] = static_cast<char>(v & 0xFF);
    b[at + 1] = static_cast<char>(v >> 8);
  };
  const auto u32 = [&](size_t at, unsigned v) {
    u16(at, v & 0xFFFF);
    u16(at + 2, v >> 16);
  };
  b[0] = 'M';
  b[1] = 'Z';
  u32(0x3C, 0x40);
  b.replace(0x40, 4, std::string("PE\0\0", 4));
  u16(0x44, 0x14C);   // i386
  u16(0x46, 1);       // one section
  u16(0x54, 0xE0);    // size of the optional header
  u16(0x56, 0x2102);  // DLL, executable, 32-bit
  const size_t o = 0x58;
  u16(o, 0x10B);  // PE32
  u32(o + 4, 0x200);
  u32(o + 20, 0x1000);
  u32(o + 24, 0x1000);
  u32(o + 28, 0x10000000);  // image base
  u32(o + 32, 0x1000);      // section alignment
  u32(o + 36, 0x200);       // file alignment
  u16(o + 40, 4);
  u16(o + 48, 4);
  u32(o + 56, 0x2000);  // size of the image
  u32(o + 60, 0x200);   // size of the headers
  u16(o + 68, 3);       // console
  u32(o + 72, 0x100000);
  u32(o + 76, 0x1000);
  u32(o + 80, 0x100000);
  u32(o + 84, 0x1000);
  u32(o + 92, 16);
  const size_t secao = o + 0xE0;
  b.replace(secao, 5, ".text");
  u32(secao + 8, 0x1000);
  u32(secao + 12, 0x1000);
  u32(secao + 16, 0x200);
  u32(secao + 20, 0x200);
  u32(secao + 36, 0x60000020);
  return b;
}

}  // namespace

// CHECK speaks to a Windows administrator: what a Windows server needs and where it was looked for, the
// client library missing or of 32 bits said as such, paths with backslashes, and relative folders beside
// the executable (the service's working directory is the system folder).
TEST(ServicoWindows, CheckSaysWhatAWindowsServerNeedsAndWhereItLooked) {
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  const std::string pasta = platform::utf8FromPath(tmp.path());
  std::string ferramentas = platform::utf8FromPath(tmp / "ferramentas");
  std::replace(ferramentas.begin(), ferramentas.end(), '\\', '/');
  test::writeFile(tmp / "VeltoConfiguracao.xml",
                  "<configuracao><caminhoLog>LOG</caminhoLog><bancos><banco><hostName>localhost</hostName>"
                  "<dataBase>C:\\Dados\\EMPRESA.FDB</dataBase><padrao>1</padrao></banco></bancos>"
                  "<backupTool><prefixo>BKP_</prefixo><extensao>FBK</extensao><quantidade>5</quantidade>"
                  "<caminho>copias</caminho><caminhoLog>" +
                      ferramentas +
                      "/</caminhoLog><horarios><horario>"
                      "<hora>02:00</hora><compactar>1</compactar><restaurar>1</restaurar><substituir>0</substituir>"
                      "<dias><segunda>1</segunda></dias></horario></horarios></backupTool></configuracao>");

  TExecucao check = executar(exe, {"CHECK"});
  ASSERT_TRUE(check.resultado.exited) << check.saida;
  EXPECT_EQ(check.resultado.exitCode, 1) << check.saida;
  EXPECT_EQ(check.saida.find("firebird3.0-utils"), std::string::npos) << check.saida;
  EXPECT_EQ(check.saida.find("p7zip-full"), std::string::npos) << check.saida;
  EXPECT_EQ(check.saida.find("\\/"), std::string::npos) << check.saida;
  const std::string gbak = linhaCheck(check.saida, "gbak.exe");
  EXPECT_EQ(gbak.rfind("FAIL ", 0), 0u) << check.saida;
  EXPECT_NE(gbak.find("(" + pasta + ") e no PATH: copie gbak.exe, isql.exe e fbclient.dll, de 64 bits, da pasta de "),
            std::string::npos)
      << check.saida;
  // isql.exe, which the replacement runs beside gbak.exe: no time replaces here, so a warning.
  const std::string isql = linhaCheck(check.saida, "isql.exe");
  EXPECT_EQ(isql.rfind("WARN n", 0), 0u) << check.saida;
  EXPECT_NE(isql.find("ao lado do gbak.exe (" + pasta + "): copie isql.exe, de 64 bits, da pasta de "),
            std::string::npos)
      << check.saida;
  EXPECT_NE(isql.find("(nenhum hor"), std::string::npos) << check.saida;
  EXPECT_NE(gbak.find("C:\\Program Files\\Firebird\\Firebird_3_0) para " + pasta), std::string::npos) << check.saida;
  EXPECT_NE(linhaCheck(check.saida, "7z.exe").find("copie 7z.exe e 7z.dll, de 64 bits"), std::string::npos)
      << check.saida;
  const std::string cliente = linhaCheck(check.saida, "Cliente Firebird");
  EXPECT_EQ(cliente.rfind("FAIL FBCLIENT.DLL n", 0), 0u) << check.saida;
  EXPECT_NE(cliente.find("(" + pasta + "), na pasta do sistema e no PATH: copie fbclient.dll de 64 bits"),
            std::string::npos)
      << check.saida;
  // Without the library the connection was never tried: not a matter of credentials.
  const std::string conexao = linhaCheck(check.saida, "Banco 1: conex");
  EXPECT_NE(conexao.find("a biblioteca cliente do Firebird n"), std::string::npos) << check.saida;
  EXPECT_EQ(conexao.find("credenciais"), std::string::npos) << check.saida;
  EXPECT_EQ(linhaCheck(check.saida, "Pasta de backup").rfind("OK " + pasta + "\\copias\\ (relativa ", 0), 0u)
      << check.saida;
  EXPECT_EQ(linhaCheck(check.saida, "Pasta de log do gbak").rfind("OK " + pasta + "\\ferramentas\\ (ser", 0), 0u)
      << check.saida;
  EXPECT_NE(check.saida.find(pasta + "\\LOG\\ (relativa "), std::string::npos) << check.saida;

  // A 32-bit client library beside the executable, as from the WOW64 folder of a 64-bit installation.
  test::writeFile(tmp / "fbclient.dll", dll32Bits());
  check = executar(exe, {"CHECK"});
  const std::string trinta = linhaCheck(check.saida, "Cliente Firebird");
  EXPECT_EQ(trinta.rfind("FAIL FBCLIENT.DLL ", 0), 0u) << check.saida;
  EXPECT_NE(trinta.find("outra arquitetura: o servi"), std::string::npos) << check.saida;
  EXPECT_NE(trinta.find("a biblioteca encontrada "), std::string::npos) << check.saida;
  EXPECT_NE(trinta.find("de 32 bits"), std::string::npos) << check.saida;

  // A time that restores and replaces needs isql.exe: a failure without it, found beside gbak.exe with it.
  std::string xml = test::readFile(tmp / "VeltoConfiguracao.xml");
  xml.replace(xml.find("<substituir>0</substituir>"), 26, "<substituir>1</substituir>");
  test::writeFile(tmp / "VeltoConfiguracao.xml", xml);
  check = executar(exe, {"CHECK"});
  EXPECT_EQ(check.resultado.exitCode, 1) << check.saida;
  const std::string falta = linhaCheck(check.saida, "isql.exe");
  EXPECT_EQ(falta.rfind("FAIL n", 0), 0u) << check.saida;
  EXPECT_EQ(falta.find("(nenhum hor"), std::string::npos) << check.saida;
  const test::TFerramentaFalsa gbakFalso(tmp.path(), "gbak");
  const test::TFerramentaFalsa isqlFalso(tmp.path(), "isql");
  check = executar(exe, {"CHECK"});
  EXPECT_EQ(linhaCheck(check.saida, "isql.exe"), "OK " + pasta + "\\isql.exe") << check.saida;
}

// A pass with relative folders writes beside the executable, wherever it was started from (a service
// starts in the system folder).
TEST(ServicoWindows, RunWithRelativeFoldersWritesBesideTheExecutable) {
  test::TTempDir tmp;
  const fs::path exe = copiarExecutavel(tmp.path());
  const test::TFerramentaFalsa gbak(tmp.path(), "gbak");
  test::writeFile(tmp / "VeltoConfiguracao.xml",
                  "<configuracao><caminhoLog>LOG</caminhoLog><bancos><banco><hostName>localhost</hostName>"
                  "<dataBase>C:\\Dados\\EMPRESA.FDB</dataBase><padrao>1</padrao></banco></bancos>"
                  "<backupTool><prefixo>BKP_</prefixo><extensao>FBK</extensao><quantidade>5</quantidade>"
                  "<caminho>copias</caminho><caminhoLog>copias\\log</caminhoLog><horarios><horario>"
                  "<hora>02:00</hora><compactar>0</compactar><restaurar>0</restaurar><substituir>0</substituir>"
                  "<dias><segunda>1</segunda></dias></horario></horarios></backupTool></configuracao>");
  test::TTempDir outra;
  const fs::path antes = fs::current_path();
  fs::current_path(outra.path());
  const TExecucao run = executar(exe, {"RUN"});
  fs::current_path(antes);
  ASSERT_TRUE(run.resultado.exited) << run.saida;
  EXPECT_EQ(run.resultado.exitCode, 0) << run.saida;
  size_t backups = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(tmp / "copias", ec))
    backups += e.path().extension() == ".FBK" && e.path().filename().wstring().rfind(L"BKP_EMPRESA_", 0) == 0;
  EXPECT_EQ(backups, 1u) << run.saida;
  EXPECT_TRUE(fs::exists(tmp / "copias" / "log")) << run.saida;
  EXPECT_TRUE(fs::exists(tmp / "LOG" / "EstadoBackups.json")) << run.saida;
  EXPECT_TRUE(fs::is_empty(outra.path())) << run.saida;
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
  const auto resultado = platform::runChild(
      exe, {}, {}, [&](std::string_view bloco) { saida += bloco; }, limites);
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
  EXPECT_EQ(
      bytesEscritos(status.saida).rfind("Argumento desconhecido: Configuração-Ω\nUso: velto-backup-tool CHECK", 0), 0u)
      << status.saida;

  const TExecucao check = executar(exe, {"CHECK"});
  EXPECT_EQ(check.resultado.exitCode, 1) << check.saida;
  EXPECT_EQ(bytesEscritos(check.saida).rfind("FAIL  Configuração  ", 0), 0u) << check.saida;
  EXPECT_NE(bytesEscritos(check.saida).find(" não existe: crie-a"), std::string::npos) << check.saida;
}

namespace {

// Files of `pasta` whose UTF-8 names start with `inicio` and end with `fim`.
std::vector<std::string> arquivosEm(const fs::path& pasta, const std::string& inicio, const std::string& fim) {
  std::vector<std::string> nomes;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pasta, ec)) {
    const std::string nome = platform::utf8FromPath(e.path().filename());
    if (nome.rfind(inicio, 0) == 0 && nome.size() >= fim.size() &&
        nome.compare(nome.size() - fim.size(), fim.size(), fim) == 0)
      nomes.push_back(nome);
  }
  return nomes;
}

}  // namespace

// Accents in every folder a pass writes to (the service log with the state file, the backups, the tool
// logs), in the configuration's own path given with --config and in the database named on the command
// line: RUN writes each file where configured, STATUS reads the pass back, CHECK finds every folder.
TEST(ServicoWindows, AccentedFoldersConfigurationAndDatabaseNameWorkForRunStatusAndCheck) {
  test::TTempDir tmp;
  const fs::path servico = tmp.path() / platform::pathFromUtf8("Serviço");
  const fs::path saoJose = tmp.path() / platform::pathFromUtf8("São José");
  fs::create_directories(servico);
  fs::create_directories(saoJose);
  const fs::path exe = copiarExecutavel(servico);
  const test::TFerramentaFalsa gbak(servico, "gbak");
  const fs::path pastaLog = servico / "Log";
  const fs::path backups = saoJose / platform::pathFromUtf8("Cópias");
  const fs::path logFerramentas = saoJose / platform::pathFromUtf8("Logs das ferramentas ç");
  const fs::path configuracao = saoJose / platform::pathFromUtf8("Configuração.xml");
  test::writeFile(
      configuracao,
      "<configuracao><caminhoLog>" + platform::utf8FromPath(pastaLog) +
          "</caminhoLog><bancos>"
          "<banco><hostName>localhost</hostName><dataBase>C:\\Dados\\EMPRESA.FDB</dataBase><padrao>1</padrao></banco>"
          "<banco><hostName>localhost</hostName><dataBase>C:\\Dados\\AÇÚCAR São José.FDB</dataBase></banco>"
          "</bancos><backupTool><prefixo>BKP_</prefixo><extensao>FBK</extensao><quantidade>5</quantidade>"
          "<caminho>" +
          platform::utf8FromPath(backups) + "</caminho><caminhoLog>" + platform::utf8FromPath(logFerramentas) +
          "</caminhoLog><horarios><horario>"
          "<hora>02:00</hora><compactar>1</compactar><restaurar>0</restaurar><substituir>0</substituir>"
          "<dias><segunda>1</segunda></dias></horario></horarios></backupTool></configuracao>");
  const std::string opcaoConfig = platform::utf8FromPath(configuracao);

  const TExecucao run = executar(exe, {"RUN", "AÇÚCAR São José.FDB", "--config", opcaoConfig});
  const std::string saidaRun = bytesEscritos(run.saida);
  ASSERT_TRUE(run.resultado.exited) << saidaRun;
  EXPECT_EQ(run.resultado.exitCode, 0) << saidaRun;
  // The chosen database alone, packed: the archive kept, the backup it was made from removed.
  EXPECT_EQ(arquivosEm(backups, "BKP_AÇÚCAR São José_", ".zip").size(), 1u) << saidaRun;
  EXPECT_EQ(arquivosEm(backups, "BKP_", ".FBK"), std::vector<std::string>{}) << saidaRun;
  EXPECT_EQ(arquivosEm(backups, "BKP_EMPRESA", ""), std::vector<std::string>{}) << saidaRun;
  // The tool's log was written there and went into the archive with the backup.
  EXPECT_TRUE(fs::is_directory(logFerramentas)) << saidaRun;
  EXPECT_EQ(arquivosEm(pastaLog, "VeltoBackupTool", ".log").size(), 1u) << saidaRun;
  ASSERT_TRUE(fs::is_regular_file(pastaLog / "EstadoBackups.json")) << saidaRun;
  EXPECT_NE(test::readFile(pastaLog / "EstadoBackups.json").find("AÇÚCAR São José.FDB"), std::string::npos);

  const TExecucao status = executar(exe, {"STATUS", "--config", opcaoConfig});
  const std::string saidaStatus = bytesEscritos(status.saida);
  const auto linha = saidaStatus.find("localhost:C:\\Dados\\AÇÚCAR São José.FDB");
  ASSERT_NE(linha, std::string::npos) << saidaStatus;
  // The database's row; in a table too wide for 120 columns, the line under the database.
  std::string linhaStatus = saidaStatus.substr(linha, saidaStatus.find('\n', linha) - linha);
  if (linhaStatus == "localhost:C:\\Dados\\AÇÚCAR São José.FDB") {
    const auto proxima = saidaStatus.find('\n', linha) + 1;
    linhaStatus = saidaStatus.substr(proxima, saidaStatus.find('\n', proxima) - proxima);
  }
  EXPECT_NE(linhaStatus.find(" sucesso "), std::string::npos) << saidaStatus;
  EXPECT_EQ(linhaStatus.find("SEM PASSAGEM"), std::string::npos) << saidaStatus;
  EXPECT_NE(linhaStatus.find(".zip"), std::string::npos) << saidaStatus;
  EXPECT_EQ(linhaStatus.find(".FBK"), std::string::npos) << saidaStatus;

  const TExecucao check = executar(exe, {"CHECK", "--config", opcaoConfig});
  const std::string saidaCheck = bytesEscritos(check.saida);
  EXPECT_EQ(linhaCheck(saidaCheck, "Configuração"), "OK " + opcaoConfig) << saidaCheck;
  EXPECT_EQ(linhaCheck(saidaCheck, "Pasta de backup"), "OK " + platform::utf8FromPath(backups) + "\\") << saidaCheck;
  EXPECT_EQ(linhaCheck(saidaCheck, "Pasta de log do gbak"), "OK " + platform::utf8FromPath(logFerramentas) + "\\")
      << saidaCheck;
  EXPECT_EQ(linhaCheck(saidaCheck, "Pasta de log do serviço"), "OK " + platform::utf8FromPath(pastaLog) + "\\")
      << saidaCheck;
}
