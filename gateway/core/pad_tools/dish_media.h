// What the tablets show about a dish beyond the dish table, kept under CaipPic/ by the dish's PID: the photo
// <PID>.bmp (JPEG data despite the name), the thumbnail <PID>t.bmp (a 24-bit bitmap), a clip <PID>.<ext>,
// the description <PID>m.txt, and the English name and one-line description in txt/菜品表扩展.txt.
// Files the server threads hand out are written whole. A PID that is not a plain file name gets no files.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ini_file.h"

namespace gateway {

class TProductList;

struct MediaDishRow {
  int index = 0;                // position in the catalogue, from 0
  std::string pid;              // GBK
  std::string name;             // Name1
  std::string units;            // Units
  std::string quick_code;       // QCode
  std::string price;            // currency text
  std::filesystem::path photo;  // empty when the dish has no photo
  std::filesystem::path clip;   // empty when the dish has no clip
};

class DishMedia {
 public:
  static constexpr std::uintmax_t kMinPhotoBytes = 11;  // a deleted photo leaves a 5-byte mark
  static constexpr int kPhotoQuality = 85;

  // Opens the extension file for the life of the object.
  explicit DishMedia(std::filesystem::path program_folder);

  const std::filesystem::path& Folder() const { return folder_; }                  // CaipPic
  std::optional<std::filesystem::path> PhotoFile(std::string_view pid) const;      // <PID>.bmp
  std::optional<std::filesystem::path> ThumbnailFile(std::string_view pid) const;  // <PID>t.bmp
  std::optional<std::filesystem::path> MemoFile(std::string_view pid) const;       // <PID>m.txt

  // One row per dish of `menu` in catalogue order; with `category`, only the dishes of that category. The
  // folder is read once for the whole list.
  std::vector<MediaDishRow> ListDishes(const TProductList& menu, const std::string* category = nullptr) const;
  // The photo when it is a file larger than 10 bytes.
  std::optional<std::filesystem::path> PhotoOf(std::string_view pid) const;
  // <PID>.wav, else the last of .avi, .mp3, .mp4 that exists (ASCII case ignored).
  std::optional<std::filesystem::path> ClipOf(std::string_view pid) const;

  // The photo `photo_width` wide as JPEG quality 85 in <PID>.bmp and the thumbnail `thumb_width` wide as a
  // bitmap in <PID>t.bmp, both proportionally high. False with the reason when the source does not load.
  bool ImportPicture(const std::filesystem::path& source, std::string_view pid, int photo_width,
                     int thumb_width, std::string* error = nullptr) const;
  // The thumbnail of `picture` into <PID>t.bmp.
  bool MakeThumbnail(const std::filesystem::path& picture, std::string_view pid, int width,
                     std::string* error = nullptr) const;
  // A copy of `source` as <PID> + its extension as typed; the new path.
  std::optional<std::filesystem::path> ImportMedia(const std::filesystem::path& source, std::string_view pid,
                                                   std::string* error = nullptr) const;
  // Marks the photo and the thumbnail deleted ("NULL" and a zero byte). A missing thumbnail is left missing.
  bool DeletePicture(std::string_view pid, std::string* error = nullptr) const;

  // English name and description of the extension file.
  std::string Eng(std::string_view pid) const;
  std::string Memo(std::string_view pid) const;
  // <PID>m.txt as one text with CR LF between lines; empty when missing.
  std::string MemoFileText(std::string_view pid) const;
  bool SetEng(std::string_view pid, std::string_view text);
  // The memo into <PID>m.txt (deleted when empty) and, as one line, into the extension file.
  bool SetMemo(std::string_view pid, std::string_view text);

  // Every line break (CR LF, LF or CR) as one blank, other control bytes as blanks.
  static std::string OneLine(std::string_view text);

 private:
  std::optional<std::filesystem::path> FileOf(std::string_view pid, std::string_view suffix) const;
  bool WritePicture(const std::filesystem::path& path, std::string_view bytes, std::string* error) const;

  std::filesystem::path folder_;
  platform::IniFile extension_;
};

}  // namespace gateway
