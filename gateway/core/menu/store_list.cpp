/*
 * Builds the set-meal records from two tables and completes the dish catalogue on the way. Load
 * parses the set lines, and a Pass then turns the content lines into records and afterwards marks
 * the set dishes. Marks has to come second: it gives a placeholder only to dishes whose PID has no
 * record yet. Both steps can add dishes to the menu, and the pass indexes them at once so that
 * later lines find them.
 */
#include "gateway/core/menu/store_list.h"

#include <unordered_map>
#include <unordered_set>

#include "gateway/core/menu/menu_list.h"
#include "gateway/core/request_path/text_helpers.h"

namespace gateway {

namespace {

constexpr std::string_view kSetTable = "菜品套餐表.TXT";
constexpr std::string_view kContentTable = "菜品套餐内容表.TXT";

// Set lines.
constexpr shared::Column kSetCode{1, 2};
constexpr shared::Column kSetName{3, 20};
constexpr shared::Column kSetKind{23, 2};

struct SetLine {
  std::string raw_code;  // compared untrimmed
  std::string code;
  std::string name;
  std::string kind;
};

std::vector<SetLine> ParseSetLines(const std::vector<std::string>& lines) {
  std::vector<SetLine> sets;
  sets.reserve(lines.size());
  for (const std::string& text : lines) {
    shared::TableLine line(text);
    sets.push_back(
        {std::string(line.Raw(kSetCode)), line.Field(kSetCode), line.Field(kSetName), line.Field(kSetKind)});
  }
  return sets;
}

// Kinds other than S, X and M only get IsSet and Category4; the remaining fields keep their
// values, as nothing is reset here. An S dish is put in stock whatever its own line said.
void MarkSetDish(TProduct& dish, const std::string& kind) {
  dish.IsSet = true;
  dish.Category4 = kind;
  if (kind == "S") dish.InStock = true;
  if (kind == "X") {
    dish.SetPrice(Currency{});
    dish.Custom = true;
  }
  if (kind == "M") dish.Custom = true;
}

}  // namespace

TStore TStore::FromLine(const shared::TableLine& line) {
  // Columns are given as 1-based start and width, so {3, 5} covers columns 3 to 7; column 30 goes
  // to no field. PID and Content start empty and are filled by the pass.
  return {std::string(line.Raw({1, 2})),
          line.Field({3, 5}),
          line.Field({8, 9}),
          line.Field({17, 9}),
          line.Field({26, 4}),
          line.Field({31, 2}),
          line.Field({33, 4}),
          {},
          {}};
}

// One load: the catalogue lookups of the pass go through hash indexes kept in step with the dishes it adds,
// so a large menu is not searched once per set line.
class TStoreList::Pass {
 public:
  // Twice the present count is reserved to leave room for the dishes the pass adds.
  Pass(TStoreList& list, TMenuList& menu) : list_(list), menu_(menu) {
    by_code_.reserve(static_cast<std::size_t>(menu_.Count()) * 2);
    by_pid_.reserve(static_cast<std::size_t>(menu_.Count()) * 2);
    for (int i = 0; i < menu_.Count(); ++i) Index(i);
  }

