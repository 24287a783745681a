/*
 * Finds, imports and marks as deleted the media files kept per dish in one folder, and keeps two
 * short texts per dish in a table file. File paths are built from Stem, which yields nothing for a
 * PID that is no plain name, so such a dish gets no files. Lists and lookups go through
 * FolderIndex, which ignores ASCII case. Pictures and deletion marks go through WritePicture,
 * which replaces whole files. SetEng and SetMemo change extension_ and save it at once.
 */
#include "gateway/core/pad_tools/dish_media.h"

#include <unistd.h>

#include <array>

#include "gateway/core/menu/plain_name.h"
#include "gateway/core/menu/product_list.h"
#include "gateway/core/pad_tools/menu_files.h"
#include "gateway/core/pad_tools/picture_codec.h"
#include "gateway/core/request_path/text_helpers.h"
#include "platform/files.h"
#include "shared/back_office.h"
#include "shared/gbk.h"
#include "shared/table_file.h"

namespace gateway {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtensionTable = "菜品表扩展.txt";
// The explicit length 5 keeps the zero byte; built from the literal alone, the view would stop
// after 4. At 5 bytes the mark is below kMinPhotoBytes, so PhotoIn treats a marked photo as
// absent.
constexpr std::string_view kDeletedMark{"NULL\0", 5};
constexpr std::size_t kMaxPictureBytes = 64u << 20;
constexpr std::size_t kMaxMemoBytes = 1u << 20;

// The wav wins; otherwise the last of these that exists, so .mp4 before .mp3 before .avi.
constexpr std::array<std::string_view, 3> kOtherClips = {".avi", ".mp3", ".mp4"};

// The folder's names, ASCII case folded, read once for a whole list.
class FolderIndex {
 public:
  // A missing or unreadable folder throws nothing and leaves the index empty, so each lookup finds
  // nothing. When two names differ only in case, emplace keeps the one read first.
  explicit FolderIndex(const fs::path& folder) : folder_(folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names_.emplace(shared::GbkLower(it->path().filename().string()), it->path().filename().string());
  }
  std::optional<fs::path> Find(const std::string& name) const {
    auto it = names_.find(shared::GbkLower(name));
    if (it == names_.end()) return std::nullopt;
    // The path uses the spelling found on disk, since the folded key may not open on a
    // case-sensitive file system.
    return folder_ / it->second;
  }

 private:
  fs::path folder_;
  std::map<std::string, std::string> names_;
};

std::optional<fs::path> PhotoIn(const FolderIndex& index, const std::string& name) {
  auto path = index.Find(name);
  std::error_code ec;
  if (!path || !fs::is_regular_file(*path, ec) || fs::file_size(*path, ec) < DishMedia::kMinPhotoBytes)
    return std::nullopt;
  return path;
}

std::optional<fs::path> ClipIn(const FolderIndex& index, const std::string& stem) {
  if (auto wav = index.Find(stem + ".wav")) return wav;
  std::optional<fs::path> clip;
  for (std::string_view ext : kOtherClips) {
    if (auto found = index.Find(stem + std::string(ext))) clip = found;
  }
  return clip;
}

// The PID as a file name stem (UTF-8), when it is a plain name.
std::optional<std::string> Stem(std::string_view pid) {
  if (!IsMenuId(pid)) return std::nullopt;
  return shared::GbkToUtf8(pid);
}

void SetError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

}  // namespace

DishMedia::DishMedia(fs::path program_folder)
    : folder_(program_folder / "CaipPic"),
      extension_(platform::ResolveNoCase(shared::ExchangeFolder(program_folder), kExtensionTable)) {}

std::optional<fs::path> DishMedia::FileOf(std::string_view pid, std::string_view suffix) const {
  auto stem = Stem(pid);
  if (!stem) return std::nullopt;
  return folder_ / (*stem + std::string(suffix));
}

std::optional<fs::path> DishMedia::PhotoFile(std::string_view pid) const {
  return FileOf(pid, ".bmp");
}
std::optional<fs::path> DishMedia::ThumbnailFile(std::string_view pid) const {
  return FileOf(pid, "t.bmp");
}
std::optional<fs::path> DishMedia::MemoFile(std::string_view pid) const {
  return FileOf(pid, "m.txt");
}

