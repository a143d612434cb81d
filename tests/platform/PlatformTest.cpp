#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ArquivoLog.h"
#include "platform/Arquivos.h"
#include "platform/Bibliotecas.h"
#include "platform/Console.h"
#include "platform/Processos.h"
#include "platform/Substituicao.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;

// What CHECK tells an administrator about the client library: where the loaded one lies, or whether it is
// missing, of another word size or broken.
TEST(Platform, AProbedLibraryIsFoundMissingOfAnotherArchitectureOrBroken) {
  const platform::TLibraryProbe cliente = platform::probeSharedLibrary(platform::firebirdClientLibrary());
  ASSERT_EQ(cliente.result, platform::TLibraryLoad::loaded) << cliente.detail;
  EXPECT_TRUE(cliente.file.is_absolute()) << cliente.file;
  EXPECT_NE(cliente.file.filename().string().find("libfbclient.so"), std::string::npos) << cliente.file;

  EXPECT_EQ(platform::probeSharedLibrary("libvelto-nao-existe.so.9").result, platform::TLibraryLoad::missing);

  test::TTempDir tmp;
  // The header of a 32-bit x86 shared object.
  std::string elf32(64, '\0');
  elf32.replace(0, 7,
                "\x7F"
                "ELF\x01\x01\x01");
  elf32[16] = 3;  // ET_DYN
  elf32[18] = 3;  // EM_386
  elf32[20] = 1;
  test::writeFile(tmp / "lib32.so", elf32);
  const auto trinta = platform::probeSharedLibrary((tmp / "lib32.so").string());
  EXPECT_EQ(trinta.result, platform::TLibraryLoad::wrongArchitecture) << trinta.detail;
  test::writeFile(tmp / "lixo.so", "não é uma biblioteca");
  const auto lixo = platform::probeSharedLibrary((tmp / "lixo.so").string());
  EXPECT_EQ(lixo.result, platform::TLibraryLoad::failed) << lixo.detail;
  EXPECT_NE(lixo.detail.find("lixo.so"), std::string::npos) << lixo.detail;
}

