// The Win32 e-mail dialog under wine on a virtual X display, driven through its window messages as a
// user's keys and clicks arrive: typed characters, Enter, button clicks and clicks on rows. What it shows
// is read back from the controls. The program itself runs in child processes for its exit codes and its
// output, and one test leaves a picture of a filled dialog.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "forms/FrmValidaEmailsWin32.h"
#include "platform/Processos.h"
#include "platform/TextoSistema.h"
#include "support/ProcessoTeste.h"
#include "support/VersaoArquivo.h"

// GDI+ needs the COM declarations that the lean windows.h leaves out: objidl.h comes first.
#include <objidl.h>

#include <gdiplus.h>

namespace velto {
namespace {

namespace fs = std::filesystem;
using TForm = TfrmValidaEmails;

// The list's columns by index; "Email" is shown first.
constexpr int kColunaVerificado = 0;
constexpr int kColunaEmail = 1;

// Runs every message waiting for this thread through the dialog, as its owner's message loop does.
void processar(HWND dialogo) {
  MSG m;
  while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    if (dialogo != nullptr && ::IsDialogMessageW(dialogo, &m)) continue;
    ::TranslateMessage(&m);
    ::DispatchMessageW(&m);
  }
}

std::wstring textoDe(HWND janela) {
  std::wstring texto(static_cast<std::size_t>(::GetWindowTextLengthW(janela)) + 1, L'\0');
  texto.resize(static_cast<std::size_t>(::GetWindowTextW(janela, texto.data(), static_cast<int>(texto.size()))));
  return texto;
}

// A control's place in its parent's client area.
RECT retanguloNoPai(HWND controle) {
  RECT r{};
  ::GetWindowRect(controle, &r);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(controle), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

std::string descrever(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

class TDialogoWin32 : public ::testing::Test {
 protected:
  void SetUp() override { abrir(); }

  void abrir() {
    ASSERT_NE(form.criar(), nullptr) << "no window: is a display there (scripts/test-windows starts Xvfb)?";
    processar(dialogo());
  }

  HWND dialogo() const { return form.handle(); }
  HWND controle(int id) const { return ::GetDlgItem(dialogo(), id); }
  HWND edit() const { return controle(TForm::kIdEdtTexto); }
  HWND grade() const { return controle(TForm::kIdGrdGrade); }
  HWND semDados() const { return ::GetDlgItem(grade(), TForm::kIdSemDados); }
  bool habilitado(int id) const { return ::IsWindowEnabled(controle(id)) != FALSE; }

  // Types each character into the edit as the keyboard would, through the dialog's loop.
  void digitar(const std::wstring& texto) {
    for (const wchar_t c : texto) ::PostMessageW(edit(), WM_CHAR, c, 1);
    processar(dialogo());
  }
  void tecla(HWND alvo, UINT tecla) {
    ::PostMessageW(alvo, WM_KEYDOWN, tecla, 1);
    ::PostMessageW(alvo, WM_KEYUP, tecla, static_cast<LPARAM>(0xC0000001));
    processar(dialogo());
  }
  void clicar(int id) {
    ::SendMessageW(controle(id), BM_CLICK, 0, 0);
    processar(dialogo());
  }
  // A left click in the middle of a row of the list.
  void clicarLinha(int linha) {
    RECT r{};
    r.left = LVIR_BOUNDS;
    ASSERT_TRUE(::SendMessageW(grade(), LVM_GETITEMRECT, static_cast<WPARAM>(linha), reinterpret_cast<LPARAM>(&r)));
    clicarNaGrade(MAKELPARAM((r.left + r.right) / 4, (r.top + r.bottom) / 2));
  }
  void clicarNaGrade(LPARAM ponto) {
    ::PostMessageW(grade(), WM_LBUTTONDOWN, MK_LBUTTON, ponto);
    ::PostMessageW(grade(), WM_LBUTTONUP, 0, ponto);
    processar(dialogo());
  }

  std::wstring barraStatus() const {
    wchar_t texto[256] = {};
    ::SendMessageW(controle(TForm::kIdStbBarraStatus), SB_GETTEXTW, 0, reinterpret_cast<LPARAM>(texto));
    return texto;
  }
  int linhas() const { return static_cast<int>(::SendMessageW(grade(), LVM_GETITEMCOUNT, 0, 0)); }
  std::wstring email(int linha) const {
    wchar_t texto[512] = {};
    LVITEMW item{};
    item.iSubItem = kColunaEmail;
    item.pszText = texto;
    item.cchTextMax = 512;
    ::SendMessageW(grade(), LVM_GETITEMTEXTW, static_cast<WPARAM>(linha), reinterpret_cast<LPARAM>(&item));
    return texto;
  }
  // The image of the "Verificado" cell: 0 the green mark, 1 the red one.
  int marca(int linha) const {
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = linha;
    item.iSubItem = kColunaVerificado;
    ::SendMessageW(grade(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    return item.iImage;
  }
  int linhaEscolhida() const {
    return static_cast<int>(::SendMessageW(grade(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
  }
  int larguraColuna(int coluna) const {
    return static_cast<int>(::SendMessageW(grade(), LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(coluna), 0));
  }
  int focoId() const { return ::GetDlgCtrlID(::GetFocus()); }

  // "Verificado" as wide as designed, or wider where the header's font needs it: its header item holds
  // the title measured in that font, with the item's edge and three edges' margin on either side (the
  // picture of LeavesAPictureOfAFilledDialog shows it whole).
  void verificadoMostraOTitulo() const {
    EXPECT_GE(larguraColuna(kColunaVerificado), 61);
    HWND cabecalho = reinterpret_cast<HWND>(::SendMessageW(grade(), LVM_GETHEADER, 0, 0));
    ASSERT_NE(cabecalho, nullptr);
    RECT item{};
    ASSERT_TRUE(::SendMessageW(cabecalho, HDM_GETITEMRECT, kColunaVerificado, reinterpret_cast<LPARAM>(&item)));
    HDC dc = ::GetDC(cabecalho);
    const HGDIOBJ anterior = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(cabecalho, WM_GETFONT, 0, 0)));
    SIZE titulo{};
    ::GetTextExtentPoint32W(dc, L"Verificado ", 11, &titulo);
    ::SelectObject(dc, anterior);
    ::ReleaseDC(cabecalho, dc);
    EXPECT_GE(item.right - item.left, titulo.cx + 8 * ::GetSystemMetrics(SM_CXEDGE)) << "title " << titulo.cx << " px";
  }

  void adicionarComEnter(const std::wstring& texto) {
    digitar(texto);
    tecla(edit(), VK_RETURN);
  }

  TForm form;
};

TEST_F(TDialogoWin32, OpensCentredAt569By300WithTheControlsInPlaceAndTheirFirstStates) {
  RECT cliente{};
  ::GetClientRect(dialogo(), &cliente);
  EXPECT_EQ(descrever(cliente), "0,0 569x300");
  EXPECT_EQ(textoDe(dialogo()), L"");
  const LONG_PTR estilo = ::GetWindowLongPtrW(dialogo(), GWL_STYLE);
  EXPECT_TRUE(estilo & WS_SYSMENU);
  EXPECT_TRUE(estilo & WS_MAXIMIZEBOX);
  EXPECT_FALSE(estilo & WS_MINIMIZEBOX);

  RECT janela{};
  ::GetWindowRect(dialogo(), &janela);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromWindow(dialogo(), MONITOR_DEFAULTTOPRIMARY), &monitor));
  EXPECT_NEAR((janela.left + janela.right) / 2, (monitor.rcWork.left + monitor.rcWork.right) / 2, 1);
  EXPECT_NEAR((janela.top + janela.bottom) / 2, (monitor.rcWork.top + monitor.rcWork.bottom) / 2, 1);

  // Left, top, width and height in the client area; the buttons at the bottom stand above the status bar.
  const std::vector<std::pair<int, std::string>> lugares = {
      {TForm::kIdEdtTexto, "6,14 398x21"},       {TForm::kIdBtnAdicionar, "411,8 75x25"},
      {TForm::kIdBtnRemover, "494,8 75x25"},     {TForm::kIdGrdGrade, "6,43 563x196"},
      {TForm::kIdBtnConfirmar, "411,249 75x25"}, {TForm::kIdBtnCancelar, "494,249 75x25"},
      {TForm::kIdStbBarraStatus, "0,280 569x20"}};
  for (const auto& [id, lugar] : lugares) EXPECT_EQ(descrever(retanguloNoPai(controle(id))), lugar) << id;

  const std::vector<std::pair<int, std::wstring>> textos = {{TForm::kIdBtnAdicionar, L"Adicionar"},
                                                            {TForm::kIdBtnRemover, L"Remover"},
                                                            {TForm::kIdBtnConfirmar, L"Confirmar"},
                                                            {TForm::kIdBtnCancelar, L"Cancelar"}};
  for (const auto& [id, texto] : textos) EXPECT_EQ(textoDe(controle(id)), texto);

  // First states: only "Cancelar" enabled, the edit empty with the focus, "Adicionar" the default button,
  // an empty status panel and the list saying it has no rows.
  EXPECT_EQ(textoDe(edit()), L"");
  EXPECT_EQ(focoId(), TForm::kIdEdtTexto);
  EXPECT_FALSE(habilitado(TForm::kIdBtnAdicionar));
  EXPECT_FALSE(habilitado(TForm::kIdBtnRemover));
  EXPECT_FALSE(habilitado(TForm::kIdBtnConfirmar));
  EXPECT_TRUE(habilitado(TForm::kIdBtnCancelar));
  const LRESULT padrao = ::SendMessageW(dialogo(), DM_GETDEFID, 0, 0);
  EXPECT_EQ(HIWORD(padrao), DC_HASDEFID);
  EXPECT_EQ(LOWORD(padrao), TForm::kIdBtnAdicionar);
  EXPECT_EQ(::SendMessageW(controle(TForm::kIdStbBarraStatus), SB_GETPARTS, 0, 0), 1);
  EXPECT_EQ(barraStatus(), L"");
  EXPECT_EQ(linhas(), 0);
  EXPECT_TRUE(::IsWindowVisible(semDados()));
  EXPECT_EQ(textoDe(semDados()), L"<Sem dados para exibir>");

  // The list: "Email" over every pixel that "Verificado" (61, or its title's width) leaves; read-only
  // report view.
  RECT areaGrade{};
  ::GetClientRect(grade(), &areaGrade);
  verificadoMostraOTitulo();
  EXPECT_EQ(larguraColuna(kColunaEmail) + larguraColuna(kColunaVerificado), areaGrade.right);
  const LONG_PTR estiloGrade = ::GetWindowLongPtrW(grade(), GWL_STYLE);
  EXPECT_EQ(estiloGrade & LVS_TYPEMASK, LVS_REPORT);
  EXPECT_FALSE(estiloGrade & LVS_EDITLABELS);
  wchar_t titulo[32] = {};
  LVCOLUMNW coluna{};
  coluna.mask = LVCF_TEXT;
  coluna.pszText = titulo;
  coluna.cchTextMax = 32;
  // Shown left to right: "Email", then "Verificado" (with a space after it, so that its last letter is
  // drawn whole).
  int ordem[2] = {};
  ASSERT_TRUE(::SendMessageW(grade(), LVM_GETCOLUMNORDERARRAY, 2, reinterpret_cast<LPARAM>(ordem)));
  for (const auto& [posicao, esperado] : {std::pair{0, L"Email"}, std::pair{1, L"Verificado "}}) {
    ASSERT_TRUE(::SendMessageW(grade(), LVM_GETCOLUMNW, static_cast<WPARAM>(ordem[posicao]),
                               reinterpret_cast<LPARAM>(&coluna)));
    EXPECT_STREQ(titulo, esperado);
  }

  // "MS Sans Serif" at 8 points for every control.
  LOGFONTW fonte{};
  ASSERT_TRUE(::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(edit(), WM_GETFONT, 0, 0)), sizeof(fonte), &fonte));
  EXPECT_STREQ(fonte.lfFaceName, L"MS Sans Serif");

  // The tab order: each control with a tab stop, in the order the keyboard walks them; the status bar has none.
  std::vector<int> ordemTab;
  for (HWND c = ::GetWindow(dialogo(), GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
    if (::GetWindowLongPtrW(c, GWL_STYLE) & WS_TABSTOP) ordemTab.push_back(::GetDlgCtrlID(c));
  }
  EXPECT_EQ(ordemTab, (std::vector<int>{TForm::kIdEdtTexto, TForm::kIdBtnAdicionar, TForm::kIdBtnRemover,
                                        TForm::kIdGrdGrade, TForm::kIdBtnConfirmar, TForm::kIdBtnCancelar}));
}

TEST_F(TDialogoWin32, ResizedTheControlsKeepTheirAnchorsAndTheEmailColumnStretches) {
  RECT janela{};
  ::GetWindowRect(dialogo(), &janela);
  ::SetWindowPos(dialogo(), nullptr, 0, 0, janela.right - janela.left + 100, janela.bottom - janela.top + 50,
                 SWP_NOMOVE | SWP_NOZORDER);
  processar(dialogo());
  RECT cliente{};
  ::GetClientRect(dialogo(), &cliente);
  ASSERT_EQ(descrever(cliente), "0,0 669x350");
  const std::vector<std::pair<int, std::string>> lugares = {
      {TForm::kIdEdtTexto, "6,14 498x21"},       {TForm::kIdBtnAdicionar, "511,8 75x25"},
      {TForm::kIdBtnRemover, "594,8 75x25"},     {TForm::kIdGrdGrade, "6,43 663x246"},
      {TForm::kIdBtnConfirmar, "511,299 75x25"}, {TForm::kIdBtnCancelar, "594,299 75x25"},
      {TForm::kIdStbBarraStatus, "0,330 669x20"}};
  for (const auto& [id, lugar] : lugares) EXPECT_EQ(descrever(retanguloNoPai(controle(id))), lugar) << id;
  RECT areaGrade{};
  ::GetClientRect(grade(), &areaGrade);
  verificadoMostraOTitulo();
  EXPECT_EQ(larguraColuna(kColunaEmail) + larguraColuna(kColunaVerificado), areaGrade.right);
}

TEST_F(TDialogoWin32, TypingEnterClicksAndRowsKeepTheListTheMarksAndTheStatusBarInStep) {
  // Typing enables "Adicionar"; Enter in the edit presses it.
  digitar(L"f");
  EXPECT_TRUE(habilitado(TForm::kIdBtnAdicionar));
  digitar(L"ulano.tal@empresa.com.br");
  tecla(edit(), VK_RETURN);
  ASSERT_EQ(linhas(), 1);
  EXPECT_EQ(email(0), L"fulano.tal@empresa.com.br");
  EXPECT_EQ(marca(0), 0);
  EXPECT_FALSE(::IsWindowVisible(semDados()));
  EXPECT_EQ(textoDe(edit()), L"");
  EXPECT_EQ(focoId(), TForm::kIdEdtTexto);
  EXPECT_FALSE(habilitado(TForm::kIdBtnAdicionar));
  EXPECT_TRUE(habilitado(TForm::kIdBtnRemover));
  EXPECT_TRUE(habilitado(TForm::kIdBtnConfirmar));
  EXPECT_EQ(barraStatus(), L"Válidos: 1 / Inválidos: 0");

  // Enter with nothing typed adds nothing.
  tecla(edit(), VK_RETURN);
  EXPECT_EQ(linhas(), 1);

  // An accented letter reaches the list as typed and is judged invalid; a click on "Adicionar" adds too.
  adicionarComEnter(L"joão@empresa.com");
  digitar(L"Outro+1@dominio.com");
  clicar(TForm::kIdBtnAdicionar);
  ASSERT_EQ(linhas(), 3);
  EXPECT_EQ(email(1), L"joão@empresa.com");
  EXPECT_EQ(marca(1), 1);
  EXPECT_EQ(email(2), L"Outro+1@dominio.com");
  EXPECT_EQ(marca(2), 0);
  EXPECT_EQ(linhaEscolhida(), 2);
  EXPECT_EQ(barraStatus(), L"Válidos: 2 / Inválidos: 1");
  EXPECT_EQ(form.Emails(), "fulano.tal@empresa.com.br;Outro+1@dominio.com");
  EXPECT_EQ(linhaEscolhida(), 2) << "reading the addresses leaves the chosen row where it was";

  // A click on a row chooses it; "Remover" deletes that row.
  clicarLinha(1);
  EXPECT_EQ(linhaEscolhida(), 1);
  // A click below the rows leaves that row chosen: it is still the one "Remover" deletes.
  RECT area{};
  ::GetClientRect(grade(), &area);
  clicarNaGrade(MAKELPARAM(20, area.bottom - 5));
  EXPECT_EQ(linhaEscolhida(), 1);
  clicar(TForm::kIdBtnRemover);
  ASSERT_EQ(linhas(), 2);
  EXPECT_EQ(email(0), L"fulano.tal@empresa.com.br");
  EXPECT_EQ(email(1), L"Outro+1@dominio.com");
  EXPECT_EQ(barraStatus(), L"Válidos: 2 / Inválidos: 0");

  // Removing every row: back to the empty list, with "Remover" and "Confirmar" off and the focus on a
  // control that can take it.
  ::SendMessageW(dialogo(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(controle(TForm::kIdBtnRemover)), TRUE);
  clicar(TForm::kIdBtnRemover);
  clicar(TForm::kIdBtnRemover);
  EXPECT_EQ(linhas(), 0);
  EXPECT_TRUE(::IsWindowVisible(semDados()));
  EXPECT_EQ(barraStatus(), L"Nenhum email para verificar.");
  EXPECT_FALSE(habilitado(TForm::kIdBtnRemover));
  EXPECT_FALSE(habilitado(TForm::kIdBtnConfirmar));
  EXPECT_TRUE(::IsWindowEnabled(::GetFocus()));
  EXPECT_EQ(form.Emails(), "");
}

TEST(TDialogoWin32Minimo, AdicionarWaitsForMoreCharactersThanTheMinimum) {
  TForm form;
  form.setInMinimoValidacao(5);
  ASSERT_NE(form.criar(), nullptr);
  HWND edit = ::GetDlgItem(form.handle(), TForm::kIdEdtTexto);
  HWND adicionar = ::GetDlgItem(form.handle(), TForm::kIdBtnAdicionar);
  for (const wchar_t c : std::wstring(L"abcde")) ::PostMessageW(edit, WM_CHAR, c, 1);
  processar(form.handle());
  EXPECT_FALSE(::IsWindowEnabled(adicionar));
  ::PostMessageW(edit, WM_CHAR, L'f', 1);
  processar(form.handle());
  EXPECT_TRUE(::IsWindowEnabled(adicionar));
  // Characters, not bytes: five accented letters are five.
  ::SetWindowTextW(edit, L"ááááá");
  processar(form.handle());
  EXPECT_FALSE(::IsWindowEnabled(adicionar));
}

TEST_F(TDialogoWin32, TheMarksAreAGreenAndARedRoundOf16By16) {
  HIMAGELIST marcas = form.imgVerifica();
  ASSERT_NE(marcas, nullptr);
  ASSERT_EQ(::ImageList_GetImageCount(marcas), 2);
  int largura = 0, altura = 0;
  ASSERT_TRUE(::ImageList_GetIconSize(marcas, &largura, &altura));
  EXPECT_EQ(largura, 16);
  EXPECT_EQ(altura, 16);
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(::SendMessageW(grade(), LVM_GETIMAGELIST, LVSIL_SMALL, 0)), marcas);

  // Each image drawn on white: a corner stays white, the ring inside the round takes its colour.
  const auto pixel = [marcas](int imagem, int x, int y) {
    HDC tela = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(tela);
    HBITMAP bitmap = ::CreateCompatibleBitmap(tela, 16, 16);
    HGDIOBJ antigo = ::SelectObject(dc, bitmap);
    RECT tudo{0, 0, 16, 16};
    ::FillRect(dc, &tudo, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
    ::ImageList_Draw(marcas, imagem, dc, 0, 0, ILD_NORMAL);
    const COLORREF cor = ::GetPixel(dc, x, y);
    ::SelectObject(dc, antigo);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    ::ReleaseDC(nullptr, tela);
    return cor;
  };
  EXPECT_EQ(pixel(0, 0, 0), RGB(255, 255, 255));
  EXPECT_EQ(pixel(1, 15, 15), RGB(255, 255, 255));
  const COLORREF verde = pixel(0, 8, 2), vermelho = pixel(1, 8, 2);
  EXPECT_GT(GetGValue(verde), GetRValue(verde) + 60) << std::hex << verde;
  EXPECT_GT(GetRValue(vermelho), GetGValue(vermelho) + 60) << std::hex << vermelho;
}

TEST_F(TDialogoWin32, ConfirmarCancelarEscapeAndClosingEndTheDialogWithTheirResults) {
  const std::vector<std::pair<std::function<void()>, INT_PTR>> casos = {
      // "Confirmar" is off while the list is empty: a click by hand does not end the dialog.
      {[this] {
         ::SendMessageW(dialogo(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
         processar(dialogo());
       },
       0},
      {[this] {
         adicionarComEnter(L"a@b.com");
         clicar(TForm::kIdBtnConfirmar);
       },
       IDOK},
      {[this] { clicar(TForm::kIdBtnCancelar); }, IDCANCEL},
      {[this] { tecla(edit(), VK_ESCAPE); }, IDCANCEL},
      {[this] {
         ::PostMessageW(dialogo(), WM_CLOSE, 0, 0);
         processar(dialogo());
       },
       IDCANCEL},
  };
  for (std::size_t i = 0; i < casos.size(); ++i) {
    SCOPED_TRACE(i);
    if (i > 0) {
      ::DestroyWindow(dialogo());
      abrir();
      EXPECT_EQ(linhas(), i >= 2 ? 1 : 0) << "a dialog made again shows the rows the form holds";
    }
    casos[i].first();
    EXPECT_EQ(form.resultado(), casos[i].second);
    EXPECT_EQ(::IsWindowVisible(dialogo()) != FALSE, casos[i].second == 0);
  }
}

// ---- The program in a child process ------------------------------------------------------------------

struct TExecucao {
  DWORD codigo = 0;
  std::string saida;
};

HWND dialogoDoProcesso(DWORD processo) {
  struct TBusca {
    DWORD processo;
    HWND achado;
  } busca{processo, nullptr};
  ::EnumWindows(
      [](HWND janela, LPARAM l) -> BOOL {
        auto* b = reinterpret_cast<TBusca*>(l);
        DWORD dono = 0;
        ::GetWindowThreadProcessId(janela, &dono);
        wchar_t classe[16] = {};
        ::GetClassNameW(janela, classe, 16);
        if (dono != b->processo || std::wstring(classe) != L"#32770" || !::IsWindowVisible(janela)) return TRUE;
        b->achado = janela;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&busca));
  return busca.achado;
}

// Starts velto-valida-emails.exe with its standard output on a pipe, waits for its dialog, acts on it and
// returns the exit code and what it wrote. `semLeitor`: the pipe's reading end is closed before acting.
TExecucao executarPrograma(const std::function<void(HWND)>& acao, bool semLeitor = false) {
  TExecucao execucao;
  test::TProcessoTeste processo({.programa = platform::executableDir() / "velto-valida-emails.exe",
                                 .erroNaSaida = false,
                                 .saidaSemLeitor = semLeitor});
  HWND dialogo = nullptr;
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (dialogo == nullptr && std::chrono::steady_clock::now() < limite && processo.emExecucao()) {
    dialogo = dialogoDoProcesso(static_cast<DWORD>(processo.pid()));
    if (dialogo == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (dialogo != nullptr) {
    acao(dialogo);
  } else {
    ADD_FAILURE() << "the dialog did not appear";
  }
  std::optional<int> codigo = processo.aguardar(std::chrono::seconds(30));
  if (!codigo) {
    ADD_FAILURE() << "the program did not end";
    processo.matar();
    codigo = processo.aguardar(std::chrono::seconds(0));
  }
  execucao.codigo = static_cast<DWORD>(codigo.value_or(99));
  execucao.saida = processo.saida();
  return execucao;
}

// In another process: types by WM_SETTEXT, presses Enter through the program's own dialog loop.
void adicionarNoPrograma(HWND dialogo, const wchar_t* texto) {
  HWND edit = ::GetDlgItem(dialogo, TForm::kIdEdtTexto);
  HWND grade = ::GetDlgItem(dialogo, TForm::kIdGrdGrade);
  // The list is the program's; its count is read across processes, before the key is on its way.
  const LRESULT antes = ::SendMessageW(grade, LVM_GETITEMCOUNT, 0, 0);
  ::SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(texto));
  ::PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 1);
  ::PostMessageW(edit, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC0000001));
  // Wait until the row is in: a message sent to the program next would be handled before the posted key.
  const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (::SendMessageW(grade, LVM_GETITEMCOUNT, 0, 0) == antes) {
    if (std::chrono::steady_clock::now() > limite) {
      const bool ligado = ::IsWindowEnabled(::GetDlgItem(dialogo, TForm::kIdBtnAdicionar)) != FALSE;
      ADD_FAILURE() << "Enter added no row; the edit holds \"" << platform::utf8FromUtf16(textoDe(edit))
                    << "\", Adicionar is " << (ligado ? "on" : "off");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void clicarNoPrograma(HWND dialogo, int id) { ::PostMessageW(::GetDlgItem(dialogo, id), BM_CLICK, 0, 0); }

TEST(ProgramaValidaEmailsWin32, ExitsWithTheCodeOfHowTheDialogEndedAndPrintsTheValidAddressesOnConfirmar) {
  struct TCaso {
    const char* nome;
    std::function<void(HWND)> acao;
    bool semLeitor;
    DWORD codigo;
    std::string saida;
  };
  const std::vector<TCaso> casos = {
      {"Confirmar",
       [](HWND d) {
         adicionarNoPrograma(d, L"ana@empresa.com.br");
         adicionarNoPrograma(d, L"sem-arroba");
         adicionarNoPrograma(d, L"Bia+1@x-y.com");
         clicarNoPrograma(d, TForm::kIdBtnConfirmar);
       },
       false, 0, "ana@empresa.com.br;Bia+1@x-y.com\r\n"},
      {"Confirmar, none valid",
       [](HWND d) {
         adicionarNoPrograma(d, L"sem-arroba");
         clicarNoPrograma(d, TForm::kIdBtnConfirmar);
       },
       false, 0, "\r\n"},
      {"Cancelar",
       [](HWND d) {
         adicionarNoPrograma(d, L"ana@empresa.com.br");
         clicarNoPrograma(d, TForm::kIdBtnCancelar);
       },
       false, 1, ""},
      {"Escape", [](HWND d) { ::PostMessageW(::GetDlgItem(d, TForm::kIdEdtTexto), WM_KEYDOWN, VK_ESCAPE, 1); }, false,
       1, ""},
      {"window closed", [](HWND d) { ::PostMessageW(d, WM_CLOSE, 0, 0); }, false, 1, ""},
      {"output gone",
       [](HWND d) {
         adicionarNoPrograma(d, L"ana@empresa.com.br");
         clicarNoPrograma(d, TForm::kIdBtnConfirmar);
       },
       true, 2, ""},
  };
  for (const TCaso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    const TExecucao execucao = executarPrograma(caso.acao, caso.semLeitor);
    EXPECT_EQ(execucao.codigo, caso.codigo);
    EXPECT_EQ(execucao.saida, caso.saida);
  }
}

TEST(ProgramaValidaEmailsWin32, CarriesItsVersionAndAManifestThatAsksForTheCommonControls6) {
  const fs::path programa = platform::executableDir() / "velto-valida-emails.exe";
  HMODULE imagem =
      ::LoadLibraryExW(programa.wstring().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(imagem, nullptr);
  HRSRC recurso = ::FindResourceW(imagem, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(recurso, nullptr);
  const std::string manifesto(static_cast<const char*>(::LockResource(::LoadResource(imagem, recurso))),
                              ::SizeofResource(imagem, recurso));
  ::FreeLibrary(imagem);
  EXPECT_NE(manifesto.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos)
      << manifesto;
  EXPECT_NE(manifesto.find("name=\"Velto.ValidaEmails\" version=\"" VELTO_VERSAO_PROJETO ".0\""), std::string::npos)
      << manifesto;
  EXPECT_NE(manifesto.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"), std::string::npos)
      << manifesto;
  const test::TVersaoArquivo versao = test::lerVersaoArquivo(programa);
  EXPECT_EQ(versao.numeros, VELTO_VERSAO_PROJETO ".0");
  EXPECT_EQ(versao.versaoArquivo, VELTO_VERSAO_PROJETO);
  EXPECT_EQ(versao.descricao, "Velto: lista de emails");
  EXPECT_EQ(versao.arquivoOriginal, "velto-valida-emails.exe");
}

// This test program carries the same manifest: its dialog's buttons are those of the common controls 6,
// which alone know BCM_GETIDEALSIZE.
TEST_F(TDialogoWin32, ItsControlsAreThoseOfTheCommonControls6) {
  SIZE ideal{};
  EXPECT_TRUE(::SendMessageW(controle(TForm::kIdBtnCancelar), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
  EXPECT_GT(ideal.cx, 0);
}

// ---- A picture of a filled dialog ----------------------------------------------------------------------

// Saves the bitmap as a PNG through GDI+, Windows' own image library.
bool salvarPng(HBITMAP bitmap, const fs::path& arquivo) {
  Gdiplus::GdiplusStartupInput entrada;
  ULONG_PTR sessao = 0;
  if (Gdiplus::GdiplusStartup(&sessao, &entrada, nullptr) != Gdiplus::Ok) return false;
  bool salvo = false;
  {
    Gdiplus::Bitmap imagem(bitmap, nullptr);
    // The PNG encoder of GDI+.
    const CLSID png = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
    salvo = imagem.Save(arquivo.wstring().c_str(), &png, nullptr) == Gdiplus::Ok;
  }
  Gdiplus::GdiplusShutdown(sessao);
  return salvo;
}

TEST_F(TDialogoWin32, LeavesAPictureOfAFilledDialog) {
  adicionarComEnter(L"fulano.tal@empresa.com.br");
  adicionarComEnter(L"joão@empresa.com");
  adicionarComEnter(L"Outro+1@dominio.com");
  digitar(L"ciclano@");
  clicarLinha(0);
  ::RedrawWindow(dialogo(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  processar(dialogo());

  RECT janela{};
  ::GetWindowRect(dialogo(), &janela);
  const int largura = janela.right - janela.left, altura = janela.bottom - janela.top;
  HDC tela = ::GetDC(nullptr);
  HDC dc = ::CreateCompatibleDC(tela);
  HBITMAP bitmap = ::CreateCompatibleBitmap(tela, largura, altura);
  HGDIOBJ antigo = ::SelectObject(dc, bitmap);
  // Copied from the screen, frame and all, as a person sees it (the dialog is on top of wine's desktop).
  const BOOL copiado = ::BitBlt(dc, 0, 0, largura, altura, tela, janela.left, janela.top, SRCCOPY);
  ::SelectObject(dc, antigo);
  ::DeleteDC(dc);
  ::ReleaseDC(nullptr, tela);
  ASSERT_TRUE(copiado);

  const fs::path arquivo = platform::executableDir().parent_path() / "screenshots" / "valida-emails-windows.png";
  fs::create_directories(arquivo.parent_path());
  const bool salvo = salvarPng(bitmap, arquivo);
  ::DeleteObject(bitmap);
  ASSERT_TRUE(salvo) << platform::utf8FromPath(arquivo);
  std::FILE* f = _wfopen(arquivo.wstring().c_str(), L"rb");
  ASSERT_NE(f, nullptr);
  unsigned char assinatura[8] = {};
  EXPECT_EQ(std::fread(assinatura, 1, 8, f), 8u);
  std::fclose(f);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(assinatura), 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
}  // namespace velto
