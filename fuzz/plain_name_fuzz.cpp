// File names handhelds send (GBK): only a plain name finds a file, and only one directly in the folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "gateway/core/menu/plain_name.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The folder asked, with a file, a sub-folder holding a file, and a file beside the folder.
struct Folders {
  testsupport::TempFolder root{"plain_name_fuzz"};
  fs::path folder = root.path() / "menu";
  Folders() {
    fs::create_directories(folder / "sub");
    for (const fs::path& file :
         {folder / "dish.txt", folder / "sub" / "inner.txt", root.path() / "outer.txt"})
      std::ofstream(file) << "x";
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folders folders;
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const auto found = gateway::PlainFileIn(folders.folder, name);
  if (found && (found->parent_path() != folders.folder || !gateway::IsPlainName(shared::GbkToUtf8(name)) ||
                !fs::is_regular_file(*found))) {
    __builtin_trap();
  }
  return 0;
}
