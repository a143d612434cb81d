/*
 * Helpers for the tests. TRecordingLog keeps log lines with a consumed flag for each, a cursor for
 * in-order assertions, and one mutex so other threads can push while the test checks. The rest
 * covers the source and build folders, random names, shell quoting, a temporary folder removed on
 * destruction, local time values, file reading and writing, polling until a condition holds, and a
 * loopback port with nothing listening.
 */
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "platform/TextoSistema.h"
#include "support/TestSockets.h"

namespace velto::test {

namespace fs = std::filesystem;

// When FExigirErrosVerificados is set, each line starting with "(Erro): " that was never consumed
// adds a non-fatal gtest failure.
TRecordingLog::~TRecordingLog() {
  if (!FExigirErrosVerificados) return;
  for (std::size_t i = 0; i < FLines.size(); ++i)
    if (!FConsumidas[i] && FLines[i].rfind("(Erro): ", 0) == 0)
      ADD_FAILURE() << "an error line of the log was never asserted: " << FLines[i];
}

// Keeps FConsumidas the same length as FLines, one flag per line.
void TRecordingLog::push(std::string line) {
  std::lock_guard lock(FMutex);
  FLines.push_back(std::move(line));
  FConsumidas.push_back(false);
}

std::vector<std::string> TRecordingLog::lines() const {
  std::lock_guard lock(FMutex);
  return FLines;
}

// Marks every line consumed and moves the cursor past the end, so later in-order checks see only
// lines pushed afterwards.
std::vector<std::string> TRecordingLog::consumirTodas() {
  std::lock_guard lock(FMutex);
  FConsumidas.assign(FLines.size(), true);
  FProxima = FLines.size();
  return FLines;
}

bool TRecordingLog::consumir(const std::string& linha) {
  return consumirSe("\"" + linha + "\"", [&](const std::string& l) { return l == linha; });
}

bool TRecordingLog::consumirPadrao(const std::string& padrao) {
  // The pattern is compiled once and may match anywhere in the line; an invalid pattern throws
  // std::regex_error.
  const std::regex expressao(padrao);
  return consumirSe("a line matching /" + padrao + "/",
                    [&](const std::string& l) { return std::regex_search(l, expressao); });
}

bool TRecordingLog::consumirComeco(const std::string& inicio) {
  return consumirSe("line starting with \"" + inicio + "\"",
                    [&](const std::string& l) { return l.rfind(inicio, 0) == 0; });
}

// Ignores the cursor and leaves it in place, marking each unconsumed exact match anywhere in the
// log; it returns how many there were, 0 without a failure.
std::size_t TRecordingLog::consumirCada(const std::string& linha) {
  std::lock_guard lock(FMutex);
  std::size_t n = 0;
  for (std::size_t i = 0; i < FLines.size(); ++i) {
    if (FConsumidas[i] || FLines[i] != linha) continue;
    FConsumidas[i] = true;
    ++n;
  }
  return n;
}

// Searches from the cursor for the first unconsumed line accepted, then moves the cursor past it.
// With lines A, B, C, consuming C first makes a later consumir of A fail. On failure it lists the
// lines after the cursor and adds a non-fatal failure.
bool TRecordingLog::consumirSe(const std::string& descricao, const std::function<bool(const std::string&)>& aceita) {
  std::lock_guard lock(FMutex);
  for (std::size_t i = FProxima; i < FLines.size(); ++i) {
    if (FConsumidas[i] || !aceita(FLines[i])) continue;
    FConsumidas[i] = true;
    FProxima = i + 1;
    return true;
  }
  std::string resto;
  for (std::size_t i = FProxima; i < FLines.size(); ++i) resto += "\n  " + FLines[i];
  ADD_FAILURE() << "the log has no " << descricao << " after its last consumed line; it has:" << resto;
  return false;
}

// Only this file knows the two folders, so the other test files compile the same in any checkout.
fs::path sourceDir() { return VELTO_SOURCE_DIR; }
fs::path binaryDir() { return VELTO_BINARY_DIR; }

std::string randomName() {
  std::random_device rd;
  // A fresh generator seeded from random_device for each call.
  std::mt19937_64 gen(rd());
  std::ostringstream s;
  // Hex without leading zeros, so the name has at most 16 digits and may have fewer.
  s << std::hex << gen();
  return s.str();
}

// Wraps the text in single quotes and turns each quote into '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

TTempDir::~TTempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; a failed removal is ignored.
  fs::remove_all(FPath, ec);
}

// The fields take ordinary numbers: the year is stored as years since 1900 and the month from 0,
// so mes 1 becomes tm_mon 0. tm_isdst -1 leaves daylight saving time for mktime to decide.
std::tm tmLocal(int ano, int mes, int dia, int hora, int minuto, int segundo) {
  std::tm tm{};
  tm.tm_year = ano - 1900;
  tm.tm_mon = mes - 1;
  tm.tm_mday = dia;
  tm.tm_hour = hora;
  tm.tm_min = minuto;
  tm.tm_sec = segundo;
  tm.tm_isdst = -1;
  return tm;
}

std::chrono::system_clock::time_point horaLocal(int ano, int mes, int dia, int hora, int minuto, int segundo) {
  std::tm tm = tmLocal(ano, mes, dia, hora, minuto, segundo);
  // mktime reads the fields as local time.
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::set<std::string> fileNamesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  // Because the error_code form is used, a missing or unreadable folder gives an empty set instead
  // of an exception; only the file names go in, without their folders.
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(platform::utf8FromPath(e.path().filename()));
  return names;
}

// Splits on each separator with no empty final piece: "a\nb\n" gives {"a", "b"}, "a\n\nb" gives
// {"a", "", "b"}, and empty text gives no lines.
std::vector<std::string> linhasDe(const std::string& texto, const std::string& separador) {
  std::vector<std::string> linhas;
  std::size_t inicio = 0;
  while (inicio < texto.size()) {
    const std::size_t fim = texto.find(separador, inicio);
    if (fim == std::string::npos) {
      linhas.push_back(texto.substr(inicio));
      break;
    }
    linhas.push_back(texto.substr(inicio, fim - inicio));
    inicio = fim + separador.size();
  }
  return linhas;
}

bool aguardarAte(const std::function<bool()>& condicao, std::chrono::milliseconds limite,
                 std::chrono::milliseconds intervalo) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  // The condition is checked first, so one that already holds returns true without sleeping.
  while (!condicao()) {
    if (std::chrono::steady_clock::now() > fim) return false;
    std::this_thread::sleep_for(intervalo);
  }
  return true;
}

// Binds a free loopback port and closes it at once, so nothing listens there when it returns
// unless another socket takes the port later.
int portaFechada() {
  int porta = 0;
  sockets::closeSocket(sockets::listenOnLoopback(porta));
  return porta;
}

std::string readFile(const fs::path& file) {
  // Binary mode keeps line endings as they are on Windows.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + platform::utf8FromPath(file));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& file, const std::string& content) {
  // Binary and truncating, so the file holds exactly `content` with no line-ending translation.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + platform::utf8FromPath(file));
  out << content;
}

}  // namespace velto::test
