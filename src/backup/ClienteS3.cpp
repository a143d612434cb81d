/*
 * Talks to an S3-compatible object store through libcurl: each public operation opens a TOperacao
 * that puts a deadline on the client, builds a TRequisicao and hands it to executar. executar
 * repeats tentar, with doubling waits, until an answer below 500 arrives, the tries run out, the
 * deadline passes or the service is interrupted. tentar sets up a fresh curl handle with SigV4
 * signing, a body reader and response callbacks. Files larger than one part are sent in parts, and
 * a state file in pastaRetomada records the upload id and ETags after each part so that a later
 * call can resume. Answers are read with plain text searches, not an XML parser.
 */
#include "backup/ClienteS3.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "backup/AddLogBackup.h"
#include "backup/Resumos.h"
#include "config/TextoUtil.h"
#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "util/ArquivoAtomico.h"
#include "util/Formato.h"
#include "util/Texto.h"

namespace velto {

namespace fs = std::filesystem;

namespace {

// Deleter for TCurl, so that the handle is freed on every exit from tentar, thrown exceptions
// included.
struct TLiberaCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// Deleter for TLista, so that the header list is freed when tentar leaves, whatever the path.
struct TLiberaLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using TCurl = std::unique_ptr<CURL, TLiberaCurl>;
using TLista = std::unique_ptr<curl_slist, TLiberaLista>;

// The largest answer body kept in memory: the store's answers are a few hundred bytes, a listing's page of a
// thousand keys a few hundred kilobytes. A larger one is refused, not read on.
constexpr std::size_t kMaximoCorpoResposta = 4 * 1024 * 1024;
// A listing ends with an error beyond these: the copies of a backup folder are a few dozen objects, a page
// of S3's holds up to a thousand.
constexpr int kMaximoPaginasListagem = 1000;
// Counted across all pages; listarObjetos throws once the vector holds one more than this.
constexpr std::size_t kMaximoObjetosListagem = 100'000;
// A store on this machine is reached directly, never through the proxy, which is for the way out. libcurl
// matches "localhost" with its subdomains and the addresses by their bits ("::1/128" it fails to match).
constexpr const char* kSemProxy = "localhost,127.0.0.0/8,::1";
// S3's largest count of parts of one upload.
constexpr std::uint64_t kMaximoPartes = 10000;
// The hash of an empty body.
const std::string kSha256Vazio = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The bytes that codificarUri copies unchanged: ASCII letters, digits and "-", "_", ".", "~".
bool naoReservado(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Percent-encoding as the signature's canonical form wants it: every byte but the unreserved ones (and
// "/" where `manterBarra`), upper-case hexadecimal.
std::string codificarUri(std::string_view s, bool manterBarra) {
  // Indexed by a half-byte: a space (0x20) becomes "%20"; the UTF-8 bytes C3 A9 of "é" become
  // "%C3%A9".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string saida;
  // Works byte by byte, so a multi-byte UTF-8 character gives one escape per byte.
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    // With manterBarra, "a/b c" gives "a/b%20c"; without it, "a%2Fb%20c". Keys keep their slashes;
    // query values and bucket names do not.
    if (naoReservado(c) || (manterBarra && c == '/')) {
      saida += ch;
    } else {
      saida += '%';
      saida += kHex[c >> 4];
      saida += kHex[c & 0x0F];
    }
  }
  return saida;
}

// The text of the first element `nome` of a small XML answer, or empty.
std::string elementoXml(const std::string& xml, const std::string& nome) {
  // A plain search for the first "<nome>" and the next "</nome>" after it: attributes, namespaces
  // and nesting of the same name are not handled. It is used both on whole answers and on slices
  // already cut out of them.
  const std::string abre = "<" + nome + ">";
  const std::size_t i = xml.find(abre);
  // A missing opening or closing tag gives the same empty text as an empty element, so callers
  // cannot tell them apart.
  if (i == std::string::npos) return "";
  const std::size_t inicio = i + abre.size();
  const std::size_t fim = xml.find("</" + nome + ">", inicio);
  if (fim == std::string::npos) return "";
  return xml.substr(inicio, fim - inicio);
}

// The instant of "2026-12-24T02:00:00Z" or "2026-12-24T02:00:00.123Z"; empty when it is no such text.
std::optional<std::chrono::system_clock::time_point> lerDataIso(const std::string& texto) {
  const std::optional<texto::TDataHoraIso> campos = texto::camposDataHoraIso(texto);
  // Text that camposDataHoraIso does not accept gives no instant, and callers then fall back to
  // the clock's epoch.
  if (!campos) return std::nullopt;
  // Beyond what the clock's nanoseconds hold (a lock of centuries): as far as it goes.
  if (campos->data.year() >= std::chrono::year(2262)) return std::chrono::system_clock::time_point::max();
  // Listings give milliseconds, which order objects written in the same second.
  std::chrono::milliseconds fracao{0};
  // What follows the seconds: the fraction, if any, and the zone letter.
  const std::string_view resto = campos->resto;
  // A lone "." or ".Z" gives no digit and no fraction; "Z" alone leaves resto too short to enter.
  if (resto.size() > 1 && resto[0] == '.') {
    int casas = 0;
    // Reads at most three digits: ".123456Z" gives 123 ms and the rest is ignored.
    for (std::size_t i = 1; i < resto.size() && casas < 3 && resto[i] >= '0' && resto[i] <= '9'; ++i, ++casas)
      fracao = fracao * 10 + std::chrono::milliseconds(resto[i] - '0');
    // Scales a short fraction to milliseconds: ".5Z" reads one digit, 5, then multiplies by 10
    // twice, giving 500 ms.
    for (; casas < 3; ++casas) fracao *= 10;
  }
  // The day's start, plus the time of day, plus the fraction, as a point on the system clock.
  return std::chrono::sys_days(campos->data) + campos->hora + fracao;
}

// The text of an XML element's content: the five entities of XML replaced.
std::string textoXml(std::string_view xml) {
  std::string saida;
  // Applied after elementoXml has cut out the element, so keys and tokens with "&" or "<" come out
  // as they were stored.
  for (std::size_t i = 0; i < xml.size(); ++i) {
    if (xml[i] == '&') {
      static constexpr std::pair<std::string_view, char> kEntidades[] = {
          {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
      bool achou = false;
      for (const auto& [entidade, caractere] : kEntidades) {
        // Compares the text at the "&" with each entity; a numeric reference or any other "&"
        // sequence matches none and is copied as it stands.
        if (xml.substr(i, entidade.size()) == entidade) {
          saida += caractere;
          // Skips the rest of the entity; the loop's own ++i steps past its last character.
          i += entidade.size() - 1;
          achou = true;
          break;
        }
      }
      if (achou) continue;
    }
    saida += xml[i];
  }
  return saida;
}

// What the store's error code means, for the log.
std::string explicarCodigo(const std::string& codigo, const std::string& bucket) {
  // Unknown codes give an empty text, and recusar then uses the answer's own Message instead.
  if (codigo == "InvalidAccessKeyId") return "a chave de acesso não é conhecida pelo armazenamento";
  if (codigo == "SignatureDoesNotMatch") return "a chave secreta não confere com a chave de acesso";
  if (codigo == "AccessDenied") return "as chaves não têm permissão para esta operação";
  if (codigo == "NoSuchBucket") return "o bucket \"" + bucket + "\" não existe";
  if (codigo == "NoSuchKey") return "o objeto não existe";
  if (codigo == "InvalidBucketName") return "nome de bucket inválido: \"" + bucket + "\"";
  if (codigo == "ObjectLockConfigurationNotFoundError") return "o bucket não tem Object Lock";
  if (codigo == "BadDigest" || codigo == "InvalidDigest") return "o conteúdo chegou diferente do enviado";
  return "";
}

// Where a request's body comes from: a range of a file, or a text.
struct TCorpo {
  // Opened by tentar on every try, so that a retried request reads its range from the beginning.
  std::ifstream arquivo;
  // Not owned: points into TRequisicao::texto, which outlives the transfer because executar holds
  // the request.
  const std::string* texto = nullptr;
  // Offset in the file where the range begins; reposicionarCorpo adds it to positions that libcurl
  // gives relative to the body.
  std::uint64_t inicio = 0;
  // Bytes of the body in all; for a text, the text's size.
  std::uint64_t tamanho = 0;
  // Bytes handed to libcurl so far; it never exceeds tamanho, so tamanho - lido cannot wrap.
  std::uint64_t lido = 0;
};

// libcurl's read callback: copies up to tamanho * quantos bytes from the text or the file.
// Returning 0 once lido reaches tamanho ends the body.
size_t lerCorpo(char* destino, size_t tamanho, size_t quantos, void* dados) {
  auto& corpo = *static_cast<TCorpo*>(dados);
  const std::uint64_t falta = corpo.tamanho - corpo.lido;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(falta, tamanho * quantos));
  if (n == 0) return 0;
  if (corpo.texto) {
    std::copy_n(corpo.texto->data() + corpo.lido, n, destino);
  } else {
    corpo.arquivo.read(destino, static_cast<std::streamsize>(n));
    // A short read means the file changed or failed; the abort makes curl_easy_perform fail, and
    // tentar reports it as a read failure, not as a network one.
    if (static_cast<std::size_t>(corpo.arquivo.gcount()) != n) return CURL_READFUNC_ABORT;
  }
  corpo.lido += n;
  return n;
}

// libcurl's seek callback, used when it must send the body again; only absolute positions inside
// the body are accepted. Rewinding a part that begins at 8 MiB to 0 seeks the file to 8 MiB.
int reposicionarCorpo(void* dados, curl_off_t posicao, int origem) {
  auto& corpo = *static_cast<TCorpo*>(dados);
  if (origem != SEEK_SET || posicao < 0 || static_cast<std::uint64_t>(posicao) > corpo.tamanho)
    return CURL_SEEKFUNC_CANTSEEK;
  corpo.lido = static_cast<std::uint64_t>(posicao);
  if (!corpo.texto) {
    // A read that reached the end leaves eof set, and seekg would fail until the flags are
    // cleared.
    corpo.arquivo.clear();
    corpo.arquivo.seekg(static_cast<std::streamoff>(corpo.inicio + corpo.lido));
    if (!corpo.arquivo) return CURL_SEEKFUNC_FAIL;
  }
  return CURL_SEEKFUNC_OK;
}

// Where the answer's body goes: a file up to the object's size, or memory up to a bound.
struct TSaida {
  // Not owned: the stream of a download, or null when the body stays in memory.
  std::ostream* arquivo = nullptr;
  // The exact size the object must have; bytes beyond it end the transfer.
  std::uint64_t maximoArquivo = 0;
  // Bytes written to the stream in this try; tentar compares it with maximoArquivo at the end.
  std::uint64_t gravados = 0;
  // An error answer's body during a download, or any other answer's body, up to
  // kMaximoCorpoResposta.
  std::string texto;
  bool gravarArquivo = false;  // only a 2xx answer goes to the file
  bool excedeu = false;        // the answer was longer than its bound; the transfer was ended
};

// libcurl's write callback. Returning a count other than n makes curl_easy_perform fail with
// CURLE_WRITE_ERROR, which tentar tells apart by excedeu.
size_t receberCorpo(char* dados, size_t tamanho, size_t quantos, void* saida) {
  auto& s = *static_cast<TSaida*>(saida);
  const size_t n = tamanho * quantos;
  // Only the body of a 2xx answer reaches the stream; a 404's XML goes to texto, where recusar can
  // read its code.
  if (s.gravarArquivo && s.arquivo) {
    // Written as a subtraction so that the sum cannot overflow: with a limit of 100, 90 written
    // and 16 arriving, 16 > 10 stops the transfer.
    if (n > s.maximoArquivo - s.gravados) {
      s.excedeu = true;
      return 0;
    }
    s.arquivo->write(dados, static_cast<std::streamsize>(n));
    s.gravados += n;
    // A failed stream returns 0 without excedeu, so tentar reports it with libcurl's text as a
    // network failure, and the next try's seekp check then throws.
    return *s.arquivo ? n : 0;
  }
  // The same overflow-free bound for answers kept in memory.
  if (n > kMaximoCorpoResposta - s.texto.size()) {
    s.excedeu = true;
    return 0;
  }
  s.texto.append(dados, n);
  return n;
}

// Filled by receberCabecalho while the answer arrives; tentar moves the values into TResposta.
struct TCabecalhosResposta {
  CURL* curl = nullptr;
  std::string etag;
  std::string versao;
  std::string bloqueioAte;
  std::uint64_t tamanho = 0;
  // Lets the header callback switch the body's destination as each status line arrives.
  TSaida* saida = nullptr;
  std::string sha256;
};

// libcurl's header callback, called once per header line, the status line and the closing blank
// line included. Returning n keeps the transfer going.
size_t receberCabecalho(char* dados, size_t tamanho, size_t quantos, void* p) {
  auto& h = *static_cast<TCabecalhosResposta*>(p);
  const size_t n = tamanho * quantos;
  std::string_view linha(dados, n);
  // Every status line, an interim 100 Continue's included, sets the switch again, so only the
  // final answer decides. "HTTP/1.1 200 OK" has '2' after its first space; "HTTP/2 404" does not.
  if (linha.rfind("HTTP/", 0) == 0) {
    // A new answer (after a 100 Continue): its body goes to the file only when it is a success.
    const std::size_t espaco = linha.find(' ');
    const bool sucesso = espaco != std::string_view::npos && linha.size() > espaco + 1 && linha[espaco + 1] == '2';
    if (h.saida) h.saida->gravarArquivo = sucesso;
    return n;
  }
  // The blank line that ends the headers, and any line without a colon, are skipped.
  const std::size_t doisPontos = linha.find(':');
  if (doisPontos == std::string_view::npos) return n;
  // Header names are compared in lower case, since HTTP does not distinguish their case.
  const std::string nome = texto::minusculasAscii(linha.substr(0, doisPontos));
  if (nome == "etag") h.etag = std::string(texto::trim(linha.substr(doisPontos + 1)));
  if (nome == "x-amz-version-id") h.versao = std::string(texto::trim(linha.substr(doisPontos + 1)));
  // A value that is not a number gives 0.
  if (nome == "content-length")
    h.tamanho = std::strtoull(std::string(texto::trim(linha.substr(doisPontos + 1))).c_str(), nullptr, 10);
  if (nome == "x-amz-object-lock-retain-until-date")
    h.bloqueioAte = std::string(texto::trim(linha.substr(doisPontos + 1)));
  // nome is lower-cased, so this matches only when kMetadadoSha256 is spelled in lower case; the
  // value is lower-cased so that hexadecimal digests compare whatever case the store used.
  if (nome == kMetadadoSha256) h.sha256 = texto::minusculasAscii(texto::trim(linha.substr(doisPontos + 1)));
  return n;
}

// libcurl's progress callback: a nonzero result aborts the transfer with
// CURLE_ABORTED_BY_CALLBACK, which tentar checks against the interruption to tell it from a failed
// read of the body.
int verificarInterrupcao(void* interrupcao, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return interrupcao && static_cast<const TInterrupcao*>(interrupcao)->interrompida() ? 1 : 0;
}

// A failure in which no answer came back; executar catches it and tries again, and turns it into
// EErroS3 once the tries run out.
class TFalhaRede : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failed setopt is not retried: EErroS3 is not caught by executar's handler for TFalhaRede, so
// it leaves at once with code 0.
void verificar(CURLcode rc) {
  if (rc != CURLE_OK) throw EErroS3(std::string("falha ao preparar a requisição: ") + curl_easy_strerror(rc), 0, "");
}

}  // namespace

struct TClienteS3::TRequisicao {
  // HEAD, PUT and POST get libcurl's own options; any other method, such as DELETE, is sent as a
  // custom request.
  std::string metodo;                   // GET, PUT, POST, DELETE, HEAD
  std::string chave;                    // empty: the bucket itself
  // Must already be in canonical form, since the signature is computed over it exactly as given.
  std::string consulta;                 // canonical: sorted, encoded
  // Whole "name: value" lines, added to the request as they are.
  std::vector<std::string> cabecalhos;  // lower-case names: each is signed as given
  // The body: a range of a file, or a text.
  const fs::path* arquivo = nullptr;
  std::uint64_t inicio = 0;
  std::uint64_t tamanho = 0;
  // Used only when arquivo is null; an empty text means no body.
  std::string texto;
  // A successful answer's body goes to this stream instead of memory; it must have this many bytes.
  std::ostream* destino = nullptr;
  // The download's exact expected size; any other count in a 2xx answer is an error.
  std::uint64_t tamanhoDestino = 0;
};

struct TClienteS3::TResposta {
  // The final HTTP status; executar returns only those below 500.
  long codigoHttp = 0;
  std::string corpo;
  std::string etag;
  std::string versao;
  std::string bloqueioAte;
  // The content-length header, read by consultarVersao from a HEAD answer.
  std::uint64_t tamanho = 0;
  std::string sha256;
};

// Normalizes the settings once, so later code can rely on at least one try, a region to sign with
// and a URL without a trailing "/"; a URL ending in "//" loses both slashes.
TClienteS3::TClienteS3(TDestinoS3 destino, TAmbienteS3 ambiente)
    : FDestino(std::move(destino)), FAmbiente(std::move(ambiente)) {
  if (FAmbiente.tentativas < 1) FAmbiente.tentativas = 1;
  if (texto::vazio(FDestino.regiao)) FDestino.regiao = "us-east-1";
  while (!FDestino.url.empty() && FDestino.url.back() == '/') FDestino.url.pop_back();
}

// Path style gives base + "/bucket/key"; the virtual style puts the bucket in front of the host
// and the key right after "/". A key "dir/x y" in bucket "b" gives "/b/dir/x%20y" or "b." before
// the host and "/dir/x%20y".
std::string TClienteS3::urlObjeto(const std::string& chave) const {
  std::string base = FDestino.url;
  std::string caminho;
  if (FDestino.enderecoVirtual) {
    const std::size_t esquema = base.find("://");
    // Without "://", the bucket goes at the very start of the URL.
    const std::size_t inicioHost = esquema == std::string::npos ? 0 : esquema + 3;
    base.insert(inicioHost, FDestino.bucket + ".");
    caminho = "/";
  } else {
    // The bucket alone, for requests on the bucket itself, gets no trailing "/".
    caminho = "/" + codificarUri(FDestino.bucket, false) + (chave.empty() ? "" : "/");
  }
  return base + caminho + codificarUri(chave, true);
}

// Sets the client's deadline for one public operation and restores the earlier one when it ends.
// Without `propria`, an operation started inside another keeps the outer deadline; with it, it
// gets a fresh one.
TClienteS3::TOperacao::TOperacao(TClienteS3& cliente, bool transferencia, bool propria)
    : FCliente(cliente), FAnterior(cliente.FPrazo) {
  if (FAnterior && !propria) return;
  const TAmbienteS3& a = FCliente.FAmbiente;
  TPrazo prazo;
  // Transfers use limiteOperacao; queries use limiteConsulta when it is smaller. With 3600 s and
  // 30 s, a transfer gets 3600 s and a query 30 s; a setting of 0 still gives 1 s.
  prazo.limite = std::max(std::chrono::seconds(1), a.limiteOperacao);
  prazo.configurado = true;
  if (!transferencia && a.limiteConsulta < prazo.limite) {
    prazo.limite = std::max(std::chrono::seconds(1), a.limiteConsulta);
    // The message of recusarPorTempo names the limiteOperacaoSegundos setting only when that limit
    // was the one applied.
    prazo.configurado = false;
  }
  prazo.ate = std::chrono::steady_clock::now() + prazo.limite;
  FCliente.FPrazo = prazo;
}

// Restoring, rather than clearing, keeps an outer operation's deadline after a nested `propria`
// one ends.
TClienteS3::TOperacao::~TOperacao() { FCliente.FPrazo = FAnterior; }

// Reports the limit in whole seconds, 0 when no deadline is set.
void TClienteS3::recusarPorTempo() const {
  const auto limite = FPrazo ? FPrazo->limite.count() : 0;
  throw EErroS3("o armazenamento não concluiu a operação em " + std::to_string(limite) + " s" +
                    (FPrazo && FPrazo->configurado ? " (limiteOperacaoSegundos)" : ""),
                0, "");
}

// An injected waiter, such as a test's, replaces the sleep. Otherwise the client sleeps in steps
// of at most 100 ms, checking the interruption, so a stopping service is not held for a whole
// backoff.
void TClienteS3::esperar(std::chrono::milliseconds tempo) const {
  if (FAmbiente.esperar) {
    FAmbiente.esperar(tempo);
    return;
  }
  const auto fim = std::chrono::steady_clock::now() + tempo;
  while (std::chrono::steady_clock::now() < fim) {
    if (FAmbiente.interrupcao && FAmbiente.interrupcao->interrompida()) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(100),
                                                                              fim - std::chrono::steady_clock::now()));
  }
}

