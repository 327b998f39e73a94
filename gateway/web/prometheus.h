// The line's figures in the Prometheus text exposition format, for scrapers.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace gateway::web {

// From the view's documents: the line, its machines, tags and metrics.
std::string PrometheusText(const nlohmann::json& line, const nlohmann::json& machines, const nlohmann::json& tags,
                           const nlohmann::json& metrics);

// A label value with backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text);

}  // namespace gateway::web
