// The built service end to end: the executable copied into a temporary folder beside a real
// configuration, run as a child process against the local Firebird server, the real gbak and 7z, and a
// local HTTP server that records the status reports.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"
#include "support/TinyproxyFixture.h"

extern char** environ;

namespace velto::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const kCnpj = "12345678000190";

// "hh:mm" of a minute in which the service still has time for its first check (about a second after
// it starts): the current one, or the next when less than ten seconds of it remain.
std::string minutoParaTeste() {
  auto agora = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&agora, &tm);
  if (tm.tm_sec >= 50) {
    std::this_thread::sleep_for(std::chrono::seconds(60 - tm.tm_sec) + 200ms);
    agora = std::time(nullptr);
    ::localtime_r(&agora, &tm);
  }
  char texto[8];
  std::strftime(texto, sizeof texto, "%H:%M", &tm);
  return texto;
}

struct THorarioTeste {
  std::string hora;
  bool compactar = false;
  bool restaurar = false;
  bool substituir = false;
  bool todosOsDias = true;  // false: no weekday, the time never applies
};

struct TConfiguracaoTeste {
  fs::path caminhoLog;
  fs::path caminhoBackup;
  fs::path caminhoLogFerramenta;
  std::string url;
  std::vector<fs::path> bancos;
  THorarioTeste horario;
  std::string quantidade = "5";
  std::string extrasBackupTool{};  // further elements of backupTool, as they stand
  std::string host = "localhost";
  std::string prefixo = "E2E_";   // as it stands in the file: escaped by the test where it must be
  std::string extensao = "FBK";
  std::string extrasRaiz{};        // further elements of the root, as they stand
  std::string cnpj = kCnpj;        // as it stands in the file
};

std::string xmlConfiguracao(const TConfiguracaoTeste& c) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n"
    << "  <caminhoLog>" << c.caminhoLog.string() << "/</caminhoLog>\n"
    << "  <cnpjEmpresa>" << c.cnpj << "</cnpjEmpresa>\n  <bancos>\n";
  for (const auto& b : c.bancos)
    x << "    <banco><hostName>" << c.host << "</hostName><dataBase>" << b.string()
      << "</dataBase><padrao>1</padrao></banco>\n";
  const char* dia = c.horario.todosOsDias ? "1" : "0";
  x << "  </bancos>\n" << c.extrasRaiz << "  <backupTool>\n    <prefixo>" << c.prefixo << "</prefixo>\n"
    << "    <extensao>" << c.extensao << "</extensao>\n"
    << "    <quantidade>" << c.quantidade << "</quantidade>\n"
    << "    <caminho>" << c.caminhoBackup.string() << "/</caminho>\n"
    << "    <caminhoLog>" << c.caminhoLogFerramenta.string() << "/</caminhoLog>\n"
    << "    <horarios><horario>\n"
    << "      <hora>" << c.horario.hora << "</hora>\n"
    << "      <compactar>" << c.horario.compactar << "</compactar>\n"
    << "      <restaurar>" << c.horario.restaurar << "</restaurar>\n"
    << "      <substituir>" << c.horario.substituir << "</substituir>\n"
    << "      <dias><segunda>" << dia << "</segunda><terca>" << dia << "</terca><quarta>" << dia
    << "</quarta><quinta>" << dia << "</quinta><sexta>" << dia << "</sexta><sabado>" << dia
    << "</sabado><domingo>" << dia << "</domingo></dias>\n"
    << "    </horario></horarios>\n" << c.extrasBackupTool << "  </backupTool>\n"
    << "  <urlLogBackup>" << c.url << "</urlLogBackup>\n</configuracao>\n";
  return x.str();
}

// Messages of the service log, in order, without date and "(Info): "; error lines keep "(Erro): ".
std::vector<std::string> mensagensLog(const fs::path& pasta) {
  std::vector<fs::path> arquivos;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(pasta, ec))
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

size_t contar(const std::vector<std::string>& linhas, const std::string& texto) {
  return static_cast<size_t>(std::count_if(linhas.begin(), linhas.end(), [&](const std::string& l) {
    return l.find(texto) != std::string::npos;
  }));
}

// A file written where the watcher sees it in one step, as a careful editor saves.
void gravarSubstituindo(const fs::path& arquivo, const std::string& texto) {
  const fs::path temp = arquivo.string() + ".novo";
  writeFile(temp, texto);
  fs::rename(temp, arquivo);
}

// Stands in for systemd's notification socket and keeps every datagram the service sends, in order.
class TReceptorNotificacoes {
 public:
  explicit TReceptorNotificacoes(fs::path caminho) : FCaminho(std::move(caminho)) {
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

  const fs::path& caminho() const { return FCaminho; }
  std::vector<std::string> mensagens() const {
    std::lock_guard lock(FMutex);
    return FMensagens;
  }

 private:
  fs::path FCaminho;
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
  explicit TServicoEmExecucao(const fs::path& pasta, const fs::path& tmpdir,
                              const std::string& saidaErro = "stderr.txt")
      : FPasta(pasta) {
    fs::create_directories(pasta);
    FExecutavel = pasta / "velto-backup-tool";
    fs::copy_file(test::binaryDir() / "bin" / "velto-backup-tool", FExecutavel,
                  fs::copy_options::skip_existing);
    FStderr = pasta / saidaErro;
    FTmpdir = tmpdir;
  }
  ~TServicoEmExecucao() {
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      int status = 0;
      ::waitpid(FPid, &status, 0);
    }
  }
  TServicoEmExecucao(const TServicoEmExecucao&) = delete;
  TServicoEmExecucao& operator=(const TServicoEmExecucao&) = delete;

  fs::path configuracao() const { return FPasta / "VeltoConfiguracao.xml"; }

