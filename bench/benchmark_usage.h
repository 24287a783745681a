// --help and --version of the Google Benchmark programs: their own line, then Google Benchmark's options.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "shared/command_line.h"

namespace bench {

// The status to end with when the arguments ask for --help or --version, else nullopt. The program's name
// is its file's.
inline std::optional<int> AnswerHelpOrVersion(int argc, char** argv, std::string description) {
  const shared::ProgramUsage usage{
      .name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string(),
      .description = std::move(description),
      .arguments = {{"[--benchmark_filter=正则]", "只运行名字与正则相符的基准"},
                    {"[--benchmark_repetitions=N]", "每个基准运行 N 次"},
                    {"[--benchmark_format=console|json|csv]", "结果的格式"}},
      .notes = {"其余 --benchmark_* 选项照 Google Benchmark 的说明。"},
  };
  return shared::AnswerHelpOrVersion(argc, argv, usage);
}

}  // namespace bench
