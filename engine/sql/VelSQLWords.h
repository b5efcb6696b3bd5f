#pragma once

#include <string_view>

#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VelLexer.h"
#include "engine/sql/VelParser.h"

// Token tests shared by the statement parsers.
namespace vel::sqlwords {

using K = TTokenKind;

// Kind sets of the statement grammar.
inline constexpr TTokenKindSet kName =
    KindBit(K::tktString) | KindBit(K::tktQuotedString) | KindBit(K::tktBracketedString);  // 14
inline constexpr TTokenKindSet kInteger = KindBit(K::tktInt);                              // 16
inline constexpr TTokenKindSet kReserved = KindBit(K::tktReservedWord);                    // 64
inline constexpr TTokenKindSet kNameOrReserved = kName | kReserved;                        // 78
inline constexpr TTokenKindSet kReferenceStart =
    kNameOrReserved | KindBit(K::tktLeftParenthesis);                                // 334
inline constexpr TTokenKindSet kQuoted = KindBit(K::tktQuotedString);                // 4
inline constexpr TTokenKindSet kWordOrReserved = KindBit(K::tktString) | kReserved;  // 66
inline constexpr TTokenKindSet kTypeName =
    KindBit(K::tktString) | KindBit(K::tktBracketedString) | kReserved;              // 74
inline constexpr TTokenKindSet kOpen = KindBit(K::tktLeftParenthesis);               // 256
inline constexpr TTokenKindSet kClose = KindBit(K::tktRightParenthesis);             // 512
inline constexpr TTokenKindSet kCloseOrComma = kClose | KindBit(K::tktComma);        // 1536
inline constexpr TTokenKindSet kNameCloseOrComma = kNameOrReserved | kCloseOrComma;  // 1614

inline bool InSet(const TToken& t, TTokenKindSet set) { return (set & KindBit(t.Kind)) != 0; }

// The reserved word `word` (written in capitals). A reserved word's text is
// ASCII (the lexer matched it against the ASCII word list), so it compares
// upper-cased in place.
inline bool IsWord(const TToken& t, std::string_view word) {
  if (t.Kind != K::tktReservedWord || t.Text.size() != word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    char c = t.Text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != word[i]) return false;
  }
  return true;
}

inline bool IsSymbol(const TToken& t, std::string_view symbol) {
  return t.Kind == K::tktString && t.Text == symbol;
}

// A word that can name something without AS: an identifier, not an operator
// symbol, or a bracketed name.
inline bool IsIdentifier(const TToken& t) {
  if (t.Kind == K::tktBracketedString) return true;
  if (t.Kind != K::tktString || t.Text.empty()) return false;
  const auto c = static_cast<unsigned char>(t.Text[0]);
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '#' || c == '@' ||
         c >= 0x80;
}

}  // namespace vel::sqlwords