// Tries the request until an answer below 500 comes back; 5xx answers and network failures are
// retried, with waits starting at esperaInicial and doubling. With 1 s and four tries, the waits
// are 1, 2 and 4 s, and the fourth failure throws.
TClienteS3::TResposta TClienteS3::executar(const TRequisicao& requisicao) {
  std::chrono::milliseconds espera = FAmbiente.esperaInicial;
  const auto semTempo = [this] { return FPrazo && std::chrono::steady_clock::now() >= FPrazo->ate; };
  for (int tentativa = 1;; ++tentativa) {
    // Checked before each try, so no request starts after the deadline.
    if (semTempo()) recusarPorTempo();
    std::string motivo;
    long codigo = 0;
    try {
      TResposta r = tentar(requisicao);
      // Answers below 500, 4xx included, go back to the caller, which decides whether they are
      // refusals.
      if (r.codigoHttp < 500) return r;
      codigo = r.codigoHttp;
      const std::string codigoS3 = elementoXml(r.corpo, "Code");
      motivo = "HTTP " + std::to_string(r.codigoHttp) + (codigoS3.empty() ? "" : " " + codigoS3);
      // The last 5xx throws with its HTTP code, which retomavel counts as resumable.
      if (tentativa >= FAmbiente.tentativas)
        throw EErroS3("o armazenamento falhou (" + motivo + ") em " + std::to_string(tentativa) + " tentativa(s)",
                      codigo, codigoS3);
    } catch (const TFalhaRede& e) {
      motivo = e.what();
      // A network failure caused by CURLOPT_TIMEOUT reaching the deadline is reported as the
      // operation running out of time.
      if (semTempo()) recusarPorTempo();
      if (tentativa >= FAmbiente.tentativas)
        throw EErroS3("sem resposta do armazenamento em " + std::to_string(tentativa) + " tentativa(s): " + motivo, 0,
                      "");
    }
    // An interruption during the try or the wait stops the retries.
    if (FAmbiente.interrupcao && FAmbiente.interrupcao->interrompida())
      throw EErroS3("envio interrompido pela parada do serviço", 0, "");
    if (FPrazo) {
      // Rounded up, so a remainder of 0.4 ms still waits 1 ms; a remainder that is already zero or
      // negative ends the operation.
      const auto resta = std::chrono::ceil<std::chrono::milliseconds>(FPrazo->ate - std::chrono::steady_clock::now());
      if (resta <= std::chrono::milliseconds::zero()) recusarPorTempo();
      esperar(std::min(espera, resta));
    } else {
      esperar(espera);
    }
    espera *= 2;
  }
}

