// Properties of a report, checked on the real program's output without its
// layout code: one line per distinct area, in first-seen order, each with
// the sum of its lines; under an area list the listed areas first, and
// others only from a count-0 line on; the total line equal to the sum.
#ifndef MTALLY_FUZZ_PROPERTIES_H_
#define MTALLY_FUZZ_PROPERTIES_H_

#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/harness.h"
#include "tests/model.h"

namespace properties {

struct Area {
  std::string name;
  std::int64_t sum;
};

// The areas a report must show, derived from the counted lines directly:
// LISTED (distinct, in order) first; without a list every distinct name in
// first-seen order.  With a list an unlisted name enters at its first line
// with count 0 and sums only from there.
inline std::vector<Area> expected_areas(model::Edition ed, const std::vector<model::Line>& lines,
                                        const std::vector<std::string>& listed, bool list_given) {
  std::vector<Area> areas;
  auto find = [&](const std::string& name) -> Area* {
    for (Area& a : areas)
      if (a.name == name) return &a;
    return nullptr;
  };
  for (const std::string& name : listed)
    if (!find(name)) areas.push_back({name, 0});
  for (const model::Line& l : lines) {
    Area* a = find(l.name);
    // The first name of an empty list is always taken.
    if (!a && (!list_given || l.count == 0 || areas.empty())) {
      areas.push_back({l.name, 0});
      a = &areas.back();
    }
    if (a) a->sum = model::wrap(ed, a->sum + l.count);
  }
  return areas;
}

inline long long parse_int(const std::string& s, std::size_t& i) {
  bool minus = i < s.size() && s[i] == '-';
  if (minus) ++i;
  std::size_t start = i;
  long long v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
  harness::expect(i > start, "a report count has digits");
  return minus ? -v : v;
}

inline void check_report(model::Edition ed, const model::Options& opt, const std::string& report,
                         const std::vector<Area>& areas) {
  std::vector<std::string> rows;
  std::size_t from = 0;
  while (from < report.size()) {
    std::size_t nl = report.find('\n', from);
    harness::expect(nl != std::string::npos, "every report line ends with a newline");
    rows.push_back(report.substr(from, nl - from));
    from = nl + 1;
  }
  std::size_t area_rows = rows.size();
  if (opt.show_total) {
    harness::expect(rows.size() >= 2 && rows[rows.size() - 2].empty(), "an empty line before the total");
    area_rows -= 2;
  }
  harness::expect(area_rows == areas.size(), "one report line per distinct area");
  std::size_t longest = 0;
  for (const Area& a : areas) longest = std::max(longest, a.name.size());
  std::int64_t sum = 0;
  for (std::size_t k = 0; k < area_rows; ++k) {
    const std::string& row = rows[k];
    std::size_t i = 0;
    long long count;
    if (opt.counts_first) {
      while (i < row.size() && row[i] == ' ') ++i;
      count = parse_int(row, i);
      harness::expect(i == 9 || (i > 9 && row[0] != ' '), "the count right-aligned in nine columns or more");
      harness::expect(i < row.size() && row[i] == ' ', "a blank behind the count field");
      harness::expect_eq("area name, in first-seen order", areas[k].name, row.substr(i + 1));
    } else {
      std::size_t blank = row.rfind(' ');
      harness::expect(blank != std::string::npos, "a blank before the count");
      harness::expect_eq("area name padded with dots, in first-seen order",
                         areas[k].name + std::string(longest + 2 - areas[k].name.size(), '.'),
                         row.substr(0, blank));
      i = blank + 1;
      count = parse_int(row, i);
      harness::expect(i == row.size(), "nothing behind the count");
    }
    harness::expect(count == areas[k].sum, "an area's count is the sum of its lines");
    sum = model::wrap(ed, sum + count);
  }
  if (opt.show_total) {
    harness::expect_eq("the total line",
                       "Total " + std::to_string(sum) + " messages in " +
                           std::to_string(model::wrap(ed, static_cast<std::int64_t>(area_rows))) + " areas",
                       rows.back());
  }
}

}  // namespace properties

#endif  // MTALLY_FUZZ_PROPERTIES_H_
