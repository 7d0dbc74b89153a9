#include "ui/scoreboard_tab.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "journal/journal.h"
#include "qcustomplot.h"
#include "signals/scoreboard.h"

namespace {

// Column titles and what each one means.
const char* const kColumns[][2] = {
    {"Rule", "Rule or strategy; greyed when switched off in the settings"},
    {"Buys", "Buy signals: candles where the value turns to +1"},
    {"Up %", "Share of the scored buys followed by a higher close H candles later (flat ones aside)"},
    {"Mean %", "Mean change of the close H candles after a buy, in percent"},
    {"Median %", "Median change of the close H candles after a buy, in percent"},
    {"Sells", "Sell signals: candles where the value turns to -1"},
    {"Down %", "Share of the scored sells followed by a lower close H candles later (flat ones aside)"},
    {"Mean %", "Mean change of the close H candles after a sell, in percent"},
    {"Median %", "Median change of the close H candles after a sell, in percent"},
    {"Flat", "Signals followed by the very same close: neither a hit nor a miss"},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

// The baseline row stays at the bottom whatever the sort, as what the others are measured against.
class ScoreItem : public QTableWidgetItem {
public:
    ScoreItem(const QString& text, double key, bool pinned) : QTableWidgetItem(text), key_(key), pinned_(pinned) {}

    // Numbers sort as numbers, cells without one ("-") below every number.
    bool operator<(const QTableWidgetItem& other) const override {
        const auto* o = dynamic_cast<const ScoreItem*>(&other);
        if (!o) return QTableWidgetItem::operator<(other);
        const bool ascending =
            !tableWidget() || tableWidget()->horizontalHeader()->sortIndicatorOrder() == Qt::AscendingOrder;
        if (pinned_ != o->pinned_) return pinned_ != ascending;
        if (std::isnan(key_)) return !std::isnan(o->key_);
        return !std::isnan(o->key_) && key_ < o->key_;
    }

private:
    double key_;
    bool pinned_;
};

ScoreItem* number_item(double value, int decimals, bool pinned) {
    auto* item = new ScoreItem(std::isnan(value) ? QString("-") : QString::number(value, 'f', decimals), value, pinned);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// `row` is the row's place in rule order, which the name column sorts by.
void put_row(QTableWidget* table, int row, const SeriesScore& s, bool baseline) {
    auto* name = new ScoreItem(QString::fromStdString(s.name), row, baseline);
    table->setItem(row, 0, name);
    const DirectionScore* sides[] = {&s.buys, &s.sells};
    int column = 1;
    for (const DirectionScore* d : sides) {
        table->setItem(row, column++, number_item(d->count, 0, baseline));
        table->setItem(row, column++, number_item(d->hit_share(), 1, baseline));
        table->setItem(row, column++, number_item(d->mean_change, 3, baseline));
        table->setItem(row, column++, number_item(d->median_change, 3, baseline));
    }
    table->setItem(row, column, number_item(s.buys.flats + s.sells.flats, 0, baseline));
    for (int c = 0; c < kColumnCount; ++c) {
        QTableWidgetItem* item = table->item(row, c);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        // Switched off in the settings: shown, greyed, for what switching it on would give.
        if (!s.enabled) item->setForeground(QColor(140, 140, 140));
        if (baseline || s.name == "Strategy") {
            QFont f = item->font();
            f.setBold(true);
            item->setFont(f);
        }
    }
    if (!s.enabled) name->setToolTip("Switched off in the settings");
}

const char* const kJournalColumns[] = {"Time",    "Pair",      "Frame", "Kind",         "Signal",
                                       "Channel", "Delivered", "Close", "Latest close", "Change %"};
constexpr int kJournalColumnCount = static_cast<int>(std::size(kJournalColumns));
constexpr std::int64_t kJournalDays = 7;

// What the signal was: the strategy's buy or sell, the rules that spoke, or the pattern.
QString signal_text(const JournalEntry& e) {
    if (e.pattern)
        return QString::fromStdString(*e.pattern) +
               (e.resemblance ? QString(" (%1 %)").arg(*e.resemblance * 100, 0, 'f', 1) : QString());
    QStringList rules;
    for (size_t r = 0; r < e.rules.size(); ++r)
        if (e.rules[r] != 0) rules << QString("R%1%2").arg(r + 1).arg(e.rules[r] > 0 ? "+" : "-");
    const QString strategy = e.strategy_signal > 0 ? "Buy" : e.strategy_signal < 0 ? "Sell" : "";
    if (e.kind == "strategy" && !strategy.isEmpty()) return strategy;
    return rules.join(' ');
}

QTableWidgetItem* text_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

}  // namespace

ScoreboardTab::ScoreboardTab(QWidget* parent) : QWidget(parent) {
    setObjectName("scoreboardTab");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Candles ahead:"));
    horizon_ = new QComboBox;
    horizon_->setObjectName("scoreboardHorizon");
    for (int h : kScoreHorizons) horizon_->addItem(QString::number(h), h);
    top->addWidget(horizon_);
    status_ = new QLabel("No scan of the chart pair yet: press \"Start Bot\".");
    status_->setObjectName("scoreboardStatus");
    top->addWidget(status_, 1);
    layout->addLayout(top);

    auto* split = new QSplitter(Qt::Vertical);
    table_ = new QTableWidget(0, kColumnCount);
    table_->setObjectName("scoreboardTable");
    for (int c = 0; c < kColumnCount; ++c) {
        auto* header = new QTableWidgetItem(kColumns[c][0]);
        header->setToolTip(kColumns[c][1]);
        table_->setHorizontalHeaderItem(c, header);
    }
    table_->verticalHeader()->setVisible(false);
    // Every figure readable at its full width; a narrow window scrolls the table sideways.
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSortingEnabled(true);
    table_->sortByColumn(0, Qt::AscendingOrder);  // rule order
    split->addWidget(table_);

    plot_ = new QCustomPlot;
    plot_->setObjectName("scoreboardPlot");
    plot_->setMinimumHeight(160);
    plot_->addGraph();
    plot_->graph(0)->setName("Following the strategy's markers");
    plot_->graph(0)->setPen(QPen(QColor(255, 115, 45), 2));
    plot_->addGraph();
    plot_->graph(1)->setName("The candles' own change");
    plot_->graph(1)->setPen(QPen(QColor(80, 150, 220), 1));
    auto ticker = QSharedPointer<QCPAxisTickerDateTime>::create();
    ticker->setDateTimeFormat("dd.MM\nhh:mm");
    plot_->xAxis->setTicker(ticker);
    plot_->yAxis->setLabel("%");
    plot_->legend->setVisible(true);
    plot_->axisRect()->insetLayout()->setInsetAlignment(0, Qt::AlignTop | Qt::AlignRight);
    QFont legend_font = plot_->legend->font();
    legend_font.setPointSizeF(legend_font.pointSizeF() * 0.8);
    plot_->legend->setFont(legend_font);
    plot_->legend->setBrush(QColor(255, 255, 255, 190));
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    split->addWidget(plot_);

    auto* journal_pane = new QWidget;
    auto* journal_layout = new QVBoxLayout(journal_pane);
    journal_layout->setContentsMargins(0, 0, 0, 0);
    auto* journal_top = new QHBoxLayout;
    journal_status_ = new QLabel;
    journal_status_->setObjectName("journalStatus");
    journal_top->addWidget(journal_status_, 1);
    auto* export_button = new QPushButton("Export CSV...");
    export_button->setObjectName("journalExport");
    journal_top->addWidget(export_button);
    journal_layout->addLayout(journal_top);
    journal_ = new QTableWidget(0, kJournalColumnCount);
    journal_->setObjectName("journalTable");
    QStringList journal_headers;
    for (const char* c : kJournalColumns) journal_headers << c;
    journal_->setHorizontalHeaderLabels(journal_headers);
    journal_->verticalHeader()->setVisible(false);
    journal_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    journal_->horizontalHeader()->setStretchLastSection(true);
    journal_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    journal_layout->addWidget(journal_);
    split->addWidget(journal_pane);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setStretchFactor(2, 2);
    layout->addWidget(split, 1);

    connect(export_button, &QPushButton::clicked, this, [this] {
        const QString csv = QFileDialog::getSaveFileName(this, "Export the signal journal", "Signals.csv",
                                                         "CSV files (*.csv);;All files (*)");
        if (csv.isEmpty()) return;
        const QString error = export_journal(csv);
        if (error.isEmpty())
            QMessageBox::information(this, "Signal journal", "The journal was written to " + csv);
        else
            QMessageBox::warning(this, "Signal journal", "The journal could not be exported:\n" + error);
    });
    journal_poll_ = new QTimer(this);
    connect(journal_poll_, &QTimer::timeout, this, [this] {
        if (isVisible()) refresh_journal();
    });
    journal_poll_->start(5000);

    connect(horizon_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { fill_table(); });
    poll_ = new QTimer(this);
    connect(poll_, &QTimer::timeout, this, &ScoreboardTab::refresh);
    poll_->start(500);
}

ScoreboardTab::~ScoreboardTab() = default;

void ScoreboardTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refresh_journal();
}

void ScoreboardTab::refresh_journal() {
    std::error_code ec;
    if (!std::filesystem::exists(kJournalFile, ec)) {
        journal_->setRowCount(0);
        journal_status_->setText("No signal has been journalled in this folder yet.");
        return;
    }
    std::vector<JournalEntry> entries;
    try {
        Journal journal;
        journal.open(kJournalFile);
        const auto now =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        entries = journal.recent(now - kJournalDays * 24 * 3600);
    } catch (const std::exception& e) {
        journal_status_->setText(QString("The signal journal cannot be read: ") + e.what());
        return;
    }
    const auto latest = g_latest_closes.get();
    journal_->setRowCount(static_cast<int>(entries.size()));
    int row = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it, ++row) {  // newest first
        const JournalEntry& e = *it;
        const auto at = latest->find(e.pair);
        const double now_close = at != latest->end() ? at->second : std::nan("");
        const double then = e.close ? *e.close : std::nan("");
        const double change = then > 0 && now_close > 0 ? (now_close - then) / then * 100 : std::nan("");
        const QString cells[] = {
            QDateTime::fromSecsSinceEpoch(e.time_utc).toString("yyyy-MM-dd HH:mm:ss"),
            QString::fromStdString(e.pair),
            QString::fromStdString(e.time_frame),
            QString::fromStdString(e.kind),
            signal_text(e),
            QString::fromStdString(e.channel),
            e.delivered ? "yes" : "no",
            std::isnan(then) ? "-" : QString::number(then, 'g', 10),
            std::isnan(now_close) ? "-" : QString::number(now_close, 'g', 10),
            std::isnan(change) ? "-" : QString::number(change, 'f', 2),
        };
        for (int c = 0; c < kJournalColumnCount; ++c) journal_->setItem(row, c, text_item(cells[c]));
        if (!e.delivered)
            for (int c = 0; c < kJournalColumnCount; ++c) journal_->item(row, c)->setForeground(QColor(200, 60, 60));
    }
    journal_status_->setText(
        QString("Signals of the last %1 days: %2 (all of them: Export CSV)").arg(kJournalDays).arg(entries.size()));
}

