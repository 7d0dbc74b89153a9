// The settings form: shows a stored record, builds and saves one, restores the
// defaults, derives the pair list and serves the strategy buttons.
#include <QMessageBox>
#include <array>
#include <iostream>
#include <optional>

#include "chart/chart_panel.h"
#include "chart/chart_tables.h"
#include "core/installation.h"
#include "core/settings.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "market/time_frames.h"
#include "ui/myform.h"
#include "ui_form.h"

namespace {

using Ui::MainWindow;
using Edit = QLineEdit* MainWindow::*;
using Check = QCheckBox* MainWindow::*;
using Radio = QRadioButton* MainWindow::*;

// One option field of its own; `caption` names it to the user, `fallback` is what
// an empty field saves and what "Set Default" writes.
struct OptionField {
    // Index of the option in both the settings record and OptionTexts, so reading, showing and
    // saving a field meet at the same slot whatever the order of the rows in kOptionFields.
    IndicatorOption position;
    Edit field;
    const char* caption;
    int fallback;
};
constexpr OptionField kOptionFields[] = {
    {kOptSmaFast, &MainWindow::indicator_options_sma_fast, "Fast SMA Period", 7},
    {kOptSmaSlow, &MainWindow::indicator_options_sma_slow, "Slow SMA Period", 14},
    {kOptBbPeriod, &MainWindow::indicator_options_bb_period, "BB Bands Period", 20},
    {kOptTdPeriod, &MainWindow::indicator_options_td_period, "TEMA & DEMA Period", 14},
    {kOptOsMin, &MainWindow::indicator_options_os_min, "RSI OverSold Value", 30},
    {kOptObMax, &MainWindow::indicator_options_ob_max, "RSI OverBought Value", 70},
    {kOptWindow, &MainWindow::indicator_options_window, "Conv/Div Windows", 10},
    {kOptPercent, &MainWindow::indicator_options_percent, "Conv/Div Percent", 10},
    {kOptRsiPeriod, &MainWindow::indicator_options_rsi_period, "RSI Period", 14},
    {kOptAtrPeriod, &MainWindow::indicator_options_atr_period, "ATR Period", 14},
    {kOptMacdFast, &MainWindow::indicator_options_macd_fast_period, "MACD Fast Peroid", 12},
    {kOptMacdSlow, &MainWindow::indicator_options_macd_slow_period, "MACD Slow Peroid", 26},
    {kOptMacdSignal, &MainWindow::indicator_options_macd_signal_period, "MACD Signal Peroid", 9},
    {kOptAtrMoves, &MainWindow::indicator_options_atr_moves, "ATR Moves (%)", 50},
    {kOptMfiPeriod, &MainWindow::indicator_options_mfi_period, "MFI Period", 14},
    {kOptMfiMoves, &MainWindow::indicator_options_mfi_moves, "MFI Move (%)", 80},
    {kOptViolentMoves, &MainWindow::indicator_options_violent_moves, "Violent Move (%)", 10},
};

// The three EMA periods share one masked field "00-00-00": characters 1-2, 4-5, 7 on.
struct EmaPart {
    IndicatorOption position;
    int from, length;
    int fallback;
};
// Offsets count from 0, and length -1 takes the rest: "07-25-99" splits into "07", "25" and "99",
// and a third period of 120 still fits. The first two periods must fill exactly two characters
// each for the offsets to hold. The fallbacks have to agree with kEmaDefault.
constexpr EmaPart kEmaParts[] = {{kOptEma1, 0, 2, 7}, {kOptEma2, 3, 2, 25}, {kOptEma3, 6, -1, 99}};
constexpr const char* kEmaCaption = "EMA Periods";
constexpr const char* kEmaDefault = "07-25-99";

struct PairBox {
    Check box;
    const char* pair;
    bool by_default;
};
// The row number is the index into sym_checks in the stored record and also sets the order of the
// pair list, so moving a row changes which box an existing record checks.
constexpr PairBox kPairBoxes[] = {
    {&MainWindow::symbols_ETHUSDT, "ETHUSDT", true},  {&MainWindow::symbols_BTCUSDT, "BTCUSDT", true},
    {&MainWindow::symbols_ETCUSDT, "ETCUSDT", false}, {&MainWindow::symbols_BCHUSDT, "BCHUSDT", false},
    {&MainWindow::symbols_SOLUSDT, "SOLUSDT", false}, {&MainWindow::symbols_LTCUSDT, "LTCUSDT", false},
};
constexpr Edit kPairTexts[] = {&MainWindow::symbols_txt_1, &MainWindow::symbols_txt_2, &MainWindow::symbols_txt_3,
                               &MainWindow::symbols_txt_4, &MainWindow::symbols_txt_5};

// Position k is the index into the stored indicator flags. A box inserted in the middle would
// shift the meaning of those behind it in records already saved.
constexpr Check kIndicatorBoxes[] = {
    &MainWindow::indicator_SMA,  &MainWindow::indicator_bb,       &MainWindow::indicator_ha,
    &MainWindow::indicator_vm,   &MainWindow::indicator_td,       &MainWindow::indicator_min,
    &MainWindow::indicator_max,  &MainWindow::indicator_div,      &MainWindow::indicator_conv,
    &MainWindow::indicator_ema,  &MainWindow::indicator_stochrsi, &MainWindow::indicator_stoch,
    &MainWindow::indicator_macd, &MainWindow::indicator_mfi,      &MainWindow::indicator_atr,
    &MainWindow::indicator_sar,
};

struct PatternBox {
    Check box;
    const char* name;
};
// Rows follow the order of pattern_list in the record; the names, not the positions, go out
// through final_pattern_list.
constexpr PatternBox kPatternBoxes[] = {
    {&MainWindow::pattern_Head_and_Shoulder, "head_and_shoulder"},
    {&MainWindow::pattern_Double_Top, "double_top"},
    {&MainWindow::pattern_Tripple_Top, "triple_top"},
    {&MainWindow::pattern_Inv_Head_and_Shoulder, "inv_head_and_shoulder"},
    {&MainWindow::pattern_Double_Bottom, "double_bottom"},
    {&MainWindow::pattern_Tripple_Bottom, "triple_bottom"},
    {&MainWindow::pattern_Custom_Pattern_1, "flag"},
    {&MainWindow::pattern_Custom_Pattern_2, "inv_flag"},
    {&MainWindow::pattern_Custom_Pattern_3, "flag2"},
    {&MainWindow::pattern_Custom_Pattern_4, "inv_flag2"},
};

// Radios whose position (from 1) is the stored value.
constexpr Radio kMethodRadios[] = {&MainWindow::signal_via_notfication, &MainWindow::signal_via_telegram,
                                   &MainWindow::signal_via_file};
constexpr Radio kRecommendationRadios[] = {&MainWindow::signal_recommendation_all,
                                           &MainWindow::signal_recommendation_only};

const QStringList kFourLetterCoins{"SHIB", "DOGE", "MANA", "ATOM", "LUNA", "LINK", "SAND", "ALGO",
                                   "HBAR", "AAVE", "FLOW", "CAKE", "FLUX", "CELO", "ROSE", "COMP",
                                   "ANKR", "RNDR", "KAVA", "IOST", "ELON", "DYDX"};
const QStringList kFiveLetterCoins{"MATIC", "THETA", "TFUEL", "1INCH", "AUDIO", "PEOPLE", "SUSHI", "STORJ"};

// Slots 4 and 16 as read at program start.
PyValue g_carried_cred = Settings{}.cred;
// set_carried_slots replaces both values and on_click_save writes them back, so a save does not
// wipe two slots that the form does not show.
PyValue g_carried_reserved = Settings{}.reserved;

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}
std::string ss(const QString& s) {
    return s.toStdString();
}

