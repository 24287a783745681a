// Request handling of the serial worker: relays a terminal's complete request to the back office and lays
// its reply out as screens; login answers, short-message hand-over and the reply cache.
#include <algorithm>

#include "shared/exchange_cycle.h"
#include "shared/gbk.h"
#include "termmanager/core/read_thread.h"
#include "termmanager/core/reply_screens.h"

namespace termmanager {

void TReadThread::HandleRequest(std::size_t p) {
  TMComDcj& port = ports_[p];
  TDcjXx& t = port.Current();
  const int s = t.Status;
  if (s == 0) return;
  if (s == 253) {
    HandOverMessage(p);
    return;
  }
  if (!(s >= 1 && s <= 4) && s != 33) t.Command = static_cast<std::uint8_t>(s);
  const bool awaited = s != 5 && s != 28;
  // Only COM1..COM8 have an exchange slot; elsewhere a waiting request is answered busy at once.
  const int slot = port.Slot();
  if (slot == 0) {
    if (awaited) SendBusyScreens(p);
    if (awaited) t.CacheKey.clear();
    return;
  }
  if (const auto sent = deps_.trans.WriteRequest(slot, s, t, port.UploadData, awaited);
      sent && sent->status != shared::ExchangeStatus::kPosted) {
    // The request did not reach the back office (no file it could read, or its window is gone): logged,
    // and a terminal waiting for the reply gets the busy screen at once, as does one whose message was
    // not written (the power-on was answered already).
    deps_.events.Assertion(deps_.trans.FailureText(*sent), "TransTxt");
    if (sent->status == shared::ExchangeStatus::kCannotWrite ? s != 5 : awaited) {
      SendBusyScreens(p);
      t.CacheKey.clear();
      return;
    }
  }
  if (s == 5) return;
  if (s == 28) {
    SendAsReply(p, BuildCommandFrame(t.Address(), 1));
    return;
  }
  if (s == 29 || s == 30) {
    LoginAnswer(p);
    return;
  }
  if (!deps_.trans.ReadReply().answered()) {
    SendBusyScreens(p);
    t.CacheKey.clear();
    return;
  }
  const std::vector<std::string>& lines = deps_.trans.Lines();
  if (lines.size() <= 1) {
    t.Screens = LayOutRows({shared::Utf8ToGbk(kBusyText)});
    t.CacheKey.clear();
  } else {
    t.Screens = LayOutRows(std::vector<std::string>(lines.begin() + 1, lines.end()));
  }
  t.NextScreen = 0;
  SendNextScreen(p);
}

void TReadThread::HandOverMessage(std::size_t p) {
  TDcjXx& t = ports_[p].Current();
  Bytes frame;
  {
    std::lock_guard lock(messages_mutex_);
    if (t.Messages.empty()) {
      t.PendingMessages = 0;
      return;
    }
    frame = t.Messages.front();
    t.Messages.pop_front();
    t.PendingMessages = std::max(t.PendingMessages - 1, 0);
  }
  deps_.link.SetInterval(kMessageInterval);
  SendAsReply(p, frame);
  deps_.link.SetInterval(interval_setting_);
}

void TReadThread::LoginAnswer(std::size_t p) {
  TMComDcj& port = ports_[p];
  TDcjXx& t = port.Current();
  if (!deps_.trans.ReadReply().answered()) {
    SendBusyScreens(p);
    t.CacheKey.clear();
    return;
  }
  const std::vector<std::string>& lines = deps_.trans.Lines();
  const std::string line2 = lines.size() > 1 ? lines[1] : std::string();
  const bool accepted = !line2.empty() && line2[0] == '1';
  std::string name = shared::GbkSubstr(line2, 2, 8);
  std::replace_if(
      name.begin(), name.end(), [](char c) { return c == '\0' || c == '\xFF'; }, ' ');
  if (t.Status == 29) {
    if (accepted) {
      const std::string code(shared::TrimBytes(
          std::string_view(port.UploadData).substr(std::min<std::size_t>(10, port.UploadData.size()), 4)));
      SetTerminalState(t.Number, code, name);
    } else {
      SetTerminalState(t.Number, {}, {});
    }
  }
  const std::uint8_t a = t.Address();
  Bytes head{'\0',
             static_cast<char>(a),
             static_cast<char>(255 - a),
             static_cast<char>(t.Status),
             static_cast<char>(255 - t.Status),
             1,
             1,
             static_cast<char>(accepted ? 1 : 2)};
  head += shared::GbkPadRight(name, 10);
  SendAsReply(p, SealFrame(head));
}

void TReadThread::SendBusyScreens(std::size_t p) {
  TDcjXx& t = ports_[p].Current();
  t.Screens = BusyScreens();
  t.NextScreen = 0;
  SendNextScreen(p);
}

bool TReadThread::OfferToCache(std::size_t p, const Bytes& key) {
  TDcjXx& t = ports_[p].Current();
  const auto now = deps_.clock.Now();
  const int s = static_cast<std::uint8_t>(key[0]);
  if (s == 18 || s == 20 || s == 21) t.CacheTime = now;
  if (now < t.CacheTime + kCacheWindow && t.CacheKey == key && !t.Screens.empty()) {
    t.NextScreen = 0;
    SendNextScreen(p);
    return true;
  }
  t.CacheKey = key;
  t.CacheTime = now;
  t.Screens.clear();
  return false;
}

}  // namespace termmanager
