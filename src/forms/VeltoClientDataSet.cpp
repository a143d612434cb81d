/*
 * Keeps rows in memory behind a cursor: a vector of rows, the current index, an end flag and at
 * most one pending row while a record is appended. Fields and aggregates are defined while the
 * table is closed, and CreateDataSet checks the aggregates and empties the rows. Every move first
 * posts the pending row, every change bumps the version counter, and changes and moves tell the
 * bound view through aoNotificarControles unless notifications are off; moves also run
 * AfterScroll. Sum aggregates are recomputed from the stored rows on each read.
 */
#include "forms/VeltoClientDataSet.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "util/Codificacao.h"

namespace velto {
namespace {

// Only ASCII letters are folded; any other byte, UTF-8 included, must match exactly, and texts of
// different lengths never match.
bool iguaisSemCaixa(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto baixa = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return baixa(x) == baixa(y);
  });
}

// The field a "Sum(<field>)" expression adds up; blanks around the parts are allowed.
std::string campoDaSoma(const std::string& expressao) {
  const auto semBrancos = [](std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  std::string_view e = semBrancos(expressao);
  const auto abre = e.find('(');
  // " Sum( Verificado ) " trims to "Sum( Verificado )", finds "(" at 3 and yields "Verificado";
  // "Sum(" fails the size test, and "Sum()" yields an empty name that indiceCampo later rejects.
  if (abre == std::string_view::npos || e.size() < abre + 2 || e.back() != ')' ||
      !iguaisSemCaixa(semBrancos(e.substr(0, abre)), "sum"))
    throw std::invalid_argument("Expressão de agregado não suportada: " + expressao);
  return std::string(semBrancos(e.substr(abre + 1, e.size() - abre - 2)));
}

}  // namespace

void TVeltoClientDataSet::adicionarCampo(TCampoDef campo) {
  if (Active()) throw std::logic_error("Campos só podem ser definidos com a tabela fechada");
  for (const auto& c : FCampos)
    if (iguaisSemCaixa(c.nome, campo.nome)) throw std::invalid_argument("Campo repetido: " + campo.nome);
  FCampos.push_back(std::move(campo));
}

void TVeltoClientDataSet::adicionarAgregado(TAgregadoDef agregado) {
  if (Active()) throw std::logic_error("Agregados só podem ser definidos com a tabela fechada");
  FAgregados.push_back(std::move(agregado));
}

void TVeltoClientDataSet::CreateDataSet() {
  // Throws before the rows are cleared when an aggregate's field is missing or not an integer.
  for (const auto& a : FAgregados) {
    const auto i = indiceCampo(campoDaSoma(a.expressao));
    if (FCampos[i].tipo != TTipoCampo::Inteiro)
      throw std::invalid_argument("Agregado sobre campo que não é inteiro: " + a.expressao);
  }
  // Rows are discarded but ids keep counting, so no older bookmark finds a new row.
  FLinhas.clear();
  FNovaLinha.reset();
  FAtual = 0;
  FEof = true;
  FEstado = TEstado::Navegacao;
  ++FVersao;
  notificar();
}

int TVeltoClientDataSet::RecNo() const {
  if (FEstado == TEstado::Insercao) return RecordCount() + 1;
  return FLinhas.empty() ? 0 : static_cast<int>(FAtual) + 1;
}

void TVeltoClientDataSet::First() {
  exigirAtivo();
  garantirNavegacao();
  FAtual = 0;
  FEof = FLinhas.empty();
  rolou();
}

void TVeltoClientDataSet::Next() {
  exigirAtivo();
  garantirNavegacao();
  if (FAtual + 1 < FLinhas.size()) {
    ++FAtual;
    FEof = false;
    rolou();
  } else {
    FEof = true;
  }
}

void TVeltoClientDataSet::setRecNo(int recNo) {
  exigirAtivo();
  garantirNavegacao();
  if (recNo < 1 || recNo > RecordCount()) throw std::out_of_range("Registro inexistente: " + std::to_string(recNo));
  FEof = false;
  if (static_cast<std::size_t>(recNo - 1) == FAtual) return;
  FAtual = static_cast<std::size_t>(recNo - 1);
  rolou();
}

void TVeltoClientDataSet::Append() {
  exigirAtivo();
  garantirNavegacao();
  TLinha linha{FProximoId++, {}};
  linha.valores.reserve(FCampos.size());
  for (const auto& c : FCampos) linha.valores.push_back(converter(c, c.padrao));
  FNovaLinha = std::move(linha);
  FAntesNova = FAtual;
  FEstado = TEstado::Insercao;
  FEof = false;
  rolou();
}

void TVeltoClientDataSet::Post() {
  if (FEstado != TEstado::Insercao) throw std::logic_error("A tabela não está incluindo um registro");
  // The hook runs while the row is still pending, so it can set fields; if it throws, the row
  // stays pending and nothing else changes.
  if (BeforePost) BeforePost(*this);
  // The new row always goes to the end and becomes current, wherever the cursor was.
  FLinhas.push_back(std::move(*FNovaLinha));
  FNovaLinha.reset();
  FAtual = FLinhas.size() - 1;
  FEstado = TEstado::Navegacao;
  ++FVersao;
  // A post notifies the view but does not run AfterScroll.
  notificar();
}

void TVeltoClientDataSet::Cancel() {
  if (FEstado != TEstado::Insercao) return;
  FNovaLinha.reset();
  FAtual = FAntesNova;
  FEstado = TEstado::Navegacao;
  ++FVersao;
  notificar();
}

