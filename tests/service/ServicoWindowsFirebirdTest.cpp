// The Windows executable through whole passes against this machine's Firebird server: under wine, with
// fbclient.dll, gbak.exe, isql.exe and 7z.exe beside it that hand each call on to the Linux client library
// and tools (tests/ponte-wine, built by scripts/test-windows). The configuration names the database by a
// Windows path, as on a Windows server; the service backs up, restores, replaces the live file through
// Windows' renames, archives, deletes old files and reports to a local HTTP server.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Arquivos.h"
#include "platform/Processos.h"
#include "platform/Substituicao.h"
#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"
#include "support/HttpTestServer.h"
#include "support/ProgramasLinuxWine.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace std::chrono_literals;

namespace {

const char* const kCnpj = "12345678000190";

// The bridges' Linux files and the Windows names the service looks for.
const std::vector<std::pair<std::string, std::string>> kPontes{{"fbclient.dll.so", "fbclient.dll"},
                                                               {"gbak.exe.so", "gbak.exe"},
                                                               {"isql.exe.so", "isql.exe"},
                                                               {"7z.exe.so", "7z.exe"}};

size_t contar(const std::vector<std::string>& linhas, const std::string& texto) {
  return static_cast<size_t>(std::count_if(linhas.begin(), linhas.end(),
                                           [&](const std::string& l) { return l.find(texto) != std::string::npos; }));
}

template <typename TLista>
std::string juntar(const TLista& linhas) {
  std::string texto;
  for (const auto& l : linhas) texto += l + "\n";
  return texto;
}

// A Windows folder where the server's Linux user may create and replace database files, with the
// executable and the bridges in "servico", and the folders of the configuration. The bridges are copies:
// a symbolic link would load as well, but wine deletes the file it points to when the folder is removed.
class ServicoWindowsFirebirdTest : public ::testing::Test {
 protected:
  ServicoWindowsFirebirdTest() {
    for (const char* pasta : {"servico", "log", "backup", "backup-log", "tmp"}) fs::create_directories(FBase / pasta);
    FExe = FBase / "servico" / "velto-backup-tool.exe";
    fs::copy_file(platform::executableDir() / "velto-backup-tool.exe", FExe);
    std::string comando = "set -e";
    for (const auto& [arquivo, windows] : kPontes)
      comando += "\ncp " + test::shellQuote(std::string(VELTO_PONTE_WINE) + "/" + arquivo) + " " +
                 test::shellQuote(test::unixFileName(FBase / "servico" / windows));
    std::string saida;
    if (test::runLinuxShell(comando, &saida) != 0) ADD_FAILURE() << saida;
  }

  std::string xml(const fs::path& banco, const std::string& opcoes, const std::string& quantidade,
                  const std::string& extras = "") const {
    const auto w = [](const fs::path& p) { return platform::utf8FromPath(p); };
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao><caminhoLog>" + w(FBase / "log") +
           "\\</caminhoLog><cnpjEmpresa>" + kCnpj +
           "</cnpjEmpresa><bancos><banco><hostName>localhost</hostName>"
           "<dataBase>" +
           w(banco) +
           "</dataBase><padrao>1</padrao></banco></bancos><backupTool>"
           "<prefixo>E2E_</prefixo><extensao>FBK</extensao><quantidade>" +
           quantidade +
           "</quantidade>"
           "<caminho>" +
           w(FBase / "backup") + "\\</caminho><caminhoLog>" + w(FBase / "backup-log") + "\\</caminhoLog>" + extras +
           "<horarios><horario><hora>03:00</hora>" + opcoes +
           "<dias><segunda>1</segunda></dias></horario></horarios></backupTool><urlLogBackup>" +
           FHttp.url("/addLogBackup.php") + "</urlLogBackup></configuracao>\n";
  }

