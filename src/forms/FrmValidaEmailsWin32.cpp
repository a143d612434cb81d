#include "forms/FrmValidaEmailsWin32.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <ostream>
#include <vector>

#include "forms/Utilitarios.h"
#include "platform/Processos.h"

namespace velto {
namespace {

// The form's client area and the place of each control in it, in pixels. The controls on the right keep
// their distance to the right edge, those at the bottom theirs to the status bar, when the form is
// resized; the edit and the list take the rest.
constexpr int kLarguraCliente = 569;
constexpr int kAlturaCliente = 300;
constexpr int kAlturaBarraStatus = 20;
constexpr int kAlturaEdit = 21;
constexpr int kLarguraBotao = 75;
constexpr int kAlturaBotao = 25;
constexpr int kMargem = 6;
constexpr int kTopoEdit = 14;
constexpr int kTopoBotoes = 8;
constexpr int kTopoGrade = 43;
// The left of "Adicionar"/"Confirmar" and of "Remover"/"Cancelar", counted from the right edge.
constexpr int kDireitaPrimeiroBotao = kLarguraCliente - 411;
constexpr int kDireitaSegundoBotao = kLarguraCliente - 494;
// Room between the edit and "Adicionar", and between the list and the buttons below it.
constexpr int kEspacoEdit = 411 - (6 + 398);
constexpr int kEspacoGrade = 10;
constexpr int kLarguraVerificado = 61;

// "Verificado" is the list's first column, whose cells hold the item's image, and is shown second: a mark
// in any other column would leave an empty image's room before every address.
constexpr int kColunaVerificado = 0;
constexpr int kColunaEmail = 1;
// Posted to the dialog to bring the controls in line after the message at hand.
constexpr UINT kMensagemSincronizar = WM_APP + 1;

constexpr int kMarcaValido = 0;
constexpr int kMarcaInvalido = 1;

// A dialog template without controls (they are made in pixels at WM_INITDIALOG): no caption, the system
// menu and maximize but no minimize box, resizable, in "MS Sans Serif" 8.
std::vector<DWORD> modeloDialogo() {
  std::vector<WORD> palavras;
  const auto dword = [&palavras](DWORD v) {
    palavras.push_back(LOWORD(v));
    palavras.push_back(HIWORD(v));
  };
  const auto texto = [&palavras](const wchar_t* s) {
    for (; *s != L'\0'; ++s) palavras.push_back(static_cast<WORD>(*s));
    palavras.push_back(0);
  };
  dword(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN | DS_SETFONT);
  dword(WS_EX_DLGMODALFRAME);
  palavras.push_back(0);                              // no controls in the template
  for (int i = 0; i < 4; ++i) palavras.push_back(0);  // place and size: set in pixels later
  palavras.push_back(0);                              // no menu
  palavras.push_back(0);                              // the standard dialog class
  texto(L"");                                         // no caption
  palavras.push_back(8);
  texto(L"MS Sans Serif");
  std::vector<DWORD> modelo((palavras.size() + 1) / 2, 0);
  std::copy(palavras.begin(), palavras.end(), reinterpret_cast<WORD*>(modelo.data()));
  return modelo;
}

// One channel of a colour, premultiplied by its coverage.
std::uint32_t canal(double valor, double cobertura) {
  return static_cast<std::uint32_t>(std::lround(std::clamp(valor * cobertura, 0.0, 255.0)));
}

double distanciaSegmento(double px, double py, double ax, double ay, double bx, double by) {
  const double dx = bx - ax, dy = by - ay;
  const double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// A filled 16 by 16 circle with a white tick (valid) or cross (invalid), smoothed by 4 x 4 samples per
// pixel, as premultiplied 32-bit pixels top-down.
std::array<std::uint32_t, 256> pixelsMarca(bool valido) {
  struct TSegmento {
    double ax, ay, bx, by;
  };
  const std::vector<TSegmento> traco = valido ? std::vector<TSegmento>{{4.3, 8.3, 6.9, 10.9}, {6.9, 10.9, 11.7, 5.3}}
                                              : std::vector<TSegmento>{{5.2, 5.2, 10.8, 10.8}, {10.8, 5.2, 5.2, 10.8}};
  const double fundo[3] = {valido ? 46.0 : 217.0, valido ? 160.0 : 48.0, valido ? 67.0 : 37.0};  // #2EA043, #D93025
  std::array<std::uint32_t, 256> pixels{};
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      double soma[3] = {0, 0, 0};
      int dentro = 0;
      for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
          const double px = x + (sx + 0.5) / 4, py = y + (sy + 0.5) / 4;
          if (std::hypot(px - 8.0, py - 8.0) > 7.5) continue;
          ++dentro;
          bool noTraco = false;
          for (const TSegmento& s : traco) {
            noTraco = noTraco || distanciaSegmento(px, py, s.ax, s.ay, s.bx, s.by) <= 1.1;
          }
          for (int c = 0; c < 3; ++c) soma[c] += noTraco ? 255.0 : fundo[c];
        }
      }
      if (dentro == 0) continue;
      const double cobertura = dentro / 16.0;
      const std::uint32_t r = canal(soma[0] / dentro, cobertura), g = canal(soma[1] / dentro, cobertura),
                          b = canal(soma[2] / dentro, cobertura), a = canal(255.0, cobertura);
      pixels[static_cast<std::size_t>(y * 16 + x)] = (a << 24) | (r << 16) | (g << 8) | b;
    }
  }
  return pixels;
}

