/*
 * Turns one handheld request into a reply document, either at once or after the back office has
 * answered. ProcessRequest parses the envelope, decodes the command and runs its table entry; when
 * that sets no reply it returns false, and ProcessBackOfficeReply later builds one from the reply
 * lines. Both paths end in FinishReply, which serialises, converts and, for a tablet query,
 * scrambles the text that TakeReplyText hands over. The parsed request, expected code and reply
 * lines are members shared by the two steps, so one object serves one request at a time.
 */
#include "gateway/core/request_path/pda_client.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <numeric>

#include "gateway/core/request_path/text_helpers.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace gateway {

namespace {

constexpr std::array<std::string_view, 4> kTabletDevices = {"ipad", "iphone", "ipadhd", "ipadwait"};
constexpr std::size_t kTabletUidLength = 40;
constexpr int kDescribeHead = 40;
constexpr int kDescribeTail = 255;

// Either sign is enough: a listed device name, compared with case, or a uid of exactly 40 bytes.
bool IsTabletRequest(std::string_view dev, std::string_view uid) {
  return std::ranges::find(kTabletDevices, dev) != kTabletDevices.end() || uid.size() == kTabletUidLength;
}

// Key stream of the scrambler: the key less the key text byte by byte, then the key text itself.
std::string KeyStream(std::string_view key, std::string_view key_text) {
  // The subtraction wraps at 256, and key bytes past the end of the key text stay as they are. Key
  // bytes 5, 7 with key text bytes 1, 2, 3 give the stream 4, 5, 1, 2, 3.
  std::string s(key);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const unsigned char k = i < key_text.size() ? static_cast<unsigned char>(key_text[i]) : 0;
    s[i] = static_cast<char>(static_cast<unsigned char>(s[i]) - k);
  }
  return s.append(key_text);
}

// Scrambles (sign +1) or unscrambles (-1) `bytes` where they stand.
void Scramble(std::string& bytes, std::string_view key, std::string_view key_text, int sign) {
  const std::string s = KeyStream(key, key_text);
  const std::size_t n = s.size();
  // A stream of one byte would make the modulus n - 1 below zero; bytes are then left unchanged.
  if (n < 2) return;
  // The start and step come from the XOR of the key as passed in, not of the stream. For key bytes
  // 5, 7 and a stream of 5 bytes: x = 2, e = 2 % 4 + 1 = 3, step = 3 % 9 + 1 = 4.
  const unsigned x = std::accumulate(key.begin(), key.end(), 0u,
                                     [](unsigned a, char b) { return a ^ static_cast<unsigned char>(b); });
  const std::size_t e = x % (n - 1) + 1;
  const std::size_t step = e % 9 + 1;
  std::size_t f = e;
  unsigned c = 0;
  for (char& byte : bytes) {
    const unsigned b = static_cast<unsigned char>(byte);
    const unsigned k = static_cast<unsigned char>(s[f]);
    byte = static_cast<char>(sign > 0 ? c + b + k : b - c - k);
    f += step;
    // Each wrap past the end adds the step to the carry c. In the example above, byte one gets
    // s[3] = 2 with c = 0; f becomes 7, wraps to 2 and c to 4, so byte two gets s[2] + 4 = 5.
    // Neither f nor c depends on the text, which is why the same walk with the opposite sign
    // restores it.
    if (f > n - 1) {
      f %= n;
      c = (c + static_cast<unsigned>(step)) & 0xFF;
    }
  }
}

// Serialised text carries a blank before every ?> that follows a double quote.
std::string BlankBeforeDeclarationEnd(std::string text) {
  // The search resumes behind the quote just handled, so an inserted blank is not met again.
  for (std::size_t pos = text.find("\"?>"); pos != text.npos; pos = text.find("\"?>", pos + 2)) {
    text.insert(pos + 1, " ");
  }
  return text;
}

bool IsUtf8Name(std::string_view encoding) {
  return shared::EqualsNoCase(encoding, "UTF-8") || shared::EqualsNoCase(encoding, "UTF8");
}

}  // namespace

