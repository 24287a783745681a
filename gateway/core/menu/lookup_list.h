// Base of the small lookup catalogues read from the exchange folder's tables: floors, categories, return
// reasons, rooms, extra units and set meals.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/core/menu/object_list.h"
#include "shared/table_file.h"

namespace gateway {

template <class R>
class LookupList : public TObjectList<R> {
 public:
  explicit LookupList(std::filesystem::path txt_folder) : txt_(std::move(txt_folder)) {}

  // Clear + load. Loaders never fail: missing or unreadable tables leave what could be read.
  void Reload() {
    this->Clear();
    Load();
  }
  const std::filesystem::path& TxtFolder() const { return txt_; }

 protected:
  virtual void Load() = 0;

  // Every line of `table` becomes one record.
  void LoadLines(std::string_view table) {
    if (auto lines = shared::ReadTable(txt_, table)) LoadLines(*lines);
  }
  void LoadLines(const std::vector<std::string>& lines) {
    for (const std::string& text : lines)
      this->Add(std::make_unique<R>(R::FromLine(shared::TableLine(text))));
  }

  std::filesystem::path txt_;
};

// Lookup lists whose records carry a `Code`: Find compares it exactly, first match.
template <class R>
class CodeList : public LookupList<R> {
 public:
  using LookupList<R>::LookupList;

  int Find(std::string_view code) const override {
    for (int i = 0; i < this->Count(); ++i) {
      if (this->Items(i).Code == code) return i;
    }
    return -1;
  }
};

}  // namespace gateway
