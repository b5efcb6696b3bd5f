// The SQL filter of the cursor: judging records and answering comparisons of
// a leading index field with constants from the index.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/dataset/VelDataset.h"
#include "engine/dataset/VelSqlFilter.h"
#include "engine/platform/Bytes.h"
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

// The integral value of a constant of an integer type.
int64_t IntegralOf(const TVlmValue& c) {
  switch (c.DataType()) {
    case TFieldType::ftSmallint:
      return c.AsSmallInt();
    case TFieldType::ftWord:
      return c.AsWord();
    case TFieldType::ftLargeint:
      return c.AsLargeInt();
    default:
      return c.AsInteger();
  }
}

// How a constant stands in a record image built to search an index with.
enum class TKeyFit : uint8_t {
  None,     // it cannot be stored as the field holds it: compare records
  Exact,    // the field holds it exactly
  Between,  // it falls between two values the field can hold; the image
            // holds the one that follows it in the index's order
};

// Stores constant c in the key field of image (NULL for none), the slot of
// field `field` (-1 the identifier) of type ft, so that the index's own
// order compares the records with it as CompareValues would.
TKeyFit StoreKeyConstant(const TVelDataManager& dm, int32_t field, TFieldType ft,
                         const TVlmValue* c, bool ascending, uint8_t* image) {
  const TvlRecordGeometry& g = dm.Geometry();
  const int32_t at =
      field < 0 ? g.IdOffset() : dm.FieldHeaders()[static_cast<size_t>(field)].Offset;
  const int32_t size = field < 0 ? 4 : dm.FieldHeaders()[static_cast<size_t>(field)].Size;
  uint8_t* slot = image + at;
  if (c == nullptr) {
    if (field < 0) return TKeyFit::None;
    image[g.NullOffset() + field / 8] |= static_cast<uint8_t>(1u << (field % 8));
    return TKeyFit::Exact;
  }
  const TFieldType ct = c->DataType();
  std::memset(slot, 0, static_cast<size_t>(size));
  if (field < 0 || IsIntegerType(ft)) {
    int64_t v;
    TKeyFit fit = TKeyFit::Exact;
    if (IsIntegerType(ct)) {
      v = IntegralOf(*c);
    } else if (ct == TFieldType::ftFloat || ct == TFieldType::ftCurrency) {
      const double d = c->AsFloat();
      if (!(std::fabs(d) < 9.0e18)) return TKeyFit::None;
      const double whole = ascending ? std::ceil(d) : std::floor(d);
      if (whole != d) fit = TKeyFit::Between;
      v = static_cast<int64_t>(whole);
    } else {
      return TKeyFit::None;
    }
    int64_t lo = INT32_MIN, hi = INT32_MAX;
    if (field < 0) {
      lo = 0;
    } else if (ft == TFieldType::ftSmallint) {
      lo = INT16_MIN;
      hi = INT16_MAX;
    } else if (ft == TFieldType::ftWord) {
      lo = 0;
      hi = UINT16_MAX;
    } else if (ft == TFieldType::ftLargeint) {
      lo = INT64_MIN;
      hi = INT64_MAX;
    }
    if (v < lo || v > hi) return TKeyFit::None;
    if (field < 0 || ft == TFieldType::ftInteger || ft == TFieldType::ftAutoInc) {
      StoreLe<int32_t>(slot, static_cast<int32_t>(v));
    } else if (ft == TFieldType::ftSmallint) {
      StoreLe<int16_t>(slot, static_cast<int16_t>(v));
    } else if (ft == TFieldType::ftWord) {
      StoreLe<uint16_t>(slot, static_cast<uint16_t>(v));
    } else {
      StoreLe<int64_t>(slot, v);
    }
    return fit;
  }
  if (ft == TFieldType::ftFloat || ft == TFieldType::ftCurrency) {
    double d;
    if (IsIntegerType(ct)) {
      const int64_t v = IntegralOf(*c);
      if (v > (int64_t{1} << 53) || v < -(int64_t{1} << 53)) return TKeyFit::None;
      d = static_cast<double>(v);
    } else if (ct == TFieldType::ftFloat || ct == TFieldType::ftCurrency) {
      d = c->AsFloat();
    } else {
      return TKeyFit::None;
    }
    if (std::isnan(d)) return TKeyFit::None;
    StoreLe<double>(slot, d);
    return TKeyFit::Exact;
  }
  if (ft != ct) return TKeyFit::None;
  if (ft == TFieldType::ftString || ft == TFieldType::ftWideString) {
    // An empty text is stored as NULL; a longer one than the slot holds
    // would be cut.
    const size_t unit = ft == TFieldType::ftString ? 1 : 2;
    size_t len = 0;
    const uint8_t* d = c->Data();
    const size_t n = c->Size() / unit;
    while (len < n && (d[len * unit] != 0 || (unit == 2 && d[len * unit + 1] != 0))) ++len;
    if (len == 0 || (len + 1) * unit > static_cast<size_t>(size)) return TKeyFit::None;
    for (size_t k = len; k < n; ++k) {
      // Characters after a zero: the stored value would end there.
      if (d[k * unit] != 0 || (unit == 2 && d[k * unit + 1] != 0)) return TKeyFit::None;
    }
    std::memcpy(slot, d, len * unit);
    return TKeyFit::Exact;
  }
  // Dates and times compare as the index orders them; date-times are equal
  // in an index within a tolerance that CompareValues does not have.
  if (ft == TFieldType::ftDate || ft == TFieldType::ftTime) {
    if (c->Size() < 4) return TKeyFit::None;
    std::memcpy(slot, c->Data(), 4);
    return TKeyFit::Exact;
  }
  return TKeyFit::None;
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
  std::vector<uint8_t> image(static_cast<size_t>(data_manager_->RecordBufferSize()), 0);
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
    // Searched with the key prefixes beside the index entries when the
    // constant can be stored in a record image; else record by record.
    auto bound = [&](const TVlmValue* c, bool upper) {
      std::fill(image.begin(), image.end(), uint8_t{0});
      const TKeyFit fit = StoreKeyConstant(*data_manager_, term.Field, ft, c, asc, image.data());
      if (fit == TKeyFit::None) {
        return list.LowerBound([&](uint32_t r) {
          const int k = key(r, c);
          return upper ? k <= 0 : k < 0;
        });
      }
      return data_manager_->IndexBound(ix, image.data(), 1, upper && fit == TKeyFit::Exact);
    };
    auto lower = [&](const TVlmValue* c) { return bound(c, false); };
    auto upper = [&](const TVlmValue* c) { return bound(c, true); };
    std::vector<std::pair<size_t, size_t>> ranges;
    try {
      const TVlmValue* c0 = term.Values.empty() ? nullptr : &term.Values[0];
      // NULLs order first (last in a descending index) and never compare;
      // only the one-sided comparisons need where they end.
      const bool one_sided = term.Op == TTermOp::Less || term.Op == TTermOp::LessEqual;
      const size_t null_end = asc && one_sided ? upper(nullptr) : n;
      const size_t null_start = !asc && one_sided ? lower(nullptr) : 0;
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
