/*
 * Runs one operator of a query plan in one of two modes. In live mode it reads a base table
 * through that table's own cursor, which applies the SQL filter, the row window, the distinct
 * fields and a sort index. In materialized mode it writes its rows into a result table: a pooled
 * scratch table or an INTO table, which then serves First, Next and Eof. The set-up calls
 * (SetFilter, SetTop, SetSort, SetInto, Project) come before Open, which opens the children first
 * and then either sets up the live cursor or calls Materialize and ApplySort. Each column is a
 * link to a child operator, an expression or a dataset field; Materialize points the output
 * columns at the result table and drops the children. CopyLiveRows reuses Materialize over a list
 * of record positions, so a live sorted window or a distinct result can be copied out.
 */
#include "engine/exec/VelAO.h"

#include <algorithm>
#include <chrono>
#include <numeric>
#include <random>

#include "engine/dataset/VelTable.h"
#include "engine/exec/VelScratchPool.h"
#include "engine/platform/Exception.h"
#include "engine/platform/Field.h"
#include "engine/platform/FieldDefs.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/tables/VelDataManager.h"
#include "engine/values/VlmException.h"

namespace vel {

TVelAO::TVelAO() = default;

// Without a result table there is nothing to release.
TVelAO::~TVelAO() {
  if (!result_table_) return;
  // The cursor must not keep a filter that goes away with the operator.
  if (result_table_->SqlFilter() == sql_filter_.get() ||
      (key_filter_ && result_table_->SqlFilter() == key_filter_.get())) {
    // The filter objects belong to this operator, while the table can outlive it in the pool, so
    // the table's pointer to them is cleared first.
    result_table_->SetSqlFilter(nullptr);
  }
  // A scratch table whose shape is known goes back to the pool instead of being dropped.
  if (result_table_->ScratchTable() && scratch_pool_ && !scratch_shape_.empty()) {
    // The pool empties it for the next result of this shape (or drops it).
    scratch_pool_->Give(std::move(result_table_), scratch_shape_);
    return;
  }
  if (result_table_->ScratchTable()) {
    try {
      result_table_->DropScratchTable();
    } catch (const std::exception&) {
      // A scratch table another cursor still uses goes with its last user.
    }
  }
}

// --- row protocol

void TVelAO::First() {
  // Once materialized, the operator reads rows from the result table; before that, DoFirst
  // produces them.
  if (materialized_) {
    result_table_->First();
  } else {
    DoFirst();
  }
}

void TVelAO::Next() {
  if (materialized_) {
    result_table_->Next();
  } else {
    DoNext();
  }
}

bool TVelAO::Eof() { return materialized_ ? result_table_->Eof() : DoEof(); }

int32_t TVelAO::RecordCount() {
  return materialized_ ? result_table_->RecordCount() : DoRecordCount();
}

// The base version returns the result table's count once materialized and 0 before that.
int32_t TVelAO::DoRecordCount() {
  return materialized_ && result_table_ ? result_table_->RecordCount() : 0;
}

// The pool is passed down the whole child tree, so every materialization below shares the same
// scratch tables.
void TVelAO::SetScratchPool(const std::shared_ptr<TVelScratchPool>& pool) {
  scratch_pool_ = pool;
  if (left_) left_->SetScratchPool(pool);
  if (right_) right_->SetScratchPool(pool);
}

// Both position calls need a result table to exist.
int32_t TVelAO::Position() { return result_table_->RecNo(); }

void TVelAO::SetPosition(int32_t position) { result_table_->SetRecNoValue(position); }

// --- set-up

void TVelAO::SetFilter(std::unique_ptr<TVlmExpression> filter) {
  // A new filter is merged with any earlier one through Combine; it does not replace it.
  filter_ = TVlmExpression::Combine(std::move(filter_), std::move(filter));
}

// -1 turns a limit off. start counts from 1: with start 3 and count 2, rows 3 and 4 of those that
// pass are kept.
void TVelAO::SetTop(int32_t start, int32_t count) {
  top_start_ = start;
  top_count_ = count;
}

// Each argument is a list of column names split by SplitFieldNames.
void TVelAO::SetSort(const std::string& columns, const std::string& descending,
                     const std::string& case_insensitive) {
  sort_columns_ = columns;
  desc_columns_ = descending;
  case_ins_columns_ = case_insensitive;
}

void TVelAO::SetInto(const std::string& table, const std::string& database_name,
                     const std::string& database_file, bool in_memory) {
  into_table_ = table;
  into_database_name_ = database_name;
  into_database_file_ = database_file;
  into_in_memory_ = in_memory;
}

void TVelAO::Project(const std::vector<TVlmSelectListItem>& list, bool distinct) {
  // An empty select list projects every column, as a star would.
  if (list.empty()) {
    FindColumns("*", "", &projection_, true);
  }
  // An unaliased expression gets the name Expr plus a random number below 100000; MakeUniqueNames
  // settles any clash later.
  static std::minstd_rand random(
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (const TVlmSelectListItem& item : list) {
    if (item.IsExpression) {
      // The expression is bound to this operator's columns before its result type and size are
      // read.
      item.Expression->Bind(this);
      TVlmFieldLink link;
      link.Name = !item.Alias.empty() ? item.Alias : "Expr" + std::to_string(random() % 100000);
      link.DisplayName = link.Name;
      link.DataType = item.Expression->GetResultType();
      link.Size = item.Expression->GetResultSize();
      link.SourceOperator = this;
      link.Hidden = false;
      link.IsAggregate = item.Expression->HasAggregate();
      link.Expression = item.Expression;
      has_computed_columns_ = true;
      columns_.push_back(std::move(link));
      projection_.push_back(static_cast<int32_t>(columns_.size() - 1));
      continue;
    }
    std::vector<int32_t> found;
    const int n = FindColumns(item.FieldName, item.TableQualifier, &found, true);
    // A name matching no column raises error 33 with that name.
    if (n == 0) throw VlmException(33, "", {item.FieldName});
    if (item.Star) {
      projection_.insert(projection_.end(), found.begin(), found.end());
      continue;
    }
    // A named item takes its first match; the display name becomes the alias, or the name as
    // written when there is none.
    projection_.push_back(found[0]);
    TVlmFieldLink& link = columns_[static_cast<size_t>(found[0])];
    link.DisplayName = item.Alias.empty() ? item.FieldName : item.Alias;
  }
  if (distinct) {
    // The distinct list holds the projected columns' names, split by ';', and is used as the
    // cursor's distinct fields.
    distinct_columns_.clear();
    for (const int32_t i : projection_) {
      TVlmFieldLink& link = columns_[static_cast<size_t>(i)];
      if (!distinct_columns_.empty()) distinct_columns_ += ";";
      distinct_columns_ += link.Name;
      if (link.DisplayName.empty()) link.DisplayName = link.Name;
    }
  }
  // The result table's fields take the columns' names.
  if (!live_) MakeUniqueNames();
}

namespace {

// A strict ordering that compares case-sensitively; it is used both to sort keys and for the
// binary search in Matches.
bool KeyLess(const TVlmValue& a, const TVlmValue& b) {
  return CompareValues(a, b, false, false) == crLess;
}

// A cursor's filter and "field IN (keys)": the keys are offered to the
// table's indexes, so only the records holding them are looked at.
class TKeyRestriction : public TVelSqlFilter {
 public:
  TKeyRestriction(TVelSqlFilter* inner, int32_t field, std::vector<TVlmValue> keys)
      : inner_(inner), field_(field), keys_(std::move(keys)) {}

  // A NULL field value never matches. Otherwise a binary search looks for the value among the
  // sorted keys, and the inner filter decides after that.
  bool Matches(TVelDataset& dataset, int32_t non_boolean_code) override {
    dataset.GetFieldValue(value_, field_, false);
    if (value_.IsNull()) return false;
    const auto it = std::lower_bound(keys_.begin(), keys_.end(), value_, KeyLess);
    if (it == keys_.end() || CompareValues(*it, value_, false, false) != crEqual) return false;
    return inner_ == nullptr || inner_->Matches(dataset, non_boolean_code);
  }

  std::vector<TTerm> IndexTerms(TVelDataset& dataset) override {
    std::vector<TTerm> terms;
    if (inner_ != nullptr) terms = inner_->IndexTerms(dataset);
    // With the keys the condition is more than any one of its terms.
    for (TTerm& t : terms) t.Whole = false;
    TTerm t;
    t.Field = field_;
    t.Op = TTermOp::In;
    t.Values.resize(keys_.size());
    for (size_t i = 0; i < keys_.size(); ++i) t.Values[i].CopyFrom(keys_[i]);
    // The IN term alone decides the condition only when there is no inner filter.
    t.Whole = inner_ == nullptr;
    terms.push_back(std::move(t));
    return terms;
  }

 private:
  TVelSqlFilter* inner_;  // not owned
  int32_t field_;
  std::vector<TVlmValue> keys_;  // ascending, distinct
  TVlmValue value_;
};

}  // namespace

bool TVelAO::RestrictToKeys(int32_t column, std::vector<TVlmValue> keys) {
  // Only a live operator whose column is a field of its own base table can be restricted; false
  // leaves the cursor as it was.
  if (!live_ || !result_table_ || result_table_->DataManager() == nullptr) return false;
  const TVlmFieldLink& c = Column(column);
  if (c.SourceDataset != result_table_.get() || c.FieldNumber < 0 ||
      static_cast<size_t>(c.FieldNumber) >= result_table_->Fields().size()) {
    return false;
  }
  const std::string& name =
      result_table_->Fields()[static_cast<size_t>(c.FieldNumber)]->FieldName();
  const int32_t field = result_table_->DataManager()->InternalGetFieldNo(name, false);
  if (field < -1) return false;
  // The keys are sorted and duplicates removed, as the binary search in TKeyRestriction::Matches
  // requires.
  std::sort(keys.begin(), keys.end(), KeyLess);
  keys.erase(std::unique(keys.begin(), keys.end(),
                         [](const TVlmValue& a, const TVlmValue& b) {
                           return CompareValues(a, b, false, false) == crEqual;
                         }),
             keys.end());
  // The new filter wraps the current SQL filter, so a record must pass both.
  key_filter_ = std::make_unique<TKeyRestriction>(sql_filter_.get(), field, std::move(keys));
  // The change is made inside a cursor update, so the cursor is rebuilt once, with the new filter.
  result_table_->BeginCursorUpdate();
  result_table_->SetSqlFilter(key_filter_.get());
  result_table_->EndCursorUpdate(true);
  result_table_->First();
  return true;
}

// --- opening

void TVelAO::Open(bool top_level) {
  top_level_ = top_level;
  if (filter_) filter_->Bind(this);
  // The children are opened before this operator's own rows are set up, because its columns read
  // theirs.
  if (left_) left_->Open(false);
  if (right_) right_->Open(false);
  if (live_) {
    // The base table's own cursor does the filtering, counting the row window
    // among the rows that pass the filter.
    result_table_->BeginCursorUpdate();
    if (filter_) {
      sql_filter_ = std::make_unique<TVlmSqlFilter>(*filter_, query_context_);
      result_table_->SetSqlFilter(sql_filter_.get());
    } else {
      result_table_->SetSqlFilter(nullptr);
    }
    result_table_->SetRowLimits(top_start_, top_count_);
    if (!distinct_columns_.empty()) result_table_->SetDistinctFields(distinct_columns_);
    // SortLiveRows may copy the sorted window into a new result table, which leaves nothing more
    // to do. When it returns false, the cursor update is still open for ApplySort.
    if (SortLiveRows()) {
      result_table_->First();
      return;
    }
    ApplySort();
    result_table_->EndCursorUpdate(true);
    // A top-level distinct result may be copied out here, instead of being read through the
    // filtering cursor.
    if (top_level_ && into_table_.empty() && CopyDistinctRows()) return;
    if (!into_table_.empty()) {
      // INTO: the rows the cursor shows, in its order, copied into the table.
      std::vector<int32_t> rows;
      TVelTable& t = *result_table_;
      for (t.First(); !t.Eof(); t.Next()) rows.push_back(t.RecNo());
      CopyLiveRows(rows);
    }
    result_table_->First();
    return;
  }
  // A non-live operator is materialized once; a later Open only sorts the result table, windows it
  // and rewinds it.
  if (!materialized_) Materialize();
  ApplySort();
  // With a sort order the window is the cursor's, over the sorted rows.
  if (!window_applied_ && (top_count_ >= 0 || top_start_ >= 0)) {
    result_table_->SetRowLimits(top_start_, top_count_);
    result_table_->RebuildCursor();
  }
  result_table_->First();
}

namespace {

// The field type a column is stored as in a result table.
TFieldType StoredType(TFieldType type) {
  // A column of autoincrement type is stored as a plain integer column, so a result table holds no
  // autoincrement field.
  return type == TFieldType::ftAutoInc ? TFieldType::ftInteger : type;
}

bool Listed(const std::vector<std::string>& list, const std::string& name) {
  for (const std::string& n : list) {
    if (SameText(n, name)) return true;
  }
  return false;
}

bool HasSize(TFieldType type) {
  // Only these types keep a Size in the result table's definitions.
  return type == TFieldType::ftString || type == TFieldType::ftBytes ||
         type == TFieldType::ftWideString || type == TFieldType::ftVarBytes;
}

// The `limit` first rows of an order (equal keys: the earlier row first),
// kept in a heap whose front is the last of them.
class TBoundedRows {
 public:
  TBoundedRows(size_t width, size_t limit, std::vector<int32_t> keys, std::vector<uint8_t> desc,
               std::vector<uint8_t> nocase)
      : width_(width),
        limit_(limit),
        keys_(std::move(keys)),
        desc_(std::move(desc)),
        nocase_(std::move(nocase)) {}

  // fill writes a row's values into the row it is given.
  template <typename Fill>
  void Offer(Fill fill) {
    // seq counts every row offered, even when limit is 0, so equal keys are ordered by when they
    // arrived.
    ++seq_;
    if (limit_ == 0) return;
    // spare_ is reused between calls, so a row that is turned away costs no new allocation.
    if (spare_.row.size() != width_) spare_.row.resize(width_);
    fill(spare_.row);
    spare_.seq = seq_;
    // When the heap is full, a row gets in only if it sorts before the current last row. It takes
    // that row's place, and the evicted row becomes the new spare. Example: with limit 2 and
    // ascending keys 5, 3, 4, the heap holds 5 and 3 after two rows, then 4 pushes 5 out.
    if (heap_.size() == limit_) {
      if (!Before(spare_, heap_.front())) return;
      std::pop_heap(heap_.begin(), heap_.end(), Less());
      std::swap(spare_, heap_.back());
      std::push_heap(heap_.begin(), heap_.end(), Less());
      return;
    }
    heap_.push_back(std::move(spare_));
    spare_ = TRow();
    std::push_heap(heap_.begin(), heap_.end(), Less());
  }

  // The rows kept, in order.
  std::vector<std::vector<TVlmValue>> Sorted() {
    // sort_heap with the same ordering leaves the rows first to last.
    std::sort_heap(heap_.begin(), heap_.end(), Less());
    std::vector<std::vector<TVlmValue>> rows;
    rows.reserve(heap_.size());
    for (TRow& r : heap_) rows.push_back(std::move(r.row));
    heap_.clear();
    return rows;
  }

 private:
  struct TRow {
    std::vector<TVlmValue> row;
    uint64_t seq = 0;
  };

  bool Before(const TRow& a, const TRow& b) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
      const TVlmValue& x = a.row[static_cast<size_t>(keys_[i])];
      const TVlmValue& y = b.row[static_cast<size_t>(keys_[i])];
      int r = 0;
      // Ascending order puts NULL before every non-NULL value; DESC reverses this together with
      // the values.
      if (x.IsNull() || y.IsNull()) {
        if (x.IsNull() == y.IsNull()) continue;
        r = x.IsNull() ? -1 : 1;
      } else {
        const int c = CompareValues(x, y, nocase_[i] != 0, false);
        r = c == crLess ? -1 : (c == crGreater ? 1 : 0);
      }
      if (desc_[i]) r = -r;
      if (r != 0) return r < 0;
    }
    // On fully equal keys the earlier row comes first, so the order is stable.
    return a.seq < b.seq;
  }
  struct TLess {
    const TBoundedRows* self;
    bool operator()(const TRow& a, const TRow& b) const { return self->Before(a, b); }
  };
  TLess Less() const { return TLess{this}; }

  size_t width_;
  size_t limit_;
  std::vector<int32_t> keys_;
  std::vector<uint8_t> desc_;
  std::vector<uint8_t> nocase_;
  std::vector<TRow> heap_;
  TRow spare_;
  uint64_t seq_ = 0;
};

}  // namespace

