// The installer in its window, as a person goes through it: started with the folder given (/D=), its main
// button pressed once on each page that can be left (Install, then Finish), a message box answered with
// its first button. Prints, in UTF-8, one line per text of each page it saw, a line "--"
// between pages, and ends with the installer's exit code. For scripts/test-windows-installer, which checks
// the last page.
//
//   paginas_instalador.exe <setup.exe> <folder>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string utf8(const std::wstring& texto) {
  if (texto.empty()) return {};
  const int n =
      ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), nullptr, 0, nullptr, nullptr);
  std::string saida(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, texto.data(), static_cast<int>(texto.size()), saida.data(), n, nullptr, nullptr);
  return saida;
}

void escrever(const std::string& linha) {
  DWORD escritos = 0;
  const std::string texto = linha + "\n";
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), texto.data(), static_cast<DWORD>(texto.size()), &escritos, nullptr);
}

std::wstring textoDe(HWND janela) {
  wchar_t texto[4096] = {};
  ::GetWindowTextW(janela, texto, 4096);
  return texto;
}

// The visible top-level windows of the process, the newest (a message box over the main window) first.
std::vector<HWND> janelasDo(DWORD processo) {
  struct TBusca {
    DWORD processo;
    std::vector<HWND> janelas;
  } busca{processo, {}};
  ::EnumWindows(
      [](HWND janela, LPARAM dados) -> BOOL {
        auto& b = *reinterpret_cast<TBusca*>(dados);
        DWORD dono = 0;
        ::GetWindowThreadProcessId(janela, &dono);
        if (dono == b.processo && ::IsWindowVisible(janela)) b.janelas.push_back(janela);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&busca));
  return busca.janelas;
}

// The texts of the visible controls below `janela`, in window order.
std::vector<std::wstring> textosDe(HWND janela) {
  std::vector<std::wstring> textos;
  ::EnumChildWindows(
      janela,
      [](HWND filha, LPARAM dados) -> BOOL {
        if (!::IsWindowVisible(filha)) return TRUE;
        const std::wstring texto = textoDe(filha);
        if (!texto.empty()) reinterpret_cast<std::vector<std::wstring>*>(dados)->push_back(texto);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&textos));
  return textos;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    escrever("uso: paginas_instalador.exe <setup.exe> <pasta>");
    return 2;
  }
  std::wstring linha = L"\"" + std::wstring(argv[1]) + L"\" /D=" + argv[2];
  STARTUPINFOW inicio{};
  inicio.cb = sizeof inicio;
  PROCESS_INFORMATION processo{};
  if (!::CreateProcessW(nullptr, linha.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &inicio, &processo)) {
    escrever("the installer did not start: " + std::to_string(::GetLastError()));
    return 2;
  }
  // A page is pressed once, after it has stayed the same for a second: the installer moves on by itself
  // from a finished installation to the last page, and a press meant for one page must not reach the next.
  std::vector<std::wstring> anterior, pressionada;
  int iguais = 0;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (::WaitForSingleObject(processo.hProcess, 200) == WAIT_TIMEOUT) {
    if (std::chrono::steady_clock::now() > limite) {
      escrever("the installer did not end within 120 s");
      ::TerminateProcess(processo.hProcess, 3);
      return 2;
    }
    const std::vector<HWND> janelas = janelasDo(processo.dwProcessId);
    if (janelas.empty()) continue;
    const HWND janela = janelas.front();
    const std::vector<std::wstring> textos = textosDe(janela);
    if (textos != anterior) {
      if (!anterior.empty()) escrever("--");
      for (const auto& t : textos) escrever(utf8(t));
      anterior = textos;
      iguais = 0;
      continue;
    }
    if (++iguais < 5 || textos == pressionada) continue;
    // The main button (Install, Next, Finish; OK of a message box) once the page lets it be pressed.
    const HWND botao = ::GetDlgItem(janela, IDOK);
    if (botao && ::IsWindowEnabled(botao) && ::IsWindowVisible(botao)) {
      ::PostMessageW(janela, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(botao));
      pressionada = textos;
    }
  }
  DWORD codigo = 0;
  ::GetExitCodeProcess(processo.hProcess, &codigo);
  escrever("exit code " + std::to_string(codigo));
  ::CloseHandle(processo.hThread);
  ::CloseHandle(processo.hProcess);
  return 0;
}
