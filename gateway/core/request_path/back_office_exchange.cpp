#include "gateway/core/request_path/back_office_exchange.h"

#include <unistd.h>

#include <array>
#include <stdexcept>
#include <utility>

#include "gateway/core/request_path/daily_log.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/gbk.h"

namespace gateway {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kMaxOrderFile = 4u << 20;
// The online-shop order program uses the file names of slot 0: t0.txt in, R0.TXT out.
constexpr int kOnlineOrderSlot = 0;

// Texts of the back office's database failures after which only a restart helps.
const std::array<std::string, 3>& FatalTexts() {
  static const std::array<std::string, 3> texts = {Gbk("未指定的错误"), Gbk("无法在此会话中启动更多的事务"),
                                                   Gbk("连接异常")};
  return texts;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  return platform::JoinLinesCrlf(lines);
}

void MaskBytes(std::string& line, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < line.size() && i < from + count; ++i) line[i] = '*';
}

void MaskText(XmlNode node) {
  ForEachTextNode(node, [](XmlNode text) {
    text.set_value(std::string(std::string_view(text.value()).size(), '*').c_str());
  });
}

// An unparsable request keeps its envelope (declaration, comments, the root's start tag); after that only
// the bytes < > / and blanks stay. Where its markup is broken no tag can be told from a password's text.
std::string MaskAllText(std::string_view request) {
  std::string out(request);
  std::size_t root = 0;
  while ((root = out.find('<', root)) != out.npos && root + 1 < out.size() &&
         (out[root + 1] == '?' || out[root + 1] == '!')) {
    ++root;
  }
  const std::size_t root_end = root == out.npos ? out.npos : out.find('>', root);
  const std::size_t from = root_end == out.npos ? 0 : root_end + 1;
  for (std::size_t i = from; i < out.size(); ++i) {
    const char c = out[i];
    if (static_cast<unsigned char>(c) > ' ' && c != '<' && c != '>' && c != '/') out[i] = '*';
  }
  return out;
}

long long Milliseconds(platform::Clock::Duration duration) {
  return std::chrono::duration_cast<milliseconds>(duration).count();
}

}  // namespace

std::vector<std::string> MaskedRequestLines(std::vector<std::string> lines) {
  const std::string code = lines.empty() ? std::string() : shared::LineCode(lines[0]);
  // The login line ends with the 8-byte password field, wherever a short device id puts it.
  if (code == "DL" && lines.size() >= 2)
    MaskBytes(lines[1], lines[1].size() - std::min<std::size_t>(8, lines[1].size()), 8);
  if (code == "ZTDK" && lines.size() >= 3) MaskBytes(lines[2], 0, lines[2].size());
  return lines;
}

std::string MaskedRequestForLog(std::string_view request, const TPDAClient& client) {
  XmlDoc doc;
  try {
    doc.Parse(request);
  } catch (const XmlError&) {
    return MaskAllText(request);
  }
  XmlNode root = doc.Root();
  const std::string uid = AttrText(root, "UID");
  const std::string cmd = AttrText(root, "cmd");
  // Tablets send the command scrambled; either form may name a command with a password.
  const std::string decoded = client.UnscrambleText(Base64Decode(cmd), uid);
  const std::string plain = shared::GbkLower(cmd);
  XmlNode data = root.find_child([](XmlNode n) { return n.type() == pugi::node_element; });
  if (plain == "login" || decoded == "login") MaskText(ChildNode(data, 2));
  if (plain == "cardxiaof" || decoded == "cardxiaof") MaskText(data.child("pass"));
  std::string out;
  struct Writer final : pugi::xml_writer {
    std::string* out;
    void write(const void* d, std::size_t n) override { out->append(static_cast<const char*>(d), n); }
  } writer;
  writer.out = &out;
  root.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return out;
}

BackOfficeExchange::BackOfficeExchange(GatewayContext& context, TPDAClient& client, WaitLimits limits,
                                       platform::Clock* clock)
    : context_(context),
      client_(client),
      limits_(limits),
      cycle_(context.exchange_folder, shared::ProgramRules(shared::ExchangeProgram::kGateway), clock),
      waiter_(cycle_, clock) {}

void BackOfficeExchange::NoteFatalTexts(std::string_view text, std::string_view sent_by_handheld) {
  for (const std::string& t : FatalTexts()) {
    if (text.find(t) != text.npos && sent_by_handheld.find(t) == sent_by_handheld.npos) fatal_ = true;
  }
}

