// The platform layer's file calls, on every OS.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <string>
#include <system_error>

#include "platform/ArquivoLog.h"
#include "platform/Arquivos.h"
#include "platform/Processos.h"
#include "platform/Substituicao.h"
#include "platform/TextoSistema.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;

TEST(Platform, ExecutableDirIsTheFolderOfTheRunningBinary) {
  auto dir = platform::executableDir();
  const fs::path exe = dir / platform::programFileName("platform_tests");
  EXPECT_TRUE(fs::exists(exe));
  EXPECT_EQ(platform::executablePath(), exe);
}

TEST(Platform, RenameNoReplaceRefusesAnExistingTargetAndKeepsBothFiles) {
  test::TTempDir tmp;
  test::writeFile(tmp / "a", "new");
  test::writeFile(tmp / "b", "old");
  std::error_code ec;
  platform::renameNoReplace(tmp / "a", tmp / "b", ec);
  EXPECT_TRUE(ec);
  EXPECT_EQ(test::readFile(tmp / "a"), "new");
  EXPECT_EQ(test::readFile(tmp / "b"), "old");

  platform::renameNoReplace(tmp / "a", tmp / "c", ec);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(fs::exists(tmp / "a"));
  EXPECT_EQ(test::readFile(tmp / "c"), "new");
}

// Names with accents reach the file system as the characters they are, and come back the same.
TEST(Platform, Utf8NamesRoundTripThroughTheFileSystem) {
  test::TTempDir tmp;
  const std::string pasta = "configuração ç";
  const std::string nome = "cópia ã.log";
  const fs::path arquivo = tmp.path() / platform::pathFromUtf8(pasta) / platform::pathFromUtf8(nome);
  EXPECT_EQ(platform::utf8FromPath(platform::pathFromUtf8(pasta + "/" + nome)), pasta + "/" + nome);
  fs::create_directories(arquivo.parent_path());
  test::writeFile(arquivo, "conteúdo");
  EXPECT_EQ(test::fileNamesIn(tmp.path()), std::set<std::string>{pasta});
  EXPECT_EQ(test::fileNamesIn(arquivo.parent_path()), std::set<std::string>{nome});
  EXPECT_EQ(test::readFile(tmp.path() / platform::pathFromUtf8(pasta + "/" + nome)), "conteúdo");
}

TEST(Platform, ReplaceFileAtomicallyLeavesTheNewContentAndNothingElse) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp.path() / platform::pathFromUtf8("configuração.xml");
  std::error_code ec;
  platform::replaceFileAtomically(arquivo, "um", ec);
  ASSERT_FALSE(ec) << ec.message();
  platform::replaceFileAtomically(arquivo, "dois", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(test::readFile(arquivo), "dois");
  EXPECT_EQ(test::fileNamesIn(tmp.path()), std::set<std::string>{"configuração.xml"});

  platform::replaceFileAtomically(tmp.path() / "nao-existe" / "x.xml", "x", ec);
  EXPECT_TRUE(ec);
}

// While one writer holds the log file, a second one waits and then gives up; readers are never kept out.
TEST(Platform, ALogFileHasOneWriterAtATime) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp / "Servico.log";
  const int primeiro = platform::openLogForAppend(arquivo, std::chrono::milliseconds(0));
  ASSERT_GE(primeiro, 0);
  ASSERT_TRUE(platform::writeAll(primeiro, "linha\r\n", 7));
  EXPECT_EQ(test::readFile(arquivo), "linha\r\n");
  const auto inicio = std::chrono::steady_clock::now();
  EXPECT_LT(platform::openLogForAppend(arquivo, std::chrono::milliseconds(100)), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - inicio, std::chrono::milliseconds(100));
  EXPECT_EQ(platform::fileSizeOf(primeiro), 7);
  EXPECT_EQ(platform::closeFd(primeiro), 0);

  const int segundo = platform::openLogForAppend(arquivo, std::chrono::milliseconds(0));
  ASSERT_GE(segundo, 0);
  ASSERT_TRUE(platform::writeAll(segundo, "mais", 4));
  EXPECT_TRUE(platform::truncateFd(segundo, 7));
  EXPECT_EQ(platform::closeFd(segundo), 0);
  EXPECT_EQ(test::readFile(arquivo), "linha\r\n");
}

// A file is deleted, one that is not there is no error, and a folder is never taken for a file.
TEST(Platform, RemoveFileDeletesAFileAndTakesAMissingOneAsGone) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp.path() / platform::pathFromUtf8("Cópia ç.troca");
  test::writeFile(arquivo, "dados");
  std::error_code ec;
  platform::removeFile(arquivo, ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_FALSE(fs::exists(arquivo));
  platform::removeFile(arquivo, ec);
  EXPECT_FALSE(ec) << ec.message();
  platform::removeFile(tmp / "pasta ausente" / "arquivo", ec);
  EXPECT_FALSE(ec) << ec.message();
  fs::create_directories(tmp / "pasta");
  platform::removeFile(tmp / "pasta", ec);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(fs::is_directory(tmp / "pasta"));
}

TEST(Platform, CopyToNewFileNeverReplacesAFile) {
  test::TTempDir tmp;
  test::writeFile(tmp / "origem", "dados");
  test::writeFile(tmp / "existe", "antigo");
  std::error_code ec;
  platform::TCopyStep passo{};
  platform::copyToNewFile(tmp / "origem", tmp / "existe", tmp / "origem", ec, passo);
  EXPECT_EQ(ec, std::errc::file_exists);
  EXPECT_EQ(test::readFile(tmp / "existe"), "antigo");
  platform::copyToNewFile(tmp / "origem", tmp / "novo", tmp / "origem", ec, passo);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(test::readFile(tmp / "novo"), "dados");
}