  // With `notifySocket` the service talks to it as to systemd; without, it runs as from a shell.
  void iniciar(const fs::path& notifySocket = {}) {
    std::vector<std::string> ambiente;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("TMPDIR=", 0) == 0 || v.rfind("NOTIFY_SOCKET=", 0) == 0) continue;
      ambiente.push_back(v);
    }
    // The pass makes its restore folder in the temporary folder, the test base.
    ambiente.push_back("TMPDIR=" + FTmpdir.string());
    if (!notifySocket.empty()) ambiente.push_back("NOTIFY_SOCKET=" + notifySocket.string());
    std::vector<char*> envp;
    for (auto& v : ambiente) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string programa = FExecutavel.string();
    char* argv[] = {programa.data(), nullptr};

    posix_spawn_file_actions_t acoes;
    ::posix_spawn_file_actions_init(&acoes);
    ::posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_addopen(&acoes, 1, FStderr.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ::posix_spawn_file_actions_addopen(&acoes, 2, FStderr.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    const int erro = ::posix_spawn(&FPid, programa.c_str(), &acoes, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&acoes);
    ASSERT_EQ(erro, 0) << "posix_spawn: " << erro;
  }

  bool emExecucao() {
    if (FPid <= 0) return false;
    int status = 0;
    const pid_t r = ::waitpid(FPid, &status, WNOHANG);
    if (r == FPid) {
      FPid = -1;
      FStatus = status;
      return false;
    }
    return true;
  }

  void enviarSinal(int sinal) const { ::kill(FPid, sinal); }

  // Waits for the process to end; its exit code, or nothing when it did not end in time or was killed.
  std::optional<int> aguardarFim(std::chrono::seconds limite) {
    const auto fim = Clock::now() + limite;
    while (emExecucao()) {
      if (Clock::now() > fim) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
    if (!FStatus || !WIFEXITED(*FStatus)) return std::nullopt;
    return WEXITSTATUS(*FStatus);
  }

  std::string stderrTexto() const {
    std::error_code ec;
    return fs::exists(FStderr, ec) ? readFile(FStderr) : std::string();
  }

 private:
  fs::path FPasta;
  fs::path FExecutavel;
  fs::path FStderr;
  fs::path FTmpdir;
  pid_t FPid = -1;
  std::optional<int> FStatus;
};

// A service with its folders: the firebird-writable base holds the databases and the temporary folder.
class ServicoE2eTest : public ::testing::Test {
 protected:
  ServicoE2eTest() : FServico(FBase / "servico", FBase.path()) {
    fs::create_directories(FBase / "log");
    fs::create_directories(FBase / "backup");
    fs::create_directories(FBase / "backup-log");
  }

  TConfiguracaoTeste configuracao(THorarioTeste horario, std::vector<fs::path> bancos = {}) {
    return {FBase / "log", FBase / "backup", FBase / "backup-log", FHttp.url("/addLogBackup.php"), std::move(bancos),
            std::move(horario)};
  }

  // Waits until `condicao` holds for the service log's messages; false when the time runs out.
  bool aguardarLog(const std::function<bool(const std::vector<std::string>&)>& condicao,
                   std::chrono::milliseconds limite, const fs::path& pasta = {}) {
    const fs::path p = pasta.empty() ? FBase / "log" : pasta;
    const auto fim = Clock::now() + limite;
    for (;;) {
      if (condicao(mensagensLog(p))) return true;
      if (Clock::now() > fim || !FObservado->emExecucao()) return condicao(mensagensLog(p));
      std::this_thread::sleep_for(20ms);
    }
  }
  bool aguardarTexto(const std::string& texto, std::chrono::milliseconds limite, size_t vezes = 1) {
    return aguardarLog([&](const auto& l) { return contar(l, texto) >= vezes; }, limite);
  }

  std::vector<std::string> log() const { return mensagensLog(FBase / "log"); }

  void pararComSucesso() {
    FServico.enviarSinal(SIGTERM);
    const auto codigo = FServico.aguardarFim(60s);
    ASSERT_TRUE(codigo.has_value()) << "the service did not end after SIGTERM";
    EXPECT_EQ(*codigo, 0) << FServico.stderrTexto();
  }

  TTempDir FBase{true};
  THttpTestServer FHttp;
  TServicoEmExecucao FServico;
  // The process whose end stops a wait on the log.
  TServicoEmExecucao* FObservado = &FServico;
};

std::vector<std::string> nomesNaPasta(const fs::path& pasta) {
  std::vector<std::string> nomes;
  for (const auto& e : fs::directory_iterator(pasta)) nomes.push_back(e.path().filename().string());
  std::sort(nomes.begin(), nomes.end());
  return nomes;
}

TEST_F(ServicoE2eTest, FullPassInTheCurrentMinuteMakesTheFilesLogLinesAndReports) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  const std::string especificacao = "localhost:" + banco.string();
  THorarioTeste horario{minutoParaTeste(), true, true, true};
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao(horario, {banco})));

  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << FServico.stderrTexto();
  pararComSucesso();

  EXPECT_EQ(log(), (std::vector<std::string>{
                       "Inicializando serviço", "Iniciado", "Horário encontrado", "Banco: " + especificacao,
                       "Executando backup", "Backup finalizado", "Restaurando backup", "Restauração concluída",
                       "Substituindo Banco", "Substituição concluída", "Compactando backup", "Compactação concluída",
                       "Verificando existência de backups antigos", "Verificação concluída",
                       "Finalizado processo do banco: " + especificacao, "Finalizado", "Serviço finalizado"}));

  // Backup folder: the archive only; it holds the backup and the restore log.
  const auto backups = nomesNaPasta(FBase / "backup");
  ASSERT_EQ(backups.size(), 1u);
  const std::string zip = backups[0];
  ASSERT_EQ(fs::path(zip).extension(), ".zip");
  const std::string base = fs::path(zip).stem().string();
  EXPECT_EQ(base.rfind("E2E_EMPRESA_", 0), 0u) << base;
  std::string listagem;
  ASSERT_EQ(runShell("7z l -slt '" + (FBase / "backup" / zip).string() + "'", &listagem), 0) << listagem;
  EXPECT_NE(listagem.find("Path = " + base + ".FBK\n"), std::string::npos) << listagem;
  EXPECT_NE(listagem.find("Path = " + base + "_RESTORE.log\n"), std::string::npos) << listagem;

  // The backup tool log stays in its folder, masked.
  EXPECT_EQ(nomesNaPasta(FBase / "backup-log"), std::vector<std::string>{base + ".log"});
  const std::string toolLog = readFile(FBase / "backup-log" / (base + ".log"));
  EXPECT_NE(toolLog.find("gbak:"), std::string::npos);
  EXPECT_EQ(toolLog.find(firebird::kMaintenanceUser), std::string::npos);

  // The live database was replaced by the restored copy and opens; the old file stays as .fdb.ant and
  // the restored copy is gone from the temporary folder.
  EXPECT_TRUE(fs::exists(FBase / "EMPRESA.fdb.ant"));
  EXPECT_EQ(firebird::readMarker(especificacao), "original");
  for (const auto& nome : nomesNaPasta(FBase.path()))
    EXPECT_NE(fs::path(nome).extension(), ".fdb") << nome << " left in the temporary folder";

  // Reports, in order, each with the CNPJ and the database's host:path.
  const std::vector<std::string> esperados{"BACKUP_START",     "BACKUP_SUCCESS",     "RESTORE_START",
                                           "RESTORE_SUCCESS",  "SUBSTITUIR_START",   "SUBSTITUIR_SUCCESS",
                                           "COMPACTAR_START",  "COMPACTAR_SUCCESS"};
  const auto pedidos = FHttp.requests();
  ASSERT_EQ(pedidos.size(), esperados.size());
  for (size_t i = 0; i < pedidos.size(); ++i) {
    const auto& p = pedidos[i];
    SCOPED_TRACE(esperados[i]);
    EXPECT_EQ(p.method, "POST");
    EXPECT_EQ(p.target, "/addLogBackup.php");
    ASSERT_EQ(p.parts.size(), 6u);
    EXPECT_EQ(p.parts[1].name, "cnpjCliente");
    EXPECT_EQ(decodeQuotedPrintable(p.parts[1].content), kCnpj);
    EXPECT_EQ(p.parts[4].name, "status");
    EXPECT_EQ(decodeQuotedPrintable(p.parts[4].content), esperados[i]);
    EXPECT_EQ(p.parts[5].name, "mensagem");
    const std::string& m = p.parts[5].content;
    EXPECT_TRUE(m.size() >= especificacao.size() && m.compare(m.size() - especificacao.size(), especificacao.size(), especificacao) == 0) << m;
  }
}

// A file whose name says it is one the service made and has not finished.
bool ehParcial(const std::string& nome) {
  return nome.find(".parcial") != std::string::npos || nome.ends_with(".tmp") || nome.ends_with(".troca") ||
         nome.ends_with(".mascara");
}

// The service killed (SIGKILL) while a pass is at one step, then started again: the live database opens with
// all its rows, nothing half-made carries a final name, and the next pass leaves no leftover.
class ServicoE2eQuedaTest : public ServicoE2eTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ServicoE2eQuedaTest, KilledAtAStepTheNextStartRepairsAndTheNextPassLeavesNothingBehind) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  // Large enough for each step to last a moment.
  ASSERT_EQ(firebird::isql("localhost:" + banco.string(),
                           "CREATE TABLE GRANDE (TXT VARCHAR(1000));\nCOMMIT;\nSET TERM ^;\nEXECUTE BLOCK AS DECLARE "
                           "I INTEGER = 0; BEGIN WHILE (I < 60000) DO BEGIN INSERT INTO GRANDE VALUES "
                           "(LPAD('', 1000, UUID_TO_CHAR(GEN_UUID()))); I = I + 1; END END^\nSET TERM ;^\nCOMMIT;")
                .find("Statement failed"),
            std::string::npos);
  const std::string especificacao = "localhost:" + banco.string();
  writeFile(FServico.configuracao(),
            xmlConfiguracao(configuracao(THorarioTeste{minutoParaTeste(), true, true, true}, {banco})));

  // Where the step shows on disk: the file that exists only while the pass is at it.
  const std::string passo = GetParam();
  const auto noPasso = [&] {
    for (const fs::path& pasta : {FBase.path(), FBase / "backup"}) {
      for (const auto& nome : nomesNaPasta(pasta)) {
        if (passo == "backup" && nome.ends_with(".FBK.parcial")) return true;
        if (passo == "restauracao" && nome.rfind("E2E_EMPRESA_restauracao.", 0) == 0 &&
            !nomesNaPasta(pasta / nome).empty())
          return true;
        if (passo == "copia" && nome.rfind("EMPRESA.FDB.", 0) == 0 && nome.ends_with(".tmp")) return true;
        if (passo == "compactacao" && nome.ends_with(".zip.parcial")) return true;
      }
    }
    return false;
  };
  FServico.iniciar();
  const auto limite = Clock::now() + 120s;
  while (!noPasso() && FServico.emExecucao() && Clock::now() < limite) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(noPasso()) << "the pass never reached the step; " << FServico.stderrTexto();
  FServico.enviarSinal(SIGKILL);
  FServico.aguardarFim(10s);

  // At any moment of the pass the live database is there and complete.
  EXPECT_EQ(firebird::readMarker(especificacao), "original");
  // A backup gets its name only once made; an archive must then open.
  for (const auto& nome : nomesNaPasta(FBase / "backup")) {
    if (fs::path(nome).extension() == ".zip") {
      EXPECT_EQ(runShell("7z t '" + (FBase / "backup" / nome).string() + "'"), 0) << nome << " is broken";
    }
  }

  // Started again with a time in the current minute: it runs after the start has cleaned up.
  writeFile(FServico.configuracao(),
            xmlConfiguracao(configuracao(THorarioTeste{minutoParaTeste(), true, true, true}, {banco})));
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 120s, 1)) << FServico.stderrTexto();
  pararComSucesso();
  EXPECT_EQ(firebird::readMarker(especificacao), "original");
  EXPECT_NE(firebird::isql(especificacao, "SET HEADING OFF;\nSELECT COUNT(*) FROM GRANDE;").find("60000"),
            std::string::npos);
  for (const fs::path& pasta : {FBase.path(), FBase / "backup", FBase / "backup-log"}) {
    for (const auto& nome : nomesNaPasta(pasta)) {
      EXPECT_FALSE(ehParcial(nome)) << nome << " left in " << pasta;
      EXPECT_NE(fs::path(nome).extension(), ".fdb") << nome << " left in " << pasta;
      EXPECT_EQ(nome.find("_restauracao."), std::string::npos) << nome << " left in " << pasta;
    }
  }
  EXPECT_TRUE(fs::exists(FBase / "EMPRESA.fdb.ant"));
}

