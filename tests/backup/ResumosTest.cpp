// The digests of the copy off the server, checked against their published test vectors.

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "backup/Resumos.h"
#include "config/TextoUtil.h"

using namespace velto;

namespace {

TEST(Resumos, MatchTheirPublishedVectorsWhateverTheFeedingPieces) {
  struct TCaso {
    std::string entrada;
    std::string sha256;
    std::string md5;
  };
  const std::vector<TCaso> casos = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
      // 56 bytes: the length no longer fits in the block that holds the padding.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "8215ef0796a20bcaaae116d3876c664a"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
       "7707d6ae4e027c70eea2a935c2296f21"},
  };
  for (const TCaso& caso : casos) {
    // Only the first 60 characters go into the trace, so a failure in the million-byte case does
    // not flood the output.
    SCOPED_TRACE(caso.entrada.substr(0, 60));
    // Feeding in pieces of 1, 63, 64 and 1000 bytes splits the input across, and exactly on, the
    // 64-byte block boundary of both digests, and every split must give the same result.
    for (const std::size_t pedaco : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{1000}}) {
      TResumoSha256 sha;
      TResumoMd5 md5;
      for (std::size_t i = 0; i < caso.entrada.size(); i += pedaco) {
        // substr clips the last piece, so "abc" fed 63 at a time is one 3-byte piece; empty input
        // feeds nothing, and finalizar alone must give the empty digest.
        const std::string_view parte = std::string_view(caso.entrada).substr(i, pedaco);
        sha.atualizar(parte);
        md5.atualizar(parte);
      }
      EXPECT_EQ(hexadecimal(sha.finalizar()), caso.sha256) << pedaco;
      EXPECT_EQ(hexadecimal(md5.finalizar()), caso.md5) << pedaco;
    }
  }
  // The explicit length 3 keeps the leading zero byte in the string.
  EXPECT_EQ(texto::codificarBase64(std::string("\x00\xff\x80", 3)), "AP+A");
}

}  // namespace
