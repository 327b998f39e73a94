/*
 * Turns each figure into a Markdown table row, prints it, and appends it to the report file,
 * counting the figures that missed their target. Free helpers format numbers, durations and baud
 * rates and pick "--name=value" arguments.
 */
#include "figure_report.h"

#include <cstdio>
#include <fstream>
#include <iostream>

void FigureReport::Add(const Figure& figure) {
  if (!figure.met) ++misses_;
  const std::string row = "| " + figure.number + " | " + figure.what + " | " + figure.measured +
                          " | " + figure.reference + " | " + FormatNumber(figure.ratio, 3) + " | " +
                          figure.target + " | " + (figure.met ? "yes" : "**no**") + " |";
  std::cout << row << std::endl;
  // The file is reopened in append mode for each row, so rows already in it stay.
  if (!path_.empty()) std::ofstream(path_, std::ios::app) << row << '\n';
}

std::string FormatNumber(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string FormatMicroseconds(double microseconds) {
  // At 37,610 us this gives "37.61 ms", at 1,500 us "1.500 ms" and at 812 us "812.0 us".
  if (microseconds >= 10'000) return FormatNumber(microseconds / 1000, 2) + " ms";
  if (microseconds >= 1000) return FormatNumber(microseconds / 1000, 3) + " ms";
  return FormatNumber(microseconds, 1) + " us";
}

std::string FormatBaud(std::uint32_t baud) {
  char text[32];
  // With 115200, the quotient 115 and the zero-padded remainder 200 give "115,200 baud".
  std::snprintf(text, sizeof text, "%u,%03u baud", baud / 1000, baud % 1000);
  return text;
}

std::string ArgumentValue(int argc, char** argv, const std::string& name, const std::string& fallback) {
  const std::string prefix = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // A match at position 0 means the argument starts with the prefix; the first such argument
    // wins.
    if (argument.rfind(prefix, 0) == 0) return argument.substr(prefix.size());
  }
  return fallback;
}
