/*
 * Gathers a request's values by name and renders them as byte columns. The constructor and Read
 * fill values_ through Set, and Line fetches each column's value with Get and shapes it with
 * LayField. A refused number leaves Line as an exception, which RefuseField turns into an error
 * reply.
 */
#include "gateway/core/orders/request_fields.h"

#include <algorithm>

#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"

namespace gateway {

RequestFields::RequestFields(const TPDAClient& c) {
  Set("uid", c.Uid());
}

void RequestFields::Read(const TPDAClient& c, std::span<const FieldSource> sources) {
  for (const FieldSource& source : sources) {
    Set(source.name, source.child > 0 ? c.Child(source.child) : c.Param(source.param));
  }
}

// One pair per name: setting a name again, "uid" included, replaces its value in place.
void RequestFields::Set(std::string_view name, std::string value) {
  auto it = std::ranges::find(values_, name, &std::pair<std::string, std::string>::first);
  if (it == values_.end()) {
    values_.emplace_back(std::string(name), std::move(value));
  } else {
    it->second = std::move(value);
  }
}

const std::string& RequestFields::Get(std::string_view name) const {
  static const std::string kEmpty;
  auto it = std::ranges::find(values_, name, &std::pair<std::string, std::string>::first);
  return it == values_.end() ? kEmpty : it->second;
}

std::string RequestFields::Line(std::span<const FieldColumn> layout) const {
  std::string line;
  for (const FieldColumn& field : layout) {
    line += LayField(field.value.empty() ? std::string_view() : Get(field.value), field.width, field.kind);
  }
  return line;
}

std::string FieldText(std::string_view value) {
  return BlankControlBytes(value);
}

std::string LayField(std::string_view value, int width, FieldKind kind) {
  const std::string text = FieldText(value);
  if (kind == FieldKind::kWhole) return text;
  // The width counts bytes: "12345" is refused at width 4 and fits at 5. A negative width counts
  // as 0; cast directly, it would become a huge limit that refuses nothing.
  if (kind == FieldKind::kNumber && text.size() > static_cast<std::size_t>(std::max(width, 0))) {
    throw FieldRefused(Gbk("数值超出长度：") + text);
  }
  return PadRight(text, width);
}

void RefuseField(TPDAClient& c, const FieldRefused& error) {
  c.RequestLines().clear();
  c.SetExpectedReplyCode("");
  c.SetErrorReply(error.what());
}

}  // namespace gateway
