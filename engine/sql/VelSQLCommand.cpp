#include "engine/sql/VelSQLCommand.h"

#include "engine/platform/Exception.h"
#include "engine/sql/VlmObjectName.h"

namespace vel {

void TVelSQLCommand::Execute(TVlmStatementContext&, bool) {}

TVelSQLCursorCommand::~TVelSQLCursorCommand() = default;

void TVelSQLCursorCommand::Execute(TVlmStatementContext& context, bool top_level) {
  context_ = &context;
  root_ = BuildTree(context);
  std::string into_database = into_database_;
  if (!memory_ && !context.InMemory() && into_database.empty()) {
    into_database = context.DatabaseFileName();
  }
  const bool into_memory = memory_ || context.InMemory();
  if (!into_table_.empty()) {
    CheckObjectName(into_table_, TVlmObjectKind::okTable);
    if (root_->IsLive()) {
      // Copying a live result into a table comes with the dataset copy; until
      // then refuse rather than silently return the base table.
      throw Exception("TVelSQLCursorCommand.Execute - INTO from a live table is not supported yet");
    }
    root_->SetInto(into_table_, into_database, into_memory);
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
