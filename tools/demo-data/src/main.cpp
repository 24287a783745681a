// demo-data FOLDER: writes the demo restaurant's tables into FOLDER.
#include <iostream>

#include "demo_data/demo_data.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: demo-data FOLDER\n";
    return 2;
  }
  std::string error;
  if (!demo_data::WriteDemoRestaurant(argv[1], &error)) {
    std::cerr << "demo-data: " << error << "\n";
    return 1;
  }
  for (const std::string& name : demo_data::DemoTableFiles()) std::cout << argv[1] << "/" << name << "\n";
  return 0;
}
