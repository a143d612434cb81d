#pragma once
// The fake tool of the tests (gbak, 7z, isql): one program (FerramentaFalsaPrograma.cpp) for both systems,
// copied into a folder under the tool's name and steered by a file beside that copy, so each test (each
// thread) steers its own copy and nothing of this process's environment is changed.

#include <filesystem>
#include <string>

namespace velto::test {

struct TControlesFerramenta {
  std::string saida{};     // printed to standard output; empty: the real tool's text of success
  int codigo = 0;          // exit code
  std::string registro{};  // UTF-8 path of a file that receives the arguments, one a line, and the login
  int espera = 0;          // seconds it sleeps after writing its output file, as a tool that hangs
};

class TFerramentaFalsa {
 public:
  // The fake copied to `pasta` (created when missing) as the tool `nome` ("gbak", "7z"; ".exe" on Windows).
  TFerramentaFalsa(const std::filesystem::path& pasta, const std::string& nome,
                   const TControlesFerramenta& controles = {});
  const std::filesystem::path& caminho() const { return FCaminho; }
  // UTF-8 text of the copy's path, as the job's options hold it.
  std::string caminhoUtf8() const;
  // Steers the next runs of this copy.
  void controlar(const TControlesFerramenta& controles) const;

 private:
  std::filesystem::path FCaminho;
};

// The fake program's own reading of a variable of its environment, in UTF-8; empty when it is not set.
std::string variavelAmbienteFalsa(const char* nome);

}  // namespace velto::test
