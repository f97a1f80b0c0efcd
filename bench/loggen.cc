// loggen: writes a deterministic mail-tosser style log for the mtally benchmark.
//
// The same options give the same bytes on every run and every machine: the
// generator uses its own splitmix64 stream and its own integer arithmetic, no
// library distributions, no clock and no locale.
//
// About one line in five (see --counted-pct) is a counted line, in one of three
// shapes whose count starts at byte 6 of the line:
//
//   21:34 17 new messages in FIDO.SYSOP
//   ----- 3 new messages in RU.LINUX (2 dupes)
//            250 new messages in NET.HARDWARE
//
// The other lines are timestamped noise of several kinds, some of them near
// misses ("New messages in", "messages in", area names without the phrase),
// blank lines, session headers and now and then a line of 511 to 4000 bytes
// (a long SEEN-BY dump), which never holds the phrase.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// Turns the command line into an Options, then lets one Generator write lines until the byte limit
// or the wanted number of counted lines is reached. Every random choice comes from a single Rng in
// the order the code asks for it, so adding, removing or reordering a draw changes all the output
// after it. Lines are built directly in Out's buffer, which does no bounds check of its own: the
// main loop reserves room first, marks the start, builds one line, and only then decides to keep,
// withdraw or flush it. A write error travels back as false through run() to the exit status.
constexpr const char *kVersion = "loggen 1";

// splitmix64: tiny, fast, fully specified.
struct Rng {
  std::uint64_t state;
  // The state moves by a fixed step per call and the output is mixed from a copy, so the position
  // in the stream depends only on the number of calls made.
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n) for n <= 2^32, by multiply-shift.
  std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(((next() >> 32) * n) >> 32); }
  // below(100) gives 0 to 99, so p = 0 is never true and p = 100 always is. One draw is used up in
  // either case, which keeps the stream in step.
  bool percent(std::uint32_t p) { return below(100) < p; }
};

// A bijection on 32-bit values; makes the distinct area names look unordered.
std::uint32_t mix32(std::uint32_t h) {
  // Each step can be undone: a right-shift xor is reversible, and so is multiplying by an odd
  // constant modulo 2^32. Hence two inputs cannot meet in one output, which build_distinct()
  // relies on. An even multiplier would break that.
  h ^= h >> 16;
  h *= 0x85ebca6bU;
  h ^= h >> 13;
  h *= 0xc2b2ae35U;
  h ^= h >> 16;
  return h;
}

// Prefixes and words hold no blanks, so an area name in a line ends at the first space, tab or
// line end. The order of the entries is part of the output: moving one changes the logs of every
// seed.
constexpr std::string_view kPrefixes[] = {"FIDO", "RU",   "SU",  "NET",   "COMP", "REC",
                                          "ALT",  "TALK", "FTN", "LOCAL", "OS2",  "MO"};

// With 12 prefixes and these 60 words there are 720 two-part names and 43,200 three-part ones.
// Beyond that make_areas() has to number names to keep them distinct.
constexpr std::string_view kWords[] = {
    "SYSOP",    "LINUX",   "HARDWARE", "SOFTWARE", "MODEM",    "HUMOR",    "CHAT",     "GENERAL", "NEWS",
    "TEST",     "BBS",     "DEBATE",   "MUSIC",    "MOVIES",   "BOOKS",    "GAMES",    "SCIENCE", "PHYSICS",
    "MATH",     "HISTORY", "TRAVEL",   "AUTO",     "RADIO",    "HAM",      "PROGRAM",  "CPP",     "PASCAL",
    "ASM",      "UNIX",    "WINDOWS",  "DOS",      "NETMAIL",  "ECHOLIST", "NODELIST", "POLICY",  "ADMIN",
    "SECURITY", "VIRUS",   "CRYPTO",   "SPORT",    "FOOTBALL", "HOCKEY",   "CHESS",    "COOKING", "GARDEN",
    "PETS",     "PHOTO",   "ART",      "POETRY",   "JOBS",     "FORSALE",  "WANTED",   "HELP",    "FAQ",
    "ANNOUNCE", "FILES",   "ARCHIVE",  "LOCAL",    "REGION",   "ZONE2"};