// Checks the radio at 1-based `value`; other values change nothing.
template <size_t N>
void check_radio(MainWindow& ui, const Radio (&radios)[N], int value) {
    if (value >= 1 && value <= int(N)) (ui.*radios[value - 1])->setChecked(true);
}

template <size_t N>
int checked_radio(const MainWindow& ui, const Radio (&radios)[N]) {
    for (size_t i = 0; i < N; ++i)
        if ((ui.*radios[i])->isChecked()) return int(i) + 1;
    // No radio checked counts as the first, so the saved value stays within 1 to N, the range
    // check_radio accepts.
    return 1;
}

QString ema_text(const IndicatorOptions& options) {
    return QString::asprintf("%02d-%02d-%02d", options[kOptEma1], options[kOptEma2], options[kOptEma3]);
}

// The option texts as the user left them, in record order, with each field's caption.
struct OptionText {
    QString text;
    const char* caption;
    int fallback;
};
using OptionTexts = std::array<OptionText, std::tuple_size_v<IndicatorOptions>>;
OptionTexts read_option_texts(const MainWindow& ui) {
    // Each option needs a row in kOptionFields or kEmaParts. A slot that neither loop fills would
    // have no text, a null caption and an indeterminate fallback, which convert_options would then
    // pass on.
    OptionTexts out;
    for (const OptionField& f : kOptionFields) out[f.position] = {(ui.*f.field)->text(), f.caption, f.fallback};
    const QString ema = ui.indicator_options_ema1->text();
    for (const EmaPart& p : kEmaParts) out[p.position] = {ema.mid(p.from, p.length), kEmaCaption, p.fallback};
    return out;
}

