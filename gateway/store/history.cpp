/*
 * Parses the times and ranges a history request gives, and renders stored readings as JSON arrays
 * or CSV lines.
 */
#include "gateway/store/history.h"

#include <cstdio>

#include "gateway/render/documents.h"
#include "helpers/line_text.h"

namespace gateway {

// Reads the date, then an optional "Thh:mm", then optional ":ss.fff", with each %n recording how
// far sscanf got. A "T" with hours but no minutes fails, and text left over after the last part
// fails too.
std::optional<SystemClock::time_point> ReadIsoUtc(std::string_view text) {
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, consumed = 0;
  double second = 0;
  // sscanf needs a terminated string, which a string_view need not be.
  const std::string copy(text);
  const int fields = std::sscanf(copy.c_str(), "%4d-%2d-%2d%n", &year, &month, &day, &consumed);
  if (fields != 3) return std::nullopt;
  if (static_cast<std::size_t>(consumed) < copy.size()) {
    int more = 0;
    if (std::sscanf(copy.c_str() + consumed, "T%2d:%2d%n", &hour, &minute, &more) != 2) return std::nullopt;
    consumed += more;
    if (static_cast<std::size_t>(consumed) < copy.size()) {
      if (std::sscanf(copy.c_str() + consumed, ":%lf%n", &second, &more) != 1) return std::nullopt;
      consumed += more;
    }
  }
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // date.ok() rejects a day the month lacks, such as February 30; seconds below 61 admit a leap
  // second.
  if (static_cast<std::size_t>(consumed) != copy.size() || !date.ok() || hour > 23 || minute > 59 || second < 0 ||
      second >= 61) {
    return std::nullopt;
  }
  const auto at = std::chrono::sys_days(date) + std::chrono::hours(hour) + std::chrono::minutes(minute) +
                  std::chrono::microseconds(static_cast<std::int64_t>(second * 1e6 + 0.5));
  return std::chrono::time_point_cast<SystemClock::duration>(at);
}

std::optional<HistoryRange> ReadHistoryRange(const std::string& from, const std::string& to, std::string* error) {
  HistoryRange range;
  // Sets the reason in *error and returns false on a time it cannot read, so error must not be
  // null.
  auto read = [error](const std::string& text, const char* name, SystemClock::time_point& into) {
    const std::optional<SystemClock::time_point> at = ReadIsoUtc(text);
    if (!at) *error = std::string(name) + " \"" + text + "\" is no time such as 2026-12-11T08:32:26Z";
    if (at) into = *at;
    return at.has_value();
  };
  // to is read first because an empty from defaults to kDefaultHistorySpan before it; an empty to
  // means now.
  range.to = SystemClock::now();
  if (!to.empty() && !read(to, "to", range.to)) return std::nullopt;
  range.from = range.to - kDefaultHistorySpan;
  if (!from.empty() && !read(from, "from", range.from)) return std::nullopt;
  // Equal ends pass and give a range of zero length.
  if (range.to < range.from) {
    *error = "the range ends before it begins";
    return std::nullopt;
  }
  return range;
}

nlohmann::json HistoryPointJson(const HistoryPoint& point) {
  const std::string ts = helpers::IsoUtc(point.at);
  if (point.value) return nlohmann::json::array({ts, NumberJson(*point.value)});
  return nlohmann::json::array({ts, nullptr, point.error});
}

std::string HistoryCsv(const std::vector<HistoryPoint>& points) {
  std::string csv = "ts,value,error\n";
  for (const HistoryPoint& point : points) {
    // A reading with a value leaves error empty, one without leaves the value column empty, and
    // the error text is written as it is.
    csv += helpers::IsoUtc(point.at) + ',' + (point.value ? NumberJson(*point.value).dump() : "") + ',' + point.error + '\n';
  }
  return csv;
}

}  // namespace gateway