// A row's index is the dish's position in the whole menu, not in the result: if only dishes 0 and
// 2 match the category, the rows carry 0 and 2. A dish whose PID cannot name a file still gets a
// row, with empty paths.
std::vector<MediaDishRow> DishMedia::ListDishes(const TProductList& menu, const std::string* category) const {
  const FolderIndex index(folder_);
  std::vector<MediaDishRow> rows;
  for (int i = 0; i < menu.Count(); ++i) {
    const TProduct& dish = menu.Items(i);
    if (category && dish.Category != *category) continue;
    MediaDishRow row{i, dish.PID, dish.Name1, dish.Units, dish.QCode, dish.Price().ToString(), {}, {}};
    if (auto stem = Stem(dish.PID)) {
      row.photo = PhotoIn(index, *stem + ".bmp").value_or(fs::path());
      row.clip = ClipIn(index, *stem).value_or(fs::path());
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<fs::path> DishMedia::PhotoOf(std::string_view pid) const {
  auto stem = Stem(pid);
  if (!stem) return std::nullopt;
  // Reads the whole folder for one dish; for many dishes ListDishes does it once.
  return PhotoIn(FolderIndex(folder_), *stem + ".bmp");
}

std::optional<fs::path> DishMedia::ClipOf(std::string_view pid) const {
  auto stem = Stem(pid);
  if (!stem) return std::nullopt;
  return ClipIn(FolderIndex(folder_), *stem);
}

bool DishMedia::WritePicture(const fs::path& path, std::string_view bytes, std::string* error) const {
  std::error_code ec;
  // The outcome is not checked here: without the folder the write below fails and reports the
  // error.
  fs::create_directories(folder_, ec);
  // Replaced whole, so a tablet never fetches half a picture, but not synced: a picture lost to a power cut
  // is imported again, and the sync would cost more than the import itself.
  if (platform::WriteFileAtomic(path, bytes, platform::Durability::kTransient)) return true;
  SetError(error, "无法写入 " + path.string());
  return false;
}

bool DishMedia::ImportPicture(const fs::path& source, std::string_view pid, int photo_width, int thumb_width,
                              std::string* error) const {
  auto photo_file = PhotoFile(pid);
  auto thumb_file = ThumbnailFile(pid);
  // Both names are settled before the source is read, so a refused PID costs no decoding and
  // writes nothing.
  if (!photo_file || !thumb_file) {
    SetError(error, "菜品编号不能用作文件名");
    return false;
  }
  auto bytes = platform::ReadWholeFile(source, kMaxPictureBytes);
  if (!bytes) {
    SetError(error, "无法读取 " + source.string());
    return false;
  }
  const int width = PictureCodec::ClampWidth(photo_width);
  QSize original;
  // One decode serves both pictures, so it is asked for the wider of the two: for a photo of 800
  // and a thumbnail of 200 that is 800. The source's own size comes back in original, from which
  // both heights are worked out.
  auto image =
      PictureCodec::Decode(*bytes, error, std::max(width, PictureCodec::ClampWidth(thumb_width)), &original);
  if (!image) return false;
  // Heights follow the source's own proportions, not those of the reduced decode.
  auto photo = PictureCodec::Resized(*image, width, original);
  // The thumbnail from the photo when that is still larger: the same picture at a fraction of the work.
  // The height keeps the source's proportions either way.
  std::optional<QImage> thumb;
  // A photo of 800 can be reduced to a thumbnail of 200. With a photo of 100 and a thumbnail of
  // 200, the decoded image is used instead, because enlarging the small photo would lose detail.
  if (photo && photo->width() >= PictureCodec::ClampWidth(thumb_width)) {
    thumb = PictureCodec::Resized(*photo, thumb_width, original);
  } else {
    thumb = PictureCodec::Resized(*image, thumb_width, original);
  }
  if (!photo || !thumb) {
    SetError(error, "图片太大");
    return false;
  }
  auto jpeg = PictureCodec::EncodeJpeg(*photo, kPhotoQuality, error);
  if (!jpeg) return false;
  // Both pictures are ready before the first write, so a failed decode, resize or JPEG encoding
  // leaves the old files alone. The photo is written only once the thumbnail has been.
  return WritePicture(*thumb_file, PictureCodec::EncodeBmp24(*thumb), error) &&
         WritePicture(*photo_file, *jpeg, error);
}

bool DishMedia::MakeThumbnail(const fs::path& picture, std::string_view pid, int width,
                              std::string* error) const {
  auto thumb_file = ThumbnailFile(pid);
  if (!thumb_file) {
    SetError(error, "菜品编号不能用作文件名");
    return false;
  }
  auto bytes = platform::ReadWholeFile(picture, kMaxPictureBytes);
  if (!bytes) {
    SetError(error, "无法读取 " + picture.string());
    return false;
  }
  QSize original;
  auto image = PictureCodec::Decode(*bytes, error, PictureCodec::ClampWidth(width), &original);
  if (!image) return false;
  auto thumb = PictureCodec::Resized(*image, width, original);
  if (!thumb) {
    SetError(error, "图片太大");
    return false;
  }
  return WritePicture(*thumb_file, PictureCodec::EncodeBmp24(*thumb), error);
}

std::optional<fs::path> DishMedia::ImportMedia(const fs::path& source, std::string_view pid,
                                               std::string* error) const {
  const std::string extension = source.extension().string();
  auto target = FileOf(pid, extension);
  // FileOf checked only the PID; the extension comes from the source's name, so the joined name is
  // tested again.
  if (!target || !IsPlainName(target->filename().string())) {
    SetError(error, "菜品编号不能用作文件名");
    return std::nullopt;
  }
  std::error_code ec;
  fs::create_directories(folder_, ec);
  // Copied beside the target under a temporary name, then renamed: a tablet never fetches half a clip.
  const fs::path temp = folder_ / ("." + target->filename().string() + ".part" + std::to_string(::getpid()));
  fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(temp, *target, ec);
  // A failed copy and a failed rename both end here, and the partial copy is removed. That removal
  // overwrites ec, so the original error code is gone afterwards.
  if (ec) {
    fs::remove(temp, ec);
    SetError(error, "无法把 " + source.string() + " 复制到 " + target->string());
    return std::nullopt;
  }
  return target;
}

bool DishMedia::DeletePicture(std::string_view pid, std::string* error) const {
  auto photo = PhotoFile(pid);
  auto thumb = ThumbnailFile(pid);
  if (!photo || !thumb) {
    SetError(error, "菜品编号不能用作文件名");
    return false;
  }
  bool ok = WritePicture(*photo, kDeletedMark, error);
  std::error_code ec;
  // The write stands before ok in the expression, so the thumbnail is marked even when marking the
  // photo failed; the result is then still false.
  if (fs::exists(*thumb, ec)) ok = WritePicture(*thumb, kDeletedMark, error) && ok;
  return ok;
}

std::string DishMedia::Eng(std::string_view pid) const {
  return extension_.ReadString(std::string(pid), "Eng");
}

std::string DishMedia::Memo(std::string_view pid) const {
  return extension_.ReadString(std::string(pid), "memo");
}

std::string DishMedia::MemoFileText(std::string_view pid) const {
  auto file = MemoFile(pid);
  if (!file) return {};
  auto bytes = platform::ReadWholeFile(*file, kMaxMemoBytes);
  if (!bytes) return {};
  std::string text;
  for (const std::string& line : platform::SplitLines(*bytes)) {
    if (!text.empty()) text += "\r\n";
    text += line;
  }
  return text;
}

bool DishMedia::SetEng(std::string_view pid, std::string_view text) {
  // Stem serves only as a gate here: the entry is keyed by the PID as given, not by its UTF-8
  // form.
  if (!Stem(pid)) return false;
  extension_.WriteString(std::string(pid), "Eng", OneLine(text));
  return extension_.Save();
}

// The file keeps the line breaks while the extension entry gets the text as one line. An empty
// text removes the file and stores an empty entry.
bool DishMedia::SetMemo(std::string_view pid, std::string_view text) {
  auto file = MemoFile(pid);
  if (!file) return false;
  bool ok = true;
  std::error_code ec;
  if (text.empty()) {
    fs::remove(*file, ec);
  } else {
    fs::create_directories(folder_, ec);
    ok = platform::WriteFileAtomic(*file, platform::JoinLinesCrlf(platform::SplitLines(text)));
  }
  extension_.WriteString(std::string(pid), "memo", OneLine(text));
  // Save comes first so that the extension entry is stored even when the memo file could not be
  // written; true needs both.
  return extension_.Save() && ok;
}

std::string DishMedia::OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // For CR LF the LF is skipped and the CR becomes the blank, so "a", CR, LF, "b" gives "a b",
    // while two LFs give two blanks.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    // The cast keeps bytes from 0x80 up from counting as negative, which would blank GBK
    // characters. No byte of a GBK pair lies below 0x20, so the test cannot split one.
    out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
  }
  return out;
}

}  // namespace gateway
