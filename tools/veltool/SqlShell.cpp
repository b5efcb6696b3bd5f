// veltool sql: SQL statements and dot commands, from the command line, a
// script or an interactive shell with line editing and history.
#include "tools/veltool/SqlShell.h"

#include <fcntl.h>
#include <histedit.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/dataset/VelTable.h"
#include "engine/platform/FieldDefs.h"
#include "engine/platform/UnicodeCase.h"
#include "engine/query/VelQuery.h"
#include "engine/sql/VelLexer.h"
#include "engine/values/FieldTypes.h"
#include "tools/veltool/Location.h"
#include "tools/veltool/Messages.h"
#include "tools/veltool/Output.h"
#include "tools/veltool/ResultFormat.h"
#include "tools/veltool/SqlScript.h"
#include "tools/veltool/TableCommands.h"

namespace veltool {

namespace {

using Clock = std::chrono::steady_clock;

// .read files within .read files: a file that reads itself stops here.
constexpr int kMaxReadDepth = 16;

// Written by .help to the result output, so it follows any results still buffered there.
constexpr const char* kHelp =
    "Statements end with \";\" and may span lines. Dot commands (one a line):\n"
    "  .tables                 the tables\n"
    "  .schema [TABLE]         CREATE TABLE and CREATE INDEX statements of the tables\n"
    "  .indexes TABLE          the indexes of a table\n"
    "  .import FILE TABLE      append CSV records (a missing table is made)\n"
    "  .export TABLE FILE      write the table as CSV\n"
    "  .read FILE              run the statements and commands of a file\n"
    "  .mode [table|csv|json]  how results are shown\n"
    "  .help                   this text\n"
    "  .quit                   leave (so does Ctrl-D)\n";

// A failed statement or command, and where it is.
struct StatementError {
  // Holds the place, and in a script the source, already; an outer script only puts its own source
  // and line in front.
  std::string message;
};

// Shows on standard error (a terminal) that a statement has been running
// for more than a second, until it is stopped.
class StatementProgress {
 public:
  // When `shown` is false, no thread is started and Stop returns at once.
  explicit StatementProgress(bool shown) {
    if (shown) thread_ = std::thread([this] { Run(); });
  }
  ~StatementProgress() { Stop(); }
  StatementProgress(const StatementProgress&) = delete;
  StatementProgress& operator=(const StatementProgress&) = delete;

  // A second call finds the thread already joined and returns; the destructor calls Stop too, so
  // the thread also ends when the statement throws.
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

 private:
  // Uses write(2) on the descriptor directly, retrying after a signal and after a partial write,
  // and gives up without a message on an error.
  static void Write(const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  void Run() {
    constexpr int kWidth = 20;
    const Clock::time_point start = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    // Nothing is drawn when the statement ends within its first second.
    if (wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; })) return;
    for (int step = 0; !stop_; ++step) {
      // A block that runs to and fro: how long it takes is not known.
      const int at = step % (2 * (kWidth - 3));
      // With kWidth 20 the three-character block starts at positions 0 to 17 over a period of 34
      // steps: step 17 puts it at 17, step 20 at 14, and step 34 back at 0.
      const int pos = at < kWidth - 3 ? at : 2 * (kWidth - 3) - at;
      std::string bar(kWidth, ' ');
      bar.replace(static_cast<size_t>(pos), 3, "###");
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      char text[96];
      // The carriage return redraws the same line in place.
      std::snprintf(text, sizeof text, "\r[%s] running %.1f s", bar.c_str(), seconds);
      Write(text);
      // Waits 100 ms, or wakes at once when stopped; the mutex is released while it waits, so Stop
      // can set the flag.
      wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stop_; });
    }
    // Carriage return and erase-to-end-of-line clear the bar before the results or an error
    // follow.
    Write("\r\033[K");
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

// Ctrl-C at the prompt drops the line; libedit passes the signal on here.
volatile sig_atomic_t g_interrupted = 0;
// Only sets a flag; ReadCharacter and LineEditor::Get read it.
void OnInterrupt(int) { g_interrupted = 1; }

// Reads a character for libedit: its own reader retries a read that a
// signal broke off, so Ctrl-C would only count at the next key.
int ReadCharacter(EditLine*, wchar_t* out) {
  // Bytes are read one at a time and collected until they form one character in the current
  // locale.
  char bytes[MB_LEN_MAX];
  size_t n = 0;
  for (;;) {
    char byte;
    const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0) {
      // A read broken by Ctrl-C returns -1, which ends el_gets at once; a read broken by any other
      // signal is retried.
      if (errno == EINTR && !g_interrupted) continue;
      return -1;
    }
    // 0 tells libedit the input has ended.
    if (got == 0) return 0;
    bytes[n++] = byte;
    // A fresh state on each pass: the whole collected sequence is decoded again from its first
    // byte.
    std::mbstate_t state{};
    wchar_t c = 0;
    const size_t used = std::mbrtowc(&c, bytes, n, &state);
    // -2 means the sequence is incomplete, so another byte is read unless MB_LEN_MAX bytes are
    // already held.
    if (used == static_cast<size_t>(-2) && n < sizeof bytes) continue;
    // A byte that starts no character in this locale stands for itself.
    if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
      c = static_cast<unsigned char>(bytes[0]);
    }
    *out = c;
    return 1;
  }
}

