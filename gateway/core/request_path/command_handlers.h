// Command handlers of the handheld protocol.
//
// Every command has a request half and, when it asks the back office, a reply half:
//   void <Name>Request(TPDAClient& c);  // reads c.DataNode()/c.Child(n)/c.Param("x"); either
//                                       //  (a) fills c.RequestLines() (line 1 = c.Header("OP")),
//                                       //      c.SetExpectedReplyCode("OP") and c.SetLogText(...), or
//                                       //  (b) answers at once through c.ReplyElement() (or
//                                       c.SetErrorReply).
//   void <Name>Reply(TPDAClient& c);    // reads c.ReplyLine(n) and fills c.ReplyElement().
// Local commands get the reply element set before the request half runs.
//
// To add a handler:
//   1. define <Name>Request (and <Name>Reply) in your own .cpp under gateway/core/ and list it in your
//   .cmake;
//   2. in command_table.cpp replace UnsupportedRequest / UnsupportedReply on the command's row by yours
//      (the reply-code table names the command, so one row per command is all there is to change).
// Field widths are byte widths: use PadRight (core/text_helpers.h), which never splits a GBK character.
#pragma once

#include <span>
#include <string_view>

namespace gateway {

class TPDAClient;

using Handler = void (*)(TPDAClient&);

// How a command is dispatched.
enum class CommandKind {
  kLocal,  // answered by the gateway: the reply element is set before the request half runs
  kAsks,   // the request half decides: request lines for the back office, or c.ReplyElement() to answer
};

struct CommandEntry {
  std::string_view name;  // command name (lower case)
  CommandKind kind;
  Handler request;
  Handler reply;  // nullptr for commands that never ask the back office
};

struct ReplyCodeEntry {
  std::string_view code;     // reply code (upper case; ASCII)
  std::string_view command;  // whose reply half handles it
};

std::span<const CommandEntry> CommandTable();
std::span<const ReplyCodeEntry> ReplyCodeTable();

// The pair of tables a protocol object dispatches by (the two above, unless a test gives its own).
struct CommandTables {
  std::span<const CommandEntry> commands = CommandTable();
  std::span<const ReplyCodeEntry> reply_codes = ReplyCodeTable();

  const CommandEntry* FindCommand(std::string_view name) const;
  // Looks `code` up ignoring ASCII case; the command whose reply half handles it.
  const CommandEntry* FindReplyHandler(std::string_view code) const;
};

// Answers "不支持的指令：" + the command name (request half) or + the reply code (reply half).
void UnsupportedRequest(TPDAClient& c);
void UnsupportedReply(TPDAClient& c);
// Local commands whose answer is an empty reply.
void EmptyReplyRequest(TPDAClient& c);

// Device registry, login and check
void CheckRequest(TPDAClient& c);
void LoginRequest(TPDAClient& c);
void LoginReply(TPDAClient& c);
// Query
void QueryRequest(TPDAClient& c);
// Table operations
void DeskstateRequest(TPDAClient& c);  // answers locally when txt\餐台状态表.TXT exists
void DeskstateReply(TPDAClient& c);
void DeskdetailRequest(TPDAClient& c);
void DeskdetailReply(TPDAClient& c);
void UpdatemenuRequest(TPDAClient& c);
void UpdatemenuReply(TPDAClient& c);
void OpendeskRequest(TPDAClient& c);
void OpendeskReply(TPDAClient& c);
void ChangedeskRequest(TPDAClient& c);
void ChangedeskReply(TPDAClient& c);
void SetdeskpeoplesRequest(TPDAClient& c);
void SetdeskpeoplesReply(TPDAClient& c);
void CleardeskRequest(TPDAClient& c);
void CleardeskReply(TPDAClient& c);
void DeskunionRequest(TPDAClient& c);
void DeskunionReply(TPDAClient& c);
// Dish ordering
void AdddishRequest(TPDAClient& c);
void AdddishReply(TPDAClient& c);
void PayadddishRequest(TPDAClient& c);
void PayadddishReply(TPDAClient& c);
void DeldishRequest(TPDAClient& c);
void DeldishReply(TPDAClient& c);
void HastenRequest(TPDAClient& c);
void HastenReply(TPDAClient& c);
void ModifyqtyRequest(TPDAClient& c);
void ModifyqtyReply(TPDAClient& c);
void RebatedishRequest(TPDAClient& c);
void RebatedishReply(TPDAClient& c);
void SetcaipuRequest(TPDAClient& c);
// Reservations
void YudqueryRequest(TPDAClient& c);
void YudqueryReply(TPDAClient& c);
void YudinfoRequest(TPDAClient& c);
void YudinfoReply(TPDAClient& c);
void YudopenRequest(TPDAClient& c);
void YudopenReply(TPDAClient& c);
void AddyudRequest(TPDAClient& c);
void AddyudReply(TPDAClient& c);
// Payments and member cards
void CardxiaofRequest(TPDAClient& c);
void CardxiaofReply(TPDAClient& c);
void JiesRequest(TPDAClient& c);
void JiesReply(TPDAClient& c);
void PhonenumberRequest(TPDAClient& c);
void PhonenumberReply(TPDAClient& c);
void PrepayRequest(TPDAClient& c);
void CheckpayRequest(TPDAClient& c);
// Bills, printing and HTML queries
void PrintRequest(TPDAClient& c);
void PrintReply(TPDAClient& c);
void PrintalldishRequest(TPDAClient& c);
void PrintalldishReply(TPDAClient& c);
void HtmcxRequest(TPDAClient& c);
void HtmcxReply(TPDAClient& c);
// Service calls, sharing, games and evaluations
void CallRequest(TPDAClient& c);
void CallReply(TPDAClient& c);
void ShareRequest(TPDAClient& c);
void ShareReply(TPDAClient& c);
void GameRequest(TPDAClient& c);
void GameReply(TPDAClient& c);
void PingjRequest(TPDAClient& c);
void PingjReply(TPDAClient& c);
// Files, pictures and tree data
void TreedataRequest(TPDAClient& c);
void GetfileRequest(TPDAClient& c);  // fills c.RawReply()
void GetupdatelistRequest(TPDAClient& c);

}  // namespace gateway