void TVelAO::Materialize() {
  if (materialized_) return;
  // Fields: every visible column; the output list is the projection (or
  // every visible column without one).
  std::vector<int32_t> fields;
  for (size_t i = 0; i < columns_.size(); ++i) {
    if (!columns_[i].Hidden) fields.push_back(static_cast<int32_t>(i));
  }
  // TOP n in an order (without DISTINCT, which the cursor applies later and
  // the window counts after it): the window's rows are kept in a bounded
  // heap while the rows are read and written in order, so the result holds
  // only them and needs no index.
  std::vector<int32_t> sort_at;  // each sort column's position among the fields
  std::vector<uint8_t> sort_desc, sort_nocase;
  // The heap is used only with a sort order, a row count, no DISTINCT and no copy from a list of
  // positions.
  if (!sort_columns_.empty() && top_count_ >= 0 && distinct_columns_.empty() &&
      row_positions_ == nullptr) {
    const std::vector<std::string> desc = SplitFieldNames(desc_columns_);
    const std::vector<std::string> nocase = SplitFieldNames(case_ins_columns_);
    for (const std::string& name : SplitFieldNames(sort_columns_)) {
      int32_t at = -1;
      for (size_t f = 0; f < fields.size() && at < 0; ++f) {
        if (SameText(columns_[static_cast<size_t>(fields[f])].Name, name)) {
          at = static_cast<int32_t>(f);
        }
      }
      // When a sort name matches no visible field, the heap is abandoned and the cursor's index
      // sorts later.
      if (at < 0) {
        sort_at.clear();
        break;
      }
      sort_at.push_back(at);
      sort_desc.push_back(Listed(desc, name) ? 1 : 0);
      sort_nocase.push_back(Listed(nocase, name) ? 1 : 0);
    }
  }
  const bool top_heap = !sort_at.empty();
  // A table written INTO holds the result's columns only (columns seen by
  // the filter or the order are not part of it, unless the order is still
  // to be applied).
  if (!into_table_.empty() && !projection_.empty() && sort_columns_.empty()) {
    fields.clear();
    for (const int32_t i : projection_) {
      if (std::find(fields.begin(), fields.end(), i) == fields.end()) fields.push_back(i);
    }
  }
  for (size_t j = 0; j < projection_.size(); ++j) {
    const TVlmFieldLink& c = columns_[static_cast<size_t>(projection_[j])];
    // A projected column that is still hidden raises error 24, with its names and position.
    if (c.Hidden) throw VlmException(24, "", {c.Name, c.DisplayName, static_cast<int32_t>(j)});
  }
  const std::vector<int32_t>& output = projection_.empty() ? fields : projection_;

  TFieldDefs defs;
  std::vector<TFieldType> types;
  for (const int32_t i : fields) {
    const TVlmFieldLink& c = columns_[static_cast<size_t>(i)];
    TFieldDef d;
    d.Name = c.Name;
    d.DataType = StoredType(c.DataType);
    if (d.DataType == TFieldType::ftUnknown) d.DataType = TFieldType::ftString;
    // Sized types get at least size 1; for example, an unknown-size string column is created with
    // Size 1. Other types get 0.
    d.Size = HasSize(d.DataType) ? std::max<int32_t>(c.Size, 1) : 0;
    types.push_back(d.DataType);
    defs.push_back(d);
  }
  std::vector<std::string> names, aliases;
  for (const int32_t i : output) {
    names.push_back(columns_[static_cast<size_t>(i)].Name);
    aliases.push_back(columns_[static_cast<size_t>(i)].DisplayName);
  }
  // A scratch result of a shape seen before reuses an emptied table: its
  // fields and output names are the same.
  scratch_shape_.clear();
  if (into_table_.empty() && scratch_pool_) {
    for (const TFieldDef& d : defs) {
      scratch_shape_ += d.Name + '\x01' + std::to_string(static_cast<int>(d.DataType)) + '\x01' +
                        std::to_string(d.Size) + '\x02';
    }
    for (size_t j = 0; j < names.size(); ++j) {
      scratch_shape_ += '\x03' + names[j] + '\x01' + aliases[j];
    }
  }
  std::unique_ptr<TVelTable> pooled =
      scratch_shape_.empty() ? nullptr : scratch_pool_->Take(scratch_shape_);
  const bool reused = pooled != nullptr;
  result_table_ = reused ? std::move(pooled) : std::make_unique<TVelTable>();
  TVelTable& t = *result_table_;
  if (reused) {
    // Open and empty already.
  } else if (!into_table_.empty()) {
    t.FieldDefs() = defs;
    t.SetTableName(into_table_);
    t.SetInMemory(into_in_memory_);
    // An in-memory INTO table with no database name goes into the database named MEMORY; otherwise
    // the database name is used, and failing that the database file.
    if (into_in_memory_ && into_database_name_.empty()) {
      t.SetDatabaseName("MEMORY");
    } else if (!into_database_name_.empty()) {
      t.SetDatabaseName(into_database_name_);
    } else {
      t.SetDatabaseFileName(into_database_file_);
    }
    t.CreateTable();
    t.Open();
  } else {
    t.FieldDefs() = defs;
    t.CreateScratchTable(1000);
    t.Open();
  }

  // Rows: the filter first, then the row window counts the rows that pass it
  // (only without a sort order: sorted rows get the window from the cursor).
  const bool window_here = sort_columns_.empty() && (top_count_ >= 0 || top_start_ >= 0);
  const TVlmEvalContext context{nullptr, query_context_};
  int32_t passed = 0;
  int32_t written = 0;
  // The heap keeps the skipped rows as well. For example, TOP 10 starting at 21 keeps 30 rows, and
  // the first 20 are dropped when the rows are written.
  const size_t wanted =
      top_heap ? static_cast<size_t>(top_count_) + (top_start_ > 1 ? top_start_ - 1 : 0) : 0;
  TBoundedRows heap(fields.size(), wanted, sort_at, sort_desc, sort_nocase);
  TVlmValue value;
  size_t next_row = 0;
  // When CopyLiveRows has set row_positions_, the loop visits those record numbers of row_source_
  // in list order instead of this operator's own rows.
  auto first = [&] {
    if (row_positions_ == nullptr) return First();
    next_row = 0;
    if (!row_positions_->empty()) row_source_->SetRecNoValue((*row_positions_)[0]);
  };
  auto eof = [&] { return row_positions_ != nullptr ? next_row >= row_positions_->size() : Eof(); };
  auto next = [&] {
    if (row_positions_ == nullptr) return Next();
    if (++next_row < row_positions_->size())
      row_source_->SetRecNoValue((*row_positions_)[next_row]);
  };
  for (first(); !eof(); next()) {
    // In copy mode the rows already passed the cursor's filter, so the filter is not evaluated
    // again.
    if (filter_ && row_positions_ == nullptr) {
      const TVlmValue& r = filter_->Evaluate(context);
      // A filter whose result is not boolean raises error 47, with the type it gave.
      if (r.DataType() != TFieldType::ftBoolean) {
        throw VlmException(47, "", {static_cast<int32_t>(r.DataType())});
      }
      if (r.IsNull() || !r.AsBoolean()) continue;
    }
    if (window_here) {
      // Example: with start 3 and count 2, the first two passing rows are skipped, rows 3 and 4
      // are written, and the loop stops at the next passing row.
      if (top_count_ >= 0 && written >= top_count_) break;
      if (++passed < top_start_) continue;
    }
    if (top_heap) {
      heap.Offer([&](std::vector<TVlmValue>& row) {
        for (size_t f = 0; f < fields.size(); ++f) {
          // Values are converted to their field types as they are offered, so the heap compares
          // them as they will be stored.
          GetValue(row[f], fields[f], true, true);
          if (row[f].DataType() != types[f]) ConvertValue(row[f], types[f]);
        }
      });
      continue;
    }
    t.BeginDirectInsert();
    for (size_t f = 0; f < fields.size(); ++f) {
      GetValue(value, fields[f], true, true);
      // Stored in the field's own type, never as the raw bytes of another.
      if (value.DataType() != types[f]) ConvertValue(value, types[f]);
      t.SetFieldValue(value, static_cast<int32_t>(f));
    }
    t.PostDirectInsert();
    ++written;
  }
  window_applied_ = window_here;
  // The heap's rows are written in order after the scan, leaving out the rows before the start.
  if (top_heap) {
    std::vector<std::vector<TVlmValue>> rows = heap.Sorted();
    const size_t skip = top_start_ > 1 ? static_cast<size_t>(top_start_ - 1) : 0;
    for (size_t r = skip; r < rows.size(); ++r) {
      t.BeginDirectInsert();
      for (size_t f = 0; f < fields.size(); ++f)
        t.SetFieldValue(rows[r][f], static_cast<int32_t>(f));
      t.PostDirectInsert();
    }
    // The rows are the window, in order: nothing left for a cursor to do.
    window_applied_ = true;
    // The order is already carried out by the insert order, so it is cleared and ApplySort creates
    // no index.
    sort_columns_.clear();
    desc_columns_.clear();
    case_ins_columns_.clear();
  }

  // A reused table already has these output names from the same shape.
  if (!reused) t.SetOutputFields(names, aliases, false);
  if (!distinct_columns_.empty()) t.SetDistinctFields(distinct_columns_);

  // The output columns now read the result table; the rest cannot be read.
  for (TVlmFieldLink& c : columns_) {
    c.SourceOperator = nullptr;
    c.SourceDataset = nullptr;
    c.Expression.reset();
    c.IsAggregate = false;
  }
  for (size_t j = 0; j < output.size(); ++j) {
    TVlmFieldLink& c = columns_[static_cast<size_t>(output[j])];
    c.SourceDataset = &t;
    c.FieldNumber = static_cast<int32_t>(j);
  }
  materialized_ = true;
  // The children are released; the values needed from them now live in the result table.
  left_.reset();
  right_.reset();
}

