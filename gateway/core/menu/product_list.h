// A list of dishes that owns them.
#pragma once

#include <string_view>

#include "gateway/core/menu/object_list.h"
#include "gateway/core/menu/product.h"

namespace gateway {

class TProductList : public TObjectList<TProduct> {
 public:
  using TObjectList<TProduct>::Add;

  // A new empty dish, already added.
  TProduct& AddNew();
  int Add(const TProduct& dish);
  // Replaces the contents by copies of `source`'s dishes.
  virtual void Assign(const TProductList& source);
  virtual void AssignTo(TProductList& destination) const;

  // Index of the first dish whose PID equals `pid` exactly, else -1.
  virtual int FindProduct(std::string_view pid) const;
  int IndexOfGdsCode(std::string_view code) const;
  // -1 for an empty text; a dish named exactly `text` at once; else the last dish whose name begins with it.
  int IndexOfNamePrefix(std::string_view text) const;
};

}  // namespace gateway
