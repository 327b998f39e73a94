// The web view's own page (HTML, CSS, JavaScript), built into the program:
// nothing is read from disk or fetched from anywhere when it is served.
#pragma once

#include <string_view>
#include <vector>

namespace gateway::web {

struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  std::string_view bytes;
};

const std::vector<EmbeddedFile>& EmbeddedFiles();

}  // namespace gateway::web
