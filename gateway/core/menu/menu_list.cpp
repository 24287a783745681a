/*
 * Turns the dish table into the menu list. LoadFromTable notes the state of the files, reads the
 * optional extension names, parses the table line by line, joins the names by PID ignoring case,
 * and adds the open-price dish last. ReloadIfChanged repeats this when the noted state no longer
 * matches, so callers can poll it cheaply.
 */
#include "gateway/core/menu/menu_list.h"

#include <stdexcept>

#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

namespace layout = shared::dish;

constexpr std::size_t kMinDishLine = 10;
constexpr std::size_t kMethodIdWidth = layout::kMethodIdBytes;

constexpr std::string_view kExtensionTable = "菜品表扩展.txt";

// Accepts exactly one digit; a blank or any other text means no flags. The result is 0 to 9, so it
// fits the lowest four bits.
int FlagDigit(std::string_view text) {
  return text.size() == 1 && text[0] >= '0' && text[0] <= '9' ? text[0] - '0' : 0;
}

void SetFlags(TProduct& dish, int flags) {
  dish.IsVarQty = flags & layout::kVariableQuantity;
  // A custom dish gets a variable price even when its own price bit is not set.
  dish.VariantPrice = flags & (layout::kVariablePrice | layout::kCustom);
  dish.MultiZuof = flags & layout::kSeveralMethods;
  dish.Custom = flags & layout::kCustom;
}

// 3-byte method ids joined by ","; a blank price list becomes one "," per id after the first.
void SetMethods(TProduct& dish, const std::string& ids) {
  // Whole ids only: one or two odd bytes at the end are dropped. "001002003" gives "001,002,003",
  // and a blank price list becomes ",,".
  std::size_t count = ids.size() / kMethodIdWidth;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) dish.ZuofID += ',';
    dish.ZuofID += ids.substr(i * kMethodIdWidth, kMethodIdWidth);
  }
  if (dish.ZuofPrice.empty() && count > 1) dish.ZuofPrice.assign(count - 1, ',');
}

std::string FoldCase(std::string_view text) {
  return shared::GbkLower(text);
}

}  // namespace

// Reads INI-like text. The first section of a name wins and a repeated one is ignored as a whole;
// lines before the first section or without "=" are skipped.
DishExtension ParseDishExtension(std::string_view bytes) {
  DishExtension names;
  DishNames* section = nullptr;
  bool first_section = false;
  bool have_eng = false, have_memo = false;
  for (const std::string& raw : platform::SplitLines(bytes)) {
    std::string_view line = shared::TrimBytes(raw);
    if (line.starts_with('[')) {
      auto close = line.find(']');
      // For "[0101]" the bracket is found at 5, so 4 bytes are the name. Without a closing bracket
      // the rest of the line is taken.
      std::string name =
          FoldCase(shared::TrimBytes(line.substr(1, close == line.npos ? line.npos : close - 1)));
      auto [it, inserted] = names.try_emplace(std::move(name));
      section = &it->second;
      first_section = inserted;
      have_eng = have_memo = false;
      continue;
    }
    auto eq = line.find('=');
    if (section == nullptr || !first_section || eq == line.npos) continue;
    std::string key = FoldCase(shared::TrimBytes(line.substr(0, eq)));
    std::string value(shared::TrimBytes(line.substr(eq + 1)));
    // The flag, not an empty value, marks the key as seen: "eng=" followed by "eng=Soup" stays
    // empty.
    if (key == "eng" && !have_eng) {
      section->eng = std::move(value);
      have_eng = true;
    } else if (key == "memo" && !have_memo) {
      section->memo = std::move(value);
      have_memo = true;
    }
  }
  return names;
}

