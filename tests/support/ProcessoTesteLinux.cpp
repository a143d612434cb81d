// A test's child process on Linux: posix_spawn, so nothing runs between fork and exec that is not safe
// there while other threads of the test (its HTTP server, a notification receiver) hold locks.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/ProcessoTeste.h"

extern char** environ;

namespace velto::test {

namespace {

// Takes the error number as an argument, so callers pass errno as saved right after the failing
// call, before later calls can change it.
std::runtime_error erroSistema(const std::string& oQue, int erro) {
  return std::runtime_error(oQue + ": " + std::strerror(erro));
}

// Copies every variable of this process except those named in `opcoes.ambiente`, then appends each
// named one that has a value. An entry without a value therefore removes the variable. For
// example, PATH=/bin with an override {PATH, "/x"} ends as PATH=/x, placed last.
std::vector<std::string> ambienteDoFilho(const TOpcoesProcesso& opcoes) {
  std::vector<std::string> ambiente;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    bool trocada = false;
    // The prefix test includes "=" so that an override of PATH does not also drop a variable such
    // as PATHX; names compare case-sensitively.
    for (const auto& [nome, valor] : opcoes.ambiente) trocada = trocada || v.rfind(nome + "=", 0) == 0;
    if (!trocada) ambiente.push_back(v);
  }
  for (const auto& [nome, valor] : opcoes.ambiente)
    if (valor) ambiente.push_back(nome + "=" + *valor);
  return ambiente;
}

// Builds the null-terminated pointer array that argv and envp need. The pointers go into the
// strings' own buffers, so `textos` must outlive the array and must not grow while the array is in
// use.
std::vector<char*> ponteiros(std::vector<std::string>& textos) {
  std::vector<char*> r;
  for (auto& t : textos) r.push_back(t.data());
  r.push_back(nullptr);
  return r;
}

}  // namespace

// Shared by the object and its reader thread. `texto` and `saidaTerminada` are guarded by `mutex`.
// `pid` is -1 when there is no child or it has been reaped. `entrada` is the parent's write end of
// the child's stdin. `saida` is the read end of its output or the pseudo-terminal master.
struct TProcessoTeste::TEstado {
  pid_t pid = -1;
  bool grupoProprio = false;  // the child leads a process group (or a session) of its own
  bool solto = false;
  // The raw wait status from waitpid, set only once the child is reaped.
  std::optional<int> status;
  int entrada = -1;
  int saida = -1;
  std::thread leitor;
  mutable std::mutex mutex;
  std::condition_variable fimDaSaida;
  // Starts true so that aguardar does not wait when no reader thread runs.
  bool saidaTerminada = true;
  std::string texto;

  // Polls without blocking. When waitpid returns 0 the child still runs. Any other result, whether
  // reaped or an error, resets `pid`, so later calls return false at once. The status is kept only
  // when this pid was actually reaped.
  bool emExecucao() {
    if (pid <= 0) return false;
    int s = 0;
    const pid_t r = ::waitpid(pid, &s, WNOHANG);
    if (r == 0) return true;
    if (r == pid) status = s;
    pid = -1;
    return false;
  }
};

