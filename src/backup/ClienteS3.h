#pragma once
// A small client of S3-compatible object storage over libcurl, signed with libcurl's own AWS Signature
// Version 4: a file is sent streamed from disk, in one request or, above the part size, as a multipart
// upload; each request carries the SHA-256 of its body (signed) and its MD5 (Content-MD5), which the
// store checks on arrival. Network errors and 5xx answers are tried again after a growing wait.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "backup/Comando.h"

namespace velto {

// Where objects go and with which keys; held in memory only, since it carries the secret key.
struct TDestinoS3 {
  std::string url;  // "https://host[:port]"
  std::string regiao;
  std::string bucket;
  std::string chaveAcesso;
  std::string chaveSecreta;
  bool enderecoVirtual = false;  // the bucket in the host name rather than in the path
  bool proxyAtivo = false;
  std::string proxyHostName;
  std::string proxyUserName;
  std::string proxyPassword;
  int proxyPort = 0;
};

inline constexpr std::uint64_t kTamanhoParteS3Padrao = 64ull * 1024 * 1024;
// The longest an upload of one file or a download may take, its tries and waits included.
inline constexpr std::chrono::seconds kLimiteOperacaoS3Padrao{6 * 60 * 60};
// The longest any other operation may take (a listing with all its pages, a query, a deletion): these move a
// few kilobytes.
inline constexpr std::chrono::seconds kLimiteConsultaS3Padrao{120};

struct TAmbienteS3 {
  // A file larger than this goes as a multipart upload in parts of this size (S3's smallest is 5 MiB,
  // but for the last part; its largest count of parts 10000, so the part grows for a very large file).
  std::uint64_t tamanhoParte = kTamanhoParteS3Padrao;
  // Tries of one request before its error counts, and the wait after the first failed one (doubled each time).
  int tentativas = 5;
  std::chrono::milliseconds esperaInicial{1000};
  std::chrono::milliseconds tempoLimiteConexao{10'000};
  // A transfer that moves less than 1 kB/s during this time is ended as a network error.
  std::chrono::seconds tempoLimiteLento{60};
  // The whole time of one operation, its tries and the waits between them included: an upload of a file or
  // a download (limiteOperacao), any other operation (the shorter of both). Past it the operation fails
  // however slowly the store still answers.
  std::chrono::seconds limiteOperacao = kLimiteOperacaoS3Padrao;
  std::chrono::seconds limiteConsulta = kLimiteConsultaS3Padrao;
  // How a wait between tries is spent; empty: the thread sleeps (cut short by the interruption).
  std::function<void(std::chrono::milliseconds)> esperar;
  // A raised interruption ends the exchange under way and the tries left.
  TInterrupcaoPtr interrupcao;
  // Where a multipart upload keeps its id and the parts the store has taken (with their ETags), so that a
  // later try of the same file under the same key, after a restart too, sends only the parts left. Empty:
  // nothing is kept and an upload that fails is aborted on the store.
  std::filesystem::path pastaRetomada;
};

// A refused or failed request, with the store's answer when there was one.
class EErroS3 : public std::runtime_error {
 public:
  EErroS3(const std::string& mensagem, long codigoHttp, std::string codigo)
      : std::runtime_error(mensagem), FCodigoHttp(codigoHttp), FCodigo(std::move(codigo)) {}
  long codigoHttp() const { return FCodigoHttp; }        // 0: no answer
  const std::string& codigo() const { return FCodigo; }  // the store's error code ("AccessDenied"), or empty

