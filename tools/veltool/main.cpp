// veltool: the command-line maintenance tool of Vellum databases.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/codec/ChecksumString.h"
#include "engine/codec/Checksums.h"
#include "engine/codec/Compression.h"
#include "engine/codec/Ripemd256.h"
#include "engine/files/PFSManager.h"
#include "engine/files/PageFileManager.h"
#include "engine/files/VSFSHugeFile.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/files/VSingleFileSystem.h"
#include "engine/platform/Exception.h"
#include "tools/veltool/Messages.h"
#include "tools/veltool/Options.h"
#include "tools/veltool/Output.h"
#include "tools/veltool/Password.h"
#include "tools/veltool/SqlShell.h"
#include "tools/veltool/TableCommands.h"

namespace {

using veltool::Failure;
using veltool::Options;

// The version string printed by the version command and the --version alias.
constexpr const char* kVersion = "0.2.0";

// Option bits shared by the commands that read or write CSV: import, export and sql.
constexpr uint32_t kCsvOptions = veltool::kOptDelimiter | veltool::kOptNull;
// The container password and the separate table password, allowed together by every command that
// opens tables.
constexpr uint32_t kPasswords = veltool::kOptPassword | veltool::kOptTablePassword;

// One entry per command, looked up by exact name in FindCommand; the order here is the order in
// which PrintUsage lists them, and the name and summary of each entry are what that listing
// prints.
constexpr veltool::CommandInfo kCommands[] = {
    {"init", 1, 1,
     veltool::kOptMode | veltool::kOptPassword | veltool::kOptPartSize | veltool::kOptForce,
     "FILE.vdb [--mode compact|normal|large] [--password P] [--part-size SIZE] [--force]",
     "create an empty database container; an existing file is kept unless --force"},
    {"info", 1, 1, veltool::kOptPassword, "DB [--password P]",
     "geometry, pages, encryption and parts of a container; the tables of a directory"},
    {"ls", 1, 1, veltool::kOptPassword, "DB [--password P]",
     "the files of a container or directory, with sizes and times (UTC)"},
    {"check", 1, 1, kPasswords | veltool::kOptDeep,
     "DB [--deep] [--password P] [--table-password P]",
     "check the container structure and every table (--deep: every BLOB value too);\n"
     "  exit status 1 on damage"},
    {"cat", 2, 2, veltool::kOptPassword, "DB NAME [--password P]",
     "a file's bytes to standard output"},
    {"tables", 1, 1, kPasswords, "DB [--password P] [--table-password P]",
     "tables and their record counts"},
    {"describe", 2, 2, kPasswords, "DB TABLE", "fields, types, sizes, required flags, indexes"},
    {"create", 2, 2, kPasswords | veltool::kOptField | veltool::kOptIndex | veltool::kOptEncrypted,
     "DB TABLE --field NAME:TYPE[:SIZE][:required] ...\n"
     "         [--index NAME:FIELD[;FIELD...][:unique][:primary][:descending]"
     "[:case-insensitive] ...]\n"
     "         [--encrypted] [--password P] [--table-password P]",
     "create a table (a container file that does not exist is made)"},
    {"import", 3, 3, kPasswords | kCsvOptions, "DB TABLE FILE.csv [--delimiter C] [--null TEXT]",
     "append CSV records (FILE - reads standard input); a missing table is created\n"
     "  with string fields; a failed import leaves the table as it was"},
    {"export", 2, 2, kPasswords | kCsvOptions, "DB TABLE [--delimiter C] [--null TEXT]",
     "the table as CSV on standard output"},
    {"add-index", 4, 4,
     kPasswords | veltool::kOptUnique | veltool::kOptPrimary | veltool::kOptDescending |
         veltool::kOptCaseInsensitive,
     "DB TABLE NAME FIELD[;FIELD...] [--unique] [--primary] [--descending] "
     "[--case-insensitive]",
     "add an index"},
    {"drop-index", 3, 3, kPasswords, "DB TABLE NAME", "delete an index"},
    {"empty", 2, 2, kPasswords, "DB TABLE", "delete every record"},
    {"drop", 2, 2, kPasswords, "DB TABLE", "delete the table"},
    {"sql", 1, 2, kPasswords | kCsvOptions | veltool::kOptFormat,
     "DB [\"SQL\"] [--format table|csv|json] [--password P] [--table-password P]",
     "run SQL statements and dot commands (.help): the SQL argument, a script on\n"
     "  standard input, or an interactive shell on a terminal; a container file that\n"
     "  does not exist is made; a script stops at its first error (exit status 1)"},
    {"checksum", 1, SIZE_MAX, 0, "FILE...", "CRC-32 and record checksum string of plain files"},
    {"digest", 1, SIZE_MAX, 0, "FILE...", "RIPEMD-256 digest of plain files"},
    {"compress-test", 1, 1, 0, "FILE", "zlib BLOB compression (mode 1) round trip of a file"},
    {"version", 0, 0, 0, "", "print the version"},
    {"help", 0, 1, 0, "[COMMAND]", "the commands, or one command's usage"},
};

// Linear search by exact, case-sensitive name; nullptr for an unknown name, which main turns into
// exit status 2 and Help into a UsageError.
const veltool::CommandInfo* FindCommand(std::string_view name) {
  for (const veltool::CommandInfo& c : kCommands) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Names are padded to 14 columns so the summaries line up; the longest name, "compress-test", has
// 13 characters and still leaves a space.
void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: veltool COMMAND [ARGS] (veltool help COMMAND for one command)\n\n");
  for (const veltool::CommandInfo& c : kCommands) {
    std::fprintf(out, "  %-14s %s\n", c.name, c.summary);
  }
  std::fprintf(out,
               "\n"
               "DB is a container file (.vdb) or a directory of table files. For an encrypted\n"
               "container or table give --password P, or --password - to read it from standard\n"
               "input; on a terminal veltool asks for it without echo. --table-password gives a\n"
               "table password different from the container's. SIZE takes K, M, G (1M = 1048576).\n"
               "Types: string:SIZE, widestring:SIZE, bytes:SIZE, smallint, integer, word,\n"
               "largeint, boolean, float, currency, date, time, datetime, autoinc, blob, memo,\n"
               "graphic, fmtmemo.\n"
               "Exit status: 0 done, 1 failed or damaged, 2 wrong command line.\n");
}

// Reads the whole file in 64 KiB chunks and prints its own error, so callers only return 1; out is
// cleared first because ForEachFile reuses one buffer for every file.
bool ReadFile(const char* path, std::vector<uint8_t>& out) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::fprintf(stderr, "veltool: cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  // fread returns 0 both at end of file and on an error, so ferror is what tells a complete read
  // from a broken one.
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) std::fprintf(stderr, "veltool: cannot read %s\n", path);
  return ok;
}

