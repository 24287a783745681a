/*
 * Turns fixed-column dish lines into XML rows and makes up reservation numbers from the clock.
 * AddDishLineRow cuts the columns with a TableLine, writes them through SetAttribute and leaves
 * the marks column to SetDishMarks. GeneratedReservationNumber reads LocalTimeNow, which asks the
 * replaceable clock first, and packs the result with PackedFileDate.
 */
#include "gateway/core/services/service_text.h"

#include "gateway/core/orders/order_text.h"
#include "gateway/core/request_path/text_helpers.h"
#include "shared/local_time.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

std::function<std::tm()>& TimeOverride() {
  static std::function<std::tm()> now;
  return now;
}

}  // namespace

void SetAttribute(XmlNode node, const char* name, std::string_view value) {
  pugi::xml_attribute attr = node.attribute(name);
  if (!attr) attr = node.append_attribute(name);
  // set_value reads up to a terminating zero, which a string_view need not have, hence the copy.
  attr.set_value(std::string(value).c_str());
}

void SetDishMarks(XmlNode row, std::string_view marks_field) {
  const std::string marks = shared::Trimmed(marks_field);
  if (marks.size() < 2) return;
  // With " 1%!" the trimmed field is "1%!"; the first byte is skipped, so "%" sets Exp and "!"
  // sets fs to "1".
  const std::string_view rest = std::string_view(marks).substr(1);
  if (GbkContains(rest, "%")) SetAttribute(row, "Exp", "1");
  if (GbkContains(rest, "!!")) {
    SetAttribute(row, "fs", "4");
  } else if (GbkContains(rest, "!")) {
    SetAttribute(row, "fs", "1");
  } else if (GbkContains(rest, "$")) {
    SetAttribute(row, "fs", "7");
  }
}

XmlNode AddDishLineRow(XmlNode parent, std::string_view text, std::string_view id) {
  const shared::TableLine line(text);
  XmlNode row = AddChildText(parent, "row", id.empty() ? line.Field({1, 5}) : std::string());
  if (!id.empty()) {
    SetAttribute(row, "id", id);
    SetAttribute(row, "gds", line.Field({1, 5}));
  }
  SetAttribute(row, "qty", line.Field({6, 4}));
  SetAttribute(row, "kw", line.Field({18, 40}));
  SetDishMarks(row, line.Raw({14, 4}));
  return row;
}

std::int32_t PackedFileDate(const std::tm& t) {
  const std::uint32_t date =
      static_cast<std::uint32_t>((t.tm_year + 1900 - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  const std::uint32_t time = static_cast<std::uint32_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  return static_cast<std::int32_t>(date << 16 | (time & 0xFFFF));
}

std::tm LocalTimeNow() {
  if (TimeOverride()) return TimeOverride()();
  return shared::LocalTime();
}

// 2024-05-17 12:30:10 packs to date 22705 and time 25541, together 1488020421, so the number is
// "88020421".
std::string GeneratedReservationNumber() {
  const std::string text = std::to_string(PackedFileDate(LocalTimeNow()));
  return text.size() > 8 ? text.substr(text.size() - 8) : text;
}

void SetLocalTimeForTesting(std::function<std::tm()> now) {
  TimeOverride() = std::move(now);
}

}  // namespace gateway
