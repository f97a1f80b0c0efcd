// The whole tool in one plain model: the text-mode pieces, the log-line
// rule, the count rule, add_entry with its traces, and the report.  The
// reader tests, the parallel-scan tests and the fuzz targets check the real
// code against it; a newcomer can read it first to learn what the program
// does.  It is written from the program's rules, not from its code: strings
// and vectors, a linear search, 64-bit arithmetic cut to the count width by
// masking.  Slow and simple on purpose.
#ifndef MTALLY_TESTS_MODEL_H_
#define MTALLY_TESTS_MODEL_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace model {

struct Edition {
  bool d;  // mtallyd: 16-bit counts, bytes 128-255 separate, Ctrl-Z ends the file
};

// A value cut to the count width and read back as signed.
inline std::int64_t wrap(Edition ed, std::int64_t v) {
  if (ed.d) {
    std::uint64_t low = static_cast<std::uint64_t>(v) & 0xffffu;
    return low >= 0x8000u ? static_cast<std::int64_t>(low) - 0x10000 : static_cast<std::int64_t>(low);
  }
  std::uint64_t low = static_cast<std::uint64_t>(v) & 0xffffffffu;
  return low >= 0x80000000u ? static_cast<std::int64_t>(low) - 0x100000000LL : static_cast<std::int64_t>(low);
}

// The pieces that reads in text mode deliver: at most 510 bytes each, up to
// and including a newline; carriage returns vanish; a Ctrl-Z ends the file
// (mtallyd), or ends the piece it stands in (mtallyp), or ends the file when
// nothing has been read into the piece yet (mtallyp).
inline std::vector<std::string> pieces(std::string_view file, Edition ed) {
  std::vector<std::string> result;
  std::size_t at = 0;
  bool done = false;
  while (!done) {
    std::string piece;
    while (piece.size() < 510 && at < file.size()) {
      char c = file[at++];
      if (c == '\r') continue;
      if (c == 26) {
        if (ed.d || piece.empty()) done = true;
        break;
      }
      piece.push_back(c);
      if (c == '\n') break;
    }
    if (piece.empty()) break;
    result.push_back(piece);
  }
  return result;
}

// The text of a piece: its bytes before the first zero byte.
inline std::string text_of(const std::string& piece) {
  std::size_t nul = piece.find('\0');
  return nul == std::string::npos ? piece : piece.substr(0, nul);
}

// Bytes of a name or a word: above 32, and in mtallyd below 128.
inline bool word_byte(Edition ed, char c) {
  unsigned u = static_cast<unsigned char>(c);
  return u > 32 && !(ed.d && u >= 128);
}

// The atol rule from byte 6, 32 bits wrapping, then the edition's width.
inline std::int64_t count_at_6(Edition ed, const std::string& t) {
  std::size_t i = 6;
  auto at = [&](std::size_t k) -> unsigned { return k < t.size() ? static_cast<unsigned char>(t[k]) : 0u; };
  while (at(i) == ' ' || (at(i) >= 9 && at(i) <= 13)) ++i;
  bool minus = false;
  if (at(i) == '+' || at(i) == '-') {
    minus = at(i) == '-';
    ++i;
  }
  std::uint64_t v = 0;
  while (at(i) >= '0' && at(i) <= '9') {
    v = (v * 10 + (at(i) - '0')) % 4294967296ull;
    ++i;
  }
  if (minus) v = (4294967296ull - v) % 4294967296ull;
  return wrap(ed, wrap(Edition{false}, static_cast<std::int64_t>(v)));
}

struct Line {
  std::string name;
  std::int64_t count;
};

