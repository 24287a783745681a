// A small, realistic restaurant written as the back office's table files (GBK, fixed byte columns, CR LF).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace demo_data {

// Writes every table into `folder` (created when missing). False with `error` set when a file cannot be
// written.
bool WriteDemoRestaurant(const std::filesystem::path& folder, std::string* error = nullptr);

// The file names written (UTF-8, as on disk).
std::vector<std::string> DemoTableFiles();

}  // namespace demo_data
