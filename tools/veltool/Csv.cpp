#include "tools/veltool/Csv.h"

namespace veltool {

std::vector<CsvRecord> ParseCsv(const std::string& text) {
  std::vector<CsvRecord> records;
  size_t i = 0;
  int line = 1;
  const size_t n = text.size();
  // A byte order mark at the start is not data.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;
  while (i < n) {
    if (text[i] == '\n' || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
      i += text[i] == '\r' ? 2 : 1;  // blank line
      ++line;
      continue;
    }
    CsvRecord rec;
    rec.Line = line;
    for (;;) {
      CsvValue value;
      if (i < n && text[i] == '"') {
        const int start_line = line;
        std::string v;
        ++i;
        for (;;) {
          if (i >= n) throw CsvError(start_line, "a quoted field is not closed");
          const char c = text[i++];
          if (c == '"') {
            if (i < n && text[i] == '"') {
              v += '"';
              ++i;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          v += c;
        }
        if (i < n && text[i] != ',' && text[i] != '\n' && text[i] != '\r') {
          throw CsvError(line, "text after a closing quote");
        }
        value = std::move(v);
      } else {
        std::string v;
        while (i < n && text[i] != ',' && text[i] != '\n' &&
               !(text[i] == '\r' && (i + 1 >= n || text[i + 1] == '\n'))) {
          if (text[i] == '"') throw CsvError(line, "a quote inside an unquoted field");
          v += text[i++];
        }
        if (!v.empty()) value = std::move(v);
      }
      rec.Values.push_back(std::move(value));
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      if (i < n && text[i] == '\r') ++i;
      if (i < n && text[i] == '\n') {
        ++i;
        ++line;
      }
      break;
    }
    records.push_back(std::move(rec));
  }
  return records;
}

std::string CsvField(const CsvValue& value) {
  if (!value) return {};
  const std::string& v = *value;
  const bool quote = v.empty() || v.find_first_of(",\"\r\n") != std::string::npos ||
                     v.front() == ' ' || v.back() == ' ';
  if (!quote) return v;
  std::string out = "\"";
  for (char c : v) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace veltool