constexpr std::string_view kFirst[] = {"Ivan",   "Petr",  "Anna",  "Olga", "Sergey", "Maria", "Alex",
                                       "Dmitry", "Elena", "Boris", "Nina", "Pavel",  "Yuri",  "Vera"};
constexpr std::string_view kLast[] = {"Petrov",  "Ivanova", "Smirnov", "Kuznetsov", "Popova",
                                      "Sokolov", "Lebedev", "Kozlova", "Novikov",   "Morozov"};
// A subject is printed inside noise lines, so no entry may contain " new messages in ", or a line
// meant as noise would look counted.
constexpr std::string_view kSubj[] = {"Re: modem init string", "Help with config", "Weekly stats",
                                      "Re: Re: off topic",     "Echo rules",       "Nodelist diff",
                                      "Test, please ignore",   "Hello All!",       "Re: upgrade plans",
                                      "Files for request",     "Re: best editor",  "Meeting on Friday"};
constexpr std::string_view kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// N is deduced from the array, so a table can grow without a separate length to update. Exactly
// one draw per call.
template <std::size_t N>
std::string_view pick(Rng &r, const std::string_view (&a)[N]) {
  return a[r.below(static_cast<std::uint32_t>(N))];
}

// Output with one large buffer; a line is built in place and can be withdrawn
// when it would pass the size limit.
class Out {
 public:
  // The 8192 bytes past kCap are slack for the line in progress: a line begun just below kCap
  // still fits whole and is flushed after its end.
  explicit Out(std::FILE *f) : f_(f) { buf_.resize(kCap + 8192); }
  void put(std::string_view s) {
    std::memcpy(buf_.data() + len_, s.data(), s.size());
    len_ += s.size();
  }
  // Like the other put(), this trusts that the caller has reserved enough room.
  void put(char c) { buf_[len_++] = c; }
  void num(std::uint64_t v, int width = 0, char pad = ' ') {
    char tmp[24];
    int n = 0;
    // The digits come out lowest first and are then emitted backwards. The loop body runs at least
    // once, so 0 prints as "0". A 64-bit value has at most 20 digits, which fits tmp.
    do {
      tmp[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    // Pads on the left only and never truncates: num(7, 2, '0') gives "07", num(250, 6) gives
    // three spaces and "250", and a number wider than the width is printed in full.
    for (int i = n; i < width; ++i) put(pad);
    while (n > 0) put(tmp[--n]);
  }
  void hex8(std::uint32_t v) {
    static constexpr char d[] = "0123456789abcdef";
    for (int s = 28; s >= 0; s -= 4) put(d[(v >> s) & 15U]);
  }
  std::size_t mark() const { return len_; }
  std::size_t since(std::size_t m) const { return len_ - m; }
  // Withdraws everything since mark m. This works only while those bytes are still in the buffer,
  // so no flush may happen between mark() and drop().
  void drop(std::size_t m) { len_ = m; }
  // Room for at least `need` more bytes in the buffer.
  bool reserve(std::size_t need) {
    // When room is short the whole buffer is written and len_ returns to 0, which makes earlier
    // marks meaningless. Callers therefore reserve first and mark afterwards.
    if (len_ + need <= buf_.size()) return true;
    return flush();
  }
  bool maybe_flush() { return len_ >= kCap ? flush() : true; }
  bool flush() {
    // A short write counts as failure, and len_ and written_ then stay as they were. An empty
    // buffer succeeds without touching the stream.
    if (len_ != 0 && std::fwrite(buf_.data(), 1, len_, f_) != len_) return false;
    written_ += len_;
    len_ = 0;
    return true;
  }
  // Bytes already written plus those still buffered, so the size limit can be tested at any moment
  // without flushing.
  std::uint64_t total() const { return written_ + len_; }

 private:
  static constexpr std::size_t kCap = std::size_t{1} << 22;  // 4 MiB writes
  std::FILE *f_;
  std::vector<char> buf_;
  std::size_t len_ = 0;
  std::uint64_t written_ = 0;
};

struct Options {
  std::uint64_t size = std::uint64_t{64} << 20;
  std::uint32_t areas = 300;
  // Switches the stopping rule: when not 0, size and areas have no effect and the run ends by
  // counting lines.
  std::uint64_t distinct = 0;  // 0: off; else this many counted lines, each a new area
  std::uint32_t counted_pct = 20;
  bool crlf = false;
  std::uint64_t seed = 1;
  const char *output = nullptr;
};

class Generator {
 public:
  // Multiplying by an odd constant modulo 2^64 is one-to-one, so different seeds start from
  // different states; seed 0 starts at 7. The area names are drawn from the same stream before the
  // first line, so changing --areas also changes the lines that follow. Options and Out are held
  // by reference and must outlive the generator.
  Generator(const Options &o, Out &out) : o_(o), out_(out), rng_{o.seed * 0x2545f4914f6cdd1dULL + 7} {
    if (o_.distinct == 0) make_areas();
  }

  bool run() {
    session_header();
    // Nothing has been flushed yet, so dropping to 0 removes the whole header when even that
    // exceeds the limit. With --size 0 the result is an empty file.
    if (o_.distinct == 0 && out_.total() > o_.size) out_.drop(0);
    std::uint64_t counted = 0;
    for (;;) {
      // The longest line is a SEEN-BY dump of little more than 4000 bytes, so 8192 covers any line
      // built below. A longer kind of line would need a larger reserve here and more slack in the
      // buffer.
      if (!out_.reserve(8192)) return false;
      // Tested before a new line is drawn, so a --distinct log ends right on its last counted
      // line, with no noise after it.
      if (o_.distinct != 0 && counted == o_.distinct) break;
      const std::size_t m = out_.mark();
      const bool is_counted = rng_.percent(o_.counted_pct);
      if (is_counted) {
        counted_line(counted);
      } else {
        noise_line();
      }
      // The line is built first and measured afterwards. With --size 100, the 45-byte LF header
      // and a next line of 60 bytes make 105, so that line is dropped and the log ends at 45
      // bytes.
      if (o_.distinct == 0 && out_.total() > o_.size) {
        out_.drop(m);  // the log ends with the last whole line that fits
        break;
      }
      // Counted only once the line is kept; this number is also the serial that names the next new
      // area in --distinct mode.
      if (is_counted) ++counted;
      if (!out_.maybe_flush()) return false;
    }
    return out_.flush();
  }

 private:
  void make_areas() {
    std::unordered_set<std::string> seen;
    names_.reserve(o_.areas);
    std::string n;
    for (std::uint32_t i = 0; i < o_.areas; ++i) {
      for (int attempt = 0;; ++attempt) {
        n.assign(pick(rng_, kPrefixes));
        n += '.';
        n += pick(rng_, kWords);
        if (rng_.percent(35)) {
          n += '.';
          n += pick(rng_, kWords);
        }
        // After six collisions the seventh try appends the index i. No word is purely digits and i
        // is different for each area, so that name must be new and the loop ends.
        if (attempt >= 6) {  // the word lists ran dry: number the name
          n += '.';
          n += std::to_string(i);
        }
        if (seen.insert(n).second) break;
      }
      names_.push_back(n);
    }
  }

  // A skewed choice: a few busy areas, a long tail of quiet ones.
  std::string_view some_area() {
    // Noise lines in --distinct mode take a random index, so they may name areas that no counted
    // line has. The returned view points into scratch_ and is valid only until the next
    // build_distinct().
    if (o_.distinct != 0) {
      build_distinct(static_cast<std::uint32_t>(rng_.next()));
      return scratch_;
    }
    const std::uint32_t n = o_.areas;
    std::uint32_t i;
    if (rng_.percent(50)) {
      i = rng_.below(n);
    } else {
      const std::uint64_t u = rng_.below(1U << 16);
      // Squaring the uniform u favours low indexes. With n = 300 and u = 32768, u * u * n >> 32 is
      // 75, so half of these draws fall in the first quarter of the list. As u is below 2^16 the
      // result stays below n, and the product fits 64 bits for the largest --areas allowed.
      i = static_cast<std::uint32_t>((u * u * n) >> 32);
    }
    return names_[i];
  }

  // The last part spells all of h in base 36, and h is different for each index, so the names are
  // distinct even when prefix and word repeat. Index 0 mixes to 0 and gives "FIDO.SYSOP.0".
  void build_distinct(std::uint32_t index) {
    const std::uint32_t h = mix32(index);
    scratch_.assign(kPrefixes[h % std::size(kPrefixes)]);
    scratch_ += '.';
    scratch_ += kWords[(h >> 8) % std::size(kWords)];
    scratch_ += '.';
    // A 32-bit value takes at most 7 digits in base 36, so 8 bytes are enough.
    char tmp[8];
    int k = 0;
    std::uint32_t v = h;
    do {
      tmp[k++] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"[v % 36];
      v /= 36;
    } while (v != 0);
    while (k > 0) scratch_ += tmp[--k];
  }

  void eol() { out_.put(o_.crlf ? std::string_view("\r\n") : std::string_view("\n")); }

  void tick() {
    // Seven calls in ten leave the clock alone and the rest add 0 to 3 seconds, so time never runs
    // backwards within a day and one subtraction is enough at midnight.
    secs_ += rng_.below(100) < 70 ? 0 : rng_.below(4);
    if (secs_ >= 86400) {
      secs_ -= 86400;
      day_ = (day_ + 1) % 7;
    }
  }
  // Prints the current time without advancing it, so callers run tick() first. The starting value
  // of secs_ would print as "08:17".
  void hhmm() {
    out_.num(secs_ / 3600, 2, '0');
    out_.put(':');
    out_.num(secs_ / 60 % 60, 2, '0');
  }
  void stamp()  // "HH:MM:SS "
  {
    tick();
    hhmm();
    out_.put(':');
    out_.num(secs_ % 60, 2, '0');
    out_.put(' ');
  }
  void address() {
    out_.num(2);
    out_.put(':');
    out_.num(5000 + rng_.below(100));
    out_.put('/');
    out_.num(rng_.below(1000));
    if (rng_.percent(30)) {
      out_.put('.');
      out_.num(rng_.below(50));
    }
  }

  void counted_line(std::uint64_t serial) {
    std::uint64_t count;
    // Five in a hundred counts are 0, eighty are 1 to 40 and fifteen are 41 to 2040. Four digits
    // at most, so the six-wide column of the third shape always holds them.
    const std::uint32_t r = rng_.below(100);
    if (r < 5) {
      count = 0;
    } else if (r < 85) {
      count = 1 + rng_.below(40);
    } else {
      count = 41 + rng_.below(2000);
    }
    std::string_view name;
    if (o_.distinct != 0) {
      // The serial runs 0, 1, 2 and so on, which makes each counted line name an area no earlier
      // counted line had.
      build_distinct(static_cast<std::uint32_t>(serial));
      name = scratch_;
    } else {
      name = some_area();
    }
    switch (rng_.below(3)) {
      case 0:  // "21:34 17 new messages in NAME"
        tick();
        hhmm();
        out_.put(' ');
        out_.num(count);
        break;
      case 1:  // "----- 17 new messages in NAME"
        out_.put("----- ");
        out_.num(count);
        break;
      default:  // "      " and a right-aligned count
        out_.put("      ");
        out_.num(count, 6);
        break;
    }
    out_.put(" new messages in ");
    out_.put(name);
    // Six lines in a hundred get a dupes note and three a tab and a tag, so a reader of the log
    // must end the name at a space or a tab as well as at the line end.
    const std::uint32_t tail = rng_.below(100);
    if (tail < 6) {
      out_.put(" (");
      out_.num(1 + rng_.below(9));
      out_.put(" dupes)");
    } else if (tail < 9) {
      out_.put("\t[echomail]");
    }
    eol();
  }

  void session_header() {
    out_.put("========== ");
    out_.put(kDays[day_]);
    out_.put(' ');
    out_.num(1 + rng_.below(28), 2, '0');
    out_.put(" Dec 2020, tosser session ");
    out_.num(++session_);
    eol();
  }

  void long_line() {
    stamp();
    out_.put("SEEN-BY:");
    const std::size_t m = out_.mark();
    // 511 to 4000 bytes, measured after "SEEN-BY:". Entries are added whole, so the last one may
    // pass the target by up to 8 bytes.
    const std::size_t want = 511 + rng_.below(3490);
    while (out_.since(m) < want) {
      out_.put(' ');
      out_.num(5000 + rng_.below(100));
      out_.put('/');
      out_.num(rng_.below(1000));
    }
    eol();
  }

  void noise_line() {
    // One draw from 0 to 999 picks the kind, and each bound below is cumulative: k < 220 after k <
    // 15 means 205 in 1000. Widening one kind takes its share from the next.
    const std::uint32_t k = rng_.below(1000);
    // The second draw happens only when k is 0. When it fails, k is still below 3 and the line
    // becomes a session header.
    if (k == 0 && rng_.below(20) == 0) {  // about one line in 25,000
      long_line();
      return;
    }
    if (k < 3) {
      session_header();
      return;
    }
    if (k < 15) {
      eol();
      return;
    }
    stamp();
    if (k < 220) {
      out_.put("Tossing packet ");
      out_.hex8(static_cast<std::uint32_t>(rng_.next()));
      out_.put(".pkt from ");
      address();
      out_.put(" (");
      out_.num(200 + rng_.below(60000));
      out_.put(" bytes)");
    } else if (k < 380) {
      out_.put("Packet from ");
      address();
      out_.put(rng_.percent(97) ? std::string_view(", password ok") : std::string_view(", BAD PASSWORD"));
    } else if (k < 560) {
      out_.put("Scanning area ");
      out_.put(some_area());
    } else if (k < 740) {
      out_.put("Msg from ");
      out_.put(pick(rng_, kFirst));
      out_.put(' ');
      out_.put(pick(rng_, kLast));
      out_.put(" to All in ");
      out_.put(some_area());
      out_.put(": \"");
      out_.put(pick(rng_, kSubj));
      out_.put("\"");
    } else if (k < 820) {
      out_.put("Dupe in ");
      out_.put(some_area());
      out_.put(", MSGID ");
      address();
      out_.put(' ');
      out_.hex8(static_cast<std::uint32_t>(rng_.next()));
    } else if (k < 900) {
      out_.put("Exported ");
      out_.num(1 + rng_.below(300));
      out_.put(" messages to ");
      address();
    } else if (k < 940) {
      out_.put("Summary: ");
      out_.num(rng_.below(5000));
      out_.put(" messages in ");
      out_.num(1 + rng_.below(400));
      out_.put(" areas");
    } else if (k < 970) {
      out_.put("Area ");
      out_.put(some_area());
      // Both endings come close to the counted phrase without matching it: one lacks " in ", the
      // other has a capital N.
      out_.put(rng_.percent(50) ? std::string_view(" has new messages")
                                : std::string_view(": New messages in queue"));
    } else {
      out_.put("Outbound for ");
      address();
      out_.put(": ");
      out_.num(rng_.below(900));
      out_.put(" KiB in ");
      out_.num(1 + rng_.below(12));
      out_.put(" files");
    }
    eol();
  }

  const Options &o_;
  Out &out_;
  Rng rng_;
  std::vector<std::string> names_;
  std::string scratch_;
  std::uint32_t secs_ = 8 * 3600 + 17 * 60;
  std::uint32_t day_ = 0;
  std::uint32_t session_ = 0;
};

void usage(std::FILE *f) {
  std::fputs(
      "usage: loggen [--size BYTES[K|M|G]] [--areas N] [--crlf] [--distinct N]\n"
      "              [--counted-pct P] [--seed S] [-o FILE]\n"
      "  --size        stop at the last whole line within this many bytes (default 64M)\n"
      "  --areas       number of distinct areas the counted lines name (default 300)\n"
      "  --crlf        end every line with CR LF instead of LF\n"
      "  --distinct N  write exactly N counted lines, each naming a new area (--size is ignored)\n"
      "  --counted-pct share of counted lines in percent, 1..100 (default 20)\n"
      "  --seed        seed of the generator (default 1)\n"
      "  -o FILE       write to FILE instead of standard output\n",
      f);
}

bool parse_uint(const char *s, std::uint64_t &v, bool suffix) {
  char *end = nullptr;
  // strtoull would accept leading blanks and a sign, turning "-1" into a huge value, so the first
  // character must be a digit.
  if (*s < '0' || *s > '9') return false;
  v = std::strtoull(s, &end, 10);
  // A suffix counts only as the very last character: "64M" gives 67108864, while "64MB" leaves end
  // on the M and is refused by the final test.
  if (suffix && *end != '\0' && end[1] == '\0') {
    switch (*end) {
      case 'k':
      case 'K':
        v <<= 10;
        ++end;
        break;
      case 'm':
      case 'M':
        v <<= 20;
        ++end;
        break;
      case 'g':
      case 'G':
        v <<= 30;
        ++end;
        break;
      default:
        break;
    }
  }
  return *end == '\0';
}

}  // namespace

int main(int argc, char **argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const char *val = i + 1 < argc ? argv[i + 1] : nullptr;
    std::uint64_t v = 0;
    if (a == "--help" || a == "-h") {
      usage(stdout);
      return 0;
    }
    if (a == "--version") {
      std::puts(kVersion);
      return 0;
    }
    if (a == "--crlf") {
      o.crlf = true;
      continue;
    }
    // Options without a value have been handled above, so anything left needs a following
    // argument; an unknown word in last place ends here too.
    if (val == nullptr) {
      usage(stderr);
      return 2;
    }
    // Steps over the value before it is examined, which is why the error message finds the option
    // name at argv[i - 1].
    ++i;
    if (a == "-o") {
      o.output = val;
    } else if (a == "--size" && parse_uint(val, v, true)) {
      o.size = v;
    } else if (a == "--areas" && parse_uint(val, v, false) && v >= 1 && v <= 10'000'000) {
      // The upper bound keeps the index arithmetic in some_area() within 64 bits. For --distinct
      // the bound is 32 bits because build_distinct() takes a 32-bit index.
      o.areas = static_cast<std::uint32_t>(v);
    } else if (a == "--distinct" && parse_uint(val, v, false) && v >= 1 && v <= 0xffffffffULL) {
      o.distinct = v;
    } else if (a == "--counted-pct" && parse_uint(val, v, false) && v >= 1 && v <= 100) {
      o.counted_pct = static_cast<std::uint32_t>(v);
    } else if (a == "--seed" && parse_uint(val, v, false)) {
      o.seed = v;
    } else {
      std::fprintf(stderr, "loggen: bad argument: %s %s\n", argv[i - 1], val);
      usage(stderr);
      return 2;
    }
  }

  std::FILE *f = stdout;
  if (o.output != nullptr) {
    // Binary mode, so that line ends reach the file as the bytes eol() chose and the size stays as
    // counted.
    f = std::fopen(o.output, "wb");
    if (f == nullptr) {
      std::fprintf(stderr, "loggen: cannot create %s\n", o.output);
      return 1;
    }
  }
  // Has to come before the first write to the stream.
  std::setvbuf(f, nullptr, _IONBF, 0);  // Out already writes in 4 MiB blocks
  Out out(f);
  Generator g(o, out);
  const bool ok = g.run();
  // Closing is part of the check, since some write errors are reported only then. Standard output
  // is flushed but not closed.
  if (std::fflush(f) != 0 || !ok || (o.output != nullptr && std::fclose(f) != 0)) {
    std::fprintf(stderr, "loggen: write failed\n");
    return 1;
  }
  return 0;
}