// One attempt with a fresh handle: nothing is carried from one try to the next except the request
// itself.
TClienteS3::TResposta TClienteS3::tentar(const TRequisicao& requisicao) {
  TAddLogBackup::inicializarHttp();
  TCurl curl(curl_easy_init());
  if (!curl) throw TFalhaRede("sem memória para a requisição");
  CURL* c = curl.get();

  TCorpo corpo;
  // An empty text counts as no body, so an empty enviarTexto is signed with the empty body's hash.
  const bool temCorpo = requisicao.arquivo != nullptr || !requisicao.texto.empty();
  if (requisicao.arquivo) {
    // A missing or unreadable file is a system_error, which executar does not retry.
    corpo.arquivo.open(*requisicao.arquivo, std::ios::binary);
    if (!corpo.arquivo)
      throw std::system_error(std::make_error_code(std::errc::io_error), "não foi possível ler o arquivo");
    corpo.arquivo.seekg(static_cast<std::streamoff>(requisicao.inicio));
    corpo.inicio = requisicao.inicio;
    corpo.tamanho = requisicao.tamanho;
  } else {
    corpo.texto = &requisicao.texto;
    corpo.tamanho = requisicao.texto.size();
  }

  std::string url = urlObjeto(requisicao.chave);
  if (!requisicao.consulta.empty()) url += "?" + requisicao.consulta;
  verificar(curl_easy_setopt(c, CURLOPT_URL, url.c_str()));
  // Only HTTP and HTTPS transfers are allowed for this handle, whatever scheme the URL has.
  verificar(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  // libcurl computes the SigV4 signature from this provider string, the region and the keys given
  // as user name and password.
  const std::string assinatura = "aws:amz:" + FDestino.regiao + ":s3";
  verificar(curl_easy_setopt(c, CURLOPT_AWS_SIGV4, assinatura.c_str()));
  verificar(curl_easy_setopt(c, CURLOPT_USERNAME, FDestino.chaveAcesso.c_str()));
  verificar(curl_easy_setopt(c, CURLOPT_PASSWORD, FDestino.chaveSecreta.c_str()));

  // PUT and POST declare the body's size up front; HEAD asks for no body; GET is libcurl's
  // default.
  if (requisicao.metodo == "PUT") {
    verificar(curl_easy_setopt(c, CURLOPT_UPLOAD, 1L));
    verificar(curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(corpo.tamanho)));
  } else if (requisicao.metodo == "POST") {
    verificar(curl_easy_setopt(c, CURLOPT_POST, 1L));
    verificar(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(corpo.tamanho)));
  } else if (requisicao.metodo == "HEAD") {
    verificar(curl_easy_setopt(c, CURLOPT_NOBODY, 1L));
  } else if (requisicao.metodo != "GET") {
    verificar(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, requisicao.metodo.c_str()));
  }
  // Only these methods read the body; for the others, corpo is prepared but never read.
  if (requisicao.metodo == "PUT" || requisicao.metodo == "POST") {
    verificar(curl_easy_setopt(c, CURLOPT_READFUNCTION, &lerCorpo));
    verificar(curl_easy_setopt(c, CURLOPT_READDATA, &corpo));
    verificar(curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &reposicionarCorpo));
    verificar(curl_easy_setopt(c, CURLOPT_SEEKDATA, &corpo));
  }

  // Every header given here is signed; libcurl signs the host and the date itself.
  TLista cabecalhos;
  // curl_slist_append returns the list's head, or null and leaves the list as it was. The old head
  // is released before reset, so the nodes that the new head still links to are not freed.
  const auto adicionar = [&](const std::string& linha) {
    curl_slist* nova = curl_slist_append(cabecalhos.get(), linha.c_str());
    if (!nova) throw TFalhaRede("sem memória para a requisição");
    cabecalhos.release();
    cabecalhos.reset(nova);
  };
  for (const std::string& h : requisicao.cabecalhos) adicionar(h);
  // The signature covers the body's hash: the empty body's for no body, the real SHA-256 and MD5
  // for a text. File bodies get UNSIGNED-PAYLOAD and their MD5 from the caller instead.
  if (!temCorpo) {
    adicionar("x-amz-content-sha256: " + kSha256Vazio);
  } else if (!requisicao.arquivo) {
    adicionar("x-amz-content-sha256: " + sha256Hex(requisicao.texto));
    TResumoMd5 md5;
    md5.atualizar(requisicao.texto);
    const auto r = md5.finalizar();
    adicionar("content-md5: " +
              texto::codificarBase64(std::string_view(reinterpret_cast<const char*>(r.data()), r.size())));
  }
  // POST's default content type would be a form's; the store takes the body as it is.
  if (requisicao.metodo == "POST") adicionar("content-type: application/xml");
  verificar(curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos.get()));

  // The proxy uses basic authentication, and addresses in kSemProxy bypass it.
  if (FDestino.proxyAtivo) {
    verificar(curl_easy_setopt(c, CURLOPT_PROXY, FDestino.proxyHostName.c_str()));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(FDestino.proxyPort)));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, FDestino.proxyUserName.c_str()));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, FDestino.proxyPassword.c_str()));
    verificar(curl_easy_setopt(c, CURLOPT_NOPROXY, kSemProxy));
  } else {
    // An empty proxy string makes libcurl use no proxy, even one named in the environment.
    verificar(curl_easy_setopt(c, CURLOPT_PROXY, ""));
  }

  TSaida saida;
  saida.arquivo = requisicao.destino;
  saida.maximoArquivo = requisicao.tamanhoDestino;
  // The stream is rewound before each try; a stream already in a failed state throws here instead
  // of being retried.
  if (requisicao.destino) {
    // A try after one cut off midway writes the file again from its start.
    requisicao.destino->seekp(0);
    if (!*requisicao.destino)
      throw std::system_error(std::make_error_code(std::errc::io_error), "falha ao gravar o arquivo");
  }
  // Fields in declaration order: handle, etag, version, lock date, size, body output, SHA-256.
  TCabecalhosResposta cabecalhosResposta{c, "", "", "", 0, &saida, ""};
  verificar(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &receberCorpo));
  verificar(curl_easy_setopt(c, CURLOPT_WRITEDATA, &saida));
  verificar(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &receberCabecalho));
  verificar(curl_easy_setopt(c, CURLOPT_HEADERDATA, &cabecalhosResposta));
  // Keeps libcurl from using signals for its timeouts, which a multithreaded program cannot have.
  verificar(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  verificar(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(FAmbiente.tempoLimiteConexao.count())));
  // Under 1024 bytes per second for tempoLimiteLento seconds fails the try as a network failure,
  // which is then retried.
  verificar(curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L));
  verificar(curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(FAmbiente.tempoLimiteLento.count())));
  if (FPrazo) {
    // The request ends with the operation's time, however slowly the store goes on answering.
    const auto resta = std::chrono::ceil<std::chrono::milliseconds>(FPrazo->ate - std::chrono::steady_clock::now());
    // At least 1 ms, since a zero CURLOPT_TIMEOUT_MS would mean no time limit at all.
    verificar(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, resta.count()))));
  }
  // libcurl writes its detailed message here; it is read only when the transfer fails.
  char erro[CURL_ERROR_SIZE] = "";
  verificar(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, erro));
  // The progress callback runs only with CURLOPT_NOPROGRESS off, so both are set only when there
  // is an interruption to watch.
  if (FAmbiente.interrupcao) {
    verificar(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &verificarInterrupcao));
    verificar(curl_easy_setopt(c, CURLOPT_XFERINFODATA, FAmbiente.interrupcao.get()));
    verificar(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
  }

  // Failures are told apart in order: interruption, an answer too long, a failed read of the body,
  // then everything else as a network failure that executar retries.
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_ABORTED_BY_CALLBACK && FAmbiente.interrupcao && FAmbiente.interrupcao->interrompida())
    throw EErroS3("envio interrompido pela parada do serviço", 0, "");
  if (rc == CURLE_WRITE_ERROR && saida.excedeu) {
    // A 2xx body going to the stream overran the object's expected size; otherwise it is the
    // in-memory bound.
    if (saida.gravarArquivo && saida.arquivo)
      throw EErroS3("o armazenamento enviou mais que os " + std::to_string(saida.maximoArquivo) + " bytes do objeto", 0,
                    "");
    throw EErroS3(
        "o armazenamento respondeu com mais de " + std::to_string(kMaximoCorpoResposta / (1024 * 1024)) + " MiB", 0,
        "");
  }
  if (rc == CURLE_READ_ERROR || rc == CURLE_ABORTED_BY_CALLBACK)
    throw std::system_error(std::make_error_code(std::errc::io_error), "falha ao ler o arquivo enviado");
  if (rc != CURLE_OK) throw TFalhaRede(erro[0] ? std::string(erro) : std::string(curl_easy_strerror(rc)));
  TResposta r;
  // The code of the final answer, after any interim 100 Continue.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.codigoHttp);
  // A download that ended early throws EErroS3 with code 0, which executar does not retry: 600 of
  // 1000 bytes gives "enviou 600 dos 1000".
  if (requisicao.destino && r.codigoHttp / 100 == 2 && saida.gravados != saida.maximoArquivo)
    throw EErroS3("o armazenamento enviou " + std::to_string(saida.gravados) + " dos " +
                      std::to_string(saida.maximoArquivo) + " bytes do objeto",
                  0, "");
  r.corpo = std::move(saida.texto);
  r.etag = std::move(cabecalhosResposta.etag);
  r.versao = std::move(cabecalhosResposta.versao);
  r.bloqueioAte = std::move(cabecalhosResposta.bloqueioAte);
  r.tamanho = cabecalhosResposta.tamanho;
  r.sha256 = std::move(cabecalhosResposta.sha256);
  return r;
}

