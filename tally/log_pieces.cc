#include "tally/log_pieces.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <memory>

#include "tally/cpu.h"
#include "tally/platform.h"
#include "tally/stop_search.h"

namespace {

constexpr std::size_t kSlack = kWindowSlack;
static_assert(kSlack >= kPieceSearchReadsBehind);
// Room before the block for the start of a piece carried over from the read
// before, so that every read can go to the same well-aligned place.
constexpr std::size_t kFront = 512;
static_assert(kFront >= kPieceMax, "a carried piece is shorter than kPieceMax");
constexpr std::size_t kAlign = 64;

// A hit's piece holds a whole phrase, so a window of SIZE bytes has at most
// SIZE / kPhraseLen + 1 of them.
constexpr std::size_t hit_room(std::size_t size) { return size / kPhraseLen + 2; }

// Offset of the first byte of the line that holds offset AT (0 when no
// newline stands before it).
std::size_t line_start(const char* d, std::size_t at) {
  // last_byte looks at many bytes a step: a window without a newline is
  // searched to its start after every read.
  const char* lf = at ? platform::last_byte(d, at, '\n') : nullptr;
  return lf ? static_cast<std::size_t>(lf - d) + 1 : 0;
}

// Moves the bytes of [from, to) of D but its carriage returns to OUT, which
// is not behind FROM; returns where they end.
inline std::size_t move_all_but_crs(char* d, std::size_t out, std::size_t from, std::size_t to) {
  for (std::size_t k = from; k < to; ++k) {
    d[out] = d[k];
    out += d[k] != '\r';
  }
  return out;
}

// Drops every carriage return from [from, to) of D, moving the rest up;
// returns the new end.  Sixteen bytes a step where x86 has SSE2, else
// eight: a step without one is moved whole, a step of nothing else is
// dropped whole (no byte behind the step has been overwritten then, since
// the text only moves up).
std::size_t drop_carriage_returns(char* d, std::size_t from, std::size_t to) {
  constexpr std::uint64_t kCRs = 0x0d0d0d0d0d0d0d0dULL;
  std::size_t out = from, j = from;
#if MTALLY_X86
  const __m128i cr = _mm_set1_epi8('\r');
  for (; j + 16 <= to; j += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j));
    const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    if (mask == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + out), v);
      out += 16;
    } else if (mask != 0xffffu) {
      // Each half by itself: lines ending CR CR LF have a CR in every
      // third step or so.
      for (std::size_t half = 0; half < 16; half += 8) {
        if (mask >> half & 0xffu) {
          out = move_all_but_crs(d, out, j + half, j + half + 8);
        } else {
          std::memmove(d + out, d + j + half, 8);
          out += 8;
        }
      }
    }
  }
#endif
  for (; j + 8 <= to; j += 8) {
    const std::uint64_t w = load_word(d + j);
    if (!has_byte(w, '\r')) {
      std::memmove(d + out, d + j, 8);
      out += 8;
    } else if (w != kCRs) {
      out = move_all_but_crs(d, out, j, j + 8);
    }
  }
  return move_all_but_crs(d, out, j, to);
}

}  // namespace

// The block holds one read behind the carried-over start of a piece (and
// when that is all a read gives, another piece's worth).
// The hits lie behind the text, in the one allocation.
WindowReader::WindowReader(std::size_t block) : block_size_(std::max<std::size_t>(block, 1)) {
  const std::size_t text = (kFront + kAlign + block_size_ + kPieceMax + kSlack + alignof(PhraseHit) - 1) /
                           alignof(PhraseHit) * alignof(PhraseHit);
  // A window holds less than a block and a piece.
  const std::size_t hits = hit_room(block_size_ + kPieceMax);
  storage_.reset(new char[text + hits * sizeof(PhraseHit)]);
  hits_ = reinterpret_cast<PhraseHit*>(storage_.get() + text);
  std::uninitialized_default_construct_n(hits_, hits);
  char* front_end = storage_.get() + kFront;
  block_ = front_end + (kAlign - reinterpret_cast<std::uintptr_t>(front_end) % kAlign) % kAlign;
  text_ = block_;
}