void TVelAO::ApplySort() {
  if (sort_columns_.empty()) return;
  if (!result_table_) throw VlmException(17, "");
  // An index chosen already, by an earlier Open or elsewhere, is kept.
  if (!result_table_->IndexName().empty()) return;
  std::string name;
  result_table_->RebuildIndexDefs();
  // An existing index over the sort columns is reused; only if none is found is a temporary index
  // created.
  const int i =
      result_table_->FindIndexForFields(sort_columns_, desc_columns_, case_ins_columns_.empty());
  if (i >= 0) {
    name = result_table_->IndexDefs()[static_cast<size_t>(i)].Name;
  } else {
    name = result_table_->CreateTemporaryIndex(sort_columns_, desc_columns_, case_ins_columns_);
  }
  result_table_->SetIndexName(name);
}

namespace {

// A sort order over some columns: ascending NULL first, DESC reversed,
// NOCASE comparing strings ignoring case.
struct TSortOrder {
  std::vector<int32_t> columns;  // the operator's columns
  std::vector<int32_t> fields;   // their field numbers in the base table
  std::vector<uint8_t> descending;
  std::vector<uint8_t> nocase;

  // Returns negative, zero or positive for before, equal or after.
  int Compare(const TVlmValue* a, const TVlmValue* b) const {
    for (size_t i = 0; i < columns.size(); ++i) {
      int r = 0;
      if (a[i].IsNull() || b[i].IsNull()) {
        if (a[i].IsNull() == b[i].IsNull()) continue;
        r = a[i].IsNull() ? -1 : 1;
      } else {
        const int c = CompareValues(a[i], b[i], nocase[i] != 0, false);
        r = c == crLess ? -1 : (c == crGreater ? 1 : 0);
      }
      if (descending[i]) r = -r;
      if (r != 0) return r;
    }
    return 0;
  }
};

// Judges nothing itself: the records the cursor's filter keeps pass through
// it while the cursor is built, and it keeps the `limit` first of them in
// the sort order (equal keys: the smaller identifier first). The cursor it
// builds is empty.
class TTopCollector : public TVelSqlFilter {
 public:
  struct TEntry {
    std::vector<TVlmValue> keys;
    int32_t id = 0;
  };

