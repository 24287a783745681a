// Bills printed at the cashier, report pages, and the guest's service requests: print, printalldish, htmcx,
// call, share, game and pingj. All are answered by the back office.
#include <algorithm>

#include "gateway/core/orders/back_office_command.h"
#include "gateway/core/orders/order_text.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "gateway/core/services/service_text.h"
#include "platform/files.h"
#include "shared/gbk.h"

namespace gateway {

namespace {

namespace fs = std::filesystem;
using enum FieldKind;

constexpr std::size_t kMaxTemplateBytes = 8u << 20;
constexpr int kMaxGameName = 255;

// The template a handheld names, below the program folder: "\" or "/" between parts, each part looked up
// ignoring ASCII case. Absolute names, drives, "." and ".." parts, and anything but an .htm or .html page
// are no template: the folder also holds the device list with its passwords.
std::optional<fs::path> TemplateFile(const fs::path& program_folder, std::string_view gbk_name) {
  const std::string name = shared::GbkToUtf8(gbk_name);
  if (name.empty() || name.front() == '\\' || name.front() == '/' || name.find(':') != std::string::npos)
    return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = name.find_first_of("\\/", start);
    parts.push_back(name.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  for (const std::string& part : parts) {
    if (!platform::IsPlainName(part)) return std::nullopt;
  }
  const std::string last = shared::GbkLower(parts.back());
  if (!last.ends_with(".htm") && !last.ends_with(".html")) return std::nullopt;
  fs::path path = program_folder;
  std::error_code ec;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    auto found = platform::FindNoCase(path, parts[i]);
    if (!found) return std::nullopt;
    path = *found;
    const bool last_part = i + 1 == parts.size();
    if (last_part ? !fs::is_regular_file(path, ec) : !fs::is_directory(path, ec)) return std::nullopt;
  }
  return path;
}

// A filled page never grows past this: a reply line may hold later placeholders, even several times.
constexpr std::size_t kMaxPageBytes = 16u << 20;

// The placeholder "/STRINGn/" (ASCII case folded) at `at` of `text`: n, or 0 when there is none.
std::size_t PlaceholderAt(std::string_view text, std::size_t at, std::size_t* length) {
  static constexpr std::string_view kPrefix = "/string";
  if (text.size() - at < kPrefix.size() + 2) return 0;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char c = text[at + i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c) != kPrefix[i]) return 0;
  }
  std::size_t end = at + kPrefix.size();
  std::size_t n = 0;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9' && n < 100000)
    n = n * 10 + static_cast<std::size_t>(text[end++] - '0');
  if (end == at + kPrefix.size() || end >= text.size() || text[end] != '/') return 0;
  *length = end + 1 - at;
  return n;
}

// Appends `text` to `out` with every placeholder n >= `from` (and below the reply's length) replaced by reply
// line n + 1, itself filled from n + 1 on: the same page as replacing n = 1, 2, ... in turn over the whole
// text, in one pass. A '/' is never the second byte of a GBK character, so a match starts a character.
void Fill(std::string_view text, std::size_t from, const std::vector<std::string>& reply, std::string& out) {
  std::size_t done = 0;
  for (std::size_t at = text.find('/'); at != std::string_view::npos && out.size() < kMaxPageBytes;
       at = text.find('/', at + 1)) {
    std::size_t length = 0;
    const std::size_t n = PlaceholderAt(text, at, &length);
    if (n == 0 || n < from || n >= reply.size()) continue;
    out.append(text.substr(done, at - done));
    Fill(reply[n], n + 1, reply, out);
    done = at + length;
    at = done - 1;
  }
  out.append(text.substr(done));
  if (out.size() > kMaxPageBytes) out.resize(kMaxPageBytes);
}

// Every "/STRINGn/" becomes reply line n + 1, for n = 1 to the last line, in turn.
std::string FillTemplate(const std::string& text, const std::vector<std::string>& reply) {
  std::string out;
  out.reserve(text.size());
  Fill(text, 1, reply, out);
  return out;
}

constexpr FieldSource kShareSources[] = {
    {"waiter", 1}, {"desk", 2}, {"param1", 0, "param1"}, {"param2", 0, "param2"}};
constexpr FieldColumn kShareLine2[] = {{"desk", 8}, {"param2", 0, kWhole}};
constexpr FieldColumn kShareLine3[] = {{"param1", 0, kWhole}};
constexpr RequestLine kShareLines[] = {{kShareLine2}, {kShareLine3}};
constexpr std::string_view kDoneWords[] = {"成功", "完成"};
constexpr ReplyItem kShareElements[] = {{"waiterid", "waiter"}, {"deskid", "desk"}};

const BackOfficeCommand kShare{
    .op_code = "FENX",
    .sources = kShareSources,
    .lines = kShareLines,
    .success = kDoneWords,
    .whole_text = true,
    .elements = kShareElements,
    .log =
        [](const RequestFields& v) {
          return Gbk(" 分享, 操作员[") + v.Get("waiter") + "]" + Gbk(", 桌台[") + v.Get("desk") + "]";
        },
    .reply_log = ReplyLog::kAppendLines,
};

