#pragma once
// What the e-mail list dialog does, without any windowing library: the list in its in-memory table, the
// rule that enables "Adicionar", the enabled states of "Remover" and "Confirmar", the status bar text and
// the valid addresses. The Qt dialog shows this state and forwards the user's actions to it.

#include <string>

#include "forms/VeltoClientDataSet.h"

namespace velto {

class TValidaEmails {
 public:
  TValidaEmails();
  TValidaEmails(const TValidaEmails&) = delete;
  TValidaEmails& operator=(const TValidaEmails&) = delete;

  // The length the typed text must exceed before "Adicionar" is enabled; takes effect at the next edit.
  int inMinimoValidacao() const { return FinMinimoValidacao; }
  void setInMinimoValidacao(int valor) { FinMinimoValidacao = valor; }

  // The edit's text changed.
  void edtTextoPropertiesChange(const std::string& texto);
  // Adds the typed text as a row (judged by the address pattern as stored) and clears the text.
  void btnAdicionarClick();
  // Deletes the current row; nothing when there is none.
  void btnRemoverClick();
  // The user chose another row of the list (0-based).
  void selecionarLinha(int linha);

  // The valid addresses in list order, joined by ";"; empty before the first "Adicionar".
  std::string Emails();

  const std::string& texto() const { return FTexto; }
  bool adicionarHabilitado() const { return FAdicionarHabilitado; }
  bool removerHabilitado() const { return FRemoverHabilitado; }
  bool confirmarHabilitado() const { return FConfirmarHabilitado; }
  const std::string& textoBarraStatus() const { return FTextoBarraStatus; }

  TVeltoClientDataSet& cdsTextos() { return FcdsTextos; }
  const TVeltoClientDataSet& cdsTextos() const { return FcdsTextos; }

 private:
  void cdsTextosBeforePost(TVeltoClientDataSet& tabela);
  void cdsTextosAfterScroll(TVeltoClientDataSet& tabela);
  void atualizarBotoesEBarra();
  void atualizarBarraStatus();

  TVeltoClientDataSet FcdsTextos;
  int FinMinimoValidacao = 0;
  std::string FTexto;
  bool FAdicionarHabilitado = false;
  bool FRemoverHabilitado = false;
  bool FConfirmarHabilitado = false;
  std::string FTextoBarraStatus;
};

}  // namespace velto
