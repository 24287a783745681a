// handheld: plays a PDA, a tablet or a UTF-16 handheld against the gateway and prints the replies (UTF-8).
//
//   handheld [options] cmd NAME [DATA]   one request; DATA is the inner XML of <data> (UTF-8)
//   handheld [options] send FILE         a whole request file (GBK) as it stands
//   handheld [options] script FILE       one request per line: "NAME DATA" or "@FILE"; "#" starts a comment
// options: --host H --port P --mode pda|tablet|utf16 --uid U --dev D --key KEYTEXT --timeout MS
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "handheld/handheld_client.h"
#include "platform/files.h"
#include "shared/command_line.h"
#include "shared/gbk.h"

namespace {

const shared::ProgramUsage kUsage{
    .name = "handheld",
    .description = "模拟掌上电脑、平板或 UTF-16 手持机（测试设备）：向网关发请求，以 UTF-8 打印应答",
    .arguments =
        {
            {"[--host H]", "网关的地址"},
            {"[--port P]", "网关的端口"},
            {"[--mode pda|tablet|utf16]", "手持机的种类"},
            {"[--uid U]", "请求中的用户"},
            {"[--dev D]", "请求中的设备"},
            {"[--key K]", "平板加扰的密钥文本"},
            {"[--timeout 毫秒]", "等应答的时限"},
            {"cmd 名称 [数据]", "一个请求；数据是 <data> 内的 XML（UTF-8）"},
            {"send 文件", "原样发送一个请求文件（GBK）"},
            {"script 文件", "每行一个请求：\"名称 数据\" 或 \"@文件\"；# 开始注释"},
        },
    .notes = {},
};

int Usage() {
  std::cerr << shared::HelpText(kUsage);
  return shared::kBadCommandLine;
}

// Takes leading "--name value" pairs off the front of `args`, so that on success the command and
// its operands are left there. An unknown option, or a --mode whose value is not in the table,
// falls through to the last branch and returns false. std::stoi throws on text that is not a
// number or is too large; main catches that.
bool ParseOptions(std::vector<std::string>& args, handheld::ClientOptions& options) {
  static const std::map<std::string, handheld::Mode> modes = {
      {"pda", handheld::Mode::kPda}, {"tablet", handheld::Mode::kTablet}, {"utf16", handheld::Mode::kUtf16}};
  while (args.size() >= 2 && args[0].starts_with("--")) {
    const std::string key = args[0], value = args[1];
    args.erase(args.begin(), args.begin() + 2);
    if (key == "--host") {
      options.host = value;
    } else if (key == "--port") {
      options.port = std::stoi(value);
    } else if (key == "--mode" && modes.contains(value)) {
      options.mode = modes.at(value);
      // The order of the options counts: "--dev pda --mode tablet" ends with ipad, while "--mode
      // tablet --dev pda" keeps pda. Another device name given earlier stays.
      if (options.mode == handheld::Mode::kTablet && options.dev == "pda") options.dev = "ipad";
    } else if (key == "--uid") {
      options.uid = value;
    } else if (key == "--dev") {
      options.dev = value;
    } else if (key == "--key") {
      options.key_text = value;
    } else if (key == "--timeout") {
      options.timeout = std::chrono::milliseconds(std::stoi(value));
    } else {
      return false;
    }
  }
  return true;
}

// Reads one reply to the request just sent. The result tells whether a reply came, not what it
// says: a reply that reports an error still counts as true.
bool Print(handheld::HandheldClient& client) {
  const auto reply = client.ReadReply();
  if (!reply) {
    std::cout << "(no reply)\n";
    return false;
  }
  std::cout << handheld::HandheldClient::ToUtf8(*reply) << "\n";
  return true;
}

bool SendFile(handheld::HandheldClient& client, const std::string& path) {
  const auto bytes = platform::ReadWholeFile(path, 64u << 20);
  if (!bytes) {
    std::cerr << "cannot read " << path << "\n";
    return false;
  }
  client.Send(*bytes);
  return Print(client);
}

// Runs the lines in order on one connection, reading each reply before the next request is sent. A
// line that fails does not end the run but makes the result false; an exception does end it, and
// main reports it.
bool RunScript(handheld::HandheldClient& client, const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << "\n";
    return false;
  }
  bool ok = true;
  for (std::string line; std::getline(in, line);) {
    // getline leaves the '\r' of a CRLF file on the line, and it would end up in the data or the
    // file name.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    std::cout << "> " << line << "\n";
    if (line[0] == '@') {
      // The call stands left of &&, so it runs even after an earlier failure; with `ok` first,
      // later lines would not be sent.
      ok = SendFile(client, line.substr(1)) && ok;
      continue;
    }
    const std::size_t blank = line.find(' ');
    // The first blank separates: "N a b" gives the name N and the data "a b". Without a blank,
    // substr(0, npos) takes the whole line and the data is empty.
    const std::string name = line.substr(0, blank);
    const std::string data = blank == std::string::npos ? "" : line.substr(blank + 1);
    client.Send(client.BuildRequest(name, shared::Utf8ToGbk(data)));
    ok = Print(client) && ok;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto status = shared::AnswerHelpOrVersion(argc, argv, kUsage)) return *status;
  std::vector<std::string> args(argv + 1, argv + argc);
  handheld::ClientOptions options;
  // Stays false when ParseOptions throws, so a bad number ends in the usage text like a bad
  // option.
  bool parsed = false;
  try {
    parsed = ParseOptions(args, options);
  } catch (const std::logic_error&) {  // --port or --timeout not a number
  }
  if (!parsed || args.size() < 2) return Usage();
  handheld::HandheldClient client(options);
  try {
    client.Connect();
    bool ok = false;
    if (args[0] == "cmd") {
      client.Send(client.BuildRequest(args[1], shared::Utf8ToGbk(args.size() > 2 ? args[2] : "")));
      ok = Print(client);
    } else if (args[0] == "send") {
      ok = SendFile(client, args[1]);
    } else if (args[0] == "script") {
      ok = RunScript(client, args[1]);
    } else {
      return Usage();
    }
    return ok ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "handheld: " << error.what() << "\n";
    return 1;
  }
}