  TTopCollector(TVelSqlFilter* inner, const TSortOrder& order, size_t limit)
      : inner_(inner), order_(order), limit_(limit), values_(order.fields.size()) {}

  // Returns false for every record, so the cursor being built stays empty while the collector
  // gathers the window.
  bool Matches(TVelDataset& dataset, int32_t non_boolean_code) override {
    if (inner_ != nullptr && !inner_->Matches(dataset, non_boolean_code)) return false;
    const size_t w = order_.fields.size();
    for (size_t i = 0; i < w; ++i) dataset.GetFieldValue(values_[i], order_.fields[i], false);
    if (limit_ == 0) return false;
    if (heap_.size() == limit_) {
      const int c = order_.Compare(values_.data(), heap_.front().keys.data());
      // A record that sorts after the current last row is rejected. On equal keys, field -1 (the
      // record identifier) is read, and the smaller identifier wins.
      if (c > 0) return false;
      if (c == 0) {
        dataset.GetFieldValue(id_, -1, false);
        if (id_.AsInteger() >= heap_.front().id) return false;
      }
      std::pop_heap(heap_.begin(), heap_.end(), Before());
      heap_.pop_back();
    }
    TEntry e;
    e.keys.resize(w);
    for (size_t i = 0; i < w; ++i) e.keys[i].CopyFrom(values_[i]);
    dataset.GetFieldValue(id_, -1, false);
    e.id = id_.AsInteger();
    heap_.push_back(std::move(e));
    std::push_heap(heap_.begin(), heap_.end(), Before());
    return false;
  }

