// The instance lock of a configuration, in this process; ServicoE2eTest starts two real services.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "service/TravaInstancia.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;

TEST(TravaInstancia, ASecondHolderForTheSameConfigurationIsRefusedWithWhoHoldsIt) {
  test::TTempDir tmp;
  const fs::path configuracao = tmp / "VeltoConfiguracao.xml";
  EXPECT_EQ(TTravaInstancia::arquivoTrava(configuracao), tmp / "VeltoBackupTool.lock");
  {
    std::optional<TTravaInstancia> primeira;
    primeira.emplace(configuracao);
    try {
      TTravaInstancia segunda(configuracao);
      ADD_FAILURE() << "a second lock was taken";
    } catch (const ETravaOcupada& e) {
      EXPECT_EQ(std::string(e.what()),
                "Outra instância do Velto Backup Tool já está em execução para a configuração " +
                    configuracao.string() + " (processo " + std::to_string(::getpid()) +
                    "); esta não será iniciada. Trava: " + (tmp / "VeltoBackupTool.lock").string());
    }
    // Another configuration has a lock of its own.
    test::TTempDir outra;
    EXPECT_NO_THROW(TTravaInstancia(outra / "VeltoConfiguracao.xml"));
  }
  // The first holder is gone: the lock is free again.
  EXPECT_NO_THROW(TTravaInstancia{configuracao});
  // A folder where no lock file can be made is an error of its own, not a busy lock.
  try {
    TTravaInstancia semPasta(tmp / "nao-existe" / "VeltoConfiguracao.xml");
    ADD_FAILURE() << "a lock without its folder";
  } catch (const ETravaOcupada&) {
    ADD_FAILURE() << "taken for busy";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Não foi possível criar a trava de instância ", 0), 0u) << e.what();
  }
}

// A lock file that is no regular file (a FIFO) is refused at once with a message; it never hangs the
// process that takes the lock or the one that asks who holds it.
TEST(TravaInstancia, ALockFileThatIsNoRegularFileIsRefusedAtOnce) {
  test::TTempDir tmp;
  const fs::path configuracao = tmp / "VeltoConfiguracao.xml";
  ASSERT_EQ(::mkfifo(TTravaInstancia::arquivoTrava(configuracao).c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(TTravaPassagem::arquivoTrava(configuracao).c_str(), 0600), 0);
  const std::string resultado = test::inChildThatCannotHang([&] {
    std::string texto;
    try {
      TTravaInstancia trava(configuracao);
      texto += "instância tomada\n";
    } catch (const std::exception& e) {
      texto += std::string(e.what()) + "\n";
    }
    try {
      texto += TTravaPassagem::tentar(configuracao) ? "passagem tomada\n" : "passagem ocupada\n";
    } catch (const std::exception& e) {
      texto += std::string(e.what()) + "\n";
    }
    return texto + "[" + TTravaPassagem::ocupadaPor(configuracao) + "]";
  });
  EXPECT_EQ(resultado, "Não foi possível criar a trava de instância " + (tmp / "VeltoBackupTool.lock").string() + ": " +
                           (tmp / "VeltoBackupTool.lock").string() + ": não é um arquivo comum (FIFO)\n" +
                           "Não foi possível usar a trava de passagem " + (tmp / "VeltoBackupPassagem.lock").string() +
                           ": " + (tmp / "VeltoBackupPassagem.lock").string() + ": não é um arquivo comum (FIFO)\n[]");
}
