#pragma once
// Watches the live database from before its backup until it is replaced, so that a replacement never
// throws away a write that the backup missed. One attachment stays open the whole time: the server's
// record counters of the database (inserts, updates, deletes) live only while the database is open, and
// reading them at both ends tells whether anyone else wrote in between. Reads, gbak and this attachment
// leave them unchanged. Sequences move outside any transaction and no counter sees them: their values are
// read at both ends as well.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "backup/VeltoDataBase.h"

namespace velto {

// The database took writes after its backup began: replacing it would lose them.
class EBancoAlterado : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TVigiaBanco {
 public:
  // Attaches to `especificacao` and takes the first reading; throws with the client's text when it cannot.
  TVigiaBanco(const std::string& especificacao, const std::string& usuario, const std::string& senha);
  TVigiaBanco(const TVigiaBanco&) = delete;
  TVigiaBanco& operator=(const TVigiaBanco&) = delete;

  // MON$OWNER of the live database.
  const std::string& dono() const { return FDono; }

  // Compares with the first reading while everyone keeps working, so that a swap already known to be
  // impossible never cuts anyone off. Throws EBancoAlterado as encerrarConexoesEConfirmar does.
  void confirmarSemAlteracoes();

  // Ends every other attachment, then compares with the first reading and detaches. Throws EBancoAlterado
  // when others wrote meanwhile, when a sequence moved, or when another transaction had already written at
  // the first reading and had not ended: its commit may have come after the backup's snapshot, and the
  // server tells no one whether a transaction that is gone committed. Returns the server's next transaction
  // number at this last reading: a database file whose header still shows it after the server closed it
  // took no transaction since.
  std::uint32_t encerrarConexoesEConfirmar();

 private:
  struct TLeitura {
    std::int64_t escritasDeOutros = 0;
    std::uint32_t proximaTransacao = 0;
    std::map<std::string, std::string> sequencias;  // current value by name
  };
  TLeitura ler();
  std::map<std::string, std::string> lerSequencias();
  bool haEscritasPendentes();
  void comparar(const TLeitura& agora) const;

  TVeltoDataBase FConexao;
  std::string FDono;
  TLeitura FInicial;
  bool FEscritasPendentes = false;
};

}  // namespace velto
