// Files, pictures and tree data for handhelds: getfile, getupdatelist and treedata, answered by the gateway.
#include <chrono>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gateway/core/menu/menu_list.h"
#include "gateway/core/menu/plain_name.h"
#include "gateway/core/request_path/command_handlers.h"
#include "gateway/core/request_path/pda_client.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "shared/local_time.h"
#include "shared/table_file.h"

namespace gateway {

namespace fs = std::filesystem;

namespace {

// Head of a tablet's picture that is sent scrambled.
constexpr std::size_t kScrambledHead = 1024;
// A file larger than this is not something a handheld fetches; it is refused like a missing one.
constexpr std::size_t kMaxFileBytes = 256u << 20;

fs::path Folder(TPDAClient& c, std::string_view name) {
  return platform::ResolveNoCase(c.Context().program_folder, name);
}

std::string Lower(std::string_view text) {
  return shared::GbkLower(text);
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != text.npos;
}

// Empty when the request does not begin with an XML declaration or the declaration names no
// encoding; GetfileRequest then does not treat it as UTF-8.
std::string RequestEncoding(const TPDAClient& c) {
  XmlNode first = c.RequestRoot().root().first_child();
  return first.type() == pugi::node_declaration ? first.attribute("encoding").value() : "";
}

// The named file in `folder`, or the open failure that ends the request without an answer.
std::string ReadServedFile(const fs::path& folder, std::string_view name) {
  auto path = PlainFileIn(folder, name);
  // A name that gives no path and a failed read end in the same exception, so the log text does
  // not tell them apart.
  std::optional<std::string> bytes;
  if (path) bytes = platform::ReadWholeFile(*path, kMaxFileBytes);
  if (!bytes) throw std::runtime_error(Gbk("无法打开文件 ") + std::string(name));
  return std::move(*bytes);
}

// Menu texts for clients that speak UTF-8: lines re-ended by CR LF.
std::string ReadTextAsUtf8(const fs::path& folder, std::string_view name) {
  // Splitting before the conversion cannot cut a character: CR and LF do not occur as second bytes
  // in GBK.
  return shared::GbkToUtf8(platform::JoinLinesCrlf(platform::SplitLines(ReadServedFile(folder, name))));
}

struct FileKind {
  std::string_view kind;
  std::string_view folder;
};
// Maps the kind in a getfile request to the folder below the program folder that serves it.
constexpr FileKind kFileKinds[] = {{"bmp", "CaipPic"}, {"png", "Skins"}, {"mpg", "media"}};

// Looks for the parts anywhere in the name, so "menum.txt" matches through "m.txt". The parts are
// lower case, so the caller has to pass a lowered name.
bool SentPlain(std::string_view lower_name) {
  for (std::string_view part : {"m.txt", "c.txt", "legal.xml", ".mp4"}) {
    if (Contains(lower_name, part)) return true;
  }
  return false;
}

// Scrambles the head of the buffer in place; a file shorter than the head is scrambled whole (the
// scrambler keeps the length).
void ScrambleHead(TPDAClient& c, std::string& buffer) {
  // A 5000-byte picture has its first 1024 bytes replaced and the other 3976 sent as read. The
  // client's uid goes into the scrambling, so the head depends on the device.
  std::size_t size = std::min(buffer.size(), kScrambledHead);
  std::string head = c.ScrambleText(std::string_view(buffer).substr(0, size), c.Uid());
  buffer.replace(0, size, head);
}

}  // namespace

// Answers with raw bytes instead of an XML reply. In a UTF-8 request a name containing ".txt" is
// read from CaipPic whatever its kind; otherwise the kind selects the folder. An unlisted kind
// loads nothing and leaves the buffer as it was, and a file that cannot be opened leaves by
// exception before its size is logged.
void GetfileRequest(TPDAClient& c) {
  std::string name = c.Child(4);
  std::string kind = c.Child(5);
  c.SetLogText(Gbk("升级文件:") + name);
  // A reference to the client's own reply buffer, so assigning to it sets the answer.
  std::string& buffer = c.RawReply();
  std::string lower = Lower(name);
  if (RequestEncoding(c) == "UTF-8" && Contains(lower, ".txt")) {
    buffer = ReadTextAsUtf8(Folder(c, "CaipPic"), name);
  } else {
    for (const FileKind& k : kFileKinds) {
      if (kind == k.kind) buffer = ReadServedFile(Folder(c, k.folder), name);
    }
  }
  // Runs after loading and keeps the length, so the size logged below is also the size before
  // scrambling.
  if (c.IsTablet() && kind == "bmp" && !SentPlain(lower)) ScrambleHead(c, buffer);
  c.LogText() += Gbk(",大小") + std::to_string(buffer.size());
}

namespace {

struct UpdateFile {
  const char* fid;
  const char* fname;
  const char* fsize;
};
// Sizes are fixed texts sent as written; they are not compared with files on disk.
constexpr UpdateFile kUpdateFiles[] = {
    {"测试1", "ludexPda.exe", "985088"},
    {"测试2", "vudaved.exe", "972800"},
    {"问题队部随3", "ludex.gif", "1525"},
    {"问题sdf队部随3", "start.dat", "193014"},
};

}  // namespace

void GetupdatelistRequest(TPDAClient& c) {
  c.SetLogText(Gbk(" 取文件列表"));
  XmlNode reply = c.ReplyElement();
  // An empty element placed before the "file" elements as their sibling, not around them.
  reply.append_child("list");
  for (const UpdateFile& f : kUpdateFiles) {
    XmlNode file = reply.append_child("file");
    AddChildText(file, "fid", Gbk(f.fid));
    AddChildText(file, "down", "yes");
    AddChildText(file, "fname", f.fname);
    AddChildText(file, "fsize", f.fsize);
    AddChildText(file, "fdate", "200412250001");
  }
}

namespace {

// The meaning of the attributes depends on the caller: for files `code` is the size and `stat` the
// packed time, for dishes they are the dish code and price/unit.
void AddRow(XmlNode reply, const std::string& text, const std::string& code, const std::string& stat) {
  XmlNode row = AddChildText(reply, "row", text);
  row.append_attribute("code") = code.c_str();
  row.append_attribute("stat") = stat.c_str();
}

// Special-price dishes from a private sorted copy: the shared catalogue keeps its order and set marks.
void SpecialPrices(TPDAClient& c, XmlNode reply) {
  // The constructor reads the dish table afresh, so each request costs a full load, and an
  // unreadable table throws out of the handler.
  TMenuList dishes(shared::ExchangeFolder(c.Context().program_folder));
  dishes.Sort([](const TProduct& a, const TProduct& b) { return a.GdsCode.compare(b.GdsCode); });
  for (int i = 0; i < dishes.Count(); ++i) {
    const TProduct& d = dishes.Items(i);
    if (d.PriceFlag == "T") AddRow(reply, d.Name1, d.GdsCode, d.Price().ToString() + "/" + d.Units);
  }
}

// Local time packed like a DOS file time: date in the high 16 bits.
std::uint32_t PackedTime(fs::file_time_type time) {
  // The file clock may count from another epoch, so the time goes through the system clock before
  // it is turned into local time.
  auto system = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::file_clock::to_sys(time));
  const std::tm local = shared::LocalTime(system);
  if (local.tm_year < 80) return 0;  // packed dates start in 1980
  // Years since 1980 start at bit 9, the month at bit 5, the day at bit 0: 15 March 2024 gives 44
  // << 9 | 3 << 5 | 15 = 22639.
  std::uint32_t date =
      static_cast<std::uint32_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
  // Seconds are halved to fit five bits, so an odd second is lost: 10:30:21 packs as 10, 30 and
  // 10, which is 21450.
  std::uint32_t clock =
      static_cast<std::uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
  return date << 16 | clock;
}

// A folder gets size 0. A failed query puts "0" into the row instead of dropping the entry.
void AddEntry(XmlNode reply, const std::string& name, const fs::path& path) {
  std::error_code ec;
  std::uintmax_t size = fs::is_regular_file(path, ec) ? fs::file_size(path, ec) : 0;
  // file_size reports failure as the largest uintmax_t, which must not reach the row.
  if (ec) size = 0;
  // A successful call clears ec, so an earlier size failure does not blank the time.
  auto time = fs::last_write_time(path, ec);
  AddRow(reply, shared::Utf8ToGbk(name), std::to_string(size), ec ? "0" : std::to_string(PackedTime(time)));
}

// A missing folder gives no rows. The entries come in the order the file system yields them,
// unsorted.
void ListFolder(TPDAClient& c, XmlNode reply, std::string_view folder_name, bool dot_entries) {
  fs::path folder = Folder(c, folder_name);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return;
  if (dot_entries) {
    AddEntry(reply, ".", folder);
    AddEntry(reply, "..", folder.parent_path());
  }
  // Stepping with increment(ec) ends the listing on a read error and keeps the rows so far, where
  // ++ would throw.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    AddEntry(reply, it->path().filename().string(), it->path());
  }
}

