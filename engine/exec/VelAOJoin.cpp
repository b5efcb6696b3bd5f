#include "engine/exec/VelAOJoin.h"

#include <string>

#include "engine/platform/UnicodeCase.h"
#include "engine/values/VlmException.h"

namespace vel {

TVelAOJoin::TVelAOJoin(std::unique_ptr<TVelAO> left, const std::vector<TVlmColumnName>& left_keys,
                       const std::vector<TVlmColumnName>& right_keys, bool natural,
                       TVlmJoinKind kind, std::unique_ptr<TVelAO> right)
    : kind_(kind) {
  left_ = std::move(left);
  right_ = std::move(right);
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
          left_->Unhide(l);
          right_->Unhide(r - left_count);
          break;
        }
      }
    } else {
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
          const int n = FindColumns(name.FieldName, name.TableQualifier, &list, false);
          if (n != 1) {
            throw VlmException(side == 0 ? 20 : 21, "",
                               {name.TableQualifier, name.FieldName, static_cast<int32_t>(i), n});
          }
          found[side] = list[0];
        }
        if ((found[0] < left_count) == (found[1] < left_count)) {
          throw VlmException(27, "",
                             {ColumnName(found[0]), ColumnName(found[1]), found[0], found[1]});
        }
        if (found[0] >= left_count) std::swap(found[0], found[1]);
        left_key_.push_back(found[0]);
        right_key_.push_back(found[1] - left_count);
      }
    }
    if (left_key_.empty()) throw VlmException(22, "", {0});
    std::string left_sort, right_sort;
    for (size_t i = 0; i < left_key_.size(); ++i) {
      if (i > 0) {
        left_sort += ",";
        right_sort += ",";
      }
      left_sort += left_->Column(left_key_[i]).Name;
      right_sort += right_->Column(right_key_[i]).Name;
    }
    left_->SetSort(left_sort, "", "");
    right_->SetSort(right_sort, "", "");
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
  if (kind_ == TVlmJoinKind::Cross) return left_->Eof() || right_->Eof();
  return row_ >= pairs_.size();
}

int32_t TVelAOJoin::DoRecordCount() {
  if (kind_ == TVlmJoinKind::Cross) return left_->RecordCount() * right_->RecordCount();
  return static_cast<int32_t>(pairs_.size());
}

int TVelAOJoin::CompareKeys() {
  TVlmValue a, b;
  for (size_t i = 0; i < left_key_.size(); ++i) {
    left_->GetValue(a, left_key_[i], true, false);
    right_->GetValue(b, right_key_[i], true, false);
    if (a.IsNull() && !b.IsNull()) return -1;
    if (b.IsNull()) return 1;
    int r;
    try {
      r = CompareValues(a, b, false, false);
    } catch (const VlmException& e) {
      const std::string l = left_->Column(left_key_[i]).Name;
      const std::string rn = right_->Column(right_key_[i]).Name;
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
  left_null_ = right_null_ = false;
  const TVlmValue& v = match_->Evaluate(TVlmEvalContext{nullptr, query_context_});
  return !v.IsNull() && v.DataType() == TFieldType::ftBoolean && v.AsBoolean();
}

void TVelAOJoin::Merge() {
  pairs_.clear();
  if (match_) match_->Bind(this);
  const bool keep_left = kind_ == TVlmJoinKind::Left || kind_ == TVlmJoinKind::Full;
  const bool keep_right = kind_ == TVlmJoinKind::Right || kind_ == TVlmJoinKind::Full;
  std::vector<bool> right_matched;
  auto mark = [&](int32_t p) {
    if (static_cast<size_t>(p) >= right_matched.size()) right_matched.resize(p + 1, false);
    right_matched[static_cast<size_t>(p)] = true;
  };
  auto matched = [&](int32_t p) {
    return static_cast<size_t>(p) < right_matched.size() && right_matched[static_cast<size_t>(p)];
  };
  // Right rows the merge passes without a partner.
  auto pass_right = [&]() {
    if (keep_right && !matched(right_->Position())) pairs_.emplace_back(-1, right_->Position());
    right_->Next();
  };
  left_->First();
  right_->First();
  while (!left_->Eof()) {
    while (!right_->Eof() && CompareKeys() > 0) pass_right();
    const int32_t lpos = left_->Position();
    bool left_matched = false;
    if (!right_->Eof() && CompareKeys() == 0) {
      // The run of right rows with this key.
      const int32_t run_start = right_->Position();
      for (; !right_->Eof() && CompareKeys() == 0; right_->Next()) {
        const int32_t rpos = right_->Position();
        if (Matches()) {
          pairs_.emplace_back(lpos, rpos);
          left_matched = true;
          mark(rpos);
        }
      }
      const bool right_end = right_->Eof();
      const int32_t run_end = right_end ? -1 : right_->Position();
      // The next left row with the same key meets the same run again.
      left_->Next();
      bool same = false;
      if (!left_->Eof()) {
        right_->SetPosition(run_start);
        same = CompareKeys() == 0;
      }
      if (!left_matched && keep_left) pairs_.emplace_back(lpos, -1);
      if (same) continue;
      // Leaving the run: its rows that found no partner.
      right_->SetPosition(run_start);
      while (!right_->Eof() && (run_end < 0 || right_->Position() != run_end)) pass_right();
      continue;
    }
    if (keep_left) pairs_.emplace_back(lpos, -1);
    left_->Next();
  }
  while (!right_->Eof()) pass_right();
}

void TVelAOJoin::ShowRow() {
  if (row_ >= pairs_.size()) return;
  const auto [l, r] = pairs_[row_];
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
  Merge();
  row_ = 0;
  ShowRow();
}

void TVelAOJoin::DoNext() {
  if (kind_ == TVlmJoinKind::Cross) {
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