// One pass over runs of blanks: a run right before "<" loses its last 9 blanks (or 6, or 3, whichever is the
// longest it has), which is what looking for 9, 6, then 3 at each position comes to.
std::string RemoveIndentation(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (std::string_view piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  std::size_t run = 0;  // blanks seen and not yet written
  // Called when a run of blanks is over. Before a tag, 10 blanks leave 1, 12 leave 3 and 2 stay 2;
  // before other text the run is written whole.
  const auto end_run = [&](bool before_tag) {
    if (before_tag) {
      for (std::size_t drop : {9u, 6u, 3u}) {
        if (run >= drop) {
          run -= drop;
          break;
        }
      }
    }
    out.append(run, ' ');
    run = 0;
  };
  for (std::string_view text : pieces) {
    // The run count is not reset between pieces, so blanks ending one piece and a "<" opening the
    // next are treated as if the text were joined.
    std::size_t i = 0;
    while (i < text.size()) {
      if (text[i] == ' ') {
        const std::size_t end = std::min(text.find_first_not_of(' ', i), text.size());
        run += end - i;
        i = end;
        continue;
      }
      if (run > 0) end_run(text[i] == '<');
      const std::size_t blank = std::min(text.find(' ', i), text.size());
      out.append(text.substr(i, blank - i));
      i = blank;
    }
  }
  // Blanks at the very end have no tag after them and are kept.
  end_run(false);
  return out;
}

std::string ScrambleText(std::string_view text, std::string_view key, std::string_view key_text) {
  std::string out(text);
  Scramble(out, key, key_text, +1);
  return out;
}

std::string UnscrambleText(std::string_view text, std::string_view key, std::string_view key_text) {
  std::string out(text);
  Scramble(out, key, key_text, -1);
  return out;
}

TPDAClient::TPDAClient(GatewayContext& context, CommandTables tables) : context_(context), tables_(tables) {}

// The first element under the root, whatever its name; text and comments before it are skipped.
// Child and Param read from it.
XmlNode TPDAClient::DataNode() const {
  return request_.Root().find_child([](XmlNode n) { return n.type() == pugi::node_element; });
}
std::string TPDAClient::Child(int n) const {
  return ChildText(DataNode(), n);
}
std::string TPDAClient::Param(std::string_view name) const {
  return NamedChildText(DataNode(), name);
}

std::string TPDAClient::Header(std::string_view op_code) const {
  return shared::RequestHeader(op_code, device_name_);
}
std::string TPDAClient::TerminalHeader(std::string_view op_code) const {
  return shared::RequestHeader(op_code, terminal_field_);
}

std::string TPDAClient::ReplyLine(int n) const {
  // Lines count from 1, and a missing line reads as empty, so handlers need not check the length
  // of the reply first.
  if (n < 1 || static_cast<std::size_t>(n) > reply_lines_.size()) return {};
  return reply_lines_[static_cast<std::size_t>(n) - 1];
}

void TPDAClient::ReadEnvelope() {
  XmlNode root = request_.Root();
  uid_ = AttrText(root, "UID");
  raw_command_ = AttrText(root, "cmd");
  seq_ = AttrText(root, "seq");
  dev_ = AttrText(root, "dev");
  // Only the presence of the attribute counts, not its value. It decides below whether the
  // terminal field is the plain device name or the padded name with a terminal suffix.
  lantype_ = root.attribute("lantype") ? 1 : -1;
  device_name_ = context_.devices ? context_.devices->DeviceName(uid_) : std::string();
  terminal_field_ = lantype_ < 0 ? device_name_ : PadRight(device_name_, 4) + "   1";
}

void TPDAClient::DecodeCommand() {
  // Needs dev_ and uid_ from ReadEnvelope. A tablet's command is Base64 over text scrambled with
  // its uid and is used in the case it has; other commands are lowered for the table lookup.
  // raw_command_ stays untouched because FinishReply echoes it.
  tablet_ = IsTabletRequest(dev_, uid_);
  command_ = tablet_ ? UnscrambleText(Base64Decode(raw_command_), uid_) : shared::GbkLower(raw_command_);
}

void TPDAClient::NewReplyDocument(std::string_view encoding) {
  reply_encoding_ = std::string(encoding);
  XmlNode root = reply_.Create(encoding, "pivorad");
  // Starting values: FinishReply sets ack to 0, and replaces cmd unless the reply is an error.
  root.append_attribute("ack") = "1";
  root.append_attribute("cmd") = "ack";
  reply_data_ = root.append_child("data");
  reply_rows_.Clear();
  if (rows_in_document_) reply_rows_.AppendTo(reply_data_);
  reply_set_ = false;
  reply_text_.clear();
}

// An error reply replaces whatever the handler had written.
void TPDAClient::ClearReplyData() {
  XmlNode data = ReplyElement();
  while (data.first_child()) data.remove_child(data.first_child());
  reply_rows_.Clear();
  // The loop above emptied the data element, so the place for the rows has to be made again.
  if (rows_in_document_) reply_rows_.AppendTo(reply_data_);
}

bool TPDAClient::ProcessRequest(std::string_view request) {
  expected_code_.clear();
  log_text_.clear();
  request_lines_.clear();
  reply_lines_.clear();
  reply_code_.clear();
  request_.Parse(request);
  ReadEnvelope();
  DecodeCommand();
  const bool utf8_reply = tablet_ && command_ == "query";
  NewReplyDocument(utf8_reply ? "UTF-8" : request_.DeclaredEncoding());
  Dispatch();
  // No handler asked for the reply element or rows, so the answer has to come through
  // ProcessBackOfficeReply.
  if (!reply_set_) return false;
  FinishReply();
  return true;
}

void TPDAClient::Dispatch() {
  const CommandEntry* entry = tables_.FindCommand(command_);
  if (!entry) return UnsupportedRequest(*this);
  // Marks the reply as set beforehand, so a local command is answered even if its handler writes
  // nothing.
  if (entry->kind == CommandKind::kLocal) ReplyElement();
  entry->request(*this);
}

void TPDAClient::ProcessBackOfficeReply() {
  // The request is still parsed from ProcessRequest; its declared encoding is used again.
  NewReplyDocument(request_.DeclaredEncoding());
  reply_set_ = true;
  if (reply_lines_.empty()) {
    SetErrorReply(Gbk("R1.txt没有内容"));
    // Must follow SetErrorReply, which writes a log text of its own with the command appended.
    log_text_ = Gbk("R1.txt没有内容");
  } else {
    DispatchReply(shared::ReplyCode(reply_lines_));
  }
  FinishReply();
}

void TPDAClient::DispatchReply(const std::string& code) {
  reply_code_ = code;
  static const std::string kRefresh = Gbk("刷新");
  const std::string& expected = expected_code_;
  // Without an expected code every reply is accepted. Otherwise the code must match without regard
  // to case, be the refresh word, or be CPZS where ZS was expected.
  const bool accepted = expected.empty() || shared::EqualsNoCase(code, expected) || code == kRefresh ||
                        (shared::EqualsNoCase(code, "CPZS") && shared::EqualsNoCase(expected, "ZS"));
  if (!accepted) {
    const std::string message = Gbk("R1.txt返回指令错误：") + code + " " + expected;
    SetErrorReply(message);
    log_text_ = message;
    return;
  }
  const CommandEntry* entry = tables_.FindReplyHandler(code);
  if (!entry || !entry->reply) return UnsupportedReply(*this);
  entry->reply(*this);
}

XmlNode TPDAClient::ReplyElement() {
  reply_set_ = true;
  return reply_data_;
}

ReplyBody& TPDAClient::ReplyRows() {
  reply_set_ = true;
  return reply_rows_;
}

void TPDAClient::ReplaceReplyDocument(std::string_view document) {
  reply_.Parse(document);
  reply_rows_.Clear();
  // The old data node belonged to the document just replaced, so it is looked up anew, and added
  // if the file has none.
  reply_data_ = reply_.Root().child("data");
  if (!reply_data_) reply_data_ = reply_.Root().append_child("data");
  reply_encoding_.clear();  // no conversion: the file is sent in its own bytes
  reply_set_ = true;
}

void TPDAClient::SetErrorReply(std::string_view message) {
  ClearReplyData();
  XmlNode data = reply_data_;
  // Has to be the first child: FinishReply recognises an error by it.
  AddChildText(data, "error", "errorflag");
  AddChildText(data, "ackcommand", command_);
  AddChildText(data, "successful", "0");
  AddChildText(data, "code", "");
  std::string describe = GbkCopy(message, 1, kDescribeHead);
  // A message that fills the first 40 bytes continues after a blank: 100 ASCII characters become
  // 40, a blank and 60.
  if (describe.size() == static_cast<std::size_t>(kDescribeHead)) {
    describe += " " + GbkCopy(message, kDescribeHead + 1, kDescribeTail);
  }
  AddChildText(data, "describe", describe);
  log_text_ = std::string(message) + command_;
}

void TPDAClient::ErrorReplyWithCode(int code) {
  // Same layout as SetErrorReply, errorflag first, but with a fixed description and the caller's
  // code; successful is 1 only for code 0.
  ClearReplyData();
  XmlNode data = reply_data_;
  const std::string message = Gbk("操作异常，请检查后重试！");
  AddChildText(data, "error", "errorflag");
  AddChildText(data, "ackcommand", command_);
  AddChildText(data, "successful", code == 0 ? "1" : "0");
  AddChildText(data, "code", std::to_string(code));
  AddChildText(data, "describe", message);
  log_text_ = message + command_;
}

void TPDAClient::FinishReply() {
  XmlNode root = reply_.Root();
  root.attribute("ack") = "0";
  if (ChildText(reply_data_, 1) == "errorflag") {
    tablet_ = false;  // an error is never scrambled
  } else {
    root.attribute("cmd") = raw_command_.c_str();
  }
  // The rows hold no declaration end: a " in an attribute is a reference, a > in a text too.
  std::string serialized = BlankBeforeDeclarationEnd(reply_.Serialize());
  ReplyEnvelope envelope;
  // Without rows the whole document is the head. With rows it is split around their place, and
  // they are put between head and tail without passing through the serialiser.
  if (reply_rows_.Empty()) {
    envelope.head = std::move(serialized);
  } else {
    envelope = SplitForBody(std::move(serialized));
  }
  // The peer adds CR LF.
  std::string& end = envelope.tail.empty() ? envelope.head : envelope.tail;
  while (!end.empty() && (end.back() == '\n' || end.back() == '\r')) end.pop_back();
  // The document holds GBK; a reply declared UTF-8 is sent as UTF-8.
  reply_utf8_ = IsUtf8Name(reply_encoding_);
  const bool scrambled = tablet_ && command_ == "query";
  if (!reply_utf8_ && !scrambled) {
    // The usual reply goes out as it is written here, without a further copy.
    reply_text_ = RemoveIndentation({envelope.head, reply_rows_.Text(), envelope.tail});
    // Only now, since the text above was read straight from the rows' buffer.
    reply_rows_.ReleaseLarge();
    return;
  }
  // The pieces are converted one by one: each ends on a whole character.
  std::string text;
  for (const std::string_view piece : {std::string_view(envelope.head), std::string_view(reply_rows_.Text()),
                                       std::string_view(envelope.tail)}) {
    // Conversion comes before scrambling, so a tablet that unscrambles its query reply gets UTF-8
    // bytes.
    text += reply_utf8_ ? shared::GbkToUtf8(piece) : std::string(piece);
  }
  reply_rows_.ReleaseLarge();
  if (!scrambled) {
    reply_text_ = RemoveIndentation({text});
    return;
  }
  // The scrambled text keeps its indentation; Base64 holds no blank to take out.
  Scramble(text, uid_, context_.settings.scramble_key, +1);
  // Scrambled bytes can have any value, hence Base64. The closing tag follows it in plain text, in
  // addition to the one inside the scrambled document.
  reply_text_ = Base64Encode(text);
  reply_text_ += "</pivorad>";
}

std::string TPDAClient::TakeReplyText() {
  std::string text = std::move(reply_text_);
  // A moved-from string has no specified content; clearing makes sure it is empty.
  reply_text_.clear();
  return text;
}

std::string TPDAClient::ScrambleText(std::string_view text, std::string_view key) const {
  // The qualifier is needed: inside the class the member of the same name hides the free function.
  return gateway::ScrambleText(text, key, context_.settings.scramble_key);
}

std::string TPDAClient::UnscrambleText(std::string_view text, std::string_view key) const {
  return gateway::UnscrambleText(text, key, context_.settings.scramble_key);
}

}  // namespace gateway
