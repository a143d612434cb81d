// A test's child process on Windows: CreateProcessW with its own UTF-16 environment block, and only the
// handles of its standard input and output inherited.
#include <condition_variable>
#include <cwctype>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/TextoSistema.h"
#include "platform/WindowsApi.h"
#include "support/ProcessoTeste.h"

namespace velto::test {

namespace {

// Reads the last error, so it must be built before any other call can overwrite it.
std::runtime_error erroSistema(const std::string& oQue) {
  return std::runtime_error(oQue + ": " + platform::lastError().message());
}

// One argument as the C runtime splits a command line: quoted, its quotes and the backslashes before them
// escaped.
std::wstring argumentoCitado(const std::wstring& a) {
  // Text with no blank, control whitespace or quote passes unchanged; an empty argument becomes
  // "".
  if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) return a;
  std::wstring r = L"\"";
  std::size_t barras = 0;
  for (wchar_t c : a) {
    if (c == L'\\') {
      ++barras;
      continue;
    }
    // Backslashes count only before a quote. Input a\"b gives a, then three backslashes and the
    // quote, then b, all inside quotes. Other backslashes are kept as they are.
    r.append(c == L'"' ? barras * 2 + 1 : barras, L'\\');
    barras = 0;
    r += c;
  }
  r.append(barras * 2, L'\\');
  return r + L"\"";
}

// Uppercases each character with towupper so that variable names can be compared regardless of
// case.
std::wstring maiusculas(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// This process's environment with the changes (names compared as Windows does, in any case), as a block.
std::wstring blocoAmbiente(const TOpcoesProcesso& opcoes) {
  std::wstring bloco;
  // The block is a run of null-terminated strings that ends with an empty one, which is what the
  // loop's `*e` test stops at.
  if (wchar_t* atual = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = atual; *e; e += std::wcslen(e) + 1) {
      const std::wstring v = e;
      // The search for '=' starts at index 1, so a name that itself begins with '=' is not cut to
      // empty.
      const std::wstring nome = maiusculas(v.substr(0, v.find(L'=', 1)));
      bool trocada = false;
      for (const auto& [n, valor] : opcoes.ambiente)
        trocada = trocada || maiusculas(platform::utf16FromUtf8(n)) == nome;
      if (!trocada) bloco += v + L'\0';
    }
    ::FreeEnvironmentStringsW(atual);
  }
  for (const auto& [nome, valor] : opcoes.ambiente)
    if (valor) bloco += platform::utf16FromUtf8(nome + "=" + *valor) + L'\0';
  // The extra null ends the block, after the null of its last string.
  return bloco + L'\0';
}

}  // namespace

// `processo` handles are null when there is no process or they have been closed. `codigo` holds
// the exit code once the process has ended. `entrada` and `saida` are the parent's pipe ends, or
// null.
struct TProcessoTeste::TEstado {
  PROCESS_INFORMATION processo{};
  bool solto = false;
  std::optional<DWORD> codigo;
  HANDLE entrada = nullptr;
  HANDLE saida = nullptr;
  std::thread leitor;
  mutable std::mutex mutex;
  std::condition_variable fimDaSaida;
  bool saidaTerminada = true;
  std::string texto;

  // A zero wait tells whether the process still runs. Otherwise it reads the exit code and closes
  // both handles, so later calls return false at once.
  bool emExecucao() {
    if (!processo.hProcess) return false;
    if (::WaitForSingleObject(processo.hProcess, 0) == WAIT_TIMEOUT) return true;
    DWORD c = 0;
    if (::GetExitCodeProcess(processo.hProcess, &c)) codigo = c;
    fechar();
    return false;
  }
  // Nulls the handles after closing them, so a second call does nothing.
  void fechar() {
    if (processo.hThread) ::CloseHandle(processo.hThread);
    if (processo.hProcess) ::CloseHandle(processo.hProcess);
    processo.hThread = processo.hProcess = nullptr;
  }
};