HBITMAP bitmapMarca(bool valido) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = 16;
  info.bmiHeader.biHeight = -16;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  const auto pixels = pixelsMarca(valido);
  std::copy(pixels.begin(), pixels.end(), static_cast<std::uint32_t*>(bits));
  return bitmap;
}

HIMAGELIST criarMarcas() {
  HIMAGELIST lista = ::ImageList_Create(16, 16, ILC_COLOR32, 2, 0);
  if (lista == nullptr) return nullptr;
  for (const bool valido : {true, false}) {
    HBITMAP bitmap = bitmapMarca(valido);
    ::ImageList_Add(lista, bitmap, nullptr);
    if (bitmap != nullptr) ::DeleteObject(bitmap);
  }
  return lista;
}

std::wstring textoJanela(HWND janela) {
  std::wstring texto(static_cast<std::size_t>(::GetWindowTextLengthW(janela)) + 1, L'\0');
  texto.resize(static_cast<std::size_t>(::GetWindowTextW(janela, texto.data(), static_cast<int>(texto.size()))));
  return texto;
}

void iniciarControlesComuns() {
  static const bool iniciados = [] {
    INITCOMMONCONTROLSEX controles{sizeof(controles), ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES | ICC_STANDARD_CLASSES};
    return ::InitCommonControlsEx(&controles) != FALSE;
  }();
  (void)iniciados;
}

}  // namespace

TfrmValidaEmails::TfrmValidaEmails() {
  iniciarControlesComuns();
  FimgVerifica = criarMarcas();
  FNucleo.cdsTextos().aoNotificarControles = [this] { sincronizar(); };
}

TfrmValidaEmails::~TfrmValidaEmails() {
  FNucleo.cdsTextos().aoNotificarControles = nullptr;
  if (FJanela != nullptr) ::DestroyWindow(FJanela);
  if (FimgVerifica != nullptr) ::ImageList_Destroy(FimgVerifica);
}

std::string TfrmValidaEmails::Emails() {
  std::string emails = FNucleo.Emails();
  sincronizar();
  return emails;
}

INT_PTR TfrmValidaEmails::exibirModal() {
  const std::vector<DWORD> modelo = modeloDialogo();
  FResultado = 0;
  ::SetLastError(ERROR_SUCCESS);
  const INT_PTR r =
      ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(modelo.data()),
                                nullptr, &TfrmValidaEmails::procDialogo, reinterpret_cast<LPARAM>(this));
  FErroExibicao = r == -1 ? ::GetLastError() : ERROR_SUCCESS;
  return r == -1 ? -1 : FResultado;
}