 private:
  long FCodigoHttp;
  std::string FCodigo;
};

struct TEnvioS3 {
  bool multipart = false;
  int partes = 1;
  int partesRetomadas = 0;  // parts an earlier, cut-off try had already sent
  std::string versao;       // the version id the store gave the object; empty without versions
};

// An object as a listing of the bucket gives it.
struct TObjetoS3 {
  std::string chave;
  std::uint64_t tamanho = 0;
  std::chrono::system_clock::time_point modificado;
};

// An upload in parts cut off midway, as its state file in TAmbienteS3::pastaRetomada keeps it.
struct TEnvioInterrompidoS3 {
  std::filesystem::path arquivo;  // the state file
  std::string chave;
  std::uint64_t tamanho = 0;  // of the file being sent
  std::string uploadId;
};

// What the store says of an object's current version and its lock.
struct TVersaoS3 {
  std::string versao;                                                // empty on a bucket without versions
  std::optional<std::chrono::system_clock::time_point> bloqueioAte;  // empty: not locked
  std::uint64_t tamanho = 0;
  std::string etag;    // without its quotes: the MD5 of a single-part object, "<md5>-<parts>" of a multipart one
  std::string sha256;  // the x-amz-meta-sha256 it was written with (lower-case hexadecimal), or empty
};

// One entry of the listing of an object's versions, newest first.
struct TVersaoListadaS3 {
  std::string versao;             // "null" for the one written while the bucket kept no versions
  bool marcadorExclusao = false;  // a delete marker, no content
  std::uint64_t tamanho = 0;
  std::chrono::system_clock::time_point modificado;
};

// The bucket's Object Lock and its default retention, when it has one.
struct TBloqueioBucketS3 {
  bool ativo = false;
  std::string modoPadrao;  // "COMPLIANCE", "GOVERNANCE", or empty: no default retention
  int diasPadrao = 0;
  int anosPadrao = 0;
};

// The metadata header of an object written with the SHA-256 of its content.
inline constexpr const char* kMetadadoSha256 = "x-amz-meta-sha256";

class TClienteS3 {
 public:
  explicit TClienteS3(TDestinoS3 destino, TAmbienteS3 ambiente = {});

  // Sends the file as the object `chave`; with `bloqueioAte`, the object is locked in compliance mode until
  // then. Throws EErroS3 (or std::system_error when the file cannot be read); a multipart upload that
  // fails is aborted on the store.
  // With `sha256`, the object carries it as its metadata kMetadadoSha256.
  TEnvioS3 enviarArquivo(const std::filesystem::path& arquivo, const std::string& chave,
                         std::optional<std::chrono::sys_seconds> bloqueioAte = std::nullopt,
                         const std::string& sha256 = "");
  // Writes a small object from memory; returns its version id (empty where the bucket keeps no versions).
  std::string enviarTexto(const std::string& chave, const std::string& conteudo);
  // Writes the object `chave`, of `tamanho` bytes as the store listed it, to the file `destino` (replaced).
  // Throws EErroS3, also when the store sends more or fewer bytes than that.
  void baixarArquivo(const std::string& chave, const std::filesystem::path& destino, std::uint64_t tamanho);
  // Writes the version `versao` of the object (the current one when empty), of `tamanho` bytes as the store
  // gave it, to `destino`, which is taken back to its start when a try begins again. Throws EErroS3 (also
  // when the store sends more or fewer bytes), std::system_error when `destino` fails.
  void baixarArquivo(const std::string& chave, std::ostream& destino, const std::string& versao, std::uint64_t tamanho);
  // Deletes the object (its version `versao`, when given). Throws EErroS3.
  void excluirObjeto(const std::string& chave, const std::string& versao = "");
  // Every object whose key begins with `prefixo`, in the order of their keys. Throws EErroS3, also when the
  // listing does not end (a continuation repeated, more pages or keys than a backup folder's copies make).
  std::vector<TObjetoS3> listarObjetos(const std::string& prefixo);
  // The current version of the object and how long it is locked. Throws EErroS3.
  TVersaoS3 consultarVersao(const std::string& chave, const std::string& versao = "");
  // Every version and delete marker of the object `chave` itself, newest first. Throws EErroS3.
  std::vector<TVersaoListadaS3> listarVersoes(const std::string& chave);
  // The bucket's Object Lock and default retention; throws EErroS3 as bucketComBloqueio.
  TBloqueioBucketS3 consultarBloqueio();
  // Begins a multipart upload of `chave` (locked until `bloqueioAte`, when given) and aborts it at once:
  // proves that these keys may write there, and that the store takes that lock, without leaving an object.
  // Throws EErroS3 with the store's refusal.
  void provarEscrita(const std::string& chave, std::optional<std::chrono::sys_seconds> bloqueioAte);
  // Whether the bucket has Object Lock enabled; throws EErroS3 when the bucket cannot be reached with these
  // keys (unknown keys, no such bucket, no permission).
  bool bucketComBloqueio();