// Reads each file and prints one line for it; 1 when a file cannot be read.
template <typename Print>
int ForEachFile(const std::vector<std::string>& files, Print print) {
  // An unreadable file is reported and skipped, the rest are still printed, and the exit status
  // becomes 1; each line is the result, two spaces, then the file name.
  int rc = 0;
  std::vector<uint8_t> data;
  veltool::Output out("standard output");
  for (const std::string& f : files) {
    if (!ReadFile(f.c_str(), data)) {
      rc = 1;
      continue;
    }
    out.Write(print(data) + "  " + f + "\n");
  }
  out.Finish();
  return rc;
}

int Checksum(const Options& o) {
  // The line holds the CRC-32 as eight lowercase hex digits, two spaces, then the record checksum
  // string.
  return ForEachFile(o.args, [](const std::vector<uint8_t>& data) {
    char crc[16];
    // Eight digits, two spaces and the terminating NUL need 11 bytes, so 16 is enough; a CRC of
    // 0x1a2b prints as "00001a2b  ".
    std::snprintf(crc, sizeof crc, "%08x  ", vel::vlCrc32(data.data(), data.size()));
    // crc decays to a char pointer, and adding the std::string turns the whole result into a
    // std::string.
    return crc + vel::vlChecksumString(data.data(), data.size());
  });
}

