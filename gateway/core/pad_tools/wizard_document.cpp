/*
 * Holds the set meals as a pugixml tree and writes the whole file again after each edit. Load
 * parses the file or builds an empty tree and sets usable_, without which edits and Save return
 * false. current_ counts row elements only, and shown_ keeps node handles from the last
 * ShowSetMeal, so that call has to come before SetQuantity or SetDefault. Adding or removing nodes
 * clears shown_, since the handles would no longer match the rows. An edit changes the tree before
 * it saves, so after a failed save the tree holds the change and the file does not.
 */
#include "gateway/core/pad_tools/wizard_document.h"

#include "gateway/core/menu/category_list.h"
#include "gateway/core/menu/menu_list.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

namespace fs = std::filesystem;

// parse_default drops the XML declaration; it has to be kept as a node so that saving writes it
// back with the encoding name it had.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration;

// pugixml hands over its output in chunks, so each call appends.
struct StringWriter final : pugi::xml_writer {
  std::string text;
  void write(const void* data, std::size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

bool Named(pugi::xml_node node, const char* name) {
  return node.type() == pugi::node_element && std::string_view(node.name()) == name;
}

// An existing attribute is overwritten rather than added a second time. The value is copied into a
// string because set_value needs a terminating zero, which a string_view does not promise.
void SetAttr(pugi::xml_node node, const char* name, std::string_view value) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) attr = node.append_attribute(name);
  attr.set_value(std::string(value).c_str());
}

}  // namespace

WizardDocument::WizardDocument(fs::path file) : file_(std::move(file)) {}

bool WizardDocument::Load(std::string* error) {
  doc_.reset();
  // The handles point into the tree just reset, so they must go with it. usable_ turns true again
  // only at the end, which leaves a failed load unusable.
  shown_.clear();
  current_ = -1;
  usable_ = false;
  std::error_code ec;
  if (fs::exists(file_, ec)) {
    auto bytes = platform::ReadWholeFile(file_, kMaxFileBytes);
    if (!bytes) {
      if (error) *error = "无法读取 " + file_.string();
      return false;
    }
    const std::string text = Utf16ToAnsi(*bytes);
    // UTF-8 is pugixml's own in-memory encoding, so naming it switches conversion off and the GBK
    // bytes pass through unchanged. The second byte of a GBK character is at least 0x40 and cannot
    // be mistaken for <, & or a quote.
    const pugi::xml_parse_result result =
        doc_.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
    if (!result || !doc_.document_element()) {
      // The offset counts bytes of the converted text, not of the UTF-16 file.
      if (error)
        *error = result ? "没有根元素" : "不是有效的 XML（第 " + std::to_string(result.offset) + " 字节）";
      doc_.reset();
      return false;
    }
  } else {
    // Built in memory only; the file appears with the first edit that saves.
    pugi::xml_node declaration = doc_.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("GBK");
    doc_.append_child("pivorad").append_child("data");
  }
  usable_ = true;
  ResetCurrent();
  return true;
}

// Null when the root or its data element is missing. pugixml lets a null node be iterated as if it
// were empty, so readers need no check of their own.
pugi::xml_node WizardDocument::Data() const {
  return doc_.document_element().child("data");
}

// The place in the returned list and `position` differ when data holds other elements: for
// children other, row, row the list indexes are 0 and 1, the positions 2 and 3.
std::vector<SetMealRow> WizardDocument::SetMeals() const {
  std::vector<SetMealRow> rows;
  int position = 0;
  for (pugi::xml_node child : Data().children()) {
    ++position;
    if (!Named(child, "row")) continue;
    rows.push_back({child.attribute("id").value(), child.attribute("name").value(),
                    child.attribute("rens").value(), position});
  }
  return rows;
}

void WizardDocument::ResetCurrent() {
  shown_.clear();
  current_ = SetMeals().empty() ? -1 : 0;
}

bool WizardDocument::SelectSetMeal(int list_row) {
  if (!usable_ || list_row < 0 || list_row >= static_cast<int>(SetMeals().size())) return false;
  shown_.clear();
  current_ = list_row;
  return true;
}

pugi::xml_node WizardDocument::CurrentRow() const {
  if (!usable_ || current_ < 0) return {};
  int index = 0;
  for (pugi::xml_node child : Data().children()) {
    // index++ runs only for row elements, because && stops at the first false operand. That keeps
    // the count in step with the list SetMeals returns.
    if (Named(child, "row") && index++ == current_) return child;
  }
  return {};
}

bool WizardDocument::AddSetMeal(std::string_view name) {
  if (!usable_ || name.empty()) return false;
  pugi::xml_node data = Data();
  if (!data) data = doc_.document_element().append_child("data");
  pugi::xml_node row = data.append_child("row");
  // The count of data's children right after adding: later set meals can repeat an id after deletes,
  // which the tablets accept.
  const auto count = std::distance(data.children().begin(), data.children().end());
  // With ids 1, 2, 3, deleting the second and adding one leaves three children again, so the new
  // row also gets id 3.
  SetAttr(row, "id", std::to_string(count));
  SetAttr(row, "name", name);
  SetAttr(row, "rens", "1");
  ResetCurrent();
  return Save();
}

bool WizardDocument::DeleteCurrent() {
  pugi::xml_node row = CurrentRow();
  if (!row) return false;
  Data().remove_child(row);
  ResetCurrent();
  return Save();
}

// Works on any list row, not just the current one. Only attributes change, so current_ and shown_
// remain valid.
bool WizardDocument::EditSetMeal(int list_row, std::string_view name, std::string_view rens) {
  if (!usable_ || list_row < 0) return false;
  int index = 0;
  for (pugi::xml_node child : Data().children()) {
    if (!Named(child, "row") || index++ != list_row) continue;
    SetAttr(child, "name", name);
    SetAttr(child, "rens", rens);
    return Save();
  }
  return false;
}