TEST(Platform, ExchangeFilesSwapsTwoNamesAndNeedsBothToExist) {
  test::TTempDir tmp;
  test::writeFile(tmp / "vivo", "old");
  test::writeFile(tmp / "novo", "new");
  std::error_code ec;
  platform::exchangeFiles(tmp / "novo", tmp / "vivo", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(test::readFile(tmp / "vivo"), "new");
  EXPECT_EQ(test::readFile(tmp / "novo"), "old");

  platform::exchangeFiles(tmp / "ausente", tmp / "vivo", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(test::readFile(tmp / "vivo"), "new");
  EXPECT_FALSE(fs::exists(tmp / "ausente"));
}

// The live path changes in the one-step swap; a stop after it leaves the old file under the staged name,
// and a staged file that is missing changes nothing.
TEST(Platform, ReplaceLiveFileSwapsInOneStepThenNamesTheOldFile) {
  for (const bool parar : {false, true}) {
    SCOPED_TRACE(parar ? "parado entre os passos" : "inteiro");
    test::TTempDir tmp;
    test::writeFile(tmp / "vivo", "old");
    test::writeFile(tmp / "novo", "new");
    std::error_code ec;
    platform::replaceLiveFile(tmp / "vivo", tmp / "novo", tmp / "antigo", ec, [&] { return !parar; });
    EXPECT_EQ(test::readFile(tmp / "vivo"), "new");
    if (parar) {
      EXPECT_EQ(ec, std::errc::operation_canceled);
      EXPECT_EQ(test::readFile(tmp / "novo"), "old");
      EXPECT_FALSE(fs::exists(tmp / "antigo"));
    } else {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(test::readFile(tmp / "antigo"), "old");
      EXPECT_FALSE(fs::exists(tmp / "novo"));
    }
  }
  test::TTempDir tmp;
  test::writeFile(tmp / "vivo", "old");
  std::error_code ec;
  platform::replaceLiveFile(tmp / "vivo", tmp / "ausente", tmp / "antigo", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(test::fileNamesIn(tmp.path()), (std::set<std::string>{"vivo"}));
}

TEST(Platform, CreationTimeIgnoresLaterWrites) {
  test::TTempDir tmp;
  test::writeFile(tmp / "f", "1");
  std::error_code ec;
  auto created = platform::fileCreationTime(tmp / "f", ec);
  ASSERT_FALSE(ec);
  // A later write moves the modification time but, where the file system keeps one, not the birth time.
  fs::last_write_time(tmp / "f", fs::file_time_type::clock::now() + std::chrono::hours(1));
  auto again = platform::fileCreationTime(tmp / "f", ec);
  ASSERT_FALSE(ec);
  auto now = std::chrono::system_clock::now();
  EXPECT_LE(again, now + std::chrono::minutes(1));
  EXPECT_EQ(created, again);

  platform::fileCreationTime(tmp / "missing", ec);
  EXPECT_TRUE(ec);
}

TEST(Platform, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
  platform::ignoreBrokenPipes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  errno = 0;
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

// The streams the executable prints through write the UTF-8 bytes as they are, standard error after what
// standard output still held, as std::cerr does with std::cout.
TEST(Platform, StandardStreamsWriteTheBytesInTheOrderWritten) {
  test::TTempDir tmp;
  const fs::path saida = tmp / "saida";
  const int fd = ::open(saida.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  std::fflush(stdout);
  const int saidaAntiga = ::dup(STDOUT_FILENO), erroAntigo = ::dup(STDERR_FILENO);
  ::dup2(fd, STDOUT_FILENO);
  ::dup2(fd, STDERR_FILENO);
  std::string longo;
  while (longo.size() < 10000) longo += "Configuração Ω ";
  platform::standardOutput() << "primeira ação\n" << longo;
  platform::standardError() << "erro: não\n";
  platform::standardOutput() << "fim" << std::flush;
  ::dup2(saidaAntiga, STDOUT_FILENO);
  ::dup2(erroAntigo, STDERR_FILENO);
  ::close(saidaAntiga);
  ::close(erroAntigo);
  ::close(fd);
  EXPECT_EQ(test::readFile(saida), "primeira ação\n" + longo + "erro: não\nfim");
}

TEST(Platform, AFileLockIsHeldByOneOwnerAtATimeAndNamesItsProcess) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp / "servico.lock";
  const auto flockDeFora = [&] {
    // flock(1) of util-linux: another process asking for the same lock without waiting; 3 when it is taken.
    const std::vector<std::string> argumentos = {"-n", "-E", "3", arquivo.string(), "true"};
    return platform::runChild("/usr/bin/flock", argumentos, {}, [](std::string_view) {}).exitCode;
  };
  {
    auto primeira = platform::TFileLock::tryLock(arquivo);
    ASSERT_TRUE(primeira);
    EXPECT_EQ(test::readFile(arquivo), std::to_string(::getpid()) + "\n");
    // A second owner, in this process or in another, is refused; the holder's id stays in the file.
    EXPECT_FALSE(platform::TFileLock::tryLock(arquivo));
    EXPECT_EQ(flockDeFora(), 3);
    EXPECT_EQ(test::readFile(arquivo), std::to_string(::getpid()) + "\n");
  }
  // Released with its owner; the file stays.
  EXPECT_TRUE(fs::exists(arquivo));
  EXPECT_EQ(flockDeFora(), 0);
  EXPECT_TRUE(platform::TFileLock::tryLock(arquivo));

  // A link in its place is not followed, and a folder that does not exist is an error, not a lock.
  fs::create_symlink(tmp / "outro", tmp / "link.lock");
  EXPECT_THROW(platform::TFileLock::tryLock(tmp / "link.lock"), std::system_error);
  EXPECT_FALSE(fs::exists(tmp / "outro"));
  EXPECT_THROW(platform::TFileLock::tryLock(tmp / "nao-existe" / "x.lock"), std::system_error);
}

// A child that does not end within its time limit, or whose run is stopped, is ended with its whole
// process group: SIGTERM, then SIGKILL for one that ignores it; a grandchild holding the output pipe open
// ends with it. The bounds here only catch a hang.
TEST(Platform, RunChildEndsAChildPastItsLimitWithItsProcessGroup) {
  struct TCaso {
    const char* nome;
    std::string script;
    bool porParada;  // stopped by the request instead of the time limit
    int sinal;       // what ended the child; 0: it exited by itself
  };
  const std::vector<TCaso> casos = {
      {"sleeps", "echo inicio; sleep 60", false, SIGTERM},
      {"ignores SIGTERM", "trap '' TERM; echo inicio; sleep 60; sleep 60", false, SIGKILL},
      {"a grandchild holds the pipe", "echo inicio; sleep 60 & exit 0", false, 0},
      {"stop requested", "echo inicio; sleep 60", true, SIGTERM},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.nome);
    std::atomic<bool> parar{false};
    platform::ChildLimits limites;
    limites.killGrace = std::chrono::milliseconds(300);
    if (caso.porParada) limites.stopRequested = [&] { return parar.load(); };
    else limites.timeout = std::chrono::milliseconds(300);
    std::string saida;
    std::thread pedido;
    if (caso.porParada)
      pedido = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        parar = true;
      });
    const auto inicio = std::chrono::steady_clock::now();
    const auto r = platform::runChild(
        "/bin/sh", {"-c", caso.script}, {}, [&](std::string_view b) { saida += b; }, limites);
    if (pedido.joinable()) pedido.join();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, std::chrono::seconds(30));
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.timedOut, !caso.porParada);
    EXPECT_EQ(r.stopped, caso.porParada);
    EXPECT_EQ(r.signal, caso.sinal);
    EXPECT_EQ(r.exited, caso.sinal == 0);
    EXPECT_EQ(saida, "inicio\n");
  }
  // No limit reached: the run is the same as without limits.
  platform::ChildLimits folgado;
  folgado.timeout = std::chrono::seconds(60);
  folgado.stopRequested = [] { return false; };
  std::string saida;
  const auto r = platform::runChild(
      "/bin/sh", {"-c", "echo ok; exit 3"}, {}, [&](std::string_view b) { saida += b; }, folgado);
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.timedOut || r.stopped);
  EXPECT_EQ(saida, "ok\n");
}

// A log file that is a FIFO, with or without a reader, is refused at once instead of holding the writer.
TEST(Platform, ALogFileThatIsAFifoIsRefusedAtOnce) {
  test::TTempDir tmp;
  const fs::path fifo = tmp / "VeltoBackupTool.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string resultado = test::inChildThatCannotHang([&] {
    std::string texto = std::to_string(platform::openLogForAppend(fifo, std::chrono::milliseconds(100)));
    const int leitor = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    texto += " " + std::to_string(platform::openLogForAppend(fifo, std::chrono::milliseconds(100)));
    ::close(leitor);
    const int comum = platform::openLogForAppend(tmp / "comum.log", std::chrono::milliseconds(100));
    texto += comum >= 0 ? " comum" : " sem comum";
    return texto;
  });
  EXPECT_EQ(resultado, "-1 -1 comum");
}

TEST(Platform, ANewFileIsForItsOwnerOnly) {
  test::TTempDir pasta;
  const mode_t antes = ::umask(0);
  std::error_code ec;
  auto novo = platform::TNewFile::create(pasta / "novo", ec);
  ::umask(antes);
  ASSERT_TRUE(novo) << ec.message();
  struct stat st {};
  ASSERT_EQ(::stat((pasta / "novo").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}