INSTANTIATE_TEST_SUITE_P(Passos, ServicoE2eQuedaTest,
                         ::testing::Values("backup", "restauracao", "copia", "compactacao"),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// SIGTERM is what systemd sends, SIGINT what Ctrl+C sends in a terminal: both are the system's shutdown.
class ServicoE2eSinalTest : public ServicoE2eTest, public ::testing::WithParamInterface<int> {};

TEST_P(ServicoE2eSinalTest, ShutdownSignalDuringAPassWaitsForItAndExitsZero) {
  std::vector<fs::path> bancos;
  for (int i = 1; i <= 3; ++i) {
    bancos.push_back(FBase / ("LOJA" + std::to_string(i) + ".FDB"));
    firebird::createDatabase(bancos.back(), "loja" + std::to_string(i));
  }
  THorarioTeste horario{minutoParaTeste(), true, true, false};
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao(horario, bancos)));
  TReceptorNotificacoes systemd(FBase / "notify");

  FServico.iniciar(systemd.caminho());
  ASSERT_TRUE(aguardarTexto("Banco: ", 75s)) << FServico.stderrTexto();
  const size_t fechadosAoSinal = contar(log(), "Finalizado processo do banco: ");
  FServico.enviarSinal(GetParam());
  const auto codigo = FServico.aguardarFim(120s);
  ASSERT_TRUE(codigo.has_value()) << "the service did not end after the signal";
  EXPECT_EQ(*codigo, 0) << FServico.stderrTexto();

  // The signal came while the pass was running, and the pass still ran to its end before the service did.
  EXPECT_LT(fechadosAoSinal, bancos.size());
  const auto linhas = log();
  ASSERT_GE(linhas.size(), 3u);
  std::vector<std::string> fechamentos;
  for (const auto& b : bancos) fechamentos.push_back("Finalizado processo do banco: localhost:" + b.string());
  const std::vector<std::string> fim(linhas.end() - 3, linhas.end());
  EXPECT_EQ(fim, (std::vector<std::string>{fechamentos.back(), "Finalizado", "Serviço finalizado"}));
  for (const auto& f : fechamentos) EXPECT_EQ(contar(linhas, f), 1u) << f;
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u);
  EXPECT_EQ(nomesNaPasta(FBase / "backup").size(), bancos.size());  // one archive per database
  EXPECT_EQ(FHttp.requests().size(), bancos.size() * 6);

  // systemd heard: ready, then stopping, then requests for more time while the pass ended.
  const auto avisos = systemd.mensagens();
  ASSERT_FALSE(avisos.empty());
  EXPECT_EQ(avisos.front(), "READY=1");
  const auto parando = std::find(avisos.begin(), avisos.end(), "STOPPING=1");
  ASSERT_NE(parando, avisos.end());
  EXPECT_TRUE(std::any_of(parando, avisos.end(),
                          [](const std::string& m) { return m.rfind("EXTEND_TIMEOUT_USEC=", 0) == 0; }));
  EXPECT_TRUE(std::any_of(avisos.begin(), parando, [](const std::string& m) { return m.rfind("STATUS=", 0) == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Sinais, ServicoE2eSinalTest, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& i) {
                           return std::string(i.param == SIGTERM ? "Sigterm" : "Sigint");
                         });

const std::string kOutraInstancia =
    "Outra instância do Velto Backup Tool já está em execução para a configuração ";

// A second service started in the folder of a running one, during its pass: it ends at once, non-zero,
// saying why, and the first one goes on as if nothing happened. Once the first has ended, it starts.
TEST_F(ServicoE2eTest, ASecondInstanceForTheSameConfigurationRefusesToStartWhileTheFirstRuns) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(),
            xmlConfiguracao(configuracao({minutoParaTeste(), true, true, true}, {banco})));
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Banco: ", 75s)) << FServico.stderrTexto();

  TServicoEmExecucao segundo(FBase / "servico", FBase.path(), "stderr-segundo.txt");
  segundo.iniciar();
  const auto codigo = segundo.aguardarFim(30s);
  ASSERT_TRUE(codigo.has_value()) << "the second instance did not end";
  EXPECT_NE(*codigo, 0);
  const std::string erro = segundo.stderrTexto();
  EXPECT_NE(erro.find(kOutraInstancia + FServico.configuracao().string()), std::string::npos) << erro;
  EXPECT_NE(erro.find("VeltoBackupTool.lock"), std::string::npos) << erro;

  EXPECT_TRUE(FServico.emExecucao());
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << FServico.stderrTexto();
  pararComSucesso();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "Inicializando serviço"), 1u);
  EXPECT_EQ(contar(linhas, "Substituição concluída"), 1u);
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u);
  EXPECT_EQ(nomesNaPasta(FBase / "backup").size(), 1u);
  EXPECT_EQ(firebird::readMarker("localhost:" + banco.string()), "original");

  // The lock went with the first process, however it ended.
  TServicoEmExecucao terceiro(FBase / "servico", FBase.path(), "stderr-terceiro.txt");
  terceiro.iniciar();
  FObservado = &terceiro;
  ASSERT_TRUE(aguardarTexto("Iniciado", 20s, 2)) << terceiro.stderrTexto();
  terceiro.enviarSinal(SIGTERM);
  EXPECT_EQ(terceiro.aguardarFim(60s), std::optional<int>(0)) << terceiro.stderrTexto();
}

// Two services started in the same folder at the same moment: one runs the pass, the other refuses.
TEST_F(ServicoE2eTest, TwoInstancesStartedAtOnceRunOnePass) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({minutoParaTeste(), true, false, false}, {banco})));
  TServicoEmExecucao segundo(FBase / "servico", FBase.path(), "stderr-segundo.txt");
  FServico.iniciar();
  segundo.iniciar();

  const auto fim = Clock::now() + 30s;
  while (FServico.emExecucao() && segundo.emExecucao() && Clock::now() < fim) std::this_thread::sleep_for(20ms);
  TServicoEmExecucao& recusado = FServico.emExecucao() ? segundo : FServico;
  TServicoEmExecucao& ativo = FServico.emExecucao() ? FServico : segundo;
  const auto codigo = recusado.aguardarFim(5s);
  ASSERT_TRUE(codigo.has_value()) << "neither instance refused";
  EXPECT_NE(*codigo, 0);
  EXPECT_NE(recusado.stderrTexto().find(kOutraInstancia), std::string::npos) << recusado.stderrTexto();

  FObservado = &ativo;
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << ativo.stderrTexto();
  ASSERT_TRUE(ativo.emExecucao());
  ativo.enviarSinal(SIGTERM);
  EXPECT_EQ(ativo.aguardarFim(60s), std::optional<int>(0)) << ativo.stderrTexto();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "Inicializando serviço"), 1u);
  EXPECT_EQ(contar(linhas, "Horário encontrado"), 1u);
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u);
  // One pass, one archive holding one whole backup.
  const auto backups = nomesNaPasta(FBase / "backup");
  ASSERT_EQ(backups.size(), 1u);
  std::string listagem;
  ASSERT_EQ(runShell("7z t '" + (FBase / "backup" / backups[0]).string() + "'", &listagem), 0) << listagem;
}

// The count as it was measured to delete everything: a trailing blank makes it read as 0.
TEST_F(ServicoE2eTest, AnInvalidCountKeepsThePassArchiveAndIsLoggedAndReported) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FBase / "backup" / "E2E_EMPRESA_20170724_1530.zip", "an older archive");
  auto c = configuracao({minutoParaTeste(), true, false, false}, {banco});
  c.quantidade = "5 ";
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << FServico.stderrTexto();
  pararComSucesso();

  const std::string aviso =
      "Quantidade de backups a manter inválida (lida como 0): mantido o arquivo mais novo de cada tipo";
  EXPECT_EQ(contar(log(), "(Erro): " + aviso), 1u);
  const auto backups = nomesNaPasta(FBase / "backup");
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_NE(backups[0], "E2E_EMPRESA_20170724_1530.zip");
  std::string listagem;
  ASSERT_EQ(runShell("7z t '" + (FBase / "backup" / backups[0]).string() + "'", &listagem), 0) << listagem;
  EXPECT_EQ(nomesNaPasta(FBase / "backup-log").size(), 0u);  // packed with the backup

  std::vector<std::string> status;
  for (const auto& p : FHttp.requests()) status.push_back(decodeQuotedPrintable(p.parts.at(4).content));
  EXPECT_EQ(status, (std::vector<std::string>{"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS",
                                              "RETENCAO_FAIL"}));
  // The value read is the log's; the endpoint gets the report's own text and the database.
  EXPECT_EQ(decodeQuotedPrintable(FHttp.requests().back().parts.at(5).content),
            "Quantidade de backups a manter inválida: localhost:" + banco.string());
}

// Saving the configuration, even unchanged, right after a pass and within its minute: the time that has
// just run does not run again.
TEST_F(ServicoE2eTest, AConfigurationSavedAfterAPassInItsMinuteDoesNotRunItAgain) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  const std::string xml = xmlConfiguracao(configuracao({minutoParaTeste(), false, true, true}, {banco}));
  writeFile(FServico.configuracao(), xml);
  TReceptorNotificacoes systemd(FBase / "notify");
  FServico.iniciar(systemd.caminho());
  ASSERT_TRUE(aguardarTexto("Finalizado processo do banco: ", 75s)) << FServico.stderrTexto();

  // Each reload, as the end of the pass, tells systemd that the service waits for the next time.
  const auto esperas = [&] {
    const auto m = systemd.mensagens();
    return std::count(m.begin(), m.end(), "STATUS=Aguardando o próximo horário de backup");
  };
  const auto aguardarEsperas = [&](long n) {
    const auto fim = Clock::now() + 10s;
    while (esperas() < n && Clock::now() < fim) std::this_thread::sleep_for(20ms);
    return esperas() >= n;
  };
  ASSERT_TRUE(aguardarEsperas(2));
  const auto antes = esperas();
  gravarSubstituindo(FServico.configuracao(), xml);
  ASSERT_TRUE(aguardarEsperas(antes + 1)) << "the reload was not seen";
  // A few schedule checks after the reload, still in the minute of the time.
  std::this_thread::sleep_for(2500ms);
  pararComSucesso();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "Horário encontrado"), 1u);
  EXPECT_EQ(contar(linhas, "Substituição concluída"), 1u);
  EXPECT_EQ(firebird::readMarker("localhost:" + banco.string()), "original");
}

// A gbak that never ends (a fake beside the executable that sleeps): the time limit of a tool run ends it
// and the pass goes on; a stop waits for the pass only up to its own limit, then ends the tool, and the
// service still writes its closing lines and exits 0. Nothing of the backup is left half-written.
struct TCasoFerramentaTravada {
  const char* nome;
  std::string extrasBackupTool;
  bool pararDuranteAFerramenta;
};

void PrintTo(const TCasoFerramentaTravada& caso, std::ostream* os) { *os << caso.nome; }

class ServicoE2eFerramentaTravadaTest : public ServicoE2eTest,
                                        public ::testing::WithParamInterface<TCasoFerramentaTravada> {};

