#include "support/TestSupport.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/TextoSistema.h"

namespace velto::test {

namespace fs = std::filesystem;

// Only this file knows the two folders, so the other test files compile the same in any checkout.
fs::path sourceDir() { return VELTO_SOURCE_DIR; }
fs::path binaryDir() { return VELTO_BINARY_DIR; }

std::string randomName() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  std::ostringstream s;
  s << std::hex << gen();
  return s.str();
}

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
  fs::remove_all(FPath, ec);
}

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
  return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

std::set<std::string> fileNamesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(platform::utf8FromPath(e.path().filename()));
  return names;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + platform::utf8FromPath(file));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + platform::utf8FromPath(file));
  out << content;
}

}  // namespace velto::test
