// The system calls of the library on Windows.  Only KERNEL32 and the C
// runtime: the program is one .exe that needs nothing installed.
// rand_s, the C runtime's door to the system's random source, is declared
// only when this is defined before <stdlib.h>.
#define _CRT_RAND_S
#include <stdlib.h>
// windows.h without its min and max macros (NOMINMAX, set by the build).
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "tally/last_byte.h"
#include "tally/platform.h"

namespace platform {

namespace {

HANDLE handle_of(File file) { return reinterpret_cast<HANDLE>(file); }

// A read never asks for more than a DWORD holds.
DWORD read_size(std::size_t n) { return static_cast<DWORD>(std::min<std::size_t>(n, 1u << 30)); }

// The code point of the UTF-8 sequence at P and the sequence's length; a
// length of 0 where no whole sequence starts at P.  Stops at the first
// byte that continues no sequence, so never reads past the text's end.
struct CodePoint {
  char32_t c;
  int length;
};
CodePoint decode_utf8(const unsigned char* p) {
  const unsigned char b = *p;
  const int extra = b < 0x80             ? 0
                    : (b & 0xe0) == 0xc0 ? 1
                    : (b & 0xf0) == 0xe0 ? 2
                    : (b & 0xf8) == 0xf0 ? 3
                                         : -1;
  if (extra < 0) return {0, 0};
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1fu) : extra == 2 ? (b & 0x0fu) : (b & 0x07u);
  for (int k = 1; k <= extra; ++k) {
    if ((p[k] & 0xc0) != 0x80) return {0, 0};
    c = (c << 6) | (p[k] & 0x3fu);
  }
  return {c, extra + 1};
}

// Decodes UTF-8 (and the WTF-8 of an unpaired surrogate, which utf8_of
// writes) into UTF-16.  A byte that starts no sequence becomes U+FFFD: no
// such name can have come from Windows.
std::wstring utf16_of(const char* text) {
  std::wstring wide;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p;) {
    const auto [c, length] = decode_utf8(p);
    if (length == 0) {
      wide += L'\xfffd';
    } else if (c >= 0x10000) {
      wide += static_cast<wchar_t>(0xd800 + ((c - 0x10000) >> 10));
      wide += static_cast<wchar_t>(0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      wide += static_cast<wchar_t>(c);
    }
    p += length == 0 ? 1 : length;
  }
  return wide;
}

// The errno value that tells the same as the last error of a write.
int errno_of_write_error(DWORD error) {
  switch (error) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    default:
      return EIO;
  }
}

// The system's handle behind a C runtime descriptor; null when there is
// none (a standard stream the program was started without).
HANDLE stream_handle(int stream) {
  const intptr_t h = _get_osfhandle(stream);
  if (h == -1 || h == -2 || h == 0) return nullptr;
  return reinterpret_cast<HANDLE>(h);
}

}  // namespace

std::string utf8_of(const wchar_t* wide) {
  std::string text;
  for (const wchar_t* p = wide; *p; ++p) {
    char32_t c = static_cast<char16_t>(*p);
    if (c >= 0xd800 && c < 0xdc00 && p[1] >= 0xdc00 && p[1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (static_cast<char16_t>(p[1]) - 0xdc00u);
      ++p;
    }
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else if (c < 0x800) {
      text += static_cast<char>(0xc0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      text += static_cast<char>(0xe0 | (c >> 12));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      text += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      text += static_cast<char>(0xf0 | (c >> 18));
      text += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
      text += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
      text += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return text;
}

OpenedFile open_for_reading(const char* name) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.  Others
  // may go on writing, renaming or deleting the log while it is read.
  const HANDLE h = CreateFileW(utf16_of(name).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  OpenedFile opened{reinterpret_cast<File>(h), -1};
  LARGE_INTEGER size;
  if (GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size)) opened.regular_size = size.QuadPart;
  return opened;
}

std::int64_t read_at(File file, char* to, std::size_t n, std::int64_t offset) {
  // The offset moves the file pointer too; no reader uses that.
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset));
  at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
  DWORD got = 0;
  if (ReadFile(handle_of(file), to, read_size(n), &got, &at)) return got;
  return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
}

std::int64_t read_next(File file, char* to, std::size_t n) {
  DWORD got = 0;
  if (ReadFile(handle_of(file), to, read_size(n), &got, nullptr)) return got;
  // A pipe whose writer has gone has ended.
  const DWORD error = GetLastError();
  return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : -1;
}

std::int64_t file_size(File file) {
  LARGE_INTEGER size;
  return GetFileSizeEx(handle_of(file), &size) ? size.QuadPart : -1;
}

void close_file(File file) { CloseHandle(handle_of(file)); }

unsigned usable_cpus() {
  // The processors of the process's group (at most 64) that its affinity
  // allows.
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0) return 1;
  return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
}

namespace {

struct ThreadStart {
  void* (*run)(void*);
  void* arg;
};

DWORD WINAPI thread_main(void* start) {
  const ThreadStart s = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  s.run(s.arg);
  return 0;
}

}  // namespace

bool start_thread(Thread& thread, void* (*run)(void*), void* arg) {
  auto* start = new (std::nothrow) ThreadStart{run, arg};
  if (!start) return false;
  // The stack is reserved address space; it is committed as it is used.
  const HANDLE h =
      CreateThread(nullptr, kThreadStack, thread_main, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) {
    delete start;
    return false;
  }
  thread.id = reinterpret_cast<std::uintptr_t>(h);
  return true;
}

void join_thread(Thread thread) {
  const HANDLE h = reinterpret_cast<HANDLE>(thread.id);
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

void limit_thread_heaps() {}  // the C runtime's heap is one for all threads

InMemory file_in_memory(File, std::int64_t) { return InMemory::kUnknown; }  // the system cannot say

void advise_huge_pages(void*, std::size_t) {}  // large pages need a privilege users lack

const char* last_byte(const char* p, std::size_t n, char c) { return last_byte_portable(p, n, c); }

bool random_bytes(unsigned char* to, std::size_t n) {
  while (n > 0) {
    unsigned int word;
    if (rand_s(&word) != 0) return false;
    const std::size_t k = std::min(n, sizeof word);
    std::memcpy(to, &word, k);
    to += k;
    n -= k;
  }
  return true;
}

std::int64_t write_some(int stream, const void* data, std::size_t n) {
  const HANDLE h = stream_handle(stream);
  if (!h) {
    errno = EBADF;
    return -1;
  }
  DWORD done = 0;
  if (WriteFile(h, data, read_size(n), &done, nullptr)) return done;
  errno = errno_of_write_error(GetLastError());
  return -1;
}

bool wait_writable(int) { return false; }  // the streams block; no EAGAIN comes

int close_stream(int stream) {
  if (!stream_handle(stream)) {
    errno = EBADF;
    return -1;
  }
  return _close(stream);
}

bool is_terminal(int stream) {
  // _isatty says yes to every character device, the NUL device among them.
  DWORD mode;
  const HANDLE h = stream_handle(stream);
  return h && GetConsoleMode(h, &mode);
}

void start_console() {
  if (is_terminal(1) || is_terminal(2)) SetConsoleOutputCP(CP_UTF8);
}

void wait_forever() {
  for (;;) Sleep(INFINITE);
}

}  // namespace platform