TEST_P(ServicoE2eFerramentaTravadaTest, AStuckToolEndsWithinItsLimitAndTheServiceStillStopsCleanly) {
  fs::copy_file(test::sourceDir() / "tests" / "backup" / "fakes" / "gbak", FBase / "servico" / "gbak");
  const std::vector<fs::path> bancos{FBase / "LOJA1.FDB", FBase / "LOJA2.FDB"};
  auto c = configuracao({minutoParaTeste()}, bancos);
  c.extrasBackupTool = GetParam().extrasBackupTool;
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  ::setenv("VELTO_FAKE_ESPERA", "600", 1);
  FServico.iniciar();
  ::unsetenv("VELTO_FAKE_ESPERA");

  const std::string fecha1 = "Finalizado processo do banco: localhost:" + bancos[0].string();
  const std::string fecha2 = "Finalizado processo do banco: localhost:" + bancos[1].string();
  std::vector<std::string> esperadas;
  if (GetParam().pararDuranteAFerramenta) {
    ASSERT_TRUE(aguardarTexto("Executando backup", 75s)) << FServico.stderrTexto();
    pararComSucesso();
    esperadas = {"(Erro): Erro: a parada esperou 2 s (limiteParadaSegundos) pelo backup em andamento; a ferramenta "
                 "em execução será encerrada",
                 "(Erro): Falha no Backup", "(Erro): Erro: gbak foi encerrado: a parada do serviço interrompeu a passagem",
                 fecha1, "(Erro): Erro: a parada do serviço interrompeu a passagem; 1 banco(s) não processado(s)",
                 "Finalizado", "Serviço finalizado"};
  } else {
    ASSERT_TRUE(aguardarTexto(fecha2, 75s)) << FServico.stderrTexto();
    pararComSucesso();
    const std::string motivo = "(Erro): Erro: gbak excedeu o tempo limite de 2 s por execução e foi encerrado";
    esperadas = {"Executando backup", "(Erro): Falha no Backup", motivo, fecha1, "Banco: localhost:" + bancos[1].string(),
                 "Executando backup", "(Erro): Falha no Backup", motivo, fecha2, "Finalizado", "Serviço finalizado"};
  }
  const auto linhas = log();
  ASSERT_GE(linhas.size(), esperadas.size());
  EXPECT_EQ(std::vector<std::string>(linhas.end() - static_cast<std::ptrdiff_t>(esperadas.size()), linhas.end()),
            esperadas);
  EXPECT_TRUE(nomesNaPasta(FBase / "backup").empty()) << "a partial backup was left";
}

INSTANTIATE_TEST_SUITE_P(
    Casos, ServicoE2eFerramentaTravadaTest,
    ::testing::Values(
        TCasoFerramentaTravada{"ToolLimit", "    <limiteFerramentaSegundos>2</limiteFerramentaSegundos>\n", false},
        TCasoFerramentaTravada{"StopLimit", "    <limiteParadaSegundos>2</limiteParadaSegundos>\n", true}),
    [](const ::testing::TestParamInfo<TCasoFerramentaTravada>& i) { return std::string(i.param.nome); });

// Started from a shell with umask 022, the service still makes nothing that others can read: the archive
// holds the whole database.
TEST_F(ServicoE2eTest, StartedWithUmask022ItsFilesAndFoldersAreForItsOwnUserOnly) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  auto c = configuracao({minutoParaTeste(), true, true, false}, {banco});
  const fs::path novo = FBase / "novo";  // every folder below is the service's to create
  c.caminhoLog = novo / "log";
  c.caminhoBackup = novo / "backup";
  c.caminhoLogFerramenta = novo / "backup-log";
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  const mode_t anterior = ::umask(022);
  FServico.iniciar();
  ::umask(anterior);
  ASSERT_TRUE(aguardarLog([](const auto& l) { return contar(l, "Finalizado processo do banco: ") == 1; }, 75s,
                          novo / "log"))
      << FServico.stderrTexto();
  FServico.enviarSinal(SIGTERM);
  ASSERT_EQ(FServico.aguardarFim(60s), std::optional<int>(0)) << FServico.stderrTexto();

  std::map<std::string, int> tipos;
  std::vector<fs::path> caminhos{novo, FBase / "servico" / "VeltoBackupTool.lock"};
  for (const auto& e : fs::recursive_directory_iterator(novo)) caminhos.push_back(e.path());
  for (const auto& p : caminhos) {
    const auto status = fs::symlink_status(p);
    ++tipos[p.extension().string()];
    EXPECT_EQ(status.permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none)
        << p << " is open to others";
  }
  // What was looked at: the archive, the backup's tool log and the service log.
  EXPECT_EQ(tipos[".zip"], 1);
  EXPECT_EQ(tipos[".log"], 2);
}

// A configuration that does not load at start no longer ends the service (systemd would restart it every
// 30 s with the same file): it is logged, and the service runs without one until a good file arrives.
class ServicoE2eConfiguracaoInvalidaTest : public ServicoE2eTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ServicoE2eConfiguracaoInvalidaTest, AtStartItIsLoggedAndAGoodFileIsLoadedLater) {
  const std::string bom = xmlConfiguracao(configuracao({minutoParaTeste()}));
  if (GetParam().rfind("hora ", 0) == 0)
    writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({GetParam().substr(5)})));
  else if (GetParam() == "truncado") writeFile(FServico.configuracao(), bom.substr(0, bom.size() / 2));
  else fs::create_directory(FServico.configuracao());
  FServico.iniciar();
  const fs::path pastaLog = FBase / "servico" / "LOG";
  ASSERT_TRUE(aguardarLog([](const auto& l) { return contar(l, "Iniciado") == 1; }, 20s, pastaLog))
      << FServico.stderrTexto();
  const auto linhas = mensagensLog(pastaLog);
  ASSERT_EQ(linhas.size(), 3u);
  EXPECT_EQ(linhas[0], "Inicializando serviço");
  EXPECT_EQ(linhas[1].rfind("(Erro): Erro ao carregar a configuração: ", 0), 0u) << linhas[1];
  EXPECT_EQ(linhas[2], "Iniciado");
  EXPECT_TRUE(FServico.emExecucao());

  fs::remove_all(FServico.configuracao());
  gravarSubstituindo(FServico.configuracao(), bom);
  ASSERT_TRUE(aguardarLog([](const auto& l) { return contar(l, "Horário encontrado") == 1; }, 10s, pastaLog))
      << FServico.stderrTexto();
  pararComSucesso();
  EXPECT_EQ(mensagensLog(pastaLog).back(), "Serviço finalizado");
}

INSTANTIATE_TEST_SUITE_P(Arquivos, ServicoE2eConfiguracaoInvalidaTest,
                         ::testing::Values("hora 25:99", "hora 24:00", "hora -1", "truncado", "pasta"));

TEST_F(ServicoE2eTest, EditedConfigurationIsPickedUpWithoutARestart) {
  // At first the time applies on no weekday.
  THorarioTeste nunca{"00:00", false, false, false, false};
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao(nunca)));
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Iniciado", 20s)) << FServico.stderrTexto();

  THorarioTeste agora{minutoParaTeste()};
  const auto gravado = Clock::now();
  gravarSubstituindo(FServico.configuracao(), xmlConfiguracao(configuracao(agora)));
  // One poll of the watcher and one schedule check, each about a second apart.
  ASSERT_TRUE(aguardarTexto("Horário encontrado", 5s)) << FServico.stderrTexto();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - gravado).count();
  RecordProperty("reload_to_match_ms", static_cast<int>(ms));
  pararComSucesso();
  EXPECT_EQ(contar(log(), "Horário encontrado"), 1u);
  EXPECT_EQ(contar(log(), "(Erro): "), 0u);
}

TEST_F(ServicoE2eTest, HalfWrittenConfigurationIsLoggedAndALaterGoodOneLoaded) {
  THorarioTeste nunca{"00:00", false, false, false, false};
  const std::string bom = xmlConfiguracao(configuracao(nunca));
  writeFile(FServico.configuracao(), bom);
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Iniciado", 20s)) << FServico.stderrTexto();

  // Written in place and cut off half-way, as a copy interrupted by a full disk would leave it.
  writeFile(FServico.configuracao(), bom.substr(0, bom.size() / 2));
  ASSERT_TRUE(aguardarTexto("(Erro): Erro ao carregar a configuração: ", 10s)) << FServico.stderrTexto();
  const auto linhas = log();
  const auto erro = std::find_if(linhas.begin(), linhas.end(),
                                 [](const std::string& l) { return l.rfind("(Erro): ", 0) == 0; });
  ASSERT_NE(erro, linhas.end());
  EXPECT_NE(erro->find(FServico.configuracao().string()), std::string::npos) << *erro;
  EXPECT_TRUE(FServico.emExecucao());

  gravarSubstituindo(FServico.configuracao(), xmlConfiguracao(configuracao({minutoParaTeste()})));
  ASSERT_TRUE(aguardarTexto("Horário encontrado", 10s)) << FServico.stderrTexto();
  pararComSucesso();
  EXPECT_EQ(contar(log(), "(Erro): "), 1u);
  EXPECT_EQ(log().back(), "Serviço finalizado");
}

// What the service reads at its start from its own folders never holds it: the report file as a FIFO is
// set aside with a line in the log, and the temporary files of a write of the state file or of the report
// file that a kill cut off are removed; another file of a similar name stays.
TEST_F(ServicoE2eTest, AtItsStartNoFileItReadsHoldsItAndCutOffWritesAreCleanedUp) {
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"00:00", false, false, false, false})));
  const fs::path fila = FBase / "log" / "RelatoriosPendentes.dat";
  ASSERT_EQ(::mkfifo(fila.c_str(), 0600), 0);
  const std::vector<std::string> sobras = {".EstadoBackups.json.tmp-k3J9aQ", ".RelatoriosPendentes.dat.tmp-Zp0x7Y"};
  for (const auto& nome : sobras) writeFile(FBase / "log" / nome, "{\"versao\": 1, \"ban");
  writeFile(FBase / "log" / "EstadoBackups.json.tmp-k3J9aQ", "de outro programa");
  FServico.iniciar();
  ASSERT_TRUE(aguardarTexto("Iniciado", 20s)) << FServico.stderrTexto();
  pararComSucesso();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "(Erro): Arquivo de relatórios pendentes ignorado (não é um arquivo comum: FIFO): " +
                               fila.string()),
            1u)
      << ::testing::PrintToString(linhas);
  for (const auto& nome : sobras)
    EXPECT_EQ(contar(linhas, "Removido o arquivo temporário de uma gravação interrompida: " +
                                 (FBase / "log" / nome).string()),
              1u)
        << nome;
  const auto nomes = nomesNaPasta(FBase / "log");
  for (const auto& nome : sobras) EXPECT_EQ(std::count(nomes.begin(), nomes.end(), nome), 0) << nome;
  EXPECT_EQ(std::count(nomes.begin(), nomes.end(), "EstadoBackups.json.tmp-k3J9aQ"), 1);
}