// Line editing and history on the terminal.
class LineEditor {
 public:
  enum class Read { kLine, kEnd, kInterrupted };

  explicit LineEditor(std::string history_file) : history_file_(std::move(history_file)) {
    // The editing echo goes to standard output only when that is a terminal, so piped results do
    // not mix with prompts.
    editor_ = el_init("veltool", stdin, isatty(STDOUT_FILENO) ? stdout : stderr, stderr);
    history_ = history_init();
    history(history_, &event_, H_SETSIZE, 1000);
    // Duplicate entries in a row are stored once.
    history(history_, &event_, H_SETUNIQUE, 1);
    if (!history_file_.empty()) history(history_, &event_, H_LOAD, history_file_.c_str());
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &LineEditor::PromptOf);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_HIST, history, history_);
    // libedit handles signals during editing and passes them on, so OnInterrupt still runs.
    el_set(editor_, EL_SIGNAL, 1);
    // Replaces libedit's own reader so that a Ctrl-C ends the read at once.
    el_set(editor_, EL_GETCFN, &ReadCharacter);
    el_source(editor_, nullptr);  // the user's ~/.editrc
  }

  ~LineEditor() {
    el_end(editor_);
    history_end(history_);
  }
  LineEditor(const LineEditor&) = delete;
  LineEditor& operator=(const LineEditor&) = delete;

  // Ctrl-C at the prompt drops the line; while a statement runs it ends
  // veltool as usual (the statement, one unit, leaves nothing changed).
  Read Get(const std::string& prompt, std::string& line) {
    prompt_ = prompt;
    // The flag is cleared before the handler goes in, so an earlier signal does not count.
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: the read returns
    struct sigaction previous {};
    // The handler is installed only around the read and the previous one is restored afterwards,
    // so a Ctrl-C while a statement runs keeps its usual effect.
    sigaction(SIGINT, &sa, &previous);
    int count = 0;
    const char* got = el_gets(editor_, &count);
    sigaction(SIGINT, &previous, nullptr);
    // Checked before the result, because an interrupted read also returns no line.
    if (g_interrupted) {
      g_interrupted = 0;
      return Read::kInterrupted;
    }
    // End of input (Ctrl-D) or a failed read.
    if (got == nullptr || count <= 0) return Read::kEnd;
    line.assign(got, static_cast<size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return Read::kLine;
  }

  // Kept at once: veltool may end without returning here.
  void Remember(const std::string& entry) {
    if (entry.empty()) return;
    history(history_, &event_, H_ENTER, entry.c_str());
    // The file is rewritten after every entry.
    Save();
  }

 private:
  // The editor finds its LineEditor through the client data set in the constructor; prompt_ must
  // stay unchanged until el_gets returns.
  static char* PromptOf(EditLine* editor) {
    void* self = nullptr;
    el_get(editor, EL_CLIENTDATA, &self);
    return const_cast<char*>(static_cast<LineEditor*>(self)->prompt_.c_str());
  }

  // The history may hold data: only its owner reads it.
  void Save() {
    // The file is created with, or narrowed to, mode 0600 before the history is written into it.
    if (history_file_.empty()) return;
    const int fd = ::open(history_file_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::fchmod(fd, 0600);
    ::close(fd);
    history(history_, &event_, H_SAVE, history_file_.c_str());
  }

  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
  HistEvent event_{};
  std::string history_file_;
  std::string prompt_;
};

// A name as the SQL lexer reads it back: plain words as they are, others
// (and reserved words) in brackets.
std::string SqlName(const std::string& name) {
  // Example: "Name_1" stays as it is, while "1abc" becomes "[1abc]" and "a]b" becomes "[a]]b]"; a
  // name FindReservedWord recognises is also bracketed.
  bool plain = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
  for (const char c : name) plain &= std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  if (plain && vel::FindReservedWord(name) == vel::rwAny) return name;
  std::string out = "[";
  for (const char c : name) {
    out += c;
    if (c == ']') out += ']';
  }
  return out + "]";
}

std::string SqlType(const vel::TFieldDef& d) {
  if (d.DataType == vel::TFieldType::ftBoolean) return "BOOLEAN";
  for (const vel::TSQLTypeEntry& e : vel::SQLTypeTable) {
    if (e.type != d.DataType) continue;
    std::string name(e.name);
    // Only string, bytes and wide-string columns carry a size; for example, a string field of Size
    // 20 gets "(20)" after its table name.
    if (d.DataType == vel::TFieldType::ftString || d.DataType == vel::TFieldType::ftBytes ||
        d.DataType == vel::TFieldType::ftWideString) {
      name += "(" + std::to_string(d.Size) + ")";
    }
    return name;
  }
  // A type missing from SQLTypeTable falls back to the engine's own type name.
  return std::string(vel::FieldTypeName(d.DataType));
}

// Both ";" and "," separate items, and empty items are dropped, so "a;;b," gives "a" and "b".
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (const char c : text) {
    if (c == ';' || c == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

bool InList(const std::string& list, const std::string& name) {
  for (const std::string& s : SplitList(list)) {
    // Names are compared with SameText rather than byte for byte.
    if (vel::SameText(s, name)) return true;
  }
  return false;
}

// The engine's own indexes (the record identifier's) are not shown.
bool IsOwnIndex(const vel::TIndexDef& d) { return !d.Name.empty() && d.Name[0] == '@'; }

// The words of a dot command; double or single quotes keep blanks in one.
std::vector<std::string> DotWords(const std::string& line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i == line.size()) break;
    std::string word;
    if (line[i] == '"' || line[i] == '\'') {
      const char quote = line[i++];
      while (i < line.size() && line[i] != quote) word += line[i++];
      // An unclosed quote fails the whole command. Example: .import "my file.csv" t gives three
      // words.
      if (i == line.size()) throw Failure{"a quote is not closed"};
      ++i;
    } else {
      while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) {
        word += line[i++];
      }
    }
    // A quoted empty word such as "" is kept as an empty word.
    words.push_back(word);
  }
  return words;
}