void WindowReader::start(FileSource& source) {
  source_ = &source;
  text_ = block_;
  pos_ = end_ = searched_ = last_line_ = 0;
  ended_ = ctrl_z_end_ = zeros_ = false;
}

// Brings the text from AT, where a byte stops the search, to TO into
// window form: drops the carriage returns that need it and deals with
// Ctrl-Z.  Returns the new end of the text; sets ended_ when a Ctrl-Z ends
// the file.  The text before AT is already in window form and begins a
// piece.  The byte at AT is dealt with before any search, so that each call
// moves the text on, whatever the searches find.
std::size_t WindowReader::take_text(std::size_t at, std::size_t to) {
  char* d = text_;
  for (std::size_t i = at; i < to; i = find_stop(d, i, to)) {
    assert(stops_search(d[i], i + 1 < to ? d[i + 1] : '\0'));
    if (d[i] == '\r') {
      // A carriage return inside a line: drop every one from here on, so
      // that the pieces behind it are measured without them.
      to = drop_carriage_returns(d, i, to);
      continue;
    }
    // A Ctrl-Z ends the file, or its piece as a newline would.
    if (ctrl_z_ends_file(piece_column(i, line_start(d, i)))) {
      ended_ = ctrl_z_end_ = true;
      return i;
    }
    d[i++] = '\n';
  }
  return to;
}

// Where the text read so far would end a window: at the last piece
// boundary, behind its last newline or a multiple of kPieceMax bytes after it.
// Zero when no piece has ended yet.
std::size_t WindowReader::piece_cut() {
  if (end_ > searched_) {
    const char* lf = platform::last_byte(text_ + searched_, end_ - searched_, '\n');
    if (lf) last_line_ = static_cast<std::size_t>(lf - text_) + 1;
    searched_ = end_;
  }
  return end_ - piece_column(end_, last_line_);
}

// The text is checked and searched in one pass (find_pieces), as it is
// read: nearly every window holds nothing for the text-mode rules.  Where a
// byte does, the text from there on is brought into window form, which
// moves no byte before it, and the search goes on from its line's start.
bool WindowReader::next_window(TextWindow& window) {
  assert(source_ && "start() names the file first");
  // The start of a piece that the last window left out: move it to the
  // front, where it begins the next window.
  std::size_t carry = end_ - pos_;
  if (carry == 0 && ended_) return false;
  assert(carry < kPieceMax && carry <= kFront);
  char* text = block_ - carry;
  std::memmove(text, text_ + pos_, carry);
  text_ = text;
  pos_ = 0;
  end_ = carry;
  searched_ = last_line_ = 0;
  PieceSearch search;
  search.hits = hits_;
  search.zeros = zeros_;
  std::size_t cut = 0;
  for (;;) {
    // Read until a piece has ended.  What a read brings can end one only
    // behind the text before it, which has no piece boundary.
    while (!ended_ && (cut = piece_cut()) == 0) {
      const std::int64_t n = source_->read(text_ + end_, block_size_);
      if (n < 0) {
        // The pieces before the failure have all been delivered; the one
        // it cut short is dropped.
        ended_ = true;
        end_ = 0;
        return false;
      }
      if (n == 0)
        ended_ = true;
      else
        end_ += static_cast<std::size_t>(n);
    }
    if (ended_) cut = end_;
    if (cut == 0) return false;
    assert(hit_room(cut) <= hit_room(block_size_ + kPieceMax));
    // What the search reads behind the window has a defined value.
    std::memset(text_ + end_, 0, kSlack);
    const std::size_t special = find_pieces(text_, cut, search);
    if (special == cut) break;
    end_ = take_text(special, end_);
    searched_ = last_line_ = search.line;
  }
  window.data = text_;
  window.size = cut;
  window.hits = hits_;
  window.hit_count = search.count;
  zeros_ = search.zeros;
  pos_ = cut;
  return true;
}
