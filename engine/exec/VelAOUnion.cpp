/*
 * Pairs the two children's output columns when the operator is built and fixes each pair's common
 * type. When read, DoFirst copies every delivered row into rows_ in one pass. UNION appends the
 * left rows and then the right ones. INTERSECT and EXCEPT merge the two children, which the
 * constructor has asked to be sorted on the paired columns. Without ALL, duplicates are dropped
 * during the copy through a hash table when every pair type hashes. GetValue then serves values
 * from rows_, indexed by row_ and by pair.
 */
#include "engine/exec/VelAOUnion.h"

#include <algorithm>

#include "engine/exec/VlmValueHash.h"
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
  // A projection is returned as it stands; otherwise the visible columns are listed in column
  // order.
  if (!op.Projection().empty()) return op.Projection();
  std::vector<int32_t> list;
  for (int32_t i = 0; i < op.ColumnCount(); ++i) {
    if (!op.Column(i).Hidden) list.push_back(i);
  }
  return list;
}

// Returns the first output column whose shown name matches, compared with SameText, or -1 if none
// does.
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
  // Any kind above kExcept raises error 40 with the kind's number.
  if (kind > kExcept) throw VlmException(40, "", {static_cast<int32_t>(kind)});
  left_ = std::move(left);
  right_ = std::move(right);
  const std::vector<int32_t> lo = Outputs(*left_);
  const std::vector<int32_t> ro = Outputs(*right_);
  if (by != nullptr) {
    // An empty BY list raises 37. A name missing on either side is skipped without an error.
    if (by->empty()) throw VlmException(37, "", {0});
    for (const std::string& name : *by) {
      const int32_t l = FindOutput(*left_, lo, name);
      const int32_t r = FindOutput(*right_, ro, name);
      if (l < 0 || r < 0) continue;
      left_columns_.push_back(l);
      right_columns_.push_back(r);
    }
  } else if (corresponding) {
    // Pairs follow the left output order, and each left name is looked up among the right outputs.
    for (const int32_t l : lo) {
      const int32_t r = FindOutput(*right_, ro, OutputName(*left_, l));
      if (r < 0) continue;
      left_columns_.push_back(l);
      right_columns_.push_back(r);
    }
  } else {
    // Pairing is by position, and the wider side's extra columns are ignored: with 3 left and 2
    // right outputs there are 2 pairs.
    for (size_t i = 0; i < std::min(lo.size(), ro.size()); ++i) {
      left_columns_.push_back(lo[i]);
      right_columns_.push_back(ro[i]);
    }
  }
  // Error 36 is raised when pairing finds no pair at all.
  if (left_columns_.empty()) throw VlmException(36, "", {0});

  std::string sort_left, sort_right, names;
  for (size_t i = 0; i < left_columns_.size(); ++i) {
    const TVlmFieldLink& l = left_->Column(left_columns_[i]);
    const TVlmFieldLink& r = right_->Column(right_columns_[i]);
    // AutoInc counts as Integer, so an AutoInc/Integer pair needs no common type.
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
    // The pair's size is the larger of the two declared sizes.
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
  // The merge in DoFirst needs both children ordered on their paired columns, in pair order. The
  // sort lists are child column names joined by ';', such as "a;b".
  if (kind_ != kUnion) {
    left_->SetSort(sort_left, "", "");
    right_->SetSort(sort_right, "", "");
  }
  // A non-empty distinct_columns_ is what tells DoFirst that duplicates must go.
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
  // Pairs are compared in order, and the first unequal pair decides the result.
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

void TVelAOUnion::KeepRow(TVelAO& child, const std::vector<int32_t>& columns) {
  const size_t w = columns.size();
  const size_t at = rows_.size();
  rows_.resize(at + w);
  uint64_t h = 0;
  for (size_t i = 0; i < w; ++i) {
    TVlmValue& v = rows_[at + i];
    child.GetValue(v, columns[i], true, true);
    // Converting to the pair's type makes equal values from the two children hash and compare
    // alike.
    if (!v.IsNull() && v.DataType() != columns_[i].DataType) ConvertValue(v, columns_[i].DataType);
    if (dedupe_) h = MixHash(h, HashValue(v));
  }
  if (dedupe_) {
    // slots_ always has a power-of-two size (64, then doubled), so masking the hash picks a slot.
    // Probing moves one slot at a time until it reaches -1.
    size_t mask = slots_.size() - 1;
    size_t s = static_cast<size_t>(h) & mask;
    for (; slots_[s] >= 0; s = (s + 1) & mask) {
      const auto other = static_cast<size_t>(slots_[s]);
      // A different stored hash rules the row out without comparing any values.
      if (hashes_[other] != h) continue;
      bool equal = true;
      for (size_t i = 0; i < w && equal; ++i) {
        const TVlmValue& a = rows_[other * w + i];
        const TVlmValue& b = rows_[at + i];
        // Here two NULLs count as equal, and a NULL never equals a value.
        equal = a.IsNull() || b.IsNull() ? a.IsNull() == b.IsNull()
                                         : CompareValues(a, b, false, false) == crEqual;
      }
      if (equal) {
        rows_.resize(at);  // a duplicate: the first one stays
        return;
      }
    }
    // The empty slot the probe stopped at receives the new row's number, which is row_count_
    // before the increment.
    slots_[s] = static_cast<int32_t>(row_count_);
    hashes_.push_back(h);
    // The table doubles once more than half its slots would be used. With 64 slots, the 33rd kept
    // row grows it to 128. The growth keeps empty slots, so every probe ends. Rehashing uses
    // hashes_, which is indexed by row number.
    if ((row_count_ + 1) * 2 > slots_.size()) {
      std::vector<int32_t> grown(slots_.size() * 2, -1);
      mask = grown.size() - 1;
      for (size_t r = 0; r < hashes_.size(); ++r) {
        size_t t = static_cast<size_t>(hashes_[r]) & mask;
        while (grown[t] >= 0) t = (t + 1) & mask;
        grown[t] = static_cast<int32_t>(r);
      }
      slots_ = std::move(grown);
    }
  }
  ++row_count_;
}

void TVelAOUnion::DoFirst() {
  rows_.clear();
  row_count_ = 0;
  hashes_.clear();
  // Duplicates go here when every pair hashes; else the result's cursor
  // removes them.
  dedupe_ = !distinct_columns_.empty() || dedupe_;
  if (dedupe_) {
    for (const TVlmFieldLink& c : columns_) dedupe_ = dedupe_ && HashableType(c.DataType);
  }
  if (dedupe_) slots_.assign(64, -1);
  if (kind_ == kUnion) {
    for (left_->First(); !left_->Eof(); left_->Next()) KeepRow(*left_, left_columns_);
    for (right_->First(); !right_->Eof(); right_->Next()) KeepRow(*right_, right_columns_);
  } else {
    left_->First();
    right_->First();
    // The loop ends when the left side runs out, so right rows beyond that point are never read.
    while (!left_->Eof()) {
      const int c = right_->Eof() ? -1 : CompareRows();
      if (kind_ == kIntersect) {
        // On a match only the left side advances, so left duplicates of one right row are all
        // kept; without ALL, dedupe drops them. Under ALL, left 1,1 against right 1 keeps both 1s.
        if (right_->Eof()) break;
        if (c == 0) {
          KeepRow(*left_, left_columns_);
          left_->Next();
        } else if (c < 0) {
          left_->Next();
        } else {
          right_->Next();
        }
      } else if (c < 0) {
        KeepRow(*left_, left_columns_);
        left_->Next();
      } else if (c == 0) {
        left_->Next();
      } else {
        right_->Next();
      }
    }
  }
  // The result holds each row once: no cursor needs to remove duplicates.
  if (dedupe_) distinct_columns_.clear();
  // The hash table is only needed while rows are kept. rows_ stays for reading.
  slots_.clear();
  hashes_.clear();
  row_ = 0;
}

void TVelAOUnion::DoNext() { ++row_; }

void TVelAOUnion::GetValue(TVlmValue& value, int32_t index, bool include_hidden, bool copy) {
  // With materialized_ set, or with an index outside the pairs, the base class answers.
  if (materialized_ || index < 0 || index >= static_cast<int32_t>(left_columns_.size())) {
    TVelAO::GetValue(value, index, include_hidden, copy);
    return;
  }
  // A read past the last row yields NULL of the pair's type.
  if (row_ >= row_count_) {
    value.SetNull(columns_[static_cast<size_t>(index)].DataType);
    return;
  }
  const TVlmValue& v = rows_[row_ * left_columns_.size() + static_cast<size_t>(index)];
  if (v.IsNull()) {
    value.SetNull(v.DataType());
  } else if (copy) {
    value.CopyFrom(v);
  } else {
    // A borrowed value points into rows_ and stays valid only until the next DoFirst clears rows_.
    value.SetBorrowed(v.DataType(), v.Data(), v.Size());
  }
}

}  // namespace vel
