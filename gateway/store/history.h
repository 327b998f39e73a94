// Reading a tag's history back, one way for the web view's /api/history and
// `torva history`: the time range asked for, and each reading as JSON and CSV.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "gateway/store/store.h"

namespace gateway {

// Readings one answer carries at most: a day of one tag read every half second.
constexpr std::size_t kMostHistoryPoints = 172'800;
constexpr auto kDefaultHistorySpan = std::chrono::hours(1);

// "2026-12-11T08:32:26.123Z", as the gateway writes times (the seconds, the
// fraction and the Z may be left out; UTC always), or a date "2026-12-11".
std::optional<SystemClock::time_point> ReadIsoUtc(std::string_view text);

struct HistoryRange {
  SystemClock::time_point from;
  SystemClock::time_point to;
};

// From and to as given (empty: to now, from an hour before to); nullopt, with
// the reason, for a time that cannot be read or a range that ends before it begins.
std::optional<HistoryRange> ReadHistoryRange(const std::string& from, const std::string& to, std::string* error);

// [ts, value] for a value, [ts, null, error] for an error.
nlohmann::json HistoryPointJson(const HistoryPoint& point);
// "ts,value,error" then a line a reading.
std::string HistoryCsv(const std::vector<HistoryPoint>& points);

}  // namespace gateway
