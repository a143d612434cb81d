#include "backup/SondaEndpoint.h"

#include <curl/curl.h>

#include <memory>

namespace velto {

namespace {

size_t descartar(char*, size_t tamanho, size_t quantidade, void*) { return tamanho * quantidade; }

}  // namespace

TRespostaEndpoint sondarEndpoint(const TDestinoRelatorios& d, std::chrono::milliseconds tempoLimiteConexao,
                                 std::chrono::milliseconds tempoLimiteTotal) noexcept {
  TRespostaEndpoint r;
  try {
    TAddLogBackup::inicializarHttp();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) {
      r.erro = "libcurl não inicializou";
      return r;
    }
    CURL* c = curl.get();
    // As a report goes: the same protocols, proxy rules and time limits, but no form is sent.
    curl_easy_setopt(c, CURLOPT_URL, d.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    if (d.proxyAtivo) {
      curl_easy_setopt(c, CURLOPT_PROXY, d.proxyHostName.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(d.proxyPort));
      curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, d.proxyUserName.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, d.proxyPassword.c_str());
      curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    } else {
      curl_easy_setopt(c, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &descartar);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(tempoLimiteConexao.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(tempoLimiteTotal.count()));
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      r.erro = curl_easy_strerror(rc);
      return r;
    }
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.codigoHttp);
    // A proxy that answers for a server it cannot reach is no answer of the endpoint's.
    r.respondeu = !(d.proxyAtivo && (r.codigoHttp == 502 || r.codigoHttp == 503 || r.codigoHttp == 504));
    if (!r.respondeu) r.erro = "o proxy respondeu HTTP " + std::to_string(r.codigoHttp);
  } catch (...) {
    r.erro = "erro inesperado";
  }
  return r;
}

}  // namespace velto