TProcessoTeste::TProcessoTeste(TOpcoesProcesso opcoes) : FEstado(std::make_unique<TEstado>()) {
  std::vector<std::string> args{opcoes.programa.string()};
  args.insert(args.end(), opcoes.argumentos.begin(), opcoes.argumentos.end());
  std::vector<char*> argv = ponteiros(args);
  std::vector<std::string> ambiente = ambienteDoFilho(opcoes);
  std::vector<char*> envp = ponteiros(ambiente);

  posix_spawn_file_actions_t acoes;
  ::posix_spawn_file_actions_init(&acoes);
  posix_spawnattr_t atributos;
  ::posix_spawnattr_init(&atributos);
  // The child's ends of the pipes; liberar closes these once the spawn is done.
  int doFilho[2] = {-1, -1};  // descriptors of the child's ends, closed here once it started
  // Runs on pipe failure and right after the spawn. It frees the spawn objects and closes the
  // child's ends, so the reader sees end of output once the child closes its own copies.
  auto liberar = [&] {
    ::posix_spawn_file_actions_destroy(&acoes);
    ::posix_spawnattr_destroy(&atributos);
    for (int fd : doFilho)
      if (fd >= 0) ::close(fd);
  };

  const std::string arquivoSaida = opcoes.arquivoSaida.string();
  std::string terminal;
  // With a terminal, the master stays here as `saida` and the child gets the slave as stdin and
  // stdout.
  if (opcoes.terminal) {
    const int mestre = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (mestre < 0) throw erroSistema("posix_openpt", errno);
    FEstado->saida = mestre;
    char nome[128];
    if (::grantpt(mestre) != 0 || ::unlockpt(mestre) != 0 || ::ptsname_r(mestre, nome, sizeof nome) != 0)
      throw erroSistema("pseudo-terminal", errno);
    terminal = nome;
    // Gives the child a 200-column by 50-row window instead of a zero size.
    winsize tamanho{};
    tamanho.ws_col = 200;
    tamanho.ws_row = 50;
    ::ioctl(mestre, TIOCSWINSZ, &tamanho);
    // A new session first, then the terminal opened without O_NOCTTY becomes its controlling terminal.
    ::posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETSID);
    ::posix_spawn_file_actions_addopen(&acoes, 0, terminal.c_str(), O_RDWR, 0);
    ::posix_spawn_file_actions_adddup2(&acoes, 0, 1);
    // Without erroNaSaida the child's stderr stays this process's own.
    if (opcoes.erroNaSaida) ::posix_spawn_file_actions_adddup2(&acoes, 0, 2);
  } else {
    ::posix_spawnattr_setflags(&atributos, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&atributos, 0);
    if (opcoes.entrada) {
      int canal[2];
      // Both ends are close-on-exec. dup2 onto fd 0 yields a descriptor without that flag, so only
      // fd 0 survives exec in the child.
      if (::pipe2(canal, O_CLOEXEC) != 0) throw erroSistema("pipe", errno);
      doFilho[0] = canal[0];
      FEstado->entrada = canal[1];
      ::posix_spawn_file_actions_adddup2(&acoes, canal[0], 0);
    } else {
      ::posix_spawn_file_actions_addopen(&acoes, 0, "/dev/null", O_RDONLY, 0);
    }
    if (!arquivoSaida.empty()) {
      ::posix_spawn_file_actions_addopen(&acoes, 1, arquivoSaida.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    } else {
      int canal[2];
      if (::pipe2(canal, O_CLOEXEC) != 0) {
        liberar();
        throw erroSistema("pipe", errno);
      }
      doFilho[1] = canal[1];
      FEstado->saida = canal[0];
      ::posix_spawn_file_actions_adddup2(&acoes, canal[1], 1);
    }
    // Spawn actions run in order, so this copies fd 1 only after the output file or pipe is in
    // place.
    if (opcoes.erroNaSaida) ::posix_spawn_file_actions_adddup2(&acoes, 1, 2);
  }
  FEstado->grupoProprio = true;
  // posix_spawn returns its error number rather than setting errno.
  const int erro = ::posix_spawn(&FEstado->pid, argv[0], &acoes, &atributos, argv.data(), envp.data());
  liberar();
  if (erro != 0) {
    FEstado->pid = -1;
    throw erroSistema("cannot start " + args[0], erro);
  }
  // With saidaSemLeitor the output end is closed at once; nothing is collected and saida() stays
  // empty.
  if (FEstado->saida >= 0 && opcoes.saidaSemLeitor) {
    ::close(FEstado->saida);
    FEstado->saida = -1;
  } else if (FEstado->saida >= 0) {
    // Set before the thread starts, so that aguardar waits for it to reach the end of output.
    FEstado->saidaTerminada = false;
    // The raw state pointer stays valid because the destructor joins this thread before the state
    // is freed.
    FEstado->leitor = std::thread([e = FEstado.get()] {
      char bloco[4096];
      for (;;) {
        const ssize_t n = ::read(e->saida, bloco, sizeof bloco);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end of the pipe, or EIO once the terminal's last writer is gone
        // The lock is held per block only, so saida() can read the text gathered so far while the
        // child still writes.
        std::lock_guard trava(e->mutex);
        e->texto.append(bloco, static_cast<size_t>(n));
      }
      std::lock_guard trava(e->mutex);
      e->saidaTerminada = true;
      e->fimDaSaida.notify_all();
    });
  }
}