// The back office's lines 2 to the end are the message, whatever they say.
void ErrorReplyWithLines(TPDAClient& c) {
  c.SetLogText(ReplyLinesFrom2(c));
  c.SetErrorReply(c.LogText());
}

}  // namespace

void PrintRequest(TPDAClient& c) {
  SendLines(c, "DJZD", Gbk("打印帐单,编号:") + c.Child(2),
            [&](std::vector<std::string>& lines) { lines.push_back(Pad(c.Child(2), 8) + Pad(c.Uid(), 8)); });
}

void PrintReply(TPDAClient& c) {
  const std::string line2 = c.ReplyLine(2);
  c.SetErrorReply(line2);
  c.LogText() += line2;
}

void PrintalldishRequest(TPDAClient& c) {
  SendLines(c, "DKYD", Gbk("打印客单,编号:") + c.Child(1),
            [&](std::vector<std::string>& lines) { lines.push_back(Pad(c.Child(1), 8) + Pad(c.Uid(), 8)); });
}

void PrintalldishReply(TPDAClient& c) {
  ErrorReplyWithLines(c);
}

void HtmcxRequest(TPDAClient& c) {
  const std::string file = c.Param("file");
  SendLines(c, "CHAX", Gbk("查询 ") + file, [&](std::vector<std::string>& lines) {
    lines.push_back(Pad(file, 0, kWhole));
    lines.push_back(Pad(c.Child(2), 0, kWhole));
    lines.push_back(Pad(c.Child(3), 0, kWhole));
  });
}

void HtmcxReply(TPDAClient& c) {
  const std::string file = c.Param("file");
  c.SetLogText(Gbk("查询 ") + file + " " + c.Child(2) + " " + c.Child(3));
  XmlNode data = c.ReplyElement();
  const std::vector<std::string>& reply = c.ReplyLines();
  if (auto path = TemplateFile(c.Context().program_folder, file)) {
    const std::string page =
        FillTemplate(platform::ReadWholeFile(*path, kMaxTemplateBytes).value_or(std::string()), reply);
    if (!page.empty()) {
      AddChildText(data, "encrypt", Base64Encode(c.ScrambleText(page, c.Settings().htmcx_key)));
    }
    return;
  }
  for (std::size_t i = 1; i < reply.size(); ++i) AddChildText(data, "row", reply[i]);
}

void CallRequest(TPDAClient& c) {
  SendLines(c, "HJ", Gbk("服务呼叫, 桌台编号:") + c.Child(2), [&](std::vector<std::string>& lines) {
    lines.push_back(Pad(c.Child(2), 8) + Pad(c.Uid(), 8));
    if (const std::string param1 = c.Param("param1"); !param1.empty())
      lines.push_back(Pad(param1, 0, kWhole));
  });
}

void CallReply(TPDAClient& c) {
  PrintReply(c);
}

void ShareRequest(TPDAClient& c) {
  SendCommand(c, kShare);
}

void ShareReply(TPDAClient& c) {
  AnswerCommand(c, kShare);
}

void GameRequest(TPDAClient& c) {
  SendLines(
      c, "GAME", Gbk("读取二维码, 操作员[") + c.Child(1) + "]" + Gbk(", 桌台[") + c.Child(2) + "]",
      [&](std::vector<std::string>& lines) { lines.push_back(Pad(c.Child(2), 8)); }, true);
}

void GameReply(TPDAClient& c) {
  XmlNode data = c.ReplyElement();
  AddChildText(data, "stat", c.ReplyLine(2).starts_with('2') ? "1" : "0");
  if (c.ReplyLines().size() < 3) return;
  std::vector<std::string> items;
  SplitText(c.ReplyLine(3), '|', items, true);
  for (const std::string& item : items) {
    const std::size_t comma = item.find(',');
    XmlNode url = AddChildText(data, "url", item.substr(0, comma));
    if (comma != std::string::npos)
      SetAttribute(url, "name", GbkCopy(item.substr(comma + 1), 1, kMaxGameName));
  }
}

void PingjRequest(TPDAClient& c) {
  SendLines(
      c, "KHPJ", Gbk("客户评价, 桌台[") + c.Child(2) + "]",
      [&](std::vector<std::string>& lines) {
        lines.push_back(Pad(c.Child(2), 8) + Pad(c.Param("ztpf"), 5) + Pad(c.Param("kouw"), 5) +
                        Pad(c.Param("fwzl"), 5) + Pad(c.Param("cthj"), 5));
        lines.push_back(Pad(c.Param("yjjy"), 0, kWhole));
      },
      true);
}

void PingjReply(TPDAClient& c) {
  ErrorReplyWithLines(c);
}

}  // namespace gateway
