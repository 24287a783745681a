// A table or dish command that the back office answers with a status line, described as data: the values it
// reads, its request lines, the words that mean success and the reply elements. Handlers with more to do
// (orders, bills, table states) build their lines themselves.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "gateway/core/orders/request_fields.h"

namespace gateway {

class TPDAClient;

struct RequestLine {
  std::span<const FieldColumn> fields;
  std::string_view only_when = {};  // written only when this value is not empty
};

// A reply element: the named request value, or a system text (UTF-8) when `text` is set.
struct ReplyItem {
  std::string_view name;
  std::string_view value = {};
  std::string_view text = {};
};

enum class ReplyLog {
  kLines,          // the log text becomes lines 2 to the end
  kAppendLines,    // lines 2 to the end follow the request's log text
  kAppendOutcome,  // ", 成功" follows it, or lines 2 to the end when the back office refused
};

struct BackOfficeCommand {
  std::string_view op_code;
  std::span<const FieldSource> sources;
  std::span<const RequestLine> lines;         // lines 2 on
  std::span<const std::string_view> success;  // UTF-8 words, any of which means success
  bool whole_text = false;                    // look for them in the whole reply, not only in line 2
  std::span<const ReplyItem> elements;
  std::string (*log)(const RequestFields&) = nullptr;  // the request's log text (GBK)
  ReplyLog reply_log = ReplyLog::kLines;
  // Completes the values read from the request (defaults and the like).
  void (*complete)(TPDAClient&, RequestFields&) = nullptr;
  // Runs on success before the elements are added.
  void (*succeeded)(TPDAClient&) = nullptr;
};

// The request half: header, lines, expected reply code and log text; a number that does not fit its column
// answers at once with an error reply.
void SendCommand(TPDAClient& c, const BackOfficeCommand& command);
// The reply half: success check, log text, error reply or the reply elements.
void AnswerCommand(TPDAClient& c, const BackOfficeCommand& command);

// Reply lines 2 to the end, joined with `separator` in front of each.
std::string ReplyLinesFrom2(const TPDAClient& c, std::string_view separator = {});
// The whole reply, every line followed by CR LF.
std::string WholeReply(const TPDAClient& c);

}  // namespace gateway
