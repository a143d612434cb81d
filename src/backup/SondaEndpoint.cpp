/*
 * Probes the report endpoint with libcurl in connect-only mode: the handle is set up like a report
 * upload, proxy included, and curl_easy_perform returns once the connection, and TLS for https, is
 * up. A failure fills erro, plus codigoProxy when the proxy refused CONNECT; a success reads back
 * the address and scheme used. Any exception becomes erro, which keeps the function noexcept.
 */
#include "backup/SondaEndpoint.h"

#include <curl/curl.h>

#include <memory>

namespace velto {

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
    char detalhe[CURL_ERROR_SIZE] = {};
    // As a report goes (the same protocols, proxy rules and time limits), but the exchange stops once the
    // connection is made: the endpoint records nothing.
    curl_easy_setopt(c, CURLOPT_URL, d.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // CONNECT_ONLY makes perform stop after connecting and the TLS handshake, so no HTTP request
    // is ever sent.
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detalhe);
    if (d.proxyAtivo) {
      curl_easy_setopt(c, CURLOPT_PROXY, d.proxyHostName.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(d.proxyPort));
      curl_easy_setopt(c, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
      curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, d.proxyUserName.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, d.proxyPassword.c_str());
      // An empty no-proxy list sends every host through the proxy, whatever the environment says.
      curl_easy_setopt(c, CURLOPT_NOPROXY, "");
      // The proxy opens the connection to the endpoint itself, and passes nothing on.
      curl_easy_setopt(c, CURLOPT_HTTPPROXYTUNNEL, 1L);
    } else {
      // An empty proxy string turns off any proxy that would otherwise be taken from environment
      // variables.
      curl_easy_setopt(c, CURLOPT_PROXY, "");
    }
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(tempoLimiteConexao.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(tempoLimiteTotal.count()));
    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
      long codigo = 0;
      if (d.proxyAtivo && curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &codigo) == CURLE_OK && codigo >= 300)
        r.codigoProxy = codigo;
      // detalhe holds libcurl's specific message when it wrote one; otherwise the generic text for
      // the code is used.
      r.erro = detalhe[0] ? detalhe : curl_easy_strerror(rc);
      return r;
    }
    r.alcancado = true;
    char* ip = nullptr;
    long porta = 0;
    if (curl_easy_getinfo(c, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip && *ip &&
        curl_easy_getinfo(c, CURLINFO_PRIMARY_PORT, &porta) == CURLE_OK) {
      const std::string texto(ip);
      // IPv6 addresses contain colons, so they are bracketed: ::1 with port 443 gives [::1]:443.
      r.endereco = (texto.find(':') != std::string::npos ? "[" + texto + "]" : texto) + ":" + std::to_string(porta);
    }
    char* esquema = nullptr;
    r.tls = curl_easy_getinfo(c, CURLINFO_SCHEME, &esquema) == CURLE_OK && esquema &&
            (std::string(esquema) == "https" || std::string(esquema) == "HTTPS");
  } catch (...) {
    r.erro = "erro inesperado";
  }
  return r;
}

}  // namespace velto
