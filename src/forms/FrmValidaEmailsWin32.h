#pragma once
// The e-mail list dialog on Windows, in plain Win32 with the common controls: an edit with "Adicionar"
// and "Remover", a read-only report list of the addresses with a green or red mark, "Confirmar" and
// "Cancelar", and a status bar with the counts. Its behaviour lives in TValidaEmails; the dialog shows
// that state and forwards the user's actions. Text is UTF-16 in the controls and UTF-8 in the core.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "forms/ValidaEmails.h"
#include "platform/WindowsApi.h"

#include <commctrl.h>

namespace velto {

class TfrmValidaEmails {
 public:
  // The identifiers of the controls, for GetDlgItem. Confirmar and Cancelar carry the dialog's own OK and
  // cancel identifiers, so Escape and closing the window answer as "Cancelar" does.
  static constexpr int kIdEdtTexto = 1001;
  static constexpr int kIdBtnAdicionar = 1002;
  static constexpr int kIdBtnRemover = 1003;
  static constexpr int kIdGrdGrade = 1004;
  static constexpr int kIdBtnConfirmar = IDOK;
  static constexpr int kIdBtnCancelar = IDCANCEL;
  static constexpr int kIdStbBarraStatus = 1005;
  // The label inside the list that says it has no rows.
  static constexpr int kIdSemDados = 1006;

  TfrmValidaEmails();
  ~TfrmValidaEmails();
  TfrmValidaEmails(const TfrmValidaEmails&) = delete;
  TfrmValidaEmails& operator=(const TfrmValidaEmails&) = delete;

  int inMinimoValidacao() const { return FNucleo.inMinimoValidacao(); }
  void setInMinimoValidacao(int valor) { FNucleo.setInMinimoValidacao(valor); }

  // The valid addresses in list order, joined by ";".
  std::string Emails();

  // Shows the dialog modally until "Confirmar" (IDOK) or "Cancelar", Escape or closing (IDCANCEL).
  INT_PTR exibirModal();
  // Creates the dialog without a loop of its own, for a caller that runs the messages itself (passing
  // them through IsDialogMessageW); it is hidden when "Confirmar" or "Cancelar" ends it.
  HWND criar();
  HWND handle() const { return FJanela; }
  // IDOK or IDCANCEL once the dialog was ended; 0 before.
  INT_PTR resultado() const { return FResultado; }
  // Why the last exibirModal showed no dialog, in the system's words.
  std::string erroExibicao() const;

  // Image 0: the green mark of a valid address; image 1: the red mark of an invalid one (16 by 16).
  HIMAGELIST imgVerifica() const { return FimgVerifica; }

  // The text the list shows while it has no rows.
  static const wchar_t* textoSemDados() { return L"<Sem dados para exibir>"; }

 private:
  static INT_PTR CALLBACK procDialogo(HWND janela, UINT mensagem, WPARAM w, LPARAM l);
  INT_PTR tratar(UINT mensagem, WPARAM w, LPARAM l);
  void criarControles();
  void posicionarControles(int largura, int altura);
  void ajustarColunas();
  void centralizar();
  bool notificacao(const NMHDR& cabecalho, LRESULT& resposta);
  void terminar(INT_PTR resultado);

  void edtTextoPropertiesChange();
  void btnAdicionarClick();
  void btnRemoverClick();
  void linhaEscolhida(int linha);
  void sincronizar();
  void recarregarLinhas();

  TValidaEmails FNucleo;
  HIMAGELIST FimgVerifica = nullptr;
  HWND FJanela = nullptr;
  HWND edtTexto = nullptr;
  HWND btnAdicionar = nullptr;
  HWND btnRemover = nullptr;
  HWND grdGrade = nullptr;
  HWND FSemDados = nullptr;
  HWND btnConfirmar = nullptr;
  HWND btnCancelar = nullptr;
  HWND stbBarraStatus = nullptr;
  std::uint64_t FVersaoExibida = ~std::uint64_t{0};
  bool FSincronizando = false;
  INT_PTR FResultado = 0;
  // "Verificado"'s width: the designed one, or more where the header's font needs more for the title.
  int FLarguraVerificado = 0;
  // Why the last exibirModal showed no dialog.
  DWORD FErroExibicao = 0;
};

// Shows the dialog modally. "Confirmar": writes Emails() and a line feed to `saida` and returns 0 (2 when
// that write fails); "Cancelar", Escape or closing the window: returns 1. A dialog that cannot be shown
// says so on standard error and returns 3.
int executarValidaEmails(TfrmValidaEmails& form, std::ostream& saida);

}  // namespace velto