int Digest(const Options& o) {
  // Each digest byte becomes two lowercase hex digits; RIPEMD-256 gives 32 bytes, so the text has
  // 64 characters.
  return ForEachFile(o.args, [](const std::vector<uint8_t>& data) {
    std::string hex;
    // Two hex digits plus the NUL written by snprintf; a byte of 0x0f appends "0f".
    char b2[3];
    for (uint8_t b : vel::TvlRipemd256::Hash(data.data(), data.size())) {
      std::snprintf(b2, sizeof b2, "%02x", b);
      hex += b2;
    }
    return hex;
  });
}

// Compresses the file with mode 1, decompresses it with the original size as the expected size,
// and requires the bytes to match exactly, so both directions are checked.
int CompressTest(const Options& o) {
  std::vector<uint8_t> data;
  if (!ReadFile(o.args[0].c_str(), data)) return 1;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> unpacked;
  if (!vel::vlCompressBuffer(data.data(), data.size(), packed, 1)) {
    throw Failure{"compression failed"};
  }
  size_t size = data.size();
  if (!vel::vlDecompressBuffer(packed.data(), packed.size(), unpacked, 1, size) ||
      unpacked != data) {
    throw Failure{"round trip failed"};
  }
  // For example, 1000 bytes packed to 250 prints "1000 -> 250 bytes (25.0%)"; an empty file prints
  // 0.0 instead of dividing by zero.
  std::printf("%zu -> %zu bytes (%.1f%%), round trip ok\n", data.size(), packed.size(),
              data.empty() ? 0.0 : 100.0 * static_cast<double>(packed.size()) / data.size());
  return 0;
}

// stat follows symbolic links, so a link to a directory counts as one; a path that does not exist
// is not a directory.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A container opened read-only for inspection.
std::unique_ptr<vel::TVSingleFileSystem> OpenContainer(const std::string& path, Options& o) {
  veltool::RequireReadable(path);
  if (!vel::TPageFileManager::IsContainerFile(path)) {
    throw Failure{path + " is not a database container or directory"};
  }
  // The password is asked for only when the container is encrypted and none was given;
  // AskPassword's result records whether one was obtained.
  if (vel::TPageFileManager::IsContainerEncrypted(path) && !o.has_password) {
    o.has_password = veltool::AskPassword(path, o.password);
  }
  try {
    return std::make_unique<vel::TVSingleFileSystem>(path, 64, o.password, false, 4096, 8, -1);
  } catch (const vel::Exception& e) {
    // A wrong password is recognised either by its cause or by the message text; an empty password
    // gives "missing" rather than "wrong".
    if (e.Cause() == vel::TFailureCause::fcWrongPassword ||
        std::string(e.what()).find("invalid password") != std::string::npos) {
      throw Failure{(o.password.empty() ? "missing password for " : "wrong password for ") + path};
    }
    // An error with a known cause gets the explanation from Explain; one with no cause is reported
    // as damage, with the engine's message.
    if (e.Cause() != vel::TFailureCause::fcUnspecified) throw Failure{veltool::Explain(e, path)};
    throw Failure{path + " is damaged: " + e.what()};
  }
}

