// veltool: the command-line maintenance tool of Vellum databases.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <ctime>
#include <memory>

#include "engine/codec/ChecksumString.h"
#include "engine/codec/Checksums.h"
#include "engine/codec/Compression.h"
#include "engine/codec/Ripemd256.h"
#include "engine/files/ContainerCheck.h"
#include "engine/files/PFSManager.h"
#include "engine/files/VSFSPlainFileSystem.h"
#include "engine/files/VSingleFileSystem.h"
#include "engine/platform/Exception.h"
#include "tools/veltool/Options.h"
#include "tools/veltool/Password.h"
#include "tools/veltool/TableCommands.h"

namespace {

constexpr const char* kVersion = "0.1.0";

void PrintUsage(std::FILE* out) {
  std::fprintf(out,
               "usage: veltool COMMAND [ARGS]\n"
               "\n"
               "commands:\n"
               "  init FILE.vdb [--mode compact|normal|large] [--part-size BYTES]\n"
               "                       create an empty database container\n"
               "  info FILE.vdb        geometry, pages, encryption and parts of a container\n"
               "  ls FILE.vdb          the logical files of a container, with sizes and times\n"
               "  check FILE.vdb       full integrity check (exit status 1 on damage)\n"
               "  cat FILE.vdb NAME    a logical file's bytes to standard output\n"
               "  version              print the version\n"
               "  checksum FILE...     CRC-32 and record checksum string of each file\n"
               "  digest FILE...       RIPEMD-256 digest of each file\n"
               "  compress-test FILE   zlib BLOB compression (mode 1) round trip of a file\n"
               "  help                 this text\n"
               "\n"
               "Containers with a password: give --password PASSWORD, or --password - to read\n"
               "it from standard input; on a terminal veltool asks for it without echo.\n");
  veltool::PrintTableUsage(out);
}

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
  bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) std::fprintf(stderr, "veltool: cannot read %s\n", path);
  return ok;
}

// Reads each file and prints one line for it; 1 when a file cannot be read.
template <typename Print>
int ForEachFile(int argc, char** argv, Print print) {
  int rc = 0;
  std::vector<uint8_t> data;
  for (int i = 0; i < argc; ++i) {
    if (!ReadFile(argv[i], data)) {
      rc = 1;
      continue;
    }
    print(data);
    std::printf("  %s\n", argv[i]);
  }
  return rc;
}

int Checksum(int argc, char** argv) {
  return ForEachFile(argc, argv, [](const std::vector<uint8_t>& data) {
    std::printf("%08x  %s", vel::vlCrc32(data.data(), data.size()),
                vel::vlChecksumString(data.data(), data.size()).c_str());
  });
}

int Digest(int argc, char** argv) {
  return ForEachFile(argc, argv, [](const std::vector<uint8_t>& data) {
    for (uint8_t b : vel::TvlRipemd256::Hash(data.data(), data.size())) std::printf("%02x", b);
  });
}

int CompressTest(const char* path) {
  std::vector<uint8_t> data;
  if (!ReadFile(path, data)) return 1;
  std::vector<uint8_t> packed;
  std::vector<uint8_t> unpacked;
  if (!vel::vlCompressBuffer(data.data(), data.size(), packed, 1)) {
    std::fprintf(stderr, "veltool: compression failed\n");
    return 1;
  }
  size_t size = data.size();
  if (!vel::vlDecompressBuffer(packed.data(), packed.size(), unpacked, 1, size) ||
      unpacked != data) {
    std::fprintf(stderr, "veltool: round trip failed\n");
    return 1;
  }
  std::printf("%zu -> %zu bytes (%.1f%%), round trip ok\n", data.size(), packed.size(),
              data.empty() ? 0.0 : 100.0 * static_cast<double>(packed.size()) / data.size());
  return 0;
}

std::unique_ptr<vel::TVSingleFileSystem> OpenContainer(const std::string& path,
                                                       veltool::Options& o) {
  if (!vel::TPageFileManager::IsContainerFile(path)) {
    std::fprintf(stderr, "veltool: %s is not a database container (or cannot be read)\n",
                 path.c_str());
    return nullptr;
  }
  if (vel::TPageFileManager::IsContainerEncrypted(path) && !o.has_password) {
    o.has_password = veltool::AskPassword(path, o.password);
  }
  try {
    return std::make_unique<vel::TVSingleFileSystem>(path, 64, o.password, false, 4096, 8, -1);
  } catch (const vel::Exception& e) {
    if (std::string(e.what()).find("invalid password") != std::string::npos) {
      std::fprintf(stderr, "veltool: wrong or missing password for %s\n", path.c_str());
    } else {
      std::fprintf(stderr, "veltool: %s is damaged: %s\n", path.c_str(), e.what());
    }
    return nullptr;
  }
}

