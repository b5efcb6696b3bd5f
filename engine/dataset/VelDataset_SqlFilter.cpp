// The SQL filter of the cursor: judging records and answering comparisons of
// a leading index field with constants from the index.
#include <algorithm>
#include <cstring>

#include "engine/dataset/VelDataset.h"
#include "engine/dataset/VelSqlFilter.h"
#include "engine/tables/TableFormat.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/FieldTypes.h"

namespace vel {

namespace {

using TTerm = TVelSqlFilter::TTerm;
using TTermOp = TVelSqlFilter::TTermOp;

// Whether the index order of a field of type `field` agrees with
// CompareValues between its values and a constant of type `constant`.
bool OrderAgrees(TFieldType field, TFieldType constant) {
  if (field == constant) return true;
  if (IsNumericType(field) && IsNumericType(constant)) return true;
  if (IsDateTimeType(field)) {
    return IsDateTimeType(constant) || constant == TFieldType::ftString;
  }
  return false;
}

}  // namespace

bool TVelDataset::SqlFilterMatches(const uint8_t* record, int32_t non_boolean_code) {
  // Reading a BLOB value may move the record cache: then the condition
  // judges a copy of the record.
  if (has_blob_fields_) {
    const size_t s = static_cast<size_t>(StoredImageSize());
    if (sql_record_.size() < s) sql_record_.resize(s);
    if (record != sql_record_.data()) std::memcpy(sql_record_.data(), record, s);
    record = sql_record_.data();
  }
  const uint8_t* saved = evaluating_record_;
  evaluating_record_ = record;
  try {
    const bool r = sql_filter_->Matches(*this, non_boolean_code);
    evaluating_record_ = saved;
    return r;
  } catch (...) {
    evaluating_record_ = saved;
    throw;
  }
}

bool TVelDataset::SqlFilterCandidates(size_t limit, size_t& index_out,
                                      std::vector<size_t>& positions, bool& exact) {
  exact = false;
  const std::vector<TTerm> terms = sql_filter_->IndexTerms(*this);
  // What each term leaves of an index: position ranges of its list. Terms
  // on the same index that leave one range each are conjuncts of the
  // condition and narrow one another (k >= a AND k < b is the range between).
  struct TCandidate {
    size_t Index;
    std::vector<std::pair<size_t, size_t>> Ranges;
    bool Exact;
  };
  std::vector<TCandidate> candidates;
  const uint8_t* saved = evaluating_record_;
  TVlmValue v;
  for (const TTerm& term : terms) {
    if (term.Field < -1 || term.Field >= data_manager_->FieldCount()) continue;
    const TFieldType ft =
        term.Field < 0 ? TFieldType::ftAutoInc
                       : data_manager_->FieldHeaders()[static_cast<size_t>(term.Field)].DataType;
    if (IsBlobType(ft)) continue;
    bool agrees = true;
    for (const TVlmValue& c : term.Values) agrees = agrees && OrderAgrees(ft, c.DataType());
    if (!agrees) continue;
    // An index led by the field; a case-insensitive string index only
    // narrows equalities (its order differs from the case-sensitive one).
    int index = -1;
    bool ci = false;
    for (size_t i = 0; i < data_manager_->IndexCount(); ++i) {
      const TvlIndexHeader& h = data_manager_->Index(i).Header;
      if (h.Fields.empty() || h.Fields[0] != term.Field) continue;
      const bool field_ci = h.CaseInsensitive[0] && IsStringType(ft);
      const bool equality =
          term.Op == TTermOp::Equal || term.Op == TTermOp::In || term.Op == TTermOp::IsNull;
      if (field_ci && !equality) continue;
      if (index < 0 || (ci && !field_ci)) {
        index = static_cast<int>(i);
        ci = field_ci;
      }
    }
    if (index < 0) continue;
    const size_t ix = static_cast<size_t>(index);
    if (!data_manager_->Index(ix).Current) data_manager_->BuildIndex(ix, false);
    const TvlIndexList& list = data_manager_->Index(ix).List;
    const bool asc = data_manager_->Index(ix).Header.Ascending[0];
    const int32_t field = term.Field < 0 ? data_manager_->FieldCount() : term.Field;
    // The field's order against a constant, as the index orders it: NULL
    // before every value, reversed for a descending index.
    auto key = [&](uint32_t rec_no, const TVlmValue* c) {
      evaluating_record_ = data_manager_->GetRecord(static_cast<int32_t>(rec_no));
      GetFieldValue(v, field, false);
      int r;
      if (v.IsNull()) {
        r = c == nullptr ? 0 : -1;
      } else if (c == nullptr) {
        r = 1;
      } else {
        const int cr = CompareValues(v, *c, ci, false);
        r = cr == crLess ? -1 : (cr == crGreater ? 1 : 0);
      }
      return asc ? r : -r;
    };
    const size_t n = list.Count();
    auto lower = [&](const TVlmValue* c) {
      return list.LowerBound([&](uint32_t r) { return key(r, c) < 0; });
    };
    auto upper = [&](const TVlmValue* c) {
      return list.LowerBound([&](uint32_t r) { return key(r, c) <= 0; });
    };
    std::vector<std::pair<size_t, size_t>> ranges;
    try {
      const TVlmValue* c0 = term.Values.empty() ? nullptr : &term.Values[0];
      // NULLs order first (last in a descending index) and never compare.
      const size_t null_end = asc ? upper(nullptr) : n;
      const size_t null_start = asc ? 0 : lower(nullptr);
      switch (term.Op) {
        case TTermOp::Equal:
          ranges.push_back({lower(c0), upper(c0)});
          break;
        case TTermOp::In:
          for (const TVlmValue& c : term.Values) ranges.push_back({lower(&c), upper(&c)});
          break;
        case TTermOp::IsNull:
          ranges.push_back({lower(nullptr), upper(nullptr)});
          break;
        case TTermOp::Less:
          ranges.push_back(asc ? std::pair{null_end, lower(c0)} : std::pair{upper(c0), null_start});
          break;
        case TTermOp::LessEqual:
          ranges.push_back(asc ? std::pair{null_end, upper(c0)} : std::pair{lower(c0), null_start});
          break;
        case TTermOp::Greater:
          ranges.push_back(asc ? std::pair{upper(c0), n} : std::pair{size_t{0}, lower(c0)});
          break;
        case TTermOp::GreaterEqual:
          ranges.push_back(asc ? std::pair{lower(c0), n} : std::pair{size_t{0}, upper(c0)});
          break;
        case TTermOp::Between: {
          const TVlmValue* c1 = &term.Values.at(1);
          ranges.push_back(asc ? std::pair{lower(c0), upper(c1)} : std::pair{lower(c1), upper(c0)});
          break;
        }
      }
    } catch (...) {
      evaluating_record_ = saved;
      throw;
    }
    evaluating_record_ = saved;
    // The index decides the whole condition exactly when its order is the
    // comparison's own: not case-insensitive, no floats (NaN), constants of
    // the field's type.
    bool same_types = true;
    for (const TVlmValue& c : term.Values) {
      same_types =
          same_types && (c.DataType() == ft || (IsIntegerType(ft) && IsIntegerType(c.DataType())));
    }
    const bool term_exact = term.Whole && !ci && same_types && ft != TFieldType::ftFloat &&
                            ft != TFieldType::ftCurrency;
    auto narrowed = std::find_if(candidates.begin(), candidates.end(), [&](const TCandidate& c) {
      return c.Index == ix && c.Ranges.size() == 1;
    });
    if (ranges.size() == 1 && narrowed != candidates.end()) {
      auto& [from, to] = narrowed->Ranges[0];
      from = std::max(from, ranges[0].first);
      to = std::max(from, std::min(to, ranges[0].second));
      narrowed->Exact = false;
    } else {
      candidates.push_back({ix, std::move(ranges), term_exact});
    }
  }

  bool found = false;
  for (TCandidate& candidate : candidates) {
    // IN lists may repeat a value: merge the ranges.
    std::sort(candidate.Ranges.begin(), candidate.Ranges.end());
    std::vector<size_t> taken;
    size_t next = 0;
    bool too_many = false;
    for (auto [from, to] : candidate.Ranges) {
      for (size_t p = std::max(from, next); p < to; ++p) {
        if (taken.size() >= limit) {
          too_many = true;
          break;
        }
        taken.push_back(p);
      }
      next = std::max(next, to);
      if (too_many) break;
    }
    if (too_many) continue;
    found = true;
    limit = taken.size();
    index_out = candidate.Index;
    positions = std::move(taken);
    exact = candidate.Exact;
  }
  return found;
}

}  // namespace vel