// An empty text saves the default; any other text must be a whole number. Returns
// the caption of the first field that is not, or nothing when all converted.
std::optional<QString> convert_options(const OptionTexts& texts, IndicatorOptions& out) {
    for (size_t i = 0; i < texts.size(); ++i) {
        bool ok = true;
        // Emptiness is tested before trimming: "" gives the fallback and " 14 " gives 14, but a
        // field of blanks alone reaches toInt as "" and fails, as do "1.5" and "abc".
        out[i] = texts[i].text.isEmpty() ? texts[i].fallback : texts[i].text.trimmed().toInt(&ok);
        // The entries before this one are already written to `out`, so the caller must drop the
        // result when a caption comes back.
        if (!ok) return QString(texts[i].caption);
    }
    return std::nullopt;
}

int time_frame_code(const QString& label) {
    const TimeFrame* frame = find_time_frame_by_label(label.toStdString());
    return frame ? frame->code : time_frames().front().code;
}

bool only_blanks(const QString& text) {
    return text.trimmed().isEmpty();
}

// The bot token (slot 12) of the settings file as it stands; empty when there is none.
std::string stored_bot_token() {
    // A read that throws does not stop the save: the exception ends here and the token comes back
    // empty.
    try {
        const PyList record = read_settings_record();
        // The slot count is checked before indexing, so a short record is not read past its end; a
        // token that is not a string counts as none.
        if (record.size() == kSettingsSlots && record[kSlotSignalToken].is_str())
            return record[kSlotSignalToken].as_str();
    } catch (const std::exception&) {
    }
    return {};
}

}  // namespace

// Belongs before the first save: until this is called, on_click_save writes the values of a
// default Settings into both slots.
void myform::set_carried_slots(const PyValue& cred, const PyValue& reserved) {
    g_carried_cred = cred;
    g_carried_reserved = reserved;
}

