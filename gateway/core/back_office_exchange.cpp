#include "gateway/core/back_office_exchange.h"

#include <unistd.h>

#include <array>
#include <stdexcept>

#include "gateway/core/daily_log.h"
#include "gateway/core/pda_client.h"
#include "gateway/core/text_helpers.h"
#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace gateway {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

namespace {

constexpr std::size_t kMaxReplyFile = 16u << 20;
constexpr std::size_t kMaxOrderFile = 4u << 20;

// Texts of the back office's database failures after which only a restart helps.
const std::array<std::string, 3>& FatalTexts() {
  static const std::array<std::string, 3> texts = {Gbk("未指定的错误"), Gbk("无法在此会话中启动更多的事务"),
                                                   Gbk("连接异常")};
  return texts;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  return platform::JoinLinesCrlf(lines);
}

std::string OpCodeOf(const std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  return std::string(shared::TrimBytes(std::string_view(lines[0]).substr(0, 5)));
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

fs::file_time_type WriteTime(const fs::path& path) {
  std::error_code ec;
  const auto t = fs::last_write_time(path, ec);
  return ec ? fs::file_time_type::min() : t;
}

}  // namespace

std::vector<std::string> MaskedRequestLines(std::vector<std::string> lines) {
  const std::string code = OpCodeOf(lines);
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

BackOfficeExchange::BackOfficeExchange(GatewayContext& context, TPDAClient& client, WaitLimits limits)
    : context_(context), client_(client), limits_(limits) {}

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
    log_line += "\r\n" + LongTime() + "," + peer_address + Gbk(",数据处理错误 ,") + error.what() + "\n" +
                MaskedRequestForLog(request, client_);
    return {};
  }
}

