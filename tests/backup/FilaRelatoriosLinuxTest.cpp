// The file of the reports that wait, as Linux can break it: its mode (for the service's own user only;
// Windows leaves that to the log folder's permissions), FIFOs and devices in its place, and the temporary
// files of a write that a kill cut off.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "backup/FilaRelatorios.h"
#include "support/TestSupport.h"

using namespace velto;
using namespace std::chrono_literals;

TEST(FilaRelatoriosLinux, WhatWaitsIsKeptInAFileForItsOwnerOnly) {
  test::TTempDir pasta;
  TAmbienteFilaRelatorios amb;
  amb.enviar = [](const TRelatorio&, const TDestinoRelatorios&, const std::atomic<bool>&) { return TResultadoEnvio{}; };
  amb.esperaInicial = 10ms;
  amb.prazoEncerramento = 100ms;
  TFilaRelatorios fila(pasta.path(), std::make_shared<test::TRecordingLog>(), amb);
  const auto agora =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  fila.adicionar({"", "12.345.678/0001-90", "2026-03-14", "10:00", "BACKUP_START", "m", agora.count()},
                 {"http://127.0.0.1:9/", false, "", "", "", 0});
  fila.encerrar();
  struct stat st {};
  ASSERT_EQ(::stat(fila.arquivo().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A file the queue reads at the start that is no regular file is never opened for reading in a way that
// could block or never end; it is named in the log and the first write replaces it.
TEST(FilaRelatoriosLinux, WhatIsNoRegularFileIsSetAsideAndNeverHoldsTheStart) {
  struct TCaso {
    const char* nome;
    std::function<void(const std::filesystem::path&)> criar;
    const char* tipo;
  };
  const TCaso casos[] = {
      {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "FIFO"},
      {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "dispositivo de caracteres"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    test::TTempDir pasta;
    const auto arquivo = pasta / TFilaRelatorios::kNomeArquivo;
    c.criar(arquivo);
    const std::string linhas = test::inChildThatCannotHang([&] {
      TAmbienteFilaRelatorios amb;
      amb.enviar = [](const TRelatorio&, const TDestinoRelatorios&, const std::atomic<bool>&) {
        return TResultadoEnvio{};
      };
      amb.prazoEncerramento = 100ms;
      auto log = std::make_shared<test::TRecordingLog>();
      TFilaRelatorios fila(pasta.path(), log, amb);
      std::string texto = std::to_string(fila.pendentes()) + "\n";
      const auto agora =
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
      fila.adicionar({"", "12.345.678/0001-90", "2026-03-14", "10:00", "BACKUP_START", "m", agora.count()},
                     {"http://127.0.0.1:9/", false, "", "", "", 0});
      fila.encerrar();
      for (const auto& l : log->consumirTodas()) texto += l + "\n";
      return texto;
    });
    EXPECT_EQ(linhas, "0\n(Erro): Arquivo de relatórios pendentes ignorado (não é um arquivo comum: " +
                          std::string(c.tipo) + "): " + arquivo.string() + "\n");
    // Replaced by a regular file with the report that waits; the link's target is untouched.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(arquivo)));
    EXPECT_NE(test::readFile(arquivo).find("\tBACKUP_START\t"), std::string::npos);
  }
}

// Only the temporary files of the queue's own cut-off writes go: by their exact form, regular, this user's.
TEST(FilaRelatoriosLinux, TheStartRemovesTheTemporaryFilesOfACutOffWriteAndNothingElse) {
  test::TTempDir pasta;
  const std::string sobra = ".RelatoriosPendentes.dat.tmp-Ab12Cd";
  test::writeFile(pasta / sobra, "VeltoBackupTool relatorios pendentes 1\n");
  const std::vector<std::string> ficam = {
      ".RelatoriosPendentes.dat.tmp-Ab12C",  // not the writer's form
      ".RelatoriosPendentes.dat.tmp-Ab12Cd7",
      "RelatoriosPendentes.dat.tmp-Ab12Cd",
      ".EstadoBackups.json.tmp-Ab12Cd",  // another file's
      "alvo",
  };
  for (const auto& nome : ficam) test::writeFile(pasta / nome, "x");
  std::filesystem::create_symlink(pasta / "alvo", pasta / ".RelatoriosPendentes.dat.tmp-Zz99zz");
  std::filesystem::create_directory(pasta / ".RelatoriosPendentes.dat.tmp-Yy88yy");

  auto log = std::make_shared<test::TRecordingLog>();
  TFilaRelatorios fila(pasta.path(), log);
  std::set<std::string> esperados(ficam.begin(), ficam.end());
  esperados.insert({".RelatoriosPendentes.dat.tmp-Zz99zz", ".RelatoriosPendentes.dat.tmp-Yy88yy"});
  EXPECT_EQ(test::fileNamesIn(pasta.path()), esperados);
  EXPECT_EQ(test::readFile(pasta / "alvo"), "x");
  EXPECT_EQ(log->consumirTodas(), std::vector<std::string>{"(Info): Removido o arquivo temporário de uma gravação "
                                                           "interrompida: " +
                                                           (pasta / sobra).string()});
}
