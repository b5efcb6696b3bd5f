#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vel {

class TVelDataset;

enum TFilterOption : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };

// One compiled item of a filter expression.
struct TSearchOperation {
  enum TKind : uint8_t { kCondition = 0, kNot = 1, kAnd = 2, kOr = 3, kOpen = 4, kClose = 5 };
  enum TOperation : uint8_t {
    opEqual = 0,
    opNotEqual = 1,
    opLessEqual = 2,
    opGreaterEqual = 3,
    opLess = 4,
    opGreater = 5,
    opLike = 6,
    opNotLike = 7,
    opIsNull = 8,
    opIsNotNull = 9,
  };
  uint8_t Kind = kCondition;
  int32_t FieldNo = 0;  // -1: the record identifier
  std::string FieldName;
  uint8_t Operation = opEqual;
  bool Partial = false;
  // The literal in a record image (only this field is meaningful).
  std::vector<uint8_t> ValueBuffer;
  std::string Text;  // the literal as written (LIKE patterns)
  bool HasValue = false;
};

// The filter language: comparisons of one field against one literal,
// combined with and, or, not and parentheses. Evaluated over the whole table
// (one flag per physical record) or against one record.
class TSearchParser {
 public:
  explicit TSearchParser(TVelDataset& owner) : owner_(owner) {}

  void Parse(const std::string& text);
  const std::string& Text() const { return text_; }
  const std::vector<TSearchOperation>& Items() const { return items_; }
  uint8_t Options = 0;

  // One byte (0 or 1) per physical record of the table.
  std::vector<uint8_t> EvaluateAll();
  // The expression against one stored record image.
  bool Matches(const uint8_t* record);

 private:
  // Parsing.
  void SkipSpaces();
  bool Keyword(const char* word);
  void ParseExpression();
  void ParseTerm();
  void ParseFactor();
  void ParseCondition();
  std::string Rest() const { return text_.substr(std::min(pos_, text_.size())); }

  // Evaluation over the table.
  void EvalExpression(size_t& i, std::vector<uint8_t>& flags);
  void EvalTerm(size_t& i, std::vector<uint8_t>& flags);
  void EvalFactor(size_t& i, std::vector<uint8_t>& flags);
  // Evaluation against one record.
  bool MatchExpression(size_t& i, const uint8_t* record);
  bool MatchTerm(size_t& i, const uint8_t* record);
  bool MatchFactor(size_t& i, const uint8_t* record);

  TVelDataset& owner_;
  std::string text_;
  size_t pos_ = 0;
  std::vector<TSearchOperation> items_;
};

}  // namespace vel