bool WizardDocument::AddDish(std::string_view dish_code, std::string_view group_code,
                             std::string_view group_name) {
  pugi::xml_node row = CurrentRow();
  if (!row || dish_code.empty()) return false;
  pugi::xml_node group;
  // The first group with this code takes the dish. A dish already in it is not looked for, so
  // adding it twice makes two gds elements.
  for (pugi::xml_node cate : row.children()) {
    if (Named(cate, "cate") && cate.attribute("f1").value() == group_code) {
      group = cate;
      break;
    }
  }
  if (!group) {
    group = row.append_child("cate");
    SetAttr(group, "f1", group_code);
    SetAttr(group, "f2", group_name);
    SetAttr(group, "f3", "0");
  }
  pugi::xml_node dish = group.append_child("gds");
  SetAttr(dish, "f1", dish_code);
  SetAttr(dish, "f2", "1");
  SetAttr(dish, "f3", "0");
  // A new dish can shift later rows: with groups of 2 and 3 dishes, one added to the first becomes
  // row 2 and the old row 2 becomes row 3.
  shown_.clear();
  return Save();
}

bool WizardDocument::RemoveDish(std::string_view dish_code) {
  pugi::xml_node row = CurrentRow();
  if (!row) return false;
  for (pugi::xml_node cate : row.children()) {
    if (!Named(cate, "cate")) continue;
    for (pugi::xml_node dish = cate.first_child(); dish;) {
      // Fetched before the removal, since a removed node is destroyed and can no longer lead to
      // its sibling.
      pugi::xml_node next = dish.next_sibling();
      if (Named(dish, "gds") && dish.attribute("f1").value() == dish_code) cate.remove_child(dish);
      dish = next;
    }
  }
  shown_.clear();
  return Save();
}

pugi::xml_node WizardDocument::ShownDish(int dish_row) const {
  if (!usable_ || dish_row < 0 || dish_row >= static_cast<int>(shown_.size())) return {};
  return shown_[static_cast<std::size_t>(dish_row)];
}

bool WizardDocument::SetQuantity(int dish_row, std::string_view quantity) {
  pugi::xml_node dish = ShownDish(dish_row);
  if (!dish) return false;
  SetAttr(dish, "f2", quantity);
  return Save();
}

bool WizardDocument::SetDefault(int dish_row, bool is_default) {
  pugi::xml_node dish = ShownDish(dish_row);
  if (!dish) return false;
  SetAttr(dish, "f3", is_default ? "1" : "0");
  return Save();
}

// Each gds adds one entry to rows and one to shown_ in the same step, so a row's index finds its
// node later. The total takes in only default dishes found in the menu: a price of 12.50 with
// quantity 2 adds 25.00.
std::vector<WizardDishRow> WizardDocument::ShowSetMeal(const TMenuList& menu, shared::Currency* total) {
  std::vector<WizardDishRow> rows;
  shown_.clear();
  shared::Currency sum;
  int group_index = 0;
  for (pugi::xml_node cate : CurrentRow().children()) {
    if (!Named(cate, "cate")) continue;
    for (pugi::xml_node dish : cate.children()) {
      if (!Named(dish, "gds")) continue;
      WizardDishRow row;
      row.group = group_index;
      row.group_name = cate.attribute("f2").value();
      row.code = dish.attribute("f1").value();
      row.quantity = dish.attribute("f2").value();
      row.is_default = std::string_view(dish.attribute("f3").value()) == "1";
      const int found = menu.FindProduct(row.code);
      if (found >= 0) {
        const TProduct& product = menu.Items(found);
        row.name = product.Name1;
        row.price = product.Price().ToString();
        row.unit = product.Units;
        if (row.is_default) {
          auto line = product.Price().Times(shared::IntOr(row.quantity, 0));
          // If the product or the new sum has no value, the total stays as it was and the dish is
          // still listed.
          if (line) sum = sum.Plus(*line).value_or(sum);
        }
      } else {
        row.name = Gbk("[已删除]");
      }
      rows.push_back(std::move(row));
      shown_.push_back(dish);
    }
    // Counted for a group without dishes too, so `group` remains the index of the cate element.
    ++group_index;
  }
  if (total) *total = sum;
  return rows;
}

std::string WizardDocument::Text() const {
  StringWriter writer;
  doc_.save(writer, "   ", pugi::format_default, pugi::encoding_utf8);
  return writer.text;
}

bool WizardDocument::Save() const {
  if (!usable_) return false;
  std::error_code ec;
  // ec keeps this call from throwing; the result returned is that of the write below.
  fs::create_directories(file_.parent_path(), ec);
  return platform::WriteFileAtomic(file_, AnsiToUtf16(Text()));
}

// Goes up one level at most: a category 0102 whose parent is 01 gives 01 at level 1 and 0102 at
// any other level. Code and name fit the group arguments of AddDish.
std::string DishGroup(const TProduct& dish, int cate_level, const TCategoryList& categories,
                      std::string* name) {
  std::string group = dish.Category;
  if (cate_level == 1) {
    // Filed by the first level: the category's parent in the standard list, when it has one.
    const int at = categories.Find(dish.Category);
    if (at >= 0 && !categories.Items(at).ParentCode.empty()) group = categories.Items(at).ParentCode;
  }
  if (name) {
    const int at = categories.Find(group);
    *name = at >= 0 ? categories.Items(at).Name : group;
  }
  return group;
}

}  // namespace gateway
