#include "log/LogFile.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/ArquivoLog.h"
#include "platform/Console.h"
#include "platform/Espera.h"
#include "platform/TextoSistema.h"

namespace velto {

namespace fs = std::filesystem;
using std::chrono::system_clock;

namespace {

constexpr std::size_t kArquivosMantidos = 5;

// How long one attempt waits for another process that is writing to the same file.
constexpr auto kEsperaTrava = std::chrono::seconds(1);

// "dd/mm/yyyy hh:nn:ss", hours 00 to 23.
std::string dataHora(system_clock::time_point quando) {
  std::tm tm = platform::localTime(quando);
  return fmt::format("{:02}/{:02}/{:04} {:02}:{:02}:{:02}", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

int diaLocal(system_clock::time_point quando) {
  std::tm tm = platform::localTime(quando);
  return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

// Standard error is what the journal keeps when the file cannot take a line; one write per message
// so it does not mix with other output.
void relatarNoErroPadrao(const std::string& texto) { platform::writeToStandardError(texto + "\n"); }

TLogFileCalls chamadasDoSistema(TLogFileCalls c) {
  if (!c.abrir) c.abrir = [](const fs::path& arquivo) { return platform::openLogForAppend(arquivo, kEsperaTrava); };
  if (!c.escrever) c.escrever = platform::writeFd;
  if (!c.fechar) c.fechar = platform::closeFd;
  return c;
}

// Compared as the file system compares names (without regard to case on Windows).
bool casaPadrao(const std::string& nomeArquivo, const std::string& inicioArquivo, const std::string& fimArquivo) {
  const std::string nome = platform::fileNameKey(nomeArquivo);
  const std::string inicio = platform::fileNameKey(inicioArquivo);
  const std::string fim = platform::fileNameKey(fimArquivo);
  return nome.size() >= inicio.size() + fim.size() && nome.starts_with(inicio) && nome.ends_with(fim);
}

}  // namespace

TLogFile::TLogFile(const std::string& aFileName) : TLogFile(aFileName, true) {}

TLogFile::TLogFile(const std::string& aFileName, bool incluirDataHora)
    : TLogFile(aFileName, std::make_shared<TLogNull>(), incluirDataHora) {}

TLogFile::TLogFile(const std::string& aFileName, ILogPtr aLog, bool incluirDataHora, TLogClock aRelogio,
                   TLogFileCalls aChamadas)
    : FLog(aLog ? std::move(aLog) : std::make_shared<TLogNull>()),
      FIncluirDataHora(incluirDataHora),
      FRelogio(std::move(aRelogio)),
      FChamadas(chamadasDoSistema(std::move(aChamadas))) {
  const fs::path nome = platform::pathFromUtf8(aFileName);
  FFileName = platform::utf8FromPath(nome.stem());
  Fextensao = platform::utf8FromPath(nome.extension());
  std::error_code ec;
  fs::path pasta = nome.parent_path();
  // A bare name means the folder the service runs in, fixed now so a later change of folder does not
  // scatter the files.
  if (pasta.empty()) pasta = fs::current_path(ec);
  if (!pasta.empty()) FPath = platform::utf8FromPath(pasta / "");
  // A folder that cannot be created shows up with the first line.
  if (!FPath.empty()) fs::create_directories(platform::pathFromUtf8(FPath), ec);
}

TLogFile::~TLogFile() {
  // Waits for a line still being written by another thread.
  std::lock_guard lock(FCS);
}

void TLogFile::info(const std::string& msg) { escreverLinha("(Info): " + msg); }

void TLogFile::error(const std::string& msg) { escreverLinha("(Erro): " + msg); }

system_clock::time_point TLogFile::agora() const { return FRelogio ? FRelogio() : system_clock::now(); }

fs::path TLogFile::nomeArquivo(system_clock::time_point quando) const {
  std::string sufixo;
  if (FIncluirDataHora) {
    std::tm tm = platform::localTime(quando);
    sufixo = fmt::format("_{:04}_{:02}_{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  }
  return platform::pathFromUtf8(FPath + FFileName + sufixo + Fextensao);
}

std::string escaparControles(std::string_view texto) {
  std::string saida;
  saida.reserve(texto.size());
  for (const char c : texto) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\r') saida += "\\r";
    else if (c == '\n') saida += "\\n";
    else if ((u < 0x20 && c != '\t') || u == 0x7F) saida += fmt::format("\\x{:02X}", static_cast<unsigned>(u));
    else saida += c;
  }
  return saida;
}

void TLogFile::escreverLinha(const std::string& mensagem) {
  const std::string text = escaparControles(mensagem);
  std::lock_guard lock(FCS);
  // The log must never stop the work it records: whatever fails here ends on standard error.
  std::string linha = text;
  try {
    apagarLogAntigos();
    fs::path arquivo = nomeArquivo(agora());
    try {
      FLog->info(text);
    } catch (const std::exception& e) {
      relatarNoErroPadrao("Falha no log interno: " + std::string(e.what()));
    }
    linha = dataHora(agora()) + " " + text;
    std::string bytes = linha + "\r\n";
    std::error_code erro = anexar(arquivo, bytes);
    if (!erro) return;
    // The folder may have been removed since; one more attempt after creating it again.
    std::error_code ec;
    if (!FPath.empty()) fs::create_directories(platform::pathFromUtf8(FPath), ec);
    erro = anexar(arquivo, bytes);
    if (!erro) return;
    relatarNoErroPadrao("Falha ao gravar o log " + platform::utf8FromPath(arquivo) + " (" +
                        platform::errorMessage(erro) + "): " + linha);
  } catch (const std::exception& e) {
    relatarNoErroPadrao("Falha ao gravar o log (" + std::string(e.what()) + "): " + linha);
  }
}

std::error_code TLogFile::anexar(const fs::path& arquivo, std::string_view bytes) {
  int fd = FChamadas.abrir(arquivo);
  if (fd < 0) return {errno, std::generic_category()};
  // Under the lock the end of the file is where this line starts; a line that fails half-way is cut
  // off again so that the next attempt does not leave a torn line.
  const std::int64_t inicio = platform::fileSizeOf(fd);
  std::error_code erro;
  std::size_t feito = 0;
  while (feito < bytes.size()) {
    std::ptrdiff_t n = FChamadas.escrever(fd, bytes.data() + feito, bytes.size() - feito);
    if (n < 0) {
      if (errno == EINTR) continue;
      erro.assign(errno, std::generic_category());
      break;
    }
    if (n == 0) {
      erro = std::make_error_code(std::errc::io_error);
      break;
    }
    feito += static_cast<std::size_t>(n);
  }
  if (erro && feito > 0 && inicio >= 0) {
    // A failure leaves nothing more to do: the next attempt still appends the whole line.
    (void)platform::truncateFd(fd, inicio);
  }
  FChamadas.fechar(fd);
  return erro;
}

void TLogFile::apagarLogAntigos() {
  struct TArquivo {
    fs::path caminho;
    int dia;
    fs::file_time_type modificado;
  };
  std::vector<TArquivo> arquivos;
  std::error_code ec;
  fs::directory_iterator it(FPath.empty() ? fs::path(".") : platform::pathFromUtf8(FPath), ec);
  // A missing folder has nothing to clean; the write that follows creates it again.
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string nome = platform::utf8FromPath(it->path().filename());
    if (!casaPadrao(nome, FFileName, Fextensao)) continue;
    std::error_code ecArquivo;
    if (!it->is_regular_file(ecArquivo)) continue;
    fs::file_time_type modificado = it->last_write_time(ecArquivo);
    if (ecArquivo) continue;
    auto sistema = std::chrono::time_point_cast<system_clock::duration>(std::chrono::file_clock::to_sys(modificado));
    arquivos.push_back({it->path(), diaLocal(sistema), modificado});
  }
  // A listing that broke off half-way deletes nothing; the next line lists again.
  if (ec) return;
  if (arquivos.size() <= kArquivosMantidos) return;
  // Newest day first; within a day the later modification, then the name, so the choice is stable.
  std::sort(arquivos.begin(), arquivos.end(), [](const TArquivo& a, const TArquivo& b) {
    if (a.dia != b.dia) return a.dia > b.dia;
    if (a.modificado != b.modificado) return a.modificado > b.modificado;
    return a.caminho < b.caminho;
  });
  for (std::size_t i = kArquivosMantidos; i < arquivos.size(); ++i) {
    std::error_code ecApagar;
    if (!fs::remove(arquivos[i].caminho, ecApagar) && ecApagar)
      relatarNoErroPadrao("Falha ao apagar o log antigo " + platform::utf8FromPath(arquivos[i].caminho) + " (" +
                          platform::errorMessage(ecApagar) + ")");
  }
}

}  // namespace velto