// A new file is made only where nothing has its name, a link included, which is never followed; it can be
// emptied and written again, and tells whether its name still leads to it.
TEST(Platform, ANewFileIsMadeOnlyWhereNothingIsAndNeverThroughALink) {
  test::TTempDir pasta;
  const fs::path arquivo = pasta / "novo.zip.parcial";
  std::error_code ec;
  auto novo = platform::TNewFile::create(arquivo, ec);
  ASSERT_TRUE(novo) << ec.message();
  ASSERT_TRUE(novo->write("abc", 3, ec)) << ec.message();
  ASSERT_TRUE(novo->restart(ec)) << ec.message();
  ASSERT_TRUE(novo->write("xy", 2, ec)) << ec.message();
  novo->sync(ec);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_TRUE(novo->isAt(arquivo));
  EXPECT_FALSE(novo->isAt(pasta / "outro"));

  EXPECT_FALSE(platform::TNewFile::create(arquivo, ec));
  EXPECT_EQ(ec, std::errc::file_exists) << ec.message();
  novo.reset();
  EXPECT_EQ(test::readFile(arquivo), "xy");

  // Renamed away and something else put in its place: no longer this file. (Where an open file cannot be
  // renamed at all, Windows, it stays where it is.)
  novo = platform::TNewFile::create(pasta / "segundo", ec);
  ASSERT_TRUE(novo) << ec.message();
  std::error_code movido;
  fs::rename(pasta / "segundo", pasta / "movido", movido);
  if (!movido) {
    test::writeFile(pasta / "segundo", "outro");
    EXPECT_FALSE(novo->isAt(pasta / "segundo"));
    EXPECT_TRUE(novo->isAt(pasta / "movido"));
  } else {
    EXPECT_TRUE(novo->isAt(pasta / "segundo"));
  }
  novo.reset();

  // A link, even one to nothing, is never written through.
  const fs::path vitima = pasta / "vitima";
  test::writeFile(vitima, "intocado");
  for (const fs::path& alvo : {vitima, pasta / "nada"}) {
    const fs::path link = pasta / ("link-" + alvo.filename().string());
    std::error_code criado;
    fs::create_symlink(alvo, link, criado);
    if (criado) GTEST_SKIP() << "links cannot be made here: " << criado.message();
    EXPECT_FALSE(platform::TNewFile::create(link, ec)) << link.string();
    EXPECT_FALSE(fs::exists(pasta / "nada"));
  }
  EXPECT_EQ(test::readFile(vitima), "intocado");
}

// Whether a lock is held, looked at from outside: the look takes it from nobody and leaves it to whoever
// takes it next.
TEST(Platform, AFileLockIsSeenHeldOnlyWhileItsHolderKeepsIt) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp / "passagem.lock";
  EXPECT_EQ(platform::TFileLock::isHeld(arquivo), false);
  {
    auto trava = platform::TFileLock::tryLock(arquivo);
    ASSERT_TRUE(trava);
    EXPECT_EQ(platform::TFileLock::isHeld(arquivo), true);
    EXPECT_EQ(platform::TFileLock::isHeld(arquivo), true);
    EXPECT_FALSE(platform::TFileLock::tryLock(arquivo));
  }
  EXPECT_EQ(platform::TFileLock::isHeld(arquivo), false);
  auto trava = platform::TFileLock::tryLock(arquivo);
  EXPECT_TRUE(trava);
  EXPECT_EQ(platform::TFileLock::isHeld(arquivo), true);
  trava.reset();
  // A folder in its place cannot tell.
  fs::create_directories(tmp / "pasta.lock");
  EXPECT_EQ(platform::TFileLock::isHeld(tmp / "pasta.lock"), std::nullopt);
}

// The C library's error numbers read in Portuguese on every system, however their text is asked for: the
// library's own texts are English whatever the machine's language.
TEST(Platform, ErrnoValuesHaveTheServicesOwnTexts) {
  EXPECT_EQ(platform::errorMessage(std::make_error_code(std::errc::no_such_file_or_directory)),
            "arquivo ou pasta inexistente");
  EXPECT_EQ(platform::errnoMessage(EACCES), "permissão negada");
  EXPECT_EQ(platform::errnoMessage(ENOSPC), "não há espaço livre no dispositivo");
  EXPECT_EQ(platform::errnoMessage(ENOTEMPTY), "pasta não vazia");
  const std::error_code nosso(ENOENT, platform::errnoCategory());
  EXPECT_EQ(nosso, std::errc::no_such_file_or_directory);
  EXPECT_EQ(nosso.message(), "arquivo ou pasta inexistente");
  EXPECT_EQ(std::string(std::system_error(nosso, "abrir").what()), "abrir: arquivo ou pasta inexistente");
  // A value the service never meets keeps the library's text, with its number.
  EXPECT_NE(platform::errnoMessage(12345).find("(errno 12345)"), std::string::npos);

  // What the platform's calls and the standard library's file calls report.
  test::TTempDir tmp;
  std::error_code ec;
  (void)platform::readRegularFile(tmp / "nao-existe", 100, ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(platform::errorMessage(ec).find("No such file"), std::string::npos) << platform::errorMessage(ec);
  (void)fs::file_size(tmp / "nao-existe", ec);
  ASSERT_TRUE(ec);
  EXPECT_EQ(platform::errorMessage(ec).find("No such file"), std::string::npos) << platform::errorMessage(ec);
}