std::optional<TProduct> ParseDishLine(std::string_view text) {
  if (text.size() < kMinDishLine) return std::nullopt;
  shared::TableLine line(text);
  TProduct dish;
  dish.GdsCode = line.Field(layout::kCode);
  dish.PID = line.Field(layout::kPid);
  // PID is the key for the extension names, so the dish code stands in for a blank one; a line
  // with neither is dropped.
  if (dish.PID.empty()) dish.PID = dish.GdsCode;
  if (dish.PID.empty()) return std::nullopt;
  dish.SetPrice(Currency::ParseOr(line.Field(layout::kPrice)));
  dish.Name1 = line.Field(layout::kName);
  // Differing unit columns are kept together as one text; equal ones give the unit once.
  dish.Units = line.Raw(layout::kUnit) != line.Raw(layout::kUnit2) ? line.Field(layout::kBothUnits)
                                                                   : line.Field(layout::kUnit);
  dish.Category = "09" + line.Field(layout::kCategory);
  dish.QCode = line.Field(layout::kQuickCode);
  SetFlags(dish, FlagDigit(line.Raw(layout::kFlags)));
  dish.ZuofPrice = line.Field(layout::kMethodPrices);
  // Has to follow the price assignment, since SetMethods fills in the price list only when it is
  // blank.
  SetMethods(dish, line.Field(layout::kMethodIds));
  return dish;
}

TProduct OpenPriceDish() {
  TProduct dish;
  dish.PID = dish.GdsCode = std::string(kOpenPricePid);
  dish.Name1 = Gbk("★");
  dish.VariantPrice = true;
  dish.Custom = true;
  return dish;
}

TProduct SetMealDish(std::string_view code, std::string_view name) {
  TProduct dish;
  dish.PID = dish.GdsCode = std::string(code);
  dish.Name1 = std::string(name);
  dish.VariantPrice = true;
  dish.IsSet = true;
  return dish;
}

// stamp_ is built from txt_, so txt_ has to be declared before it in the class.
TMenuList::TMenuList(std::filesystem::path txt_folder)
    : txt_(std::move(txt_folder)),
      stamp_(txt_, {std::string(layout::kTableFile), std::string(kExtensionTable)}) {
  LoadFromTable();
}

// The key's length selects the search: one shorter than the open-price PID is taken as a dish
// code, others go to the base class.
int TMenuList::FindProduct(std::string_view key) const {
  return key.size() < kOpenPricePid.size() ? IndexOfGdsCode(key) : TProductList::FindProduct(key);
}

void TMenuList::LoadFromTable() {
  // Noted before reading, so a change made while the table is being read still shows as a change
  // at the next look.
  stamp_.Note();
  auto path = platform::FindNoCase(txt_, layout::kTableFile);
  if (!path) {
    std::error_code ec;
    std::filesystem::create_directories(txt_, ec);
    // A missing table is created empty and the load goes on, leaving just the open-price dish. If
    // it cannot be created, the read below fails and throws.
    path = txt_ / layout::kTableFile;
    platform::WriteFileAtomic(*path, "");
  }
  auto bytes = platform::ReadWholeFile(*path, shared::kMaxTableBytes);
  if (!bytes) {
    stamp_.Forget();  // the next look tries again
    throw std::runtime_error(Gbk("无法读取 ") + shared::Utf8ToGbk(path->string()));
  }
  DishExtension names;
  if (auto ext = platform::FindNoCase(txt_, kExtensionTable)) {
    // The extension is optional: without it the dishes load with no Name2 and Name3 from here.
    if (auto ext_bytes = platform::ReadWholeFile(*ext, shared::kMaxTableBytes))
      names = ParseDishExtension(*ext_bytes);
  }
  for (const std::string& text : platform::SplitLines(*bytes)) {
    auto dish = ParseDishLine(text);
    if (!dish) continue;
    // The parser stored its section names folded, so the PID has to be folded the same way to
    // match.
    if (auto it = names.find(FoldCase(dish->PID)); it != names.end()) {
      dish->Name2 = it->second.eng;
      dish->Name3 = it->second.memo;
    }
    Add(std::make_unique<TProduct>(std::move(*dish)));
  }
  Add(std::make_unique<TProduct>(OpenPriceDish()));
}

// Clearing first destroys the old dishes, so no reference to them may be held across this call. If
// the read throws, the list stays empty.
void TMenuList::Reload() {
  Clear();
  LoadFromTable();
}

bool TMenuList::ReloadIfChanged() {
  if (!stamp_.Changed()) return false;
  Reload();
  return true;
}

}  // namespace gateway