// Shows every slot that holds a value of the right kind; the widgets of any other slot
// keep what they show (start-up names such slots on the console).
void myform::load_setting(const PyList& record) {
    const SettingsReading reading = Settings::read_slots(record);
    const Settings& s = reading.settings;
    const auto shown = [&](size_t slot) { return reading.usable[slot]; };
    if (shown(kSlotApiKey)) ui->General_api_key->setText(qs(s.api_key));
    if (shown(kSlotSignalChane)) ui->signal_chane->setText(qs(s.signal_chane));
    if (shown(kSlotServiceCode)) ui->General_Service_Code->setText(qs(s.service_code));
    if (shown(kSlotConnectId)) ui->General_Connect_ID->setText(qs(s.connect_id));
    // A nonzero value checks signal_single_signal and zero checks signal_chained_signal, the
    // mirror of on_click_save, which stores 1 for the first.
    if (shown(kSlotChained)) (s.chained ? ui->signal_single_signal : ui->signal_chained_signal)->setChecked(true);
    if (shown(kSlotApiPassphrase)) ui->General_pass->setText(qs(s.api_passphrase));
    if (shown(kSlotSymList)) {
        for (size_t k = 0; k < std::size(kPairBoxes); ++k) (ui->*kPairBoxes[k].box)->setChecked(s.sym_checks[k]);
        for (size_t k = 0; k < std::size(kPairTexts); ++k) (ui->*kPairTexts[k])->setText(qs(s.sym_texts[k]));
    }
    if (shown(kSlotAdvance)) check_radio(*ui, kRecommendationRadios, s.advance[2]);
    if (shown(kSlotApiSecret)) ui->General_api_secret->setText(qs(s.api_secret));
    if (shown(kSlotTimeFrame))
        if (const TimeFrame* frame = find_time_frame(s.time_frame))
            ui->symbols_time_frame->setCurrentText(frame->label);
    if (shown(kSlotMethod)) check_radio(*ui, kMethodRadios, s.method);
    if (shown(kSlotIndicator))
        for (size_t k = 0; k < std::size(kIndicatorBoxes); ++k)
            (ui->*kIndicatorBoxes[k])->setChecked(s.indicator[k] != 0);
    if (shown(kSlotIndicatorOptions)) {
        for (const OptionField& f : kOptionFields)
            (ui->*f.field)->setText(QString::number(s.indicator_options[f.position]));
        ui->indicator_options_ema1->setText(ema_text(s.indicator_options));
    }
    // Has to follow the symbol boxes and texts above, because it builds the pair list from the
    // widgets, not from the record. It runs even if the symbol slot was unusable, so the shared
    // list and the form still agree.
    set_chart_comboBox();
    if (shown(kSlotPatternList)) {
        std::vector<std::string> patterns;
        for (size_t k = 0; k < std::size(kPatternBoxes); ++k) {
            (ui->*kPatternBoxes[k].box)->setChecked(s.pattern_list[k]);
            if (s.pattern_list[k]) patterns.push_back(kPatternBoxes[k].name);
        }
        final_pattern_list.set(std::move(patterns));
    }
}

// Collects the widgets, completes the token, converts the options and only then writes. The record
// is read back afterwards through load_setting, which also publishes the chosen patterns. A failed
// conversion or write returns early and leaves the user's entries in the fields.
void myform::on_click_save() {
    const auto option_texts = read_option_texts(*ui);
    Settings s;
    for (size_t k = 0; k < std::size(kIndicatorBoxes); ++k) s.indicator[k] = (ui->*kIndicatorBoxes[k])->isChecked();
    // The recommendation is the third element, 1 or 2, where load_setting looks for it; the first
    // two are stored as 0.
    s.advance = {0, 0, checked_radio(*ui, kRecommendationRadios)};
    s.api_secret = ss(ui->General_api_secret->text());
    const QString time_frame_label = ui->symbols_time_frame->currentText();
    s.method = checked_radio(*ui, kMethodRadios);
    for (size_t k = 0; k < std::size(kPairBoxes); ++k) s.sym_checks[k] = (ui->*kPairBoxes[k].box)->isChecked();
    for (size_t k = 0; k < std::size(kPairTexts); ++k) s.sym_texts[k] = ss((ui->*kPairTexts[k])->text());
    s.api_key = ss(ui->General_api_key->text());
    s.api_passphrase = ss(ui->General_pass->text());
    s.chained = ui->signal_single_signal->isChecked() ? 1 : 0;
    s.signal_chane = ss(ui->signal_chane->text());
    s.signal_token = ss(ui->signal_token->text());
    if (s.signal_token.empty()) {
        // The field is never filled from the file, so an empty field is the usual case
        // after a restart: without a configured default, the stored token stays.
        s.signal_token = installation()->default_bot_token;
        if (!s.signal_token.empty()) {
            std::cout << "Default token is obtained ..." << std::endl;
        } else {
            // Must run before write_settings replaces the record it reads. With no usable record,
            // the token saved is empty.
            s.signal_token = stored_bot_token();
            std::cout << "No default token is configured; the stored token is kept ..." << std::endl;
        }
    }
    s.service_code = ss(ui->General_Service_Code->text());
    s.connect_id = ss(ui->General_Connect_ID->text());
    s.time_frame = time_frame_code(time_frame_label);
    s.final_pair_sym_list = set_chart_comboBox();
    // Checked before anything is written, so one bad field, say "abc" as RSI Period, stops the
    // whole save, and its caption tells the user which one it was.
    if (const auto bad = convert_options(option_texts, s.indicator_options)) {
        QMessageBox::warning(this, "Setting",
                             QString("\"%1\" must be a whole number. The settings were not saved.").arg(*bad));
        return;
    }
    s.cred = g_carried_cred;
    s.reserved = g_carried_reserved;
    PyList chosen;
    for (size_t k = 0; k < std::size(kPatternBoxes); ++k) {
        s.pattern_list[k] = (ui->*kPatternBoxes[k].box)->isChecked();
        if (s.pattern_list[k]) chosen.emplace_back(kPatternBoxes[k].name);
    }
    std::cout << "final pattern: " << PyValue(chosen).repr() << std::endl;
    try {
        write_settings(s);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, "Setting", QString("The settings could not be saved:\n%1").arg(e.what()));
        return;
    }
    QMessageBox::about(this, "Setting", "Setting saved");
    try {
        // The form then shows what was really stored: an RSI Period left empty comes back as 14.
        // This call also brings final_pattern_list up to date with the boxes.
        load_setting(read_settings_record());
    } catch (const std::exception& e) {
        QMessageBox::warning(this, "Setting", QString("The saved settings could not be read back:\n%1").arg(e.what()));
    }
}

