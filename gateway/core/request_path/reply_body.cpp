#include "gateway/core/request_path/reply_body.h"

#include <array>

namespace gateway {

namespace {

// A text buffer up to this size is kept for the next reply (a few thousand dishes).
constexpr std::size_t kKeptBufferBytes = 1u << 20;

// The data element's children stand at depth 2 of the serialised reply, three blanks a level.
constexpr std::string_view kIndent = "      ";

enum Special : unsigned char { kPlain = 0, kInAttribute = 1, kInText = 2 };

// The bytes the serialiser writes as references: control bytes (in a text only those other than tab, line
// feed and carriage return), & and <, " in an attribute and > in a text.
constexpr std::array<unsigned char, 256> MakeSpecials() {
  std::array<unsigned char, 256> table{};
  for (int b = 1; b < 32; ++b) table[b] = kInAttribute | (b == '\t' || b == '\n' || b == '\r' ? 0 : kInText);
  table['&'] = table['<'] = kInAttribute | kInText;
  table['"'] = kInAttribute;
  table['>'] = kInText;
  return table;
}
constexpr std::array<unsigned char, 256> kSpecials = MakeSpecials();

// The value as the document stores it: up to its first zero byte.
std::string_view Stored(std::string_view value) {
  return value.substr(0, value.find('\0'));
}

void AppendEscaped(std::string& out, std::string_view value, Special where) {
  // Most values need nothing: one look over them without a branch a byte.
  unsigned char any = 0;
  for (const char c : value) any |= kSpecials[static_cast<unsigned char>(c)];
  if ((any & where) == 0) {
    out.append(value);
    return;
  }
  std::size_t plain = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto byte = static_cast<unsigned char>(value[i]);
    if ((kSpecials[byte] & where) == 0) continue;
    out.append(value.data() + plain, i - plain);
    plain = i + 1;
    switch (byte) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:  // a control byte, as two decimal digits
        out += "&#";
        out += static_cast<char>('0' + byte / 10);
        out += static_cast<char>('0' + byte % 10);
        out += ';';
    }
  }
  out.append(value.data() + plain, value.size() - plain);
}

}  // namespace

void ReplyBody::Open(std::string_view name) {
  if (InDocument()) {
    open_ = document_.append_child(std::string(name).c_str());
    return;
  }
  name_.assign(name);
  text_ += kIndent;
  text_ += '<';
  text_ += name;
}

void ReplyBody::Attribute(std::string_view name, std::string_view value) {
  value = Stored(value);
  if (InDocument()) {
    open_.append_attribute(std::string(name).c_str()) = std::string(value).c_str();
    return;
  }
  text_ += ' ';
  text_ += name;
  text_ += "=\"";
  AppendEscaped(text_, value, kInAttribute);
  text_ += '"';
}

void ReplyBody::Close(std::string_view text) {
  text = Stored(text);
  if (InDocument()) {
    if (!text.empty()) open_.text() = std::string(text).c_str();
    open_ = XmlNode();
    return;
  }
  if (text.empty()) {
    text_ += " />\n";
    return;
  }
  text_ += '>';
  AppendEscaped(text_, text, kInText);
  text_ += "</";
  text_ += name_;
  text_ += ">\n";
}

void ReplyBody::ReleaseLarge() {
  if (text_.capacity() > kKeptBufferBytes) std::string().swap(text_);
}

void ReplyBody::Clear() {
  text_.clear();
  document_ = XmlNode();
  open_ = XmlNode();
}

ReplyEnvelope SplitForBody(std::string serialized) {
  static constexpr std::string_view kEnd = "   </data>\n";
  static constexpr std::string_view kEmpty = "   <data />\n";
  ReplyEnvelope envelope;
  if (const std::size_t end = serialized.rfind(kEnd); end != std::string::npos) {
    envelope.tail = serialized.substr(end);
    serialized.resize(end);
  } else if (const std::size_t empty = serialized.rfind(kEmpty); empty != std::string::npos) {
    // An element without children is written closed; with the body it opens and closes.
    envelope.tail = std::string(kEnd) + serialized.substr(empty + kEmpty.size());
    serialized.resize(empty);
    serialized += "   <data>\n";
  }
  // (Without a data element there is nowhere to put a body: the tail stays empty.)
  envelope.head = std::move(serialized);
  return envelope;
}

}  // namespace gateway
