// Dish pictures and media: sizes and bytes of imported pictures, the delete mark, clips, descriptions and
// pictures that must not load.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include "gateway/core/menu/menu_list.h"
#include "gateway/core/pad_tools/dish_media.h"
#include "gateway/core/pad_tools/picture_codec.h"
#include "gateway/tests/menu_fixture.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace gateway {
namespace {

namespace fs = std::filesystem;

using testing::DishLine;
using testing::G;

// Runs picture import, thumbnails, deletion, clips and descriptions against a temporary folder and
// checks the files left on disk byte by byte. The helpers make JPEG sources from a computed
// gradient, so no sample pictures are needed, and read numbers back out of BMP headers. Each test
// gets its own folder with a DishMedia on it; pictures, clips and description files are looked for
// in CaipPic, English names and one-line descriptions in the extension file beside the tables.
QImage Gradient(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  }
  return image;
}

std::string Jpeg(int width, int height) {
  return PictureCodec::EncodeJpeg(Gradient(width, height), 90).value();
}

// Reads n bytes, at most 4, as a little-endian number, starting from the highest: 0A 01 00 00
// gives 1 x 256 + 10 = 266. The cast keeps bytes from 0x80 up from turning negative.
std::uint32_t Le(std::string_view bytes, std::size_t at, int n) {
  std::uint32_t value = 0;
  for (int i = n - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

class MediaTest : public ::testing::Test {
 protected:
  fs::path Pic(const std::string& name) const { return folder_.path() / "CaipPic" / name; }
  std::string Bytes(const fs::path& path) const {
    return platform::ReadWholeFile(path).value_or("<missing>");
  }

  testing::TempFolder folder_;
  // Must stay below folder_, since it is built from that folder's path.
  DishMedia media_{folder_.path()};
};

TEST_F(MediaTest, ImportMakesAJpegPhotoAndA24BitThumbnail) {
  const fs::path source = folder_.path() / "in.jpg";
  testing::TempFolder::File(source, Jpeg(2000, 1500));
  std::string error;
  ASSERT_TRUE(media_.ImportPicture(source, "P1", 1024, 266, &error)) << error;

  auto photo = PictureCodec::DecodeJpeg(Bytes(Pic("P1.bmp")));
  ASSERT_TRUE(photo);
  // The height follows the width: 1024 x 1500 / 2000 = 768.
  EXPECT_EQ(photo->size(), QSize(1024, 768));
  const std::string thumb = Bytes(Pic("P1t.bmp"));
  // A row of 266 pixels takes 798 bytes, padded to 800 as BMP rows are multiples of 4. 199 rows
  // make 159200, plus 54 bytes of headers.
  ASSERT_EQ(thumb.size(), 159254u);
  EXPECT_EQ(thumb.substr(0, 2), "BM");
  EXPECT_EQ(Le(thumb, 18, 4), 266u);
  // 266 x 3 / 4 is 199.5, cut down to 199.
  EXPECT_EQ(Le(thumb, 22, 4), 199u);
  EXPECT_EQ(Le(thumb, 28, 2), 24u);
  QImage shown;
  ASSERT_TRUE(
      shown.loadFromData(reinterpret_cast<const uchar*>(thumb.data()), static_cast<int>(thumb.size())));
  EXPECT_EQ(shown.size(), QSize(266, 199));

  // The thumbnail button remakes it from the photo at another width.
  ASSERT_TRUE(media_.MakeThumbnail(Pic("P1.bmp"), "P1", 100, &error)) << error;
  EXPECT_EQ(Le(Bytes(Pic("P1t.bmp")), 18, 4), 100u);
  EXPECT_EQ(Le(Bytes(Pic("P1t.bmp")), 22, 4), 75u);
}

TEST_F(MediaTest, WidthsAreClampedAndHeightsAtLeastOne) {
  struct Case {
    int src_w, src_h, width, want_w, want_h;
  } cases[] = {{2000, 1500, 5, 16, 12}, {100, 50, 10000, 4096, 2048}, {2000, 1, 266, 266, 1}};
  for (const Case& c : cases) {
    auto out = PictureCodec::Resized(Gradient(c.src_w, c.src_h), c.width);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->size(), QSize(c.want_w, c.want_h));
  }
  // A tall narrow source would need more than the cap at 4096 wide.
  EXPECT_FALSE(PictureCodec::Resized(QImage(1, 20000, QImage::Format_RGB32), 4096));
}

TEST_F(MediaTest, PicturesThatMustNotLoad) {
  std::string jpeg = Jpeg(64, 48);
  // A photo whose first bytes were changed for the devices shows as encrypted.
  std::string scrambled = jpeg;
  scrambled[0] = 'X';
  std::string error;
  EXPECT_FALSE(PictureCodec::DecodeJpeg(scrambled, &error));
  // A header claiming 60000 x 60000 is refused before any pixel is allocated.
  std::string huge = jpeg;
  const auto sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // Behind the two marker bytes come a two-byte length and one byte of precision, so height and
  // width start at offset 5. EA60 is 60000.
  huge.replace(sof + 5, 4, "\xEA\x60\xEA\x60");
  EXPECT_FALSE(PictureCodec::DecodeJpeg(huge, &error));
  // The message shows that the size was the reason, not some other decoding error.
  EXPECT_NE(error.find("图片太大"), std::string::npos) << error;
  // Corrupt data after a valid start ends in an error, not in exit().
  std::string cut = jpeg.substr(0, 40) + std::string(200, '\xFF');
  EXPECT_FALSE(PictureCodec::DecodeJpeg(cut, &error));
  EXPECT_FALSE(PictureCodec::Decode("plain text", &error));

  testing::TempFolder::File(folder_.path() / "bad.jpg", "not a picture at all");
  EXPECT_FALSE(media_.ImportPicture(folder_.path() / "bad.jpg", "P1", 1024, 266, &error));
  EXPECT_FALSE(fs::exists(Pic("P1.bmp")));
}

TEST_F(MediaTest, DeleteMarksBothFilesAndTheDishShowsNoPhoto) {
  folder_.Table("菜品表.TXT",
                {DishLine({.code = "00001", .name = "a"}), DishLine({.code = "00002", .name = "b"})});
  TMenuList menu(folder_.txt());
  testing::TempFolder::File(Pic("00001.bmp"), Jpeg(32, 32));
  testing::TempFolder::File(Pic("00001t.bmp"), "thumbnail bytes");
  testing::TempFolder::File(Pic("00002.bmp"), Jpeg(32, 32));  // no thumbnail
  auto rows = media_.ListDishes(menu);
  ASSERT_EQ(rows.size(), 3u);  // with the open-price dish
  EXPECT_EQ(rows[0].photo, Pic("00001.bmp"));

  ASSERT_TRUE(media_.DeletePicture("00001"));
  ASSERT_TRUE(media_.DeletePicture("00002"));
  EXPECT_EQ(Bytes(Pic("00001.bmp")), std::string("NULL\0", 5));
  EXPECT_EQ(Bytes(Pic("00001t.bmp")), std::string("NULL\0", 5));
  // Only files that exist are marked; deleting does not create a thumbnail.
  EXPECT_FALSE(fs::exists(Pic("00002t.bmp")));
  rows = media_.ListDishes(menu);
  EXPECT_TRUE(rows[0].photo.empty());
  EXPECT_TRUE(rows[1].photo.empty());

  // A PID that is no file name gets no files at all.
  EXPECT_FALSE(media_.DeletePicture("../x"));
  EXPECT_FALSE(media_.SetEng("../x", "y"));
  EXPECT_FALSE(media_.PhotoFile("a/b"));
}

TEST_F(MediaTest, ClipShownIsTheWavElseTheLastOfAviMp3Mp4) {
  struct Case {
    std::vector<std::string> files;
    std::string shown;
  } cases[] = {
      {{"P.mp3", "P.mp4"}, "P.mp4"},
      {{"P.mp3", "P.MP4", "P.Wav"}, "P.Wav"},
      {{"P.avi", "P.mp3"}, "P.mp3"},
      {{"P.mpg"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // A new folder for each case, so clips of an earlier case cannot win.
    testing::TempFolder folder;
    DishMedia media(folder.path());
    for (const std::string& file : c.files) testing::TempFolder::File(folder.path() / "CaipPic" / file, "x");
    auto clip = media.ClipOf("P");
    EXPECT_EQ(clip ? clip->filename().string() : "", c.shown);
  }
  // An import keeps the extension as typed, .mpg included, and replaces an older copy.
  const fs::path source = folder_.path() / "song.MPG";
  testing::TempFolder::File(source, "clip");
  auto copied = media_.ImportMedia(source, "P");
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, Pic("P.MPG"));
  testing::TempFolder::File(source, "clip 2");
  ASSERT_TRUE(media_.ImportMedia(source, "P"));
  EXPECT_EQ(Bytes(Pic("P.MPG")), "clip 2");
  // The .MPG was copied but is not among the types shown as a clip.
  EXPECT_FALSE(media_.ClipOf("P"));
}

TEST_F(MediaTest, DescriptionGoesToItsFileAndAsOneLineToTheExtensionFile) {
  ASSERT_TRUE(media_.SetEng("P1", "Fish"));
  ASSERT_TRUE(media_.SetMemo("P1", G("第一行") + "\n" + G("第二行") + "\r\nthird\rfourth"));
  // The three kinds of line break all become CRLF, and the last line gets one too.
  EXPECT_EQ(Bytes(Pic("P1m.txt")), G("第一行") + "\r\n" + G("第二行") + "\r\nthird\r\nfourth\r\n");
  platform::IniFile ini(folder_.txt() / "菜品表扩展.txt");
  // Each break turns into one space, the two-byte CRLF included.
  EXPECT_EQ(ini.ReadString("P1", "memo"), G("第一行") + " " + G("第二行") + " third fourth");
  EXPECT_EQ(ini.ReadString("P1", "Eng"), "Fish");

  // A second object has to read from disk, which proves that the values were saved.
  DishMedia reopened(folder_.path());
  EXPECT_EQ(reopened.Eng("P1"), "Fish");
  EXPECT_EQ(reopened.MemoFileText("P1"), G("第一行") + "\r\n" + G("第二行") + "\r\nthird\r\nfourth");
  // An empty description removes its file and blanks the entry.
  ASSERT_TRUE(reopened.SetMemo("P1", ""));
  EXPECT_FALSE(fs::exists(Pic("P1m.txt")));
  EXPECT_EQ(platform::IniFile(folder_.txt() / "菜品表扩展.txt").ReadString("P1", "memo"), "");
}

}  // namespace
}  // namespace gateway