// Touches the pairs and the options alone and writes no file, so the defaults last only if the
// user saves. Credentials, indicators, patterns and signal choices stay as they are.
void myform::on_click_Set_Default() {
    for (const PairBox& p : kPairBoxes) (ui->*p.box)->setChecked(p.by_default);
    for (Edit e : kPairTexts) (ui->*e)->clear();
    for (const OptionField& f : kOptionFields) (ui->*f.field)->setText(QString::number(f.fallback));
    ui->indicator_options_ema1->setText(kEmaDefault);
    set_chart_comboBox();
}

// Checked boxes come first, then the typed pairs in field order. Duplicates are kept: the BTCUSDT
// box plus a typed "btc" gives BTCUSDT twice. The same list goes to the chart menu, to
// final_pair_sym_list and back to the caller.
std::vector<std::string> myform::set_chart_comboBox() {
    ui->chart_comboBox_1->clear();
    std::vector<std::string> pairs;
    for (const PairBox& p : kPairBoxes)
        if ((ui->*p.box)->isChecked()) pairs.emplace_back(p.pair);
    for (Edit e : kPairTexts) {
        const QString text = (ui->*e)->text();
        // Without this test a blank field would come out of sym_correction as the bare "USDT".
        if (!only_blanks(text)) pairs.push_back(ss(sym_correction(text)));
    }
    for (const std::string& p : pairs) ui->chart_comboBox_1->addItem(qs(p));
    for (QComboBox* menu : {ui->chart_comboBox_2, ui->chart_comboBox_3}) {
        menu->clear();
        menu->addItems(indicator_menu_items());
        // Clearing drops the selection, so both menus go back to "None" after each load, save or
        // reset.
        menu->setCurrentText("None");
    }
    final_pair_sym_list.set(pairs);
    return pairs;
}

// "btc/usdt" becomes BTCUSDT, " doge" DOGEUSDT and "maticusdt" MATICUSDT. Text after the coin is
// dropped and USDT is always appended, so "ethbtc" turns into ETHUSDT.
QString myform::sym_correction(const QString& text) {
    QString t = text;
    for (int i = 0; i < 3 && t.startsWith(' '); ++i) t.remove(0, 1);
    t = t.toUpper();
    // The four-letter list wins. No five-letter entry begins with one of its coins at present;
    // adding such a coin would need the two tests swapped. A longer coin missing from both lists
    // is cut to three letters.
    if (kFourLetterCoins.contains(t.left(4))) return t.left(4) + "USDT";
    if (kFiveLetterCoins.contains(t.left(5))) return t.left(5) + "USDT";
    return t.left(3) + "USDT";
}

void myform::on_click_save_strategy() {
    try {
        write_strategy_name(ss(ui->my_strategy_txt->text()));
    } catch (const std::exception& e) {
        QMessageBox::warning(this, "Save Strategy", QString("The strategy name could not be saved:\n%1").arg(e.what()));
    }
}

void myform::on_click_load_strategy() {
    // Without a chart panel the button does nothing; otherwise the strategy is loaded before the
    // two refreshes, so that they can show it.
    if (!chart_) return;
    chart_->load_strategy();
    chart_->on_refresh_graph();
    chart_->on_refresh_data_graph();
}