std::string FormatFileTime(int64_t ft) {
  std::time_t t = static_cast<std::time_t>(ft / 10000000 - 11644473600LL);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

int Init(veltool::Options& o) {
  if (o.args.size() != 1) return 2;
  vel::TDatabaseFileMode mode;
  if (o.mode == "compact") {
    mode = vel::TDatabaseFileMode::dfmCompact;
  } else if (o.mode == "normal") {
    mode = vel::TDatabaseFileMode::dfmNormal;
  } else if (o.mode == "large") {
    mode = vel::TDatabaseFileMode::dfmLarge;
  } else {
    std::fprintf(stderr, "veltool: unknown mode %s (compact, normal or large)\n", o.mode.c_str());
    return 2;
  }
  int32_t page_size, extent_pages;
  vel::TVSFSPlainFileSystem::Geometry(mode, page_size, extent_pages);
  try {
    vel::TVSingleFileSystem c(o.args[0], vel::TPageFileManager::kModeCreate, o.password, false,
                              page_size, extent_pages, o.part_size);
  } catch (const vel::Exception& e) {
    std::fprintf(stderr, "veltool: cannot create %s: %s\n", o.args[0].c_str(), e.what());
    return 1;
  }
  std::printf("created %s (%d-byte pages, %d pages per extent%s)\n", o.args[0].c_str(), page_size,
              extent_pages, o.password.empty() ? "" : ", encrypted");
  return 0;
}

int Info(veltool::Options& o) {
  if (o.args.size() != 1) return 2;
  auto c = OpenContainer(o.args[0], o);
  if (!c) return 1;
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
  for (size_t i = 0; i < p.Stream().PartCount(); ++i) {
    std::printf("part %-10zu %s\n", i, p.Stream().PartPath(i).c_str());
  }
  return 0;
}

int List(veltool::Options& o) {
  if (o.args.size() != 1) return 2;
  auto c = OpenContainer(o.args[0], o);
  if (!c) return 1;
  vel::TDIRManager& d = c->Directory();
  for (int32_t i = 0; i < d.ItemCount(); ++i) {
    const vel::TDirEntry& e = d.ReadItem(i);
    if (e.Deleted) continue;
    std::string name = e.Name;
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

int Check(veltool::Options& o) {
  if (o.args.size() != 1) return 2;
  auto c = OpenContainer(o.args[0], o);
  if (!c) return 1;
  vel::TvlContainerReport r = vel::CheckContainer(*c);
  for (const std::string& e : r.Errors) std::printf("error: %s\n", e.c_str());
  for (const std::string& w : r.Warnings) std::printf("warning: %s\n", w.c_str());
  std::printf("%s: %lld pages, %lld free, %lld files, %lld folders: %s\n", o.args[0].c_str(),
              static_cast<long long>(r.Pages), static_cast<long long>(r.FreePages),
              static_cast<long long>(r.Files), static_cast<long long>(r.Folders),
              r.Ok() ? "ok" : "DAMAGED");
  return r.Ok() ? 0 : 1;
}

int Cat(veltool::Options& o) {
  if (o.args.size() != 2) return 2;
  auto c = OpenContainer(o.args[0], o);
  if (!c) return 1;
  int32_t h = c->FileOpen(o.args[1], 64, "");
  if (h < 0) {
    std::fprintf(stderr, "veltool: no file %s in %s\n", o.args[1].c_str(), o.args[0].c_str());
    return 1;
  }
  std::vector<uint8_t> buf(1 << 16);
  for (;;) {
    int64_t n = c->FileRead(h, buf.data(), static_cast<int64_t>(buf.size()));
    if (n <= 0) break;
    if (std::fwrite(buf.data(), 1, static_cast<size_t>(n), stdout) != static_cast<size_t>(n)) {
      return 1;
    }
  }
  c->FileClose(h);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    PrintUsage(stderr);
    return 2;
  }
  std::string_view cmd = argv[1];
  try {
    if (cmd == "help" || cmd == "--help" || cmd == "-h") {
      PrintUsage(stdout);
      return 0;
    }
    if (cmd == "version" || cmd == "--version") {
      std::printf("veltool %s\n", kVersion);
      return 0;
    }
    if (cmd == "init" || cmd == "info" || cmd == "ls" || cmd == "check" || cmd == "cat") {
      veltool::Options o = veltool::ParseOptions(argc - 2, argv + 2);
      int rc = 2;
      if (!o.bad) {
        if (cmd == "init") rc = Init(o);
        if (cmd == "info") rc = Info(o);
        if (cmd == "ls") rc = List(o);
        if (cmd == "check") rc = Check(o);
        if (cmd == "cat") rc = Cat(o);
      }
      if (rc == 2) PrintUsage(stderr);
      return rc;
    }
    if (veltool::IsTableCommand(cmd)) {
      const int rc = veltool::RunTableCommand(cmd, argc - 2, argv + 2);
      if (rc == 2) PrintUsage(stderr);
      return rc;
    }
    if (cmd == "checksum" && argc >= 3) return Checksum(argc - 2, argv + 2);
    if (cmd == "digest" && argc >= 3) return Digest(argc - 2, argv + 2);
    if (cmd == "compress-test" && argc == 3) return CompressTest(argv[2]);
  } catch (const vel::Exception& e) {
    std::fprintf(stderr, "veltool: %s\n", e.what());
    return 1;
  }
  PrintUsage(stderr);
  return 2;
}
