// One dish of the catalogue.
#pragma once

#include <iosfwd>
#include <string>

#include "shared/currency.h"

namespace gateway {

using shared::Currency;

class TProduct {
 public:
  TProduct() = default;
  TProduct(const TProduct&) = default;
  TProduct& operator=(const TProduct&) = default;
  TProduct(TProduct&&) = default;
  TProduct& operator=(TProduct&&) = default;
  virtual ~TProduct() = default;

  // Copies every field; a source that is not a dish is ignored.
  void Assign(const TProduct* source);
  void AssignTo(TProduct* destination) const;

  Currency Price() const { return price_; }
  virtual void SetPrice(Currency price) { price_ = price; }
  // Caption of the price kind shown on handhelds ("特", "时", ...; GBK), empty for ordinary prices.
  std::string PriceFlagStr() const;

  // Every streamed value with its type, in a fixed order; Units2-Units4 are not streamed.
  void SaveToStream(std::ostream& out) const;
  // Throws std::runtime_error on a truncated or oversized stream.
  void LoadFromStream(std::istream& in);

  std::string PID;
  std::string GdsCode;
  std::string QCode;
  std::string Name1;
  std::string Name2;
  std::string Name3;
  std::string Name4;
  std::string Size;
  std::string Units;
  std::string Units2;
  std::string Units3;
  std::string Units4;
  std::string Category;
  std::string ParentCategory;
  std::string Category2;
  std::string Category3;
  std::string Category4;  // set-meal kind for set dishes
  std::string Container;
  std::string Factory;
  Currency Cost;
  std::string PriceFlag = "G";
  int MaxRebate = 0;
  bool VariantPrice = false;
  bool Custom = false;
  bool MultiZuof = false;
  std::string ZuofID;  // method ids joined by ","
  bool LocalPrint = false;
  bool IsSet = false;
  bool IsVarQty = false;
  bool InStock = false;
  std::string ManuDept;
  bool IsTime = false;
  Currency Conv;
  std::string TimeUnit;
  int Digits = 0;
  Currency MemberPrice;
  std::string ZuofPrice;  // method prices, one per method id, comma-separated

 private:
  struct StreamField;
  static const StreamField kStreamFields[];

  Currency price_;
};

}  // namespace gateway