  // RUN, as an administrator types it, with the service's temporary folder in the test's folder.
  int run(std::string& saida) {
    saida.clear();
    platform::ChildLimits limites;
    limites.timeout = 180s;
    const std::string tmp = platform::utf8FromPath(FBase / "tmp");
    const auto r = platform::runChild(
        FExe, {"RUN"}, {{"TEMP", tmp}, {"TMP", tmp}}, [&](std::string_view bloco) { saida += bloco; }, limites);
    return r.exited ? r.exitCode : -1;
  }

  // The service log's messages, in order, without date and "(Info): "; error lines keep "(Erro): ".
  std::vector<std::string> log() const {
    std::vector<std::string> linhas;
    for (const auto& nome : test::fileNamesIn(FBase / "log")) {
      if (nome.rfind("VeltoBackupTool", 0) != 0) continue;
      std::istringstream texto(test::readFile(FBase / "log" / nome));
      for (std::string l; std::getline(texto, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        const auto info = l.find("(Info): ");
        const auto erro = l.find("(Erro): ");
        if (info != std::string::npos) linhas.push_back(l.substr(info + 8));
        else if (erro != std::string::npos) linhas.push_back(l.substr(erro));
      }
    }
    return linhas;
  }

  // The archive's entries as 7z lists them, after `7z t` passed on it.
  std::string entradasArquivo(const fs::path& zip) const {
    std::string saida;
    const std::string linux = test::shellQuote(test::unixFileName(zip));
    EXPECT_EQ(test::runLinuxShell("7z t " + linux, &saida), 0) << saida;
    EXPECT_EQ(test::runLinuxShell("7z l -slt " + linux, &saida), 0) << saida;
    return saida;
  }

  // The statuses of the reports, in order, each checked for the CNPJ and the database it ends with.
  std::vector<std::string> relatorios(const std::string& especificacao) const {
    std::vector<std::string> status;
    for (const auto& p : FHttp.requests()) {
      EXPECT_EQ(p.target, "/addLogBackup.php");
      if (p.parts.size() != 6u) {
        ADD_FAILURE() << p.body;
        continue;
      }
      EXPECT_EQ(test::decodeQuotedPrintable(p.parts[1].content), kCnpj);
      const std::string m = test::decodeQuotedPrintable(p.parts[5].content);
      EXPECT_TRUE(m.ends_with(especificacao)) << m;
      status.push_back(test::decodeQuotedPrintable(p.parts[4].content));
    }
    return status;
  }

  ~ServicoWindowsFirebirdTest() override {
    // Files that wine made without any write permission (the staged copy takes the live file's access
    // list) are no obstacle to the Linux side.
    test::runLinuxShell("chmod -R u+w " + test::shellQuote(test::unixFileName(FBase.path())));
  }

  test::TTempDir FBase{true};
  test::THttpTestServer FHttp;
  fs::path FExe;
};

TEST_F(ServicoWindowsFirebirdTest, AWholePassBacksUpRestoresReplacesArchivesAndReports) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  test::firebird::createDatabase(banco, "original");
  const std::string especificacao = "localhost:" + platform::utf8FromPath(banco);
  const std::string doServidor = "localhost:" + test::unixFileName(banco);
  test::writeFile(FBase / "servico" / "VeltoConfiguracao.xml",
                  xml(banco, "<compactar>1</compactar><restaurar>1</restaurar><substituir>1</substituir>", "5"));

