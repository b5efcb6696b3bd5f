/*
 * Compiles a filter text into a flat list of TSearchOperation items by recursive descent, then
 * evaluates that list over the whole table or against one record image. Parse drives
 * ParseExpression (or), ParseTerm (and), ParseFactor (not, brackets) and ParseCondition (field,
 * operator, literal). All of them advance the shared pos_ over text_ and append to items_ in
 * written order, so "a=1 or b=2 and c=3" becomes a, or, b, and, c. The Eval and Match families
 * walk that list with a shared index i that follows the same grammar, so and binds tighter than
 * or. Field numbers, value buffers and the comparisons themselves come from the owning dataset.
 */
#include "engine/dataset/SearchParser.h"

#include <algorithm>
#include <cctype>

#include "engine/dataset/VelDataset.h"
#include "engine/platform/Exception.h"
#include "engine/platform/FormatSettings.h"

namespace vel {

namespace {

// Strips every leading and trailing byte at or below the space code, so tabs and line breaks count
// as blanks here, while SkipSpaces skips only the space character itself.
std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

}  // namespace

void TSearchParser::SkipSpaces() {
  while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
}

// Matches a keyword without case, skipping spaces in the text and inside the
// keyword; no test for the end of a word.
bool TSearchParser::Keyword(const char* word) {
  // Works on a copy of the position, so a failed match leaves pos_ untouched. Only the text byte
  // is lowered, so keywords must be written in lower case. A space in the keyword matches any run
  // of spaces, including none: "is not null" also accepts "is   not null" and "isnotnull".
  size_t p = pos_;
  for (const char* w = word; *w != '\0'; ++w) {
    if (*w == ' ') continue;
    while (p < text_.size() && text_[p] == ' ') ++p;
    if (p >= text_.size() ||
        std::tolower(static_cast<unsigned char>(text_[p])) != static_cast<unsigned char>(*w)) {
      return false;
    }
    ++p;
  }
  pos_ = p;
  return true;
}

// On success items_ holds the new expression and text_ the new text. A blank text leaves items_
// empty and is kept as the new text, which EvaluateAll and Matches then reject as blank.
void TSearchParser::Parse(const std::string& text) {
  // All or nothing: a text that does not parse leaves the previous
  // expression in force, never a truncated item list.
  std::vector<TSearchOperation> saved_items = std::move(items_);
  std::string saved_text = std::move(text_);
  items_.clear();
  text_ = text;
  pos_ = 0;
  try {
    if (Trim(text).empty()) return;
    ParseExpression();
    SkipSpaces();
    // Anything left after a full expression, such as a stray ")" in "a=1)", is an error, and the
    // catch below restores the previous items and text.
    if (pos_ < text_.size()) {
      throw Exception("End of line expected, but \"" + Rest() + "\" found");
    }
  } catch (...) {
    items_ = std::move(saved_items);
    text_ = std::move(saved_text);
    throw;
  }
}

void TSearchParser::ParseExpression() {
  ParseTerm();
  for (;;) {
    SkipSpaces();
    // The or item is pushed before its right operand, so the list keeps written order;
    // EvalExpression and MatchExpression look for kOr right after a term.
    if (!Keyword("or")) return;
    TSearchOperation op;
    op.Kind = TSearchOperation::kOr;
    items_.push_back(op);
    ParseTerm();
  }
}

void TSearchParser::ParseTerm() {
  ParseFactor();
  for (;;) {
    SkipSpaces();
    if (!Keyword("and")) return;
    TSearchOperation op;
    op.Kind = TSearchOperation::kAnd;
    items_.push_back(op);
    ParseFactor();
  }
}

void TSearchParser::ParseFactor() {
  SkipSpaces();
  const size_t save = pos_;
  // "not" as an operator, unless it starts "not like" (which needs a field
  // before it, so here it is always the operator).
  if (Keyword("not")) {
    TSearchOperation op;
    op.Kind = TSearchOperation::kNot;
    items_.push_back(op);
    ParseFactor();
    return;
  }
  pos_ = save;
  if (pos_ < text_.size() && text_[pos_] == '(') {
    ++pos_;
    // Index of the kOpen item, used below to tell whether the bracket ended up holding a single
    // item.
    const size_t at = items_.size();
    TSearchOperation open;
    open.Kind = TSearchOperation::kOpen;
    items_.push_back(open);
    ParseExpression();
    SkipSpaces();
    if (pos_ >= text_.size() || text_[pos_] != ')') {
      throw Exception("Closing bracket \")\" expected, but \"" + Rest() + "\" found");
    }
    ++pos_;
    // A bracket around one condition, as in "(a=1)", leaves exactly open plus that item: the open
    // is erased and no close is added, so the condition stands alone. Larger contents keep the
    // kOpen ... kClose pair.
    if (items_.size() == at + 2) {
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      TSearchOperation close;
      close.Kind = TSearchOperation::kClose;
      items_.push_back(close);
    }
    return;
  }
  ParseCondition();
}

void TSearchParser::ParseCondition() {
  SkipSpaces();
  TSearchOperation item;
  std::string name;
  // The name is either bracketed, as in "[Last Name]" (trimmed, may hold spaces, must not be
  // blank), or a run of letters, digits and underscores.
  if (pos_ < text_.size() && text_[pos_] == '[') {
    const size_t close = text_.find(']', pos_ + 1);
    if (close == std::string::npos) {
      throw Exception("Closing square bracket \"]\" expected, but not found in \"" + Rest() + "\"");
    }
    const std::string inside = text_.substr(pos_ + 1, close - pos_ - 1);
    name = Trim(inside);
    if (name.empty()) throw Exception("Invalid field name \"" + inside + "\"");
    pos_ = close + 1;
  } else {
    while (pos_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
      name += text_[pos_++];
    }
  }
  item.FieldName = name;
  item.FieldNo = owner_.SearchFieldNo(name);
  SkipSpaces();
  static const struct {
    const char* word;
    uint8_t op;
  } kOperators[] = {
      {"=", TSearchOperation::opEqual},        {"<>", TSearchOperation::opNotEqual},
      {"<=", TSearchOperation::opLessEqual},   {">=", TSearchOperation::opGreaterEqual},
      {"<", TSearchOperation::opLess},         {">", TSearchOperation::opGreater},
      {"like", TSearchOperation::opLike},      {"not like", TSearchOperation::opNotLike},
      {"is null", TSearchOperation::opIsNull}, {"is not null", TSearchOperation::opIsNotNull},
  };
  // Table order matters: "<=", ">=" and "<>" are tried before "<" and ">", so "a<=5" is not read
  // as "<" followed by "=5". "is null" fails at the "o" of "is not null", so both are found.
  bool found = false;
  for (const auto& o : kOperators) {
    if (Keyword(o.word)) {
      item.Operation = o.op;
      found = true;
      break;
    }
  }
  if (!found) throw Exception("Operator expected, but \"" + Rest() + "\"  found");
  if (item.Operation != TSearchOperation::opIsNull &&
      item.Operation != TSearchOperation::opIsNotNull) {
    SkipSpaces();
    const char c = pos_ < text_.size() ? text_[pos_] : '\0';
    std::string value;
    // Single or double quotes; inside, a doubled quote stands for one, so 'it''s' gives it's.
    if (c == '\'' || c == '"') {
      const size_t start = pos_;
      ++pos_;
      bool closed = false;
      while (pos_ < text_.size()) {
        if (text_[pos_] == c) {
          if (pos_ + 1 < text_.size() && text_[pos_ + 1] == c) {
            value += c;
            pos_ += 2;
            continue;
          }
          ++pos_;
          closed = true;
          break;
        }
        value += text_[pos_++];
      }
      if (!closed) {
        throw Exception("Unterminated string " + value + text_.substr(start));
      }
      // Unless foNoPartialCompare is set, quoted literals compare as prefixes. "= ''" becomes is
      // null and "<> ''" becomes is not null, and one trailing star is dropped, so 'Smi*' becomes
      // Smi.
      if ((Options & foNoPartialCompare) == 0) {
        item.Partial = true;
        if (value.empty() && item.Operation == TSearchOperation::opEqual) {
          item.Operation = TSearchOperation::opIsNull;
        } else if (value.empty() && item.Operation == TSearchOperation::opNotEqual) {
          item.Operation = TSearchOperation::opIsNotNull;
        }
        if (!value.empty() && value.back() == '*') value.pop_back();
      }
      // HasValue is false only when an empty string was turned into a null test above.
      item.HasValue = item.Operation != TSearchOperation::opIsNull &&
                      item.Operation != TSearchOperation::opIsNotNull;
    } else if (c == 't' || c == 'T' || c == 'f' || c == 'F') {
      // The first letter only picks this branch; any other word starting with t or f, such as
      // "tx", is an error.
      if (Keyword("true")) {
        value = "true";
      } else if (Keyword("false")) {
        value = "false";
      } else {
        throw Exception("Unexpected meet of \"" + Rest() + "\"  found");
      }
      item.HasValue = true;
    } else {
      // Digits, signs and the locale's decimal separator are collected without checking their
      // order. With a comma separator, "-1,5" is taken as written and left to the dataset.
      const char sep = FormatSettings().DecimalSeparator;
      while (pos_ < text_.size() &&
             (std::isdigit(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '+' ||
              text_[pos_] == '-' || text_[pos_] == sep)) {
        value += text_[pos_++];
      }
      if (value.empty()) throw Exception("Number expected, but \"" + Rest() + "\"  found");
      item.HasValue = true;
    }
    item.Text = value;
  }
  // Every condition, null tests included, gets its value buffer from the dataset before it is
  // stored.
  owner_.PrepareValueBuffer(item);
  items_.push_back(std::move(item));
}

// --- evaluation over the whole table

std::vector<uint8_t> TSearchParser::EvaluateAll() {
  // An empty list, from a blank text or no Parse yet, is an error rather than a match-all.
  if (items_.empty()) throw Exception("TSearchParser.Parse - Expression is blank.");
  std::vector<uint8_t> flags;
  size_t i = 0;
  // flags starts empty; condition items fill it through the dataset's MatchAll, one byte per
  // physical record.
  EvalExpression(i, flags);
  return flags;
}

void TSearchParser::EvalExpression(size_t& i, std::vector<uint8_t>& flags) {
  EvalTerm(i, flags);
  while (i < items_.size() && items_[i].Kind == TSearchOperation::kOr) {
    ++i;
    std::vector<uint8_t> other;
    EvalTerm(i, other);
    // Combining by index assumes both vectors cover the same records; on 0/1 bytes, | and & act as
    // logical or and and.
    for (size_t k = 0; k < flags.size(); ++k) flags[k] |= other[k];
  }
}

void TSearchParser::EvalTerm(size_t& i, std::vector<uint8_t>& flags) {
  EvalFactor(i, flags);
  while (i < items_.size() && items_[i].Kind == TSearchOperation::kAnd) {
    ++i;
    std::vector<uint8_t> other;
    EvalFactor(i, other);
    for (size_t k = 0; k < flags.size(); ++k) flags[k] &= other[k];
  }
}

void TSearchParser::EvalFactor(size_t& i, std::vector<uint8_t>& flags) {
  const TSearchOperation& item = items_[i];
  switch (item.Kind) {
    case TSearchOperation::kNot:
      ++i;
      EvalFactor(i, flags);
      // Xor with 1 flips each 0/1 flag.
      for (uint8_t& f : flags) f ^= 1;
      return;
    case TSearchOperation::kOpen:
      ++i;
      EvalExpression(i, flags);
      // A kClose follows only a kOpen, since single-item brackets keep neither.
      if (i < items_.size() && items_[i].Kind == TSearchOperation::kClose) ++i;
      return;
    default:
      owner_.MatchAll(item, Options, flags);
      ++i;
      return;
  }
}

// --- evaluation against one record

bool TSearchParser::Matches(const uint8_t* record) {
  if (items_.empty()) throw Exception("TSearchParser.Parse - Expression is blank.");
  size_t i = 0;
  return MatchExpression(i, record);
}

bool TSearchParser::MatchExpression(size_t& i, const uint8_t* record) {
  bool result = MatchTerm(i, record);
  while (i < items_.size() && items_[i].Kind == TSearchOperation::kOr) {
    ++i;
    // MatchTerm must run even when result is already true, because it advances i over the right
    // operand. A short-circuit || would leave i inside that operand and misread the rest of the
    // list.
    const bool other = MatchTerm(i, record);  // stepped over in any case
    result = result || other;
  }
  return result;
}

bool TSearchParser::MatchTerm(size_t& i, const uint8_t* record) {
  bool result = MatchFactor(i, record);
  while (i < items_.size() && items_[i].Kind == TSearchOperation::kAnd) {
    ++i;
    // Called unconditionally for the same reason as in MatchExpression: i must pass the right
    // operand.
    const bool other = MatchFactor(i, record);
    result = result && other;
  }
  return result;
}

bool TSearchParser::MatchFactor(size_t& i, const uint8_t* record) {
  const TSearchOperation& item = items_[i];
  switch (item.Kind) {
    case TSearchOperation::kNot:
      ++i;
      // not applies to the next factor only, so "not a=1 and b=2" means (not a=1) and b=2.
      return !MatchFactor(i, record);
    case TSearchOperation::kOpen: {
      ++i;
      const bool r = MatchExpression(i, record);
      if (i < items_.size() && items_[i].Kind == TSearchOperation::kClose) ++i;
      return r;
    }
    default:
      ++i;
      return owner_.IsRecordMatches(item, Options, record);
  }
}

}  // namespace vel
