/*
 * Joins two child operators. The constructor lists the left child's columns, then the right
 * child's, and resolves the key pairs, whether explicit or NATURAL, into column indexes in each
 * child, keeping them visible there. CROSS joins step both children as nested loops. Other kinds
 * run Merge on First: it reads each side's keys, sorts them and walks both sides together into
 * pairs_ of child positions (-1 for a NULL side), sometimes first narrowing a large base-table
 * side to the other side's keys. Next then moves along pairs_, and ShowRow positions the children
 * at each pair. Comparison failures within one side are reported with the same codes as failures
 * between the sides.
 */
#include "engine/exec/VelAOJoin.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "engine/platform/UnicodeCase.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

// A key column stays visible in the child down to where it is stored: a
// child that is itself a join keeps only its visible columns once
// materialised.
void KeepVisible(TVelAO& op, int32_t index) {
  // Follows the SourceOperator chain until a column comes from its own operator or has no source
  // operator.
  op.Unhide(index);
  const TVlmFieldLink& c = op.Column(index);
  if (c.SourceOperator != nullptr && c.SourceOperator != &op) {
    KeepVisible(*c.SourceOperator, c.FieldNumber);
  }
}

}  // namespace

TVelAOJoin::TVelAOJoin(std::unique_ptr<TVelAO> left, const std::vector<TVlmColumnName>& left_keys,
                       const std::vector<TVlmColumnName>& right_keys, bool natural,
                       TVlmJoinKind kind, std::unique_ptr<TVelAO> right)
    : kind_(kind) {
  left_ = std::move(left);
  right_ = std::move(right);
  // Left columns come first, so join column r of the right side is column r - left_count of the
  // right child.
  for (TVelAO* child : {left_.get(), right_.get()}) {
    for (int32_t i = 0; i < child->ColumnCount(); ++i) {
      const TVlmFieldLink& c = child->Column(i);
      TVlmFieldLink link;
      link.Name = c.Name;
      link.DataType = c.DataType;
      link.Size = c.Size;
      link.Hidden = c.Hidden;
      link.SourceOperator = child;
      link.FieldNumber = i;
      columns_.push_back(std::move(link));
    }
  }
  const int32_t left_count = left_->ColumnCount();
  if (kind_ != TVlmJoinKind::Cross) {
    if (natural) {
      // Each right column pairs with the first left column of the same name, compared without
      // regard to case.
      for (int32_t r = left_count; r < ColumnCount(); ++r) {
        for (int32_t l = 0; l < left_count; ++l) {
          if (!SameText(columns_[static_cast<size_t>(l)].Name,
                        columns_[static_cast<size_t>(r)].Name)) {
            continue;
          }
          left_key_.push_back(l);
          right_key_.push_back(r - left_count);
          Unhide(l);
          Unhide(r);
          KeepVisible(*left_, l);
          KeepVisible(*right_, r - left_count);
          break;
        }
      }
    } else {
      // Unequal list lengths throw 6 with both counts.
      if (left_keys.size() != right_keys.size()) {
        throw VlmException(
            6, "",
            {static_cast<int32_t>(left_keys.size()), static_cast<int32_t>(right_keys.size())});
      }
      for (size_t i = 0; i < left_keys.size(); ++i) {
        int32_t found[2] = {-1, -1};
        const std::vector<TVlmColumnName>* lists[2] = {&left_keys, &right_keys};
        for (int side = 0; side < 2; ++side) {
          const TVlmColumnName& name = (*lists[side])[i];
          std::vector<int32_t> list;
          // Names resolve against the join's columns, so either side can match; no match or more
          // than one throws 20 (left list) or 21 (right list).
          const int n = FindColumns(name.FieldName, name.TableQualifier, &list, false);
          if (n != 1) {
            throw VlmException(side == 0 ? 20 : 21, "",
                               {name.TableQualifier, name.FieldName, static_cast<int32_t>(i), n});
          }
          found[side] = list[0];
        }
        // Both columns of a pair on the same side throw 27.
        if ((found[0] < left_count) == (found[1] < left_count)) {
          throw VlmException(27, "",
                             {ColumnName(found[0]), ColumnName(found[1]), found[0], found[1]});
        }
        // e.g. with left_count 3, found {4, 1} becomes {1, 4}, which gives left key 1 and right
        // key 1.
        if (found[0] >= left_count) std::swap(found[0], found[1]);
        left_key_.push_back(found[0]);
        right_key_.push_back(found[1] - left_count);
        KeepVisible(*left_, left_key_.back());
        KeepVisible(*right_, right_key_.back());
      }
    }
    // NATURAL with no shared names also ends here.
    if (left_key_.empty()) throw VlmException(22, "", {0});
  }
  MakeUniqueNames();
}

