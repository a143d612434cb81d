#include "backup/ArquivosBanco.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Arquivos.h"
#include "platform/Substituicao.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// Two random_device draws in hex with no padding or separator, so the length varies: draws 26 and
// 255 give "1aff".
std::string sufixoAleatorio() {
  std::random_device rd;
  std::ostringstream s;
  s << std::hex << rd() << rd();
  return s.str();
}

std::string textoDe(const fs::path& p) { return platform::utf8FromPath(p); }

// copyToNewFile reports in `passo` which step failed, and each step gets its own message; a
// readModel failure reads as the database not being found, since the model is the live database
// file.
void copiarArquivo(const fs::path& origem, const fs::path& destino, const fs::path& modelo) {
  std::error_code ec;
  platform::TCopyStep passo{};
  platform::copyToNewFile(origem, destino, modelo, ec, passo);
  if (!ec) return;
  switch (passo) {
    case platform::TCopyStep::readModel: throw std::system_error(ec, "Banco não encontrado: " + textoDe(modelo));
    case platform::TCopyStep::openSource: throw std::system_error(ec, "Falha ao abrir " + textoDe(origem));
    case platform::TCopyStep::createTarget: throw std::system_error(ec, "Falha ao criar " + textoDe(destino));
    case platform::TCopyStep::setOwner:
      throw std::system_error(ec, "Falha ao ajustar dono e permissões de " + textoDe(destino));
    case platform::TCopyStep::readSource: throw std::system_error(ec, "Falha ao ler " + textoDe(origem));
    // A write failure, like any step not listed, falls through to the throw after the switch.
    case platform::TCopyStep::writeTarget: break;
  }
  throw std::system_error(ec, "Falha ao gravar " + textoDe(destino));
}

// Keeps the opened exclusive file for as long as this lock object lives.
class TTravaExclusiva final : public ITravaArquivo {
 public:
  explicit TTravaExclusiva(std::unique_ptr<platform::TExclusiveFile> arquivo) : FArquivo(std::move(arquivo)) {}

 private:
  std::unique_ptr<platform::TExclusiveFile> FArquivo;
};

// Three outcomes: a lock; null when tryOpen gives no file and no error, with `ocupado` as tryOpen
// left it; or a throw on any other error.
std::unique_ptr<ITravaArquivo> tentarTravar(const fs::path& arquivo, bool& ocupado) {
  std::error_code ec;
  auto aberto = platform::TExclusiveFile::tryOpen(arquivo, ocupado, ec);
  if (aberto) return std::make_unique<TTravaExclusiva>(std::move(aberto));
  if (ec) throw std::system_error(ec, "Falha ao travar " + textoDe(arquivo));
  return nullptr;
}

}  // namespace

void sincronizarNoDisco(const fs::path& arquivo) {
  std::error_code ec;
  platform::syncFile(arquivo, ec);
  // The parent folder is flushed too, so the file's directory entry reaches the disk along with
  // its data.
  if (ec) throw std::system_error(ec, "Falha ao gravar " + textoDe(arquivo));
  platform::syncFolder(arquivo.parent_path());
}

// Up to 11 names are tried: a name that already exists is retried while `tentativa` is below 10,
// and the eleventh collision is rethrown.
fs::path TArquivosBanco::copiarParaTemporario(const fs::path& origem, const fs::path& modelo) {
  // A unique name beside the live file, so the final rename stays within one file system.
  for (int tentativa = 0;; ++tentativa) {
    fs::path temporario = modelo;
    // Appends to the file name itself: "banco.fdb" becomes "banco.fdb.<hex>.tmp".
    temporario += platform::pathFromUtf8("." + sufixoAleatorio() + ".tmp");
    try {
      copiarArquivo(origem, temporario, modelo);
      return temporario;
    } catch (const std::system_error& e) {
      const bool nomeOcupado = e.code() == std::errc::file_exists;
      if (nomeOcupado && tentativa < 10) continue;  // the name was taken: not our file
      // A partial copy under our own name is removed before rethrowing; a name that already
      // existed is left alone, since that file is not ours.
      if (!nomeOcupado) remover(temporario);
      throw;
    }
  }
}

// Polls every 50 ms until `espera` has passed. A zero wait still makes one try, and a 200 ms wait
// makes about five. An error other than the file being held elsewhere throws at once.
std::unique_ptr<ITravaArquivo> TArquivosBanco::travarExclusivo(const fs::path& arquivo,
                                                               std::chrono::milliseconds espera) {
  auto limite = std::chrono::steady_clock::now() + espera;
  for (;;) {
    bool ocupado = false;
    if (auto trava = tentarTravar(arquivo, ocupado)) return trava;
    if (std::chrono::steady_clock::now() >= limite)
      throw std::runtime_error("O servidor ainda mantém o banco aberto: " + textoDe(arquivo));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

void TArquivosBanco::renomear(const fs::path& de, const fs::path& para) {
  std::error_code ec;
  platform::renameReplacing(de, para, ec);
  if (ec) throw std::system_error(ec, "Falha ao renomear " + textoDe(de) + " para " + textoDe(para));
  // The folder flush makes the rename itself lasting on disk.
  platform::syncFolder(para.parent_path());
}

void TArquivosBanco::substituir(const fs::path& banco, const fs::path& provisorio, const fs::path& anterior) {
  std::error_code ec;
  platform::replaceLiveFile(banco, provisorio, anterior, ec, FContinuarAposPrimeiroPasso);
  if (ec) throw std::system_error(ec, "Falha ao substituir " + textoDe(banco) + " por " + textoDe(provisorio));
}

void TArquivosBanco::verificarTroca(const fs::path& banco) {
  // Empty files of the same kind as the staged copy ("<db>.<random>.tmp"), which the next start removes
  // should the process end before they are.
  std::vector<fs::path> arquivos;
  // Three names stand for the live file, its replacement and the former file. Only the first two
  // are created, since the replace produces the third.
  for (int i = 0; i < 3; ++i) {
    fs::path p = banco;
    p += platform::pathFromUtf8("." + sufixoAleatorio() + ".tmp");
    arquivos.push_back(p);
  }
  const auto removerTodos = [&] {
    for (const fs::path& p : arquivos) remover(p);
  };
  for (const fs::path& p : {arquivos[0], arquivos[1]}) {
    std::ofstream criar(p, std::ios::binary | std::ios::trunc);
    if (!criar) {
      // All three names are removed, including those never created; remover's error is ignored.
      removerTodos();
      throw std::runtime_error("Falha ao criar " + textoDe(p));
    }
  }
  std::error_code ec;
  platform::replaceLiveFile(arquivos[0], arquivos[1], arquivos[2], ec);
  // Clean-up comes before the error check, so the rehearsal leaves no file behind whether the
  // replace worked or not.
  removerTodos();
  if (ec)
    throw std::system_error(ec, "Este sistema não substitui os arquivos da pasta do banco com segurança (" +
                                    textoDe(banco.parent_path()) + ")");
}

// Returns the error code instead of throwing, so clean-up paths such as copiarParaTemporario's can
// ignore it.
std::error_code TArquivosBanco::remover(const fs::path& arquivo) noexcept {
  std::error_code ec;
  platform::removeFile(arquivo, ec);
  return ec;
}

}  // namespace velto
