/*
 * Walks the list once, builds the padded part of each line in one reused buffer and writes it to
 * the report stream, while adding up counts and lines for the optional total.
 */
#include "tally/report.h"

#include <cstddef>
#include <cstring>
#include <string_view>

#include "tally/output.h"
#include "tally/tally.h"

Count traverse(const AreaNode* head) {
  max_name_len = wrap_add(max_name_len, 2);
  const Count pad = max_name_len;
  // The name copy below has no bound of its own: it relies on max_name_len having been at least
  // the length of the longest name in the list.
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
      // A count of 42 has len 2 and width 9: seven blanks, the digits, then the closing blank, ten
      // bytes in all.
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