HWND TfrmValidaEmails::criar() {
  if (FJanela != nullptr) return FJanela;
  const std::vector<DWORD> modelo = modeloDialogo();
  FResultado = 0;
  ::CreateDialogIndirectParamW(::GetModuleHandleW(nullptr), reinterpret_cast<const DLGTEMPLATE*>(modelo.data()),
                               nullptr, &TfrmValidaEmails::procDialogo, reinterpret_cast<LPARAM>(this));
  if (FJanela != nullptr) {
    ::ShowWindow(FJanela, SW_SHOW);
    ::UpdateWindow(FJanela);
  }
  return FJanela;
}

INT_PTR CALLBACK TfrmValidaEmails::procDialogo(HWND janela, UINT mensagem, WPARAM w, LPARAM l) {
  auto* form = reinterpret_cast<TfrmValidaEmails*>(::GetWindowLongPtrW(janela, DWLP_USER));
  if (mensagem == WM_INITDIALOG) {
    form = reinterpret_cast<TfrmValidaEmails*>(l);
    ::SetWindowLongPtrW(janela, DWLP_USER, l);
    form->FJanela = janela;
  }
  if (form == nullptr) return FALSE;
  // Nothing thrown may cross the window procedure into the system; the controls show the state as it is.
  try {
    return form->tratar(mensagem, w, l);
  } catch (...) {
    form->FSincronizando = false;
    form->sincronizar();
    return TRUE;
  }
}

INT_PTR TfrmValidaEmails::tratar(UINT mensagem, WPARAM w, LPARAM l) {
  switch (mensagem) {
    case WM_INITDIALOG:
      criarControles();
      centralizar();
      sincronizar();
      ::SetFocus(edtTexto);
      return FALSE;  // the focus was set here
    case WM_SIZE: posicionarControles(LOWORD(l), HIWORD(l)); return TRUE;
    case WM_COMMAND: {
      const int id = LOWORD(w);
      const int codigo = HIWORD(w);
      if (id == kIdEdtTexto && codigo == EN_CHANGE) {
        edtTextoPropertiesChange();
      } else if (codigo == BN_CLICKED) {
        if (id == kIdBtnAdicionar) btnAdicionarClick();
        if (id == kIdBtnRemover) btnRemoverClick();
        if (id == kIdBtnConfirmar && FNucleo.confirmarHabilitado()) terminar(IDOK);
        if (id == kIdBtnCancelar) terminar(IDCANCEL);
      }
      return TRUE;
    }
    case WM_NOTIFY: {
      LRESULT resposta = 0;
      if (!notificacao(*reinterpret_cast<const NMHDR*>(l), resposta)) return FALSE;
      ::SetWindowLongPtrW(FJanela, DWLP_MSGRESULT, resposta);
      return TRUE;
    }
    case kMensagemSincronizar: sincronizar(); return TRUE;
    case WM_DESTROY:
      // The controls go with the dialog; the form and its table stay for Emails() and a later dialog.
      FJanela = nullptr;
      edtTexto = btnAdicionar = btnRemover = grdGrade = nullptr;
      FSemDados = btnConfirmar = btnCancelar = stbBarraStatus = nullptr;
      return FALSE;
    default: return FALSE;
  }
}

