// How the simulated back office answers: one rule per operation code, loaded from rules files.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace back_office_sim {

namespace fs = std::filesystem;

struct ReplyRule {
  enum class Header { kEcho, kNone, kLiteral };
  Header header = Header::kEcho;
  std::string header_text;        // GBK; the line 1 for kLiteral
  std::string wrong_code;         // GBK; replaces the code at the start of an echoed header
  std::string status;             // GBK; line 2 when not empty
  std::vector<std::string> body;  // GBK; the lines after the status
  std::chrono::milliseconds delay{0};
  bool answer = true;  // false: neither reply file nor message
  bool post = true;    // false: the reply file is written but no message is posted
  bool utf16 = false;  // the reply file in UTF-16LE with a byte-order mark

  // The reply file's lines for a request.
  std::vector<std::string> ReplyLines(const std::vector<std::string>& request) const;
};

// Keys of the rules that are no operation code.
inline constexpr std::string_view kDefaultRule = "*";     // codes without a rule of their own
inline constexpr std::string_view kLoginRule = "@LOGIN";  // the answer written into DL.TXT

class RuleBook {
 public:
  RuleBook();  // holds the built-in login rule: status "1"
  // The rule for a code (GBK); the default rule, else a rule that echoes the header.
  ReplyRule Find(std::string_view code) const;
  void Set(std::string code, ReplyRule rule);
  // A rules file, or every "*.rules" file of a folder in name order. Later rules replace earlier ones
  // of the same code. Returns an error text ("file:line: ...") or nullopt.
  std::optional<std::string> Load(const fs::path& file_or_folder);
  // Rules text (UTF-8) as in a rules file; `origin` names it in errors.
  std::optional<std::string> Parse(std::string_view text, std::string_view origin);

 private:
  std::map<std::string, ReplyRule, std::less<>> rules_;
};

// The request's operation code: the first word of line 1 within the code's five columns.
std::string RequestCode(const std::vector<std::string>& request);

}  // namespace back_office_sim
