#pragma once
// The configuration file of the end-to-end tests: the databases, one time and the folders of a test, written
// as VeltoConfiguracao.xml.

#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace velto::test {

inline constexpr const char* kCnpj = "12345678000190";

// "hh:mm" of a minute in which the service still has time for its first check (about a second after
// it starts): the current one, or the next when less than ten seconds of it remain.
inline std::string minutoParaTeste() {
  auto agora = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&agora, &tm);
  if (tm.tm_sec >= 50) {
    std::this_thread::sleep_for(std::chrono::seconds(60 - tm.tm_sec) + std::chrono::milliseconds(200));
    agora = std::time(nullptr);
    ::localtime_r(&agora, &tm);
  }
  char texto[8];
  std::strftime(texto, sizeof texto, "%H:%M", &tm);
  return texto;
}

struct THorarioTeste {
  std::string hora;
  bool compactar = false;
  bool restaurar = false;
  bool substituir = false;
  bool todosOsDias = true;  // false: no weekday, the time never applies
};

struct TConfiguracaoTeste {
  std::filesystem::path caminhoLog;
  std::filesystem::path caminhoBackup;
  std::filesystem::path caminhoLogFerramenta;
  std::string url;
  std::vector<std::filesystem::path> bancos;
  THorarioTeste horario;
  std::string quantidade = "5";
  std::string extrasBackupTool{};  // further elements of backupTool, as they stand
  std::string host = "localhost";
  std::string prefixo = "E2E_";  // as it stands in the file: escaped by the test where it must be
  std::string extensao = "FBK";
  std::string extrasRaiz{};  // further elements of the root, as they stand
  std::string cnpj = kCnpj;  // as it stands in the file
};

inline std::string xmlConfiguracao(const TConfiguracaoTeste& c) {
  std::ostringstream x;
  x << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<configuracao>\n"
    << "  <caminhoLog>" << c.caminhoLog.string() << "/</caminhoLog>\n"
    << "  <cnpjEmpresa>" << c.cnpj << "</cnpjEmpresa>\n  <bancos>\n";
  for (const auto& b : c.bancos)
    x << "    <banco><hostName>" << c.host << "</hostName><dataBase>" << b.string()
      << "</dataBase><padrao>1</padrao></banco>\n";
  const char* dia = c.horario.todosOsDias ? "1" : "0";
  x << "  </bancos>\n"
    << c.extrasRaiz << "  <backupTool>\n    <prefixo>" << c.prefixo << "</prefixo>\n"
    << "    <extensao>" << c.extensao << "</extensao>\n"
    << "    <quantidade>" << c.quantidade << "</quantidade>\n"
    << "    <caminho>" << c.caminhoBackup.string() << "/</caminho>\n"
    << "    <caminhoLog>" << c.caminhoLogFerramenta.string() << "/</caminhoLog>\n"
    << "    <horarios><horario>\n"
    << "      <hora>" << c.horario.hora << "</hora>\n"
    << "      <compactar>" << c.horario.compactar << "</compactar>\n"
    << "      <restaurar>" << c.horario.restaurar << "</restaurar>\n"
    << "      <substituir>" << c.horario.substituir << "</substituir>\n"
    << "      <dias><segunda>" << dia << "</segunda><terca>" << dia << "</terca><quarta>" << dia << "</quarta><quinta>"
    << dia << "</quinta><sexta>" << dia << "</sexta><sabado>" << dia << "</sabado><domingo>" << dia
    << "</domingo></dias>\n"
    << "    </horario></horarios>\n"
    << c.extrasBackupTool << "  </backupTool>\n"
    << "  <urlLogBackup>" << c.url << "</urlLogBackup>\n</configuracao>\n";
  return x.str();
}

}  // namespace velto::test