// The instance lock as a FIFO: a service refuses to start at once and says why, instead of hanging.
TEST_F(ServicoE2eTest, AnInstanceLockThatIsNoRegularFileStopsTheStartWithAMessage) {
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"00:00", false, false, false, false})));
  const fs::path trava = FBase / "servico" / "VeltoBackupTool.lock";
  ASSERT_EQ(::mkfifo(trava.c_str(), 0600), 0);
  FServico.iniciar();
  const auto codigo = FServico.aguardarFim(30s);
  ASSERT_TRUE(codigo.has_value()) << "the service hung on its lock";
  EXPECT_NE(*codigo, 0);
  EXPECT_NE(FServico.stderrTexto().find("Não foi possível criar a trava de instância " + trava.string() + ": " +
                                        trava.string() + ": não é um arquivo comum (FIFO)"),
            std::string::npos)
      << FServico.stderrTexto();
}

TEST_F(ServicoE2eTest, WithoutAConfigurationTheLogGoesBesideTheExecutableUntilTheFileAppears) {
  FServico.iniciar();
  const fs::path pastaLog = FBase / "servico" / "LOG";
  ASSERT_TRUE(aguardarLog([](const auto& l) { return contar(l, "Iniciado") == 1; }, 20s, pastaLog))
      << FServico.stderrTexto();
  const auto linhas = mensagensLog(pastaLog);
  ASSERT_FALSE(linhas.empty());
  EXPECT_EQ(linhas[0].rfind("(Erro): Arquivo de configuração não encontrado: " + FServico.configuracao().string(), 0),
            0u)
      << linhas[0];

  // The file appears: the scheduler loads it; the log stays where it was opened.
  gravarSubstituindo(FServico.configuracao(), xmlConfiguracao(configuracao({minutoParaTeste()})));
  ASSERT_TRUE(aguardarLog([](const auto& l) { return contar(l, "Horário encontrado") == 1; }, 10s, pastaLog))
      << FServico.stderrTexto();
  pararComSucesso();
  EXPECT_EQ(mensagensLog(pastaLog).back(), "Serviço finalizado");
  EXPECT_TRUE(mensagensLog(FBase / "log").empty());
}

// ---- Faults around the pass: the endpoint, the proxy, the server, a full disk, hostile values ----------

// A pass of a small database without restore; waits for its end and stops the service, which must end
// with 0 however its surroundings behaved.
class ServicoE2eFalhasTest : public ServicoE2eTest {
 protected:
  fs::path FBanco = FBase / "EMPRESA.FDB";
  void SetUp() override { firebird::createDatabase(FBanco, "original"); }

  // Runs one pass with `c`; false when it did not end within the bound.
  bool passar(const TConfiguracaoTeste& c) {
    writeFile(FServico.configuracao(), xmlConfiguracao(c));
    FServico.iniciar();
    // Standard error has every line of the service log, also those its file could not take.
    const auto fim = Clock::now() + 120s;
    while (FServico.stderrTexto().find("Finalizado processo do banco: ") == std::string::npos) {
      if (Clock::now() > fim || !FServico.emExecucao()) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }
};

// A port on 127.0.0.1 where nothing listens.
int portaFechada() {
  THttpTestServer s;
  const int porta = s.port();
  s.stop();
  return porta;
}

// Accepts connections (the kernel does, up to its backlog) and never answers a byte.
class TServidorMudo {
 public:
  TServidorMudo() {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(FFd, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(FFd, 16) != 0 ||
        ::getsockname(FFd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      ADD_FAILURE() << "silent server";
    FPorta = ntohs(a.sin_port);
  }
  ~TServidorMudo() { ::close(FFd); }
  TServidorMudo(const TServidorMudo&) = delete;
  TServidorMudo& operator=(const TServidorMudo&) = delete;
  int porta() const { return FPorta; }

 private:
  int FFd = -1;
  int FPorta = 0;
};

std::string proxyConfig(int porta) {
  return "  <proxyConfig><ativo>1</ativo><hostname>127.0.0.1</hostname><port>" + std::to_string(porta) +
         "</port><username></username><password></password></proxyConfig>\n";
}

// The endpoint and the proxy in each way they fail: the pass never waits for them, says how many reports
// wait, and those reports reach the endpoint in order once it answers again (after a restart here).
struct TCasoEndpoint {
  std::string nome;
  THttpTestServer::TMode modo;
  bool urlFechada = false;  // nothing listens at the endpoint's port
  bool proxyFora = false;   // the proxy is on, and nothing listens at its port
};

class ServicoE2eEndpointTest : public ServicoE2eFalhasTest, public ::testing::WithParamInterface<TCasoEndpoint> {};

TEST_P(ServicoE2eEndpointTest, APassNeverWaitsForTheEndpointAndWhatWaitsIsSentLater) {
  const auto& caso = GetParam();
  FHttp.setMode(caso.modo);
  auto c = configuracao(THorarioTeste{minutoParaTeste()}, {FBanco});
  if (caso.urlFechada) c.url = "http://127.0.0.1:" + std::to_string(portaFechada()) + "/addLogBackup.php";
  if (caso.proxyFora) c.extrasRaiz = proxyConfig(portaFechada());
  ASSERT_TRUE(passar(c)) << FServico.stderrTexto();
  pararComSucesso();

  const auto linhas = log();
  // The backup itself is not touched by the reports' fate.
  EXPECT_EQ(contar(linhas, "Backup finalizado"), 1u);
  EXPECT_EQ(nomesNaPasta(FBase / "backup").size(), 1u);
  EXPECT_EQ(contar(linhas, "Relatórios aguardando envio: "), 1u) << ::testing::PrintToString(linhas);
  EXPECT_TRUE(fs::exists(FBase / "log" / "RelatoriosPendentes.dat"));

  // The endpoint answers again, directly: a new start sends what waited, in order, before anything else.
  FHttp.setMode(THttpTestServer::TMode::Answer200);
  auto depois = configuracao(THorarioTeste{"00:00", false, false, false, false}, {FBanco});
  writeFile(FServico.configuracao(), xmlConfiguracao(depois));
  const size_t antes = FHttp.requests().size();
  FServico.iniciar();
  ASSERT_TRUE(FHttp.waitForRequests(antes + 2, 30s)) << FServico.stderrTexto();
  pararComSucesso();
  std::vector<std::string> status;
  for (const auto& p : FHttp.requests())
    if (p.parts.size() == 6u && p.parts[4].name == "status") status.push_back(decodeQuotedPrintable(p.parts[4].content));
  // A silent endpoint or one that answered 500 got the reports once and may get them again; the last
  // two are the ones that arrived after the restart.
  ASSERT_GE(status.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(status.end() - 2, status.end()),
            (std::vector<std::string>{"BACKUP_START", "BACKUP_SUCCESS"}));
}

INSTANTIATE_TEST_SUITE_P(
    Endpoint, ServicoE2eEndpointTest,
    ::testing::Values(TCasoEndpoint{"recusa", THttpTestServer::TMode::Answer200, true, false},
                      TCasoEndpoint{"erro500", THttpTestServer::TMode::Answer500, false, false},
                      TCasoEndpoint{"mudo", THttpTestServer::TMode::NeverAnswer, false, false},
                      TCasoEndpoint{"proxyFora", THttpTestServer::TMode::Answer200, false, true}),
    [](const ::testing::TestParamInfo<TCasoEndpoint>& i) { return i.param.nome; });

// Through a real proxy, the reports of a pass reach the endpoint by way of the proxy and nothing waits.
TEST_F(ServicoE2eFalhasTest, ThroughARealProxyTheReportsArriveAndNoneWaits) {
  TTinyproxy proxy;
  auto c = configuracao(THorarioTeste{minutoParaTeste()}, {FBanco});
  c.extrasRaiz = proxyConfig(proxy.port());
  ASSERT_TRUE(passar(c)) << FServico.stderrTexto();
  pararComSucesso();
  const auto pedidos = FHttp.requests();
  ASSERT_EQ(pedidos.size(), 2u) << proxy.log();
  for (const auto& p : pedidos) EXPECT_NE(p.header("Via").find(TTinyproxy::kViaName), std::string::npos);
  EXPECT_EQ(contar(log(), "Relatórios aguardando envio: "), 0u);
}

// The server unreachable or silent: the step fails with its reason within the tool's limit, the pass ends
// and the service stops cleanly. With replacement on, the watcher of the live database meets the same.
class ServicoE2eServidorForaTest : public ServicoE2eFalhasTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(ServicoE2eServidorForaTest, TheBackupFailsWithItsReasonAndTheServiceGoesOn) {
  std::optional<TServidorMudo> mudo;
  auto c = configuracao(THorarioTeste{minutoParaTeste(), true, true, true}, {FBanco});
  if (GetParam() == "inalcancavel") {
    c.host = "127.0.0.1/" + std::to_string(portaFechada());
  } else {
    mudo.emplace();
    c.host = "127.0.0.1/" + std::to_string(mudo->porta());
  }
  c.extrasBackupTool = "    <limiteFerramentaSegundos>10</limiteFerramentaSegundos>\n";
  ASSERT_TRUE(passar(c)) << FServico.stderrTexto();
  pararComSucesso();
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "(Erro): Falha no Backup"), 1u) << ::testing::PrintToString(linhas);
  EXPECT_EQ(contar(linhas, "(Erro): Erro: "), 1u) << ::testing::PrintToString(linhas);
  EXPECT_EQ(contar(linhas, "Restaurando backup"), 0u);
  EXPECT_TRUE(nomesNaPasta(FBase / "backup").empty());
  EXPECT_EQ(firebird::readMarker("localhost:" + FBanco.string()), "original");
  EXPECT_FALSE(fs::exists(FBase / "EMPRESA.fdb.ant"));
  std::vector<std::string> status;
  for (const auto& p : FHttp.requests()) status.push_back(decodeQuotedPrintable(p.parts.at(4).content));
  EXPECT_EQ(status, (std::vector<std::string>{"BACKUP_START", "BACKUP_FAIL"}));
}

INSTANTIATE_TEST_SUITE_P(Servidor, ServicoE2eServidorForaTest, ::testing::Values("inalcancavel", "mudo"));

// A full disk under each folder the pass writes to (a small tmpfs mounted there, already full): the step
// that writes there fails with the system's reason, nothing half-made stays, the live database is
// untouched and the service stops cleanly.
struct TCasoDiscoCheio {
  std::string pasta;       // under the test's base folder
  std::string linhaErro;   // part of a line the service writes
  bool motivoNoLog;        // the system's reason is in the service's line (else in gbak's tool log)
};

void PrintTo(const TCasoDiscoCheio& caso, std::ostream* os) { *os << caso.pasta; }
void PrintTo(const TCasoEndpoint& caso, std::ostream* os) { *os << caso.nome; }

class ServicoE2eDiscoCheioTest : public ServicoE2eFalhasTest, public ::testing::WithParamInterface<TCasoDiscoCheio> {};

TEST_P(ServicoE2eDiscoCheioTest, TheStepThatWritesThereFailsWithTheReason) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
  const auto& caso = GetParam();
  const fs::path pasta = FBase / caso.pasta;
  TDiscoPequeno disco(pasta, 256 * 1024);
  ASSERT_TRUE(disco.mounted()) << disco.error();
  disco.encher();
  ASSERT_TRUE(passar(configuracao(THorarioTeste{minutoParaTeste(), true, true, true}, {FBanco})))
      << FServico.stderrTexto();
  pararComSucesso();
  const std::string textoLog = FServico.stderrTexto();
  EXPECT_NE(textoLog.find(caso.linhaErro), std::string::npos) << textoLog;
  if (caso.motivoNoLog) {
    EXPECT_NE(textoLog.find(std::make_error_code(std::errc::no_space_on_device).message()), std::string::npos)
        << textoLog;
  } else {
    EXPECT_NE(textoLog.find("(Erro): Erro: gbak terminou com código de saída"), std::string::npos) << textoLog;
  }
  std::vector<std::string> status;
  for (const auto& p : FHttp.requests()) status.push_back(decodeQuotedPrintable(p.parts.at(4).content));
  // A full log folder costs the service's own file only; every step still runs and reports.
  if (caso.pasta == "log") {
    EXPECT_EQ(status.back(), "COMPACTAR_SUCCESS");
  } else {
    EXPECT_EQ(status, (std::vector<std::string>{"BACKUP_START", "BACKUP_FAIL"}));
  }
  EXPECT_EQ(firebird::readMarker("localhost:" + FBanco.string()), "original");
  for (const fs::path& p : {FBase / "backup", FBase / "backup-log", pasta})
    for (const auto& nome : nomesNaPasta(p)) EXPECT_FALSE(ehParcial(nome)) << nome << " left in " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Pastas, ServicoE2eDiscoCheioTest,
    ::testing::Values(TCasoDiscoCheio{"log", "Falha ao gravar o log ", true},
                      TCasoDiscoCheio{"backup", "(Erro): Falha no Backup\n", false},
                      TCasoDiscoCheio{"backup-log", "(Erro): Falha no Backup\n(Erro): Erro: Não foi possível gravar o log ", true}),
    [](const ::testing::TestParamInfo<TCasoDiscoCheio>& i) {
      std::string n = i.param.pasta;
      std::replace(n.begin(), n.end(), '-', '_');
      return n;
    });


