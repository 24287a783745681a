// The gateway's owning list: the dish lists, the requirement list and the lookup lists derive from it.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gateway {

template <class T>
class TObjectList {
 public:
  using Compare = std::function<int(const T&, const T&)>;

  TObjectList() = default;
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;
  virtual ~TObjectList() { Clear(); }

  virtual int Add(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return Count() - 1;
  }
  // Frees the items from the last to the first.
  virtual void Clear() {
    while (!items_.empty()) items_.pop_back();
  }
  virtual void Delete(int index) {
    CheckIndex(index);
    items_.erase(items_.begin() + index);
  }
  virtual int IndexOf(const T* item) const {
    for (int i = 0; i < Count(); ++i) {
      if (items_[i].get() == item) return i;
    }
    return -1;
  }
  // Index of the item with the given key; lists with a code field override it.
  virtual int Find(std::string_view /*key*/) const { return -1; }
  virtual void Move(int from, int to) {
    CheckIndex(from);
    CheckIndex(to);
    auto item = std::move(items_[from]);
    items_.erase(items_.begin() + from);
    items_.insert(items_.begin() + to, std::move(item));
  }
  virtual void Exchange(int i, int j) {
    CheckIndex(i);
    CheckIndex(j);
    std::swap(items_[i], items_[j]);
  }

  int Count() const { return static_cast<int>(items_.size()); }
  T& Items(int index) const {
    CheckIndex(index);
    return *items_[index];
  }
  // `compare` answers <0, 0 or >0 like a three-way comparison.
  void Sort(const Compare& compare) {
    std::stable_sort(
        items_.begin(), items_.end(),
        [&](const std::unique_ptr<T>& a, const std::unique_ptr<T>& b) { return compare(*a, *b) < 0; });
  }

 protected:
  void CheckIndex(int index) const {
    if (index < 0 || index >= Count())
      throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
  }

  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace gateway
