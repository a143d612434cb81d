// INSTALL, UNINSTALL and SILENT against a unit folder of the test, with systemd stood in for.

#include <gtest/gtest.h>

#include <sstream>

#include "service/Instalacao.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;
using namespace velto::test;

namespace {

// Each test gets a temporary unit folder and a fake systemctl that records every argument list and
// returns codigoSystemctl, with systemd's presence read from systemdAtivo.
class Instalacao : public ::testing::Test {
 protected:
  struct TResultado {
    std::optional<int> codigo;
    std::string saida;
    std::string erros;
  };

  // Runs the command line against the current options and captures stdout and stderr; codigo is
  // empty when the arguments are not an installer command.
  TResultado executar(const std::vector<std::string>& argumentos) {
    std::ostringstream saida, erros;
    auto codigo = executarLinhaComando(argumentos, opcoes, saida, erros);
    return {codigo, saida.str(), erros.str()};
  }

  fs::path unidade() const { return tmp / "srvVeltoBackupTool.service"; }

  TTempDir tmp;
  std::vector<std::vector<std::string>> chamadas;
  int codigoSystemctl = 0;
  bool systemdAtivo = false;
  // Declared after tmp and the fake's fields, so they already exist when this runs; the callbacks
  // capture this, so later changes to codigoSystemctl and systemdAtivo are seen on each call.
  TOpcoesInstalacao opcoes = [this] {
    TOpcoesInstalacao o;
    o.executavel = "/opt/velto/velto-backup-tool";
    o.pastaUnidades = tmp.path();
    o.executarGerenciador = [this](const std::vector<std::string>& args) {
      chamadas.push_back(args);
      return codigoSystemctl;
    };
    o.gerenciadorAtivo = [this] { return systemdAtivo; };
    return o;
  }();
};

TEST_F(Instalacao, InstallWritesTheUnitAndWithoutSystemdSaysHowToEnableIt) {
  auto r = executar({"INSTALL"});
  EXPECT_EQ(r.codigo, 0);
  EXPECT_EQ(r.saida, "Serviço srvVeltoBackupTool instalado com sucesso\n");
  // Without systemd running, no systemctl command is run; the enable hint goes to stderr and
  // stdout carries only the success line.
  EXPECT_NE(r.erros.find("systemctl enable --now srvVeltoBackupTool.service"), std::string::npos) << r.erros;
  EXPECT_TRUE(chamadas.empty());

  const std::string texto = readFile(unidade());
  // TimeoutStopSec is matched only as a prefix because the test does not fix its value.
  for (const char* linha :
       {"Description=Velto Backup Tool\n", "Type=notify\n", "ExecStart=\"/opt/velto/velto-backup-tool\"\n",
        "Restart=on-failure\n", "TimeoutStopSec=", "KillMode=mixed\n", "UMask=0077\n", "WantedBy=multi-user.target\n"})
    EXPECT_NE(texto.find(linha), std::string::npos) << linha;
  EXPECT_EQ(texto.find("@EXECUTABLE@"), std::string::npos);
  // Only the permission bits are compared: the unit must end up as rw-r--r--.
  EXPECT_EQ(fs::status(unidade()).permissions() & fs::perms::all, fs::perms(0644));
}

TEST_F(Instalacao, WithSystemdInstallEnablesAndUninstallDisablesAndRemoves) {
  systemdAtivo = true;
  // Lower case and a leading slash are accepted, and SILENT leaves both streams empty on success.
  auto r = executar({"/install", "silent"});
  EXPECT_EQ(r.codigo, 0);
  EXPECT_EQ(r.saida, "");
  EXPECT_EQ(r.erros, "");
  EXPECT_TRUE(fs::exists(unidade()));
  // Install reloads before enabling; uninstall disables and stops before reloading, the reverse
  // order.
  EXPECT_EQ(chamadas,
            (std::vector<std::vector<std::string>>{{"daemon-reload"}, {"enable", "srvVeltoBackupTool.service"}}));

  chamadas.clear();
  r = executar({"UNINSTALL"});
  EXPECT_EQ(r.codigo, 0);
  EXPECT_EQ(r.saida, "Serviço srvVeltoBackupTool desinstalado com sucesso\n");
  EXPECT_FALSE(fs::exists(unidade()));
  EXPECT_EQ(chamadas, (std::vector<std::vector<std::string>>{{"disable", "--now", "srvVeltoBackupTool.service"},
                                                             {"daemon-reload"}}));
}

TEST_F(Instalacao, FailuresArePrintedEvenWhenSilentAndExitNonZero) {
  // systemctl refuses.
  systemdAtivo = true;
  // With systemctl returning 1 the install fails with exit 1, and the message names the failed
  // command even under SILENT.
  codigoSystemctl = 1;
  auto r = executar({"INSTALL", "SILENT"});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_NE(r.erros.find("Falha ao instalar o serviço: "), std::string::npos) << r.erros;
  EXPECT_NE(r.erros.find("systemctl daemon-reload"), std::string::npos) << r.erros;

  // Nothing to uninstall.
  systemdAtivo = false;
  // With the unit file gone and systemd off, there is nothing to uninstall, which must count as a
  // failure.
  fs::remove(unidade());
  r = executar({"UNINSTALL", "SILENT"});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_NE(r.erros.find("Falha ao desinstalar o serviço: "), std::string::npos) << r.erros;

  // A unit folder that does not exist.
  opcoes.pastaUnidades = tmp / "nao-existe";
  r = executar({"INSTALL", "SILENT"});
  EXPECT_EQ(r.codigo, 1);
  EXPECT_NE(r.erros.find("Falha ao instalar o serviço: "), std::string::npos) << r.erros;
}

TEST_F(Instalacao, TheExecutablePathCannotChangeWhatTheUnitRuns) {
  // Each special character must be escaped in ExecStart: % becomes %%, $ becomes $$, a quote
  // becomes \" and a backslash becomes \\, all inside double quotes.
  opcoes.executavel = "/opt/my dir/100%$HOME\"x\\y/velto-backup-tool";
  ASSERT_EQ(executar({"INSTALL", "SILENT"}).codigo, 0);
  EXPECT_NE(readFile(unidade()).find("ExecStart=\"/opt/my dir/100%%$$HOME\\\"x\\\\y/velto-backup-tool\"\n"),
            std::string::npos)
      << readFile(unidade());

  // A newline in the path would start a new directive line in the unit, so the install is refused
  // with exit 1.
  opcoes.executavel = "/opt/a\nExecStartPre=/bin/rm/velto-backup-tool";
  auto r = executar({"INSTALL"});
  EXPECT_EQ(r.codigo, 1);
}

TEST_F(Instalacao, OtherArgumentsAreRefusedAndNoneRunsTheService) {
  // No arguments leave the program to run normally (nullopt); a misspelling, two commands, or
  // SILENT alone exit with 2, and none of them writes the unit.
  EXPECT_EQ(executar({}).codigo, std::nullopt);
  EXPECT_EQ(executar({"INSTAL"}).codigo, 2);
  EXPECT_EQ(executar({"INSTALL", "UNINSTALL"}).codigo, 2);
  EXPECT_EQ(executar({"SILENT"}).codigo, 2);
  EXPECT_FALSE(fs::exists(unidade()));
}

}  // namespace
