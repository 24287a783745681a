/*
 * Checks how lines of the menu's text tables become fixed-width binary records. DishLine builds a
 * full 100-column line in which a case swaps only the code, price or quick code, and the record
 * and table packers run on such lines in memory. A packer answers with a PackResult, holding the
 * bytes or an error text. The last test takes the same path through files in a temporary folder.
 */
#include "bridge/core/bin_table_file.h"

#include <gtest/gtest.h>

#include "bridge/core/frame_sum16.h"
#include "platform/files.h"
#include "shared/gbk.h"
#include "testsupport/temp_folder.h"

namespace bridge {
namespace {

std::string HexOf(std::string_view bytes) {
  return StrToHexText(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// A dish line of 100 columns: code, category, name, price (point in column 34), units, flag, methods, quick
// code.
std::string DishLine(std::string code_category, std::string price9, std::string quick = "abc       ") {
  std::string line = code_category;             // cols 1-7
  line += shared::GbkPadRight("DISHNAME", 20);  // cols 8-27
  line += price9;                               // cols 28-36
  line +=
      "UNIT"
      "UNT2"
      "1";                                     // cols 37-45
  line += shared::GbkPadRight("  01 02", 45);  // cols 46-90
  line += quick;                               // cols 91-100
  // The record is cut by column, so an argument of the wrong width would shift all that follows
  // it. This reports the slip here, not as a puzzling mismatch in a later field.
  EXPECT_EQ(line.size(), 100u);
  return line;
}

TEST(DishBinRecordTest, WorkedExampleLayout) {
  const auto record = DishBinRecord(DishLine("0010102", "    12.50"));
  ASSERT_TRUE(record);
  ASSERT_EQ(record->size(), 128u);
  EXPECT_EQ(HexOf(record->substr(0, 5)), "5A02001010");
  EXPECT_EQ(record->substr(5, 20), shared::GbkPadRight("DISHNAME", 20));
  // The price is stored as hundredths in three bytes, high byte first: 12.50 becomes 1250, which
  // is 0x0004E2.
  EXPECT_EQ(HexOf(record->substr(25, 3)), "0004E2");
  EXPECT_EQ(record->substr(28, 9), "UNITUNT21");
  // The methods column starts with two blanks in the line; they are dropped and the field is
  // padded on the right again to 45.
  EXPECT_EQ(record->substr(37, 45), shared::GbkPadRight("01 02", 45));
  EXPECT_EQ(record->substr(82, 10), "ABC       ");
  // The quick code is stored twice, in upper case and then as keypad digits, where A, B and C all
  // lie on key 2.
  EXPECT_EQ(record->substr(92, 10), "222       ");
  EXPECT_EQ(record->substr(102), std::string(26, ' '));
}

TEST(DishBinRecordTest, QuickCodeKeepsTwoByteCharactersWhole) {
  // 0xB0 0x41: a character whose second byte is the letter A must not become "2".
  const std::string quick = std::string("abc") + "\xB0\x41" + "     ";
  const auto record = DishBinRecord(DishLine("0010102", "    12.50", quick));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->substr(82, 10), std::string("ABC\xB0\x41     "));
  EXPECT_EQ(record->substr(92, 10), std::string("222\xB0\x41     "));
  // P to S give 7, T to V give 8 and W to Y give 9, while Z has no digit here and stays a letter.
  EXPECT_EQ(KeypadDigits("PQRSTUVWXYZ"), "7777888999Z");
}

TEST(DishBinRecordTest, RefusedLines) {
  EXPECT_FALSE(DishBinRecord(DishLine("00X0102", "    12.50")));
  EXPECT_FALSE(DishBinRecord(DishLine("0010102", "    12.5 ")));  // one decimal only
  EXPECT_FALSE(DishBinRecord(DishLine("0010102", "   -12.50")));
  EXPECT_FALSE(DishBinRecord(DishLine("0010102", "999999.99")));  // does not fit three bytes
  // 167772.15 is 16777215 hundredths, or 0xFFFFFF, the largest amount three bytes can hold.
  EXPECT_TRUE(DishBinRecord(DishLine("0010102", "167772.15")));
  // A short line reads its missing columns as blanks: no price, refused, but no crash either.
  EXPECT_FALSE(DishBinRecord("0010102"));
}

TEST(PackTableTest, DishTableStopsAtEmptyLineAndNamesFailingLine) {
  const std::string good = DishLine("0010102", "    12.50");
  // The empty third line ends the table, so the good line after it is not packed: 2 records of 128
  // bytes.
  EXPECT_EQ(PackDishTable({good, good, "", good}).bytes->size(), 256u);
  const PackResult bad = PackDishTable({good, DishLine("0010102", "    12.5 ")});
  EXPECT_FALSE(bad.bytes);
  // The failing line is counted from zero, so the second line is reported as 1.
  EXPECT_EQ(bad.error.substr(0, 4), "1---");
  EXPECT_NE(bad.error.find("\n请重新打包"), std::string::npos);
}

TEST(PackTableTest, ThirtyTwoByteTables) {
  // Unlike in the dish table, a blank line is skipped here and packing goes on with "02".
  EXPECT_EQ(*PackCategoryTable({"01  HOT DISHES", "   ", "02"}).bytes,
            shared::GbkPadRight("01  HOT DISHES", 32) + shared::GbkPadRight("02", 32));
  std::vector<std::string> many(101, "X");
  // Categories and return reasons stop at 100 records, while customer requests take the 101st as
  // well.
  EXPECT_EQ(PackCategoryTable(many).bytes->size(), 100u * 32);
  EXPECT_EQ(PackReturnReasonTable(many).bytes->size(), 100u * 32);
  EXPECT_EQ(PackCustomerRequestTable(many).bytes->size(), 101u * 32);
  EXPECT_EQ(PackCategoryTable({std::string(40, 'L')}).bytes->size(), 40u);  // a long line stays whole
  // A set meal keeps 22 bytes of text, cut or padded, and its last 10 bytes are filled with 0xFF.
  EXPECT_EQ(*PackSetMealTable({std::string(30, 'S')}).bytes, std::string(22, 'S') + std::string(10, '\xFF'));
  EXPECT_EQ(*PackSetMealTable({"SHORT"}).bytes, shared::GbkPadRight("SHORT", 22) + std::string(10, '\xFF'));
}

TEST(PackTableTest, SetMealContentAmounts) {
  auto amount_hex = [](std::string amount9) {
    const PackResult r = PackSetMealContentTable({std::string(16, 'C') + amount9 + "REST"});
    return r.bytes ? HexOf(r.bytes->substr(16, 9)) : std::string("refused");
  };
  // The amount is a count of hundredths written over nine bytes: 8.5 becomes 850, which is 0x352.
  EXPECT_EQ(amount_hex("      8.5"), "000000000000000352");
  EXPECT_EQ(amount_hex("    0.125"), "00000000000000000C");  // 12.5 -> 12 (half to even)
  EXPECT_EQ(amount_hex("    0.135"), "00000000000000000E");  // 13.5 -> 14
  EXPECT_EQ(amount_hex("   -1.00 "), "refused");
  // Despite the nine-byte field the limit is that of three bytes: this is 16777216 hundredths, one
  // too many.
  EXPECT_EQ(amount_hex("167772.16"), "refused");
  EXPECT_EQ(amount_hex("         "), "refused");
  EXPECT_EQ(amount_hex("      abc"), "refused");
  const PackResult r = PackSetMealContentTable({std::string(16, 'C') + "      1.0" + "REST"});
  EXPECT_EQ(r.bytes->size(), 32u);
  EXPECT_EQ(r.bytes->substr(25, 4), "REST");
  // Packing ends after the first non-blank line numbered 1000 or more.
  std::vector<std::string> lines(1200, std::string(16, 'C') + "      1.0");
  lines[999] = "";
  // Indexes 0 to 998 give 999 records, the blank at 999 gives none, and index 1000 gives the last
  // one.
  EXPECT_EQ(PackSetMealContentTable(lines).bytes->size(), 1000u * 32);
}

TEST(PackTableTest, FileIsWrittenOnlyOnSuccess) {
  testsupport::TempFolder temp;
  const auto txt = temp.path();
  ASSERT_TRUE(platform::WriteFileAtomic(txt / "退菜理由表.TXT", "R1\r\nR2\r\n"));
  const PackResult packed = PackTableFile(txt, TableType::kReturnReason);
  // Needed before the comparison below: with no bytes and no file, two empty optionals would count
  // as equal.
  ASSERT_TRUE(packed.bytes);
  EXPECT_EQ(platform::ReadWholeFile(txt / "退菜理由表.bin"), packed.bytes);
  const PackResult missing = PackTableFile(txt, TableType::kCategory);
  EXPECT_EQ(missing.error, "不存在\"菜品类别表.txt\",不能打包");
  ASSERT_TRUE(platform::WriteFileAtomic(txt / "菜品表.txt", "00X0102\r\n"));
  EXPECT_FALSE(PackTableFile(txt, TableType::kDish).bytes);
  EXPECT_FALSE(std::filesystem::exists(txt / "菜品表.bin"));
}

}  // namespace
}  // namespace bridge
