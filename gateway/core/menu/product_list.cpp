/*
 * Stores dishes as owned copies and finds them by scanning from the front, byte for byte.
 */
#include "gateway/core/menu/product_list.h"

#include <memory>

namespace gateway {

TProduct& TProductList::AddNew() {
  // The reference stays good while the list grows, because the list holds pointers and not the
  // dishes themselves.
  return Items(Add(std::make_unique<TProduct>()));
}

int TProductList::Add(const TProduct& dish) {
  auto copy = std::make_unique<TProduct>();
  copy->Assign(&dish);
  return Add(std::move(copy));
}

void TProductList::Assign(const TProductList& source) {
  // Without this test Clear would destroy the dishes about to be copied.
  if (&source == this) return;
  Clear();
  for (int i = 0; i < source.Count(); ++i) Add(source.Items(i));
}

void TProductList::AssignTo(TProductList& destination) const {
  destination.Assign(*this);
}

int TProductList::FindProduct(std::string_view pid) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[i]->PID == pid) return i;
  }
  return -1;
}

int TProductList::IndexOfGdsCode(std::string_view code) const {
  for (int i = 0; i < Count(); ++i) {
    if (items_[i]->GdsCode == code) return i;
  }
  return -1;
}

int TProductList::IndexOfNamePrefix(std::string_view text) const {
  if (text.empty()) return -1;
  // With "AB1", "AB2" and "C", the text "AB" gives 1; an exact "AB" further down would still win.
  int last = -1;
  for (int i = 0; i < Count(); ++i) {
    const std::string& name = items_[i]->Name1;
    if (!name.starts_with(text)) continue;
    if (name.size() == text.size()) return i;
    last = i;
  }
  return last;
}

}  // namespace gateway
