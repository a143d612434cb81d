#include "backup/AddLogBackup.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "backup/FilaRelatorios.h"
#include "platform/Espera.h"

namespace velto {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (iPad; U; CPU OS 3_2_1 like Mac OS X; en-us) AppleWebKit/531.21.10 (KHTML, like Gecko) "
    "Mobile/7B405";

// Owners of the libcurl handles of one report, freed on every way out of `enviar`.
struct TLiberaCurl {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TLiberaMime {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct TLiberaLista {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using TCurl = std::unique_ptr<CURL, TLiberaCurl>;
using TMime = std::unique_ptr<curl_mime, TLiberaMime>;
using TLista = std::unique_ptr<curl_slist, TLiberaLista>;

class TErroCurl {};

void verificar(CURLcode rc) {
  if (rc != CURLE_OK) throw TErroCurl{};
}

// Quoted-printable text as a mail encoder writes it: printable ASCII stays, "=" and every other byte become
// "=XX", a blank at the end of a line is encoded, and lines are kept under 77 characters by soft breaks.
// Done here rather than by libcurl's own encoder, whose body size is unknown beforehand and would force a
// chunked request; the endpoint gets a plain Content-Length, as it always has.
std::string codificarQuotedPrintable(std::string_view texto) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string saida;
  size_t coluna = 0;
  for (size_t i = 0; i < texto.size(); ++i) {
    auto c = static_cast<unsigned char>(texto[i]);
    bool ultimo = i + 1 == texto.size();
    bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !ultimo);
    std::string pedaco =
        literal ? std::string(1, static_cast<char>(c)) : std::string{'=', kHex[c >> 4], kHex[c & 0x0F]};
    // The soft break "=" itself must also fit in the 76 columns of the line.
    size_t limite = ultimo ? 76 : 75;
    if (coluna + pedaco.size() > limite) {
      saida += "=\r\n";
      coluna = 0;
    }
    saida += pedaco;
    coluna += pedaco.size();
  }
  return saida;
}

std::string doisDigitos(int n) { return fmt::format("{:02}", n % 100); }

std::string formatarData(const std::tm& t) {
  return fmt::format("{:04}-{:02}-{:02}", (t.tm_year + 1900) % 10000, (t.tm_mon + 1) % 100, t.tm_mday % 100);
}

std::string formatarHora(const std::tm& t) { return doisDigitos(t.tm_hour) + ":" + doisDigitos(t.tm_min); }

void adicionarParteTexto(curl_mime* form, const char* nome, const std::string& valor) {
  curl_mimepart* parte = curl_mime_addpart(form);
  if (!parte) throw TErroCurl{};
  std::string codificado = codificarQuotedPrintable(valor);
  verificar(curl_mime_name(parte, nome));
  verificar(curl_mime_data(parte, codificado.data(), codificado.size()));
  verificar(curl_mime_type(parte, "text/plain"));
  TLista cabecalhos(curl_slist_append(nullptr, "Content-Transfer-Encoding: quoted-printable"));
  if (!cabecalhos) throw TErroCurl{};
  // Ownership of the list passes to the part.
  verificar(curl_mime_headers(parte, cabecalhos.get(), 1));
  cabecalhos.release();
}

size_t descartarResposta(char*, size_t tamanho, size_t quantos, void*) { return tamanho * quantos; }

}  // namespace

TAddLogBackup::TAddLogBackup(std::string aCodEmpresa, std::string aCnpj, bool aProxyAtivo, std::string aProxyHostName,
                             std::string aProxyUserName, std::string aProxyPassword, int aProxyPort, std::string aUrl,
                             TAmbienteAddLogBackup aAmbiente)
    : FProxyAtivo(aProxyAtivo),
      FCodEmpresa(std::move(aCodEmpresa)),
      FCnpj(std::move(aCnpj)),
      FProxyHostName(std::move(aProxyHostName)),
      FProxyUserName(std::move(aProxyUserName)),
      FProxyPassword(std::move(aProxyPassword)),
      FProxyPort(aProxyPort),
      FUrl(std::move(aUrl)),
      FAmbiente(std::move(aAmbiente)) {}

void TAddLogBackup::inicializarHttp() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TRelatorio TAddLogBackup::criarRelatorio(const std::string& status, const std::string& mensagem) const {
  auto agora = [this] {
    return FAmbiente.agoraLocal ? FAmbiente.agoraLocal() : platform::localTime(std::chrono::system_clock::now());
  };
  TRelatorio r;
  r.codigoLicenca = FCodEmpresa;
  r.cnpjCliente = FCnpj;
  // The date is read before the time, so a report right at midnight may pair the earlier day with 00:00.
  r.data = formatarData(agora());
  r.hora = formatarHora(agora());
  r.status = status;
  r.mensagem = mensagem;
  r.criadoEm =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return r;
}

TDestinoRelatorios TAddLogBackup::destino() const {
  return {FUrl, FProxyAtivo, FProxyHostName, FProxyUserName, FProxyPassword, FProxyPort};
}

void TAddLogBackup::add(const std::string& status, const std::string& mensagem) {
  // Reports are best effort: whatever goes wrong, including running out of memory, ends here.
  try {
    TRelatorio relatorio = criarRelatorio(status, mensagem);
    if (FAmbiente.fila) {
      FAmbiente.fila->adicionar(std::move(relatorio), destino());
      return;
    }
    enviarRelatorio(relatorio, destino(), FAmbiente.tempoLimiteConexao, FAmbiente.tempoLimiteTotal);
  } catch (...) {
  }
}

namespace {

// Progress callback: a non-zero result makes libcurl end the exchange.
int verificarCancelamento(void* cancelar, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return cancelar && static_cast<const std::atomic<bool>*>(cancelar)->load() ? 1 : 0;
}

TResultadoEnvio postar(const TRelatorio& r, const TDestinoRelatorios& d, std::chrono::milliseconds tempoLimiteConexao,
                       std::chrono::milliseconds tempoLimiteTotal, const std::atomic<bool>* cancelar) {
  TCurl curl(curl_easy_init());
  if (!curl) return {};
  CURL* c = curl.get();
  TMime form(curl_mime_init(c));
  if (!form) return {};

  adicionarParteTexto(form.get(), "codigoLicenca", r.codigoLicenca);
  adicionarParteTexto(form.get(), "cnpjCliente", r.cnpjCliente);
  adicionarParteTexto(form.get(), "data", r.data);
  adicionarParteTexto(form.get(), "hora", r.hora);
  adicionarParteTexto(form.get(), "status", r.status);

  curl_mimepart* parte = curl_mime_addpart(form.get());
  if (!parte) return {};
  verificar(curl_mime_name(parte, "mensagem"));
  verificar(curl_mime_data(parte, r.mensagem.data(), r.mensagem.size()));
  verificar(curl_mime_type(parte, "text/plain; charset=UTF-8"));
  verificar(curl_mime_encoder(parte, "8bit"));

  verificar(curl_easy_setopt(c, CURLOPT_URL, d.url.c_str()));
  verificar(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  verificar(curl_easy_setopt(c, CURLOPT_MIMEPOST, form.get()));

  if (d.proxyAtivo) {
    verificar(curl_easy_setopt(c, CURLOPT_PROXY, d.proxyHostName.c_str()));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(d.proxyPort)));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP)));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC)));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, d.proxyUserName.c_str()));
    verificar(curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, d.proxyPassword.c_str()));
    // The configured proxy is used for every address: no_proxy from the environment does not apply.
    verificar(curl_easy_setopt(c, CURLOPT_NOPROXY, ""));
  } else {
    // Straight to the server: an empty proxy also keeps libcurl from reading http_proxy and its kin.
    verificar(curl_easy_setopt(c, CURLOPT_PROXY, ""));
  }

  verificar(curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent));
  verificar(curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC)));
  verificar(curl_easy_setopt(c, CURLOPT_USERNAME, ""));
  verificar(curl_easy_setopt(c, CURLOPT_PASSWORD, ""));
  TLista cabecalhos(curl_slist_append(nullptr, "Content-Encoding: utf-8"));
  if (!cabecalhos) return {};
  verificar(curl_easy_setopt(c, CURLOPT_HTTPHEADER, cabecalhos.get()));

  verificar(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &descartarResposta));
  verificar(curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L));
  // The report runs on a worker thread: no signals for time-outs.
  verificar(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  verificar(curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(tempoLimiteConexao.count())));
  verificar(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(tempoLimiteTotal.count())));
  if (cancelar) {
    verificar(curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &verificarCancelamento));
    verificar(curl_easy_setopt(c, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(cancelar)));
    verificar(curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L));
  }

  // The answer's body is not read for meaning; an error status ends the exchange (FAILONERROR) and only
  // its class matters: a 4xx says this report will never be taken, anything else may pass later.
  const CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) return {TEntregaRelatorio::entregue, 0};
  long codigo = 0;
  if (rc == CURLE_HTTP_RETURNED_ERROR) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &codigo);
  if (codigo >= 400 && codigo < 500) return {TEntregaRelatorio::recusado, codigo};
  return {TEntregaRelatorio::falhou, codigo};
}

}  // namespace

TResultadoEnvio enviarRelatorio(const TRelatorio& relatorio, const TDestinoRelatorios& destino,
                                std::chrono::milliseconds tempoLimiteConexao,
                                std::chrono::milliseconds tempoLimiteTotal,
                                const std::atomic<bool>* cancelar) noexcept {
  try {
    TAddLogBackup::inicializarHttp();
    return postar(relatorio, destino, tempoLimiteConexao, tempoLimiteTotal, cancelar);
  } catch (...) {
    return {};
  }
}

}  // namespace velto