// The time is formatted in UTC, as the ls summary promises; the 19 characters of "YYYY-MM-DD
// HH:MM:SS" fit in 32 bytes.
std::string FormatTime(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

std::string FormatFileTime(int64_t ft) {
  // Integer division drops the fraction of a second; for example 116444736000000000 gives
  // 11644473600 minus 11644473600, which is 0 and prints as "1970-01-01 00:00:00".
  return FormatTime(static_cast<std::time_t>(ft / 10000000 - 11644473600LL));
}

// Every existing part of a chain: FILE and FILE followed by digits.
std::vector<std::string> ExistingParts(const std::string& path) {
  std::vector<std::string> found;
  struct stat st {};
  // lstat does not follow links, so even a dangling symbolic link at the path counts as a part and
  // is not overwritten silently.
  if (lstat(path.c_str(), &st) == 0) found.push_back(path);
  const size_t slash = path.rfind('/');
  // dir keeps its trailing slash, so dir + name is already the full path of a found part.
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  DIR* d = opendir(dir.c_str());
  // An unreadable directory still returns the path itself when it exists.
  if (d == nullptr) return found;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    // For base "a.vdb", "a.vdb1" and "a.vdb12" match, while "a.vdb" itself (already added),
    // "a.vdb.bak" and "a.vdb1x" do not.
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
    if (name.find_first_not_of("0123456789", base.size()) != std::string::npos) continue;
    found.push_back(slash == std::string::npos ? name : dir + name);
  }
  closedir(d);
  return found;
}

int Init(Options& o) {
  const std::string& path = o.args[0];
  // Every argument is checked before anything is touched.
  if (o.password.size() > vel::kMaxPasswordLength) {
    throw veltool::UsageError("a container password has at most " +
                              std::to_string(vel::kMaxPasswordLength) + " characters");
  }
  // -1 stands for a --part-size that was not given; any other value must reach the engine's
  // minimum part size.
  if (o.part_size != -1 && o.part_size < vel::TVSFSHugeFile::kMinPartSize) {
    throw veltool::UsageError("--part-size must be at least " +
                              std::to_string(vel::TVSFSHugeFile::kMinPartSize) + " bytes");
  }
  // Normal is the default; only "compact" and "large" select another mode.
  vel::TDatabaseFileMode mode = vel::TDatabaseFileMode::dfmNormal;
  if (o.mode == "compact") mode = vel::TDatabaseFileMode::dfmCompact;
  if (o.mode == "large") mode = vel::TDatabaseFileMode::dfmLarge;
  if (IsDirectory(path)) throw Failure{path + " is a directory"};
  const std::vector<std::string> parts = ExistingParts(path);
  if (!parts.empty()) {
    if (!o.force) {
      throw Failure{parts[0] + " exists already (give --force to replace it)"};
    }
    // Every part is checked before the first one is removed, so a directory or device among them
    // stops the command with nothing deleted.
    for (const std::string& p : parts) {
      struct stat st {};
      if (lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw Failure{p + " is not a regular file; not replaced"};
      }
    }
    for (const std::string& p : parts) {
      // EACCES and EPERM get their own message; any other errno gives "cannot remove".
      if (unlink(p.c_str()) != 0) {
        throw Failure{
            (errno == EACCES || errno == EPERM ? "permission denied: " : "cannot remove ") + p};
      }
    }
  }
  int32_t page_size, extent_pages;
  // The page size and the extent length follow from the mode alone.
  vel::TVSFSPlainFileSystem::Geometry(mode, page_size, extent_pages);
  try {
    // The object lives only inside this block: constructing it creates the container on disk, and
    // leaving the block closes it again.
    vel::TVSingleFileSystem c(path, vel::TPageFileManager::kModeCreateNew, o.password, false,
                              page_size, extent_pages, o.part_size);
  } catch (const vel::Exception& e) {
    // Nothing half-made stays behind.
    for (const std::string& p : ExistingParts(path)) unlink(p.c_str());
    if (e.Cause() != vel::TFailureCause::fcUnspecified) throw Failure{veltool::Explain(e, path)};
    const int err = errno;
    // Permission is blamed only when nothing was left at the path and the saved errno says access
    // was refused; otherwise the engine's message is shown.
    if (access(path.c_str(), F_OK) != 0 && (err == EACCES || err == EPERM)) {
      throw Failure{"permission denied: " + path};
    }
    throw Failure{"cannot create " + path + ": " + e.what()};
  }
  std::printf("created %s (%d-byte pages, %d pages per extent%s)\n", path.c_str(), page_size,
              extent_pages, o.password.empty() ? "" : ", encrypted");
  return 0;
}

