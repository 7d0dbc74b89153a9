// The application style sheet on the real window: it parses, leaves the orange
// captions alone and keeps every text legible on every tab, the inert market
// cells included. With ZB_SCREENSHOT_DIR set it also saves a picture of each tab.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <cmath>
#include <filesystem>
#include <map>
#include <memory>

#include "support/test_support.h"
#include "ui/myform.h"
#include "ui_form.h"

namespace {

// Global because a Qt message handler is a plain function pointer and can't carry a fixture along.
// SetUp clears it for each test.
QStringList g_warnings;
// While installed it takes the place of the previous handler, so messages are collected and not
// passed on. Debug output is dropped.
void collect_warnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtDebugMsg) g_warnings << text;
}

// Relative luminance from 0 for black to 1 for white. Each channel is first made linear, so 128
// counts as about 0.22 and not 0.5, then weighted by how bright the eye sees it.
double luminance(QRgb c) {
    auto channel = [](int v) {
        const double s = v / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(c)) + 0.7152 * channel(qGreen(c)) + 0.0722 * channel(qBlue(c));
}

// Contrast (WCAG ratio) between the area's most common colour, its background,
// and the pixel that differs most from it, the core of a glyph.
double text_contrast(const QImage& image, const QRect& area) {
    // Alpha is forced to opaque so that pixels of one colour aren't counted as several.
    std::map<QRgb, int> counts;
    // Clipping keeps pixel() inside the image. An area wholly outside leaves no counts and returns
    // 0, which fails any legibility limit.
    const QRect r = area & image.rect();
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
    if (counts.empty()) return 0;
    // Relies on the background covering more pixels than any one text colour. On a tie the lower
    // colour value wins, as the map is sorted.
    QRgb background = counts.begin()->first;
    for (const auto& [colour, n] : counts)
        if (n > counts[background]) background = colour;
    const double lb = luminance(background);
    // Starts at the ratio of a colour with itself, so an area where no text shows gives 1 and
    // fails. Black on white gives 1.05 / 0.05 = 21.
    double best = 1;
    for (const auto& [colour, n] : counts) {
        const double lc = luminance(colour);
        best = std::max(best, (std::max(lb, lc) + 0.05) / (std::min(lb, lc) + 0.05));
    }
    return best;
}

// Where a widget's own text is drawn, in window coordinates; empty if it shows none.
QRect text_area(QWidget* w, QWidget* window) {
    QRect local;
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        // Check boxes and radio buttons are measured beside their indicator, because its colours
        // could otherwise pass for readable text.
        const bool box = qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w);
        local = box ? w->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, w) : w->rect();
        if (button->text().isEmpty()) local = {};
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        if (!label->text().isEmpty()) local = w->rect();
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        // displayText() is what is really painted, after any mask or echo mode. The inset of two
        // pixels keeps the frame out of the measurement.
        if (!edit->displayText().isEmpty()) local = w->rect().adjusted(2, 2, -2, -2);
    }
    // Cuts away what parents or scrolling hide; a widget scrolled fully out of view ends up empty
    // and is skipped.
    local &= w->visibleRegion().boundingRect();
    if (local.isEmpty()) return {};
    return QRect(w->mapTo(window, local.topLeft()), local.size());
}

// Turns a tab caption such as " Chart View " into "chart-view" for the picture's name.
QString file_name(QString text) {
    return text.trimmed().toLower().replace(' ', '-');
}

class StyleSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The working folder holds the sheet's pictures and the icon, as when the program runs.
        const std::filesystem::path assets = std::filesystem::path(ZB_SOURCE_DIR) / "assets";
        for (const char* file : {"zuvadazo-arrow-down.png", "zuvadazo-check.png", "ProductIcon.ico"})
            std::filesystem::copy_file(assets / file, dir.path() / file);
        qApp->setStyleSheet(QString::fromUtf8(read_file(assets / "Zuvadazo.qss").c_str()));
        g_warnings.clear();
        // Installed before the form is built, so that messages raised while its widgets are being
        // styled are collected.
        previous_ = qInstallMessageHandler(collect_warnings);
        form = std::make_unique<myform>();
        fill_demo_rows();
        form->show();
        // The window must be on screen before a test reads visibility or takes a picture.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    // The handler and the style sheet belong to the whole process, so both are put back for later
    // tests, after the form is gone.
    void TearDown() override {
        form.reset();
        qInstallMessageHandler(previous_);
        qApp->setStyleSheet({});
    }

    // A few console lines and one refreshed market row; the names stay inert.
    void fill_demo_rows() {
        form->ui->listWidget_console->addItems(
            {"Lumora datafeed Has Been Chosen", "*********************\n", "Restarting at 12:00:07!"});
        auto* table = form->ui->tableWidget;
        // A failed ASSERT leaves just this function and SetUp carries on. The legibility test
        // reads a cell in the second row, hence two rows.
        ASSERT_GE(table->rowCount(), 2);
        const char* prices[] = {"43150.2", "42011.7", "43890.1"};
        // Prices fill columns 2 to 4 of the first row, and the table takes ownership of the new
        // items.
        for (int c = 0; c < 3; ++c) table->setItem(0, c + 2, new QTableWidgetItem(prices[c]));
    }

    // Events are processed after the switch so the new page is laid out before the grab. The image
    // covers the whole window, which is why areas are mapped to window coordinates.
    QImage show_tab(QTabWidget* tabs, int index) {
        tabs->setCurrentIndex(index);
        QApplication::processEvents();
        const QImage image = form->grab().toImage();
        const QString dir = qEnvironmentVariable("ZB_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            image.save(dir + "/" + tabs->objectName() + "-" + QString::number(index) + "-" +
                       file_name(tabs->tabText(index)) + ".png");
        }
        return image;
    }

    // The page has to be the one shown in the image: widgets on hidden pages are not visible and
    // would be skipped without a failure.
    void expect_legible(const QImage& image, QWidget* page, const QString& where) {
        for (auto* w : page->findChildren<QWidget*>()) {
            if (!w->isVisible()) continue;
            const QRect area = text_area(w, form.get());
            if (area.isEmpty()) continue;
            // EXPECT lets the loop go on, so one run names each illegible widget.
            EXPECT_GE(text_contrast(image, area), 4.5) << where.toStdString() << ": " << w->objectName().toStdString();
        }
    }

    std::unique_ptr<myform> form;
    QtMessageHandler previous_ = nullptr;
    TempWorkdir dir;
};

TEST_F(StyleSheetTest, ParsesAndKeepsTheOrangeCaptionsAndTheBoldPanel) {
    for (const auto& w : g_warnings) EXPECT_FALSE(w.contains("style", Qt::CaseInsensitive)) << w.toStdString();
    for (const char* name : {"label_7", "label_8", "label_28", "label_9", "label_27", "label_32", "label_33"})
        EXPECT_EQ(form->findChild<QLabel*>(name)->palette().color(QPalette::WindowText), QColor(255, 115, 45)) << name;
    // A caption outside the list serves as a control: a sheet that painted all labels orange would
    // fail here.
    EXPECT_NE(form->findChild<QLabel*>("label")->palette().color(QPalette::WindowText), QColor(255, 115, 45));
    // The settings panel's bold font reaches every widget on its pages, captions included.
    for (auto* w : form->ui->tabWidget->findChildren<QWidget*>())
        EXPECT_TRUE(w->font().bold()) << w->objectName().toStdString();
    EXPECT_FALSE(form->ui->listWidget_console->font().bold());
}

// The icon file is read from the working folder with every size it holds.
TEST_F(StyleSheetTest, WindowIconComesInEverySize) {
    const QList<QSize> sizes = form->windowIcon().availableSizes();
    for (int side : {16, 32, 48, 256}) EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
}

TEST_F(StyleSheetTest, EveryTextIsLegibleOnEveryTab) {
    auto* bottom = form->ui->tabWidget_2;
    for (int b = 0; b < bottom->count(); ++b) {
        const QImage image = show_tab(bottom, b);
        expect_legible(image, bottom->widget(b), bottom->tabText(b));
        if (bottom->widget(b) == form->ui->tab_9) {
            auto* table = form->ui->tableWidget;
            // Table cells are items and not widgets, so expect_legible() can't find them. Two
            // cells of the first column and one filled price are measured by hand.
            for (auto [r, c] : {std::pair{0, 0}, {1, 0}, {0, 2}}) {
                const QRect cell = table->visualItemRect(table->item(r, c));
                // visualItemRect() is relative to the viewport, so the mapping starts there and
                // not at the table, whose headers would shift it.
                const QRect area(table->viewport()->mapTo(form.get(), cell.topLeft()), cell.size());
                EXPECT_GE(text_contrast(image, area), 4.5) << "market cell " << r << "," << c;
            }
        }
    }
    auto* settings = form->ui->tabWidget;
    for (int i = 0; i < settings->count(); ++i) {
        const QImage image = show_tab(settings, i);
        expect_legible(image, settings->widget(i), settings->tabText(i));
        // Tab captions are painted by the tab bar itself and have no widget of their own, so each
        // is measured by its rectangle.
        const QRect tab = settings->tabBar()->tabRect(i);
        EXPECT_GE(text_contrast(image, QRect(settings->tabBar()->mapTo(form.get(), tab.topLeft()), tab.size())), 4.5)
            << "tab " << settings->tabText(i).toStdString();
    }
    // The buttons are measured on a fresh picture with the tab at index 6 in front.
    expect_legible(show_tab(settings, 6), form->ui->dockWidgetContents, "buttons");
}

}  // namespace
