// The market tab: the fixed names and icons, and the price cells each refresh replaces.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTableWidgetItem>

#include "core/gui_bridge.h"
#include "market/market_refresh.h"
#include "ui/myform.h"
#include "ui_form.h"

namespace {

QTableWidgetItem* inert_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setFlags(Qt::NoItemFlags);
    return item;
}

// Qt drops (and leaks) an item set outside the table, so only cells that exist get one.
void put_item(QTableWidget* table, int row, int column, QTableWidgetItem* item) {
    if (row < 0 || row >= table->rowCount() || column < 0 || column >= table->columnCount()) {
        delete item;
        return;
    }
    table->setItem(row, column, item);
}

// The price columns and the row value each one shows.
struct PriceColumn {
    int column;
    std::string MarketRowUpdate::*text;
};
constexpr PriceColumn kPriceColumns[] = {
    {2, &MarketRowUpdate::price},
    {3, &MarketRowUpdate::low},
    {4, &MarketRowUpdate::high},
};

// Item views put an icon at the left edge whatever the item's alignment; the icon
// column draws its badge in the middle of the cell instead.
class CentredIconDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QIcon icon = opt.icon;
        opt.icon = QIcon();
        opt.features &= ~QStyleOptionViewItem::HasDecoration;
        const QWidget* view = opt.widget;
        QStyle* style = view ? view->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, view);
        const QIcon::Mode mode = opt.state & QStyle::State_Enabled ? QIcon::Normal : QIcon::Disabled;
        icon.paint(painter, QStyle::alignedRect(opt.direction, Qt::AlignCenter, opt.decorationSize, opt.rect),
                   Qt::AlignCenter, mode);
    }
};

constexpr QSize kIconSize(24, 24);
constexpr int kIconColumnWidth = 48;  // narrow enough for all five columns at the window's first size

}  // namespace

void myform::fill_market_table() {
    QTableWidget* table = ui->tableWidget;
    table->setIconSize(kIconSize);
    table->setItemDelegateForColumn(1, new CentredIconDelegate(table));
    table->setColumnWidth(1, kIconColumnWidth);
    table->setRowCount(kMarketRows);
    const auto& pairs = market_pair_list();
    for (int row = 0; row < kMarketRows; ++row) {
        const std::string pair(pairs[row]);
        set_table_text(row, 0, QString::fromStdString(pair));
        set_table_icon(row, 1, QString::fromStdString(market_coin(pair)));
    }
}

void myform::set_table_text(int row, int column, const QString& text) {
    put_item(ui->tableWidget, row, column, inert_item(text));
    for (int offset : {2, 3, 4}) put_item(ui->tableWidget, row, column + offset, inert_item({}));
}

void myform::set_table_icon(int row, int column, const QString& coin) {
    // A missing file gives an empty pixmap, which QIcon ignores: the cell stays blank.
    QIcon icon;
    icon.addPixmap(QPixmap(coin + ".png"), QIcon::Normal, QIcon::On);
    auto* item = new QTableWidgetItem(icon, QString());
    item->setTextAlignment(Qt::AlignCenter);
    put_item(ui->tableWidget, row, column, item);
}

void myform::apply_market_rows(const std::vector<MarketRowUpdate>& rows) {
    QTableWidget* table = ui->tableWidget;
    // One repaint for the whole update instead of one per cell.
    table->setUpdatesEnabled(false);
    for (const auto& r : rows)
        for (const auto& price : kPriceColumns)
            put_item(table, r.row, price.column, new QTableWidgetItem(QString::fromStdString(r.*price.text)));
    table->setUpdatesEnabled(true);
}