  // The uploads to this bucket cut off midway whose state files lie in TAmbienteS3::pastaRetomada. A state
  // file is read only when it is a regular file of bounded size (opened without blocking); anything else
  // there is passed over.
  std::vector<TEnvioInterrompidoS3> enviosInterrompidos() const;
  // Aborts the upload on the store (one the store no longer knows counts as aborted) and removes its state
  // file. Throws EErroS3 when the store refuses or cannot be reached; the state file then stays.
  void descartarEnvioInterrompido(const TEnvioInterrompidoS3& envio);

  // The URL of an object of the bucket as this client addresses it (key segments percent-encoded).
  std::string urlObjeto(const std::string& chave) const;

 private:
  struct TRequisicao;
  struct TResposta;
  // The time limit of the operation under way (see TAmbienteS3::limiteOperacao).
  struct TPrazo {
    std::chrono::steady_clock::time_point ate;
    std::chrono::seconds limite{0};
    bool configurado = false;  // the limit is limiteOperacao (the configuration's), not the built-in one
  };
  // Spans one operation: sets its limit unless an operation that encloses it has one already; `propria`
  // gives it one of its own even then (the abort of an upload that ran out of time).
  class TOperacao {
   public:
    TOperacao(TClienteS3& cliente, bool transferencia, bool propria = false);
    ~TOperacao();
    TOperacao(const TOperacao&) = delete;
    TOperacao& operator=(const TOperacao&) = delete;

   private:
    TClienteS3& FCliente;
    std::optional<TPrazo> FAnterior;
  };
  [[noreturn]] void recusarPorTempo() const;
  TResposta executar(const TRequisicao& requisicao);
  TResposta tentar(const TRequisicao& requisicao);
  void esperar(std::chrono::milliseconds tempo) const;
  // The version id the store gave the object (empty without versions).
  std::string enviarParteUnica(const std::filesystem::path& arquivo, std::uint64_t tamanho, const std::string& chave,
                               const std::vector<std::string>& cabecalhosExtras);
  TEnvioS3 enviarMultipart(const std::filesystem::path& arquivo, std::uint64_t tamanho, const std::string& chave,
                           const std::vector<std::string>& cabecalhosExtras, bool retomar = true);
  // After a failed multipart upload: the upload and its state kept for the next try when the failure allows
  // one and a state file is kept, else both dropped (the upload aborted on the store).
  void descartarMultipart(const std::filesystem::path& arquivoEstado, const std::string& chave,
                          const std::string& uploadId, const std::exception_ptr& erro) noexcept;

  TDestinoS3 FDestino;
  TAmbienteS3 FAmbiente;
  std::optional<TPrazo> FPrazo;
};

// "2026-12-24T02:00:00Z": an instant in UTC as the store's headers write it.
std::string instanteIsoUtc(std::chrono::system_clock::time_point quando);
// The same of a second that a time_point of nanoseconds cannot hold (after 2262).
std::string instanteIsoUtc(std::chrono::sys_seconds quando);

// The name of the file in TAmbienteS3::pastaRetomada that holds the unfinished upload of `chave` to `bucket`.
std::string nomeArquivoRetomada(const std::string& bucket, const std::string& chave);

// "<prefixo>/<cnpj>/<nome>", without empty segments or doubled slashes; the CNPJ by its digits only, so
// that "12.345.678/0001-90" and "12345678000190" name the same folder.
std::string chaveObjetoCopia(const std::string& prefixo, const std::string& cnpj, const std::string& nome);

}  // namespace velto