void TfrmValidaEmails::criarControles() {
  HINSTANCE instancia = ::GetModuleHandleW(nullptr);
  FVersaoExibida = ~std::uint64_t{0};  // a new list: filled from the table, whatever it holds
  const auto criar = [&](DWORD estiloEstendido, const wchar_t* classe, const wchar_t* texto, DWORD estilo, int id,
                         HWND pai) {
    return ::CreateWindowExW(estiloEstendido, classe, texto, WS_CHILD | WS_VISIBLE | estilo, 0, 0, 0, 0, pai,
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instancia, nullptr);
  };
  // Made in the tab order: the edit, "Adicionar", "Remover", the list, "Confirmar", "Cancelar".
  edtTexto = criar(WS_EX_CLIENTEDGE, L"EDIT", L"", WS_TABSTOP | ES_AUTOHSCROLL, kIdEdtTexto, FJanela);
  btnAdicionar =
      criar(0, L"BUTTON", L"Adicionar", WS_TABSTOP | BS_DEFPUSHBUTTON | WS_DISABLED, kIdBtnAdicionar, FJanela);
  btnRemover = criar(0, L"BUTTON", L"Remover", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, kIdBtnRemover, FJanela);
  grdGrade = criar(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                   WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | LVS_SHAREIMAGELISTS,
                   kIdGrdGrade, FJanela);
  btnConfirmar = criar(0, L"BUTTON", L"Confirmar", WS_TABSTOP | BS_PUSHBUTTON | WS_DISABLED, kIdBtnConfirmar, FJanela);
  btnCancelar = criar(0, L"BUTTON", L"Cancelar", WS_TABSTOP | BS_PUSHBUTTON, kIdBtnCancelar, FJanela);
  stbBarraStatus = criar(0, STATUSCLASSNAMEW, L"", SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
                         kIdStbBarraStatus, FJanela);
  FSemDados = criar(0, L"STATIC", textoSemDados(), SS_CENTER | SS_NOPREFIX, kIdSemDados, grdGrade);

  const auto fonte = static_cast<WPARAM>(::SendMessageW(FJanela, WM_GETFONT, 0, 0));
  for (HWND controle :
       {edtTexto, btnAdicionar, btnRemover, grdGrade, btnConfirmar, btnCancelar, stbBarraStatus, FSemDados}) {
    ::SendMessageW(controle, WM_SETFONT, fonte, FALSE);
  }
  ::SendMessageW(FJanela, DM_SETDEFID, kIdBtnAdicionar, 0);

  // The list: read-only, whole rows chosen, no sorting, moving or sizing of its columns.
  ::SendMessageW(grdGrade, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  ::SendMessageW(grdGrade, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(FimgVerifica));
  HWND cabecalho = reinterpret_cast<HWND>(::SendMessageW(grdGrade, LVM_GETHEADER, 0, 0));
  if (cabecalho != nullptr) {
    ::SetWindowLongPtrW(cabecalho, GWL_STYLE, ::GetWindowLongPtrW(cabecalho, GWL_STYLE) | HDS_NOSIZING);
  }
  // The header draws a title into a box exactly as wide as the text measures, so a last glyph whose ink
  // reaches one pixel past its advance ("o" in wine's "MS Sans Serif") loses that pixel and reads "c": a
  // trailing space gives it the room. The designed width is kept unless the header's font needs more
  // for the title, its margin of three edges on either side and the item's own edge.
  const wchar_t* const tituloVerificado = L"Verificado ";
  const int larguraTitulo =
      static_cast<int>(::SendMessageW(grdGrade, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(tituloVerificado)));
  FLarguraVerificado = std::max(kLarguraVerificado, larguraTitulo + 8 * ::GetSystemMetrics(SM_CXEDGE));
  const std::pair<const wchar_t*, int> colunas[] = {{tituloVerificado, FLarguraVerificado}, {L"Email", 501}};
  for (int i = 0; i < 2; ++i) {
    LVCOLUMNW coluna{};
    coluna.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    coluna.pszText = const_cast<wchar_t*>(colunas[i].first);
    coluna.cx = colunas[i].second;
    coluna.iSubItem = i;
    ::SendMessageW(grdGrade, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&coluna));
  }
  int ordem[] = {kColunaEmail, kColunaVerificado};
  ::SendMessageW(grdGrade, LVM_SETCOLUMNORDERARRAY, 2, reinterpret_cast<LPARAM>(ordem));

  // The status bar: one text panel over its whole width.
  int partes[] = {-1};
  ::SendMessageW(stbBarraStatus, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(partes));

  // The client area at its designed size.
  RECT quadro{0, 0, kLarguraCliente, kAlturaCliente};
  ::AdjustWindowRectEx(&quadro, static_cast<DWORD>(::GetWindowLongPtrW(FJanela, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(::GetWindowLongPtrW(FJanela, GWL_EXSTYLE)));
  ::SetWindowPos(FJanela, nullptr, 0, 0, quadro.right - quadro.left, quadro.bottom - quadro.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT cliente{};
  ::GetClientRect(FJanela, &cliente);
  if (cliente.right != kLarguraCliente || cliente.bottom != kAlturaCliente) {
    // A frame other than the one computed (a window manager's own): correct by the difference.
    ::SetWindowPos(FJanela, nullptr, 0, 0, quadro.right - quadro.left + kLarguraCliente - cliente.right,
                   quadro.bottom - quadro.top + kAlturaCliente - cliente.bottom,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ::GetClientRect(FJanela, &cliente);
  }
  posicionarControles(cliente.right, cliente.bottom);
}

void TfrmValidaEmails::posicionarControles(int largura, int altura) {
  if (edtTexto == nullptr) return;
  const int topoBarra = altura - kAlturaBarraStatus;
  const int topoBotoesBaixo = topoBarra - kMargem - kAlturaBotao;
  const int xPrimeiro = largura - kDireitaPrimeiroBotao;
  const int xSegundo = largura - kDireitaSegundoBotao;
  ::MoveWindow(edtTexto, kMargem, kTopoEdit, std::max(0, xPrimeiro - kEspacoEdit - kMargem), kAlturaEdit, TRUE);
  ::MoveWindow(btnAdicionar, xPrimeiro, kTopoBotoes, kLarguraBotao, kAlturaBotao, TRUE);
  ::MoveWindow(btnRemover, xSegundo, kTopoBotoes, kLarguraBotao, kAlturaBotao, TRUE);
  ::MoveWindow(grdGrade, kMargem, kTopoGrade, std::max(0, largura - kMargem),
               std::max(0, topoBotoesBaixo - kEspacoGrade - kTopoGrade), TRUE);
  ::MoveWindow(btnConfirmar, xPrimeiro, topoBotoesBaixo, kLarguraBotao, kAlturaBotao, TRUE);
  ::MoveWindow(btnCancelar, xSegundo, topoBotoesBaixo, kLarguraBotao, kAlturaBotao, TRUE);
  ::MoveWindow(stbBarraStatus, 0, topoBarra, largura, kAlturaBarraStatus, TRUE);
  ajustarColunas();
}

// "Verificado" keeps its width; "Email" takes the rest of the list's width, below the header the label
// for an empty list spans it.
void TfrmValidaEmails::ajustarColunas() {
  if (grdGrade == nullptr) return;
  RECT area{};
  ::GetClientRect(grdGrade, &area);
  ::SendMessageW(grdGrade, LVM_SETCOLUMNWIDTH, kColunaVerificado, FLarguraVerificado);
  ::SendMessageW(grdGrade, LVM_SETCOLUMNWIDTH, kColunaEmail, std::max<LPARAM>(0, area.right - FLarguraVerificado));
  RECT cabecalho{};
  if (HWND h = reinterpret_cast<HWND>(::SendMessageW(grdGrade, LVM_GETHEADER, 0, 0))) ::GetWindowRect(h, &cabecalho);
  const int topo = static_cast<int>(cabecalho.bottom - cabecalho.top) + 8;
  ::MoveWindow(FSemDados, 0, topo, area.right, 16, TRUE);
}

void TfrmValidaEmails::centralizar() {
  RECT janela{};
  ::GetWindowRect(FJanela, &janela);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  if (!::GetMonitorInfoW(::MonitorFromWindow(FJanela, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
  const RECT& area = monitor.rcWork;
  const int largura = janela.right - janela.left, altura = janela.bottom - janela.top;
  ::SetWindowPos(FJanela, nullptr, area.left + (area.right - area.left - largura) / 2,
                 area.top + (area.bottom - area.top - altura) / 2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

bool TfrmValidaEmails::notificacao(const NMHDR& cabecalho, LRESULT& resposta) {
  switch (cabecalho.code) {
    case LVN_ITEMCHANGED: {
      if (cabecalho.hwndFrom != grdGrade) return false;
      const auto& item = reinterpret_cast<const NMLISTVIEW&>(cabecalho);
      if ((item.uChanged & LVIF_STATE) == 0) return true;
      if ((item.uNewState & LVIS_SELECTED) != 0 && (item.uOldState & LVIS_SELECTED) == 0) {
        linhaEscolhida(item.iItem);
      } else if ((item.uOldState & LVIS_SELECTED) != 0 && (item.uNewState & LVIS_SELECTED) == 0 && !FSincronizando) {
        // A click beside the rows takes the highlight away, while the table keeps its current row (the
        // one "Remover" deletes): show it again once the list is done with the click.
        ::PostMessageW(FJanela, kMensagemSincronizar, 0, 0);
      }
      return true;
    }
    // The columns keep their widths: dragging or double-clicking a divider does nothing.
    case HDN_BEGINTRACKW:
    case HDN_BEGINTRACKA:
    case HDN_DIVIDERDBLCLICKW:
    case HDN_DIVIDERDBLCLICKA: resposta = TRUE; return true;
    default: return false;
  }
}

void TfrmValidaEmails::terminar(INT_PTR resultado) {
  FResultado = resultado;
  ::EndDialog(FJanela, resultado);
}

void TfrmValidaEmails::edtTextoPropertiesChange() {
  if (FSincronizando) return;
  FNucleo.edtTextoPropertiesChange(platform::utf8FromUtf16(textoJanela(edtTexto)));
  sincronizar();
}

void TfrmValidaEmails::btnAdicionarClick() {
  // Enter reaches here only through the enabled default button; a message sent by hand may not.
  if (!FNucleo.adicionarHabilitado()) return;
  FNucleo.btnAdicionarClick();
  sincronizar();
  if (::IsWindowEnabled(edtTexto) && ::IsWindowVisible(edtTexto)) {
    ::SendMessageW(FJanela, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edtTexto), TRUE);
  }
}

void TfrmValidaEmails::btnRemoverClick() {
  if (!FNucleo.removerHabilitado()) return;
  FNucleo.btnRemoverClick();
  sincronizar();
}

void TfrmValidaEmails::linhaEscolhida(int linha) {
  if (FSincronizando || linha < 0) return;
  FNucleo.selecionarLinha(linha);
  sincronizar();
}

// The list's rows again, when rows were stored or deleted since it was last filled.
void TfrmValidaEmails::recarregarLinhas() {
  const TVeltoClientDataSet& tabela = FNucleo.cdsTextos();
  if (FVersaoExibida == tabela.versao()) return;
  FVersaoExibida = tabela.versao();
  ::SendMessageW(grdGrade, WM_SETREDRAW, FALSE, 0);
  ::SendMessageW(grdGrade, LVM_DELETEALLITEMS, 0, 0);
  const int linhas = tabela.Active() ? tabela.RecordCount() : 0;
  for (int i = 0; i < linhas; ++i) {
    const TValor verificado = tabela.valorLinha(i, "Verificado");
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = i;
    item.iImage = valorNulo(verificado) ? I_IMAGENONE : valorInteiro(verificado) == 1 ? kMarcaValido : kMarcaInvalido;
    ::SendMessageW(grdGrade, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    std::wstring email = platform::utf16FromUtf8(valorTexto(tabela.valorLinha(i, "Email"), {}));
    LVITEMW texto{};
    texto.mask = LVIF_TEXT;
    texto.iItem = i;
    texto.iSubItem = kColunaEmail;
    texto.pszText = email.data();
    ::SendMessageW(grdGrade, LVM_SETITEMW, 0, reinterpret_cast<LPARAM>(&texto));
  }
  ::ShowWindow(FSemDados, linhas == 0 ? SW_SHOWNA : SW_HIDE);
  ::SendMessageW(grdGrade, WM_SETREDRAW, TRUE, 0);
  ajustarColunas();
  ::InvalidateRect(grdGrade, nullptr, TRUE);
}

// Brings every control in line with the state of the form and of its table.
void TfrmValidaEmails::sincronizar() {
  if (FSincronizando || FJanela == nullptr || edtTexto == nullptr) return;
  FSincronizando = true;
  recarregarLinhas();
  const TVeltoClientDataSet& tabela = FNucleo.cdsTextos();
  if (tabela.State() == TVeltoClientDataSet::TEstado::Navegacao) {
    const int linha = tabela.RecNo() - 1;
    LVITEMW estado{};
    estado.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    if (linha < 0) {
      ::SendMessageW(grdGrade, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&estado));
    } else {
      estado.state = LVIS_SELECTED | LVIS_FOCUSED;
      ::SendMessageW(grdGrade, LVM_SETITEMSTATE, static_cast<WPARAM>(linha), reinterpret_cast<LPARAM>(&estado));
      ::SendMessageW(grdGrade, LVM_ENSUREVISIBLE, static_cast<WPARAM>(linha), FALSE);
    }
  }
  const std::wstring texto = platform::utf16FromUtf8(FNucleo.texto());
  if (textoJanela(edtTexto) != texto) ::SetWindowTextW(edtTexto, texto.c_str());
  HWND foco = ::GetFocus();
  bool focoPerdido = false;
  const std::pair<HWND, bool> estados[] = {{btnAdicionar, FNucleo.adicionarHabilitado()},
                                           {btnRemover, FNucleo.removerHabilitado()},
                                           {btnConfirmar, FNucleo.confirmarHabilitado()}};
  for (const auto& [botao, habilitado] : estados) {
    focoPerdido = focoPerdido || (!habilitado && foco == botao);
    ::EnableWindow(botao, habilitado ? TRUE : FALSE);
  }
  // A button that had the focus and was disabled passes it on, as the Tab key would.
  if (focoPerdido) ::SendMessageW(FJanela, WM_NEXTDLGCTL, 0, FALSE);
  const std::wstring barra = platform::utf16FromUtf8(FNucleo.textoBarraStatus());
  ::SendMessageW(stbBarraStatus, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(barra.c_str()));
  FSincronizando = false;
}

std::string TfrmValidaEmails::erroExibicao() const {
  wchar_t* texto = nullptr;
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, FErroExibicao, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
  std::wstring mensagem(texto != nullptr ? texto : L"", n);
  if (texto != nullptr) ::LocalFree(texto);
  while (!mensagem.empty() && (mensagem.back() == L'\n' || mensagem.back() == L'\r' || mensagem.back() == L' '))
    mensagem.pop_back();
  return (mensagem.empty() ? std::string("erro desconhecido") : platform::utf8FromUtf16(mensagem)) + " (erro " +
         std::to_string(FErroExibicao) + ")";
}

int executarValidaEmails(TfrmValidaEmails& form, std::ostream& saida) {
  const INT_PTR resultado = form.exibirModal();
  if (resultado == -1) {
    // No dialog at all (no desktop to show it on): neither a choice of the person nor a list.
    std::cerr << "velto-valida-emails: não foi possível abrir o diálogo: " << form.erroExibicao() << "\n";
    return 3;
  }
  if (resultado != IDOK) return 1;
  platform::ignoreBrokenPipes();
  saida << form.Emails() << '\n' << std::flush;
  return saida ? 0 : 2;
}

}  // namespace velto