namespace {

// The error of an answer that is no success, in words for the log.
[[noreturn]] void recusar(const std::string& operacao, long codigoHttp, const std::string& corpo,
                          const std::string& bucket) {
  // When a body has no Code, as a HEAD answer does, 404 and 403 are given a code from their
  // status. A 403 with no body reads: "... (HTTP 403 AccessDenied): as chaves não têm permissão
  // ...".
  std::string codigo = elementoXml(corpo, "Code");
  if (codigo.empty() && codigoHttp == 404) codigo = "NoSuchBucket";
  if (codigo.empty() && codigoHttp == 403) codigo = "AccessDenied";
  const std::string mensagem = elementoXml(corpo, "Message");
  const std::string explicacao = explicarCodigo(codigo, bucket);
  std::string texto = operacao + " recusado pelo armazenamento (HTTP " + std::to_string(codigoHttp) +
                      (codigo.empty() ? "" : " " + codigo) + ")";
  // Uses the local explanation when there is one, and the store's own Message otherwise.
  if (!explicacao.empty()) texto += ": " + explicacao;
  else if (!mensagem.empty()) texto += ": " + mensagem;
  throw EErroS3(texto, codigoHttp, codigo);
}

// The 16 bytes of an MD5 digest in Base64, as the content-md5 header takes it.
std::string base64Md5(const std::array<std::uint8_t, 16>& r) {
  return texto::codificarBase64(std::string_view(reinterpret_cast<const char*>(r.data()), r.size()));
}

// The MD5 of a range of a file, read in blocks.
std::string md5DoTrecho(const fs::path& arquivo, std::uint64_t inicio, std::uint64_t tamanho) {
  // Reads the range in 1 MiB blocks; a size of 0 reads nothing and gives the MD5 of an empty body.
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw std::system_error(std::make_error_code(std::errc::io_error), "não foi possível ler o arquivo");
  in.seekg(static_cast<std::streamoff>(inicio));
  TResumoMd5 md5;
  std::vector<char> buffer(1024 * 1024);
  std::uint64_t falta = tamanho;
  while (falta > 0) {
    const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(falta, buffer.size()));
    in.read(buffer.data(), n);
    // A short read means the file is shorter than the range; the part is then not sent at all.
    if (in.gcount() != n) throw std::system_error(std::make_error_code(std::errc::io_error), "falha ao ler o arquivo");
    md5.atualizar(buffer.data(), static_cast<std::size_t>(n));
    falta -= static_cast<std::uint64_t>(n);
  }
  return base64Md5(md5.finalizar());
}