bool TVelAOJoin::IsOuterJoin() const {
  return kind_ == TVlmJoinKind::Left || kind_ == TVlmJoinKind::Right || kind_ == TVlmJoinKind::Full;
}

void TVelAOJoin::SetMatchCondition(std::unique_ptr<TVlmExpression> condition) {
  match_ = TVlmExpression::Combine(std::move(match_), std::move(condition));
}

bool TVelAOJoin::DoEof() {
  // A CROSS join ends when either child does.
  if (kind_ == TVlmJoinKind::Cross) return left_->Eof() || right_->Eof();
  return row_ >= pairs_.size();
}

int32_t TVelAOJoin::DoRecordCount() {
  // e.g. 3 left rows by 4 right rows counts 12.
  if (kind_ == TVlmJoinKind::Cross) return left_->RecordCount() * right_->RecordCount();
  return static_cast<int32_t>(pairs_.size());
}

int TVelAOJoin::CompareKeys(const TVlmValue* a, const TVlmValue* b) const {
  for (size_t i = 0; i < left_key_.size(); ++i) {
    // A NULL on the right returns 1 even when the left key is also NULL, so two NULL keys never
    // compare equal and never match.
    if (a[i].IsNull() && !b[i].IsNull()) return -1;
    if (b[i].IsNull()) return 1;
    int r;
    try {
      r = CompareValues(a[i], b[i], false, false);
    } catch (const VlmException& e) {
      const std::string l = left_->Column(left_key_[i]).Name;
      const std::string rn = right_->Column(right_key_[i]).Name;
      // Failures are renumbered 26 and 29 and carry both key column names.
      if (e.NativeError() == 25) throw VlmException(26, "", {l, rn});
      if (e.NativeError() == 28) throw VlmException(29, "", {l, rn});
      throw;
    }
    if (r == crLess) return -1;
    if (r == crGreater) return 1;
  }
  return 0;
}

bool TVelAOJoin::Matches() {
  if (!match_) return true;
  // Both flags are cleared before evaluating, because they may still hold a previous ShowRow's
  // values.
  left_null_ = right_null_ = false;
  const TVlmValue& v = match_->Evaluate(TVlmEvalContext{nullptr, query_context_});
  // Only a non-NULL Boolean true is a match; NULL and values of other types are not.
  return !v.IsNull() && v.DataType() == TFieldType::ftBoolean && v.AsBoolean();
}

namespace {

// The rows of one side: positions and key values, sorted by key (NULL
// first; equal keys keep the child's order).
struct TKeyedRows {
  size_t width = 0;
  std::vector<int32_t> positions;
  std::vector<TVlmValue> keys;  // width values per row
  std::vector<uint32_t> order;  // rows in key order

