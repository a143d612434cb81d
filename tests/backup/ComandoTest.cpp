/*
 * Tests how TComando runs a program: a TLinhaComando gives the program path, its arguments and
 * extra environment variables, and executar passes the child's merged output and error, as chunks
 * of bytes, to a callback and returns a TResultadoComando. The tests check how exit codes and
 * signals decide that result, that arguments reach the program unexpanded, that the child gets
 * empty input and only descriptors 0 to 2, and that output is kept byte for byte. Two further
 * forms are checked: one that puts the output's lines into a log list or an error list by the
 * outcome, and one that writes the output to a file while replacing a name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <thread>
#include <vector>

#include "backup/Comando.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace velto;

namespace {

// Runs `script` under /bin/sh -c; the word "sh" after the script becomes $0, so the extra `args`
// arrive as $1, $2 and so on, which the test of the file form uses as "$1".
TLinhaComando sh(const std::string& script, std::vector<std::string> args = {}) {
  TLinhaComando c{"/bin/sh", {"-c", script, "sh"}, {}};
  c.argumentos.insert(c.argumentos.end(), args.begin(), args.end());
  return c;
}

// Appends every chunk the callback receives into one string; `r`, when given, receives the full
// result as well.
std::string capturar(const TLinhaComando& c, TResultadoComando* r = nullptr) {
  std::string texto;
  TResultadoComando res = TComando::executar(c, [&](std::string_view b) { texto.append(b); });
  if (r) *r = res;
  return texto;
}

}  // namespace

TEST(Comando, ExitCodeAndSignalDecideTheResult) {
  struct Caso {
    const char* script;
    bool iniciado, sucesso;
    int codigo;
  };
  // Each kill sends the signal to the shell itself ($$), so the child ends by a signal with no
  // exit code and codigoSaida is expected as -1.
  const Caso casos[] = {
      {"exit 0", true, true, 0},          {"exit 1", true, false, 1}, {"exit 255", true, false, 255},
      {"kill -KILL $$", true, false, -1},  // killed by a signal is a failure, not exit code 0
      {"kill -TERM $$", true, false, -1},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.script);
    TResultadoComando r;
    capturar(sh(c.script), &r);
    EXPECT_EQ(r.iniciado, c.iniciado);
    EXPECT_EQ(r.sucesso, c.sucesso);
    EXPECT_EQ(r.codigoSaida, c.codigo);
    if (!c.sucesso) {
      EXPECT_FALSE(r.motivo.empty());
    }
  }
}

TEST(Comando, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  // Each argument arrives as one string: no splitting, no expansion, no quoting games.
  test::TTempDir tmp;
  // The second argument would create the file "pwned" if any shell expanded it; the check after
  // the run shows it arrived as plain text.
  const std::vector<std::string> args = {"a b", "$(touch " + (tmp / "pwned").string() + ")", "*", "\"q\"", "x;y", ""};
  TLinhaComando c{"/usr/bin/printf", {"[%s]\\n"}, {}};
  c.argumentos.insert(c.argumentos.end(), args.begin(), args.end());
  TResultadoComando r;
  std::string saida = capturar(c, &r);
  EXPECT_TRUE(r.sucesso);
  EXPECT_EQ(saida, "[a b]\n[$(touch " + (tmp / "pwned").string() + ")]\n[*]\n[\"q\"]\n[x;y]\n[]\n");
  EXPECT_FALSE(fs::exists(tmp / "pwned"));
}

TEST(Comando, OutputAndErrorShareOnePipeInWriteOrder) {
  // Both streams share one pipe, so the reader sees the shell's writes interleaved exactly in the
  // order they were made.
  std::string saida = capturar(sh("echo 1; echo 2 >&2; echo 3; echo 4 >&2"));
  EXPECT_EQ(saida, "1\n2\n3\n4\n");
}

TEST(Comando, StandardInputIsEmptySoAPromptCannotHang) {
  // read gets end of file at once; with the parent's input the child could wait for ever.
  TResultadoComando r;
  std::string saida = capturar(sh("if read x; then echo leu; else echo vazio; fi; cat; echo fim"), &r);
  EXPECT_TRUE(r.sucesso);
  EXPECT_EQ(saida, "vazio\nfim\n");
}

TEST(Comando, OutputIsKeptByteForByteWhateverItsSizeAndContent) {
  // Zero bytes, carriage returns, no final line feed, and far more than one read block.
  std::string esperado;
  // 200000 lines of about 12 to 14 bytes each make a few megabytes, so the output has to arrive
  // over many reads.
  for (int i = 0; i < 200000; ++i) esperado += "linha " + std::to_string(i) + "\r\n";
  esperado += std::string("a\0b\0\0c", 6) + "sem fim";
  test::TTempDir tmp;
  test::writeFile(tmp / "entrada", esperado);
  TResultadoComando r;
  std::string saida = capturar({"/bin/cat", {(tmp / "entrada").string()}, {}}, &r);
  EXPECT_TRUE(r.sucesso);
  EXPECT_EQ(saida.size(), esperado.size());
  EXPECT_TRUE(saida == esperado);
}

TEST(Comando, ExtraEnvironmentReachesTheChildAndReplacesTheSameName) {
  ::setenv("VELTO_TESTE_HERDADA", "herdada", 1);
  ::setenv("VELTO_TESTE_TROCADA", "antiga", 1);
  TLinhaComando c = sh("printf '%s|%s|%s' \"$VELTO_TESTE_HERDADA\" \"$VELTO_TESTE_TROCADA\" \"$VELTO_TESTE_NOVA\"");
  c.ambiente = {{"VELTO_TESTE_TROCADA", "nova"}, {"VELTO_TESTE_NOVA", "q7w%hs/ek|"}};
  EXPECT_EQ(capturar(c), "herdada|nova|q7w%hs/ek|");
  // Running env with only the extra pairs shows that the inherited old value is replaced rather
  // than listed next to the new one.
  std::string env = capturar({"/usr/bin/env", {}, c.ambiente});
  EXPECT_EQ(env.find("VELTO_TESTE_TROCADA=antiga"), std::string::npos);
  ::unsetenv("VELTO_TESTE_HERDADA");
  ::unsetenv("VELTO_TESTE_TROCADA");
}

TEST(Comando, NoOtherDescriptorOfTheParentReachesTheChild) {
  test::TTempDir tmp;
  // A descriptor without close-on-exec, as a library of the service might leave one.
  FILE* aberto = std::fopen((tmp / "aberto").string().c_str(), "w");
  ASSERT_NE(aberto, nullptr);
  // F_DUPFD copies the stream's descriptor to the lowest free number at or above 50, and that copy
  // has no close-on-exec flag.
  int fd = ::fcntl(fileno(aberto), F_DUPFD, 50);
  ASSERT_GE(fd, 50);
  // The listing is of the shell's own descriptor table; any entry beyond 0, 1 and 2 would be a
  // descriptor inherited from the test.
  std::string saida = capturar(sh("ls /proc/$$/fd"));
  EXPECT_EQ(saida, "0\n1\n2\n");
  ::close(fd);
  std::fclose(aberto);
}

TEST(Comando, AMissingProgramDoesNotStartAndLeavesTheListsAlone) {
  std::vector<std::string> log = {"antes"}, erro = {"antes"};
  // This list form returns only a bool; a program that cannot start must leave both lists exactly
  // as the caller gave them.
  EXPECT_FALSE(TComando::executar({"/nao/existe/gbak", {"-b"}, {}}, &log, &erro));
  EXPECT_EQ(log, std::vector<std::string>{"antes"});
  EXPECT_EQ(erro, std::vector<std::string>{"antes"});
  TResultadoComando r = TComando::executar({"/nao/existe/gbak", {}, {}}, [](std::string_view) {});
  EXPECT_FALSE(r.iniciado);
  EXPECT_FALSE(r.sucesso);
  EXPECT_NE(r.motivo.find("/nao/existe/gbak"), std::string::npos);
}

TEST(Comando, ListFormPutsTheLinesInTheListOfTheOutcome) {
  struct Caso {
    const char* script;
    bool sucesso;
    std::vector<std::string> linhasLog, linhasErro;
  };
  // On success the output lines replace the log list and the error list is untouched; on failure
  // it is the reverse. A carriage return before a line feed stays in the line, and a last line
  // without a line feed is still kept.
  const Caso casos[] = {
      {"printf 'a\\nb\\n'", true, {"a", "b"}, {"antes"}},
      {"printf 'a\\r\\nsem fim'; exit 3", false, {"antes"}, {"a\r", "sem fim"}},
      {"true", true, {}, {"antes"}},  // nothing printed clears the output list
      {"exit 1", false, {"antes"}, {}},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.script);
    std::vector<std::string> log = {"antes"}, erro = {"antes"};
    EXPECT_EQ(TComando::executar(sh(c.script), &log, &erro), c.sucesso);
    EXPECT_EQ(log, c.linhasLog);
    EXPECT_EQ(erro, c.linhasErro);
  }
  // Without lists the call only reports success as a bool.
  EXPECT_TRUE(TComando::executar(sh("exit 0")));
  EXPECT_FALSE(TComando::executar(sh("exit 4")));
}

TEST(Comando, AnErrorWhileTakingTheOutputEndsTheChildAndPassesOn) {
  // The reader gives up; the child must not stay blocked on a full pipe.
  int blocos = 0;
  // yes writes without end, so the callback throws on the third chunk; the call must end the child
  // and let the exception reach the caller.
  EXPECT_THROW(TComando::executar({"/usr/bin/yes", {}, {}},
                                  [&](std::string_view) {
                                    if (++blocos == 3) throw std::runtime_error("disco cheio");
                                  }),
               std::runtime_error);
}

TEST(Comando, StreamsIntoAFileMaskingTheName) {
  test::TTempDir tmp;
  // The maintenance user's name in the output appears as "Usuario Velto" in the file, and the
  // error line follows it in the same file.
  TResultadoComando r = TComando::executarParaArquivo(sh("echo 'user ZUQTEV8MLRCWBSY ok'; echo fim >&2; exit 5"),
                                                      tmp / "t.log", test::firebird::kMaintenanceUser, "Usuario Velto");
  EXPECT_FALSE(r.sucesso);
  EXPECT_EQ(r.codigoSaida, 5);
  EXPECT_EQ(test::readFile(tmp / "t.log"), "user Usuario Velto ok\nfim\n");
  // A file that cannot be created, here in a folder that does not exist, makes the call throw.
  EXPECT_THROW(TComando::executarParaArquivo(sh("true"), tmp / "nao-existe" / "t.log", "x", "y"), std::runtime_error);
}

// The tool log holds each line once the tool has written it, masked, while the tool still runs: a step
// killed then leaves what the tool had said, not an empty file.
TEST(Comando, TheFileHoldsEachLineWhileTheToolStillRuns) {
  test::TTempDir tmp;
  const fs::path log = tmp / "t.log", liberar = tmp / "liberar";
  TResultadoComando r;
  // The script prints two lines and an unterminated "sem fim", then waits until the file `liberar`
  // exists, so the log can be read while the tool still runs.
  std::thread execucao([&] {
    r = TComando::executarParaArquivo(
        sh("printf 'gbak: user ZUQTEV8MLRCWBSY\\ngbak: writing table CLIENTES\\n'; printf 'sem fim'; "
           "while [ ! -e \"$1\" ]; do sleep 0.05; done",
           {liberar.string()}),
        log, test::firebird::kMaintenanceUser, "Usuario Velto");
  });
  const std::string linhas = "gbak: user Usuario Velto\ngbak: writing table CLIENTES\n";
  std::string visto;
  // Bounded only to end a failing run; the lines come at once.
  for (int i = 0; i < 600 && visto.size() < linhas.size(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fs::exists(log)) visto = test::readFile(log);
  }
  // Creating the file ends the script's wait loop, so the thread can finish and be joined.
  test::writeFile(liberar, "");
  execucao.join();
  EXPECT_EQ(visto.substr(0, linhas.size()), linhas) << "what the file held while the tool ran";
  EXPECT_TRUE(r.sucesso);
  // After the run the file also holds the unterminated text, kept as it was written.
  EXPECT_EQ(test::readFile(log), linhas + "sem fim");
}

TEST(Comando, TextForTheDebuggerLineNeverShowsEnvironmentValues) {
  TLinhaComando c{
      "/usr/bin/gbak", {"-user", "zuqtev8mlrcwbsy", "localhost:/dados/a b.fdb"}, {{"ISC_PASSWORD", "q7w%hs/ek|"}}};
  // Environment values are shown as *** and an argument with a space is quoted, so the line can be
  // logged without showing the password.
  EXPECT_EQ(c.texto(), "ISC_PASSWORD=*** /usr/bin/gbak -user zuqtev8mlrcwbsy \"localhost:/dados/a b.fdb\"");
}
