#include "backup/MascaraTexto.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <utility>

#include "platform/TextoSistema.h"
#include "util/Texto.h"

namespace velto {

namespace {

bool iguaisSemCaixa(const char* a, const char* alvoMinusculo, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (texto::minusculaAscii(a[i]) != alvoMinusculo[i]) return false;
  }
  return true;
}

// First occurrence of `alvo` (given in lower case) at or after `pos`, without regard to case. memchr on
// the two forms of the first letter does the scanning, so long text goes by at memory speed and is
// never copied.
size_t procurarSemCaixa(std::string_view texto, std::string_view alvo, size_t pos) {
  const size_t n = alvo.size();
  if (n == 0 || texto.size() < n) return std::string_view::npos;
  const size_t limite = texto.size() - n + 1;
  auto proximo = [&](char c, size_t de) -> size_t {
    if (de >= limite) return std::string_view::npos;
    const void* p = std::memchr(texto.data() + de, c, limite - de);
    return p ? static_cast<size_t>(static_cast<const char*>(p) - texto.data()) : std::string_view::npos;
  };
  const char baixa = alvo[0], alta = texto::maiusculaAscii(alvo[0]);
  size_t pb = proximo(baixa, pos);
  size_t pa = alta != baixa ? proximo(alta, pos) : std::string_view::npos;
  for (;;) {
    size_t i = std::min(pb, pa);
    if (i == std::string_view::npos) return i;
    if (iguaisSemCaixa(texto.data() + i + 1, alvo.data() + 1, n - 1)) return i;
    if (i == pb) pb = proximo(baixa, i + 1);
    else pa = proximo(alta, i + 1);
  }
}

}  // namespace

TMascaraStream::TMascaraStream(std::string alvo, std::string substituto, TSaida saida)
    : FAlvo(texto::minusculasAscii(alvo)), FSubstituto(std::move(substituto)), FSaida(std::move(saida)) {}

void TMascaraStream::escrever(std::string_view bloco) {
  if (bloco.empty()) return;
  if (FAlvo.empty()) {
    FSaida(bloco);
    return;
  }
  const size_t n = FAlvo.size();
  if (FPendente.empty()) {
    mascarar(bloco);
    return;
  }
  if (FPendente.size() + bloco.size() < 2 * n) {
    // Too little to settle anything apart: join and go on as with one text.
    FTexto.assign(FPendente);
    FTexto.append(bloco);
    FPendente.clear();
    mascarar(FTexto);
    return;
  }
  // The name may begin in the held-back tail and end in this block. Only that seam is copied; the
  // block itself is scanned where it lies.
  const size_t k = FPendente.size();
  FTexto.assign(FPendente);
  FTexto.append(bloco.substr(0, n - 1));
  const std::string_view costura(FTexto);
  size_t pos = 0;
  while (pos < k) {
    size_t achado = procurarSemCaixa(costura, FAlvo, pos);
    if (achado == std::string_view::npos || achado >= k) break;
    if (achado > pos) FSaida(costura.substr(pos, achado - pos));
    FSaida(FSubstituto);
    pos = achado + n;
  }
  if (pos < k) {
    FSaida(costura.substr(pos, k - pos));
    pos = k;
  }
  FPendente.clear();
  mascarar(bloco.substr(pos - k));
}

void TMascaraStream::mascarar(std::string_view texto) {
  const size_t n = FAlvo.size();
  size_t pos = 0;
  for (;;) {
    size_t achado = procurarSemCaixa(texto, FAlvo, pos);
    if (achado == std::string_view::npos) break;
    if (achado > pos) FSaida(texto.substr(pos, achado - pos));
    FSaida(FSubstituto);
    pos = achado + n;
  }
  // Anything shorter than the name at the end may still be the start of one that the next block ends; a
  // name without a line end never spans one, so every whole line goes on at once.
  size_t guardar = std::min(n - 1, texto.size() - pos);
  if (FAlvo.find('\n') == std::string::npos) {
    const size_t fimLinha = texto.rfind('\n');
    if (fimLinha != std::string_view::npos && fimLinha + 1 > texto.size() - guardar)
      guardar = texto.size() - fimLinha - 1;
  }
  size_t fim = texto.size() - guardar;
  if (fim > pos) FSaida(texto.substr(pos, fim - pos));
  FPendente.assign(texto.substr(fim));
}

void TMascaraStream::finalizar() {
  if (!FPendente.empty()) FSaida(FPendente);
  FPendente.clear();
}

std::string mascararTexto(std::string_view texto, const std::string& alvo, const std::string& substituto) {
  std::string saida;
  TMascaraStream mascara(alvo, substituto, [&](std::string_view parte) { saida.append(parte); });
  mascara.escrever(texto);
  mascara.finalizar();
  return saida;
}

bool arquivoContemAlgum(const std::filesystem::path& arquivo, const std::vector<std::string>& textos,
                        const std::vector<std::string>& ignorar) {
  std::ifstream in(arquivo, std::ios::binary);
  if (!in) throw std::runtime_error("Não foi possível ler o arquivo " + platform::utf8FromPath(arquivo));
  std::vector<std::string> procurados;
  size_t maior = 0;
  for (const auto& t : textos) {
    if (t.empty()) continue;
    procurados.push_back(texto::minusculasAscii(t));
    maior = std::max(maior, t.size());
  }
  if (procurados.empty()) return false;

  bool achou = false;
  std::string janela;  // the end of the previous part, so a text split between two parts is found
  TMascaraStream::TSaida procurar = [&](std::string_view parte) {
    if (achou || parte.empty()) return;
    janela.append(parte);
    for (const auto& p : procurados) {
      if (procurarSemCaixa(janela, p, 0) != std::string_view::npos) achou = true;
    }
    if (janela.size() > maior - 1) janela.erase(0, janela.size() - (maior - 1));
  };
  // Each ignored text is blanked out by a stream of its own, in a chain that ends in the search.
  std::vector<std::unique_ptr<TMascaraStream>> filtros;
  for (const auto& t : ignorar) {
    if (t.empty()) continue;
    TMascaraStream::TSaida seguinte =
        filtros.empty() ? procurar : [f = filtros.back().get()](std::string_view parte) { f->escrever(parte); };
    filtros.push_back(std::make_unique<TMascaraStream>(t, " ", std::move(seguinte)));
  }
  const auto entrada = [&](std::string_view parte) {
    if (filtros.empty()) procurar(parte);
    else filtros.back()->escrever(parte);
  };

  std::vector<char> bloco(1 << 20);
  while (in && !achou) {
    in.read(bloco.data(), static_cast<std::streamsize>(bloco.size()));
    std::streamsize lidos = in.gcount();
    if (lidos <= 0) break;
    entrada(std::string_view(bloco.data(), static_cast<size_t>(lidos)));
  }
  if (in.bad()) throw std::runtime_error("Não foi possível ler o arquivo " + platform::utf8FromPath(arquivo));
  // What each filter still holds goes down the chain, outermost first.
  for (auto f = filtros.rbegin(); f != filtros.rend() && !achou; ++f) (*f)->finalizar();
  return achou;
}

}  // namespace velto