TProcessoTeste::TProcessoTeste(TOpcoesProcesso opcoes) : FEstado(std::make_unique<TEstado>()) {
  std::wstring linha = argumentoCitado(opcoes.programa.wstring());
  for (const auto& a : opcoes.argumentos) linha += L" " + argumentoCitado(platform::utf16FromUtf8(a));
  std::wstring ambiente = blocoAmbiente(opcoes);

  // Handles created with these attributes are inheritable; the parent's own pipe ends have that
  // flag cleared right after creation.
  SECURITY_ATTRIBUTES herdavel{sizeof(herdavel), nullptr, TRUE};
  // Stdin, stdout and the separate stderr copy used with erroNaSaida.
  HANDLE doFilho[3] = {nullptr, nullptr, nullptr};  // the child's ends, closed here once it started
  auto liberar = [&] {
    for (HANDLE h : doFilho)
      if (h && h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  };
  if (opcoes.entrada) {
    HANDLE leitura = nullptr;
    if (!::CreatePipe(&leitura, &FEstado->entrada, &herdavel, 0)) throw erroSistema("CreatePipe");
    ::SetHandleInformation(FEstado->entrada, HANDLE_FLAG_INHERIT, 0);
    doFilho[0] = leitura;
  } else {
    // Stdin reads from the NUL device. A failed open leaves INVALID_HANDLE_VALUE, which liberar
    // skips.
    doFilho[0] =
        ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &herdavel, OPEN_EXISTING, 0, nullptr);
  }
  if (!opcoes.arquivoSaida.empty()) {
    // FILE_APPEND_DATA with OPEN_ALWAYS appends to the file, creating it when missing; the sharing
    // flags let others read and write it meanwhile.
    doFilho[1] = ::CreateFileW(opcoes.arquivoSaida.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &herdavel, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (doFilho[1] == INVALID_HANDLE_VALUE) {
      liberar();
      throw erroSistema("cannot open " + platform::utf8FromPath(opcoes.arquivoSaida));
    }
  } else {
    HANDLE escrita = nullptr;
    if (!::CreatePipe(&FEstado->saida, &escrita, &herdavel, 0)) {
      liberar();
      throw erroSistema("CreatePipe");
    }
    ::SetHandleInformation(FEstado->saida, HANDLE_FLAG_INHERIT, 0);
    doFilho[1] = escrita;
  }
  // A separate inheritable copy of the stdout handle serves as stderr, so liberar can close each
  // one once.
  if (opcoes.erroNaSaida) {
    ::DuplicateHandle(::GetCurrentProcess(), doFilho[1], ::GetCurrentProcess(), &doFilho[2], 0, TRUE,
                      DUPLICATE_SAME_ACCESS);
  }

  STARTUPINFOW inicio{};
  inicio.cb = sizeof(inicio);
  inicio.dwFlags = STARTF_USESTDHANDLES;
  inicio.hStdInput = doFilho[0];
  inicio.hStdOutput = doFilho[1];
  // Without erroNaSaida the child gets this process's own stderr.
  inicio.hStdError = opcoes.erroNaSaida ? doFilho[2] : ::GetStdHandle(STD_ERROR_HANDLE);
  const std::wstring programa = opcoes.programa.wstring();
  // bInheritHandles is TRUE so that the child receives the inheritable standard handles.
  // CREATE_UNICODE_ENVIRONMENT matches the UTF-16 block.
  const BOOL criado =
      ::CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                       ambiente.data(), nullptr, &inicio, &FEstado->processo);
  // Built before liberar, whose CloseHandle calls can overwrite the last error; it is discarded
  // when creation succeeds.
  const std::runtime_error erro = erroSistema("cannot start " + platform::utf8FromPath(opcoes.programa));
  liberar();
  if (!criado) {
    FEstado->processo = {};
    throw erro;
  }
  if (FEstado->saida && opcoes.saidaSemLeitor) {
    ::CloseHandle(FEstado->saida);
    FEstado->saida = nullptr;
  } else if (FEstado->saida) {
    FEstado->saidaTerminada = false;
    // Same reader as on Linux. ReadFile fails once every write end is closed, which ends the loop.
    FEstado->leitor = std::thread([e = FEstado.get()] {
      char bloco[4096];
      DWORD lidos = 0;
      while (::ReadFile(e->saida, bloco, sizeof(bloco), &lidos, nullptr) && lidos > 0) {
        std::lock_guard trava(e->mutex);
        e->texto.append(bloco, lidos);
      }
      std::lock_guard trava(e->mutex);
      e->saidaTerminada = true;
      e->fimDaSaida.notify_all();
    });
  }
}

