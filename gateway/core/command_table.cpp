// The command table and the reply-code table. Owners switch their rows from Unsupported* to their handlers.
#include <algorithm>
#include <array>

#include "core/command_handlers.h"
#include "shared/gbk.h"

namespace gateway {
namespace {

using enum CommandKind;

// Every kLocal row has nullptr as its reply handler, and every kAsks row names both a request and
// a reply handler. A row moved from one kind to the other has to change its last field as well.
// Names are stored in lower case and compared byte for byte by FindCommand, so a capital letter in
// a new row would make it unreachable for a lower-case request. The array's size is deduced from
// its rows, so adding one needs no count to be updated.
constexpr std::array kCommands = {
    CommandEntry{"check", kLocal, CheckRequest, nullptr},
    CommandEntry{"login", kAsks, LoginRequest, LoginReply},
    CommandEntry{"query", kLocal, UnsupportedRequest, nullptr},
    CommandEntry{"deskstate", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"deskdetail", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"updatemenu", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"opendesk", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"changedesk", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"setdeskpeoples", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"cleardesk", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"deskunion", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"divide", kLocal, EmptyReplyRequest, nullptr},
    CommandEntry{"adddish", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"payadddish", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"deldish", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"hasten", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"modifyqty", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"rebatedish", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"setcaipu", kLocal, UnsupportedRequest, nullptr},
    CommandEntry{"movecaip", kLocal, EmptyReplyRequest, nullptr},
    CommandEntry{"rebatexiaof", kLocal, EmptyReplyRequest, nullptr},
    CommandEntry{"yudquery", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"yudinfo", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"yudopen", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"addyud", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"cardxiaof", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"jies", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"phonenumber", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"prepay", kLocal, UnsupportedRequest, nullptr},
    CommandEntry{"checkpay", kLocal, UnsupportedRequest, nullptr},
    CommandEntry{"print", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"printalldish", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"htmcx", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"call", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"share", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"game", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"pingj", kAsks, UnsupportedRequest, UnsupportedReply},
    CommandEntry{"treedata", kLocal, UnsupportedRequest, nullptr},
    CommandEntry{"getfile", kLocal, UnsupportedRequest, nullptr},
    CommandEntry{"getupdatelist", kLocal, UnsupportedRequest, nullptr},
};

// Maps a code to the command name whose row handles it. Several codes may share one command: CPCC,
// ZZCC, TPJS and GT lead to "hasten", ZS and CPZS to "rebatedish". The second field must be
// spelled exactly like a name in kCommands, because it is looked up there at run time; a misspelt
// one still compiles, but its code then behaves like an unknown one.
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

// The span points into a constant array with static storage, so callers may keep it for the whole
// run and own nothing.
std::span<const CommandEntry> CommandTable() { return kCommands; }
std::span<const ReplyCodeEntry> ReplyCodeTable() { return kReplyCodes; }

// Linear search with an exact, case-sensitive match: "login" finds its row, "Login" gives nullptr.
// Were a name listed twice, the first row would win.
const CommandEntry* FindCommand(std::string_view name) {
  auto it = std::ranges::find(kCommands, name, &CommandEntry::name);
  // The pointer refers to the table row itself, so it stays valid and must not be freed. An
  // unknown or empty name yields nullptr, which the caller has to test for.
  return it == kCommands.end() ? nullptr : &*it;
}

// Resolves in two steps, code to command name and name to row: "dc" matches "DC", which gives
// "adddish" and so that command's row. The result is nullptr when the code is not listed, and also
// when its command has no row.
const CommandEntry* FindReplyHandler(std::string_view code) {
  // Letter case is ignored for the code only; the command name found here goes on to an exact
  // comparison.
  auto it = std::ranges::find_if(kReplyCodes, [&](const ReplyCodeEntry& e) { return shared::EqualsNoCase(e.code, code); });
  return it == kReplyCodes.end() ? nullptr : FindCommand(it->command);
}

}  // namespace gateway
