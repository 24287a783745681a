// Text work shared by the reservation, card and service handlers: the marks of a pre-ordered dish line, the
// generated reservation number, and the layout of one request field.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/core/orders/request_fields.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/xml_doc.h"

namespace gateway {

// A dish line (code 1-5, quantity 6-9, marks 14-17, requirements 18-57) as a `row` element under `parent`:
// a reservation's row carries the code as its text; a guest's row (`id` not empty) carries `id` and `gds`.
XmlNode AddDishLineRow(XmlNode parent, std::string_view line, std::string_view id = {});
// The marks, read from the second character of the trimmed field: "%" gives Exp "1"; "!!" fs "4", else "!"
// fs "1", else "$" fs "7".
void SetDishMarks(XmlNode row, std::string_view marks);

// Local date and time packed as a 32-bit file date (date high, time low, two-second steps), as a signed
// decimal.
std::int32_t PackedFileDate(const std::tm& local);
// The last 8 characters of the packed current local time: the number of a reservation without one.
std::string GeneratedReservationNumber();
// The local time now (the test clock when one is set).
std::tm LocalTimeNow();
// Replaces the local time (tests); an empty function restores the clock.
void SetLocalTimeForTesting(std::function<std::tm()> now);

// `value` in `width` bytes (control bytes blanked); kNumber values that do not fit throw FieldRefused.
inline std::string Pad(std::string_view value, int width, FieldKind kind = FieldKind::kText) {
  return LayField(value, width, kind);
}

// Sets (or adds) an attribute.
void SetAttribute(XmlNode node, const char* name, std::string_view value);

// The request half of a command with lines of its own: header, the lines `build` appends, the expected reply
// code and the log text. A value too long for its column answers at once with an error reply.
template <class Build>
void SendLines(TPDAClient& c, std::string_view op_code, std::string log, Build build, bool terminal = false) {
  std::vector<std::string> lines{terminal ? c.TerminalHeader(op_code) : c.Header(op_code)};
  try {
    build(lines);
  } catch (const FieldRefused& error) {
    RefuseField(c, error);
    return;
  }
  c.RequestLines() = std::move(lines);
  c.SetExpectedReplyCode(std::string(op_code));
  c.SetLogText(std::move(log));
}

}  // namespace gateway
