// The set-meal file CaipPic/Wiz.dat on arbitrary bytes: load, list, show every set meal and edit one;
// a file that loads is written back and loads again.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "gateway/core/menu/menu_list.h"
#include "gateway/core/pad_tools/wizard_document.h"
#include "platform/files.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path& Folder() {
  static const testsupport::TempFolder folder("wizard_document_fuzz");
  return folder.path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gateway::TMenuList menu(Folder() / "txt");
  const fs::path file = Folder() / "Wiz.dat";
  platform::WriteFileAtomic(file, std::string_view(reinterpret_cast<const char*>(data), size),
                            platform::Durability::kTransient);
  gateway::WizardDocument doc(file);
  if (!doc.Load(nullptr)) return 0;
  const auto meals = doc.SetMeals();
  for (int i = 0; i < static_cast<int>(meals.size()); ++i) {
    doc.SelectSetMeal(i);
    shared::Currency total;
    const auto rows = doc.ShowSetMeal(menu, &total);
    if (!rows.empty()) {
      doc.SetQuantity(0, "2");
      doc.SetDefault(static_cast<int>(rows.size()) - 1, true);
      doc.RemoveDish(rows[0].code);
    }
  }
  doc.AddSetMeal("x");
  doc.AddDish("00001", "0901", "g");
  gateway::WizardDocument again(file);
  if (!again.Load(nullptr)) __builtin_trap();
  return 0;
}
