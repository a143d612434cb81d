#pragma once
// A child process of a test, the only way the tests start one. Its environment is given explicitly (this
// process's own, read when the child starts, with the changes asked for: this process's own is never
// changed), its output is captured or written to a file, it can be waited for with a limit, and one still
// running when the object goes is killed and waited for, so no test leaves a process behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto::test {

struct TOpcoesProcesso {
  std::filesystem::path programa{};
  std::vector<std::string> argumentos{};  // after the program's own name
  // Changes to this process's environment for the child: a value sets the name, none removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> ambiente{};
  // Linux: the child leads a session whose terminal is a pseudo-terminal of 200 columns and 50 rows, its
  // standard input and output, read as the captured output (as in a person's shell).
  bool terminal = false;
  // Standard input a pipe that escrever() fills and fecharEntrada() closes; otherwise empty.
  bool entrada = false;
  // Standard error with standard output, in the order written; false: the test's own standard error.
  bool erroNaSaida = true;
  // Output appended to this file instead of captured.
  std::filesystem::path arquivoSaida{};
  // The output a pipe whose reading end is closed once the child started, as a reader that went away:
  // the child's writes fail.
  bool saidaSemLeitor = false;
};

class TProcessoTeste {
 public:
  // Starts the child; throws std::runtime_error when it cannot.
  explicit TProcessoTeste(TOpcoesProcesso opcoes);
  ~TProcessoTeste();
  TProcessoTeste(const TProcessoTeste&) = delete;
  TProcessoTeste& operator=(const TProcessoTeste&) = delete;

  std::int64_t pid() const;
  // Writes to the child's standard input (with `entrada`); closing it is the child's end of input.
  void escrever(const std::string& texto);
  void fecharEntrada();

  bool emExecucao();
  // Linux: sends the signal to the child. Windows: ends it with exit code 128 + `sinal`.
  void enviarSinal(int sinal);
  // Ends the child and whatever it started, and waits for it.
  void matar();
  // Leaves the child running when this goes (wine gives no hold of a Linux program it starts); a captured
  // output is still read to its end then.
  void soltar();

  // Waits up to `limite` for the child's end and for the end of its output; its exit code, or nothing when
  // it still runs or was ended by a signal.
  std::optional<int> aguardar(std::chrono::milliseconds limite);
  // The output captured so far.
  std::string saida() const;

 private:
  struct TEstado;
  std::unique_ptr<TEstado> FEstado;
};

// Runs `opcoes` to its end, killed after `limite`; its exit code (-1 when it was ended by a signal or the
// limit), its output in `saida`.
int executarProcesso(const TOpcoesProcesso& opcoes, std::string* saida = nullptr,
                     std::chrono::milliseconds limite = std::chrono::minutes(2));

}  // namespace velto::test
