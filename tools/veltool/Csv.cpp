/*
 * Reads CSV from a FILE* through a growing byte buffer and writes single values back as CSV
 * fields. The constructor skips a UTF-8 byte order mark and, when no delimiter is given, picks one
 * from the header line without consuming it. Next splits one record at a time through Peek and
 * Get, which refill the buffer via Fill when it runs out. pos_, end_, consumed_ and line_ are
 * shared by all of these. CsvField is the writing counterpart and quotes whatever would otherwise
 * read back differently.
 */
#include "tools/veltool/Csv.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace veltool {

CsvReader::CsvReader(std::FILE* in, std::optional<char> delimiter,
                     std::optional<std::string> null_text)
    : in_(in), null_text_(std::move(null_text)), buffer_(1 << 16) {
  // A byte order mark at the start is not data.
  while (end_ < 3 && Fill()) {
  }
  if (end_ >= 3 && std::memcmp(buffer_.data(), "\xEF\xBB\xBF", 3) == 0) {
    pos_ = 3;
    // consumed_ includes the BOM, so BytesRead counts file bytes.
    consumed_ = 3;
  }
  if (delimiter) {
    delimiter_ = *delimiter;
    return;
  }
  // Look at the header line (without consuming it) for the separator.
  size_t i = pos_;
  // Scans for the first line break, pulling in more input as needed, without moving pos_. The
  // buffer doubles when full, so a long header line grows it.
  for (;;) {
    while (i < end_ && buffer_[i] != '\n' && buffer_[i] != '\r') ++i;
    if (i < end_ || !Fill()) break;
  }
  const std::string_view header(buffer_.data() + pos_, i - pos_);
  // A comma wins if present. Otherwise a semicolon is preferred over a tab, and with neither the
  // comma default stays.
  if (header.find(',') == std::string_view::npos) {
    if (header.find(';') != std::string_view::npos) {
      delimiter_ = ';';
    } else if (header.find('\t') != std::string_view::npos) {
      delimiter_ = '\t';
    }
  }
}

// Appends more input after what is buffered; false at the end.
bool CsvReader::Fill() {
  if (eof_) return false;
  // The buffer is compacted only once every byte has been consumed. Otherwise new input is
  // appended after unread bytes, which therefore stay valid.
  if (pos_ > 0 && pos_ == end_) {
    pos_ = end_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const size_t n = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, in_);
  // A read of 0 bytes is an error if ferror is set, else the end. eof_ then makes every later call
  // return false at once.
  if (n == 0) {
    if (std::ferror(in_)) {
      throw std::runtime_error(std::string("cannot read the input: ") + std::strerror(errno));
    }
    eof_ = true;
    return false;
  }
  end_ += n;
  return true;
}

int CsvReader::Peek() {
  if (pos_ == end_ && !Fill()) return EOF;
  // The unsigned char cast keeps byte 0xFF from reading as EOF (-1).
  return static_cast<unsigned char>(buffer_[pos_]);
}

int CsvReader::Get() {
  const int c = Peek();
  if (c != EOF) {
    ++pos_;
    ++consumed_;
  }
  return c;
}

bool CsvReader::Next(CsvRecord& rec) {
  rec.Values.clear();
  rec.Blank = false;
  // Line is taken before reading, so a record spanning lines in quotes reports its first line.
  rec.Line = line_;
  int c = Peek();
  if (c == EOF) return false;
  // Ends a record at a line break (CRLF, LF or CR alone).
  auto line_end = [&](int ch) {
    if (ch == '\r') {
      Get();
      if (Peek() == '\n') Get();
      ++line_;
      return true;
    }
    if (ch == '\n') {
      Get();
      ++line_;
      return true;
    }
    return false;
  };
  // An empty line yields a single NULL value and is marked Blank.
  if (line_end(c)) {
    rec.Blank = true;
    rec.Values.emplace_back(std::nullopt);
    return true;
  }
  std::string v;
  for (;;) {
    v.clear();
    CsvValue value;
    c = Peek();
    if (c == '"') {
      // Kept so an unclosed quote is reported at the line where it opened.
      const int64_t start_line = line_;
      Get();
      for (;;) {
        const int ch = Get();
        if (ch == EOF) throw CsvError(start_line, "a quoted field is not closed");
        if (ch == '"') {
          if (Peek() == '"') {
            Get();
            v += '"';
            continue;
          }
          break;
        }
        // CRLF is counted once, at its LF, and a lone CR counts as a break.
        if (ch == '\n' || (ch == '\r' && Peek() != '\n')) ++line_;
        v += static_cast<char>(ch);
      }
      c = Peek();
      if (c != EOF && c != delimiter_ && c != '\n' && c != '\r') {
        throw CsvError(line_, "text after a closing quote");
      }
      // A quoted field is always a string, even when empty or equal to the NULL text.
      value = v;
    } else {
      while ((c = Peek()) != EOF && c != delimiter_ && c != '\n' && c != '\r') {
        if (c == '"') throw CsvError(line_, "a quote inside an unquoted field");
        v += static_cast<char>(Get());
      }
      // With a NULL text only an exact match is NULL. Without one, an empty field is NULL.
      if (null_text_ ? v != *null_text_ : !v.empty()) value = v;
    }
    rec.Values.push_back(std::move(value));
    // After a delimiter another field always follows, so "a," gives two values, the second NULL.
    if (c == delimiter_) {
      Get();
      continue;
    }
    // Input ending without a line break still ends the record.
    if (c != EOF) line_end(c);
    return true;
  }
}

std::string CsvField(const CsvValue& value, char delimiter,
                     const std::optional<std::string>& null_text) {
  if (!value) return null_text ? *null_text : std::string();
  const std::string& v = *value;
  // The empty check comes first, so front() and back() are only reached on non-empty strings.
  // Quoting "" and a value equal to the NULL text keeps them distinct from NULL when read back.
  const bool quote = v.empty() || v.find_first_of("\"\r\n") != std::string::npos ||
                     v.find(delimiter) != std::string::npos || v.front() == ' ' ||
                     v.back() == ' ' || (null_text && v == *null_text);
  if (!quote) return v;
  std::string out = "\"";
  for (char c : v) {
    // Quotes are doubled inside the quoted field.
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace veltool
