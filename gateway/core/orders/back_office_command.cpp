/*
 * Carries out commands described by a BackOfficeCommand: SendCommand turns request values into
 * lines, and AnswerCommand judges the reply and builds the answer. Each half reads the values
 * anew, so `complete` runs in both and has to give the same result. The append log modes extend
 * the text already held by the client object.
 */
#include "gateway/core/orders/back_office_command.h"

#include "gateway/core/orders/order_text.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"

namespace gateway {

namespace {

RequestFields ReadValues(TPDAClient& c, const BackOfficeCommand& command) {
  RequestFields values(c);
  values.Read(c, command.sources);
  // Runs after Read, so it can see and override what was read.
  if (command.complete) command.complete(c, values);
  return values;
}

bool Succeeded(const TPDAClient& c, const BackOfficeCommand& command) {
  const std::string text = command.whole_text ? WholeReply(c) : c.ReplyLine(2);
  for (std::string_view word : command.success) {
    if (GbkContains(text, Gbk(word))) return true;
  }
  return false;
}

}  // namespace

void SendCommand(TPDAClient& c, const BackOfficeCommand& command) {
  const RequestFields values = ReadValues(c, command);
  // Lines are collected locally, so a refused field leaves the client's request lines untouched.
  std::vector<std::string> lines{c.Header(command.op_code)};
  try {
    for (const RequestLine& line : command.lines) {
      if (line.only_when.empty() || !values.Get(line.only_when).empty())
        lines.push_back(values.Line(line.fields));
    }
  } catch (const FieldRefused& error) {
    RefuseField(c, error);
    return;
  }
  c.RequestLines() = std::move(lines);
  c.SetExpectedReplyCode(std::string(command.op_code));
  c.SetLogText(command.log ? command.log(values) : std::string());
}

void AnswerCommand(TPDAClient& c, const BackOfficeCommand& command) {
  const RequestFields values = ReadValues(c, command);
  const bool ok = Succeeded(c, command);
  // The log text is settled before the outcome is acted on, because a failed command sends it as
  // the error reply.
  switch (command.reply_log) {
    case ReplyLog::kLines:
      c.SetLogText(ReplyLinesFrom2(c));
      break;
    case ReplyLog::kAppendLines:
      c.LogText() += ReplyLinesFrom2(c);
      break;
    case ReplyLog::kAppendOutcome:
      c.LogText() += ok ? Gbk(", 成功") : ReplyLinesFrom2(c);
      break;
  }
  if (!ok) {
    c.SetErrorReply(c.LogText());
    return;
  }
  if (command.succeeded) command.succeeded(c);
  for (const ReplyItem& element : command.elements) {
    AddChildText(c.ReplyElement(), element.name,
                 element.text.empty() ? values.Get(element.value) : Gbk(element.text));
  }
}

std::string ReplyLinesFrom2(const TPDAClient& c, std::string_view separator) {
  std::string joined;
  const std::vector<std::string>& lines = c.ReplyLines();
  for (std::size_t i = 1; i < lines.size(); ++i) joined.append(separator).append(lines[i]);
  return joined;
}

std::string WholeReply(const TPDAClient& c) {
  std::string whole;
  for (const std::string& line : c.ReplyLines()) whole.append(line).append("\r\n");
  return whole;
}

}  // namespace gateway
