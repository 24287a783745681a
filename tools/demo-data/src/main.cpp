// demo-data FOLDER: writes the demo restaurant's tables into FOLDER.
#include <iostream>

#include "demo_data/demo_data.h"
#include "shared/command_line.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = "demo-data",
    .description = "写出一家约四十道菜的演示餐厅的表文件（GBK，定宽列，CR LF）",
    .arguments = {{"<目录>", "写入表文件的目录"}},
    .notes = {},
};

}  // namespace

int main(int argc, char** argv) {
  // Comes before the count check because "demo-data --help" also has exactly one argument and
  // would otherwise be taken as a folder name.
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  if (argc != 2) {
    std::cerr << shared::HelpText(kUsage);
    return shared::kBadCommandLine;
  }
  std::string error;
  if (!demo_data::WriteDemoRestaurant(argv[1], &error)) {
    std::cerr << "demo-data: " << error << "\n";
    return 1;
  }
  // Reached only after a successful write, so standard output carries nothing but table paths and
  // errors go to standard error.
  for (const std::string& name : demo_data::DemoTableFiles()) std::cout << argv[1] << "/" << name << "\n";
  return 0;
}