  std::vector<TTerm> IndexTerms(TVelDataset& dataset) override {
    std::vector<TTerm> terms;
    if (inner_ != nullptr) terms = inner_->IndexTerms(dataset);
    // Every record the index leaves must be seen here.
    for (TTerm& t : terms) t.Whole = false;
    return terms;
  }

  std::vector<TEntry>& Entries() { return heap_; }

 private:
  // The heap's front is the last of the rows kept.
  struct TBefore {
    const TSortOrder* order;
    bool operator()(const TEntry& a, const TEntry& b) const {
      const int c = order->Compare(a.keys.data(), b.keys.data());
      return c != 0 ? c < 0 : a.id < b.id;
    }
  };
  TBefore Before() const { return TBefore{&order_}; }

  TVelSqlFilter* inner_;  // not owned
  // order_ is a reference: the TSortOrder must outlive the collector, as the local in SortLiveRows
  // does.
  const TSortOrder& order_;
  size_t limit_;
  std::vector<TVlmValue> values_;
  TVlmValue id_;
  std::vector<TEntry> heap_;
};

}  // namespace

bool TVelAO::SortLiveRows() {
  TVelTable& t = *result_table_;
  // This path handles a live sort with no usable index; false sends Open on to ApplySort.
  if (sort_columns_.empty() || !distinct_columns_.empty() || t.DataManager() == nullptr) {
    return false;
  }
  if (!t.IndexName().empty()) return false;
  t.RebuildIndexDefs();
  // An existing index over the sort columns is left to ApplySort.
  if (t.FindIndexForFields(sort_columns_, desc_columns_, case_ins_columns_.empty()) >= 0) {
    return false;
  }
  TSortOrder order;
  const std::vector<std::string> desc = SplitFieldNames(desc_columns_);
  const std::vector<std::string> nocase = SplitFieldNames(case_ins_columns_);
  for (const std::string& name : SplitFieldNames(sort_columns_)) {
    int32_t column = -1;
    for (size_t i = 0; i < columns_.size() && column < 0; ++i) {
      if (SameText(columns_[i].Name, name)) column = static_cast<int32_t>(i);
    }
    if (column < 0) return false;
    const TVlmFieldLink& c = columns_[static_cast<size_t>(column)];
    if (c.SourceDataset != &t || c.FieldNumber < 0 ||
        static_cast<size_t>(c.FieldNumber) >= t.Fields().size()) {
      return false;
    }
    const int32_t field = t.DataManager()->InternalGetFieldNo(
        t.Fields()[static_cast<size_t>(c.FieldNumber)]->FieldName(), false);
    if (field < -1) return false;
    order.columns.push_back(column);
    order.fields.push_back(field);
    order.descending.push_back(Listed(desc, name) ? 1 : 0);
    order.nocase.push_back(Listed(nocase, name) ? 1 : 0);
  }
  // total counts every record in the table, not only those that pass the filter.
  const int32_t total = t.DataManager()->RecordCount();
  const int64_t skip = top_start_ > 1 ? top_start_ - 1 : 0;
  const int64_t wanted = top_count_ >= 0 ? skip + top_count_ : -1;
  TVelSqlFilter* inner = sql_filter_.get();
  // The window's rows: the best ones kept while the cursor is built.
  if (wanted >= 0 && wanted * 4 <= total) {
    TTopCollector collector(inner, order, static_cast<size_t>(wanted));
    t.SetRowLimits(-1, -1);
    t.SetSqlFilter(&collector);
    try {
      t.EndCursorUpdate(true);
    } catch (...) {
      t.SetSqlFilter(inner);
      throw;
    }
    t.SetSqlFilter(inner);
    std::vector<TVlmValue> ids;
    for (TTopCollector::TEntry& e : collector.Entries()) {
      ids.emplace_back();
      // Each identifier becomes a 4-byte ftAutoInc value, so it compares with field -1 in
      // TKeyRestriction.
      ids.back().SetData(TFieldType::ftAutoInc, &e.id, 4);
    }
    std::sort(ids.begin(), ids.end(), KeyLess);
    // Kept by the operator: the cursor holds on to it until the copy is made.
    key_filter_ = std::make_unique<TKeyRestriction>(inner, -1, std::move(ids));
    t.BeginCursorUpdate();
    t.SetSqlFilter(key_filter_.get());
    t.EndCursorUpdate(true);
  } else {
    // Otherwise only few rows are worth copying.
    t.SetRowLimits(-1, -1);
    t.EndCursorUpdate(true);
    // When more than a quarter of the table passes the filter, the row limits are restored and the
    // update is reopened, so Open continues with an index.
    if (static_cast<int64_t>(t.RecordCount()) * 4 > total) {
      t.BeginCursorUpdate();
      t.SetRowLimits(top_start_, top_count_);
      return false;
    }
  }
  // The rows in the sort order (equal keys in identifier order, as the
  // cursor delivers them).
  const size_t w = order.columns.size();
  std::vector<int32_t> positions;
  std::vector<TVlmValue> keys;
  // Keys are stored flat, w per row, so row r's keys start at r times w.
  for (t.First(); !t.Eof(); t.Next()) {
    positions.push_back(t.RecNo());
    for (const int32_t c : order.columns) {
      keys.emplace_back();
      GetValue(keys.back(), c, true, true);
    }
  }
  std::vector<uint32_t> rows(positions.size());
  std::iota(rows.begin(), rows.end(), 0u);
  // A stable sort keeps the cursor's identifier order for equal keys.
  std::stable_sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
    return order.Compare(&keys[a * w], &keys[b * w]) < 0;
  });
  std::vector<int32_t> chosen;
  // The window is applied here: start minus 1 rows are skipped, then at most the count is taken.
  for (size_t k = static_cast<size_t>(skip); k < rows.size(); ++k) {
    if (top_count_ >= 0 && static_cast<int64_t>(chosen.size()) >= top_count_) break;
    chosen.push_back(positions[rows[k]]);
  }
  CopyLiveRows(chosen);
  return true;
}

