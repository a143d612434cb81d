#pragma once
// A Firebird connection over the client library, loaded at the first Open so that the service starts and
// backs up without it; only the steps that connect fail, with a clear error, when it is missing.

#include <memory>
#include <string>
#include <vector>

namespace velto {

// The wait of the service's own attachments for a server that accepts a connection and never answers.
inline constexpr const char* kEsperaConexao = "connect_timeout=30";

class TVeltoDataBase {
 public:
  TVeltoDataBase();
  ~TVeltoDataBase();  // detaches when still connected
  TVeltoDataBase(const TVeltoDataBase&) = delete;
  TVeltoDataBase& operator=(const TVeltoDataBase&) = delete;

  // Client library: a file name searched the usual way, or a path. Changeable only while inactive.
  const std::string& LibraryName() const { return FLibraryName; }
  void setLibraryName(std::string aLibraryName);

  // Connection string: host, ":" and database path (or a path alone for a local attachment).
  const std::string& DBName() const { return FDBName; }
  void setDBName(std::string aDBName);

  // Attachment parameters as name=value lines; "user_name", "password" and "connect_timeout" (seconds)
  // are the ones understood.
  std::vector<std::string>& DBParams() { return FDBParams; }
  const std::vector<std::string>& DBParams() const { return FDBParams; }

  // Loads the library when needed and attaches. With aRaiseOnFail a failure throws std::runtime_error with
  // the client's text; without it the component just stays inactive.
  void Open(bool aRaiseOnFail = true);

  // Runs one statement in its own write transaction, committed on success and rolled back on failure.
  // Never throws: false on any failure, including when not connected.
  bool Execute(const std::string& sql) noexcept;

  // Runs one query in its own read-only transaction (a fresh view of the monitoring tables each time) and
  // returns its rows, each value as text: integers in decimal, texts without trailing blanks, NULL empty.
  // Throws std::runtime_error with the client's text on any failure, or when not connected.
  std::vector<std::vector<std::string>> Consultar(const std::string& sql);

  // Detaches; never throws. A failed detach still leaves the component inactive.
  void Close() noexcept;

  bool Connected() const noexcept;

 private:
  struct TCliente;  // the loaded library, its entry points and the attachment
  std::string FLibraryName;
  std::string FDBName;
  std::vector<std::string> FDBParams;
  std::unique_ptr<TCliente> FCliente;  // empty until the first Open
};

}  // namespace velto