bool IsDotCommand(const std::string& line) {
  // Only spaces and tabs are skipped, so the "." must be the first other character on the line.
  const size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '.';
}

std::string Seconds(Clock::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::chrono::duration<double>(d).count());
  return text;
}

std::string HomeHistoryFile() {
  const char* home = std::getenv("HOME");
  // Empty when HOME is unset or empty; the history is then neither loaded nor saved.
  if (home == nullptr || *home == '\0') return "";
  return std::string(home) + "/.veltool_history";
}

class Shell {
 public:
  Shell(Location& loc, Options& o, bool interactive)
      : loc_(loc), options_(o), interactive_(interactive), out_("standard output") {
    // An unknown format name falls back to a table.
    style_.Format = ParseResultFormat(o.format).value_or(ResultFormat::kTable);
    style_.Delimiter = o.delimiter.value_or(',');
    style_.NullText = o.null_text;
  }

  // Runs lines from `next` as a script; the first failure stops it and is
  // thrown as a StatementError naming the statement or command.
  void RunScript(const std::function<bool(std::string&)>& next, const std::string& source,
                 int depth) {
    const std::string prefix = source.empty() ? "" : source + ": ";
    StatementSplitter splitter;
    ScriptStatement statement;
    std::string line;
    while (next(line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // A dot command is recognised only between statements; a line starting with "." inside an
      // unfinished statement is read as SQL.
      if (!splitter.Pending() && IsDotCommand(line)) {
        // The command's line in this script, from the lines the splitter has counted so far.
        const int64_t at = splitter.Lines() + 1;
        // Nothing with code is pending here, so Discard drops only blanks or comments left after
        // the last ";"; the empty line added next counts the command's line, so the statements
        // after it keep their true line numbers.
        splitter.Discard();
        splitter.AddLine("");
        try {
          // Dot returns false for .quit, which ends this script's loop and sets quit_.
          if (!Dot(line, depth)) {
            quit_ = true;
            return;
          }
        } catch (const StatementError& e) {
          // Each level of .read puts its own source and line in front, so a failure in a nested
          // file names every file on the way down.
          throw StatementError{prefix + "line " + std::to_string(at) + ": " + e.message};
        } catch (const Failure& f) {
          throw StatementError{prefix + "line " + std::to_string(at) + ": " + f.message};
        } catch (const std::exception& e) {
          throw StatementError{prefix + "line " + std::to_string(at) + ": " + e.what()};
        }
        continue;
      }
      splitter.AddLine(line);
      while (splitter.Next(statement)) Run(statement, prefix, true);
    }
    // Text after the last ";" still runs as a statement at the end of the input.
    if (splitter.Finish(statement)) Run(statement, prefix, true);
  }

  int Interactive() {
    // The terminal's character set, for editing lines with non-ASCII text.
    std::setlocale(LC_CTYPE, "");
    LineEditor editor(HomeHistoryFile());
    std::fprintf(stderr,
                 "veltool sql on %s; statements end with \";\", .help for the commands, .quit to "
                 "leave\n",
                 loc_.Path().c_str());
    StatementSplitter splitter;
    ScriptStatement statement;
    std::string entry;  // the lines of the statement being typed, for the history
    std::string line;
    while (!quit_) {
      if (!splitter.Pending()) {
        // Between statements the line numbers restart, so an error's line counts from the
        // statement's first line, and the history entry starts empty.
        splitter.RestartLines();
        entry.clear();
      }
      const LineEditor::Read got = editor.Get(splitter.Pending() ? "   ...> " : "veltool> ", line);
      if (got == LineEditor::Read::kInterrupted) {
        std::fprintf(stderr, "\n");
        // Ctrl-C drops the unfinished statement, including the lines already typed for it.
        splitter.Discard();
        continue;
      }
      if (got == LineEditor::Read::kEnd) {
        std::fprintf(stderr, "\n");
        // Ctrl-D runs whatever was typed even without its ";".
        if (splitter.Finish(statement)) {
          Report([&] { Run(statement, "", false); });
        }
        break;
      }
      if (!splitter.Pending() && IsDotCommand(line)) {
        // A dot command enters the history before it runs, so a failing one can be recalled.
        editor.Remember(line);
        Report([&] {
          if (!Dot(line, 0)) quit_ = true;
        });
        continue;
      }
      // Lines are joined with a space, so a statement typed over several lines becomes one history
      // entry.
      entry += (entry.empty() ? "" : " ") + line;
      splitter.AddLine(line);
      bool ran = false;
      while (splitter.Next(statement)) {
        ran = true;
        Report([&] { Run(statement, "", false); });
      }
      // The entry is recorded only when a statement ran and nothing is left pending; a line that
      // also opens another statement waits until that one ends too.
      if (ran && !splitter.Pending()) {
        // Statements with a password are kept out of the history.
        if (vel::UpperCase(entry).find("PASSWORD") == std::string::npos) editor.Remember(entry);
      }
    }
    return 0;
  }

  bool Quit() const { return quit_; }
  void Flush() { out_.Flush(); }

 private:
  // Interactive: a failure is reported and the shell goes on.
  void Report(const std::function<void()>& action) {
    try {
      action();
    } catch (const StatementError& e) {
      // Results already written are flushed first, so they come out before the error.
      Flush();
      std::fprintf(stderr, "error: %s\n", e.message.c_str());
    } catch (const Failure& f) {
      Flush();
      std::fprintf(stderr, "error: %s\n", f.message.c_str());
    } catch (const std::exception& e) {
      Flush();
      std::fprintf(stderr, "error: %s\n", e.what());
    }
  }

  // One statement; a failure is thrown as a StatementError with the
  // statement's position (and, in a script, its number and first words).
  void Run(const ScriptStatement& statement, const std::string& prefix, bool script) {
    try {
      // Fail always throws, so a failing statement skips the Flush below and relies on the one in
      // Fail.
      Execute(statement);
    } catch (const Failure& f) {
      Fail(statement, prefix, script, f.message);
    } catch (const std::exception& e) {
      Fail(statement, prefix, script, e.what());
    }
    Flush();
  }

  [[noreturn]] void Fail(const ScriptStatement& statement, const std::string& prefix, bool script,
                         std::string message) {
    Flush();
    // When the message holds no position, the statement's start is reported instead.
    int64_t line = statement.Line;
    int64_t column = statement.Column;
    int64_t at_line = 0;
    int64_t at_column = 0;
    if (MapErrorPosition(message, statement, at_line, at_column)) {
      line = at_line;
      column = at_column;
    }
    std::string where = "line " + std::to_string(line);
    if (column > 0) where += ", column " + std::to_string(column);
    // At the prompt only the place is given; a script failure also names the source, the
    // statement's number and its first words.
    if (!script) throw StatementError{where + ": " + message};
    throw StatementError{prefix + "statement " + std::to_string(statement.Number) + " (" +
                         FirstWords(statement.Text) + ") at " + where + ": " + message};
  }

  void Footer(const std::string& text) {
    // In table mode the count goes to the results; with CSV or JSON it goes to standard error, and
    // only at the prompt, so it stays out of the data.
    if (style_.Format == ResultFormat::kTable) {
      out_.Write("(" + text + ")\n");
    } else if (interactive_) {
      Flush();
      std::fprintf(stderr, "(%s)\n", text.c_str());
    }
  }

  // Runs a statement through the query component: statements that give rows
  // are opened as a cursor, the others executed.
  void Execute(const ScriptStatement& statement) {
    const Clock::time_point start = Clock::now();
    // The bar is drawn only when standard error is a terminal.
    StatementProgress progress(isatty(STDERR_FILENO) != 0);
    const std::string keyword = FirstKeyword(statement.Text);
    vel::TVelQuery query;
    query.SetDatabaseName(loc_.Database().DatabaseName());
    query.SetSQL(statement.Text);
    // Only statements starting with SELECT or "(" are opened as cursors; every other statement,
    // including one starting with a literal, is executed.
    if (keyword == "SELECT" || keyword == "(") {
      query.Open();
      // The bar stops once the first rows are fetched and before WriteResult writes anything, so
      // it does not mix into the output.
      const int64_t rows = WriteResult(query, style_, out_, [&] { progress.Stop(); });
      query.Close();
      Footer(std::to_string(rows) + (rows == 1 ? " row, " : " rows, ") +
             Seconds(Clock::now() - start));
      return;
    }
    query.ExecSQL();
    progress.Stop();
    // A negative count is shown as "done".
    const int32_t rows = query.RowsAffected();
    Footer((rows < 0 ? std::string("done")
                     : std::to_string(rows) + (rows == 1 ? " row" : " rows") + " changed") +
           ", " + Seconds(Clock::now() - start));
  }

  // A dot command; false for .quit.
  bool Dot(const std::string& line, int depth) {
    const std::vector<std::string> words = DotWords(line);
    // IsDotCommand found a "." at the start of the line, so there is at least one word.
    const std::string& name = words[0];
    const size_t args = words.size() - 1;
    auto want = [&](size_t low, size_t high, const char* usage) {
      if (args < low || args > high) throw Failure{std::string("usage: ") + usage};
    };
    if (name == ".quit" || name == ".exit") {
      want(0, 0, ".quit");
      return false;
    }
    if (name == ".help") {
      want(0, 0, ".help");
      out_.Write(kHelp);
    } else if (name == ".tables") {
      want(0, 0, ".tables");
      for (const std::string& t : TableNames()) out_.Write(t + "\n");
    } else if (name == ".schema") {
      want(0, 1, ".schema [TABLE]");
      if (args == 1) {
        out_.Write(Schema(words[1]));
      } else {
        for (const std::string& t : TableNames()) out_.Write(Schema(t));
      }
    } else if (name == ".indexes") {
      want(1, 1, ".indexes TABLE");
      Indexes(words[1]);
    } else if (name == ".import") {
      want(2, 2, ".import FILE TABLE");
      // Standard input holds the statements (or the terminal) here.
      if (words[1] == "-") throw Failure{".import reads a file, not standard input"};
      Flush();
      // Results already written are flushed first, so they come before anything the import prints.
      ImportTable(loc_, words[2], words[1], options_);
    } else if (name == ".export") {
      want(2, 2, ".export TABLE FILE");
      Export(words[1], words[2]);
    } else if (name == ".read") {
      want(1, 1, ".read FILE");
      // The depth is passed on, so nested .read commands are counted.
      Read(words[1], depth);
    } else if (name == ".mode") {
      want(0, 1, ".mode [table|csv|json]");
      if (args == 0) {
        out_.Write(std::string(ResultFormatName(style_.Format)) + "\n");
      } else {
        const auto format = ParseResultFormat(words[1]);
        if (!format) throw Failure{"unknown mode " + words[1] + " (table, csv or json)"};
        style_.Format = *format;
      }
    } else {
      throw Failure{"unknown command " + name + " (see .help)"};
    }
    Flush();
    return true;
  }

  std::vector<std::string> TableNames() {
    std::vector<std::string> names;
    loc_.Database().GetTableNames(names);
    // Sorted by byte value, so upper-case names come before lower-case ones.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Opens a table read-only for its definitions.
  void OpenTable(vel::TVelTable& t, const std::string& table) {
    loc_.Bind(t, table);
    if (!t.Exists()) throw Failure{"no table " + table};
    // The existence check comes before the open, so a missing table gives "no table" instead of an
    // open error.
    loc_.Open(t, true);
  }

  std::string Schema(const std::string& table) {
    vel::TVelTable t;
    OpenTable(t, table);
    // The definitions are copied out and the table closed before the text is built.
    const vel::TFieldDefs defs = t.FieldDefs();
    const vel::TIndexDefs indexes = t.IndexDefs();
    const bool encrypted = t.Encrypted();
    t.Close();
    std::string text = "CREATE TABLE " + SqlName(table) + " (";
    const char* separator = "\n  ";
    for (const vel::TFieldDef& d : defs) {
      text += separator + SqlName(d.Name) + " " + SqlType(d) + (d.Required ? " NOT NULL" : "");
      separator = ",\n  ";
    }
    std::string rest;
    for (const vel::TIndexDef& d : indexes) {
      if (IsOwnIndex(d)) continue;
      std::vector<std::string> columns;
      for (const std::string& f : SplitList(d.Fields)) {
        std::string c = SqlName(f);
        // A primary key has no per-column order or case.
        if (!(d.Options & vel::ixPrimary)) {
          if (InList(d.DescFields, f) ||
              ((d.Options & vel::ixDescending) && d.DescFields.empty())) {
            c += " DESC";
          }
          if (InList(d.CaseInsFields, f) ||
              ((d.Options & vel::ixCaseInsensitive) && d.CaseInsFields.empty())) {
            c += " NOCASE";
          }
        }
        columns.push_back(c);
      }
      std::string list;
      for (const std::string& c : columns) list += (list.empty() ? "" : ", ") + c;
      // The primary key goes inside CREATE TABLE; every other index follows it as its own CREATE
      // INDEX statement.
      if (d.Options & vel::ixPrimary) {
        text += separator + std::string("PRIMARY KEY (") + list + ")";
        separator = ",\n  ";
      } else {
        rest += std::string("CREATE ") + ((d.Options & vel::ixUnique) ? "UNIQUE " : "") + "INDEX " +
                SqlName(d.Name) + " ON " + SqlName(table) + " (" + list + ");\n";
      }
    }
    text += "\n);\n";
    if (encrypted) {
      // The comment goes on top, and no password is ever written.
      text = "-- " + table + " is encrypted: its CREATE TABLE needs PASSWORD '...'\n" + text;
    }
    return text + rest;
  }

  void Indexes(const std::string& table) {
    vel::TVelTable t;
    OpenTable(t, table);
    const vel::TIndexDefs indexes = t.IndexDefs();
    t.Close();
    for (const vel::TIndexDef& d : indexes) {
      if (IsOwnIndex(d)) continue;
      std::string options;
      auto add = [&](const std::string& s) { options += (options.empty() ? "" : ", ") + s; };
      if (d.Options & vel::ixPrimary) add("primary");
      if (d.Options & vel::ixUnique) add("unique");
      // The field lists are shown as the definition stores them.
      if (!d.DescFields.empty()) add("descending " + d.DescFields);
      if (!d.CaseInsFields.empty()) add("case-insensitive " + d.CaseInsFields);
      std::string line = d.Name + "  " + d.Fields + (options.empty() ? "" : "  (" + options + ")");
      out_.Write(line + "\n");
    }
  }

  void Export(const std::string& table, const std::string& file) {
    {
      // The table object lives in a scope of its own, so it is gone before ExportTable binds the
      // table again.
      vel::TVelTable t;
      loc_.Bind(t, table);
      if (!t.Exists()) throw Failure{"no table " + table};
    }
    struct stat st {};
    // Decides what a failed export does: a file created here is removed, while a file that existed
    // before is left, already truncated.
    const bool existed = ::stat(file.c_str(), &st) == 0;
    // Mode 0666 is narrowed by the process umask.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      throw Failure{(errno == EACCES ? "permission denied: " : "cannot write ") + file};
    }
    try {
      Output csv(file, fd);
      ExportTable(loc_, table, options_, csv);
      csv.Finish();
    } catch (...) {
      if (!existed) ::unlink(file.c_str());
      throw;
    }
    Flush();
    // Printed through stdio after out_ is flushed, so the notice follows any results.
    std::printf("exported %s to %s\n", table.c_str(), file.c_str());
    std::fflush(stdout);
  }

  void Read(const std::string& file, int depth) {
    // Depth counts nested .read files; the 17th level fails, which stops a file that reads itself.
    if (depth >= kMaxReadDepth) {
      throw Failure{".read goes deeper than " + std::to_string(kMaxReadDepth) + " files"};
    }
    std::FILE* in = std::fopen(file.c_str(), "r");
    if (in == nullptr) {
      throw Failure{(errno == EACCES ? "permission denied: " : "not found: ") + file};
    }
    struct Closer {
      std::FILE* f;
      ~Closer() { std::fclose(f); }
    } closer{in};
    // The Closer closes the file whether RunScript returns or throws.
    RunScript([in](std::string& line) { return ReadLine(in, line); }, file, depth + 1);
  }

 public:
  // A line of a stream without its line break; false at the end.
  static bool ReadLine(std::FILE* in, std::string& line) {
    line.clear();
    int c;
    // Reads byte by byte up to "\n"; a last line without a line break still counts, but the empty
    // rest after a final line break does not.
    while ((c = std::fgetc(in)) != EOF) {
      if (c == '\n') return true;
      line += static_cast<char>(c);
    }
    if (std::ferror(in))
      throw Failure{"cannot read the input: " + std::string(std::strerror(errno))};
    return !line.empty();
  }

 private:
  Location& loc_;
  Options& options_;
  bool interactive_;
  Output out_;
  ResultStyle style_;
  bool quit_ = false;
};

}  // namespace