// The counted lines of a log, in order: a piece whose text holds the phrase.
inline std::vector<Line> counted_lines(std::string_view log, Edition ed) {
  static const std::string kPhrase = "new messages in";
  std::vector<Line> lines;
  for (const std::string& piece : pieces(log, ed)) {
    std::string t = text_of(piece);
    std::size_t p = t.find(kPhrase);
    if (p == std::string::npos) continue;
    std::size_t start = p + 16 < t.size() ? p + 16 : t.size();
    std::size_t end = start;
    while (end < t.size() && word_byte(ed, t[end])) ++end;
    lines.push_back({t.substr(start, end - start), count_at_6(ed, t)});
  }
  return lines;
}

// The names of an area list, one per piece that holds a word, in order,
// repeats included.
inline std::vector<std::string> listed_words(std::string_view list, Edition ed) {
  std::vector<std::string> words;
  for (const std::string& piece : pieces(list, ed)) {
    std::string t = text_of(piece);
    std::size_t i = 0;
    while (i < t.size() && !word_byte(ed, t[i])) ++i;
    if (i == t.size()) continue;
    std::size_t end = i;
    while (end < t.size() && word_byte(ed, t[end])) ++end;
    words.push_back(t.substr(i, end - i));
  }
  return words;
}

struct Options {
  bool debug = false, counts_first = false, show_total = false, area_list_given = false;
};

// Output in program order: (1 = report stream, 2 = error stream, text).
struct Streams {
  std::vector<std::pair<int, std::string>> writes;
  void put(int stream, std::string text) { writes.emplace_back(stream, std::move(text)); }
  std::string of(int stream) const {
    std::string s;
    for (const auto& [which, text] : writes)
      if (which == stream) s += text;
    return s;
  }
  std::string both() const {
    std::string s;
    for (const auto& w : writes) s += w.second;
    return s;
  }
};

inline std::string num(std::int64_t v) { return std::to_string(v); }

// A tally with the rules of add_entry, its traces and the report.
struct Tally {
  Edition ed;
  Options opt;
  Streams* io;
  std::vector<Line> entries;
  std::int64_t longest = 0;

  void trace(const std::string& text) {
    if (opt.debug) io->put(2, text + "\n");
  }
  void append(const std::string& name, std::int64_t count) {
    entries.push_back({name, count});
    if (static_cast<std::int64_t>(name.size()) > longest) longest = static_cast<std::int64_t>(name.size());
  }
  void add(const std::string& name, std::int64_t count) {
    trace("add_entry(" + name + "," + num(count) + ")");
    if (entries.empty()) {
      trace("New list");
      append(name, count);
      return;
    }
    for (Line& e : entries) {
      if (e.name == name) {
        trace("Old entry " + num(e.count) + "+" + num(count));
        e.count = wrap(ed, e.count + count);
        return;
      }
    }
    if (opt.area_list_given && count != 0) {
      trace("Not added");
      return;
    }
    trace("New entry " + num(count));
    append(name, count);
  }
  void scan(const std::vector<Line>& lines) {
    trace("starting scan");
    std::int64_t found = 0;
    for (const Line& l : lines) {
      found = wrap(ed, found + 1);
      add(l.name, l.count);
    }
    trace("scan done, found " + num(found) + " entries");
    std::int64_t pad = wrap(ed, longest + 2), sum = 0, n = 0;
    for (const Line& e : entries) {
      n = wrap(ed, n + 1);
      sum = wrap(ed, sum + e.count);
      if (opt.counts_first) {
        char field[32];
        std::snprintf(field, sizeof field, "%9lld ", static_cast<long long>(e.count));
        io->put(1, field + e.name + "\n");
      } else {
        std::string padded = e.name;
        while (static_cast<std::int64_t>(padded.size()) < pad) padded += '.';
        io->put(1, padded + " " + num(e.count) + "\n");
      }
    }
    if (opt.show_total) {
      io->put(1, "\n");
      io->put(1, "Total " + num(sum) + " messages in " + num(n) + " areas\n");
    }
    for (const Line& e : entries) trace("Deleting " + e.name);
  }
};

}  // namespace model

#endif  // MTALLY_TESTS_MODEL_H_