std::string BackOfficeExchange::Exchange(std::string_view request, TextMode mode, std::string& part) {
  const bool ansi = mode == TextMode::kAnsi;
  if (client_.ProcessRequest(request)) {
    const std::string reply = ReplyForMode(mode);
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
  const auto request_time = WriteRequestFile(lines);
  context_.log->WriteDetailLog("----- T1.txt --------", JoinLines(MaskedRequestLines(std::move(lines))));
  Announce();
  const bool short_wait = context_.settings.auto_read_r1;
  const WaitResult wait = WaitForReply(limits_.pause, short_wait ? limits_.short_pauses : limits_.pauses);
  std::vector<std::string> reply = ReadReply(wait, request_time);
  context_.log->WriteDetailLog(std::to_string(wait.waited.count()) + "ms ----- R1.txt -------- ",
                               JoinLines(reply));
  NoteFatalTexts(JoinLines(reply));
  client_.SetReplyLines(std::move(reply));
  client_.ProcessBackOfficeReply();
  part += LongTime() + " ," + client_.LogText();
  return ReplyForMode(mode);
}

// A UTF-16 peer gets GBK text converted to UTF-16LE, so a reply serialised as UTF-8 goes back to GBK first.
std::string BackOfficeExchange::ReplyForMode(TextMode mode) const {
  std::string reply = client_.ReplyText();
  if (mode == TextMode::kUtf16 && client_.ReplyIsUtf8()) reply = shared::Utf8ToGbk(reply);
  return reply;
}

fs::file_time_type BackOfficeExchange::WriteRequestFile(const std::vector<std::string>& lines) {
  const fs::path path = platform::ResolveNoCase(context_.exchange_folder, "T1.TXT");
  if (!platform::WriteFileAtomic(path, JoinLines(lines), platform::Durability::kTransient))
    throw std::runtime_error("cannot write T1.TXT");
  return WriteTime(path);
}

void BackOfficeExchange::Announce() {
  {
    std::lock_guard lock(flag_mutex_);
    reply_ready_ = false;
  }
  platform::PostMessage(back_office_, shared::WM_BACKOFFICE, 0, 1);
}

BackOfficeExchange::WaitResult BackOfficeExchange::WaitForReply(milliseconds pause, int pauses) {
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock lock(flag_mutex_);
  const bool notified =
      flag_cv_.wait_for(lock, pause * pauses, [this] { return reply_ready_ || stopping_; }) && reply_ready_;
  const auto waited = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  return {notified, waited};
}

fs::path BackOfficeExchange::ReplyPath(bool* canned) const {
  *canned = false;
  const std::string& name = client_.CommandName();
  const bool plain_name =
      !name.empty() && name.find_first_of("/\\:") == name.npos && name.find("..") == name.npos;
  if (context_.settings.debug && plain_name) {
    if (auto path = platform::FindNoCase(context_.exchange_folder, name + "_R1.TXT")) {
      *canned = true;
      return *path;
    }
  }
  return platform::ResolveNoCase(context_.exchange_folder, "R1.TXT");
}

std::vector<std::string> BackOfficeExchange::ReadReply(const WaitResult& wait,
                                                       fs::file_time_type request_time) {
  bool canned = false;
  const fs::path path = ReplyPath(&canned);
  // Without the notice, only an R1.TXT written after T1.TXT answers this request; one with the same time
  // stamp may be the earlier reply (file times are coarse), so it is not taken.
  if (!wait.notified && !canned && !context_.settings.auto_read_r1 && WriteTime(path) <= request_time) {
    throw std::runtime_error("R1.TXT was not written for this request");
  }
  // One read, size-capped; a reply in UTF-16LE with its byte-order mark comes back as GBK lines.
  auto lines = shared::ReadExchangeLines(path);
  if (!lines) throw std::runtime_error("cannot read " + path.filename().string());
  return std::move(*lines);
}

void BackOfficeExchange::OnBackOfficeMessage(const platform::WindowMessage& message) {
  const std::string line = TimeMs() + " GetMessage WParam:" + std::to_string(message.wparam) +
                           " LParam:" + std::to_string(message.lparam);
  context_.events->MemoLine(GatewayEvents::Memo::kUpper, line);
  context_.log->WriteLog(line);
  {
    std::lock_guard lock(flag_mutex_);
    reply_ready_ = true;
  }
  flag_cv_.notify_all();
}

void BackOfficeExchange::Stop() {
  {
    std::lock_guard lock(flag_mutex_);
    stopping_ = true;
  }
  flag_cv_.notify_all();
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
  if (!platform::FindNoCase(context_.exchange_folder, "t0.txt")) return;
  std::unique_lock lock(request_lock, std::try_to_lock);
  if (!lock.owns_lock()) return;  // an exchange is running; the order waits for a later tick
  try {
    RelayOnlineOrder();
  } catch (const std::exception& error) {
    context_.log->WriteLog(LongTime() + ",t0.txt," + error.what());
  }
}

void BackOfficeExchange::RelayOnlineOrder() {
  const auto order_path = platform::FindNoCase(context_.exchange_folder, "t0.txt");
  if (!order_path) return;
  const auto bytes = platform::ReadWholeFile(*order_path, kMaxOrderFile);
  if (!bytes) throw std::runtime_error("cannot read t0.txt");
  // The order program's lines go to the back office as they stand.
  const std::vector<std::string> lines = platform::SplitLines(*bytes);
  const auto request_time = WriteRequestFile(lines);
  // Taken only once it is on its way to the back office.
  std::error_code ec;
  fs::remove(*order_path, ec);
  context_.log->WriteDetailLog("----- T0.txt --------", JoinLines(lines));
  Announce();
  if (context_.events->ShowLog()) {
    context_.events->MemoLine(GatewayEvents::Memo::kUpper, TimeMs() + "," + Gbk("mirent7订单=>"));
  }
  const bool short_wait = context_.settings.auto_read_r1;
  const WaitResult wait =
      WaitForReply(limits_.relay_pause, short_wait ? limits_.relay_short_pauses : limits_.relay_pauses);
  const fs::path reply_path = platform::ResolveNoCase(context_.exchange_folder, "R1.TXT");
  if (!wait.notified && !short_wait && WriteTime(reply_path) <= request_time) {
    throw std::runtime_error("R1.TXT was not written for the online order");
  }
  const auto reply = platform::ReadWholeFile(reply_path, kMaxReplyFile);
  if (!reply) throw std::runtime_error("cannot read R1.TXT");
  if (!platform::WriteFileAtomic(platform::ResolveNoCase(context_.exchange_folder, "R0.TXT"), *reply,
                                 platform::Durability::kTransient)) {
    throw std::runtime_error("cannot write R0.TXT");
  }
  context_.log->WriteDetailLog(std::to_string(wait.waited.count()) + "ms ----- R0.txt -------- ",
                               JoinLines(platform::SplitLines(*reply)));
}

}  // namespace gateway
