// The K37 table set of a menu download and its preparation: which tables go, in which order, at which
// record length and how many records per block; the reshaping of the dish and requirement tables into the
// terminal's layout (keypad letters of the quick code appended); the boot picture turned into the
// terminal's RGB565 pixels; and the packing of every chosen table into TXT/K37_Swap.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "radiomanager/core/download_transfer.h"

namespace radiomanager {

namespace fs = std::filesystem;

// K37TableCode and what goes with it. `source` is the reshaped file packed in place of the table, or empty.
struct K37Table {
  int code;
  const char* file;
  const char* source;
  int record_length;
  int records_per_block;
  int check_box;  // the page's check box, 0 for none
};
// In sending order: the table set's order with code 15 before code 14. Code 9 (短消息.TXT) has no check
// box and takes no part: the operator could never choose it.
extern const std::array<K37Table, 12> kK37Tables;
const K37Table* FindK37Table(int code);

inline constexpr int kDishCode = 1;
inline constexpr int kRequirementCode = 7;
inline constexpr int kBootPictureCode = 14;
inline constexpr int kChangedDishCode = 16;
inline constexpr const char* kBootPictureBitmap = "开机画面.bmp";
inline constexpr const char* kSwapTableFolder = "K37_Swap";

// Keypad letters: each letter of `text` becomes the first letter of its phone-keypad group (ABC -> A,
// DEF -> D, ..., WXYZ -> W, either case); everything else (double-byte characters whole) is dropped; the
// letters are packed left and blank-filled to `width`.
std::string KeypadLetters(std::string_view text, std::size_t width);

// The K37 dish layout: bytes 1-171 of the line (blank-padded when shorter, so a line end never enters a
// record), the keypad letters of bytes 160-169, CR LF: 183 bytes.
std::string K37DishRecord(std::string_view line);
// The requirement layout: bytes 1-32 (blank-padded), the keypad letters of bytes 29-32, CR LF: 38 bytes.
std::string K37RequirementRecord(std::string_view line);
// Reshapes a whole table file; false when it cannot be read or written.
bool ReshapeTable(const fs::path& table, const fs::path& reshaped, bool dish_layout);

// The boot picture: a 240 x 320 Windows bitmap, 40-byte information header, 24 bits, uncompressed, turned
// into 240 x 320 RGB565 pixels, top row first, each high byte first.
enum BootPictureResult : int {
  kPictureDone = 1,
  kPictureMissing = -1,
  kPictureNotBitmap = -2,
  kPictureCompressed = -3,
  kPictureWrongSize = -4,
  kPictureNotWritable = -5,
};
inline constexpr int kPictureWidth = 240;
inline constexpr int kPictureHeight = 320;
// The pixels of a bitmap's bytes, or the refusal (kPictureNotBitmap, kPictureCompressed, kPictureWrongSize).
int BootPicturePixels(std::string_view bitmap, std::string* pixels);
// TXT/开机画面.bmp into TXT/开机画面.TXT.
int ConvertBootPicture(const fs::path& exchange_folder);

// TXT/K37_Swap and the packed file of a table.
fs::path SwapTableFolder(const fs::path& exchange_folder);
fs::path PackedTable(const fs::path& exchange_folder, const K37Table& table);

// A new run's preparation: reshape the chosen dish and requirement tables, convert the boot picture
// (whatever is chosen), pack every chosen table and delete the reshaped files. Returns the picture's result.
int PackChosenTables(const fs::path& exchange_folder, const std::set<int>& codes, int segment_size);
// The run's tables: each chosen table whose packed file opens, in sending order; the boot picture only when
// `picture_result` is kPictureDone.
std::vector<DownloadTable> TablesToSend(const fs::path& exchange_folder, const std::set<int>& codes,
                                        int picture_result);

}  // namespace radiomanager