int Info(Options& o) {
  // A directory lists its tables through DirectoryInfo; any other path must open as a container.
  if (IsDirectory(o.args[0])) return veltool::DirectoryInfo(o);
  auto c = OpenContainer(o.args[0], o);
  vel::TPageFileManager& p = c->Pages();
  std::printf("file            %s\n", o.args[0].c_str());
  std::printf("page size       %d bytes (%d data bytes)\n", p.PageSize(), p.DataSize());
  std::printf("extent          %d pages\n", p.ExtentPageCount());
  std::printf("pages           %d\n", p.PageCount());
  std::printf("extents         %d (%d free, %d shared)\n", c->Space().ExtentCount(),
              c->Space().FreeExtentCount(), c->Space().MixedExtentCount());
  std::printf("directory       %d pages, %d entries\n", p.DirPageCount(), p.DirItemCount());
  std::printf("bitmap pages    %d PFS, %d GAM/SGAM pairs\n", p.PFSPageCount(), p.GAMPageCount());
  std::printf("encryption      %s\n", p.Encrypted() ? "AES-256 (password)" : "none");
  std::printf("embedded at     %lld\n", static_cast<long long>(p.Stream().EmbedOffset()));
  std::printf("part size       %lld bytes at most\n",
              static_cast<long long>(p.Stream().MaxPartSize()));
  // Each part is printed with its index and path, part 0 first.
  for (size_t i = 0; i < p.Stream().PartCount(); ++i) {
    std::printf("part %-10zu %s\n", i, p.Stream().PartPath(i).c_str());
  }
  return 0;
}

int ListDirectory(const std::string& path) {
  DIR* d = opendir(path.c_str());
  if (d == nullptr) throw Failure{"cannot read directory " + path + ": " + std::strerror(errno)};
  std::vector<std::string> names;
  while (dirent* e = readdir(d)) {
    // Names starting with a dot are skipped, including "." and "..".
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    struct stat st {};
    // A name that can no longer be examined, such as a file removed after readdir, is skipped
    // silently; stat follows links, so a link to a directory gets the trailing slash.
    if (stat((path + "/" + name).c_str(), &st) != 0) continue;
    std::printf("%12lld  %s  %s%s\n", static_cast<long long>(st.st_size),
                FormatTime(st.st_mtime).c_str(), name.c_str(), S_ISDIR(st.st_mode) ? "/" : "");
  }
  return 0;
}

int List(Options& o) {
  if (IsDirectory(o.args[0])) return ListDirectory(o.args[0]);
  auto c = OpenContainer(o.args[0], o);
  vel::TDIRManager& d = c->Directory();
  // Entries are visited in directory order; deleted entries still take an index and are skipped.
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    const vel::TDirEntry& e = d.ReadItem(i);
    if (e.Deleted) continue;
    std::string name = e.Name;
    // The path is built by prefixing parent names until a negative ParentID; for example, entry
    // "b" with parent "a", whose ParentID is -1, becomes "a/b". The guard stops after ItemCount
    // steps, so a cycle of parent links cannot loop forever.
    for (int32_t p = e.ParentID, guard = 0; p >= 0 && guard < d.ItemCount(); ++guard) {
      name = d.ReadItem(p).Name + "/" + name;
      p = d.ReadItem(p).ParentID;
    }
    if (e.Attributes & vel::kAttrFolder) name += "/";
    std::printf("%12lld  %s  %s\n", static_cast<long long>(e.FileSize),
                FormatFileTime(e.LastWriteTime).c_str(), name.c_str());
  }
  return 0;
}

int Check(Options& o) {
  veltool::RequireReadable(o.args[0]);
  // Anything that is neither a directory nor a container is rejected before any table is opened.
  if (!IsDirectory(o.args[0]) && !vel::TPageFileManager::IsContainerFile(o.args[0])) {
    throw Failure{o.args[0] + " is not a database container or directory"};
  }
  return veltool::CheckDatabase(o);
}

