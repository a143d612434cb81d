// What only Windows does: files held open, wide names, the runner's batch-file rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "platform/ArquivoLog.h"
#include "platform/Arquivos.h"
#include "platform/Console.h"
#include "platform/Processos.h"
#include "platform/Substituicao.h"
#include "platform/TextoSistema.h"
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
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr),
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
  EXPECT_EQ(platform::fileNameKey("VeltoBackupTool_2017_07_24.log"),
            platform::fileNameKey("VELTOBACKUPTOOL_2017_07_24.LOG"));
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
  // Held, it can still be read (its header is read then), but not opened for writing.
  EXPECT_EQ(platform::readRegularFile(arquivo, 10, ec).content, "x") << ec.message();
  HANDLE escritor =
      ::CreateFileW(arquivo.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(escritor, INVALID_HANDLE_VALUE);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  if (escritor != INVALID_HANDLE_VALUE) ::CloseHandle(escritor);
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

// A read-only file (a copy may take the attribute from the file it was copied from) is deleted too; one
// held open without sharing deletion stays, with its attributes as they were, and the error says why.
TEST(PlatformWindows, RemoveFileClearsAReadOnlyAttributeAndKeepsItWhenTheFileStays) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp.path() / platform::pathFromUtf8("BANCO ç.FDB.123.troca");
  constexpr DWORD kAtributos = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;
  test::writeFile(arquivo, "cópia");
  ASSERT_TRUE(::SetFileAttributesW(arquivo.c_str(), kAtributos));
  ASSERT_FALSE(::DeleteFileW(arquivo.c_str()));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  HANDLE leitor = ::CreateFileW(arquivo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(leitor, INVALID_HANDLE_VALUE) << platform::lastError().message();
  std::error_code ec;
  platform::removeFile(arquivo, ec);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(platform::isFileInUse(ec)) << ec.value() << " " << platform::errorMessage(ec);
  EXPECT_TRUE(fs::exists(arquivo));
  EXPECT_EQ(::GetFileAttributesW(arquivo.c_str()) & kAtributos, kAtributos);
  ::CloseHandle(leitor);

  platform::removeFile(arquivo, ec);
  EXPECT_FALSE(ec) << platform::errorMessage(ec);
  EXPECT_FALSE(fs::exists(arquivo));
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
  const auto r =
      platform::runChild(bat, {"arg"}, {{"ISC_PASSWORD", "segredo"}}, [&](std::string_view bloco) { saida += bloco; });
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
  const int n =
      ::WideCharToMultiByte(cp, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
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

// What a write cut off by a kill leaves beside the file (its name, ".tmp-" and sixteen hexadecimal digits)
// goes; a name of another form, another file's or a folder stays.
TEST(PlatformWindows, TheLeftoversOfACutOffAtomicWriteAreRemovedAndNothingElse) {
  test::TTempDir tmp;
  const fs::path arquivo = tmp / "RelatoriosPendentes.dat";
  const std::string sobra = "RelatoriosPendentes.dat.tmp-0123456789abcdef";
  test::writeFile(tmp / sobra, "meio");
  const std::set<std::string> ficam = {"RelatoriosPendentes.dat.tmp-0123456789abcde",
                                       "RelatoriosPendentes.dat.tmp-0123456789abcdeg",
                                       "EstadoBackups.json.tmp-0123456789abcdef", "RelatoriosPendentes.dat"};
  for (const auto& nome : ficam) test::writeFile(tmp / nome, "x");
  fs::create_directory(tmp / "RelatoriosPendentes.dat.tmp-fedcba9876543210");
  const auto removidos = platform::removeAtomicWriteLeftovers(arquivo);
  ASSERT_EQ(removidos.size(), 1u);
  EXPECT_EQ(removidos[0].filename().string(), sobra);
  std::set<std::string> esperados = ficam;
  esperados.insert("RelatoriosPendentes.dat.tmp-fedcba9876543210");
  EXPECT_EQ(test::fileNamesIn(tmp.path()), esperados);
}

namespace {

constexpr DWORD kAtributos = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;

DWORD atributosDe(const fs::path& arquivo) { return ::GetFileAttributesW(arquivo.c_str()) & kAtributos; }

// Read-only files are kept from being deleted: the test's folder must go at the end.
void liberar(const fs::path& pasta) {
  for (const auto& e : fs::directory_iterator(pasta)) ::SetFileAttributesW(e.path().c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace

// Two renames, each on disk before the next: between them the live path is missing and the old file waits
// under its new name. The new file carries the old one's attributes, and the old file may stay held
// open (the replacement's lock on it) throughout.
TEST(PlatformWindows, ReplaceLiveFileRenamesTwiceAndKeepsTheAttributes) {
  for (const bool parar : {false, true}) {
    SCOPED_TRACE(parar ? "parado entre os passos" : "inteiro");
    test::TTempDir tmp;
    const fs::path vivo = tmp.path() / platform::pathFromUtf8("AÇÃO.FDB");
    const fs::path novo = tmp.path() / platform::pathFromUtf8("AÇÃO.FDB.1.troca");
    const fs::path antigo = tmp.path() / platform::pathFromUtf8("AÇÃO.FDB.1.antigo");
    test::writeFile(vivo, "old");
    test::writeFile(novo, "new");
    ASSERT_TRUE(::SetFileAttributesW(vivo.c_str(), kAtributos));
    ASSERT_EQ(atributosDe(vivo), kAtributos) << "wine keeps both attributes";
    ASSERT_EQ(atributosDe(novo), 0u);
    bool ocupado = false;
    std::error_code ec;
    auto trava = platform::TExclusiveFile::tryOpen(vivo, ocupado, ec);
    ASSERT_TRUE(trava) << ec.message();

    platform::replaceLiveFile(vivo, novo, antigo, ec, [&] { return !parar; });
    trava.reset();
    EXPECT_EQ(test::readFile(antigo), "old");
    if (parar) {
      EXPECT_EQ(ec, std::errc::operation_canceled);
      EXPECT_FALSE(fs::exists(vivo));
      EXPECT_EQ(test::readFile(novo), "new");
      EXPECT_EQ(atributosDe(novo), kAtributos) << "taken before the first rename";
    } else {
      EXPECT_FALSE(ec) << ec.message();
      EXPECT_EQ(test::readFile(vivo), "new");
      EXPECT_FALSE(fs::exists(novo));
      EXPECT_EQ(atributosDe(vivo), kAtributos);
    }
    liberar(tmp.path());
  }
}

// A second rename that fails puts the old file back at the live path, and the staged copy as it was, so that
// it can be removed.
TEST(PlatformWindows, ReplaceLiveFileUndoesItsFirstRenameWhenTheSecondFails) {
  test::TTempDir tmp;
  const fs::path vivo = tmp / "EMPRESA.FDB", novo = tmp / "EMPRESA.FDB.1.troca", antigo = tmp / "EMPRESA.FDB.1.antigo";
  test::writeFile(vivo, "old");
  test::writeFile(novo, "new");
  ASSERT_TRUE(::SetFileAttributesW(vivo.c_str(), FILE_ATTRIBUTE_READONLY));
  // Held open without sharing deletion, the staged file cannot be renamed.
  const HANDLE aberto = ::CreateFileW(novo.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(aberto, INVALID_HANDLE_VALUE);
  std::error_code ec;
  platform::replaceLiveFile(vivo, novo, antigo, ec);
  ::CloseHandle(aberto);
  EXPECT_TRUE(ec);
  EXPECT_EQ(test::readFile(vivo), "old");
  EXPECT_EQ(test::readFile(novo), "new");
  EXPECT_FALSE(fs::exists(antigo));
  EXPECT_EQ(atributosDe(novo), 0u);
  EXPECT_TRUE(fs::remove(novo));
  liberar(tmp.path());
}

// The staged copy takes the model's access list (one that grants the database server's account, or keeps
// others out), not the one a new file in the folder gets.
TEST(PlatformWindows, ACopyTakesTheAccessListOfItsModel) {
  const auto dacl = [](const fs::path& arquivo) {
    DWORD n = 0;
    ::GetFileSecurityW(arquivo.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &n);
    std::vector<BYTE> buf(n);
    wchar_t* texto = nullptr;
    if (n == 0 || !::GetFileSecurityW(arquivo.c_str(), DACL_SECURITY_INFORMATION, buf.data(), n, &n) ||
        !::ConvertSecurityDescriptorToStringSecurityDescriptorW(buf.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                &texto, nullptr))
      return std::string("?");
    std::string r = platform::utf8FromUtf16(texto);
    ::LocalFree(texto);
    return r;
  };
  test::TTempDir tmp;
  test::writeFile(tmp / "origem", "dados");
  test::writeFile(tmp / "modelo", "vivo");
  const std::string novo = dacl(tmp / "origem");
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Protected, and full access for the owner alone: everyone else loses the reading a new file gives them.
  ASSERT_TRUE(
      ::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &sd, nullptr));
  ASSERT_TRUE(::SetFileSecurityW((tmp / "modelo").c_str(),
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, sd));
  ::LocalFree(sd);
  ASSERT_NE(dacl(tmp / "modelo"), novo) << "the model's list is kept where the copy can be told from a new file";
  std::error_code ec;
  platform::TCopyStep passo{};
  platform::copyToNewFile(tmp / "origem", tmp / "copia", tmp / "modelo", ec, passo);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_EQ(dacl(tmp / "copia"), dacl(tmp / "modelo")) << "a new file: " << novo;
  EXPECT_EQ(test::readFile(tmp / "copia"), "dados");
}

namespace {

// Standard output pointed at another handle while it lives, and back at the first one after.
class TSaidaPadraoDesviada {
 public:
  explicit TSaidaPadraoDesviada(HANDLE destino) : FOriginal(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, destino);
  }
  ~TSaidaPadraoDesviada() { ::SetStdHandle(STD_OUTPUT_HANDLE, FOriginal); }
  TSaidaPadraoDesviada(const TSaidaPadraoDesviada&) = delete;
  TSaidaPadraoDesviada& operator=(const TSaidaPadraoDesviada&) = delete;

 private:
  HANDLE FOriginal;
};

}  // namespace

// A pipe or a file gets the UTF-8 bytes as they are, also where the stream's buffer fills in the middle of
// a character.
TEST(PlatformWindows, StandardOutputToAPipeIsUtf8) {
  HANDLE leitura = nullptr, escrita = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  ASSERT_TRUE(::CreatePipe(&leitura, &escrita, &sa, 1 << 20));
  std::string texto = "x";  // every "ç" lies across a 4096-byte boundary of the buffer, at some offset
  while (texto.size() < 20000) texto += "Configuração ç Ω ";
  {
    TSaidaPadraoDesviada desvio(escrita);
    platform::standardOutput() << texto << std::flush;
    EXPECT_TRUE(platform::writeToStandard(platform::TStandardStream::output, "\nfim"));
  }
  ::CloseHandle(escrita);
  std::string lido;
  char bloco[4096];
  DWORD n = 0;
  while (::ReadFile(leitura, bloco, sizeof bloco, &n, nullptr) && n > 0) lido.append(bloco, n);
  ::CloseHandle(leitura);
  EXPECT_EQ(lido, texto + "\nfim");
}

// A console gets UTF-16, so it shows the accented letters whatever its code page; the same UTF-8 bytes
// written as bytes would show in its OEM code page ("ConfiguraÃ§Ã£o" and the like).
TEST(PlatformWindows, StandardOutputToAConsoleIsWide) {
  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << platform::lastError().message();
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  ASSERT_NE(::GetConsoleOutputCP(), static_cast<UINT>(CP_UTF8));
  const auto linha = [&](SHORT y) {
    std::wstring lido(40, L' ');
    DWORD n = 0;
    ::ReadConsoleOutputCharacterW(console, lido.data(), static_cast<DWORD>(lido.size()), COORD{0, y}, &n);
    lido.resize(n);
    while (!lido.empty() && lido.back() == L' ') lido.pop_back();
    return lido;
  };
  CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &info));
  const SHORT primeira = info.dwCursorPosition.Y;
  {
    // Whether it is a terminal for the progress line depends on its escape sequences (the test below).
    TSaidaPadraoDesviada desvio(console);
    platform::standardOutput() << "Configuração Ω\n" << std::flush;
    platform::standardOutput() << "Pasta de log do serviço\n" << std::flush;
  }
  EXPECT_EQ(linha(primeira), L"Configura\u00e7\u00e3o \u03a9");
  EXPECT_EQ(linha(static_cast<SHORT>(primeira + 1)), L"Pasta de log do servi\u00e7o");

  // A character that the stream's full buffer cuts in two still reaches the console whole.
  ASSERT_TRUE(::SetConsoleScreenBufferSize(console, COORD{80, 200}));
  ASSERT_TRUE(::SetConsoleCursorPosition(console, COORD{0, 0}));
  {
    TSaidaPadraoDesviada desvio(console);
    platform::standardOutput() << std::string(4095, 'a') << "\u00e7" << std::flush;
  }
  wchar_t cortado[3] = {};
  DWORD lidos = 0;
  ASSERT_TRUE(::ReadConsoleOutputCharacterW(console, cortado, 2, COORD{4094 % 80, 4094 / 80}, &lidos));
  EXPECT_EQ(std::wstring(cortado, lidos), L"a\u00e7");
  ::CloseHandle(console);
  ::FreeConsole();
}

// A redrawn progress line is for a console that handles the terminal's escape sequences. Asking whether
// standard output is a terminal turns that handling on where the console takes it, and the answer is what
// the console then does with a sequence: wine's console takes the mode and still shows the sequences, an
// older Windows refuses the mode, and both get plain lines. The look leaves nothing on screen; a pipe is
// no terminal.
TEST(PlatformWindows, AConsoleIsATerminalOnlyWhereItHandlesEscapeSequences) {
  HANDLE leitura = nullptr, escrita = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
  ASSERT_TRUE(::CreatePipe(&leitura, &escrita, &sa, 1 << 16));
  {
    TSaidaPadraoDesviada desvio(escrita);
    EXPECT_FALSE(platform::standardOutputIsTerminal());
  }
  ::CloseHandle(leitura);
  ::CloseHandle(escrita);

  ::FreeConsole();
  ASSERT_TRUE(::AllocConsole()) << platform::lastError().message();
  HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(console, INVALID_HANDLE_VALUE);
  DWORD modo = 0;
  ASSERT_TRUE(::GetConsoleMode(console, &modo));
  const DWORD semSequencias = modo & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  ASSERT_TRUE(::SetConsoleMode(console, semSequencias));
  const auto linha = [&](SHORT y) {
    std::wstring lido(60, L' ');
    DWORD n = 0;
    ::ReadConsoleOutputCharacterW(console, lido.data(), static_cast<DWORD>(lido.size()), COORD{0, y}, &n);
    lido.resize(n);
    while (!lido.empty() && lido.back() == L' ') lido.pop_back();
    return lido;
  };
  CONSOLE_SCREEN_BUFFER_INFO antes{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &antes));
  bool terminal = false;
  {
    TSaidaPadraoDesviada desvio(console);
    terminal = platform::standardOutputIsTerminal();
  }
  CONSOLE_SCREEN_BUFFER_INFO depois{};
  ASSERT_TRUE(::GetConsoleScreenBufferInfo(console, &depois));
  EXPECT_EQ(depois.dwCursorPosition.X, antes.dwCursorPosition.X);
  EXPECT_EQ(depois.dwCursorPosition.Y, antes.dwCursorPosition.Y);
  EXPECT_EQ(linha(antes.dwCursorPosition.Y), L"");
  ASSERT_TRUE(::GetConsoleMode(console, &modo));
  EXPECT_EQ((modo & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0, terminal);

  // What this console does with the redraw's sequence once asked to handle them.
  ::SetConsoleMode(console, semSequencias | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  const wchar_t redesenho[] = L"Backup\r\x1b[KRestaura\u00e7\u00e3o\n";
  DWORD escritos = 0;
  ASSERT_TRUE(::WriteConsoleW(console, redesenho, static_cast<DWORD>(std::size(redesenho) - 1), &escritos, nullptr));
  const bool trata = linha(antes.dwCursorPosition.Y) == L"Restaura\u00e7\u00e3o";
  std::printf("this console %s escape sequences\n", trata ? "handles" : "shows");
  EXPECT_EQ(terminal, trata);
  ::CloseHandle(console);
  ::FreeConsole();
}

// A message with an insert ("%1 is not a valid Win32 application") names what failed, never a raw "%1":
// the program that would not start, the library that would not load, or "o arquivo" when nothing is known.
TEST(PlatformWindows, SystemMessagesNameWhatTheirInsertStandsFor) {
  const LANGID portugues = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN);
  for (const LANGID idioma : {static_cast<LANGID>(0), portugues}) {
    const std::string semNome = platform::systemMessage(ERROR_BAD_EXE_FORMAT, idioma);
    EXPECT_EQ(semNome.find('%'), std::string::npos) << semNome;
    EXPECT_NE(semNome.find("o arquivo"), std::string::npos) << semNome;
    const std::string comNome = platform::systemMessage(ERROR_BAD_EXE_FORMAT, idioma, "C:\\Ferramentas\\gbak.exe");
    EXPECT_NE(comNome.find("C:\\Ferramentas\\gbak.exe"), std::string::npos) << comNome;
    EXPECT_EQ(comNome.find('%'), std::string::npos) << comNome;
  }
  // No insert, nothing changed.
  EXPECT_EQ(platform::systemMessage(ERROR_ACCESS_DENIED, portugues, "x"), "Acesso negado");

  // A program that is no program: the tool's start fails naming it.
  test::TTempDir tmp;
  const fs::path falso = tmp / "gbak.exe";
  test::writeFile(falso, "isto não é um programa");
  const auto resultado = platform::runChild(falso, {}, {}, [](std::string_view) {}, {});
  ASSERT_FALSE(resultado.started);
  EXPECT_EQ(resultado.startError.find('%'), std::string::npos) << resultado.startError;
  EXPECT_NE(resultado.startError.find(platform::utf8FromPath(falso)), std::string::npos) << resultado.startError;
}

// System messages come in UTF-16 and reach the log as UTF-8, through every way an error's text is asked for.
TEST(PlatformWindows, SystemErrorTextsAreUtf8) {
  const LANGID portugues = MAKELANGID(LANG_PORTUGUESE, SUBLANG_PORTUGUESE_BRAZILIAN);
  EXPECT_EQ(platform::systemMessage(ERROR_FILE_NOT_FOUND, portugues), "Arquivo não encontrado");
  EXPECT_EQ(platform::systemMessage(ERROR_ACCESS_DENIED, portugues), "Acesso negado");

  // In the user's language, whichever it is here: the same text through each way, and valid UTF-8.
  const std::string mensagem = platform::systemMessage(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(mensagem.empty());
  EXPECT_EQ(platform::utf8FromUtf16(platform::utf16FromUtf8(mensagem)), mensagem) << "not UTF-8";
  EXPECT_EQ(platform::errorMessage({ERROR_FILE_NOT_FOUND, std::system_category()}), mensagem);
  EXPECT_EQ(platform::errorMessage({ERROR_FILE_NOT_FOUND, platform::systemCategory()}), mensagem);
  ::SetLastError(ERROR_FILE_NOT_FOUND);
  const std::error_code ec = platform::lastError();
  EXPECT_EQ(ec.message(), mensagem);
  EXPECT_EQ(std::string(std::system_error(ec, "abrir").what()), "abrir: " + mensagem);
  // The codes still mean what the system's own do.
  EXPECT_EQ(ec, std::errc::no_such_file_or_directory);
  // The C runtime's error numbers get the service's own texts, not the runtime's English ones.
  EXPECT_EQ(platform::errorMessage(std::make_error_code(std::errc::no_such_file_or_directory)),
            "arquivo ou pasta inexistente");

  // A failure of the platform's own calls carries the same text.
  test::TTempDir tmp;
  std::error_code erro;
  platform::renameReplacing(tmp / "nao-existe", tmp / "destino", erro);
  ASSERT_TRUE(erro);
  EXPECT_EQ(erro.message(), platform::systemMessage(static_cast<DWORD>(erro.value())));
}