// What a cut-off multipart upload left for the next try: its id and the parts the store took.
struct TEstadoEnvio {
  // The store's id for the upload, kept so that later parts and the conclusion go to the same
  // upload.
  std::string uploadId;
  // Ordered by part number; a part found here is not sent again.
  std::map<int, std::string> etags;  // part number: ETag
};

// The first line of every state file; lerRetomada rejects a file whose first line is anything
// else.
constexpr std::string_view kCabecalhoRetomada = "velto-envio-em-partes 1";

// The largest state file read: the ETags of S3's ten thousand parts take about half a megabyte.
constexpr std::uintmax_t kTamanhoMaximoRetomada = 1024 * 1024;

// What a state file holds: the upload's key, the sizes it was made for, and its state.
struct TRetomadaLida {
  // The key the upload was started for, checked against the key being sent now.
  std::string chave;
  // The file's size when the upload began; a different size means different offsets for every
  // part.
  std::uint64_t tamanho = 0;
  // The part size the parts were cut with.
  std::uint64_t parte = 0;
  TEstadoEnvio estado;
};

// The state file `arquivo`, read only when it is a regular file of at most kTamanhoMaximoRetomada bytes (a
// FIFO, a device or a link to one is never opened for a blocking read); none when it is anything else, or
// not in the form gravarEstadoEnvio writes.
std::optional<TRetomadaLida> lerRetomada(const fs::path& arquivo) {
  // An empty path means resumption is turned off.
  if (arquivo.empty()) return std::nullopt;
  std::error_code ec;
  const platform::TRegularFileRead lido = platform::readRegularFile(arquivo, kTamanhoMaximoRetomada, ec);
  // A file that cannot be read, is not a regular file or is too large counts as no state at all.
  if (ec || lido.type != fs::file_type::regular || lido.tooLarge) return std::nullopt;
  std::istringstream in(lido.content);
  std::string linha;
  // The layout: the header line, then "chave", "tamanho", "parte" and "upload" lines in that
  // order, then one "n etag" line per part sent, such as "3 \"abc\"".
  if (!std::getline(in, linha) || linha != kCabecalhoRetomada) return std::nullopt;
  const auto campo = [&](std::string_view nome) -> std::optional<std::string> {
    // Each field line must begin with its name and one space; the rest of the line is the value,
    // inner spaces kept.
    if (!std::getline(in, linha) || linha.rfind(std::string(nome) + " ", 0) != 0) return std::nullopt;
    return linha.substr(nome.size() + 1);
  };
  const auto c = campo("chave");
  const auto t = campo("tamanho");
  const auto p = campo("parte");
  const auto u = campo("upload");
  if (!c || !t || !p || !u || c->empty() || u->empty()) return std::nullopt;
  TRetomadaLida r;
  r.chave = *c;
  const auto numero = [](const std::string& texto, std::uint64_t& valor) {
    // At most 19 digits, so the value always fits a 64-bit unsigned number, whose largest has 20.
    if (texto.empty() || texto.find_first_not_of("0123456789") != std::string::npos || texto.size() > 19) return false;
    valor = std::strtoull(texto.c_str(), nullptr, 10);
    return true;
  };
  if (!numero(*t, r.tamanho) || !numero(*p, r.parte)) return std::nullopt;
  r.estado.uploadId = *u;
  while (std::getline(in, linha)) {
    std::istringstream campos(linha);
    int n = 0;
    std::string etag;
    // Lines that do not parse, or whose part number is 0 or negative, are skipped; a repeated
    // number keeps the last ETag.
    if (campos >> n >> etag && n > 0) r.estado.etags[n] = etag;
  }
  return r;
}

// Rewrites the whole file with the layout lerRetomada reads; an empty path does nothing.
void gravarEstadoEnvio(const fs::path& arquivo, const std::string& chave, std::uint64_t tamanho, std::uint64_t parte,
                       const TEstadoEnvio& estado) {
  if (arquivo.empty()) return;
  std::string texto = std::string(kCabecalhoRetomada) + "\nchave " + chave + "\ntamanho " + std::to_string(tamanho) +
                      "\nparte " + std::to_string(parte) + "\nupload " + estado.uploadId + "\n";
  for (const auto& [numero, etag] : estado.etags) texto += std::to_string(numero) + " " + etag + "\n";
  gravarArquivoAtomico(arquivo, texto);
}

void excluirEstadoEnvio(const fs::path& arquivo) {
  if (arquivo.empty()) return;
  std::error_code ec;
  // A missing file or a failed removal is ignored.
  fs::remove(arquivo, ec);
}

