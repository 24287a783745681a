// The command table and the reply-code table. Owners switch their rows from Unsupported* to their handlers.
#include <algorithm>
#include <array>

#include "gateway/core/request_path/command_handlers.h"
#include "shared/gbk.h"

namespace gateway {
namespace {

using enum CommandKind;

// A row's kind and its reply pointer must agree: the kLocal rows carry nullptr and the kAsks rows
// carry a reply half, so changing a row's kind means changing its last field too. Names are lower
// case and unique, because the lookup compares exact bytes and stops at the first match. The
// array's length is deduced from the rows, so adding one needs no count changed.
constexpr std::array kCommands = {
    CommandEntry{"check", kLocal, CheckRequest, nullptr},
    CommandEntry{"login", kAsks, LoginRequest, LoginReply},
    CommandEntry{"query", kLocal, QueryRequest, nullptr},
    CommandEntry{"deskstate", kAsks, DeskstateRequest, DeskstateReply},
    CommandEntry{"deskdetail", kAsks, DeskdetailRequest, DeskdetailReply},
    CommandEntry{"updatemenu", kAsks, UpdatemenuRequest, UpdatemenuReply},
    CommandEntry{"opendesk", kAsks, OpendeskRequest, OpendeskReply},
    CommandEntry{"changedesk", kAsks, ChangedeskRequest, ChangedeskReply},
    CommandEntry{"setdeskpeoples", kAsks, SetdeskpeoplesRequest, SetdeskpeoplesReply},
    CommandEntry{"cleardesk", kAsks, CleardeskRequest, CleardeskReply},
    CommandEntry{"deskunion", kAsks, DeskunionRequest, DeskunionReply},
    CommandEntry{"divide", kLocal, EmptyReplyRequest, nullptr},
    CommandEntry{"adddish", kAsks, AdddishRequest, AdddishReply},
    CommandEntry{"payadddish", kAsks, PayadddishRequest, PayadddishReply},
    CommandEntry{"deldish", kAsks, DeldishRequest, DeldishReply},
    CommandEntry{"hasten", kAsks, HastenRequest, HastenReply},
    CommandEntry{"modifyqty", kAsks, ModifyqtyRequest, ModifyqtyReply},
    CommandEntry{"rebatedish", kAsks, RebatedishRequest, RebatedishReply},
    CommandEntry{"setcaipu", kLocal, SetcaipuRequest, nullptr},
    CommandEntry{"movecaip", kLocal, EmptyReplyRequest, nullptr},
    CommandEntry{"rebatexiaof", kLocal, EmptyReplyRequest, nullptr},
    CommandEntry{"yudquery", kAsks, YudqueryRequest, YudqueryReply},
    CommandEntry{"yudinfo", kAsks, YudinfoRequest, YudinfoReply},
    CommandEntry{"yudopen", kAsks, YudopenRequest, YudopenReply},
    CommandEntry{"addyud", kAsks, AddyudRequest, AddyudReply},
    CommandEntry{"cardxiaof", kAsks, CardxiaofRequest, CardxiaofReply},
    CommandEntry{"jies", kAsks, JiesRequest, JiesReply},
    CommandEntry{"phonenumber", kAsks, PhonenumberRequest, PhonenumberReply},
    CommandEntry{"prepay", kLocal, PrepayRequest, nullptr},
    CommandEntry{"checkpay", kLocal, CheckpayRequest, nullptr},
    CommandEntry{"print", kAsks, PrintRequest, PrintReply},
    CommandEntry{"printalldish", kAsks, PrintalldishRequest, PrintalldishReply},
    CommandEntry{"htmcx", kAsks, HtmcxRequest, HtmcxReply},
    CommandEntry{"call", kAsks, CallRequest, CallReply},
    CommandEntry{"share", kAsks, ShareRequest, ShareReply},
    CommandEntry{"game", kAsks, GameRequest, GameReply},
    CommandEntry{"pingj", kAsks, PingjRequest, PingjReply},
    CommandEntry{"treedata", kLocal, TreedataRequest, nullptr},
    CommandEntry{"getfile", kLocal, GetfileRequest, nullptr},
    CommandEntry{"getupdatelist", kLocal, GetupdatelistRequest, nullptr},
};

// Several codes may lead to one command: CPCC, ZZCC, TPJS and GT all end in the reply half of
// hasten, ZS and CPZS in that of rebatedish. The second field must match a kCommands name byte for
// byte; a misspelt one still compiles and makes the code look unknown at run time. Each command
// named here has a reply half, so a code found through these two tables never yields a null reply
// handler.
constexpr std::array kReplyCodes = {
    ReplyCodeEntry{"DL", "login"},          ReplyCodeEntry{"ZZSX", "deskstate"},
    ReplyCodeEntry{"ZDCX", "deskdetail"},   ReplyCodeEntry{"KT", "opendesk"},
    ReplyCodeEntry{"HT", "changedesk"},     ReplyCodeEntry{"XGTT", "setdeskpeoples"},
    ReplyCodeEntry{"TKT", "cleardesk"},     ReplyCodeEntry{"BT", "deskunion"},
    ReplyCodeEntry{"DC", "adddish"},        ReplyCodeEntry{"DCJZ", "payadddish"},
    ReplyCodeEntry{"TC", "deldish"},        ReplyCodeEntry{"CPCC", "hasten"},
    ReplyCodeEntry{"ZZCC", "hasten"},       ReplyCodeEntry{"TPJS", "hasten"},
    ReplyCodeEntry{"GT", "hasten"},         ReplyCodeEntry{"ZLQR", "modifyqty"},
    ReplyCodeEntry{"ZS", "rebatedish"},     ReplyCodeEntry{"CPZS", "rebatedish"},
    ReplyCodeEntry{"YDHZ", "yudquery"},     ReplyCodeEntry{"THYD", "yudinfo"},
    ReplyCodeEntry{"YDDD", "yudopen"},      ReplyCodeEntry{"YD", "addyud"},
    ReplyCodeEntry{"ZTDK", "cardxiaof"},    ReplyCodeEntry{"DKJZ", "jies"},
    ReplyCodeEntry{"ZTSJ", "phonenumber"},  ReplyCodeEntry{"DJZD", "print"},
    ReplyCodeEntry{"DKYD", "printalldish"}, ReplyCodeEntry{"CHAX", "htmcx"},
    ReplyCodeEntry{"HJ", "call"},           ReplyCodeEntry{"FENX", "share"},
    ReplyCodeEntry{"GAME", "game"},         ReplyCodeEntry{"KHPJ", "pingj"},
};

}  // namespace

// The span views a constant array that lives as long as the program, so callers may keep it, or
// pointers to its rows, without copying.
std::span<const CommandEntry> CommandTable() {
  return kCommands;
}
std::span<const ReplyCodeEntry> ReplyCodeTable() {
  return kReplyCodes;
}

// The match is case-sensitive, so the caller must lower the name first: "login" finds its row,
// "Login" gives nullptr.
const CommandEntry* CommandTables::FindCommand(std::string_view name) const {
  auto it = std::ranges::find(commands, name, &CommandEntry::name);
  // The pointer refers to the row in the underlying array, not to this object, so it stays valid
  // for as long as that array does. Tables supplied by a test must therefore outlive the pointers
  // taken from them.
  return it == commands.end() ? nullptr : &*it;
}

// Works in two steps, code to command name and then name to row: "tpjs" matches TPJS, which names
// hasten, whose row holds HastenReply.
const CommandEntry* CommandTables::FindReplyHandler(std::string_view code) const {
  auto it = std::ranges::find_if(reply_codes,
                                 [&](const ReplyCodeEntry& e) { return shared::EqualsNoCase(e.code, code); });
  // Null means either that the code is not listed or that its command is absent from this object's
  // own command table; the caller cannot tell which.
  return it == reply_codes.end() ? nullptr : FindCommand(it->command);
}

}  // namespace gateway