std::string BackOfficeExchange::ExchangeWithBackOffice(std::string_view request,
                                                       const std::string& peer_address, TextMode mode,
                                                       std::string& log_line) {
  client_.SetPeerAddress(peer_address);
  client_.RawReply().clear();
  last_reply_file_bytes_ = 0;
  try {
    std::string part;
    std::string reply = Exchange(request, mode, part);
    log_line += part;
    return reply;
  } catch (const std::exception& error) {
    // Only the error's own words count: a message may quote the request (an unknown UID, a field), and
    // a handheld must not be able to make the gateway restart itself.
    NoteFatalTexts(error.what(), request);
    client_.RawReply().clear();
    // The request is quoted cut: a megabyte of garbage must not become a megabyte of log and memo.
    log_line += "\r\n" + LongTime() + "," + peer_address + Gbk(",数据处理错误 ,") +
                shared::CutForLog(error.what()) + "\n" +
                shared::CutForLog(MaskedRequestForLog(request, client_));
    return {};
  }
}

std::string BackOfficeExchange::Exchange(std::string_view request, TextMode mode, std::string& part) {
  const bool ansi = mode == TextMode::kAnsi;
  if (client_.ProcessRequest(request)) {
    std::string reply = ReplyForMode(mode);  // not const: a const one is copied on return, not moved
    part = ansi ? "\t" + client_.DeviceName() + " ," + LongTime() + " ,\t" + client_.LogText() + ",A" +
                      std::to_string(reply.size())
                : ",\t" + client_.LogText() + ",U" + std::to_string(2 * reply.size());
    return reply;
  }
  part = ansi ? "\t" + client_.DeviceName() + " ,\t" + client_.LogText() + "\t,A==>"
              : ",\t" + client_.LogText() + ",U==>";
  // A field value's CR or LF must never make an extra request line.
  std::vector<std::string> lines;
  lines.reserve(client_.RequestLines().size());
  for (const std::string& line : client_.RequestLines()) lines.push_back(BlankControlBytes(line));
  shared::RequestOptions options = Options(limits_.reply, limits_.short_reply);
  if (const std::optional<fs::path> canned = CannedReplyPath()) {
    options.reply_file = canned;
    options.without_notice = shared::WithoutNotice::kReadAny;
  }
  SendRequest(lines, options);
  const bool detail = context_.log->DetailOn();
  if (detail)
    context_.log->WriteDetailLog("----- T1.txt --------", JoinLines(MaskedRequestLines(std::move(lines))));
  {
    const shared::ExchangeResult result = WaitForReply();
    last_reply_file_bytes_ = result.bytes.size();
    std::vector<std::string> reply = result.Lines();
    if (detail) {
      context_.log->WriteDetailLog(std::to_string(Milliseconds(result.waited)) + "ms ----- R1.txt -------- ",
                                   JoinLines(reply));
    }
    for (const std::string& line : reply) NoteFatalTexts(line);  // no fatal text spans a line end
    client_.SetReplyLines(std::move(reply));
  }
  // The lines are read by the reply half only, and a reply file can be megabytes of them.
  try {
    client_.ProcessBackOfficeReply();
  } catch (...) {
    client_.SetReplyLines({});
    throw;
  }
  client_.SetReplyLines({});
  part += LongTime() + " ," + client_.LogText();
  return ReplyForMode(mode);
}

// A UTF-16 peer gets GBK text converted to UTF-16LE, so a reply serialised as UTF-8 goes back to GBK first.
std::string BackOfficeExchange::ReplyForMode(TextMode mode) {
  std::string reply = client_.TakeReplyText();
  if (mode == TextMode::kUtf16 && client_.ReplyIsUtf8()) reply = shared::Utf8ToGbk(reply);
  return reply;
}

shared::RequestOptions BackOfficeExchange::Options(milliseconds limit, milliseconds short_limit) const {
  shared::RequestOptions options;
  options.wait_limit = context_.settings.auto_read_r1 ? short_limit : limit;
  // Without AUTOREADR1 a reply that came without the notice must be newer than the request.
  if (context_.settings.auto_read_r1) options.without_notice = shared::WithoutNotice::kReadAny;
  return options;
}

void BackOfficeExchange::SendRequest(const std::vector<std::string>& lines,
                                     const shared::RequestOptions& options) {
  if (const std::optional<shared::ExchangeResult> result = cycle_.Send(lines, options))
    throw std::runtime_error(shared::Utf8ToGbk(shared::ExchangeFailureText(cycle_, *result)));
}