  const auto inicio = std::chrono::steady_clock::now();
  std::string saida;
  const int codigo = run(saida);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - inicio);
  std::printf("whole pass with replacement: %lld ms\n", static_cast<long long>(ms.count()));
  const auto linhas = log();
  ASSERT_EQ(codigo, 0) << saida << juntar(linhas);
  for (const char* passo : {"Backup finalizado", "Restauração concluída", "Substituição concluída",
                            "Compactação concluída", "Verificação concluída", "Finalizado processo do banco: "})
    EXPECT_EQ(contar(linhas, passo), 1u) << passo << "\n" << juntar(linhas);
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u) << juntar(linhas);

  // The backup folder holds the archive only, with the backup and the restore log; it passes `7z t`.
  const auto backups = test::fileNamesIn(FBase / "backup");
  ASSERT_EQ(backups.size(), 1u) << juntar(backups);
  ASSERT_TRUE((*backups.begin()).ends_with(".zip")) << (*backups.begin());
  const std::string base = (*backups.begin()).substr(0, (*backups.begin()).size() - 4);
  EXPECT_EQ(base.rfind("E2E_EMPRESA_", 0), 0u) << base;
  const std::string entradas = entradasArquivo(FBase / "backup" / (*backups.begin()));
  EXPECT_NE(entradas.find("Path = " + base + ".FBK\n"), std::string::npos) << entradas;
  EXPECT_NE(entradas.find("Path = " + base + "_RESTORE.log\n"), std::string::npos) << entradas;
  EXPECT_EQ(test::fileNamesIn(FBase / "backup-log"), std::set<std::string>{base + ".log"});
  const std::string logGbak = test::readFile(FBase / "backup-log" / (base + ".log"));
  EXPECT_NE(logGbak.find("gbak:"), std::string::npos) << logGbak;
  EXPECT_EQ(logGbak.find(test::firebird::kMaintenanceUser), std::string::npos) << logGbak;

  // The restored copy took the live path and the server works in it; the old file is the safety copy,
  // and nothing of the swap or the restore is left behind. On Windows the staged copy takes the live file's
  // access list, which lets the server's account in; wine turns that list into Unix mode bits but cannot
  // give the file to the server's Linux user, so that part of it is done here.
  EXPECT_TRUE(fs::exists(FBase / "EMPRESA.fdb.ant"));
  std::string dono;
  test::runLinuxShell("stat -c '%U %a' " + test::shellQuote(test::unixFileName(banco)) +
                          " && chown firebird:firebird " + test::shellQuote(test::unixFileName(banco)) +
                          " && chmod 660 " + test::shellQuote(test::unixFileName(banco)),
                      &dono);
  std::printf("live file after the replacement under wine: %s", dono.c_str());
  EXPECT_EQ(test::firebird::readMarker(doServidor), "original");
  int rc = 0;
  const std::string escrita = test::firebird::isql(doServidor, "INSERT INTO MARKER VALUES ('depois');\nCOMMIT;", &rc);
  EXPECT_EQ(rc, 0) << escrita;
  for (const auto& nome : test::fileNamesIn(FBase.path()))
    EXPECT_TRUE(nome == "EMPRESA.FDB" || nome == "EMPRESA.fdb.ant" || fs::is_directory(FBase / nome)) << nome;
  EXPECT_TRUE(fs::is_empty(FBase / "tmp")) << ::testing::PrintToString(test::fileNamesIn(FBase / "tmp"));

  EXPECT_EQ(
      relatorios(especificacao),
      (std::vector<std::string>{"BACKUP_START", "BACKUP_SUCCESS", "RESTORE_START", "RESTORE_SUCCESS",
                                "SUBSTITUIR_START", "SUBSTITUIR_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"}));
}

