// The line's figures in the Prometheus text exposition format, for scrapers.
#pragma once

#include <string>

#include "gateway/line_view.h"

namespace gateway::web {

// From the view's typed state: the line's figures, its machines' and its tags'.
std::string PrometheusText(const ViewSnapshot& view);

// A label value with backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text);

}  // namespace gateway::web
