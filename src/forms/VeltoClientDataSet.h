#pragma once
// The in-memory table of the e-mail dialog: typed fields with defaults, "Sum(<field>)" aggregates, one
// row being appended at a time, a current row, bookmarks, and before-post and after-scroll hooks.
// Only what that dialog needs; it does not touch a database.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "forms/Utilitarios.h"

namespace velto {

enum class TTipoCampo { Inteiro, Texto };

struct TCampoDef {
  std::string nome;
  TTipoCampo tipo = TTipoCampo::Texto;
  // Texto: the most characters kept, 0 for no limit (single-byte text: characters outside Windows-1252
  // become "?").
  std::size_t tamanho = 0;
  TValor padrao;  // given to every new row
};

struct TAgregadoDef {
  std::string nome;
  std::string expressao;  // "Sum(<integer field>)"
  bool ativo = true;
};

class TVeltoClientDataSet {
 public:
  enum class TEstado { Inativo, Navegacao, Insercao };
  // Identifies a stored row, wherever it moves; the empty bookmark names none.
  struct TBookmark {
    std::uint64_t id = 0;
  };
  using TEvento = std::function<void(TVeltoClientDataSet&)>;

  // Hooks: BeforePost runs just before the appended row is stored (and may change its fields; an
  // exception keeps the row unstored). AfterScroll runs after the current row changed: when a row is
  // begun, after a deletion, and on every move; never on a post nor on creation.
  TEvento BeforePost;
  TEvento AfterScroll;
  // The linked views: told after every change while controls are enabled, and once when re-enabled.
  std::function<void()> aoNotificarControles;

  // Definitions, only while inactive.
  void adicionarCampo(TCampoDef campo);
  void adicionarAgregado(TAgregadoDef agregado);
  bool AggregatesActive = false;

  // Opens the table empty with the defined fields.
  void CreateDataSet();
  bool Active() const { return FEstado != TEstado::Inativo; }
  TEstado State() const { return FEstado; }

  // Stored rows; the row being appended is not counted.
  int RecordCount() const { return static_cast<int>(FLinhas.size()); }
  bool IsEmpty() const { return FLinhas.empty(); }
  // 1-based position of the current stored row; 0 when there is none; RecordCount() + 1 while appending.
  int RecNo() const;
  bool Eof() const { return FEof; }

  // Stores a row being appended first, like every move.
  void First();
  void Next();
  void setRecNo(int recNo);

  // Begins a new row at the end with the defaults; it becomes the current row.
  void Append();
  // Stores the row being appended.
  void Post();
  // Drops the row being appended; the row current before it is current again.
  void Cancel();
  // Deletes the current stored row (or drops the one being appended); the next row, or else the last,
  // becomes current.
  void Delete();

  // Values of the current row (the one being appended, while appending).
  TValor FieldValues(const std::string& campo) const;
  // Only while appending; a text is cut and converted as its field's definition says.
  void setFieldValues(const std::string& campo, const TValor& valor);
  // Values of any stored row by its 0-based position, for the views; the current row does not move.
  TValor valorLinha(int linha, const std::string& campo) const;

  // Over the stored rows; null while there are none or while aggregates are switched off.
  TValor AggregateValue(const std::string& agregado) const;

  TBookmark GetBookmark() const;
  // The empty bookmark does nothing; one of a deleted row throws std::out_of_range.
  void GotoBookmark(const TBookmark& marca);

  void DisableControls() { ++FControlesDesligados; }
  void EnableControls();
  bool ControlsDisabled() const { return FControlesDesligados > 0; }

  // Grows with every stored, dropped or deleted row, so views know when to reload.
  std::uint64_t versao() const { return FVersao; }

 private:
  struct TLinha {
    std::uint64_t id = 0;
    std::vector<TValor> valores;
  };
  std::size_t indiceCampo(const std::string& campo) const;
  TValor converter(const TCampoDef& def, const TValor& valor) const;
  void exigirAtivo() const;
  void garantirNavegacao();
  void rolou();
  void notificar();

  std::vector<TCampoDef> FCampos;
  std::vector<TAgregadoDef> FAgregados;
  std::vector<TLinha> FLinhas;
  std::optional<TLinha> FNovaLinha;
  TEstado FEstado = TEstado::Inativo;
  std::size_t FAtual = 0;      // index into FLinhas; meaningful only when rows exist
  std::size_t FAntesNova = 0;  // FAtual before Append, for Cancel
  bool FEof = true;
  int FControlesDesligados = 0;
  std::uint64_t FProximoId = 1;
  std::uint64_t FVersao = 0;
};

}  // namespace velto
