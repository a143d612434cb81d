#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

#include "platform/Platform.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;

TEST(Platform, ExecutableDirIsTheFolderOfTheRunningBinary) {
  auto dir = platform::executableDir();
  EXPECT_TRUE(fs::exists(dir / "platform_tests"));
  EXPECT_EQ(platform::executablePath(), dir / "platform_tests");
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
