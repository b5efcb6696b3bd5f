#include "engine/sql/VelSQLCommand.h"

#include "engine/platform/UnicodeCase.h"
#include "engine/sql/VlmObjectName.h"

namespace vel {

void TVelSQLCommand::Execute(TVlmStatementContext&, bool) {}

TVelSQLCursorCommand::~TVelSQLCursorCommand() = default;

void TVelSQLCursorCommand::Execute(TVlmStatementContext& context, bool top_level) {
  context_ = &context;
  root_ = BuildTree(context);
  // INTO names a database (as FROM does) or, ending in ".vdb", a database
  // file; without one the table goes where the statement runs.
  std::string into_name, into_file;
  const bool into_memory = memory_ || context.InMemory();
  if (!into_database_.empty()) {
    const bool file = into_database_.size() > 4 &&
                      SameText(into_database_.substr(into_database_.size() - 4), ".vdb");
    (file ? into_file : into_name) = into_database_;
  } else if (!into_memory) {
    into_file = context.DatabaseFileName();
    if (into_file.empty()) into_name = context.DatabaseName();
  }
  if (!into_table_.empty()) {
    CheckObjectName(into_table_, TVlmObjectKind::okTable);
    // A live root copies the rows it shows into the table.
    root_->SetInto(into_table_, into_name, into_file, into_memory);
  }
  root_->Open(true);
  if (top_level) {
    context.SetReadOnly(false);
    if (!(context.RequestLive() && root_->IsLive())) context.SetReadOnly(true);
  }
}

TVelTable* TVelSQLCursorCommand::GetResultDataset() {
  return root_ ? root_->ResultTable() : nullptr;
}

}  // namespace vel