  // Keys are stored in reading order, width values per row; e.g. with width 2, row 3's keys are
  // keys[6] and keys[7].
  const TVlmValue* Key(size_t k) const { return &keys[order[k] * width]; }
  int32_t Position(size_t k) const { return positions[order[k]]; }
  size_t Count() const { return order.size(); }
};

// Keys of one side that cannot be compared (25, 28), with the key's place:
// the join reports it as it reports its key pairs' failures (26, 29).
struct TSideKeyError {
  size_t key;
  int32_t code;
};

// Within one side, NULLs equal each other and come first, so a side's NULL keys gather at its
// start.
int CompareSameSide(const TVlmValue* a, const TVlmValue* b, size_t width) {
  for (size_t i = 0; i < width; ++i) {
    if (a[i].IsNull() || b[i].IsNull()) {
      if (a[i].IsNull() == b[i].IsNull()) continue;
      return a[i].IsNull() ? -1 : 1;
    }
    int r;
    try {
      r = CompareValues(a[i], b[i], false, false);
    } catch (const VlmException& e) {
      // Caught in DoFirst, which holds the column names to report.
      if (e.NativeError() == 25 || e.NativeError() == 28) throw TSideKeyError{i, e.NativeError()};
      throw;
    }
    if (r == crLess) return -1;
    if (r == crGreater) return 1;
  }
  return 0;
}

TKeyedRows ReadKeyed(TVelAO& child, const std::vector<int32_t>& key) {
  TKeyedRows rows;
  rows.width = key.size();
  // The count only sizes the reservations; a negative count reserves nothing.
  const int32_t n = std::max(0, child.RecordCount());
  rows.positions.reserve(static_cast<size_t>(n));
  rows.keys.reserve(static_cast<size_t>(n) * key.size());
  for (child.First(); !child.Eof(); child.Next()) {
    // Positions let the merge and ShowRow return to a row through SetPosition.
    rows.positions.push_back(child.Position());
    for (const int32_t c : key) {
      rows.keys.emplace_back();
      child.GetValue(rows.keys.back(), c, true, true);
    }
  }
  rows.order.resize(rows.positions.size());
  std::iota(rows.order.begin(), rows.order.end(), 0u);
  const size_t w = rows.width;
  // A stable sort keeps the child's order among equal keys.
  std::stable_sort(rows.order.begin(), rows.order.end(), [&](uint32_t a, uint32_t b) {
    return CompareSameSide(&rows.keys[a * w], &rows.keys[b * w], w) < 0;
  });
  return rows;
}

// The distinct non-NULL values of one key column of a side.
std::vector<TVlmValue> FirstKeys(const TKeyedRows& rows) {
  // The rows are sorted by the first key column, so duplicates are adjacent and checking against
  // the last kept value is enough.
  std::vector<TVlmValue> keys;
  for (size_t k = 0; k < rows.Count(); ++k) {
    const TVlmValue& v = rows.Key(k)[0];
    if (v.IsNull()) continue;
    if (!keys.empty() && CompareValues(keys.back(), v, false, false) == crEqual) continue;
    keys.emplace_back();
    keys.back().CopyFrom(v);
  }
  return keys;
}

// AutoInc counts as Integer, so an AutoInc key and an Integer key count as the same type.
TFieldType BaseType(TFieldType t) { return t == TFieldType::ftAutoInc ? TFieldType::ftInteger : t; }

}  // namespace