int RunSqlShell(Options& o) {
  EngineScope engine;
  const std::string& path = o.args[0];
  // A database this user may only read is opened read-only.
  Access access = Access::kCreate;
  struct stat st {};
  // Read-only only when the file exists and write access is refused; a missing file keeps kCreate,
  // so it can be created.
  if (::stat(path.c_str(), &st) == 0 && ::access(path.c_str(), W_OK) != 0 && errno != ENOENT) {
    access = Access::kRead;
  }
  Location loc(path, o, access);
  // A prompt is shown only without a statement argument and when standard input is a terminal.
  const bool interactive = o.args.size() == 1 && isatty(STDIN_FILENO);
  Shell shell(loc, o, interactive);
  if (interactive) return shell.Interactive();
  try {
    if (o.args.size() == 2) {
      size_t pos = 0;
      const std::string& text = o.args[1];
      shell.RunScript(
          [&](std::string& line) {
            // pos past the end means the last line was taken; pos equal to the size still gives
            // one empty line. Example: "select 1;\n" gives "select 1;" and then "".
            if (pos > text.size()) return false;
            size_t end = text.find('\n', pos);
            if (end == std::string::npos) end = text.size();
            line = text.substr(pos, end - pos);
            pos = end + 1;
            return true;
          },
          "", 0);
    } else {
      shell.RunScript([](std::string& line) { return Shell::ReadLine(stdin, line); }, "", 0);
    }
  } catch (const StatementError& e) {
    // Leaves as a Failure carrying the full message, with source and position, for the caller to
    // report.
    throw Failure{e.message};
  }
  shell.Flush();
  return 0;
}

}  // namespace veltool
