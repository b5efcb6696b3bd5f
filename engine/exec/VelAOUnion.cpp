#include "engine/exec/VelAOUnion.h"

#include <algorithm>

#include "engine/platform/UnicodeCase.h"
#include "engine/values/VlmException.h"

namespace vel {

namespace {

// The name an output column shows.
std::string OutputName(TVelAO& op, int32_t column) {
  const TVlmFieldLink& c = op.Column(column);
  return c.DisplayName.empty() ? c.Name : c.DisplayName;
}

// The output columns: the projection, or every visible column without one.
std::vector<int32_t> Outputs(TVelAO& op) {
  if (!op.Projection().empty()) return op.Projection();
  std::vector<int32_t> list;
  for (int32_t i = 0; i < op.ColumnCount(); ++i) {
    if (!op.Column(i).Hidden) list.push_back(i);
  }
  return list;
}

int32_t FindOutput(TVelAO& op, const std::vector<int32_t>& outputs, const std::string& name) {
  for (const int32_t c : outputs) {
    if (SameText(OutputName(op, c), name)) return c;
  }
  return -1;
}

}  // namespace

TVelAOUnion::TVelAOUnion(std::unique_ptr<TVelAO> left, const std::vector<std::string>* by,
                         bool distinct, bool corresponding, Kind kind,
                         std::unique_ptr<TVelAO> right)
    : kind_(kind) {
  if (kind > kExcept) throw VlmException(40, "", {static_cast<int32_t>(kind)});
  left_ = std::move(left);
  right_ = std::move(right);
  const std::vector<int32_t> lo = Outputs(*left_);
  const std::vector<int32_t> ro = Outputs(*right_);
  if (by != nullptr) {
    if (by->empty()) throw VlmException(37, "", {0});
    for (const std::string& name : *by) {
      const int32_t l = FindOutput(*left_, lo, name);
      const int32_t r = FindOutput(*right_, ro, name);
      if (l < 0 || r < 0) continue;
      left_columns_.push_back(l);
      right_columns_.push_back(r);
    }
  } else if (corresponding) {
    for (const int32_t l : lo) {
      const int32_t r = FindOutput(*right_, ro, OutputName(*left_, l));
      if (r < 0) continue;
      left_columns_.push_back(l);
      right_columns_.push_back(r);
    }
  } else {
    for (size_t i = 0; i < std::min(lo.size(), ro.size()); ++i) {
      left_columns_.push_back(lo[i]);
      right_columns_.push_back(ro[i]);
    }
  }
  if (left_columns_.empty()) throw VlmException(36, "", {0});

  std::string sort_left, sort_right, names;
  for (size_t i = 0; i < left_columns_.size(); ++i) {
    const TVlmFieldLink& l = left_->Column(left_columns_[i]);
    const TVlmFieldLink& r = right_->Column(right_columns_[i]);
    auto base = [](TFieldType t) { return t == TFieldType::ftAutoInc ? TFieldType::ftInteger : t; };
    TFieldType type = base(l.DataType);
    if (base(l.DataType) != base(r.DataType)) {
      type = CommonType(base(l.DataType), base(r.DataType));
      // A pair without a common type is an error, never dropped silently.
      if (type == TFieldType::ftUnknown) {
        throw VlmException(
            38, "", {OutputName(*left_, left_columns_[i]), OutputName(*right_, right_columns_[i])});
      }
    }
    TVlmFieldLink link;
    link.Name = OutputName(*left_, left_columns_[i]);
    link.DataType = type;
    link.Size = std::max(l.Size, r.Size);
    link.Hidden = false;
    columns_.push_back(std::move(link));
    projection_.push_back(static_cast<int32_t>(i));
    if (i > 0) {
      sort_left += ";";
      sort_right += ";";
      names += ";";
    }
    sort_left += l.Name;
    sort_right += r.Name;
    names += columns_.back().Name;
  }
  MakeUniqueNames();
  if (kind_ != kUnion) {
    left_->SetSort(sort_left, "", "");
    right_->SetSort(sort_right, "", "");
  }
  if (distinct) {
    distinct_columns_.clear();
    for (const TVlmFieldLink& c : columns_) {
      if (!distinct_columns_.empty()) distinct_columns_ += ";";
      distinct_columns_ += c.Name;
    }
  }
}

int TVelAOUnion::CompareRows() {
  TVlmValue a, b;
  for (size_t i = 0; i < left_columns_.size(); ++i) {
    left_->GetValue(a, left_columns_[i], true, false);
    right_->GetValue(b, right_columns_[i], true, false);
    if (a.IsNull() || b.IsNull()) {
      if (a.IsNull() && b.IsNull()) continue;
      return a.IsNull() ? -1 : 1;
    }
    int r;
    try {
      r = CompareValues(a, b, false, false);
    } catch (const VlmException& e) {
      const std::string l = columns_[i].Name;
      const std::string rn = OutputName(*right_, right_columns_[i]);
      if (e.NativeError() == 25) throw VlmException(38, "", {l, rn});
      if (e.NativeError() == 28) throw VlmException(39, "", {l, rn});
      throw;
    }
    if (r == crLess) return -1;
    if (r == crGreater) return 1;
  }
  return 0;
}

void TVelAOUnion::DoFirst() {
  rows_.clear();
  if (kind_ == kUnion) {
    for (left_->First(); !left_->Eof(); left_->Next()) rows_.emplace_back(0, left_->Position());
    for (right_->First(); !right_->Eof(); right_->Next()) {
      rows_.emplace_back(1, right_->Position());
    }
  } else {
    left_->First();
    right_->First();
    while (!left_->Eof()) {
      const int c = right_->Eof() ? -1 : CompareRows();
      if (kind_ == kIntersect) {
        if (right_->Eof()) break;
        if (c == 0) {
          rows_.emplace_back(0, left_->Position());
          left_->Next();
        } else if (c < 0) {
          left_->Next();
        } else {
          right_->Next();
        }
      } else if (c < 0) {
        rows_.emplace_back(0, left_->Position());
        left_->Next();
      } else if (c == 0) {
        left_->Next();
      } else {
        right_->Next();
      }
    }
  }
  row_ = 0;
  ShowRow();
}

void TVelAOUnion::DoNext() {
  ++row_;
  ShowRow();
}

void TVelAOUnion::ShowRow() {
  if (row_ >= rows_.size()) return;
  side_ = rows_[row_].first;
  (side_ == 0 ? left_ : right_)->SetPosition(rows_[row_].second);
}

void TVelAOUnion::GetValue(TVlmValue& value, int32_t index, bool include_hidden, bool copy) {
  if (materialized_ || index < 0 || index >= static_cast<int32_t>(left_columns_.size())) {
    TVelAO::GetValue(value, index, include_hidden, copy);
    return;
  }
  if (side_ == 0) {
    left_->GetValue(value, left_columns_[static_cast<size_t>(index)], true, copy);
  } else {
    right_->GetValue(value, right_columns_[static_cast<size_t>(index)], true, copy);
  }
}

}  // namespace vel