// Hostile values in the configuration, one at a time. Whatever the value, no shell sees it, nothing is
// written outside the configured folders, no line of the log is forged, and the service goes on and stops
// cleanly. What the pass does with it: takes it as a name, refuses it with a line, fails the step with its
// reason, or refuses the whole file.
enum class TDesfecho { aceito, recusado, falha, arquivoInvalido };

struct TCasoHostil {
  std::string nome;
  std::string campo;  // prefixo, extensao, senha, banco, host, cnpj
  std::string valor;  // as it stands in the file
  TDesfecho desfecho;
  std::string inicioBackup{};  // aceito: how the backup's name starts
};

void PrintTo(const TCasoHostil& caso, std::ostream* os) { *os << caso.nome; }

class ServicoE2eValorHostilTest : public ServicoE2eFalhasTest, public ::testing::WithParamInterface<TCasoHostil> {};

TEST_P(ServicoE2eValorHostilTest, IsANameARefusalOrAFailureWithItsReasonAndNeverMore) {
  const auto& caso = GetParam();
  // What an interpreted value would make, and a file of someone else's that a wildcard would match.
  const std::vector<fs::path> canarios = {fs::current_path() / "CANARIO", FBase / "CANARIO", FBase / "servico" / "CANARIO",
                                          FBase / "backup" / "CANARIO"};
  writeFile(FBase / "backup" / "E2E_notas.txt", "someone else's file");
  const auto antes = nomesNaPasta(FBase.path());

  auto c = configuracao(THorarioTeste{minutoParaTeste()}, {FBanco});
  if (caso.campo == "prefixo") c.prefixo = caso.valor;
  else if (caso.campo == "extensao") c.extensao = caso.valor;
  else if (caso.campo == "senha") c.extrasBackupTool = "    <senhaManutencao>" + caso.valor + "</senhaManutencao>\n";
  else if (caso.campo == "banco") c.bancos = {caso.valor};
  else if (caso.campo == "host") c.host = caso.valor;
  else if (caso.campo == "cnpj") c.cnpj = caso.valor;
  writeFile(FServico.configuracao(), xmlConfiguracao(c));
  FServico.iniciar();
  const std::string fim = caso.desfecho == TDesfecho::arquivoInvalido ? "Erro ao carregar a configuração"
                                                                      : "Finalizado processo do banco: ";
  const auto limite = Clock::now() + 120s;
  while (FServico.stderrTexto().find(fim) == std::string::npos && FServico.emExecucao() && Clock::now() < limite)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(FServico.stderrTexto().find(fim), std::string::npos) << FServico.stderrTexto();
  EXPECT_TRUE(FServico.emExecucao());
  pararComSucesso();

  const std::string saida = FServico.stderrTexto();
  const auto linhas = log();
  for (const auto& canario : canarios) EXPECT_FALSE(fs::exists(canario)) << canario;
  EXPECT_EQ(saida.find("\nFORJADA"), std::string::npos) << "a value forged a line of the log";
  EXPECT_EQ(nomesNaPasta(FBase.path()), antes) << "something was written beside the configured folders";
  EXPECT_EQ(readFile(FBase / "backup" / "E2E_notas.txt"), "someone else's file");
  EXPECT_EQ(firebird::readMarker("localhost:" + FBanco.string()), "original");

  auto backups = nomesNaPasta(FBase / "backup");
  std::erase(backups, std::string("E2E_notas.txt"));
  switch (caso.desfecho) {
    case TDesfecho::aceito:
      ASSERT_EQ(backups.size(), 1u) << ::testing::PrintToString(linhas);
      EXPECT_EQ(backups[0].rfind(caso.inicioBackup + "EMPRESA_", 0), 0u) << backups[0];
      EXPECT_EQ(contar(linhas, "Backup finalizado"), 1u);
      break;
    case TDesfecho::recusado:
      EXPECT_TRUE(backups.empty()) << ::testing::PrintToString(backups);
      EXPECT_NE(saida.find(caso.campo == "prefixo" ? "(Erro): Erro: Prefixo de backup inválido"
                                                   : "(Erro): Erro: Extensão de backup inválida"),
                std::string::npos)
          << saida;
      break;
    case TDesfecho::falha:
      EXPECT_TRUE(backups.empty()) << ::testing::PrintToString(backups);
      EXPECT_EQ(contar(linhas, "(Erro): Falha no Backup"), 1u) << saida;
      EXPECT_EQ(contar(linhas, "(Erro): Erro: "), 1u) << saida;
      break;
    case TDesfecho::arquivoInvalido:
      EXPECT_TRUE(backups.empty());
      EXPECT_EQ(contar(linhas, "Horário encontrado"), 0u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Valores, ServicoE2eValorHostilTest,
    ::testing::Values(
        TCasoHostil{"prefixo_em_branco", "prefixo", "   ", TDesfecho::aceito, "   "},
        TCasoHostil{"prefixo_com_aspas", "prefixo", "a'b\"c ", TDesfecho::aceito, "a'b\"c "},
        TCasoHostil{"prefixo_de_shell", "prefixo", "x;$(touch CANARIO);`touch CANARIO`&amp;", TDesfecho::aceito,
                    "x;$(touch CANARIO);`touch CANARIO`&"},
        TCasoHostil{"prefixo_opcao", "prefixo", "-v", TDesfecho::aceito, "-v"},
        TCasoHostil{"prefixo_com_quebra", "prefixo", "a&#13;&#10;FORJADA (Info): x", TDesfecho::recusado},
        TCasoHostil{"prefixo_fora_da_pasta", "prefixo", "../E2E_", TDesfecho::recusado},
        TCasoHostil{"prefixo_de_1MB", "prefixo", std::string(1 << 20, 'A'), TDesfecho::falha},
        TCasoHostil{"prefixo_nao_utf8", "prefixo", "Jo\xE3o", TDesfecho::arquivoInvalido},
        TCasoHostil{"extensao_curinga", "extensao", "*", TDesfecho::recusado},
        TCasoHostil{"senha_base64_lixo", "senha", "não é base64!!", TDesfecho::falha},
        TCasoHostil{"banco_de_shell", "banco", "/nao/existe;$(touch CANARIO).FDB", TDesfecho::falha},
        TCasoHostil{"host_opcao", "host", "-help", TDesfecho::falha},
        TCasoHostil{"cnpj_com_quebra", "cnpj", "1\"2&#13;&#10;FORJADA", TDesfecho::aceito, "E2E_"}),
    [](const ::testing::TestParamInfo<TCasoHostil>& i) { return i.param.nome; });

// ---- The operator's commands, run as a person runs them -------------------------------------------

// The commands of the copied executable, output and errors together. With `terminal` the output is a
// pseudo-terminal, as in a person's shell; without, a pipe.
class ComandosE2eTest : public ServicoE2eTest {
 protected:
  int comando(const std::vector<std::string>& argumentos, std::string& saida, bool terminal = false,
              const fs::path& tmpdir = {}, const std::string& path = "") {
    return executar(FBase / "servico" / "velto-backup-tool", argumentos, saida, terminal,
                    tmpdir.empty() ? FBase.path() : tmpdir, path);
  }
  static int executar(const fs::path& executavel, const std::vector<std::string>& argumentos, std::string& saida,
                      bool terminal, const fs::path& tmpdir, const std::string& path) {
    std::vector<std::string> args{executavel.string()};
    args.insert(args.end(), argumentos.begin(), argumentos.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string tmp = tmpdir.string();
    int fd = -1;
    pid_t pid = -1;
    if (terminal) {
      winsize tamanho{};
      tamanho.ws_col = 200;
      tamanho.ws_row = 50;
      pid = ::forkpty(&fd, nullptr, nullptr, &tamanho);
    } else {
      int canal[2];
      if (::pipe(canal) != 0) return -1;
      pid = ::fork();
      if (pid == 0) {
        ::dup2(canal[1], 1);
        ::dup2(canal[1], 2);
        ::close(canal[0]);
        ::close(canal[1]);
      } else {
        ::close(canal[1]);
        fd = canal[0];
      }
    }
    if (pid == 0) {
      ::setenv("TMPDIR", tmp.c_str(), 1);
      if (!path.empty()) ::setenv("PATH", path.c_str(), 1);
      ::unsetenv("NOTIFY_SOCKET");
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    saida.clear();
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) saida.append(buffer, static_cast<size_t>(n));
      else if (n < 0 && errno == EINTR) continue;
      else break;  // end of the pipe, or EIO once the terminal's last writer is gone
    }
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  nlohmann::json estadoJson() {
    std::string saida;
    EXPECT_EQ(comando({"STATUS", "--json"}, saida), 0) << saida;
    return nlohmann::json::parse(saida, nullptr, false);
  }
  // Several tables with rows, so that gbak's verbose output has something to count.
  static void criarBancoComTabelas(const fs::path& banco) {
    firebird::createDatabase(banco, "original");
    ASSERT_EQ(firebird::isql("localhost:" + banco.string(),
                             "CREATE TABLE T1 (X INTEGER);\nCREATE TABLE T2 (X INTEGER);\nCREATE TABLE T3 (X "
                             "INTEGER);\nCOMMIT;\nINSERT INTO T1 VALUES (1);\nINSERT INTO T2 VALUES (2);\nCOMMIT;")
                  .find("Statement failed"),
              std::string::npos);
  }
};

TEST_F(ComandosE2eTest, RunBacksUpEveryDatabaseOrTheOneNamedAndStatusShowsIt) {
  const fs::path empresa = FBase / "EMPRESA.FDB";
  const fs::path filial = FBase / "FILIAL.FDB";
  firebird::createDatabase(empresa, "empresa");
  firebird::createDatabase(filial, "filial");
  // A time that is not now: RUN takes its options, and no service runs here anyway.
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", true, true, false}, {empresa, filial})));

  std::string saida;
  ASSERT_EQ(comando({"RUN"}, saida), 0) << saida;
  EXPECT_NE(saida.find("compactar sim, restaurar sim, substituir não"), std::string::npos) << saida;
  const auto linhas = log();
  EXPECT_EQ(contar(linhas, "Execução manual (RUN)"), 1u);
  EXPECT_EQ(contar(linhas, "Restauração concluída"), 2u);
  EXPECT_EQ(contar(linhas, "Compactação concluída"), 2u);
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u);
  EXPECT_EQ(nomesNaPasta(FBase / "backup").size(), 2u);
  // The same reports as a scheduled pass: start and success of backup, restore and compression, per database.
  EXPECT_EQ(FHttp.requests().size(), 12u);

  auto estado = estadoJson();
  ASSERT_EQ(estado["bancos"].size(), 2u) << estado.dump();
  for (const auto& b : estado["bancos"]) {
    EXPECT_EQ(b["ultimaPassagem"]["resultado"], "sucesso") << b.dump();
    EXPECT_EQ(b["ultimaPassagem"]["origem"], "RUN");
    EXPECT_TRUE(b["ultimaPassagem"]["compactado"]["tamanho"].is_number()) << b.dump();
    EXPECT_TRUE(b["ultimaRestauracaoVerificada"].is_string()) << b.dump();
  }

  // One database by its file name, in another letter case: only that one gets a second archive.
  ASSERT_EQ(comando({"RUN", "filial.fdb"}, saida), 0) << saida;
  size_t filiais = 0;
  for (const auto& nome : nomesNaPasta(FBase / "backup")) filiais += nome.rfind("E2E_FILIAL_", 0) == 0;
  EXPECT_EQ(filiais, 2u);
  EXPECT_EQ(nomesNaPasta(FBase / "backup").size(), 3u);
  EXPECT_EQ(comando({"RUN", "NAOEXISTE.FDB"}, saida), 2);
  EXPECT_NE(saida.find("Nenhum banco configurado corresponde a \"NAOEXISTE.FDB\""), std::string::npos) << saida;

  ASSERT_EQ(comando({"STATUS"}, saida), 0) << saida;
  EXPECT_NE(saida.find("localhost:" + empresa.string()), std::string::npos) << saida;
  std::istringstream linhasStatus(saida);
  size_t emDia = 0;
  for (std::string l; std::getline(linhasStatus, l);)
    emDia += l.rfind("localhost:", 0) == 0 && l.find("  sucesso  ") != std::string::npos && l.ends_with("  OK");
  EXPECT_EQ(emDia, 2u) << saida;
}

TEST_F(ComandosE2eTest, RunIsRefusedWhileAnotherProcessHoldsThePass) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", false, false, false}, {banco})));
  {
    // What the service holds during a scheduled pass.
    auto trava = platform::TFileLock::tryLock(FBase / "servico" / "VeltoBackupPassagem.lock");
    ASSERT_TRUE(trava);
    std::string saida;
    EXPECT_EQ(comando({"RUN"}, saida), 1);
    EXPECT_NE(saida.find("Uma passagem de backup já está em execução para esta configuração (processo " +
                         std::to_string(::getpid()) + "); RUN não foi executado"),
              std::string::npos)
        << saida;
    EXPECT_TRUE(nomesNaPasta(FBase / "backup").empty());
  }
  std::string saida;
  EXPECT_EQ(comando({"RUN"}, saida), 0) << saida;
  EXPECT_EQ(nomesNaPasta(FBase / "backup").size(), 1u);
}

// The pass lock as a FIFO: RUN refuses at once with the reason instead of blocking.
TEST_F(ComandosE2eTest, RunRefusesAPassLockThatIsNoRegularFile) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", false, false, false}, {banco})));
  const fs::path trava = FBase / "servico" / "VeltoBackupPassagem.lock";
  ASSERT_EQ(::mkfifo(trava.c_str(), 0600), 0);
  std::string saida;
  EXPECT_EQ(comando({"RUN"}, saida), 1);
  EXPECT_NE(saida.find("Não foi possível usar a trava de passagem " + trava.string() + ": " + trava.string() +
                       ": não é um arquivo comum (FIFO)"),
            std::string::npos)
      << saida;
  EXPECT_TRUE(nomesNaPasta(FBase / "backup").empty());
}

