/*
 * Keeps the address list in a TVeltoClientDataSet with an Email text field of up to 200
 * characters, an integer Verificado field and AG_CORRETOS, the sum of Verificado, which counts
 * valid rows because each stored row gets 0 or 1. The table's before-post hook stamps Verificado
 * from validarEmail, and its after-scroll hook recomputes the enabled flags and the status text.
 * The first "Adicionar" creates the table.
 */
#include "forms/ValidaEmails.h"

#include "forms/Utilitarios.h"
#include "util/Codificacao.h"

namespace velto {
namespace {

constexpr char kEmail[] = "Email";
constexpr char kVerificado[] = "Verificado";
constexpr char kCorretos[] = "AG_CORRETOS";

// Restores the display updates of the table even when reading it fails.
class TControlesDesligados {
 public:
  explicit TControlesDesligados(TVeltoClientDataSet& tabela) : FTabela(tabela) { FTabela.DisableControls(); }
  ~TControlesDesligados() { FTabela.EnableControls(); }
  TControlesDesligados(const TControlesDesligados&) = delete;
  TControlesDesligados& operator=(const TControlesDesligados&) = delete;

 private:
  TVeltoClientDataSet& FTabela;
};

}  // namespace

TValidaEmails::TValidaEmails() {
  FcdsTextos.adicionarCampo({kEmail, TTipoCampo::Texto, 200, {}});
  FcdsTextos.adicionarCampo({kVerificado, TTipoCampo::Inteiro, 0, TValor{std::int64_t{0}}});
  FcdsTextos.adicionarAgregado({kCorretos, "Sum(Verificado)", true});
  FcdsTextos.AggregatesActive = true;
  // The hooks capture this, which stays valid because the table is a member and the class cannot
  // be copied.
  FcdsTextos.BeforePost = [this](TVeltoClientDataSet& t) { cdsTextosBeforePost(t); };
  FcdsTextos.AfterScroll = [this](TVeltoClientDataSet& t) { cdsTextosAfterScroll(t); };
}

void TValidaEmails::edtTextoPropertiesChange(const std::string& texto) {
  FTexto = texto;
  FAdicionarHabilitado = static_cast<long long>(texto::comprimento(FTexto)) > FinMinimoValidacao;
}

void TValidaEmails::btnAdicionarClick() {
  if (!FcdsTextos.Active()) FcdsTextos.CreateDataSet();
  FcdsTextos.Append();
  FcdsTextos.setFieldValues(kEmail, FTexto);
  try {
    FcdsTextos.Post();
  } catch (...) {
    // A failed Post leaves the row pending; cancelling returns the table to browsing before the
    // error goes on.
    FcdsTextos.Cancel();
    throw;
  }
  // The after-scroll refresh ran when the row was begun, before it was stored; refresh again so the
  // buttons and the counts take the new row in.
  atualizarBotoesEBarra();
  edtTextoPropertiesChange({});
}

void TValidaEmails::btnRemoverClick() {
  if (!FcdsTextos.Active() || FcdsTextos.IsEmpty()) return;
  FcdsTextos.Delete();
  // Delete's scroll already refreshes when it removes a stored row; this covers a Delete that only
  // cancels a pending one.
  atualizarBotoesEBarra();
}

void TValidaEmails::selecionarLinha(int linha) {
  if (!FcdsTextos.Active() || linha < 0 || linha >= FcdsTextos.RecordCount()) return;
  FcdsTextos.setRecNo(linha + 1);
}

std::string TValidaEmails::Emails() {
  std::string resultado;
  if (!FcdsTextos.Active()) return resultado;
  TControlesDesligados desligados(FcdsTextos);
  const auto marca = FcdsTextos.GetBookmark();
  // Declared after the guard, so it is destroyed first: the position comes back while
  // notifications are still off, and re-enabling them then notifies once.
  struct TVoltar {
    TVeltoClientDataSet& tabela;
    TVeltoClientDataSet::TBookmark marca;
    ~TVoltar() {
      try {
        tabela.GotoBookmark(marca);
      } catch (...) {  // a row that is gone leaves the current row where the walk ended
      }
    }
  } voltar{FcdsTextos, marca};
  for (FcdsTextos.First(); !FcdsTextos.Eof(); FcdsTextos.Next()) {
    if (valorInteiro(FcdsTextos.FieldValues(kVerificado)) != 1) continue;
    if (!resultado.empty()) resultado += ';';
    resultado += valorTexto(FcdsTextos.FieldValues(kEmail), {});
  }
  return resultado;
}

void TValidaEmails::cdsTextosBeforePost(TVeltoClientDataSet& tabela) {
  const bool valido = validarEmail(valorTexto(tabela.FieldValues(kEmail), {}));
  // Works because Post runs this hook while the row is still pending.
  tabela.setFieldValues(kVerificado, TValor{std::int64_t{valido ? 1 : 0}});
}

void TValidaEmails::cdsTextosAfterScroll(TVeltoClientDataSet&) { atualizarBotoesEBarra(); }

void TValidaEmails::atualizarBotoesEBarra() {
  const bool temLinhas = FcdsTextos.RecordCount() > 0;
  FRemoverHabilitado = temLinhas;
  FConfirmarHabilitado = temLinhas;
  atualizarBarraStatus();
}

void TValidaEmails::atualizarBarraStatus() {
  if (FcdsTextos.Active() && FcdsTextos.RecordCount() > 0) {
    // With 3 rows of which 2 are valid this reads "Válidos: 2 / Inválidos: 1"; a null sum shows as
    // an empty count and counts as 0 in the subtraction.
    const TValor corretos = FcdsTextos.AggregateValue(kCorretos);
    FTextoBarraStatus = "Válidos: " + valorTexto(corretos, {}) +
                        " / Inválidos: " + std::to_string(FcdsTextos.RecordCount() - valorInteiro(corretos));
  } else {
    FTextoBarraStatus = "Nenhum email para verificar.";
  }
}

}  // namespace velto
