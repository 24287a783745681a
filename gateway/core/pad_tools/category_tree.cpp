/*
 * Turns a flat category list into a tree and flattens it again for saving. Build finds each parent
 * from the codes near the last added node, PreOrder walks the result with its own stack, and
 * MenuCategoryLines writes that walk as fixed-width lines. Nodes own their children and point back
 * to the parent, so Build invalidates earlier pointers to nodes below the root.
 */
#include "gateway/core/pad_tools/category_tree.h"

#include <algorithm>

#include "gateway/core/menu/category_list.h"
#include "gateway/core/request_path/text_helpers.h"

namespace gateway {

namespace {

CategoryNode& AddUnder(CategoryNode& parent, const TCategory& category) {
  auto node = std::make_unique<CategoryNode>();
  node->caption = category.Name;
  node->code = category.Code;
  node->parent_code = category.ParentCode;
  // The back pointer stays valid while siblings are added: a growing vector moves the unique_ptrs,
  // not the nodes they own.
  node->parent = &parent;
  parent.children.push_back(std::move(node));
  return *parent.children.back();
}

// Position of `node` among its parent's children.
std::size_t SiblingIndex(const CategoryNode& node) {
  const auto& siblings = node.parent->children;
  return static_cast<std::size_t>(
      std::find_if(siblings.begin(), siblings.end(), [&](const auto& p) { return p.get() == &node; }) -
      siblings.begin());
}

}  // namespace

CategoryTree::CategoryTree(std::string root_caption) : root_(std::make_unique<CategoryNode>()) {
  root_->caption = std::move(root_caption);
}

void CategoryTree::Build(const TCategoryList& list) {
  root_->children.clear();
  root_->caption = Gbk("菜品类别");
  CategoryNode* root = root_.get();
  CategoryNode* current = root;
  CategoryNode* last = nullptr;
  for (int i = 0; i < list.Count(); ++i) {
    const TCategory& category = list.Items(i);
    const bool top_level = category.ParentCode.empty() || category.ParentCode == category.Code;
    CategoryNode* target = nullptr;
    // The search tries the last parent used, then the last node, then that node's ancestors. Codes
    // 01, 0101 and 0102 (both under 01), then a parentless 02: 0101 goes under the last node 01,
    // 0102 matches current 01, and 02 matches nothing and falls to the root.
    if (current == root ? top_level : current->code == category.ParentCode) {
      target = current;
    } else if (last != nullptr && last->code == category.ParentCode) {
      target = last;
    } else {
      for (CategoryNode* up = last ? last->parent : nullptr; up != nullptr && up != root; up = up->parent) {
        if (up->code == category.ParentCode) {
          target = up;
          break;
        }
      }
      // The root takes the top level, and every category whose parent has no place: building goes on.
      if (target == nullptr) target = root;
    }
    current = target;
    last = &AddUnder(*target, category);
  }
}

std::vector<const CategoryNode*> CategoryTree::PreOrder() const {
  std::vector<const CategoryNode*> out;
  std::vector<const CategoryNode*> stack;
  // Pushed in reverse, so the first child is popped first and siblings keep their order.
  for (auto it = root_->children.rbegin(); it != root_->children.rend(); ++it) stack.push_back(it->get());
  while (!stack.empty()) {
    const CategoryNode* node = stack.back();
    stack.pop_back();
    out.push_back(node);
    for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) stack.push_back(it->get());
  }
  return out;
}

bool CategoryTree::MoveUp(CategoryNode& node) {
  // The root has no parent, and SiblingIndex would dereference it.
  if (node.parent == nullptr) return false;
  const std::size_t at = SiblingIndex(node);
  if (at == 0) return false;
  // Swapping the owning pointers moves the whole subtree along with the node.
  std::swap(node.parent->children[at], node.parent->children[at - 1]);
  return true;
}

bool CategoryTree::MoveDown(CategoryNode& node) {
  if (node.parent == nullptr) return false;
  const std::size_t at = SiblingIndex(node);
  if (at + 1 >= node.parent->children.size()) return false;
  std::swap(node.parent->children[at], node.parent->children[at + 1]);
  return true;
}

std::vector<std::string> CategoryTree::MenuCategoryLines() const {
  std::vector<std::string> lines;
  for (const CategoryNode* node : PreOrder())
    lines.push_back(PadRight(node->code, 4) + PadRight(node->caption, 10) + PadRight(node->parent_code, 4));
  return lines;
}

}  // namespace gateway