// A step that fails makes RUN's exit code 1, and STATUS shows the failure and keeps the last verified backup.
TEST_F(ComandosE2eTest, AFailedStepExitsWithOneAndStatusShowsIt) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", false, true, false}, {banco})));
  std::string saida;
  ASSERT_EQ(comando({"RUN"}, saida), 0) << saida;
  const auto verificada = estadoJson()["bancos"][0]["ultimaRestauracaoVerificada"];
  ASSERT_TRUE(verificada.is_string());

  // The restore has no temporary folder to put its database in.
  EXPECT_EQ(comando({"RUN"}, saida, false, FBase / "nao-existe"), 1) << saida;
  EXPECT_NE(saida.find("Restaurando backup"), std::string::npos) << saida;
  auto estado = estadoJson();
  EXPECT_EQ(estado["bancos"][0]["ultimaPassagem"]["resultado"], "falha") << estado.dump();
  EXPECT_EQ(estado["bancos"][0]["ultimaPassagem"]["etapas"][1]["etapa"], "restauracao");
  EXPECT_EQ(estado["bancos"][0]["ultimaPassagem"]["etapas"][1]["resultado"], "falha");
  EXPECT_EQ(estado["bancos"][0]["ultimaRestauracaoVerificada"], verificada);
  ASSERT_EQ(comando({"STATUS"}, saida), 0) << saida;
  EXPECT_NE(saida.find("Falhas da última passagem:"), std::string::npos) << saida;

  // A database the server does not have: the backup fails.
  writeFile(FServico.configuracao(),
            xmlConfiguracao(configuracao({"03:00", false, false, false}, {FBase / "NAOEXISTE.FDB"})));
  EXPECT_EQ(comando({"RUN"}, saida), 1) << saida;
  EXPECT_NE(saida.find("Falha no Backup"), std::string::npos) << saida;
}