// In debug mode a reply prepared by hand for the command stands in for the back office's.
std::optional<fs::path> BackOfficeExchange::CannedReplyPath() const {
  const std::string& name = client_.CommandName();
  if (!context_.settings.debug || !platform::IsPlainName(name)) return std::nullopt;
  return platform::FindNoCase(context_.exchange_folder, name + "_R1.TXT");
}

shared::ExchangeResult BackOfficeExchange::WaitForReply() {
  shared::ExchangeResult result = waiter_.Wait();
  switch (result.status) {
    case shared::ExchangeStatus::kAnswered:
      return result;
    case shared::ExchangeStatus::kNotAnswered:
      throw std::runtime_error(Gbk("后台没有为此请求写回 R1.TXT"));
    case shared::ExchangeStatus::kEnded:
      throw std::runtime_error(Gbk("接口服务正在退出"));
    default:
      throw std::runtime_error(Gbk("无法读取 " + result.reply_file.filename().string()));
  }
}

void BackOfficeExchange::OnBackOfficeMessage(const platform::WindowMessage& message) {
  const std::string line = TimeMs() + " GetMessage WParam:" + std::to_string(message.wparam) +
                           " LParam:" + std::to_string(message.lparam);
  // The waiting request goes on at once; its notice is logged while it does.
  cycle_.OnBackOfficeMessage(message.lparam);  // every WM_BACKOFFICE counts
  context_.events->MemoLine(GatewayEvents::Memo::kUpper, line);
  context_.log->WriteLog(line);
}

void BackOfficeExchange::Stop() {
  waiter_.Stop();
}

void BackOfficeExchange::Tick(std::mutex& request_lock) {
  context_.events->ClockText(DateTimeText());
  if (fatal_ && watchdog_ != 0) {
    context_.log->WriteLog(DateTimeText() + Gbk("  自动关闭！"));
    context_.events->EndProgram();
    return;
  }
  if (watchdog_ != 0)
    platform::PostMessage(watchdog_, shared::WM_WATCHDOG_TICK, static_cast<std::uint64_t>(getpid()), 0);
  if (!fs::exists(shared::RequestFile(context_.exchange_folder, kOnlineOrderSlot))) return;
  std::unique_lock lock(request_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;  // an exchange is running; the order waits for a later tick
  try {
    RelayOnlineOrder();
  } catch (const std::exception& error) {
    context_.log->WriteLog(LongTime() + ",t0.txt," + error.what());
  }
}

void BackOfficeExchange::RelayOnlineOrder() {
  const fs::path order_path = shared::RequestFile(context_.exchange_folder, kOnlineOrderSlot);
  const auto bytes = platform::ReadWholeFile(order_path, kMaxOrderFile);
  if (!bytes) throw std::runtime_error(Gbk("无法读取 t0.txt"));
  // The order program's lines go to the back office as they stand.
  const std::vector<std::string> lines = platform::SplitLines(*bytes);
  const shared::RequestOptions options = Options(limits_.relay, limits_.short_relay);
  if (const std::optional<shared::ExchangeResult> failed = cycle_.Send(lines, options)) {
    // The order stays in t0.txt for a later tick; the reason is logged once, not every second.
    if (!std::exchange(order_not_sent_, true))
      throw std::runtime_error(shared::Utf8ToGbk(shared::ExchangeFailureText(cycle_, *failed)));
    return;
  }
  order_not_sent_ = false;
  // Taken only once it is on its way to the back office.
  std::error_code ec;
  fs::remove(order_path, ec);
  context_.log->WriteDetailLog("----- T0.txt --------", JoinLines(lines));
  if (context_.events->ShowLog()) {
    context_.events->MemoLine(GatewayEvents::Memo::kUpper, TimeMs() + "," + Gbk("mirent7订单=>"));
  }
  const shared::ExchangeResult reply = waiter_.Wait();
  if (reply.status == shared::ExchangeStatus::kNotAnswered)
    throw std::runtime_error(Gbk("后台没有为网上订单写回 R1.TXT"));
  if (!reply.answered()) throw std::runtime_error(Gbk("无法读取 R1.TXT"));
  // The reply goes to the order program byte for byte.
  if (!shared::WriteExchangeFile(shared::ReplyFile(context_.exchange_folder, kOnlineOrderSlot),
                                 reply.bytes)) {
    throw std::runtime_error(Gbk("无法写入 R0.TXT"));
  }
  if (context_.log->DetailOn()) {
    context_.log->WriteDetailLog(std::to_string(Milliseconds(reply.waited)) + "ms ----- R0.txt -------- ",
                                 JoinLines(platform::SplitLines(reply.bytes)));
  }
}

}  // namespace gateway
