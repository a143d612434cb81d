#include "backup/Retencao.h"

#include <algorithm>

#include "platform/Arquivos.h"
#include "platform/TextoSistema.h"
#include "util/Texto.h"

namespace velto {

namespace fs = std::filesystem;

TSelecaoRetencao selecionarRetencao(std::vector<TArquivo> arquivos, int quantidade,
                                    const TArquivosDaPassagem& daPassagem) {
  using std::chrono::floor;
  using std::chrono::milliseconds;
  // Newest first: the first `manter` are kept by count.
  std::sort(arquivos.begin(), arquivos.end(), [](const TArquivo& a, const TArquivo& b) {
    auto ta = floor<milliseconds>(a.dataHora);
    auto tb = floor<milliseconds>(b.dataHora);
    if (ta != tb) return ta > tb;
    return a.nome > b.nome;
  });
  const size_t manter = quantidadeRetencaoValida(quantidade) ? static_cast<size_t>(quantidade) : 1;
  // The folder was listed under the configured spelling; the pass may have named its files otherwise.
  const auto daPassagemAtual = [&](const TArquivo& a) {
    const fs::path nome = a.nome.lexically_normal();
    return std::any_of(daPassagem.begin(), daPassagem.end(),
                       [&](const fs::path& p) { return p.lexically_normal() == nome; });
  };
  TSelecaoRetencao r;
  for (size_t i = 0; i < arquivos.size(); ++i) {
    if (i < manter || daPassagemAtual(arquivos[i])) r.manter.push_back(arquivos[i]);
    else r.excluir.push_back(arquivos[i]);
  }
  std::reverse(r.excluir.begin(), r.excluir.end());
  return r;
}

namespace {

// Length of the UTF-8 character starting at `s[i]`, so "?" takes a whole accented letter.
size_t tamanhoCaractere(std::string_view s, size_t i) {
  size_t n = 1;
  while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

bool correspondeMascara(std::string_view nome, std::string_view mascara) {
  // Greedy match with one backtrack point, the last "*" seen: linear enough for file names.
  size_t n = 0, m = 0;
  size_t estrela = std::string_view::npos, nomeNaEstrela = 0;
  while (n < nome.size()) {
    if (m < mascara.size() && mascara[m] == '*') {
      estrela = m++;
      nomeNaEstrela = n;
    } else if (m < mascara.size() && mascara[m] == '?') {
      n += tamanhoCaractere(nome, n);
      ++m;
    } else if (m < mascara.size() && texto::minusculaAscii(mascara[m]) == texto::minusculaAscii(nome[n])) {
      ++n;
      ++m;
    } else if (estrela != std::string_view::npos) {
      m = estrela + 1;
      nomeNaEstrela += tamanhoCaractere(nome, nomeNaEstrela);
      n = nomeNaEstrela;
    } else {
      return false;
    }
  }
  while (m < mascara.size() && mascara[m] == '*') ++m;
  return m == mascara.size();
}

std::vector<TArquivo> listarArquivos(const fs::path& pasta, std::string_view mascara) {
  std::vector<TArquivo> arquivos;
  for (const fs::directory_entry& entrada : fs::directory_iterator(pasta)) {
    std::error_code ec;
    if (!entrada.is_symlink(ec) && !ec && entrada.is_regular_file(ec) && !ec &&
        correspondeMascara(platform::utf8FromPath(entrada.path().filename()), mascara)) {
      auto criacao = platform::fileCreationTime(entrada.path(), ec);
      if (ec) continue;  // gone meanwhile
      arquivos.push_back({entrada.path(), criacao});
    }
  }
  return arquivos;
}

}  // namespace velto