// A swap cut off before the staged copy took the live path leaves that copy, as large as the database and,
// having taken the live file's access list, read-only under wine: the next RUN removes it and says so.
TEST_F(ServicoWindowsFirebirdTest, TheNextRunRemovesTheReadOnlyCopyOfACutOffSwap) {
  const fs::path banco = FBase / "EMPRESA.FDB";
  test::firebird::createDatabase(banco, "original");
  // Made as the replacement makes it: a new file beside the live one, with the live file's access list.
  const fs::path provisorio = FBase / "EMPRESA.FDB.0123abcd.tmp";
  std::error_code ec;
  platform::TCopyStep passo{};
  platform::copyToNewFile(banco, provisorio, banco, ec, passo);
  ASSERT_FALSE(ec) << ec.message();
  const std::string numero = std::to_string(platform::fileVersion(provisorio)->inode);
  const std::string nome = "EMPRESA.FDB." + numero + ".troca";
  fs::rename(provisorio, FBase / nome);
  const DWORD atributos = ::GetFileAttributesW((FBase / nome).c_str());
  std::printf("the staged copy's attributes under wine: 0x%lx\n", atributos);
  ASSERT_TRUE(::SetFileAttributesW((FBase / nome).c_str(), atributos | FILE_ATTRIBUTE_READONLY));
  test::writeFile(FBase / "servico" / "VeltoConfiguracao.xml",
                  xml(banco, "<compactar>0</compactar><restaurar>0</restaurar><substituir>0</substituir>", "5"));

  std::string saida;
  const int codigo = run(saida);
  const auto linhas = log();
  ASSERT_EQ(codigo, 0) << saida << juntar(linhas);
  EXPECT_FALSE(fs::exists(FBase / nome)) << juntar(linhas);
  EXPECT_EQ(contar(linhas, "Substituição interrompida desfeita: " + platform::utf8FromPath(banco) +
                               " (removida a cópia " + nome + ")"),
            1u)
      << juntar(linhas);
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u) << juntar(linhas);
  EXPECT_EQ(test::firebird::readMarker("localhost:" + test::unixFileName(banco)), "original");
}

// With compressao "menor" the archive is 7z.exe's, holding the backup and its tool log; retention keeps the
// newest archives.
TEST_F(ServicoWindowsFirebirdTest, SmallestArchiveBy7zAndRetentionOfOldFiles) {
  const fs::path banco = FBase / "FILIAL.FDB";
  test::firebird::createDatabase(banco, "filial");
  // Two earlier passes' files of each kind, the second a moment later: with 2 to keep, the older archive goes.
  for (const char* nome : {"E2E_FILIAL_antigo1", "E2E_FILIAL_antigo2"}) {
    test::writeFile(FBase / "backup" / (std::string(nome) + ".zip"), "zip");
    test::writeFile(FBase / "backup-log" / (std::string(nome) + ".log"), "log");
    std::this_thread::sleep_for(1100ms);
  }
  test::writeFile(FBase / "servico" / "VeltoConfiguracao.xml",
                  xml(banco, "<compactar>1</compactar><restaurar>0</restaurar><substituir>0</substituir>", "2",
                      "<compressao>menor</compressao>"));

  std::string saida;
  const int codigo = run(saida);
  const auto linhas = log();
  ASSERT_EQ(codigo, 0) << saida << juntar(linhas);
  EXPECT_EQ(contar(linhas, "Compactação concluída"), 1u) << juntar(linhas);
  EXPECT_EQ(contar(linhas, "(Erro): "), 0u) << juntar(linhas);

  // In name order the new archive (a date) comes before the old ones.
  const auto backups = test::fileNamesIn(FBase / "backup");
  ASSERT_EQ(backups.size(), 2u) << juntar(backups);
  EXPECT_EQ((*std::next(backups.begin())), "E2E_FILIAL_antigo2.zip");
  const std::string novo = (*backups.begin());
  ASSERT_TRUE(novo.ends_with(".zip") && novo.rfind("E2E_FILIAL_2", 0) == 0) << novo;
  const std::string base = novo.substr(0, novo.size() - 4);
  const std::string entradas = entradasArquivo(FBase / "backup" / novo);
  EXPECT_NE(entradas.find("Path = " + base + ".FBK\n"), std::string::npos) << entradas;
  EXPECT_NE(entradas.find("Path = " + base + ".log\n"), std::string::npos) << entradas;
  // The tool log went into 7z's archive, which took it from its folder: two logs remain, none to delete.
  EXPECT_EQ(test::fileNamesIn(FBase / "backup-log"),
            (std::set<std::string>{"E2E_FILIAL_antigo1.log", "E2E_FILIAL_antigo2.log"}));

  EXPECT_EQ(relatorios("localhost:" + platform::utf8FromPath(banco)),
            (std::vector<std::string>{"BACKUP_START", "BACKUP_SUCCESS", "COMPACTAR_START", "COMPACTAR_SUCCESS"}));
}

}  // namespace
