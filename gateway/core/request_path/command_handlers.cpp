// The handlers that belong to the protocol itself: unsupported commands and empty local replies.
#include "gateway/core/request_path/command_handlers.h"

#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"

namespace gateway {

void UnsupportedRequest(TPDAClient& c) {
  const std::string message = Gbk("不支持的指令：") + c.CommandName();
  c.SetErrorReply(message);
  c.SetLogText(message);
}

void UnsupportedReply(TPDAClient& c) {
  const std::string message = Gbk("不支持的指令：") + c.ReplyCode();
  c.SetErrorReply(message);
  c.SetLogText(message);
}

void EmptyReplyRequest(TPDAClient& c) {
  c.ReplyElement();
}

}  // namespace gateway
