// Any bytes as VeltoConfiguracao.xml: either a configuration or one of the store's own errors. A file that
// loads also saves, and what was saved loads again and saves to the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "config/ConfigError.h"
#include "config/VeltoConfiguracaoDao.h"

namespace fs = std::filesystem;
using namespace velto;

namespace {

// A folder of this process, in memory where the system has one: the target writes a file per input.
// libFuzzer ends a timed run through exit(), which removes it; a run that found a fault leaves it behind.
class TPasta {
 public:
  TPasta() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    FCaminho = base / ("velto-fuzz-" + std::to_string(::getpid()));
    fs::create_directories(FCaminho);
  }
  ~TPasta() {
    std::error_code ec;
    fs::remove_all(FCaminho, ec);
  }
  TPasta(const TPasta&) = delete;
  TPasta& operator=(const TPasta&) = delete;
  const fs::path& caminho() const { return FCaminho; }

 private:
  fs::path FCaminho;
};

const fs::path& pasta() {
  static const TPasta p;
  return p.caminho();
}

void gravarBytes(const fs::path& arquivo, const std::uint8_t* dados, std::size_t tamanho) {
  std::ofstream saida(arquivo, std::ios::binary | std::ios::trunc);
  saida.write(reinterpret_cast<const char*>(dados), static_cast<std::streamsize>(tamanho));
}

std::string lerBytes(const fs::path& arquivo) {
  std::ifstream entrada(arquivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(entrada), std::istreambuf_iterator<char>()};
}

[[noreturn]] void falhar(const char* motivo, const std::string& detalhe) {
  std::fprintf(stderr, "%s\n%s\n", motivo, detalhe.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dados, std::size_t tamanho) {
  const fs::path arquivo = pasta() / "VeltoConfiguracao.xml";
  gravarBytes(arquivo, dados, tamanho);
  IVeltoConfiguracaoPtr configuracao;
  try {
    configuracao = TVeltoConfiguracaoDao::buscar(arquivo);
  } catch (const EConfigError&) {
    return 0;
  }
  if (!configuracao) falhar("an existing file gave no configuration", "");

  // A save needs a default database.
  if (!configuracao->getBancoPadrao()) {
    auto banco = std::make_shared<TVeltoBanco>();
    banco->setPadrao(true);
    configuracao->getBancos().push_back(banco);
  }
  TVeltoConfiguracaoDao::gravar(configuracao, arquivo);
  const std::string primeiro = lerBytes(arquivo);
  try {
    TVeltoConfiguracaoDao::gravar(TVeltoConfiguracaoDao::buscar(arquivo), arquivo);
  } catch (const EConfigError& e) {
    falhar("a saved file does not load again", std::string(e.what()) + "\n" + primeiro);
  }
  if (lerBytes(arquivo) != primeiro) falhar("a saved file saves differently after loading", primeiro);
  return 0;
}