// On a terminal the progress is one line redrawn in place; in a pipe only plain lines, never a control sequence.
TEST_F(ComandosE2eTest, ProgressIsRedrawnOnATerminalAndPlainLinesOtherwise) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  criarBancoComTabelas(banco);
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", false, true, false}, {banco})));
  const std::string onde = "Banco 1 de 1 (localhost:" + banco.string() + "): ";

  std::string saida;
  ASSERT_EQ(comando({"RUN"}, saida, true), 0) << saida;
  EXPECT_NE(saida.find("\r\033[K" + onde + "Backup, tabela "), std::string::npos) << saida;
  // Four tables with data (MARKER, T1, T2, T3), counted from the system tables.
  EXPECT_NE(saida.find("de 4 tabelas ("), std::string::npos) << saida;
  EXPECT_NE(saida.find("\r\033[K" + onde + "Restauração"), std::string::npos) << saida;
  EXPECT_NE(saida.find("Executando backup"), std::string::npos) << saida;

  ASSERT_EQ(comando({"RUN"}, saida, false), 0) << saida;
  EXPECT_EQ(saida.find('\033'), std::string::npos) << saida;
  EXPECT_EQ(saida.find('\r'), std::string::npos) << saida;
  EXPECT_NE(saida.find("\n(Info): Executando backup\n"), std::string::npos) << saida;
  EXPECT_NE(saida.find(onde + "Backup, tabela "), std::string::npos) << saida;
}

// CHECK on a good configuration, and on one broken in each way a person can get it wrong: every failure is
// a FAIL line naming the check, and the exit code says whether anything failed.
TEST_F(ComandosE2eTest, CheckPassesOnAGoodConfigurationAndNamesEachFailure) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  struct TCaso {
    const char* nome;
    std::function<void(TConfiguracaoTeste&)> mudar;
    std::string de, para;  // a text of the XML replaced
    std::string path;      // PATH of the command
    std::string falha;     // what the FAIL line's check is called
    std::string motivo;    // and the start of its reason
  };
  const std::vector<TCaso> casos = {
      {"good", {}, "", "", "", "", ""},
      {"missing tool", {}, "", "", "/nao-existe", "gbak", "não encontrado ao lado do executável ("},
      {"unwritable folder", [](TConfiguracaoTeste& c) { c.caminhoBackup = "/etc/passwd/backup"; }, "", "", "",
       "Pasta de backup", "/etc/passwd/backup/ não pode ser criada"},
      {"wrong password",
       [](TConfiguracaoTeste& c) { c.extrasBackupTool = "<senhaManutencao>ZXJyYWRh</senhaManutencao>"; }, "", "", "",
       "Banco 1: conexão", "usuário ou senha recusados"},
      {"unreachable server", {}, "<hostName>localhost</hostName>", "<hostName>127.0.0.1/1</hostName>", "",
       "Banco 1: conexão", "servidor inacessível"},
      {"endpoint down", [](TConfiguracaoTeste& c) { c.url = "http://127.0.0.1:1/addLogBackup.php"; }, "", "", "",
       "Relatórios de status", "http://127.0.0.1:1/addLogBackup.php não respondeu"},
      {"no schedule", [](TConfiguracaoTeste& c) { c.horario.todosOsDias = false; }, "", "", "", "Horários",
       "nenhum horário com ao menos um dia"},
  };
  // A line of the table that starts with `resultado` and holds both texts.
  const auto linha = [](const std::string& saida, const std::string& resultado, const std::string& a,
                        const std::string& b) {
    std::istringstream in(saida);
    std::string l;
    while (std::getline(in, l))
      if (l.rfind(resultado + " ", 0) == 0 && l.find(a) != std::string::npos && l.find(b) != std::string::npos)
        return true;
    return false;
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    auto c = configuracao({"03:00", true, true, false}, {banco});
    if (caso.mudar) caso.mudar(c);
    std::string xml = xmlConfiguracao(c);
    if (!caso.de.empty()) xml.replace(xml.find(caso.de), caso.de.size(), caso.para);
    writeFile(FServico.configuracao(), xml);
    std::string saida;
    const int codigo = comando({"CHECK"}, saida, false, {}, caso.path);
    if (caso.falha.empty()) {
      EXPECT_EQ(codigo, 0) << saida;
      EXPECT_EQ(saida.find("FAIL"), std::string::npos) << saida;
      EXPECT_NE(saida.find("\nBanco 1: localhost:" + banco.string() + "\n"), std::string::npos) << saida;
      EXPECT_TRUE(linha(saida, "OK", "Banco 1: conexão", "conectado com o usuário de manutenção")) << saida;
      EXPECT_EQ(saida.find(firebird::kMaintenanceUser), std::string::npos) << saida;
      EXPECT_EQ(saida.find("ZUQTEV8MLRCWBSY"), std::string::npos) << saida;
      EXPECT_NE(saida.find("Tudo pronto para o backup"), std::string::npos) << saida;
    } else {
      EXPECT_EQ(codigo, 1) << saida;
      EXPECT_TRUE(linha(saida, "FAIL", caso.falha, caso.motivo)) << saida;
    }
  }
  // Nothing was changed: no folder made, no backup, no log.
  EXPECT_TRUE(nomesNaPasta(FBase / "backup").empty());
  EXPECT_TRUE(nomesNaPasta(FBase / "log").empty());
}

// A database whose file name has accents, spaces and an "ñ" goes through a whole pass, its replacement
// included, and CHECK reaches it; the service and what it runs are in the C locale, as under a service
// manager on a server without a configured locale.
TEST_F(ComandosE2eTest, ADatabaseWithAnAccentedNameIsReplacedAndChecked) {
  const fs::path banco = FBase / platform::pathFromUtf8("AÇÃO São José ñ.FDB");
  firebird::createDatabase(banco, "original");
  writeFile(FServico.configuracao(), xmlConfiguracao(configuracao({"03:00", true, true, true}, {banco})));
  std::string saidaRun, saidaCheck;
  int codigoRun = -1, codigoCheck = -1;
  setEnvironmentVariable("LC_ALL", "C");
  codigoRun = comando({"RUN"}, saidaRun);
  codigoCheck = comando({"CHECK"}, saidaCheck);
  setEnvironmentVariable("LC_ALL", std::nullopt);

  EXPECT_EQ(codigoRun, 0) << saidaRun;
  EXPECT_EQ(contar(log(), "(Erro): "), 0u) << ::testing::PrintToString(log());
  EXPECT_EQ(contar(log(), "Substituição concluída"), 1u) << ::testing::PrintToString(log());
  EXPECT_TRUE(fs::exists(FBase / platform::pathFromUtf8("AÇÃO São José ñ.fdb.ant")));
  EXPECT_EQ(firebird::readMarker("localhost:" + banco.string()), "original");
  EXPECT_EQ(codigoCheck, 0) << saidaCheck;
  EXPECT_NE(saidaCheck.find("conectado com o usuário de manutenção"), std::string::npos) << saidaCheck;
}

// Relative folders lie beside the executable for CHECK and for the pass alike, whatever folder the command
// is started from; CHECK says where it looked for each tool and library and what to install.
TEST_F(ComandosE2eTest, RelativeFoldersLieBesideTheExecutableForCheckAndThePass) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  firebird::createDatabase(banco, "original");
  const fs::path servico = FBase / "servico";
  auto c = configuracao({"03:00", false, false, false}, {banco});
  c.caminhoBackup = "copias";
  c.caminhoLogFerramenta = "copias/log";
  c.caminhoLog = "LOG";
  const std::string xml = xmlConfiguracao(c);
  writeFile(FServico.configuracao(), xml);
  const fs::path outraPasta = FBase / "outra";
  fs::create_directories(outraPasta);
  const fs::path antes = fs::current_path();
  fs::current_path(outraPasta);

  // The line of the check `nome`, its result and the detail after the padding.
  const auto linha = [](const std::string& saida, const std::string& nome) {
    std::istringstream in(saida);
    for (std::string l; std::getline(in, l);) {
      const auto i = l.find("  " + nome + "  ");
      if (i == std::string::npos) continue;
      const auto detalhe = l.find_first_not_of(' ', i + nome.size() + 2);
      return l.substr(0, l.find(' ')) + " " + (detalhe == std::string::npos ? "" : l.substr(detalhe));
    }
    return std::string("(sem a linha ") + nome + ")";
  };
  std::string saida;
  const int check = comando({"CHECK"}, saida);
  EXPECT_EQ(check, 0) << saida;
  EXPECT_EQ(linha(saida, "Pasta de backup"),
            "OK " + (servico / "copias").string() + "/ (relativa à pasta do executável) (será criada)");
  EXPECT_EQ(linha(saida, "Pasta de log do gbak"),
            "OK " + (servico / "copias" / "log").string() + "/ (relativa à pasta do executável) (será criada)");
  EXPECT_EQ(linha(saida, "Pasta de log do serviço"),
            "OK " + (servico / "LOG").string() + "/ (relativa à pasta do executável) (será criada)");
  EXPECT_EQ(linha(saida, "Cliente Firebird").rfind("OK /", 0), 0u) << saida;
  // Where nothing is found: where it looked and what to install.
  EXPECT_EQ(comando({"CHECK"}, saida, false, {}, "/nao-existe"), 1) << saida;
  EXPECT_EQ(linha(saida, "gbak"), "FAIL não encontrado ao lado do executável (" + servico.string() +
                                      ") e no PATH: instale firebird3.0-utils");

  const int run = comando({"RUN"}, saida);
  fs::current_path(antes);
  ASSERT_EQ(run, 0) << saida;
  EXPECT_EQ(nomesNaPasta(servico / "copias").size(), 2u) << saida;  // the backup and the log folder
  EXPECT_EQ(nomesNaPasta(servico / "copias" / "log").size(), 1u) << saida;
  EXPECT_TRUE(fs::exists(servico / "LOG" / "EstadoBackups.json"));
  EXPECT_TRUE(nomesNaPasta(outraPasta).empty());
}

}  // namespace
}  // namespace velto::test