// Both sides are read once and sorted in memory by their keys; nothing is
// indexed. When one side holds few rows and the other is a base table, the
// other's cursor first keeps only the rows whose leading key is among the
// few side's keys (an index on that column finds them), unless its rows
// without a partner are part of the result.
void TVelAOJoin::Merge() {
  pairs_.clear();
  // The condition is bound to this operator, whose children are positioned on each candidate pair.
  if (match_) match_->Bind(this);
  const bool keep_left = kind_ == TVlmJoinKind::Left || kind_ == TVlmJoinKind::Full;
  const bool keep_right = kind_ == TVlmJoinKind::Right || kind_ == TVlmJoinKind::Full;
  const bool same_type = BaseType(left_->Column(left_key_[0]).DataType) ==
                         BaseType(right_->Column(right_key_[0]).DataType);
  const int64_t left_count = left_->RecordCount();
  const int64_t right_count = right_->RecordCount();
  TKeyedRows lrows, rrows;
  // The right side is narrowed only when the key types match, its unmatched rows are not kept, it
  // is live, and the left has at most a quarter of its rows, e.g. 100 against 400 but not 101. The
  // left is read first to supply the keys.
  if (same_type && !keep_right && right_->IsLive() && left_count * 4 <= right_count) {
    lrows = ReadKeyed(*left_, left_key_);
    right_->RestrictToKeys(right_key_[0], FirstKeys(lrows));
    rrows = ReadKeyed(*right_, right_key_);
  } else if (same_type && !keep_left && left_->IsLive() && right_count * 4 <= left_count) {
    rrows = ReadKeyed(*right_, right_key_);
    left_->RestrictToKeys(left_key_[0], FirstKeys(rrows));
    lrows = ReadKeyed(*left_, left_key_);
  } else {
    lrows = ReadKeyed(*left_, left_key_);
    rrows = ReadKeyed(*right_, right_key_);
  }

  std::vector<uint8_t> right_matched;
  auto position_both = [&](int32_t l, int32_t r) {
    left_->SetPosition(l);
    right_->SetPosition(r);
  };
  size_t i = 0, j = 0;
  const size_t nl = lrows.Count(), nr = rrows.Count();
  while (i < nl) {
    // Right rows with smaller keys (NULL ones too) have no partner.
    while (j < nr && CompareKeys(lrows.Key(i), rrows.Key(j)) > 0) {
      if (keep_right) pairs_.emplace_back(-1, rrows.Position(j));
      ++j;
    }
    // A NULL left key meets a non-NULL right key as smaller, so left rows with NULL keys come out
    // here without a partner.
    if (j >= nr || CompareKeys(lrows.Key(i), rrows.Key(j)) < 0) {
      if (keep_left) pairs_.emplace_back(lrows.Position(i), -1);
      ++i;
      continue;
    }
    // Equal keys: the run of right rows meets the run of left rows.
    size_t j_end = j + 1;
    while (j_end < nr && CompareKeys(lrows.Key(i), rrows.Key(j_end)) == 0) ++j_end;
    size_t i_end = i + 1;
    while (i_end < nl && CompareKeys(lrows.Key(i_end), rrows.Key(j)) == 0) ++i_end;
    // One flag per right row of the run, so each unmatched right row can be emitted once after all
    // left rows are tried.
    right_matched.assign(j_end - j, 0);
    for (size_t a = i; a < i_end; ++a) {
      bool left_matched = false;
      for (size_t b = j; b < j_end; ++b) {
        // Positions are set only when there is a condition, since without one Matches returns true
        // without reading any row.
        if (match_) position_both(lrows.Position(a), rrows.Position(b));
        if (!Matches()) continue;
        pairs_.emplace_back(lrows.Position(a), rrows.Position(b));
        left_matched = true;
        right_matched[b - j] = 1;
      }
      // A left row with no passing partner comes out once, with the right side NULL.
      if (!left_matched && keep_left) pairs_.emplace_back(lrows.Position(a), -1);
    }
    if (keep_right) {
      for (size_t b = j; b < j_end; ++b) {
        if (!right_matched[b - j]) pairs_.emplace_back(-1, rrows.Position(b));
      }
    }
    i = i_end;
    j = j_end;
  }
  // Right rows left after the last left row have no partner.
  for (; keep_right && j < nr; ++j) pairs_.emplace_back(-1, rrows.Position(j));
}

void TVelAOJoin::ShowRow() {
  if (row_ >= pairs_.size()) return;
  const auto [l, r] = pairs_[row_];
  // The side of a -1 is flagged NULL and its child keeps its previous position.
  left_null_ = l < 0;
  right_null_ = r < 0;
  if (l >= 0) left_->SetPosition(l);
  if (r >= 0) right_->SetPosition(r);
}

void TVelAOJoin::DoFirst() {
  if (kind_ == TVlmJoinKind::Cross) {
    left_->First();
    right_->First();
    if (right_->Eof()) {
      while (!left_->Eof()) left_->Next();
    }
    return;
  }
  try {
    Merge();
  } catch (const TSideKeyError& f) {
    // Reports a one-sided failure with the same names and codes (26, 29) that CompareKeys uses.
    const std::string l = left_->Column(left_key_[f.key]).Name;
    const std::string rn = right_->Column(right_key_[f.key]).Name;
    throw VlmException(f.code == 25 ? 26 : 29, "", {l, rn});
  }
  row_ = 0;
  ShowRow();
}

void TVelAOJoin::DoNext() {
  if (kind_ == TVlmJoinKind::Cross) {
    // The right child is the inner loop: when it ends, the left child advances and the right one
    // restarts; once the left child also ends, the right stays at its end and so does the join.
    right_->Next();
    if (right_->Eof()) {
      left_->Next();
      if (!left_->Eof()) right_->First();
    }
    return;
  }
  ++row_;
  ShowRow();
}

}  // namespace vel