int Cat(Options& o, int closed) {
  // A closed bit of 2 means standard output was closed at start-up, and file bytes are not written
  // to whatever now holds that descriptor.
  if (closed & 2) throw Failure{"standard output is closed"};
  veltool::Output out("standard output");
  if (IsDirectory(o.args[0])) {
    // Only files directly inside the directory can be read; any name with a slash is reported as
    // missing.
    if (o.args[1].find('/') != std::string::npos) throw Failure{"no file " + o.args[1]};
    std::vector<uint8_t> data;
    if (!ReadFile((o.args[0] + "/" + o.args[1]).c_str(), data)) return 1;
    out.Write(std::string(data.begin(), data.end()));
    out.Finish();
    return 0;
  }
  auto c = OpenContainer(o.args[0], o);
  int32_t h = c->FileOpen(o.args[1], 64, "");
  // A negative handle means the container has no file by that name.
  if (h < 0) throw Failure{"no file " + o.args[1] + " in " + o.args[0]};
  std::vector<char> buf(1 << 16);
  for (;;) {
    // The file is copied in 64 KiB chunks until a read returns zero or less.
    int64_t n = c->FileRead(h, buf.data(), static_cast<int64_t>(buf.size()));
    if (n <= 0) break;
    out.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  c->FileClose(h);
  out.Finish();
  return 0;
}

int Help(const Options& o) {
  if (o.args.empty()) {
    PrintUsage(stdout);
    return 0;
  }
  const veltool::CommandInfo* command = FindCommand(o.args[0]);
  if (command == nullptr) {
    throw veltool::UsageError("unknown command " + o.args[0] + " (see veltool help)");
  }
  veltool::PrintCommandUsage(*command, stdout);
  return 0;
}

int Run(const veltool::CommandInfo& command, Options& o, int closed) {
  const std::string_view cmd = command.name;
  // help and version need no database, so they are handled before any command that opens one.
  if (cmd == "help") return Help(o);
  if (cmd == "version") {
    std::printf("veltool %s\n", kVersion);
    return 0;
  }
  if (cmd == "init") return Init(o);
  if (cmd == "info") return Info(o);
  if (cmd == "ls") return List(o);
  if (cmd == "check") return Check(o);
  if (cmd == "cat") return Cat(o, closed);
  if (cmd == "checksum") return Checksum(o);
  if (cmd == "digest") return Digest(o);
  if (cmd == "compress-test") return CompressTest(o);
  if (cmd == "sql") return veltool::RunSqlShell(o);
  // export writes the table to standard output, so it is refused here when standard output was
  // closed at start-up; every other table command goes to RunTableCommand.
  if (cmd == "export" && (closed & 2)) throw Failure{"standard output is closed"};
  return veltool::RunTableCommand(cmd, o);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything is opened: a database must never become descriptor 0-2.
  const int closed = veltool::OpenStandardDescriptors();
  // With no command at all, the usage goes to standard error and the exit status is 2, as for any
  // wrong command line.
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  std::string_view name = argv[1];
  // The usual flag spellings are accepted as aliases for the help and version commands.
  if (name == "--help" || name == "-h") name = "help";
  if (name == "--version") name = "version";
  const veltool::CommandInfo* command = FindCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "veltool: unknown command %s (see veltool help)\n", argv[1]);
    return 2;
  }
  try {
    // Only the arguments after the command name are parsed, against that command's own entry in
    // kCommands.
    Options o = veltool::ParseOptions(*command, argc - 2, argv + 2);
    if (o.help) {
      veltool::PrintCommandUsage(*command, stdout);
      return 0;
    }
    const int rc = Run(*command, o, closed);
    // What was printed must have arrived too.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::fprintf(stderr, "veltool: cannot write standard output: %s\n", std::strerror(errno));
      return 1;
    }
    return rc;
  } catch (const veltool::UsageError& e) {
    std::fprintf(stderr, "veltool: %s\n", e.what());
    return 2;
  } catch (const Failure& f) {
    std::fprintf(stderr, "veltool: %s\n", f.message.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltool: %s\n", e.what());
    return 1;
  }
}