// Whether a failed upload may be tried again later from where it stopped: the store was out of reach or
// failing, or the service stopped; not when the store refused it.
bool retomavel(const std::exception_ptr& erro) {
  // EErroS3 with code 0 (network failure, timeout, interruption, a download too short) or 500 and
  // above is resumable; a 4xx refusal or any other exception, such as a failed read of the local
  // file, is not.
  try {
    std::rethrow_exception(erro);
  } catch (const EErroS3& e) {
    return e.codigoHttp() == 0 || e.codigoHttp() >= 500;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Drops the fraction: 02:00:00.9 is written as 02:00:00.
std::string instanteIsoUtc(std::chrono::system_clock::time_point quando) {
  return instanteIsoUtc(std::chrono::floor<std::chrono::seconds>(quando));
}

// Splits the instant into its day and the seconds within it; 7200 s past midnight gives the day,
// "T", the time 02:00:00 and "Z".
std::string instanteIsoUtc(std::chrono::sys_seconds quando) {
  const auto segundos = quando;
  const auto dia = std::chrono::floor<std::chrono::days>(segundos);
  const std::chrono::hh_mm_ss hms{segundos - dia};
  return texto::dataIso(std::chrono::year_month_day{dia}) + "T" +
         texto::horaIso(hms.hours().count(), hms.minutes().count(), static_cast<long>(hms.seconds().count())) + "Z";
}

// The first 16 hexadecimal digits of the SHA-256 of "bucket/key", so a given bucket and key always
// name the same file and other buckets' files differ.
std::string nomeArquivoRetomada(const std::string& bucket, const std::string& chave) {
  return "CopiaExterna-" + sha256Hex(bucket + "/" + chave).substr(0, 16) + ".retomada";
}

// Sends the whole file in one PUT; returns the version id, empty when the answer carries none.
std::string TClienteS3::enviarParteUnica(const fs::path& arquivo, std::uint64_t tamanho, const std::string& chave,
                                         const std::vector<std::string>& cabecalhosExtras) {
  TRequisicao req;
  req.metodo = "PUT";
  req.chave = chave;
  req.arquivo = &arquivo;
  req.tamanho = tamanho;
  req.cabecalhos = cabecalhosExtras;
  // The body's checksum, which the store verifies; the signature then leaves the body out (as S3's own
  // clients do over HTTPS), so the file is read once for the checksum and once as it is sent.
  req.cabecalhos.push_back("content-md5: " + md5DoTrecho(arquivo, 0, tamanho));
  req.cabecalhos.push_back("x-amz-content-sha256: UNSIGNED-PAYLOAD");
  const TResposta r = executar(req);
  if (r.codigoHttp / 100 != 2) recusar("Envio", r.codigoHttp, r.corpo, FDestino.bucket);
  return r.versao;
}

TEnvioS3 TClienteS3::enviarMultipart(const fs::path& arquivo, std::uint64_t tamanho, const std::string& chave,
                                     const std::vector<std::string>& cabecalhosExtras, bool retomar) {
  // With more parts than S3 allows, the part grows to fit: 100 GiB (107374182400 bytes) in 8 MiB
  // parts would need 12800, so the part becomes 10737419 bytes and the count is exactly 10000.
  std::uint64_t parte = FAmbiente.tamanhoParte;
  if (parte == 0) parte = kTamanhoParteS3Padrao;
  if ((tamanho + parte - 1) / parte > kMaximoPartes) parte = (tamanho + kMaximoPartes - 1) / kMaximoPartes;
  const int partes = static_cast<int>((tamanho + parte - 1) / parte);

  // Without pastaRetomada, the path is empty: reading, writing and deleting the state do nothing,
  // and a failure always aborts the upload.
  const fs::path arquivoEstado =
      FAmbiente.pastaRetomada.empty()
          ? fs::path()
          : FAmbiente.pastaRetomada / platform::pathFromUtf8(nomeArquivoRetomada(FDestino.bucket, chave));
  std::optional<TEstadoEnvio> retomado;
  if (retomar) {
    // The key is checked as well as the file name, so a state file made for another key is not
    // used.
    if (std::optional<TRetomadaLida> lido = lerRetomada(arquivoEstado); lido && lido->chave == chave) {
      // The same size and part size give the same offsets, so ETags recorded for earlier parts
      // still fit.
      if (lido->tamanho == tamanho && lido->parte == parte) {
        retomado = std::move(lido->estado);
      } else {
        // Made for another content of this file: its parts can never serve, and would stay on the store.
        try {
          // descartarEnvioInterrompido has a deadline of its own, so the old upload can be aborted
          // even if this operation's time is short.
          descartarEnvioInterrompido({arquivoEstado, lido->chave, lido->tamanho, lido->estado.uploadId});
        } catch (const EErroS3&) {
          // The new upload's state takes the file's place; the store's lifecycle rule removes the old parts.
        }
      }
    }
  }
  TEstadoEnvio estado;
  if (retomado) {
    estado = std::move(*retomado);
  } else {
    // The lock and checksum headers go with the creation, since the object's metadata is fixed
    // when the upload starts.
    TRequisicao inicio;
    inicio.metodo = "POST";
    inicio.chave = chave;
    inicio.consulta = "uploads=";
    inicio.cabecalhos = cabecalhosExtras;
    const TResposta criado = executar(inicio);
    if (criado.codigoHttp / 100 != 2)
      recusar("Início do envio em partes", criado.codigoHttp, criado.corpo, FDestino.bucket);
    estado.uploadId = elementoXml(criado.corpo, "UploadId");
    if (estado.uploadId.empty())
      throw EErroS3("o armazenamento não deu o identificador do envio em partes", criado.codigoHttp, "");
  }
  // The id is encoded as a query value, "/" included, for both the URL and the signature.
  const std::string consultaId = "uploadId=" + codificarUri(estado.uploadId, false);
  int partesRetomadas = 0;
  std::string versao;
  try {
    // Written before the first part, so a cut-off after it leaves an upload that can be resumed.
    if (!retomado) gravarEstadoEnvio(arquivoEstado, chave, tamanho, parte, estado);
    std::string conclusao = "<CompleteMultipartUpload>";
    for (int n = 1; n <= partes; ++n) {
      // A part recorded in the state is not sent again; its stored ETag goes into the conclusion.
      if (const auto feita = estado.etags.find(n); feita != estado.etags.end()) {
        ++partesRetomadas;
        conclusao +=
            "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>" + feita->second + "</ETag></Part>";
        continue;
      }
      // Part n begins at (n - 1) * parte; the last part takes what is left. 20 MiB in 8 MiB parts
      // gives parts at 0, 8 and 16 MiB, of 8, 8 and 4 MiB.
      const std::uint64_t inicioParte = static_cast<std::uint64_t>(n - 1) * parte;
      TRequisicao req;
      req.metodo = "PUT";
      req.chave = chave;
      req.consulta = "partNumber=" + std::to_string(n) + "&" + consultaId;
      req.arquivo = &arquivo;
      req.inicio = inicioParte;
      req.tamanho = std::min(parte, tamanho - inicioParte);
      req.cabecalhos.push_back("content-md5: " + md5DoTrecho(arquivo, req.inicio, req.tamanho));
      req.cabecalhos.push_back("x-amz-content-sha256: UNSIGNED-PAYLOAD");
      const TResposta r = executar(req);
      if (r.codigoHttp / 100 != 2)
        recusar("Envio da parte " + std::to_string(n), r.codigoHttp, r.corpo, FDestino.bucket);
      conclusao += "<Part><PartNumber>" + std::to_string(n) + "</PartNumber><ETag>" + r.etag + "</ETag></Part>";
      estado.etags[n] = r.etag;
      // Rewritten after every part, so a cut-off loses at most the part in flight.
      gravarEstadoEnvio(arquivoEstado, chave, tamanho, parte, estado);
    }
    conclusao += "</CompleteMultipartUpload>";
    TRequisicao fim;
    fim.metodo = "POST";
    fim.chave = chave;
    fim.consulta = consultaId;
    // Sent as text, so tentar signs it with its SHA-256 and MD5.
    fim.texto = conclusao;
    const TResposta r = executar(fim);
    // The conclusion may fail after a 200 answer: the error is then in the body.
    if (r.codigoHttp / 100 != 2 || r.corpo.find("<Error>") != std::string::npos)
      recusar("Pedido de conclusão do envio em partes", r.codigoHttp / 100 == 2 ? 500 : r.codigoHttp, r.corpo,
              FDestino.bucket);
    versao = r.versao;
  } catch (const EErroS3& e) {
    // An upload the store no longer knows (aborted, or expired by a rule of the bucket) starts over.
    if (retomado && e.codigo() == "NoSuchUpload") {
      excluirEstadoEnvio(arquivoEstado);
      return enviarMultipart(arquivo, tamanho, chave, cabecalhosExtras, false);
    }
    // descartarMultipart either keeps the state for a later try or aborts the upload; the original
    // error is then rethrown.
    descartarMultipart(arquivoEstado, chave, estado.uploadId, std::current_exception());
    throw;
  } catch (...) {
    descartarMultipart(arquivoEstado, chave, estado.uploadId, std::current_exception());
    throw;
  }
  // A finished upload leaves no state behind.
  excluirEstadoEnvio(arquivoEstado);
  return {true, partes, partesRetomadas, versao};
}

// Never throws, since it runs while another exception is being handled: a resumable failure with a
// state file keeps both the upload and the file.
void TClienteS3::descartarMultipart(const fs::path& arquivoEstado, const std::string& chave,
                                    const std::string& uploadId, const std::exception_ptr& erro) noexcept {
  // Kept for the next try when the store was only out of reach; otherwise the parts sent so far would stay
  // on the store, billed and invisible.
  if (!arquivoEstado.empty() && retomavel(erro)) return;
  excluirEstadoEnvio(arquivoEstado);
  try {
    // A deadline of its own: the failure may have been the operation's deadline, which would stop
    // the abort before it was sent. The abort is one try, through tentar directly, with every
    // failure ignored.
    const TOperacao operacao(*this, false, true);
    TRequisicao abortar;
    abortar.metodo = "DELETE";
    abortar.chave = chave;
    abortar.consulta = "uploadId=" + codificarUri(uploadId, false);
    tentar(abortar);
  } catch (...) {
  }
}

// The uploads cut off and left for resumption in this bucket; an error reading the folder ends the
// listing with what was found so far.
std::vector<TEnvioInterrompidoS3> TClienteS3::enviosInterrompidos() const {
  std::vector<TEnvioInterrompidoS3> envios;
  if (FAmbiente.pastaRetomada.empty()) return envios;
  std::error_code ec;
  for (fs::directory_iterator i(FAmbiente.pastaRetomada, ec), fim; !ec && i != fim; i.increment(ec)) {
    const std::string nome = platform::utf8FromPath(i->path().filename());
    // Only names of the form nomeArquivoRetomada makes are read at all.
    if (!nome.starts_with("CopiaExterna-") || !nome.ends_with(".retomada")) continue;
    const std::optional<TRetomadaLida> lido = lerRetomada(i->path());
    // Another bucket's uploads share the folder; their names tell them apart.
    if (!lido || nome != nomeArquivoRetomada(FDestino.bucket, lido->chave)) continue;
    envios.push_back({i->path(), lido->chave, lido->tamanho, lido->estado.uploadId});
  }
  return envios;
}

// Aborts the upload with retries; an upload the store no longer knows counts as already aborted,
// and the state file is then deleted. A refusal throws before the deletion, so the file stays.
void TClienteS3::descartarEnvioInterrompido(const TEnvioInterrompidoS3& envio) {
  const TOperacao operacao(*this, false, true);
  TRequisicao abortar;
  abortar.metodo = "DELETE";
  abortar.chave = envio.chave;
  abortar.consulta = "uploadId=" + codificarUri(envio.uploadId, false);
  const TResposta r = executar(abortar);
  if (r.codigoHttp / 100 != 2 && elementoXml(r.corpo, "Code") != "NoSuchUpload")
    recusar("Cancelamento do envio em partes", r.codigoHttp, r.corpo, FDestino.bucket);
  excluirEstadoEnvio(envio.arquivo);
}

// The size is read once here and used for every part. A file no larger than one part goes in a
// single PUT: with 8 MiB parts, exactly 8 MiB is one request and 8 MiB + 1 byte is two parts.
TEnvioS3 TClienteS3::enviarArquivo(const fs::path& arquivo, const std::string& chave,
                                   std::optional<std::chrono::sys_seconds> bloqueioAte, const std::string& sha256) {
  const TOperacao operacao(*this, true);
  std::error_code ec;
  const std::uint64_t tamanho = fs::file_size(arquivo, ec);
  if (ec) throw std::system_error(ec, "não foi possível ler o arquivo");
  std::vector<std::string> extras;
  if (bloqueioAte) {
    // COMPLIANCE mode and the retention date are set on the object as it is created.
    extras.push_back("x-amz-object-lock-mode: COMPLIANCE");
    extras.push_back("x-amz-object-lock-retain-until-date: " + instanteIsoUtc(*bloqueioAte));
  }
  if (!sha256.empty()) extras.push_back(std::string(kMetadadoSha256) + ": " + sha256);
  // Must match the part size that enviarMultipart starts from, so that its choice of parts agrees
  // with this test.
  const std::uint64_t parte = FAmbiente.tamanhoParte == 0 ? kTamanhoParteS3Padrao : FAmbiente.tamanhoParte;
  if (tamanho <= parte) {
    const std::string versao = enviarParteUnica(arquivo, tamanho, chave, extras);
    return {false, 1, 0, versao};
  }
  return enviarMultipart(arquivo, tamanho, chave, extras);
}

std::string TClienteS3::enviarTexto(const std::string& chave, const std::string& conteudo) {
  // A text is sent under a query deadline; an empty text is a PUT of 0 bytes signed with the empty
  // body's hash.
  const TOperacao operacao(*this, false);
  TRequisicao req;
  req.metodo = "PUT";
  req.chave = chave;
  req.texto = conteudo;
  const TResposta r = executar(req);
  if (r.codigoHttp / 100 != 2) recusar("Envio", r.codigoHttp, r.corpo, FDestino.bucket);
  return r.versao;
}

void TClienteS3::baixarArquivo(const std::string& chave, const fs::path& destino, std::uint64_t tamanho) {
  // Truncated first, so nothing of an earlier content stays past the bytes written by the
  // download.
  std::ofstream saida(destino, std::ios::binary | std::ios::trunc);
  if (!saida) throw std::system_error(std::make_error_code(std::errc::io_error), "não foi possível criar o arquivo");
  baixarArquivo(chave, saida, "", tamanho);
}

void TClienteS3::baixarArquivo(const std::string& chave, std::ostream& destino, const std::string& versao,
                               std::uint64_t tamanho) {
  // An empty versao reads the latest version; any other is passed as versionId.
  const TOperacao operacao(*this, true);
  TRequisicao req;
  req.metodo = "GET";
  req.chave = chave;
  if (!versao.empty()) req.consulta = "versionId=" + codificarUri(versao, false);
  req.destino = &destino;
  req.tamanhoDestino = tamanho;
  const TResposta r = executar(req);
  if (r.codigoHttp / 100 != 2) recusar("Pedido de leitura", r.codigoHttp, r.corpo, FDestino.bucket);
  // Flushed here, so a write that fails late is reported as a failed download.
  destino.flush();
  if (!destino) throw std::system_error(std::make_error_code(std::errc::io_error), "falha ao gravar o arquivo");
}

void TClienteS3::excluirObjeto(const std::string& chave, const std::string& versao) {
  // With a versao, that version is deleted; without one, the request names only the key.
  const TOperacao operacao(*this, false);
  TRequisicao req;
  req.metodo = "DELETE";
  req.chave = chave;
  if (!versao.empty()) req.consulta = "versionId=" + codificarUri(versao, false);
  const TResposta r = executar(req);
  if (r.codigoHttp / 100 != 2) recusar("Pedido de exclusão", r.codigoHttp, r.corpo, FDestino.bucket);
}

// Lists the bucket page by page with list-type=2, bounded in pages and objects, and stops when the
// store says the listing is complete.
std::vector<TObjetoS3> TClienteS3::listarObjetos(const std::string& prefixo) {
  const TOperacao operacao(*this, false);
  std::vector<TObjetoS3> objetos;
  std::string continuacao;
  std::set<std::string> continuacoes;
  for (int pagina = 1;; ++pagina) {
    if (pagina > kMaximoPaginasListagem)
      throw EErroS3("a listagem do armazenamento passou de " + std::to_string(kMaximoPaginasListagem) + " páginas", 0,
                    "");
    TRequisicao req;
    req.metodo = "GET";
    // The canonical query: its parameters sorted by name.
    req.consulta = (continuacao.empty() ? "" : "continuation-token=" + codificarUri(continuacao, false) + "&") +
                   "list-type=2&prefix=" + codificarUri(prefixo, false);
    const TResposta r = executar(req);
    if (r.codigoHttp / 100 != 2) recusar("Acesso ao bucket", r.codigoHttp, r.corpo, FDestino.bucket);
    // Each "<Contents>" block is one object; the search goes on from just after the block's start.
    for (std::size_t i = r.corpo.find("<Contents>"); i != std::string::npos; i = r.corpo.find("<Contents>", i + 1)) {
      const std::size_t fim = r.corpo.find("</Contents>", i);
      if (fim == std::string::npos) break;
      const std::string item = r.corpo.substr(i, fim - i);
      TObjetoS3 objeto;
      objeto.chave = textoXml(elementoXml(item, "Key"));
      // A Size that is not a number gives 0; a LastModified that cannot be read gives the clock's
      // epoch.
      objeto.tamanho = std::strtoull(elementoXml(item, "Size").c_str(), nullptr, 10);
      objeto.modificado =
          lerDataIso(elementoXml(item, "LastModified")).value_or(std::chrono::system_clock::time_point{});
      objetos.push_back(std::move(objeto));
      if (objetos.size() > kMaximoObjetosListagem)
        throw EErroS3("a listagem do armazenamento passou de " + std::to_string(kMaximoObjetosListagem) + " objetos", 0,
                      "");
    }
    if (elementoXml(r.corpo, "IsTruncated") != "true") break;
    continuacao = textoXml(elementoXml(r.corpo, "NextContinuationToken"));
    // A store that gives no way on, or the same one again, would be listed without end.
    if (continuacao.empty()) throw EErroS3("a listagem do armazenamento veio incompleta, sem continuação", 0, "");
    // A token seen before would loop forever, so it ends the listing with an error.
    if (!continuacoes.insert(continuacao).second)
      throw EErroS3("a listagem do armazenamento não termina: a mesma continuação repetida", 0, "");
  }
  return objetos;
}

// HEAD gives the version's size, ETag, checksum metadata and lock date without reading its
// content.
TVersaoS3 TClienteS3::consultarVersao(const std::string& chave, const std::string& versao) {
  const TOperacao operacao(*this, false);
  TRequisicao req;
  req.metodo = "HEAD";
  req.chave = chave;
  if (!versao.empty()) req.consulta = "versionId=" + codificarUri(versao, false);
  const TResposta r = executar(req);
  // A HEAD answer has no body to name the error by.
  if (r.codigoHttp == 404) recusar("Acesso ao objeto", r.codigoHttp, "<Code>NoSuchKey</Code>", FDestino.bucket);
  if (r.codigoHttp / 100 != 2) recusar("Acesso ao objeto", r.codigoHttp, r.corpo, FDestino.bucket);
  TVersaoS3 v;
  v.versao = r.versao;
  v.tamanho = r.tamanho;
  v.etag = r.etag;
  // Drops the quotes that S3 puts around an ETag: "\"abc\"" becomes "abc".
  std::erase(v.etag, '"');
  v.sha256 = r.sha256;
  // A lock date that cannot be read leaves the field as an empty optional.
  if (!r.bloqueioAte.empty()) v.bloqueioAte = lerDataIso(r.bloqueioAte);
  return v;
}

// Lists the versions and delete markers of one key, newest first. The prefix is the key itself, so
// other keys beginning with it also come back and are skipped.
std::vector<TVersaoListadaS3> TClienteS3::listarVersoes(const std::string& chave) {
  const TOperacao operacao(*this, false);
  std::vector<TVersaoListadaS3> versoes;
  std::string marcaChave;
  std::string marcaVersao;
  // An object's versions fit a few pages; a store that keeps repeating itself is not followed for ever.
  for (int pagina = 0; pagina < 100; ++pagina) {
    TRequisicao req;
    req.metodo = "GET";
    // The canonical query: its parameters sorted by name.
    req.consulta = (marcaChave.empty() ? "" : "key-marker=" + codificarUri(marcaChave, false) + "&") +
                   "prefix=" + codificarUri(chave, false) +
                   (marcaVersao.empty() ? "" : "&version-id-marker=" + codificarUri(marcaVersao, false)) + "&versions=";
    const TResposta r = executar(req);
    if (r.codigoHttp / 100 != 2) recusar("Acesso ao bucket", r.codigoHttp, r.corpo, FDestino.bucket);
    // Versions and delete markers come interleaved, newest first.
    std::size_t i = 0;
    for (;;) {
      const std::size_t versao = r.corpo.find("<Version>", i);
      const std::size_t marcador = r.corpo.find("<DeleteMarker>", i);
      // The earlier of the next Version and the next DeleteMarker, so both kinds keep the answer's
      // order.
      const std::size_t inicio = std::min(versao, marcador);
      if (inicio == std::string::npos) break;
      const bool ehMarcador = inicio == marcador;
      const std::string fecha = ehMarcador ? "</DeleteMarker>" : "</Version>";
      const std::size_t fim = r.corpo.find(fecha, inicio);
      if (fim == std::string::npos) break;
      const std::string item = r.corpo.substr(inicio, fim - inicio);
      i = fim + fecha.size();
      // With the key "a/b", entries for "a/b2" share the prefix and are skipped.
      if (textoXml(elementoXml(item, "Key")) != chave) continue;
      TVersaoListadaS3 v;
      v.versao = textoXml(elementoXml(item, "VersionId"));
      v.marcadorExclusao = ehMarcador;
      v.tamanho = std::strtoull(elementoXml(item, "Size").c_str(), nullptr, 10);
      v.modificado = lerDataIso(elementoXml(item, "LastModified")).value_or(std::chrono::system_clock::time_point{});
      versoes.push_back(std::move(v));
    }
    const std::string proximaChave = textoXml(elementoXml(r.corpo, "NextKeyMarker"));
    const std::string proximaVersao = textoXml(elementoXml(r.corpo, "NextVersionIdMarker"));
    // Stops when the listing is complete, when no next key is given, when the markers repeat, or
    // when the next key sorts after this one, as "a/b2" does after "a/b", since its versions then
    // lie behind.
    if (elementoXml(r.corpo, "IsTruncated") != "true" || proximaChave.empty() ||
        (proximaChave == marcaChave && proximaVersao == marcaVersao) || proximaChave > chave)
      break;
    marcaChave = proximaChave;
    marcaVersao = proximaVersao;
  }
  return versoes;
}

// A bucket without a lock configuration gives the defaults, inactive; any other failure is
// refused.
TBloqueioBucketS3 TClienteS3::consultarBloqueio() {
  const TOperacao operacao(*this, false);
  TRequisicao req;
  req.metodo = "GET";
  req.consulta = "object-lock=";
  const TResposta r = executar(req);
  TBloqueioBucketS3 b;
  if (r.codigoHttp / 100 == 2) {
    b.ativo = elementoXml(r.corpo, "ObjectLockEnabled") == "Enabled";
    const std::string padrao = elementoXml(r.corpo, "DefaultRetention");
    b.modoPadrao = elementoXml(padrao, "Mode");
    // Days and Years missing from the answer give 0.
    b.diasPadrao = std::atoi(elementoXml(padrao, "Days").c_str());
    b.anosPadrao = std::atoi(elementoXml(padrao, "Years").c_str());
    return b;
  }
  if (elementoXml(r.corpo, "Code") == "ObjectLockConfigurationNotFoundError") return b;
  recusar("Acesso ao bucket", r.codigoHttp, r.corpo, FDestino.bucket);
}

// Tests that the keys may write, with the lock headers when given, by creating a multipart upload
// and aborting it at once; no object is left behind. Both requests share one query deadline.
void TClienteS3::provarEscrita(const std::string& chave, std::optional<std::chrono::sys_seconds> bloqueioAte) {
  const TOperacao operacao(*this, false);
  TRequisicao inicio;
  inicio.metodo = "POST";
  inicio.chave = chave;
  inicio.consulta = "uploads=";
  if (bloqueioAte) {
    inicio.cabecalhos.push_back("x-amz-object-lock-mode: COMPLIANCE");
    inicio.cabecalhos.push_back("x-amz-object-lock-retain-until-date: " + instanteIsoUtc(*bloqueioAte));
  }
  const TResposta criado = executar(inicio);
  if (criado.codigoHttp / 100 != 2)
    recusar("Início do envio em partes", criado.codigoHttp, criado.corpo, FDestino.bucket);
  const std::string uploadId = elementoXml(criado.corpo, "UploadId");
  if (uploadId.empty())
    throw EErroS3("o armazenamento não deu o identificador do envio em partes", criado.codigoHttp, "");
  TRequisicao abortar;
  abortar.metodo = "DELETE";
  abortar.chave = chave;
  abortar.consulta = "uploadId=" + codificarUri(uploadId, false);
  const TResposta r = executar(abortar);
  if (r.codigoHttp / 100 != 2) recusar("Cancelamento do envio em partes", r.codigoHttp, r.corpo, FDestino.bucket);
}

bool TClienteS3::bucketComBloqueio() {
  const TOperacao operacao(*this, false);
  TRequisicao req;
  req.metodo = "GET";
  req.consulta = "object-lock=";
  const TResposta r = executar(req);
  // A looser test than consultarBloqueio: any "Enabled" in the answer counts.
  if (r.codigoHttp / 100 == 2) return r.corpo.find("Enabled") != std::string::npos;
  if (elementoXml(r.corpo, "Code") == "ObjectLockConfigurationNotFoundError") return false;
  recusar("Acesso ao bucket", r.codigoHttp, r.corpo, FDestino.bucket);
}

// Joins the prefix, the CNPJ's digits and the name with single slashes: each is trimmed, outer
// slashes are removed and empty ones are skipped. " /copias/ ", "12.345/6-7" and "x.fdb" give
// "copias/1234567/x.fdb".
std::string chaveObjetoCopia(const std::string& prefixo, const std::string& cnpj, const std::string& nome) {
  std::string digitos;
  for (const char c : cnpj)
    if (c >= '0' && c <= '9') digitos += c;
  std::string chave;
  for (const std::string_view parte : {std::string_view(prefixo), std::string_view(digitos), std::string_view(nome)}) {
    std::string_view p = texto::trim(parte);
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    if (p.empty()) continue;
    if (!chave.empty()) chave += '/';
    chave += p;
  }
  return chave;
}

}  // namespace velto