QString ScoreboardTab::export_journal(const QString& csv) {
    try {
        Journal journal;
        journal.open(kJournalFile);
        journal.export_csv(std::filesystem::path(csv.toStdU16String()));
    } catch (const std::exception& e) {
        return e.what();
    }
    return {};
}

void ScoreboardTab::refresh() {
    auto latest = g_scoreboard.get();
    if (!latest || latest->serial == 0 || (shown_ && shown_->serial == latest->serial)) return;
    show_snapshot(std::move(latest));
}

void ScoreboardTab::show_snapshot(std::shared_ptr<const ScoreboardSnapshot> snapshot) {
    shown_ = std::move(snapshot);
    status_->setText(QString("%1 on %2, %3 candles, scored at %4")
                         .arg(QString::fromStdString(shown_->pair), QString::fromStdString(shown_->time_frame))
                         .arg(shown_->closes.size())
                         .arg(QTime::currentTime().toString("HH:mm:ss")));
    fill_table();
    fill_plot();
}

void ScoreboardTab::fill_table() {
    if (!shown_) return;
    const int pick = horizon_->currentIndex();
    if (pick < 0 || static_cast<size_t>(pick) >= shown_->boards.size()) return;
    const Scoreboard& board = shown_->boards[static_cast<size_t>(pick)];
    const int sort_column = table_->horizontalHeader()->sortIndicatorSection();
    const Qt::SortOrder order = table_->horizontalHeader()->sortIndicatorOrder();
    table_->setSortingEnabled(false);
    table_->setRowCount(static_cast<int>(board.rows.size()) + 1);
    int row = 0;
    for (const SeriesScore& s : board.rows) put_row(table_, row++, s, false);
    put_row(table_, row, board.baseline, true);
    table_->setSortingEnabled(true);
    table_->sortItems(sort_column, order);
}

void ScoreboardTab::fill_plot() {
    QVector<double> x, strategy, hold;
    const size_t n = shown_->closes.size();
    for (size_t i = 0; i < n; ++i) {
        if (std::isnan(shown_->hold_curve[i])) continue;
        x.push_back(static_cast<double>(i < shown_->times.size() ? shown_->times[i] : static_cast<std::int64_t>(i)));
        strategy.push_back(shown_->strategy_curve[i]);
        hold.push_back(shown_->hold_curve[i]);
    }
    plot_->graph(0)->setData(x, strategy, true);
    plot_->graph(1)->setData(x, hold, true);
    plot_->rescaleAxes();
    plot_->replot();
}
