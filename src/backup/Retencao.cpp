#include "backup/Retencao.h"

#include <algorithm>

#include "platform/Platform.h"

namespace velto {

namespace fs = std::filesystem;

TSelecaoRetencao selecionarRetencao(std::vector<TArquivo> arquivos, int quantidade) {
  using std::chrono::floor;
  using std::chrono::milliseconds;
  std::sort(arquivos.begin(), arquivos.end(), [](const TArquivo& a, const TArquivo& b) {
    auto ta = floor<milliseconds>(a.dataHora);
    auto tb = floor<milliseconds>(b.dataHora);
    if (ta != tb) return ta < tb;
    return a.nome < b.nome;
  });
  size_t manter = quantidade > 0 ? std::min(arquivos.size(), static_cast<size_t>(quantidade)) : 0;
  size_t corte = arquivos.size() - manter;
  TSelecaoRetencao r;
  r.excluir.assign(arquivos.begin(), arquivos.begin() + static_cast<std::ptrdiff_t>(corte));
  r.manter.assign(arquivos.rbegin(), arquivos.rbegin() + static_cast<std::ptrdiff_t>(manter));
  return r;
}

namespace {

char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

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
    } else if (m < mascara.size() && minuscula(mascara[m]) == minuscula(nome[n])) {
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
        correspondeMascara(entrada.path().filename().string(), mascara)) {
      auto criacao = platform::fileCreationTime(entrada.path(), ec);
      if (ec) continue;  // gone meanwhile
      arquivos.push_back({entrada.path(), criacao});
    }
  }
  return arquivos;
}

}  // namespace velto
