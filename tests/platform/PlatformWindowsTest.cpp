// What only Windows does: files held open, wide names, the runner's batch-file rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "platform/Platform.h"
#include "platform/WindowsApi.h"

#include <aclapi.h>
#include <sddl.h>
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;

TEST(PlatformWindows, ProgramsAreExeFiles) { EXPECT_EQ(platform::programFileName("gbak"), "gbak.exe"); }

TEST(PlatformWindows, AccentsAreOneWideCharacterEach) {
  EXPECT_EQ(platform::pathFromUtf8("cópia ç.log").native(), std::wstring(L"c\u00f3pia \u00e7.log"));
  EXPECT_EQ(platform::utf8FromPath(fs::path(L"a\u00e7\u00e3o")), "ação");
}

namespace {

// The access list of a file in SDDL; empty when it cannot be read.
std::wstring listaDeAcesso(const fs::path& arquivo) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descritor = nullptr;
  if (::GetNamedSecurityInfoW(arquivo.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descritor) != ERROR_SUCCESS)
    return L"";
  LPWSTR texto = nullptr;
  std::wstring r;
  if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(descritor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                             &texto, nullptr)) {
    r = texto;
    ::LocalFree(texto);
  }
  ::LocalFree(descritor);
  return r;
}

}  // namespace

// A file that another program shares keeps who may use it when it is replaced on request: its access list
// (here a protected one that lets the Users group read) and its attributes. Unasked, the new file takes the
// folder's permissions.
TEST(PlatformWindows, AReplacedFileKeepsItsAccessListAndAttributesWhenAsked) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp / "VeltoConfiguracao.xml";
  test::writeFile(arquivo, "antigo");
  PSECURITY_DESCRIPTOR modelo = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;BU)",
                                                                     SDDL_REVISION_1, &modelo, nullptr));
  BOOL presente = FALSE, padrao = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(modelo, &presente, &dacl, &padrao));
  ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(arquivo.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(modelo);
  ASSERT_TRUE(::SetFileAttributesW(arquivo.c_str(), FILE_ATTRIBUTE_HIDDEN));
  const std::wstring antes = listaDeAcesso(arquivo);
  // Wine answers every file's access list from its Unix mode and drops what is set: there only the
  // attributes, and that the list is copied without an error, can be seen.
  const bool listaGuardada = antes.find(L"(A;;FR;;;BU)") != std::wstring::npos;
  if (!listaGuardada) std::printf("the system keeps no access list of a file: only the attributes are compared\n");

  std::error_code ec;
  platform::replaceFileAtomically(arquivo, "novo", ec, platform::TReplacedFileAccess::keepReplaced);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(test::readFile(arquivo), "novo");
  if (listaGuardada) {
    EXPECT_EQ(listaDeAcesso(arquivo), antes);
  }
  EXPECT_TRUE(::GetFileAttributesW(arquivo.c_str()) & FILE_ATTRIBUTE_HIDDEN);

  platform::replaceFileAtomically(arquivo, "de novo", ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(test::readFile(arquivo), "de novo");
  if (listaGuardada) {
    EXPECT_EQ(listaDeAcesso(arquivo).find(L"(A;;FR;;;BU)"), std::wstring::npos) << listaDeAcesso(arquivo).size();
  }
  EXPECT_FALSE(::GetFileAttributesW(arquivo.c_str()) & FILE_ATTRIBUTE_HIDDEN);
  // Asked for a file that is not there: a new file, as unasked.
  platform::replaceFileAtomically(tmp / "novo.xml", "x", ec, platform::TReplacedFileAccess::keepReplaced);
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(test::readFile(tmp / "novo.xml"), "x");
}

TEST(PlatformWindows, FileNamesCompareWithoutRegardToCase) {
  EXPECT_EQ(platform::fileNameKey("VeltoBackupTool_2017_07_24.log"), platform::fileNameKey("VELTOBACKUPTOOL_2017_07_24.LOG"));
  EXPECT_EQ(platform::fileNameKey("cópia.log"), platform::fileNameKey("CÓPIA.LOG"));
  EXPECT_NE(platform::fileNameKey("a.log"), platform::fileNameKey("b.log"));
}

// A file held open by another handle is "in use" to a second exclusive opener, and to a delete when
// that handle does not share deletion (a log file while a line is written).
TEST(PlatformWindows, AFileHeldOpenIsInUse) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp / "banco.fdb";
  test::writeFile(arquivo, "x");
  bool ocupado = true;
  std::error_code ec;
  auto aberto = platform::TExclusiveFile::tryOpen(arquivo, ocupado, ec);
  ASSERT_TRUE(aberto) << ec.message();
  EXPECT_FALSE(ocupado);
  EXPECT_FALSE(platform::TExclusiveFile::tryOpen(arquivo, ocupado, ec));
  EXPECT_TRUE(ocupado);
  EXPECT_FALSE(ec);
  aberto.reset();

  const fs::path log = tmp / "Servico.log";
  const int fd = platform::openLogForAppend(log, std::chrono::milliseconds(0));
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(fs::remove(log, ec));
  EXPECT_TRUE(platform::isFileInUse(ec)) << ec.value() << " " << ec.message();
  platform::closeFd(fd);
  EXPECT_TRUE(fs::remove(log, ec)) << ec.message();
  EXPECT_FALSE(platform::isFileInUse(std::make_error_code(std::errc::no_such_file_or_directory)));
}

