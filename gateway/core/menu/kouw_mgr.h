// Customer requirements (ways of cooking, tastes) with their group heads, from txt/客户要求表.TXT and
// txt/客户要求类别表.TXT.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/core/menu/object_list.h"

namespace gateway {

struct TKouw {
  int Number = 0;
  std::string Code;
  std::string Name;
  std::string GroupCode;
};

class TKouwList : public TObjectList<TKouw> {};

class TKouwMgr : public TKouwList {
 public:
  // Loads the tables at once.
  explicit TKouwMgr(std::filesystem::path txt_folder);

  // Clears, then loads. Never fails: the list holds whatever could be read.
  void LoadTables();
  void LoadTables(const std::vector<std::string>* requirements, const std::vector<std::string>* categories);
  // Ignoring case.
  int IndexOfCode(std::string_view code) const;
  std::string CodeOfName(std::string_view name) const;

 private:
  void LoadGrouped(const std::vector<std::string>& requirements, const std::vector<std::string>& categories);
  void AddUngrouped(const std::vector<std::string>& requirements);
  void LoadPlain(const std::vector<std::string>& requirements);

  std::filesystem::path txt_;
};

}  // namespace gateway
