#include "ui/myform.h"

#include <QComboBox>
#include <iostream>

#include "chart/chart_panel.h"
#include "core/jobs.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "ui/chart_hooks.h"
#include "ui/engine_events.h"
#include "ui/scoreboard_tab.h"
#include "ui_form.h"

myform* windowform = nullptr;

namespace {

// The form's own buttons and the handler each one runs.
struct ButtonWiring {
    QPushButton* Ui::MainWindow::*button;
    void (myform::*handler)();
};
constexpr ButtonWiring kButtonWiring[] = {
    {&Ui::MainWindow::pushButton_save, &myform::on_click_save},
    {&Ui::MainWindow::pushButton_start, &myform::on_click_start},
    {&Ui::MainWindow::pushButton_save_strategy, &myform::on_click_save_strategy},
    {&Ui::MainWindow::pushButton_Load_strategy, &myform::on_click_load_strategy},
    {&Ui::MainWindow::pushButton_Set_Default, &myform::on_click_Set_Default},
    {&Ui::MainWindow::pushButton_test_message, &myform::on_click_test_message},
    {&Ui::MainWindow::pushButton_find_chat_id, &myform::on_click_find_chat_id},
};

// Section captions stand out in orange whatever the application style sheet says.
constexpr QLabel* Ui::MainWindow::*kCaptions[] = {
    &Ui::MainWindow::label_7,  &Ui::MainWindow::label_8,  &Ui::MainWindow::label_28, &Ui::MainWindow::label_9,
    &Ui::MainWindow::label_27, &Ui::MainWindow::label_32, &Ui::MainWindow::label_33,
};
constexpr const char* kCaptionStyle = "color: rgb(255, 115, 45);";

void wire_buttons(myform& form) {
    QObject::connect(form.ui->pushButton_Rescale, &QPushButton::clicked, &form, [] { on_click_rescale(); });
    for (const auto& [button, handler] : kButtonWiring)
        QObject::connect(form.ui->*button, &QPushButton::clicked, &form,
                         [&form, handler = handler] { (form.*handler)(); });
}

// The settings panel's bold font is meant for everything on its pages. Under an
// application style sheet Qt stops handing a parent's font on to its children, so
// give every widget of the panel the font itself.
void share_panel_font(QTabWidget& panel) {
    const QFont font = panel.font();
    for (auto* child : panel.findChildren<QWidget*>()) child->setFont(font);
}

void colour_captions(Ui::MainWindow& ui) {
    for (auto caption : kCaptions) (ui.*caption)->setStyleSheet(kCaptionStyle);
}

// A missing or unreadable settings file leaves the form at its initial values.
void load_stored_settings(myform& form) {
    PyList record;
    try {
        record = read_settings_record();
    } catch (...) {
        return;
    }
    try {
        form.load_setting(record);
    } catch (const std::exception& e) {
        std::cout << "Settings not shown in the form: " << e.what() << std::endl;
    }
}

}  // namespace

myform::myform(QWidget* parent) : QMainWindow(parent), ui(new Ui::MainWindow) {
    windowform = this;
    ui->setupUi(this);
    // Every change of the chart's pair, the form's own refills included, is published
    // for the scan, which reads it for each pair it processes.
    connect(ui->chart_comboBox_1, &QComboBox::currentTextChanged, this,
            [](const QString& pair) { g_chart_pair.set(pair.toStdString()); });
    chart_ = std::make_unique<ChartPanel>(ui->widget, this);
    wire_buttons(*this);
    colour_captions(*ui);
    share_panel_font(*ui->tabWidget);
    load_stored_settings(*this);
    set_chart_comboBox();
    fill_market_table();
    scoreboard_ = new ScoreboardTab(ui->tabWidget_2);
    ui->tabWidget_2->addTab(scoreboard_, "Scoreboard");
    // A scanned pair the tab offers goes on the chart (and so into the tab).
    connect(scoreboard_, &ScoreboardTab::chart_pair_requested, this, [this](const QString& pair) {
        QComboBox* menu = ui->chart_comboBox_1;
        if (menu->findText(pair) < 0) menu->addItem(pair);
        menu->setCurrentText(pair);
    });
    // The tab says what it waits for when the chart's pair changes.
    connect(ui->chart_comboBox_1, &QComboBox::currentTextChanged, scoreboard_, &ScoreboardTab::refresh);
    show_scan_progress(ScanProgress{});
    connect(&engine_events(), &EngineEvents::scan_progress, this, &myform::show_scan_progress);
}

myform::~myform() {
    std::cout << "end" << std::endl;
    if (delivery_check_.joinable()) delivery_check_.join();
    if (windowform == this) windowform = nullptr;
    delete ui;
}
