// The two commands of a device's life: check (clock, options, the device's own identifier; answered here)
// and login (operator login through the back office, DL).
#include <ctime>
#include <stdexcept>

#include "gateway/core/program/device_uid.h"
#include "gateway/core/program/mobile_mgr.h"
#include "gateway/core/program/sibling_program.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "shared/local_time.h"

namespace gateway {

namespace {

// A handheld's notes appended to <UID>.log are cut to this size per request.
constexpr std::size_t kMaxCheckNoteBytes = 8 * 1024;
// In bytes. Outside the subnet check, a UID of 19 bytes gets the error reply and one of 20 passes.
constexpr int kShortUidLength = 20;

// Throws instead of returning null, so callers can use the reference without a check.
TMobileMgr& Registry(TPDAClient& c) {
  if (!c.Context().mobiles) throw std::runtime_error("no device registry");
  return *c.Context().mobiles;
}

// Handlers that act on the device fail the request when its UID is not registered.
void RequireDevice(TPDAClient& c) {
  if (!Registry(c).SelectDevice(c.Uid())) throw std::runtime_error(Gbk("未登记的设备：") + c.Uid());
}

// 7 becomes "07"; a number outside 0 to 99 is written as it is.
std::string TwoDigits(int n) {
  return n >= 0 && n < 100 ? std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)}
                           : std::to_string(n);
}

void AppendCheckNote(TPDAClient& c, const std::string& pcname, const std::string& txt) {
  // The UID becomes part of a file name below, so one that is not a plain name has its note
  // dropped without an error.
  if (txt.empty() || !platform::IsPlainName(c.Uid())) return;
  const std::string note(shared::GbkPrefix(txt, kMaxCheckNoteBytes));
  AppendLog(c.Context().program_folder / (c.Uid() + ".log"),
            DateTimeText() + " Userid:" + pcname + "\n" + note);
}

void AddTime(XmlNode data) {
  // Read once, so all six attributes describe the same instant. tm_year counts from 1900 and
  // tm_mon from 0, hence the additions: a tm_mon of 6 is sent as "07".
  const std::tm t = shared::LocalTime();
  XmlNode time = AddChildText(data, "time", "");
  time.append_attribute("year") = std::to_string(t.tm_year + 1900).c_str();
  time.append_attribute("mon") = TwoDigits(t.tm_mon + 1).c_str();
  time.append_attribute("day") = TwoDigits(t.tm_mday).c_str();
  time.append_attribute("hour") = TwoDigits(t.tm_hour).c_str();
  time.append_attribute("min") = TwoDigits(t.tm_min).c_str();
  time.append_attribute("sec") = TwoDigits(t.tm_sec).c_str();
}

// An option that is off is left out altogether, not sent as "0".
void SetFlag(XmlNode node, const char* name, bool on) {
  if (on) node.append_attribute(name) = "1";
}

// The Base64 layer comes off first; the key for the text inside is the account number in decimal.
std::string TabletText(TPDAClient& c, const std::string& base64) {
  const std::string key = std::to_string(c.Settings().account);
  return c.UnscrambleText(Base64Decode(base64), key);
}

std::string LoginDeviceId(TPDAClient& c) {
  if (HarbeltPresent(c.Context())) return "IQC3224703";
  const std::string& uid = c.Uid();
  // "ZOV" plus the last seven bytes of the UID: ABCDEFGHIJ gives ZOVDEFGHIJ. A shorter UID is used
  // whole, without padding, which also keeps substr within range.
  return "ZOV" + uid.substr(uid.size() > 7 ? uid.size() - 7 : 0);
}

}  // namespace

