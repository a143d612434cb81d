#pragma once
// What the store's tests share on every OS: the fixture with its folder, and the expected failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/ConfigDefaults.h"
#include "config/ConfigError.h"
#include "config/TextoUtil.h"
#include "config/VeltoConfiguracaoDao.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"
#include "support/TestSupport.h"
#include "util/PastaDoExecutavel.h"

namespace velto::test {

namespace fs = std::filesystem;

inline const std::string kDeclaracao = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The message of a failed load, or "carregou".
inline std::string erroAoCarregar(const fs::path& arquivo) {
  try {
    TVeltoConfiguracaoDao::buscar(arquivo);
    return "carregou";
  } catch (const EXmlError& e) {
    return e.what();
  }
}

// A file that must fail to load: the reason after the file's name, and the place ("linha L, coluna C").
struct TFalhaEsperada {
  std::string nome;
  std::string conteudo;
  std::string motivo;
  std::string lugar;
};

class VeltoConfiguracaoDao : public ::testing::Test {
 protected:
  void esperarFalhas(const std::vector<TFalhaEsperada>& casos) {
    for (const TFalhaEsperada& caso : casos) {
      test::writeFile(arquivo(), caso.conteudo);
      const std::string msg = erroAoCarregar(arquivo());
      EXPECT_EQ(
          msg.rfind("Arquivo de configuração " + platform::utf8FromPath(arquivo()) + " inválido: " + caso.motivo, 0),
          0u)
          << caso.nome << ": " << msg;
      EXPECT_NE(msg.find("(" + caso.lugar), std::string::npos) << caso.nome << ": " << msg;
    }
  }

  fs::path arquivo() const { return FTemp / "VeltoConfiguracao.xml"; }

  IVeltoConfiguracaoPtr carregar(const std::string& xml) {
    test::writeFile(arquivo(), xml);
    return TVeltoConfiguracaoDao::buscar(arquivo());
  }

  // Saves and loads again.
  IVeltoConfiguracaoPtr regravar(const IVeltoConfiguracaoPtr& c) {
    TVeltoConfiguracaoDao::gravar(c, arquivo());
    return TVeltoConfiguracaoDao::buscar(arquivo());
  }

  std::vector<std::string> arquivosDaPasta() const {
    std::vector<std::string> nomes;
    for (const auto& e : fs::directory_iterator(FTemp)) nomes.push_back(platform::utf8FromPath(e.path().filename()));
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }

  TTempDir FRaiz;
  // A folder named with accents: every path of the store goes through the UTF-8 path helpers.
  const fs::path FTemp = criada(FRaiz.path() / platform::pathFromUtf8("configuração ç"));

 private:
  static fs::path criada(const fs::path& pasta) {
    fs::create_directories(pasta);
    return pasta;
  }
};

inline IVeltoBancoPtr bancoPadrao() {
  auto b = std::make_shared<TVeltoBanco>();
  b->setPadrao(true);
  return b;
}

// The log folder a configuration without one gets: LOG beside the executable.
inline std::string pastaLogPadrao() {
  return platform::utf8FromPath(platform::executableDir() / "LOG") + static_cast<char>(fs::path::preferred_separator);
}

}  // namespace velto::test
