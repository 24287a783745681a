/*
 * Reads reply rules from text and turns a rule and a request into the lines of a reply. Parse
 * builds one rule per [CODE] section, Find picks the rule for a request's code, and ReplyLines
 * applies it. Rule text is converted from UTF-8 to GBK while it is read, so that codes and lines
 * compare and combine with the bytes of the exchange files.
 */
#include "back_office_sim/reply_rules.h"

#include <algorithm>
#include <charconv>

#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"

namespace back_office_sim {

namespace {

// The code fills the first five columns of a header, padded with blanks: "KT   007" is code KT and
// identity 007.
constexpr std::size_t kCodeColumns = 5;
constexpr std::size_t kMaxRulesFileBytes = 1u << 20;

std::string Gbk(std::string_view utf8) {
  return shared::Utf8ToGbk(utf8);
}

// A value in double quotes keeps its blanks: fixed-column lines need them.
std::string_view Unquote(std::string_view value) {
  // The size test keeps a lone quote from counting as both ends, which would make the length below
  // wrap around.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    return value.substr(1, value.size() - 2);
  return value;
}

std::optional<bool> YesNo(std::string_view value) {
  const std::string folded = shared::GbkLower(value);
  if (folded == "yes" || folded == "true" || folded == "1") return true;
  if (folded == "no" || folded == "false" || folded == "0") return false;
  return std::nullopt;
}

// Applies one "key = value" line to a rule; returns an error text or nullopt.
std::optional<std::string> Apply(ReplyRule& rule, std::string_view key, std::string_view value) {
  // Leaves the target unchanged when the value is not a yes or no.
  const auto flag = [&](bool& target) -> std::optional<std::string> {
    const auto parsed = YesNo(value);
    if (!parsed) return "expected yes or no";
    target = *parsed;
    return std::nullopt;
  };
  if (key == "header") {
    if (value == "echo") {
      rule.header = ReplyRule::Header::kEcho;
    } else if (value == "none") {
      rule.header = ReplyRule::Header::kNone;
    } else {
      return "header is echo or none (first_line sets a fixed line 1)";
    }
  } else if (key == "first_line") {
    // Shares the header field with the "header" key, so the later of the two lines wins.
    rule.header = ReplyRule::Header::kLiteral;
    rule.header_text = Gbk(Unquote(value));
  } else if (key == "code") {
    rule.wrong_code = Gbk(Unquote(value));
  } else if (key == "status") {
    rule.status = Gbk(Unquote(value));
  } else if (key == "body") {
    // Each body line adds to the reply, while repeating another key overwrites its value.
    rule.body.push_back(Gbk(Unquote(value)));
  } else if (key == "delay") {
    long long ms = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), ms);
    // The test on end rejects trailing text: "300ms" stops at the m and is an error.
    if (ec != std::errc() || end != value.data() + value.size() || ms < 0) return "delay is milliseconds";
    rule.delay = std::chrono::milliseconds(ms);
  } else if (key == "answer") {
    return flag(rule.answer);
  } else if (key == "post") {
    return flag(rule.post);
  } else if (key == "utf16") {
    return flag(rule.utf16);
  } else {
    return "unknown key '" + std::string(key) + "'";
  }
  return std::nullopt;
}

}  // namespace

// The order is header, status, body. Echoing "GT   PDA01" returns it unchanged; with wrong_code XX
// only the identity PDA01 is kept and a new header is built for XX.
std::vector<std::string> ReplyRule::ReplyLines(const std::vector<std::string>& request) const {
  std::vector<std::string> lines;
  const std::string request_header = request.empty() ? std::string() : request.front();
  switch (header) {
    case Header::kEcho:
      if (wrong_code.empty()) {
        lines.push_back(request_header);
      } else {
        const std::string identity =
            request_header.size() > kCodeColumns ? request_header.substr(kCodeColumns) : "";
        lines.push_back(shared::RequestHeader(wrong_code, identity));
      }
      break;
    case Header::kLiteral:
      lines.push_back(header_text);
      break;
    case Header::kNone:
      break;
  }
  if (!status.empty()) lines.push_back(status);
  lines.insert(lines.end(), body.begin(), body.end());
  return lines;
}

// Logins are accepted unless a rule says otherwise. As this entry is present from the start, the
// default rule does not apply to logins.
RuleBook::RuleBook() {
  ReplyRule login;
  login.header = ReplyRule::Header::kNone;
  login.status = "1";
  Set(std::string(kLoginRule), login);
}

// Tries the exact code, then the default rule, then a plain ReplyRule. The caller gets a copy that
// later changes do not touch.
ReplyRule RuleBook::Find(std::string_view code) const {
  if (const auto it = rules_.find(code); it != rules_.end()) return it->second;
  if (const auto it = rules_.find(kDefaultRule); it != rules_.end()) return it->second;
  return ReplyRule{};
}

// Replaces the whole earlier rule for the code; the two are not merged.
void RuleBook::Set(std::string code, ReplyRule rule) {
  rules_[std::move(code)] = std::move(rule);
}

// A folder's files are sorted because directory order is unspecified and later files override
// earlier ones. Loading stops at the first error, but files read before it stay in force.
std::optional<std::string> RuleBook::Load(const fs::path& file_or_folder) {
  std::error_code ec;
  if (fs::is_directory(file_or_folder, ec)) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(file_or_folder, ec)) {
      if (entry.is_regular_file() && entry.path().extension() == ".rules") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      if (auto error = Load(file)) return error;
    }
    return std::nullopt;
  }
  const auto text = platform::ReadWholeFile(file_or_folder, kMaxRulesFileBytes);
  if (!text) return file_or_folder.string() + ": cannot read (missing, unreadable or over 1 MiB)";
  return Parse(*text, file_or_folder.string());
}

std::optional<std::string> RuleBook::Parse(std::string_view text, std::string_view origin) {
  // Nothing of a file with an error is taken.
  std::vector<std::pair<std::string, ReplyRule>> parsed;
  std::string code;
  std::optional<ReplyRule> rule;
  // Stores the section that has just ended; before the first section there is no rule and nothing
  // happens.
  const auto flush = [&] {
    if (rule) parsed.emplace_back(code, *rule);
  };
  int number = 0;
  for (const std::string& raw : platform::SplitLines(text)) {
    ++number;
    const std::string_view line = shared::TrimBytes(raw);
    const auto error = [&](std::string_view what) {
      return std::string(origin) + ":" + std::to_string(number) + ": " + std::string(what);
    };
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // The size test refuses "[]", which has no code.
      if (line.back() != ']' || line.size() < 3) return error("a section is [CODE]");
      flush();
      code = Gbk(shared::TrimBytes(line.substr(1, line.size() - 2)));
      rule = ReplyRule{};
      continue;
    }
    // Only the first equals sign splits the line, so "body = a=b" has the value "a=b".
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) return error("expected key = value");
    if (!rule) return error("a key before the first [CODE] section");
    if (auto what = Apply(*rule, shared::TrimBytes(line.substr(0, equals)),
                          shared::TrimBytes(line.substr(equals + 1)))) {
      return error(*what);
    }
  }
  // No section header follows the last section, so it is stored here.
  flush();
  for (auto& [parsed_code, parsed_rule] : parsed) Set(std::move(parsed_code), std::move(parsed_rule));
  return std::nullopt;
}

// An empty request gives an empty code, which Find answers with the default rule unless a rule has
// that code.
std::string RequestCode(const std::vector<std::string>& request) {
  if (request.empty()) return {};
  return shared::ReplyCode({std::string(shared::GbkPrefix(request.front(), kCodeColumns))});
}

}  // namespace back_office_sim
