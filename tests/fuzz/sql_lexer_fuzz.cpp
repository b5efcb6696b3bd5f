// Fuzz target: any SQL text must lex into commands and tokens or fail with a
// lexical error (or a parameter error), never crash, hang or read outside the
// text; every token lies inside the text, and a number token is a number.
//   cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEL_FUZZ=ON
//   cmake --build build/fuzz --target vel_sql_lexer_fuzz &&
//   build/fuzz/tests/fuzz/vel_sql_lexer_fuzz
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/platform/DataSet.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Params.h"
#include "engine/sql/VelLexer.h"
#include "engine/values/VlmException.h"

namespace vel {
namespace {

// Characters that steer the lexer; random bytes rarely form a comment or a
// hexadecimal number, so half of the inputs are spelled with these.
constexpr std::string_view kAlphabet = "'\"[]();:-/*$0x1eE.+<>=!|&~%^ \n\r\tabF5,p\xC3\xA9";

TParams& Params() {
  static TParams* params = [] {
    auto* p = new TParams();
    p->CreateParam(TFieldType::ftInteger, "p").SetAsInteger(7);
    p->CreateParam(TFieldType::ftString, "a").SetAsString("x;'y");
    p->CreateParam(TFieldType::ftFloat, "b").SetAsFloat(0.5);
    p->CreateParam(TFieldType::ftWideString, "e").SetAsWideString(u"\u00e9");
    p->CreateParam(TFieldType::ftBlob, "ab");
    return p;
  }();
  return *params;
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace
}  // namespace vel

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vel;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (mode & 1) {
    for (char& c : text) c = kAlphabet[static_cast<uint8_t>(c) % kAlphabet.size()];
  }
  const int32_t lines = 1 + static_cast<int32_t>(std::count(text.begin(), text.end(), '\n'));
  try {
    TVelLexer lexer(text, (mode & 2) ? &Params() : nullptr);
    for (const TSQLCommand& c : lexer.Commands()) {
      Check(c.TokenCount > 0 && c.TokenCount == static_cast<int32_t>(c.Tokens.size()));
      for (const TToken& t : c.Tokens) {
        Check(t.Line >= 1 && t.Line <= lines && t.Column >= 1);
        Check(t.Column <= static_cast<int32_t>(text.size()));
        if (t.Kind == TTokenKind::tktInt && !t.Text.empty()) {
          Check(std::all_of(t.Text.begin() + (t.Text[0] == '-' ? 1 : 0), t.Text.end(),
                            [](char ch) { return ch >= '0' && ch <= '9'; }));
        }
        Check((t.Kind == TTokenKind::tktReservedWord) == (t.ReservedWord != rwAny));
      }
    }
    TToken t;
    while (lexer.NextCommand()) {
      int guard = 0;
      while (lexer.NextToken(t) && ++guard < 100000) {
      }
      (void)lexer.SetPosition(0, t);
      (void)lexer.PeekToken(t);
    }
  } catch (const VlmException& e) {
    const int32_t code = e.NativeError();
    Check(code == 1 || code == 2 || code == 3 || code == 44);
  } catch (const EDatabaseError&) {
  } catch (const EConvertError&) {
  }
  return 0;
}
