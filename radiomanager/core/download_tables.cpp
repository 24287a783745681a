/*
 * Turns the exchange folder's tables and boot picture into packed files and lists those ready to
 * send. PackChosenTables first reshapes the dish and requirement tables into temporary files, then
 * converts the bitmap, and last packs each chosen table into the swap folder. TablesToSend runs
 * afterwards on the same codes and needs the picture result that PackChosenTables returned. The
 * packed files on disk are the link between the two steps, so old ones are deleted before packing.
 */
#include "radiomanager/core/download_tables.h"

#include <fstream>

#include "platform/files.h"
#include "radiomanager/core/lzw_swap_file.h"
#include "shared/gbk.h"

namespace radiomanager {

namespace {

constexpr std::size_t kMaxTableLineBytes = 259;
constexpr std::size_t kDishKeepBytes = 171;
constexpr std::size_t kDishQuickCodeAt = 159;
constexpr std::size_t kQuickCodeBytes = 10;
constexpr std::size_t kRequirementKeepBytes = 32;
constexpr std::size_t kRequirementQuickCodeAt = 28;
constexpr std::size_t kRequirementQuickCodeBytes = 4;
constexpr std::size_t kMaxTableFileBytes = 64u << 20;
constexpr std::size_t kMaxBitmapBytes = 16u << 20;

// Reads a little-endian number, starting from its highest byte: 28 00 00 00 gives 40. The caller
// must make sure that at + count lies within the data.
std::uint32_t Le(std::string_view b, std::size_t at, std::size_t count) {
  std::uint32_t v = 0;
  for (std::size_t i = count; i-- > 0;) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// Maps a letter to the first letter of its phone key, so B gives A and S gives P. Other characters
// give 0, which the caller leaves out.
char KeypadLetter(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return 0;
  static const char groups[] = "AAADDDGGGJJJMMMPPPPTTTWWWW";
  return groups[c - 'A'];
}

// Always returns exactly count bytes, padded with blanks. The early return matters because substr
// throws when from lies beyond the end.
std::string Field(std::string_view line, std::size_t from, std::size_t count) {
  if (from >= line.size()) return std::string(count, ' ');
  std::string out(line.substr(from, count));
  out.resize(count, ' ');
  return out;
}

}  // namespace

// Packing and sending both follow the order of these rows, not the order of the codes: 15 comes
// before 14.
const std::array<K37Table, 12> kK37Tables = {{
    {1, "菜品表.TXT", "菜品表_tmp.TXT", 181, 1, 1050},
    {2, "菜品类别表.TXT", "", 12, 10, 1051},
    {3, "菜品套餐表.TXT", "", 22, 5, 1053},
    {4, "菜品套餐内容表.TXT", "", 34, 4, 1053},
    {5, "推荐菜品表.TXT", "", 22, 5, 1052},
    {6, "推荐菜品内容表.TXT", "", 29, 4, 1052},
    {7, "客户要求表.TXT", "客户要求表_tmp.TXT", 36, 4, 1055},
    {8, "退菜理由表.TXT", "", 22, 4, 1054},
    {13, "包房名称表.TXT", "", 14, 10, 1056},
    {15, "UI.TXT", "", 20, 3, 1058},
    {14, "开机画面.TXT", "", 100, 1, 1059},
    {16, "新改菜品表.TXT", "新改菜品表_tmp.TXT", 181, 1, 1063},
}};

const K37Table* FindK37Table(int code) {
  for (const K37Table& t : kK37Tables) {
    if (t.code == code) return &t;
  }
  return nullptr;
}

std::string KeypadLetters(std::string_view text, std::size_t width) {
  std::string out;
  // Steps by whole GBK characters, so a trail byte that equals an ASCII letter is not taken for
  // one. Digits and two-byte characters vanish and the letters close up: "shao 1" gives "PGAM",
  // then blanks up to width.
  for (std::size_t i = 0; i < text.size(); i += shared::GbkCharLength(text, i)) {
    if (shared::GbkCharLength(text, i) != 1) continue;
    if (const char letter = KeypadLetter(text[i])) out += letter;
  }
  out.resize(width, ' ');
  return out;
}

// The quick code at bytes 159 to 168 lies inside the 171 kept bytes, so it stays as typed and its
// keypad form is added behind: 171 + 10 = 181 bytes, then CR LF.
std::string K37DishRecord(std::string_view line) {
  return Field(line, 0, kDishKeepBytes) +
         KeypadLetters(Field(line, kDishQuickCodeAt, kQuickCodeBytes), kQuickCodeBytes) + "\r\n";
}

// Same scheme as the dish record: bytes 28 to 31 stay in the kept 32 and follow again as keypad
// letters, giving 36 bytes before CR LF.
std::string K37RequirementRecord(std::string_view line) {
  return Field(line, 0, kRequirementKeepBytes) +
         KeypadLetters(Field(line, kRequirementQuickCodeAt, kRequirementQuickCodeBytes),
                       kRequirementQuickCodeBytes) +
         "\r\n";
}

bool ReshapeTable(const fs::path& table, const fs::path& reshaped, bool dish_layout) {
  const auto bytes = platform::ReadWholeFile(table, kMaxTableFileBytes);
  if (!bytes) return false;
  std::string out;
  for (const std::string& whole : platform::SplitLines(*bytes)) {
    const std::string_view line = std::string_view(whole).substr(0, kMaxTableLineBytes);
    out += dish_layout ? K37DishRecord(line) : K37RequirementRecord(line);
  }
  return platform::WriteFileAtomic(reshaped, out, platform::Durability::kTransient);
}

int BootPicturePixels(std::string_view b, std::string* pixels) {
  constexpr std::size_t kHeads = 14 + 40;
  // The size test must come first, because Le reads the header fields without a bounds check.
  if (b.size() < kHeads || b.substr(0, 2) != "BM" || Le(b, 14, 4) != 40 || Le(b, 28, 2) != 24) {
    return kPictureNotBitmap;
  }
  if (Le(b, 30, 4) != 0) return kPictureCompressed;
  // The height is read as signed: a bitmap stored top-down has a negative height and is refused as
  // the wrong size, so the row order below holds.
  if (static_cast<std::int32_t>(Le(b, 18, 4)) != kPictureWidth ||
      static_cast<std::int32_t>(Le(b, 22, 4)) != kPictureHeight) {
    return kPictureWrongSize;
  }
  // Bitmap rows are padded to a multiple of 4 bytes; a row of 30 bytes would take (30 + 3) & ~3 =
  // 32.
  const std::size_t stride = (kPictureWidth * 3 + 3) & ~std::size_t{3};
  const std::size_t offset = Le(b, 10, 4);
  // offset > b.size() is tested before the subtraction, which would otherwise wrap around to a
  // huge unsigned value.
  if (offset < kHeads || offset > b.size() || b.size() - offset < stride * kPictureHeight)
    return kPictureNotBitmap;
  pixels->clear();
  pixels->reserve(kPictureWidth * kPictureHeight * 2);
  // Bitmap rows are stored bottom-up; the terminal wants the top row first.
  for (int y = kPictureHeight - 1; y >= 0; --y) {
    const std::string_view row = b.substr(offset + static_cast<std::size_t>(y) * stride, kPictureWidth * 3);
    for (int x = 0; x < kPictureWidth; ++x) {
      const auto blue = static_cast<std::uint8_t>(row[static_cast<std::size_t>(x) * 3]);
      const auto green = static_cast<std::uint8_t>(row[static_cast<std::size_t>(x) * 3 + 1]);
      const auto red = static_cast<std::uint8_t>(row[static_cast<std::size_t>(x) * 3 + 2]);
      // Packs 8-bit colours into 5, 6 and 5 bits, and the high byte is written first: pure red
      // gives 0xF800, stored as F8 00.
      const std::uint16_t v =
          static_cast<std::uint16_t>(((red >> 3) << 11) | ((green >> 2) << 5) | (blue >> 3));
      *pixels += static_cast<char>(v >> 8);
      *pixels += static_cast<char>(v & 0xFF);
    }
  }
  return kPictureDone;
}

int ConvertBootPicture(const fs::path& exchange_folder) {
  const auto bitmap = platform::FindNoCase(exchange_folder, kBootPictureBitmap);
  if (!bitmap) return kPictureMissing;
  const auto bytes = platform::ReadWholeFile(*bitmap, kMaxBitmapBytes);
  if (!bytes) return kPictureMissing;
  std::string pixels;
  if (const int result = BootPicturePixels(*bytes, &pixels); result != kPictureDone) return result;
  // Find is used for the input, which must exist, and Resolve for the output, which may not exist
  // yet.
  const fs::path out = platform::ResolveNoCase(exchange_folder, FindK37Table(kBootPictureCode)->file);
  return platform::WriteFileAtomic(out, pixels, platform::Durability::kTransient) ? kPictureDone
                                                                                  : kPictureNotWritable;
}

fs::path SwapTableFolder(const fs::path& exchange_folder) {
  return platform::ResolveNoCase(exchange_folder, kSwapTableFolder);
}

fs::path PackedTable(const fs::path& exchange_folder, const K37Table& table) {
  return SwapTableFolder(exchange_folder) / table.file;
}

int PackChosenTables(const fs::path& exchange_folder, const std::set<int>& codes, int segment_size) {
  std::error_code ec;
  fs::create_directories(SwapTableFolder(exchange_folder), ec);
  // These tables need reshaping before they can be packed; both dish tables use the dish layout,
  // and only the requirement table uses the other one.
  for (int code : {kDishCode, kRequirementCode, kChangedDishCode}) {
    if (!codes.count(code)) continue;
    const K37Table& t = *FindK37Table(code);
    const auto table = platform::FindNoCase(exchange_folder, t.file);
    if (table) ReshapeTable(*table, exchange_folder / t.source, code != kRequirementCode);
  }
  // Runs even when the picture's code is not chosen, so the returned result describes the bitmap
  // either way. It must precede the loop, which packs the file written here.
  const int picture = ConvertBootPicture(exchange_folder);
  for (const K37Table& t : kK37Tables) {
    if (!codes.count(t.code)) continue;
    const fs::path packed = PackedTable(exchange_folder, t);
    fs::remove(packed, ec);  // a table missing this time must not go out from an earlier run
    const fs::path source =
        *t.source ? exchange_folder / t.source : platform::ResolveNoCase(exchange_folder, t.file);
    if (!fs::exists(source, ec)) continue;
    if (t.code == kBootPictureCode) {
      // After a failed conversion nothing is packed, so a picture file left in the exchange folder
      // is not used.
      if (picture == kPictureDone) PackPictureFile(source, packed);
    } else {
      LzwPackFile(source, packed, segment_size);
    }
    // Only the temporary reshaped copy is deleted; a table packed straight from its own file
    // stays.
    if (*t.source) fs::remove(source, ec);
  }
  return picture;
}

std::vector<DownloadTable> TablesToSend(const fs::path& exchange_folder, const std::set<int>& codes,
                                        int picture_result) {
  std::vector<DownloadTable> out;
  for (const K37Table& t : kK37Tables) {
    if (!codes.count(t.code)) continue;
    // The picture also needs this run's conversion to have succeeded, not just a packed file on
    // disk.
    if (t.code == kBootPictureCode && picture_result != kPictureDone) continue;
    const fs::path packed = PackedTable(exchange_folder, t);
    // Opening the file checks that it can be read, not merely that it exists; tables that were not
    // packed are left out without an error.
    if (!std::ifstream(packed, std::ios::binary)) continue;
    out.push_back({t.code, packed, t.records_per_block});
  }
  return out;
}

}  // namespace radiomanager