void TVeltoClientDataSet::Delete() {
  exigirAtivo();
  if (FEstado == TEstado::Insercao) {
    Cancel();
    return;
  }
  if (FLinhas.empty()) throw std::logic_error("Não é possível excluir de uma tabela vazia");
  FLinhas.erase(FLinhas.begin() + static_cast<std::ptrdiff_t>(FAtual));
  // Deleting the last of three rows moves the cursor from index 2 to 1.
  if (FAtual >= FLinhas.size()) FAtual = FLinhas.empty() ? 0 : FLinhas.size() - 1;
  FEof = FLinhas.empty();
  ++FVersao;
  rolou();
}

TValor TVeltoClientDataSet::FieldValues(const std::string& campo) const {
  exigirAtivo();
  const auto i = indiceCampo(campo);
  if (FEstado == TEstado::Insercao) return FNovaLinha->valores[i];
  return FLinhas.empty() ? TValor{} : FLinhas[FAtual].valores[i];
}

void TVeltoClientDataSet::setFieldValues(const std::string& campo, const TValor& valor) {
  exigirAtivo();
  const auto i = indiceCampo(campo);
  if (FEstado != TEstado::Insercao) throw std::logic_error("A tabela não está incluindo um registro");
  FNovaLinha->valores[i] = converter(FCampos[i], valor);
}

TValor TVeltoClientDataSet::valorLinha(int linha, const std::string& campo) const {
  exigirAtivo();
  // Reads stored rows only, by 0-based index, and does not post a pending row.
  if (linha < 0 || linha >= RecordCount()) throw std::out_of_range("Registro inexistente: " + std::to_string(linha));
  return FLinhas[static_cast<std::size_t>(linha)].valores[indiceCampo(campo)];
}

TValor TVeltoClientDataSet::AggregateValue(const std::string& agregado) const {
  const auto it = std::find_if(FAgregados.begin(), FAgregados.end(),
                               [&](const TAgregadoDef& a) { return iguaisSemCaixa(a.nome, agregado); });
  if (it == FAgregados.end()) throw std::invalid_argument("Agregado desconhecido: " + agregado);
  // An unknown name throws even on a closed table; a known one yields null while the table,
  // aggregates or this aggregate are switched off.
  if (!Active() || !AggregatesActive || !it->ativo) return {};
  const auto i = indiceCampo(campoDaSoma(it->expressao));
  std::optional<std::int64_t> soma;
  for (const auto& l : FLinhas)
    if (const auto* n = std::get_if<std::int64_t>(&l.valores[i])) soma = soma.value_or(0) + *n;
  return soma ? TValor{*soma} : TValor{};
}

TVeltoClientDataSet::TBookmark TVeltoClientDataSet::GetBookmark() const {
  if (FEstado != TEstado::Navegacao || FLinhas.empty()) return {};
  return {FLinhas[FAtual].id};
}

void TVeltoClientDataSet::GotoBookmark(const TBookmark& marca) {
  // An empty bookmark, as GetBookmark returns while appending or on an empty table, does nothing,
  // even on a closed table.
  if (marca.id == 0) return;
  exigirAtivo();
  garantirNavegacao();
  const auto it = std::find_if(FLinhas.begin(), FLinhas.end(), [&](const TLinha& l) { return l.id == marca.id; });
  if (it == FLinhas.end()) throw std::out_of_range("Registro não encontrado");
  FAtual = static_cast<std::size_t>(it - FLinhas.begin());
  FEof = false;
  rolou();
}

void TVeltoClientDataSet::EnableControls() {
  // Calls are counted, so nested disables need as many enables; an extra enable is ignored, and
  // the last one sends a single notification for everything suppressed.
  if (FControlesDesligados == 0) return;
  if (--FControlesDesligados == 0) notificar();
}

std::size_t TVeltoClientDataSet::indiceCampo(const std::string& campo) const {
  for (std::size_t i = 0; i < FCampos.size(); ++i)
    if (iguaisSemCaixa(FCampos[i].nome, campo)) return i;
  throw std::invalid_argument("Campo desconhecido: " + campo);
}

TValor TVeltoClientDataSet::converter(const TCampoDef& def, const TValor& valor) const {
  if (valorNulo(valor)) return {};
  // Integers pass through valorInteiro, so text must be a whole decimal number and a value outside
  // the 32-bit range throws.
  if (def.tipo == TTipoCampo::Inteiro) return TValor{static_cast<std::int64_t>(valorInteiro(valor))};
  // A size of 0 means no limit; otherwise the text is cut to that many characters, each one
  // Windows-1252 cannot hold becoming "?".
  const std::size_t maximo = def.tamanho == 0 ? std::string::npos : def.tamanho;
  return TValor{texto::textoAnsi(valorTexto(valor, {}), maximo)};
}

void TVeltoClientDataSet::exigirAtivo() const {
  if (!Active()) throw std::logic_error("A tabela não está aberta");
}

// A move first stores the row being appended, as the table allows one pending row only.
void TVeltoClientDataSet::garantirNavegacao() {
  if (FEstado == TEstado::Insercao) Post();
}

void TVeltoClientDataSet::rolou() {
  notificar();
  if (AfterScroll) AfterScroll(*this);
}

void TVeltoClientDataSet::notificar() {
  if (!ControlsDisabled() && aoNotificarControles) aoNotificarControles();
}

}  // namespace velto
