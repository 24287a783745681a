// Local time as the programs write it in logs, file names and request lines.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace shared {

std::tm LocalTime(std::time_t t);
std::tm LocalTime(std::chrono::system_clock::time_point t = std::chrono::system_clock::now());
// `pattern` in strftime's terms, plus "%f" for the milliseconds (three digits).
std::string FormatLocalTime(const std::string& pattern,
                            std::chrono::system_clock::time_point t = std::chrono::system_clock::now());
std::string FormatLocalTime(const std::string& pattern, std::time_t t);
// A broken-down time already in local time (no "%f").
std::string FormatLocalTime(const std::string& pattern, const std::tm& local);

}  // namespace shared