// Copies out the distinct rows only when they are at most a quarter of the table's records;
// otherwise the cursor serves them.
bool TVelAO::CopyDistinctRows() {
  TVelTable& t = *result_table_;
  if (distinct_columns_.empty() || t.DataManager() == nullptr) return false;
  if (static_cast<int64_t>(t.RecordCount()) * 4 > t.DataManager()->RecordCount()) return false;
  std::vector<int32_t> rows;
  for (t.First(); !t.Eof(); t.Next()) rows.push_back(t.RecNo());
  // The rows are distinct already: the copy's cursor has nothing to remove.
  distinct_columns_.clear();
  CopyLiveRows(rows);
  result_table_->First();
  return true;
}

void TVelAO::CopyLiveRows(const std::vector<int32_t>& chosen) {
  // The copy: the rows written in order, no window or order left to apply.
  std::unique_ptr<TVelTable> source = std::move(result_table_);
  row_source_ = source.get();
  row_positions_ = &chosen;
  live_ = false;
  materialized_ = false;
  sort_columns_.clear();
  desc_columns_.clear();
  case_ins_columns_.clear();
  // All of these are reset before the call, so Materialize writes every listed row exactly in list
  // order, with no window, heap or index.
  top_start_ = top_count_ = -1;
  try {
    Materialize();
  } catch (...) {
    row_source_ = nullptr;
    row_positions_ = nullptr;
    // Both ways out clear the row-source pointers and detach the source's filter before source is
    // destroyed.
    source->SetSqlFilter(nullptr);
    throw;
  }
  row_source_ = nullptr;
  row_positions_ = nullptr;
  source->SetSqlFilter(nullptr);
  window_applied_ = true;
}