TEST(PlatformWindows, AFileLockIsHeldByOneOwnerAtATime) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp / "servico.lock";
  {
    auto primeira = platform::TFileLock::tryLock(arquivo);
    ASSERT_TRUE(primeira);
    EXPECT_FALSE(platform::TFileLock::tryLock(arquivo));
    // The holder's id can still be read.
    EXPECT_FALSE(test::readFile(arquivo).empty());
  }
  EXPECT_TRUE(platform::TFileLock::tryLock(arquivo));
}

// A batch file in a folder with blanks and accents runs through the command interpreter; its output
// and exit code come back.
TEST(PlatformWindows, ABatchFileRunsWithItsOutputAndExitCode) {
  test::TTempDir tmp;
  const fs::path pasta = tmp.path() / platform::pathFromUtf8("pasta com espaço");
  fs::create_directories(pasta);
  const fs::path bat = pasta / "ferramenta.bat";
  test::writeFile(bat, "@echo off\r\necho primeira %1\r\necho segunda %ISC_PASSWORD%\r\nexit /b 3\r\n");
  std::string saida;
  const auto r = platform::runChild(bat, {"arg"}, {{"ISC_PASSWORD", "segredo"}},
                                    [&](std::string_view bloco) { saida += bloco; });
  EXPECT_TRUE(r.started) << r.startError;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_EQ(saida, "primeira arg\r\nsegunda segredo\r\n");
}

TEST(PlatformWindows, AMissingProgramDoesNotStart) {
  test::TTempDir tmp;
  const auto r = platform::runChild(tmp / "nao-existe.exe", {}, {}, [](std::string_view) {});
  EXPECT_FALSE(r.started);
  EXPECT_FALSE(r.startError.empty());
}

// A tool writes in the console's code page (gbak's messages with accents, a path with "ç"); the tool log
// and the masking get UTF-8.
TEST(PlatformWindows, AToolsOutputInTheConsoleCodePageArrivesAsUtf8) {
  UINT cp = ::GetConsoleOutputCP();
  if (cp == 0) cp = ::GetOEMCP();
  if (cp == CP_UTF8) GTEST_SKIP() << "the console's code page is UTF-8 here";
  // "ç" and "é" are in every Latin OEM and ANSI code page (437, 850, 1252); "ã" is not in 437.
  const std::wstring texto = L"a\u00e7\u00e9o";
  const int n = ::WideCharToMultiByte(cp, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(cp, 0, texto.data(), static_cast<int>(texto.size()), bytes.data(), n, nullptr, nullptr);
  ASSERT_NE(bytes, "a\xC3\xA7\xC3\xA9o") << "code page " << cp;

  test::TTempDir tmp;
  const fs::path bat = tmp.path() / "ferramenta.bat";
  test::writeFile(bat, "@echo off\r\necho " + bytes + "\r\n");
  std::string saida;
  const auto r = platform::runChild(bat, {}, {}, [&](std::string_view bloco) { saida += bloco; });
  ASSERT_TRUE(r.started) << r.startError;
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(saida, "a\xC3\xA7\xC3\xA9o\r\n") << "code page " << cp;
}
