#include "tally/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tally/edition.h"

namespace {
constexpr std::size_t kBlock = 256 * 1024;
constexpr char kCtrlZ = 26;
}  // namespace

TextFile* TextFile::open(const char* name) {
  int fd;
  do fd = ::open(name, O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  return new TextFile(fd);
}

TextFile::TextFile(int fd) : fd_(fd), block_(new char[kBlock]) {}

TextFile::~TextFile() {
  ::close(fd_);
  delete[] block_;
}

// Refills the block; false at the end of the file or when the read fails.
bool TextFile::fill() {
  pos_ = end_ = 0;
  for (;;) {
    ssize_t n = ::read(fd_, block_, kBlock);
    if (n > 0) {
      end_ = static_cast<std::size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed_ = true;
    ended_ = true;
    return false;
  }
}

int TextFile::read_piece(char* line) {
  if (ended_) return -1;
  int n = 0;
  while (n < kPieceMax) {
    if (pos_ == end_ && !fill()) break;
    const char* p = block_ + pos_;
    std::size_t avail = std::min(end_ - pos_, static_cast<std::size_t>(kPieceMax - n));
    std::size_t i = 0;
    while (i < avail && p[i] != '\n' && p[i] != '\r' && p[i] != kCtrlZ) ++i;
    std::memcpy(line + n, p, i);
    n += static_cast<int>(i);
    pos_ += i;
    if (i == avail) continue;
    char c = p[i];
    ++pos_;
    if (c == '\r') continue;  // dropped; takes no room in the piece
    if (c == '\n') {
      line[n++] = '\n';
      break;
    }
    // Ctrl-Z.  In mtallyp it ends only the piece it stands in, unless the
    // piece has nothing yet.
    if (kCtrlZEndsFile || n == 0) ended_ = true;
    break;
  }
  if (failed_ || n == 0) return -1;
  line[n] = '\0';
  return n;
}