// --- columns

const TVlmFieldLink& TVelAO::Column(int32_t index) const {
  CheckIndex(index, 41);
  return columns_[static_cast<size_t>(index)];
}

void TVelAO::CheckIndex(int32_t index, int32_t code) const {
  // The error carries the operator's table name and the bad index.
  if (index < 0 || index >= static_cast<int32_t>(columns_.size())) {
    throw VlmException(code, "", {table_name_, index});
  }
}

int TVelAO::FindColumns(std::string_view name, std::string_view qualifier,
                        std::vector<int32_t>* list, bool mark) {
  // A live table with a qualifier that is neither its table name nor its alias matches nothing.
  const bool is_table = live_;
  if (is_table && !qualifier.empty() && !SameText(qualifier, table_name_) &&
      !SameText(qualifier, alias_)) {
    return 0;
  }
  std::vector<int32_t> matched;
  // For a star, every column matches on a live table; an expression column matches when the
  // qualifier is the table name; a child's column matches when the child's own star search returns
  // its field number.
  if (name == "*") {
    for (size_t i = 0; i < columns_.size(); ++i) {
      const TVlmFieldLink& c = columns_[i];
      bool match = is_table;
      if (!match && c.Expression) match = SameText(qualifier, table_name_);
      if (!match && c.SourceOperator != nullptr) {
        std::vector<int32_t> child;
        c.SourceOperator->FindColumns("*", qualifier, &child, mark);
        for (const int32_t k : child) match = match || k == c.FieldNumber;
      }
      if (match) matched.push_back(static_cast<int32_t>(i));
    }
  } else {
    // The children are searched first, and their matches are mapped back to this operator's
    // columns through FieldNumber.
    for (TVelAO* child : {left_.get(), right_.get()}) {
      if (child == nullptr) continue;
      std::vector<int32_t> found;
      // Marking reaches down: a materialised child keeps only visible columns.
      if (child->FindColumns(name, qualifier, &found, mark) == 0) continue;
      for (size_t i = 0; i < columns_.size(); ++i) {
        const TVlmFieldLink& c = columns_[i];
        if (c.SourceOperator != child) continue;
        for (const int32_t k : found) {
          if (k == c.FieldNumber) matched.push_back(static_cast<int32_t>(i));
        }
      }
    }
    // Then this operator's own columns are searched by name or display name; only the first one
    // that matches is added, and a duplicate is left out.
    for (size_t i = 0; i < columns_.size(); ++i) {
      const TVlmFieldLink& c = columns_[i];
      if (!SameText(c.Name, name) && !SameText(c.DisplayName, name)) continue;
      if (!qualifier.empty() && !SameText(qualifier, table_name_) && !SameText(qualifier, alias_)) {
        continue;
      }
      bool known = false;
      for (const int32_t k : matched) known = known || k == static_cast<int32_t>(i);
      if (!known) matched.push_back(static_cast<int32_t>(i));
      break;
    }
  }
  // mark makes matched columns visible; for a star this happens only when StarUnhides allows it.
  if (mark && (name != "*" || StarUnhides())) {
    for (const int32_t k : matched) columns_[static_cast<size_t>(k)].Hidden = false;
  }
  if (list != nullptr) list->insert(list->end(), matched.begin(), matched.end());
  return static_cast<int>(matched.size());
}

