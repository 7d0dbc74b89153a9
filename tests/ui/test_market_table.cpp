// The market tab as the window builds it and as refreshes rewrite it.
#include <gtest/gtest.h>

#include <QTableWidget>
#include <filesystem>
#include <memory>

#include "fakes/fake_kucoin.h"
#include "market/market_refresh.h"
#include "support/test_support.h"
#include "ui/myform.h"
#include "ui_form.h"

namespace {

// The flags of a freshly made item, which include editing and selection. Built cells are checked
// against Qt::NoItemFlags instead, so the two states can be told apart.
const Qt::ItemFlags kDefaultFlags = QTableWidgetItem().flags();

class MarketTableTest : public ::testing::Test {
protected:
    // The PNGs must be in the folder before the window is constructed: the first test reads the
    // icon cells straight after construction, with no refresh in between.
    void SetUp() override {
        // Icons of two coins only: the other icon cells must stay blank.
        for (const char* coin : {"BTC", "KDA"}) {
            const std::string file = std::string(coin) + ".png";
            std::filesystem::copy_file(std::string(ZB_SOURCE_DIR) + "/assets/icons/" + file, dir.path() / file);
        }
        form = std::make_unique<myform>();
        table = form->ui->tableWidget;
    }

    QTableWidgetItem* cell(int row, int column) const { return table->item(row, column); }

    TempWorkdir dir;
    // Declared after the folder, so it is destroyed first, while the folder still exists. The
    // table pointer below belongs to this window and is valid only as long as it.
    std::unique_ptr<myform> form;
    QTableWidget* table = nullptr;
};

// Runs a made-up ticker reply for the whole pair list through the real parser and row builder, so
// the rows have the form a refresh produces.
MarketRows realistic_rows() {
    const auto& list = market_pair_list();
    const std::vector<std::string> pairs(list.begin(), list.end());
    return build_market_rows(parse_all_tickers(FakeKucoin::body(FakeKucoin::realistic(pairs))));
}

}  // namespace

TEST_F(MarketTableTest, BuiltWithInertNamesIconsAndEmptyPrices) {
    ASSERT_EQ(table->rowCount(), 100);
    ASSERT_EQ(table->columnCount(), 5);
    for (int row = 0; row < 100; ++row) {
        ASSERT_NE(cell(row, 0), nullptr) << row;
        EXPECT_EQ(cell(row, 0)->text().toStdString(), market_pair_list()[row]);
        EXPECT_EQ(cell(row, 0)->flags(), Qt::NoItemFlags);
        EXPECT_EQ(cell(row, 0)->textAlignment(), int(Qt::AlignCenter));
        EXPECT_EQ(cell(row, 1)->flags(), kDefaultFlags);
        EXPECT_EQ(cell(row, 1)->textAlignment(), int(Qt::AlignCenter));
        for (int column : {2, 3, 4}) {
            EXPECT_TRUE(cell(row, column)->text().isEmpty());
            EXPECT_EQ(cell(row, column)->flags(), Qt::NoItemFlags);
            EXPECT_EQ(cell(row, column)->textAlignment(), int(Qt::AlignCenter));
        }
    }
    // Rows 8 and 57 share KDA's file; a coin without a file shows no icon.
    for (int row : {0, 7, 56}) EXPECT_FALSE(cell(row, 1)->icon().isNull()) << row;
    EXPECT_TRUE(cell(1, 1)->icon().isNull());
    // A non-null icon may still hold no picture; asking for 16x16 pixels shows that the PNG could
    // be read.
    EXPECT_FALSE(cell(0, 1)->icon().pixmap(16, 16).isNull());
}

TEST_F(MarketTableTest, SetTableTextStaysInsideTheTable) {
    form->set_table_text(5, 3, "X");  // its companions would lie beyond the last column
    EXPECT_EQ(cell(5, 3)->text(), "X");
    form->set_table_text(200, 0, "Y");
    EXPECT_EQ(table->rowCount(), 100);
}

TEST_F(MarketTableTest, RefreshRowsBecomePlainEditableTexts) {
    const auto rows = realistic_rows();
    ASSERT_EQ(rows.rows.size(), 100u);
    form->apply_market_rows(rows.rows);
    // Each row names its own target in r.row. Texts 0, 1 and 2 go to columns 2, 3 and 4: price,
    // low, high.
    for (const auto& r : rows.rows) {
        const std::string texts[] = {r.price, r.low, r.high};
        for (int k = 0; k < 3; ++k) {
            const auto* item = cell(r.row, 2 + k);
            EXPECT_EQ(item->text().toStdString(), texts[k]) << r.row;
            EXPECT_EQ(item->flags(), kDefaultFlags);
            // Zero means no alignment was set: the centring given at construction does not outlive
            // a refresh.
            EXPECT_EQ(item->textAlignment(), 0);
        }
    }
    // Both rows hold the same coin, so one ticker has to fill both.
    EXPECT_EQ(cell(7, 2)->text(), cell(56, 2)->text());
    EXPECT_EQ(cell(8, 0)->text(), "SOL-USDT");
    EXPECT_EQ(cell(8, 2)->text(), "9.5000");
    EXPECT_EQ(cell(7, 0)->flags(), Qt::NoItemFlags);  // names stay inert

    // A later update without some rows leaves them as they were; rows outside are ignored.
    form->apply_market_rows({{0, "1.10", "1.00", "1.20"}, {100, "9", "9", "9"}, {-1, "9", "9", "9"}});
    EXPECT_EQ(cell(0, 2)->text(), "1.10");
    EXPECT_EQ(cell(0, 4)->text(), "1.20");
    EXPECT_EQ(cell(1, 2)->text().toStdString(), rows.rows[1].price);
    // Index 100 is one past the last row and -1 one before the first; neither may add a row.
    EXPECT_EQ(table->rowCount(), 100);
}