void CheckRequest(TPDAClient& c) {
  std::string param1 = c.Param("param1");
  AppendCheckNote(c, c.Param("pcname"), c.Param("txt"));
  static const std::string kStarting = Gbk("初始化...");
  c.SetLogText(kStarting + c.Uid());

  XmlNode data = c.ReplyElement();
  AddTime(data);
  XmlNode opt = AddChildText(data, "opt", "");
  SetFlag(opt, "LongSocket", c.Settings().long_socket);

  const std::string& peer = c.PeerAddress();
  // A device that sends no address list is given its own peer address, so the search below
  // succeeds and the subnet alone decides.
  if (param1.empty()) param1 = peer + ",";
  // The comma belongs to the search: without it an address ending in 1 would also match one ending
  // in 12.
  if (Registry(c).SameSubnet(peer) && param1.find(peer + ",") != std::string::npos) {
    const std::string uuid = c.IsTablet() ? MakePadUid(peer) : MakePdaUid(peer);
    opt.append_attribute("uuid") = uuid.c_str();
    c.LogText() += "," + uuid;
  } else if (c.Uid().size() < kShortUidLength) {
    // Reached only by a short UID. A long enough one gets neither uuid nor error, just the time
    // and options already added above.
    c.SetErrorReply(Gbk("不能授权！请打开无线，接入服务所在局域网后重试。") + param1);
  }
}

// Replaces the device's request by the three lines of a DL message for the back office; LoginReply
// handles the answer. An unregistered device fails before its user and password are unpacked.
void LoginRequest(TPDAClient& c) {
  RequireDevice(c);
  std::string user = c.Child(1);
  std::string password = c.Child(2);
  if (c.IsTablet()) {
    user = TabletText(c, user);
    password = TabletText(c, password);
  }
  // Control bytes are blanked before padding, because the message is divided by lines and column
  // positions.
  auto field = [](const std::string& text, int width) { return PadRight(BlankControlBytes(text), width); };
  std::vector<std::string>& lines = c.RequestLines();
  lines.clear();
  lines.push_back(c.Header("DL"));
  // With a 10-byte device id and a user of up to 5 bytes, the user starts at byte 12 and the
  // password at byte 17.
  lines.push_back(LoginDeviceId(c) + " " + field(user, 5) + field(password, 8));
  lines.push_back(field(c.Param("deskid"), 5) + BlankControlBytes(c.Param("zzld")));
  c.SetExpectedReplyCode("DL");
  static const std::string kLogin = Gbk("登录");
  c.SetLogText(kLogin + BlankControlBytes(user));
}

void LoginReply(TPDAClient& c) {
  XmlNode data = c.ReplyElement();
  AddChildText(data, "waiterid", c.Child(1));
  // Has to come before the registry calls below: they take no UID and rely on the device selected
  // here.
  RequireDevice(c);
  TMobileMgr& registry = Registry(c);
  const std::string openuid = c.Param("openuid");
  // The first openuid is adopted, so the comparison below passes for it; from then on a different
  // one is refused.
  if (registry.OpenUid().empty()) registry.SetOpenUid(openuid);
  c.SetLogText(c.ReplyLine(2));

  if (registry.OpenUid() != openuid) {
    c.SetErrorReply(Gbk("设备号出现异常，请重启后台! ") + c.Uid());
    return;
  }
  if (c.ReplyLine(2).rfind('1', 0) != 0) {
    std::string message;
    for (std::size_t n = 2; n <= c.ReplyLines().size(); ++n) message += c.ReplyLine(static_cast<int>(n));
    c.SetErrorReply(message);
    return;
  }
  AddChildText(data, "code", "0");
  AddChildText(data, "dishcount", registry.DishCountText());
  if (ChildNode(c.DataNode(), 5)) c.LogText() += Gbk(",版本:") + c.Child(5);
  const GatewaySettings& s = c.Settings();
  AddChildText(data, "ScaleMid", s.scale_mid);
  AddChildText(data, "ScaleLarge", s.scale_large);
  XmlNode opt = AddChildText(data, "opt", "");
  // Both scales go out twice, as elements of their own and as attributes of opt.
  opt.append_attribute("ScaleMid") = s.scale_mid.c_str();
  opt.append_attribute("ScaleLarge") = s.scale_large.c_str();
  SetFlag(opt, "DelSend", s.del_send);
  SetFlag(opt, "SendClose", s.send_close);
  SetFlag(opt, "LongSocket", s.long_socket);
}

}  // namespace gateway