TFieldType TVelAO::ColumnType(int32_t index) { return Column(index).DataType; }

int32_t TVelAO::ColumnSize(int32_t index) { return Column(index).Size; }

std::string TVelAO::ColumnName(int32_t index) { return Column(index).Name; }

std::string TVelAO::GetColumnName(int32_t index, bool through_children) {
  CheckIndex(index, 11);
  const TVlmFieldLink& c = columns_[static_cast<size_t>(index)];
  // A column read from a dataset reports that field's name.
  if (c.SourceDataset != nullptr && c.FieldNumber >= 0 &&
      static_cast<size_t>(c.FieldNumber) < c.SourceDataset->Fields().size()) {
    return c.SourceDataset->Fields()[static_cast<size_t>(c.FieldNumber)]->FieldName();
  }
  // Otherwise, when through_children is set, the name is asked from the source operator for the
  // column's field number there.
  if (through_children && c.SourceOperator != nullptr && c.SourceOperator != this) {
    return c.SourceOperator->GetColumnName(c.FieldNumber, true);
  }
  return c.Name;
}

void TVelAO::MakeUniqueNames() {
  static std::minstd_rand random(
      static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  for (size_t i = 0; i < columns_.size(); ++i) {
    TVlmFieldLink& c = columns_[i];
    // Non-expression columns take their source field's name, found through the children.
    if (!c.Expression) c.Name = GetColumnName(static_cast<int32_t>(i), true);
    if (c.Name.empty()) c.Name = "EXPR" + std::to_string(random() % 100000);
  }
  for (size_t i = 1; i < columns_.size(); ++i) {
    // "A", then "A_1", then "A_12": each further clash appends the next number.
    for (int next = 1;; ++next) {
      bool clash = false;
      // The clash test ignores case and looks only at earlier columns, so the first column keeps
      // its name.
      for (size_t j = 0; j < i && !clash; ++j) clash = SameText(columns_[j].Name, columns_[i].Name);
      if (!clash) break;
      columns_[i].Name += next == 1 ? "_1" : std::to_string(next);
    }
  }
}

void TVelAO::GetValue(TVlmValue& value, int32_t index, bool include_hidden, bool copy) {
  CheckIndex(index, 41);
  TVlmFieldLink& c = columns_[static_cast<size_t>(index)];
  // value starts as NULL of the column's type, which is what remains when a null-side column
  // returns early below.
  value.SetNull(c.DataType);
  if (c.Expression) {
    const TVlmValue& v = c.Expression->Evaluate(TVlmEvalContext{nullptr, query_context_});
    // Without copy, value points at the expression result's data instead of copying it.
    if (copy) {
      value.CopyFrom(v);
    } else if (v.IsNull()) {
      value.SetNull(v.DataType());
    } else {
      value.SetBorrowed(v.DataType(), v.Data(), v.Size());
    }
    return;
  }
  if (c.SourceOperator == nullptr && c.SourceDataset == nullptr) {
    throw VlmException(15, "", {table_name_, index});
  }
  if (c.Hidden && !include_hidden) throw VlmException(16, "", {table_name_, index});
  if (c.SourceDataset != nullptr) {
    // A live operator, or one copying from a row source, reads by field number; a materialized
    // result table reads by output field number.
    if (live_ || row_source_ != nullptr) {
      c.SourceDataset->GetFieldValue(value, c.FieldNumber, copy);
    } else {
      c.SourceDataset->GetFieldValueByOutputField(value, c.FieldNumber, copy);
    }
    return;
  }
  // A column from a child on a null-extended side stays NULL.
  if ((left_null_ && c.SourceOperator == left_.get()) ||
      (right_null_ && c.SourceOperator == right_.get())) {
    return;
  }
  c.SourceOperator->GetValue(value, c.FieldNumber, true, copy);
}

}  // namespace vel
