// Request lines as data: a handler names where each value comes from (child n or param x of the request's
// data element) and lays the values out in byte columns. Values are cut or padded without splitting a GBK
// character, their control bytes become blanks (a value can never add a line to the request file), and a
// number that does not fit its column is refused instead of cut.
#pragma once

#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gateway {

class TPDAClient;

// A value read from the request: child `child` (from 1) of the data element, or its child named `param`.
struct FieldSource {
  std::string_view name;
  int child = 0;
  std::string_view param = {};
};

enum class FieldKind {
  kText,    // cut to the width
  kNumber,  // a price, amount or quantity: refused when longer than the width
  kWhole,   // written whole, whatever its length
};

// One column of a line: the named value (empty name: blanks) in `width` bytes.
struct FieldColumn {
  std::string_view value;
  int width = 0;
  FieldKind kind = FieldKind::kText;
};

// A value the request lines cannot carry (a number too long for its column, a quantity that is no number).
// `what()` is the error reply's message (GBK).
class FieldRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RequestFields {
 public:
  // "uid" is always there: the request's UID.
  explicit RequestFields(const TPDAClient& c);

  void Read(const TPDAClient& c, std::span<const FieldSource> sources);
  void Set(std::string_view name, std::string value);
  // Empty when the value was never set.
  const std::string& Get(std::string_view name) const;

  // The fields side by side. Throws FieldRefused.
  std::string Line(std::span<const FieldColumn> layout) const;

 private:
  std::vector<std::pair<std::string, std::string>> values_;
};

// A field's value as it may stand in a request line: control bytes become blanks.
std::string FieldText(std::string_view value);
// One field laid out. Throws FieldRefused for a kNumber value longer than the width.
std::string LayField(std::string_view value, int width, FieldKind kind);

// The request half's answer to a refused value: no request lines, an error reply instead.
void RefuseField(TPDAClient& c, const FieldRefused& error);

}  // namespace gateway
