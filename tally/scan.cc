#include <cstring>
#include <string_view>

#include "tally/output.h"
#include "tally/tally.h"
#include "tally/text_file.h"

namespace {

constexpr char kPhrase[] = "new messages in";
constexpr int kPhraseLen = sizeof kPhrase - 1;
// The count of a counted line starts at its seventh byte.
constexpr int kCountAt = 6;

// Reads a decimal number the way atol does: leading white space, one
// optional sign, digits up to the first non-digit, 32 bits wrapping.
// mtallyd keeps the low 16 bits.
Count read_count(const char* p) {
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  std::uint32_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<std::uint32_t>(*p - '0');
  if (negative) value = 0u - value;
  return static_cast<Count>(static_cast<UCount>(value));
}

}  // namespace

void scan_log(TextFile* log, AreaNode* head) {
  char* line = new char[kLineBuffer];
  if (options.debug) errors << "starting scan" << eol;
  Count found = 0;
  while (log->read_piece(line) >= 0) {
    char* phrase = std::strstr(line, kPhrase);
    if (!phrase) continue;
    found = wrap_add(found, 1);
    Count count = read_count(line + kCountAt);
    // One byte behind the phrase is skipped, whatever it is, unless the
    // phrase ends the text; the name runs to the first non-word byte.
    char* name = phrase + kPhraseLen;
    if (*name) ++name;
    char* end = name;
    while (is_word_byte(*end)) ++end;
    *end = '\0';
    head = add_entry(head, name, count);
  }
  if (options.debug) errors << "scan done, found " << found << " entries" << eol;
  Count printed = traverse(head);
  Count released = deltree(head);
  if (released != printed)
    errors << "Traverse was " << printed << " and deltree was " << released << " ???" << eol;
  delete[] line;
}

Count traverse(const AreaNode* head) {
  max_name_len = wrap_add(max_name_len, 2);
  const Count pad = max_name_len;
  char* buf = new char[options.counts_first ? 16 : pad + 1];
  Count sum = 0;
  Count lines = 0;
  for (const AreaNode* node = head; node; node = node->next) {
    const AreaEntry* entry = node->entry;
    Count count = entry->get_count();
    lines = wrap_add(lines, 1);
    sum = wrap_add(sum, count);
    if (options.counts_first) {
      // "%9d ": right-aligned in nine columns, wider when it must be.
      char digits[kDecimalMax];
      int len = format_decimal(count, digits);
      int width = len < 9 ? 9 : len;
      std::memset(buf, ' ', static_cast<std::size_t>(width - len));
      std::memcpy(buf + width - len, digits, static_cast<std::size_t>(len));
      buf[width] = ' ';
      report << std::string_view(buf, static_cast<std::size_t>(width + 1)) << entry->get_name();
    } else {
      std::size_t len = std::strlen(entry->get_name());
      std::memcpy(buf, entry->get_name(), len);
      while (len < static_cast<std::size_t>(pad)) buf[len++] = '.';
      report << std::string_view(buf, len) << " " << count;
    }
    report << eol;
  }
  if (options.show_total) {
    report << eol;
    report << "Total " << sum << " messages in " << lines << " areas" << eol;
  }
  delete[] buf;
  return lines;
}
