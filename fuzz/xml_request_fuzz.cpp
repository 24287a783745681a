// A handheld's XML request through the protocol object: envelope, tablet decoding, dispatch, error replies,
// the back office's reply check (lines taken from the input too) and the masked copy for the logs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/core/request_path/back_office_exchange.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"

namespace {

void OrderRequest(gateway::TPDAClient& c) {
  c.RequestLines() = {c.Header("DC"), gateway::PadRight(c.Child(1), 10), c.Param("pass"), c.TerminalField()};
  c.SetExpectedReplyCode("DC");
  c.SetLogText(c.Child(2));
}

void OrderReply(gateway::TPDAClient& c) {
  gateway::AddChildText(c.ReplyElement(), "line", c.ReplyLine(2));
}

void LongError(gateway::TPDAClient& c) {
  c.SetErrorReply(c.Child(1) + c.Child(2));
}

constexpr gateway::CommandEntry kCommands[] = {
    {"check", gateway::CommandKind::kLocal, gateway::EmptyReplyRequest, nullptr},
    {"query", gateway::CommandKind::kLocal, LongError, nullptr},
    {"adddish", gateway::CommandKind::kAsks, OrderRequest, OrderReply},
    {"login", gateway::CommandKind::kAsks, OrderRequest, OrderReply},
};
constexpr gateway::ReplyCodeEntry kReplyCodes[] = {{"DC", "adddish"}, {"ZS", "adddish"}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static gateway::GatewayContext context;
  static gateway::TPDAClient client(context, {kCommands, kReplyCodes});
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Everything after a NUL byte stands for the back office's reply file.
  const std::size_t split = input.find('\0');
  const std::string_view request = input.substr(0, split);
  try {
    if (!client.ProcessRequest(request)) {
      client.SetReplyLines(split == input.npos ? std::vector<std::string>{}
                                               : platform::SplitLines(input.substr(split + 1)));
      client.ProcessBackOfficeReply();
    }
    (void)client.ReplyText();
  } catch (const gateway::XmlError&) {
  }
  (void)gateway::MaskedRequestForLog(request, client);
  return 0;
}
