/*
 * Checks the path from the back office's text files to the packed tables a download sends. The
 * record functions are tested first on plain strings: keypad letters, then the dish and
 * requirement records that append them, then the boot picture's conversion to 16-bit pixels. The
 * fixture tests then run PackChosenTables on a temporary exchange folder and pass its picture
 * result on to TablesToSend, which needs it to decide whether the picture goes out. Packed files
 * are unpacked again, so contents are compared and not just file names.
 */
#include "radiomanager/core/download_tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/files.h"
#include "radiomanager/core/lzw_codec.h"
#include "radiomanager/core/lzw_swap_file.h"
#include "testsupport/temp_folder.h"

namespace radiomanager {
namespace {

// A bitmap: 14-byte file head, 40-byte information head, rows bottom-up padded to 4 bytes.
std::string Bitmap(int width, int height, int bits = 24, int compression = 0) {
  // Appends the lowest n bytes of v, low byte first, as bitmap heads store their numbers.
  auto le = [](std::string& s, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // Rounds a row up to a multiple of 4 bytes: 240 pixels of 24 bits give 720, which stays; 241
  // would give 723 and become 724.
  const std::size_t stride = (static_cast<std::size_t>(width) * bits / 8 + 3) & ~std::size_t{3};
  std::string b = "BM";
  le(b, static_cast<std::uint32_t>(54 + stride * height), 4);
  le(b, 0, 4);
  le(b, 54, 4);
  le(b, 40, 4);
  le(b, static_cast<std::uint32_t>(width), 4);
  le(b, static_cast<std::uint32_t>(height), 4);
  le(b, 1, 2);
  le(b, static_cast<std::uint32_t>(bits), 2);
  le(b, static_cast<std::uint32_t>(compression), 4);
  // The rest of the 40-byte information head; the fields written before it take 20.
  b.append(20, '\0');
  b.append(stride * static_cast<std::size_t>(height), '\0');
  return b;
}

TEST(DownloadTables, KeypadLetters) {
  // Each letter becomes the first letter of its phone key, so a, b and c all give A. Digits and
  // blanks are dropped, and the result is filled with blanks to the asked width.
  EXPECT_EQ(KeypadLetters("ab1 c", 10), "AAA       ");
  EXPECT_EQ(KeypadLetters("defGHIjklMNOpqrsTUVwxyz", 30), "DDDGGGJJJMMMPPPPTTTWWWW       ");
  EXPECT_EQ(KeypadLetters("\xD3\xE3"
                          "x",
                          4),
            "W   ")
      << "a double-byte character is dropped whole";
  // A longer result is cut at the width: a, b, c, d give AAAD and the rest is lost.
  EXPECT_EQ(KeypadLetters("abcdefghijkl", 4), "AAAD");
}

TEST(DownloadTables, DishAndRequirementRecords) {
  std::string line(171, 'n');
  // The ten characters from column 159 are the source of the keypad letters: y and x give W, r and
  // s give P, a, b and c give A, while the blanks and the 1 vanish. That leaves WWPPAAA and three
  // blanks. The record is 171 + 10 + 2 = 183 bytes.
  line.replace(159, 10, "yxrs  ab1c");
  line += "tail-ignored";
  const std::string record = K37DishRecord(line);
  ASSERT_EQ(record.size(), 183u);
  EXPECT_EQ(record.substr(0, 171), line.substr(0, 171));
  EXPECT_EQ(record.substr(171), "WWPPAAA   \r\n");

  // A short line is blank-padded: its line end never enters the record.
  const std::string short_record = K37DishRecord("001 fish");
  ASSERT_EQ(short_record.size(), 183u);
  EXPECT_EQ(short_record, "001 fish" + std::string(163, ' ') + std::string(10, ' ') + "\r\n");

  // 28 + 4 = 32 characters of text; the letters come from the last four, where m, n and o share M
  // and p gives P.
  std::string req = std::string(28, 'r') + "mnop";
  EXPECT_EQ(K37RequirementRecord(req), req + "MMMP\r\n");
  EXPECT_EQ(K37RequirementRecord("01 less salt"), "01 less salt" + std::string(20, ' ') + "    \r\n");
}

TEST(DownloadTables, BootPictureRefusals) {
  std::string pixels;
  // Each bitmap here has one defect. Width and height are not interchangeable, 32 bits per pixel
  // counts as not being a usable bitmap, and compression has a result of its own.
  EXPECT_EQ(BootPicturePixels(Bitmap(240, 319), &pixels), kPictureWrongSize);
  EXPECT_EQ(BootPicturePixels(Bitmap(320, 240), &pixels), kPictureWrongSize);
  EXPECT_EQ(BootPicturePixels(Bitmap(240, 320, 32), &pixels), kPictureNotBitmap);
  EXPECT_EQ(BootPicturePixels(Bitmap(240, 320, 24, 1), &pixels), kPictureCompressed);
  EXPECT_EQ(BootPicturePixels("GIF89a", &pixels), kPictureNotBitmap);
  EXPECT_EQ(BootPicturePixels(Bitmap(240, 320).substr(0, 1000), &pixels), kPictureNotBitmap) << "cut short";
}

TEST(DownloadTables, BootPicturePixelsTopRowFirstHighByteFirst) {
  std::string b = Bitmap(240, 320);
  const std::size_t stride = 720;
  // The file's last row is the picture's top row: its first pixel pure red (B, G, R order in the file).
  const std::size_t top = 54 + stride * 319;
  b[top + 2] = '\xFF';
  // The file's first row is the bottom: its last pixel green 0x80, blue 0x08.
  b[54 + 239 * 3] = '\x08';
  b[54 + 239 * 3 + 1] = '\x80';
  std::string pixels;
  ASSERT_EQ(BootPicturePixels(b, &pixels), kPictureDone);
  // Two bytes per pixel: 240 * 320 * 2. Full red is 31 in the top five bits, 0xF800, written high
  // byte first.
  ASSERT_EQ(pixels.size(), 153600u);
  EXPECT_EQ(pixels.substr(0, 4), std::string("\xF8\x00\x00\x00", 4));
  EXPECT_EQ(pixels.substr(pixels.size() - 2), std::string("\x04\x01", 2));  // 0x80/4 = 32 << 5 | 8/8
}

class PackTablesTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(exchange_ / name, std::ios::binary) << bytes;
  }
  testsupport::TempFolder temp_{"vy-tables"};
  // The initialiser creates the folder as well; it uses temp_ and must stay below it.
  fs::path exchange_ = [this] {
    fs::create_directories(temp_.path() / "TXT");
    return temp_.path() / "TXT";
  }();
};

TEST_F(PackTablesTest, NoTableFilesGiveNothingToSend) {
  // Every known code is chosen, so an empty result can only come from the files not being there.
  std::set<int> all;
  for (const K37Table& t : kK37Tables) all.insert(t.code);
  const int picture = PackChosenTables(exchange_, all, 3000);
  EXPECT_EQ(picture, kPictureMissing);
  EXPECT_TRUE(TablesToSend(exchange_, all, picture).empty());
}

TEST_F(PackTablesTest, ChosenTablesArePackedInSendingOrderAndReshapedFilesDeleted) {
  std::string dish(171, ' ');
  // Columns 159 to 161 hold "gbr", which must come out as the keypad letters GAP in the packed
  // record.
  dish.replace(0, 5, "00001");
  dish.replace(159, 3, "gbr");
  Write("菜品表.TXT", dish + "\r\n" + dish + "\r\n");
  Write("UI.TXT", std::string(20, 'u') + "\r\n");
  // Present in the folder but code 2 is not chosen, so it must not be packed.
  Write("菜品类别表.TXT", std::string(12, 'k') + "\r\n");
  Write(kBootPictureBitmap, Bitmap(240, 320));
  const std::set<int> codes = {1, 14, 15};
  const int picture = PackChosenTables(exchange_, codes, 3000);
  ASSERT_EQ(picture, kPictureDone);
  const auto tables = TablesToSend(exchange_, codes, picture);
  ASSERT_EQ(tables.size(), 3u);
  // The order is 1, 15, 14: the picture goes last although its code is lower than 15.
  EXPECT_EQ(tables[0].code, 1);
  EXPECT_EQ(tables[1].code, 15);
  EXPECT_EQ(tables[2].code, 14);
  EXPECT_FALSE(fs::exists(exchange_ / "菜品表_tmp.TXT"));
  EXPECT_FALSE(fs::exists(exchange_ / "K37_Swap" / "菜品类别表.TXT")) << "not chosen";

  const auto packed = platform::ReadWholeFile(exchange_ / "K37_Swap" / "菜品表.TXT");
  ASSERT_TRUE(packed);
  // Byte 2 of a packed file is the unit size. CR LF is not stored, hence 181, and the cast is
  // needed because 181 does not fit in a signed char.
  EXPECT_EQ(static_cast<std::uint8_t>((*packed)[2]), 183 - 2) << "unit = the record length";
  const auto segments = ReadSwapSegments(*packed);
  ASSERT_TRUE(segments);
  std::string records;
  for (const auto& s : *segments) {
    if (s.kind == 0) {
      records += s.data;
      continue;
    }
    std::vector<std::uint8_t> out(4096);
    const auto n = LzwDecode({reinterpret_cast<const std::uint8_t*>(s.data.data()), s.data.size()}, out);
    ASSERT_TRUE(n);
    records.append(reinterpret_cast<const char*>(out.data()), *n);
  }
  EXPECT_EQ(records.substr(171, 10), "GAP       ");

  // Without a valid picture it is left out, and no packed picture of an earlier run remains.
  Write(kBootPictureBitmap, Bitmap(240, 319));
  const int second = PackChosenTables(exchange_, codes, 3000);
  EXPECT_EQ(second, kPictureWrongSize);
  EXPECT_EQ(TablesToSend(exchange_, codes, second).size(), 2u);
}

}  // namespace
}  // namespace radiomanager