  void Contents(const std::vector<SetLine>& sets, const std::vector<std::string>& lines) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      TStore record = TStore::FromLine(shared::TableLine(lines[i]));
      // The unit is settled before grouping because Join copies it into Content.
      CompleteUnit(record);
      // The line index stands in for a blank group, so neighbouring blank-group lines, say 4 and
      // 5, become separate records "4" and "5".
      if (record.Group.empty()) record.Group = std::to_string(i);
      if (!started_ || record.SetCode != set_code_ || record.Group != group_) {
        started_ = true;
        set_code_ = record.SetCode;
        group_ = record.Group;
        current_ = StartRecord(sets, std::move(record));
      } else if (current_ != nullptr) {
        Join(*current_, record);
      }
      // Lines of a set that matches no set line are dropped rather than joined to another set's record.
    }
  }

  // A set line with neither a known dish nor a name is skipped, since no dish could be made from
  // it.
  void Marks(const std::vector<SetLine>& sets) {
    for (const SetLine& set : sets) {
      int index = FindSetDish(set);
      if (index >= 0) {
        TProduct& dish = menu_.Items(index);
        MarkSetDish(dish, set.kind);
        AddPlaceholder(set.raw_code, dish.PID);
      } else if (!set.name.empty()) {
        TProduct dish = SetMealDish(set.code, set.name);
        // The placeholder comes first because the next line moves the dish away, and its PID with
        // it.
        AddPlaceholder(set.raw_code, dish.PID);
        AddDish(std::move(dish));
      }
    }
  }

 private:
  // TMenuList::FindProduct through the indexes.
  int FindProduct(std::string_view key) const {
    // A key shorter than kOpenPricePid is taken as a dish code, one of that length or longer as a
    // PID.
    const auto& index = key.size() < kOpenPricePid.size() ? by_code_ : by_pid_;
    auto it = index.find(key);
    return it == index.end() ? -1 : it->second;
  }
  // The name search goes through the menu itself and runs only when the code is not found.
  int FindSetDish(const SetLine& set) const {
    int index = FindProduct(set.code);
    return index >= 0 ? index : menu_.IndexOfNamePrefix(set.name);
  }
  void Index(int i) {
    const TProduct& dish = menu_.Items(i);
    // emplace leaves an existing key alone, so among dishes sharing a code or PID the one indexed
    // first is found.
    by_code_.emplace(dish.GdsCode, i);
    by_pid_.emplace(dish.PID, i);
  }
  int AddDish(TProduct dish) {
    int index = menu_.Add(std::make_unique<TProduct>(std::move(dish)));
    // Indexing follows the move into the menu because the keys view the stored dish's strings;
    // views of the local parameter would dangle.
    Index(index);
    return index;
  }

  // The line's own unit wins, then the dish's unit, then "份".
  void CompleteUnit(TStore& record) const {
    if (!record.Unit.empty()) return;
    int index = FindProduct(record.DishCode);
    if (index >= 0) record.Unit = menu_.Items(index).Units;
    static const std::string kPortion = Gbk("份");
    if (record.Unit.empty()) record.Unit = kPortion;
  }

  TStore* AddRecord(TStore record) {
    // The PID is copied before the record is moved from.
    pids_.insert(record.PID);
    int index = list_.Add(std::make_unique<TStore>(std::move(record)));
    return &list_.Items(index);
  }

  // The record of a new set or choice group, with the set's dish; nullptr when no set line names it.
  TStore* StartRecord(const std::vector<SetLine>& sets, TStore record) {
    for (const SetLine& set : sets) {
      if (set.raw_code != record.SetCode) continue;
      int index = FindSetDish(set);
      // An unusable set line does not end the search: a later line with the same code may still
      // name the dish.
      if (index < 0 && set.name.empty()) continue;
      // A dish the table lacks is made under the trimmed set code, so later lookups by code find it.
      if (index < 0) index = AddDish(SetMealDish(set.code, set.name));
      record.PID = menu_.Items(index).PID;
      return AddRecord(std::move(record));
    }
    return nullptr;
  }

  static void AppendContent(std::string& content, const TStore& line) {
    content += line.DishCode + "," + line.Quantity + "," + line.Unit + ";";
  }
  // Content stays empty for a single line. The first join writes the record's own line, then the
  // new one: A01 and A02, one 份 each, give "A01,1,份;A02,1,份;".
  static void Join(TStore& last, const TStore& line) {
    if (last.Content.empty()) AppendContent(last.Content, last);
    AppendContent(last.Content, line);
    // This overwrites the first dish's quantity, so it must come after that quantity has gone into
    // Content.
    if (!last.ChoiceCount.empty()) last.Quantity = last.ChoiceCount;
  }

  void AddPlaceholder(const std::string& set_code, const std::string& pid) {
    // Several set lines leading to the same dish yield one placeholder, under the first line's set
    // code.
    if (pids_.contains(pid)) return;
    TStore record;
    record.SetCode = set_code;
    record.PID = pid;
    record.Quantity = "-1";
    AddRecord(std::move(record));
  }

  TStoreList& list_;
  TMenuList& menu_;
  // Keys view the dishes' own codes: dishes are held by pointer and the pass never changes a code.
  std::unordered_map<std::string_view, int> by_code_;
  std::unordered_map<std::string_view, int> by_pid_;
  std::unordered_set<std::string> pids_;
  bool started_ = false;
  std::string set_code_, group_;
  // Used only until the next StartRecord, the one step of Contents that adds records or replaces
  // this pointer.
  TStore* current_ = nullptr;
};

TStoreList::TStoreList(std::filesystem::path txt_folder, TMenuList& menu)
    : LookupList(std::move(txt_folder)),
      menu_(menu),
      stamp_(txt_, {std::string(kSetTable), std::string(kContentTable)}) {
  // Loading waits for the constructor body because Load() uses menu_ and stamp_.
  Reload();
}

void TStoreList::Load() {
  stamp_.Note();
  auto contents = shared::ReadTable(txt_, kContentTable);
  auto sets = shared::ReadTable(txt_, kSetTable);
  // If either table cannot be read, no record is added and no dish is marked.
  if (contents && sets) Load(*sets, *contents);
}

void TStoreList::Load(const std::vector<std::string>& set_lines,
                      const std::vector<std::string>& content_lines) {
  std::vector<SetLine> sets = ParseSetLines(set_lines);
  Pass pass(*this, menu_);
  pass.Contents(sets, content_lines);
  pass.Marks(sets);
}

std::string TStoreList::SetCodeOfPID(std::string_view pid) const {
  int index = IndexOfPID(pid);
  return index < 0 ? std::string() : Items(index).SetCode;
}

// A set with several groups has several records under one PID; the first is returned.
int TStoreList::IndexOfPID(std::string_view pid) const {
  for (int i = 0; i < Count(); ++i) {
    if (Items(i).PID == pid) return i;
  }
  return -1;
}

}  // namespace gateway