// The order matters. The child is killed unless soltar was called. Closing stdin lets the child
// see end of input. The join waits for the reader to reach end of output. `saida` is closed only
// after the join, because the reader still uses it.
TProcessoTeste::~TProcessoTeste() {
  if (!FEstado->solto) matar();
  if (FEstado->entrada >= 0) ::close(FEstado->entrada);
  if (FEstado->leitor.joinable()) FEstado->leitor.join();
  if (FEstado->saida >= 0) ::close(FEstado->saida);
}

std::int64_t TProcessoTeste::pid() const { return FEstado->pid; }

// Retries partial writes and EINTR until all bytes are written. It does nothing when stdin was not
// piped or has been closed.
void TProcessoTeste::escrever(const std::string& texto) {
  size_t feito = 0;
  while (FEstado->entrada >= 0 && feito < texto.size()) {
    const ssize_t n = ::write(FEstado->entrada, texto.data() + feito, texto.size() - feito);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw erroSistema("write to the child", errno);
    feito += static_cast<size_t>(n);
  }
}

// Can be called repeatedly; the child reads end of input once this end is closed.
void TProcessoTeste::fecharEntrada() {
  if (FEstado->entrada >= 0) ::close(FEstado->entrada);
  FEstado->entrada = -1;
}

bool TProcessoTeste::emExecucao() { return FEstado->emExecucao(); }

// Sends only to the child itself, not to its process group.
void TProcessoTeste::enviarSinal(int sinal) {
  if (FEstado->pid > 0) ::kill(FEstado->pid, sinal);
}

// Kills the whole group first, which reaches descendants that stayed in it, then the child itself.
// It then blocks in waitpid until the child is reaped. It returns at once when the child was
// already reaped.
void TProcessoTeste::matar() {
  if (FEstado->pid <= 0) return;
  if (FEstado->grupoProprio) ::kill(-FEstado->pid, SIGKILL);
  ::kill(FEstado->pid, SIGKILL);
  int s = 0;
  if (::waitpid(FEstado->pid, &s, 0) == FEstado->pid) FEstado->status = s;
  FEstado->pid = -1;
}

void TProcessoTeste::soltar() { FEstado->solto = true; }

// Polls every 10 ms until the child ends or `limite` passes; on timeout it returns nullopt while
// the child still runs. It then waits for the reader within the same deadline. It returns the exit
// code only for a normal exit: exit(3) gives 3, while death by SIGKILL gives nullopt.
std::optional<int> TProcessoTeste::aguardar(std::chrono::milliseconds limite) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (FEstado->emExecucao()) {
    if (std::chrono::steady_clock::now() > fim) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  {
    std::unique_lock trava(FEstado->mutex);
    // When the deadline passes before the reader ends, it goes on with the text gathered so far.
    FEstado->fimDaSaida.wait_until(trava, fim, [&] { return FEstado->saidaTerminada; });
  }
  if (!FEstado->status || !WIFEXITED(*FEstado->status)) return std::nullopt;
  return WEXITSTATUS(*FEstado->status);
}

// Returns a copy taken under the lock, so the reader may keep appending.
std::string TProcessoTeste::saida() const {
  std::lock_guard trava(FEstado->mutex);
  return FEstado->texto;
}

}  // namespace velto::test
