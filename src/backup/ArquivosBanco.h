#pragma once
// The file operations of the database substitution, behind one narrow interface so that tests can make a
// single one of them fail. Errors are std::system_error / std::runtime_error carrying the system's text.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

namespace velto {

// Held while nothing else may open the database file; freeing it lets the server in again.
class ITravaArquivo {
 public:
  virtual ~ITravaArquivo() = default;
};

class IArquivosBanco {
 public:
  virtual ~IArquivosBanco() = default;

  // Copies `origem` to a new temporary file in the folder of `modelo`, with the owner, group and permissions of
  // `modelo`, flushed to disk; returns its path. Leaves nothing behind when it fails.
  virtual std::filesystem::path copiarParaTemporario(const std::filesystem::path& origem,
                                                     const std::filesystem::path& modelo) = 0;

  // Waits up to `espera` until no other process (the database server) holds `arquivo` open, then keeps it
  // from opening the file until the returned lock is freed. Throws when the wait runs out.
  virtual std::unique_ptr<ITravaArquivo> travarExclusivo(const std::filesystem::path& arquivo,
                                                         std::chrono::milliseconds espera) = 0;

  // Renames in one step, replacing `para` when it exists, and makes the change durable.
  virtual void renomear(const std::filesystem::path& de, const std::filesystem::path& para) = 0;

  // Puts `provisorio` at the path `banco` and keeps the old database under `anterior`, each step durable
  // (platform::replaceLiveFile says which steps a crash can cut off, and what each leaves).
  virtual void substituir(const std::filesystem::path& banco, const std::filesystem::path& provisorio,
                          const std::filesystem::path& anterior) = 0;

  // Throws when files in the folder of `banco` cannot be replaced as `substituir` does (a file system
  // without the one-step swap on Linux), so that a replacement bound to fail is refused before anyone is
  // cut off. Leaves nothing behind.
  virtual void verificarTroca(const std::filesystem::path& banco) = 0;

  // Deletes, a read-only file too (a copy may have taken the attribute from the live database). Empty when
  // the file is gone (or was never there); otherwise why it is still there, for the caller to say so.
  virtual std::error_code remover(const std::filesystem::path& arquivo) noexcept = 0;
};

// Flushes the contents of `arquivo` and its entry in its folder to disk, so that a file reported as made
// (or whose copy is deleted next) survives a power cut. Throws std::system_error when the system cannot.
void sincronizarNoDisco(const std::filesystem::path& arquivo);

// The real file system.
class TArquivosBanco : public IArquivosBanco {
 public:
  // `continuarAposPrimeiroPasso`: for tests, which stop `substituir` between its steps as a crash would.
  explicit TArquivosBanco(std::function<bool()> continuarAposPrimeiroPasso = {})
      : FContinuarAposPrimeiroPasso(std::move(continuarAposPrimeiroPasso)) {}
  std::filesystem::path copiarParaTemporario(const std::filesystem::path& origem,
                                             const std::filesystem::path& modelo) override;
  std::unique_ptr<ITravaArquivo> travarExclusivo(const std::filesystem::path& arquivo,
                                                 std::chrono::milliseconds espera) override;
  void renomear(const std::filesystem::path& de, const std::filesystem::path& para) override;
  void substituir(const std::filesystem::path& banco, const std::filesystem::path& provisorio,
                  const std::filesystem::path& anterior) override;
  void verificarTroca(const std::filesystem::path& banco) override;
  std::error_code remover(const std::filesystem::path& arquivo) noexcept override;

 private:
  std::function<bool()> FContinuarAposPrimeiroPasso;
};

}  // namespace velto
