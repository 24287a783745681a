// The pad tools window's heavy steps on a catalogue of 3000 dishes, each beside the floor it cannot beat,
// measured in the same run: "全选" beside one atomic write of the final dish list; opening the window's
// tables and the chooser's list beside 3000 bare stat calls plus the raw dish table read; a photo import of
// 2000 x 1500 beside libjpeg-turbo decoding and encoding the same sizes; one English-name keystroke beside
// one atomic write of the extension file's bytes. Prints median milliseconds and the ratios.
#include <sys/stat.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/load_timing.h"
#include "gateway/core/menu/category_list.h"
#include "gateway/core/menu/menu_list.h"
#include "gateway/core/menu/store_list.h"
#include "gateway/core/pad_tools/dish_media.h"
#include "gateway/core/pad_tools/menu_files.h"
#include "gateway/core/pad_tools/picture_codec.h"
#include "gateway/core/pad_tools/wizard_document.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "shared/table_file.h"
#include "testsupport/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDishes = 3000;
constexpr int kRuns = 15;

double MedianMs(const std::function<void()>& step) {
  return bench::MedianMs(step, kRuns);
}

void Report(const char* what, double ours, const char* floor_name, double floor) {
  std::printf("%-34s %9.2f ms   %-42s %9.2f ms   ratio %6.2f\n", what, ours, floor_name, floor,
              floor > 0 ? ours / floor : 0.0);
}

std::string DishTable() {
  std::string bytes;
  for (int i = 0; i < kDishes; ++i) {
    char line[200];
    std::snprintf(line, sizeof line, "%05d%02d%-20s%9d%-4s%-4s0%-45s%-10s", i, i % 20,
                  ("dish" + std::to_string(i)).c_str(), 10 + i % 50, "fen", "fen", "",
                  ("Q" + std::to_string(i)).c_str());
    bytes += line;
    bytes += "\r\n";
  }
  return bytes;
}

QImage Photo() {
  QImage image(2000, 1500, QImage::Format_RGB32);
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) row[x] = qRgb(x % 256, y % 256, (x * y) % 256);
  }
  return image;
}

}  // namespace

int main() {
  testsupport::TempFolder temp("pad_tools_load");
  const fs::path folder = temp.path();
  const fs::path txt = folder / "txt";
  fs::create_directories(txt);
  fs::create_directories(folder / "CaipPic");
  const std::string table = DishTable();
  platform::WriteFileAtomic(txt / "菜品表.TXT", table);
  platform::WriteFileAtomic(txt / "菜品类别表.TXT", "00cat\r\n01cat\r\n02cat\r\n");
  gateway::TMenuList menu(txt);
  std::vector<std::string> pids;
  for (int i = 0; i < menu.Count(); ++i) pids.push_back(menu.Items(i).PID);

  // "全选" on a new menu.
  gateway::MenuFiles files(txt);
  files.NewMenu("1", "all");
  const double all = MedianMs([&] {
    files.SelectMenu("1");
    files.SetAll(pids, false);
    files.SetAll(pids, true);
  });
  const std::string final_list = platform::JoinLinesCrlf(pids);
  const double one_write = MedianMs([&] {
    platform::WriteFileAtomic(txt / "floor.TXT", "");
    platform::WriteFileAtomic(txt / "floor.TXT", final_list);
  });
  Report("select all, 3000 dishes", all, "two atomic writes (empty, final list)", one_write);

  // Opening: the window's own catalogue, categories, set meals, menu list and the chooser's rows.
  const double open = MedianMs([&] {
    gateway::TMenuList own(txt);
    gateway::TStoreList stores(txt, own);
    gateway::TCategoryList categories(txt);
    gateway::DishMedia media(folder);
    gateway::WizardDocument wizard(folder / "CaipPic" / "Wiz.dat");
    wizard.Load(nullptr);
    gateway::MenuFiles list(txt);
    list.LoadMenuList();
    auto rows = media.ListDishes(own);
    if (rows.size() != pids.size()) std::abort();
  });
  const double stats = MedianMs([&] {
    auto raw = platform::ReadWholeFile(txt / "菜品表.TXT");
    struct stat st {};
    for (const std::string& pid : pids) ::stat((folder / "CaipPic" / (pid + ".bmp")).c_str(), &st);
    if (!raw) std::abort();
  });
  Report("open window + chooser list", open, "3000 stat calls + raw table read", stats);
  std::printf("%-34s %s (limit 300 ms)\n", "", open < 300 ? "within" : "OVER");

  // Photo import.
  const fs::path source = folder / "photo.jpg";
  platform::WriteFileAtomic(source, *gateway::PictureCodec::EncodeJpeg(Photo(), 90));
  gateway::DishMedia media(folder);
  const double import = MedianMs([&] { media.ImportPicture(source, "00001", 1024, 266); });
  const std::string source_bytes = *platform::ReadWholeFile(source);
  const QImage photo_size(1024, 768, QImage::Format_RGBX8888);
  const double codec = MedianMs([&] {
    auto decoded = gateway::PictureCodec::DecodeJpeg(source_bytes);
    auto encoded = gateway::PictureCodec::EncodeJpeg(photo_size, 85);
    if (!decoded || !encoded) std::abort();
  });
  Report("import picture 2000 x 1500", import, "libjpeg-turbo decode 2000x1500 + encode 1024x768", codec);

  // One English-name keystroke on an extension file of 3000 dishes.
  {
    std::string ext;
    for (const std::string& pid : pids) ext += "[" + pid + "]\r\nEng=name " + pid + "\r\nmemo=some words\r\n";
    platform::WriteFileAtomic(txt / "菜品表扩展.txt", ext);
  }
  gateway::DishMedia names(folder);
  int key = 0;
  const double keystroke = MedianMs([&] { names.SetEng(pids[kDishes / 2], "name" + std::to_string(key++)); });
  const std::string ext_bytes = *platform::ReadWholeFile(txt / "菜品表扩展.txt");
  const double ext_write = MedianMs([&] { platform::WriteFileAtomic(txt / "floor.txt", ext_bytes); });
  Report("English name keystroke", keystroke, "one atomic write of the extension file", ext_write);
  return 0;
}