// Same order as on Linux. fechar comes last and closes the process handles left open, for example
// after soltar.
TProcessoTeste::~TProcessoTeste() {
  if (!FEstado->solto) matar();
  if (FEstado->entrada) ::CloseHandle(FEstado->entrada);
  if (FEstado->leitor.joinable()) FEstado->leitor.join();
  if (FEstado->saida) ::CloseHandle(FEstado->saida);
  FEstado->fechar();
}

// The id stays available after emExecucao has closed the handles.
std::int64_t TProcessoTeste::pid() const { return FEstado->processo.dwProcessId; }

// Retries partial writes until all bytes are written; it does nothing once stdin is closed or was
// never piped.
void TProcessoTeste::escrever(const std::string& texto) {
  std::size_t feito = 0;
  while (FEstado->entrada && feito < texto.size()) {
    DWORD escritos = 0;
    if (!::WriteFile(FEstado->entrada, texto.data() + feito, static_cast<DWORD>(texto.size() - feito), &escritos,
                     nullptr))
      throw erroSistema("write to the child");
    feito += escritos;
  }
}

void TProcessoTeste::fecharEntrada() {
  if (FEstado->entrada) ::CloseHandle(FEstado->entrada);
  FEstado->entrada = nullptr;
}

bool TProcessoTeste::emExecucao() { return FEstado->emExecucao(); }

// Windows has no signals, so this ends the process with exit code 128 plus the signal number; for
// signal 15, aguardar then returns 143.
void TProcessoTeste::enviarSinal(int sinal) {
  if (FEstado->processo.hProcess) ::TerminateProcess(FEstado->processo.hProcess, 128 + static_cast<UINT>(sinal));
}

// Ends only the child, with exit code 99. It waits until the process is gone, then lets emExecucao
// record the code and close the handles.
void TProcessoTeste::matar() {
  if (!FEstado->processo.hProcess) return;
  ::TerminateProcess(FEstado->processo.hProcess, 99);
  ::WaitForSingleObject(FEstado->processo.hProcess, INFINITE);
  FEstado->emExecucao();
}

void TProcessoTeste::soltar() { FEstado->solto = true; }

// Waits on the process handle for up to 10 ms per round instead of sleeping, so it returns soon
// after the exit. It returns the code even after enviarSinal or matar, for example 99.
std::optional<int> TProcessoTeste::aguardar(std::chrono::milliseconds limite) {
  const auto fim = std::chrono::steady_clock::now() + limite;
  while (FEstado->emExecucao()) {
    if (std::chrono::steady_clock::now() > fim) return std::nullopt;
    ::WaitForSingleObject(FEstado->processo.hProcess, 10);
  }
  {
    std::unique_lock trava(FEstado->mutex);
    FEstado->fimDaSaida.wait_until(trava, fim, [&] { return FEstado->saidaTerminada; });
  }
  if (!FEstado->codigo) return std::nullopt;
  return static_cast<int>(*FEstado->codigo);
}

std::string TProcessoTeste::saida() const {
  std::lock_guard trava(FEstado->mutex);
  return FEstado->texto;
}

}  // namespace velto::test