// The template's name from column 5 becomes the row text, and its four-byte id from column 1
// becomes the code.
void Templates(TPDAClient& c, XmlNode reply) {
  auto lines = shared::ReadTable(shared::ExchangeFolder(c.Context().program_folder), "折扣模板.TXT");
  if (!lines) return;
  for (const std::string& text : *lines) {
    shared::TableLine line(text);
    AddRow(reply, line.Field({5, 20}), line.Field({1, 4}), "");
  }
}

// Dishes in the base dish layout: code, name, price and unit.
void DishTable(TPDAClient& c, XmlNode reply, std::string_view table) {
  auto lines = shared::ReadTable(shared::ExchangeFolder(c.Context().program_folder), table);
  if (!lines) return;
  for (const std::string& text : *lines) {
    shared::TableLine line(text);
    std::string code = line.Field(shared::dish::kCode);
    if (code.empty()) continue;
    // The price goes out as the table's own text, without being parsed as in SpecialPrices.
    AddRow(reply, line.Field(shared::dish::kName), code,
           line.Field(shared::dish::kPrice) + "/" + line.Field(shared::dish::kUnit));
  }
}

struct TreeKind {
  std::string_view kind;
  std::function<void(TPDAClient&, XmlNode)> rows;
};

// Built once, on first use, which C++ makes thread-safe. The handlers hold no state of their own
// and get everything through their arguments.
const std::vector<TreeKind>& TreeKinds() {
  static const std::vector<TreeKind> kinds = {
      {"shitj", SpecialPrices},
      {"picdir", [](TPDAClient& c, XmlNode r) { ListFolder(c, r, "CaipPic", true); }},
      {"skindir", [](TPDAClient& c, XmlNode r) { ListFolder(c, r, "Skins", false); }},
      {"mediadir", [](TPDAClient& c, XmlNode r) { ListFolder(c, r, "media", true); }},
      {"game", Templates},
      {"rebate", Templates},
      {"Dailynew", [](TPDAClient& c, XmlNode r) { DishTable(c, r, "每日新菜.TXT"); }},
      {"Recommend", [](TPDAClient& c, XmlNode r) { DishTable(c, r, "厨师推荐.TXT"); }},
  };
  return kinds;
}

}  // namespace

// Kinds are compared exactly, including case. The table's kinds are distinct, so at most one
// handler runs, and an unknown kind leaves the reply without rows.
void TreedataRequest(TPDAClient& c) {
  std::string kind = c.Child(4);
  c.SetLogText(Gbk("查询 ") + kind);
  XmlNode reply = c.ReplyElement();
  for (const TreeKind& k : TreeKinds()) {
    if (kind == k.kind) k.rows(c, reply);
  }
}

}  // namespace gateway
