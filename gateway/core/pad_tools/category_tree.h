// The dish categories laid out as a tree, as the pad tools show them: the dish chooser's category combo and
// a menu's own category tree, which is saved to txt/类别菜谱<menu id>.TXT.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace gateway {

class TCategoryList;

struct CategoryNode {
  std::string caption;  // GBK
  std::string code;
  std::string parent_code;
  CategoryNode* parent = nullptr;
  std::vector<std::unique_ptr<CategoryNode>> children;
};

class CategoryTree {
 public:
  // A tree holding only the root.
  explicit CategoryTree(std::string root_caption);

  // BuildCategoryTree: the root "菜品类别" and one node per category, in list order. The list is expected to
  // name every parent before its children; a category whose parent cannot be placed goes under the root.
  void Build(const TCategoryList& list);

  const CategoryNode& Root() const { return *root_; }
  CategoryNode& Root() { return *root_; }
  // Every node except the root, each before its children, siblings in their order.
  std::vector<const CategoryNode*> PreOrder() const;

  // Among its siblings only; the parent and the codes stay. False when there is no sibling on that side.
  static bool MoveUp(CategoryNode& node);
  static bool MoveDown(CategoryNode& node);

  // Lines of a menu's category file: Code(4) + caption(10) + ParentCode(4), GBK, in PreOrder.
  std::vector<std::string> MenuCategoryLines() const;

 private:
  std::unique_ptr<CategoryNode> root_;
};

}  // namespace gateway
