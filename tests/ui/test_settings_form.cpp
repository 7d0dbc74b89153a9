// The settings form on the real window: records shown and saved, defaults, the pair
// list and the strategy name, with the message boxes answered as a user would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "core/installation.h"
#include "core/shared_state.h"
#include "core/stored_files.h"
#include "support/test_support.h"
#include "ui/myform.h"

namespace {

using Strings = std::vector<std::string>;

// Closes every message box that opens while it lives and remembers what it said.
class BoxAnswerer {
public:
    // The timer runs because a message box's exec() spins its own event loop, so the lambda fires
    // while the tested call is still blocked inside it. Without this object alive, that call would
    // never return. The lambda captures this, so an instance has to stay where it was built.
    BoxAnswerer() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // With no modal window open, activeModalWidget() is null and the cast passes the null
            // on, so a tick does nothing. A modal window of another kind is left open too.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                // The texts are copied before accept(), since that call ends the box's exec() and
                // the box may be gone soon after.
                boxes.push_back({box->windowTitle(), box->text()});
                box->accept();
            }
        });
        timer_.start(5);
    }
    // Title and text of each answered box, in the order they were closed. Tests read it directly
    // and clear it when they count boxes per step.
    std::vector<std::pair<QString, QString>> boxes;

private:
    // Declared after boxes and therefore destroyed first, so no tick can append to a vector that
    // is already gone.
    QTimer timer_;
};

// Starts from reset_record(), so a test names just the slots it cares about and the rest keep
// their reset values. If a slot is named twice, the later value wins.
PyList record_with(std::initializer_list<std::pair<size_t, PyValue>> changes) {
    PyList r = reset_record();
    for (const auto& [slot, v] : changes) r[slot] = v;
    return r;
}

PyList ints(std::initializer_list<int> v) {
    PyList l;
    for (int x : v) l.emplace_back(x);
    return l;
}

class SettingsFormTest : public ::testing::Test {
protected:
    // The installation and the carried slots are set without a form, so they must be in place
    // before the form is built. They also outlive it: TearDown puts the installation back, while
    // the carried slots are simply set again for the next test.
    void SetUp() override {
        Installation inst;
        inst.default_bot_token = "111:default-token";
        set_installation(inst);
        myform::set_carried_slots(PyValue("carried-cred"), PyValue(PyList{1, 2}));
        form = std::make_unique<myform>();
    }
    // The form goes first, while the working folder and the box answerer, both fixture members,
    // still exist.
    void TearDown() override {
        form.reset();
        set_installation(Installation{});
    }

    // Lookup is by object name through the whole widget tree. A name that matches nothing, or a
    // widget of another type, gives null, and the tests dereference the result without checking.
    QLineEdit* edit(const QString& name) const { return form->findChild<QLineEdit*>(name); }
    QAbstractButton* button(const QString& name) const { return form->findChild<QAbstractButton*>(name); }
    QComboBox* combo(const QString& name) const { return form->findChild<QComboBox*>(name); }
    // Goes through the same handler as the button and returns once the message box has been
    // answered. The result comes from read_settings_record(), not from the widgets, so a failed
    // save would show up as old or absent data.
    PyList save() {
        form->on_click_save();
        return read_settings_record();
    }
    QStringList menu_items(QComboBox* box) const {
        QStringList l;
        for (int i = 0; i < box->count(); ++i) l << box->itemText(i);
        return l;
    }
    // Switches off the six pair buttons and empties the five text fields, the same eleven inputs,
    // in the same order, that kSlotSymList stores as six flags and five strings.
    void clear_pairs() {
        for (const char* b : {"symbols_ETHUSDT", "symbols_BTCUSDT", "symbols_ETCUSDT", "symbols_BCHUSDT",
                              "symbols_SOLUSDT", "symbols_LTCUSDT"})
            button(b)->setChecked(false);
        for (int i = 1; i <= 5; ++i) edit(QString("symbols_txt_%1").arg(i))->clear();
    }

    // The order of these members matters: the folder exists before the answerer and the form, and
    // is destroyed after both.
    TempWorkdir dir;
    BoxAnswerer answers;
    std::unique_ptr<myform> form;
};

TEST_F(SettingsFormTest, LoadShowsTheRecordAndSaveStoresItBack) {
    // Twenty options in slot order. Entries 13 to 15 (4, 6, 9) share one field, shown as two-digit
    // groups, hence "04-06-09" below.
    PyList opts = ints({7, 14, 20, 14, 30, 70, 10, 10, 14, 14, 12, 26, 9, 4, 6, 9, 50, 14, 80, 10});
    // The stored codes are not menu positions: time frame 7 shows as "Weekly", while "4 Hours" is
    // saved as 240. The chained slot holds 0 for a chained signal and 1 for a single one.
    const PyList record =
        record_with({{kSlotChained, 0},
                     {kSlotTimeFrame, 7},
                     {kSlotMethod, 3},
                     {kSlotAdvance, ints({0, 0, 2})},
                     {kSlotIndicatorOptions, opts},
                     {kSlotApiKey, "key"},
                     {kSlotSignalToken, "stored-token"},
                     {kSlotSymList, PyList{true, false, false, true, false, false, "doge", "", "", "", ""}},
                     {kSlotPatternList, PyList{false, true, false, false, false, false, false, false, false, true}}});
    form->load_setting(record);
    EXPECT_EQ(edit("indicator_options_ema1")->text(), "04-06-09");
    EXPECT_EQ(combo("symbols_time_frame")->currentText(), "Weekly");
    EXPECT_TRUE(button("signal_chained_signal")->isChecked());
    EXPECT_TRUE(button("signal_via_file")->isChecked());
    EXPECT_TRUE(button("signal_recommendation_only")->isChecked());
    EXPECT_EQ(edit("signal_token")->text(), "");  // a stored token is never shown
    // Flags one and four give ETHUSDT and BCHUSDT, and the typed "doge" is completed to DOGEUSDT.
    // Loading alone already fills the chart menu.
    EXPECT_EQ(menu_items(combo("chart_comboBox_1")), QStringList({"ETHUSDT", "BCHUSDT", "DOGEUSDT"}));
    // Loading also publishes the pattern names: the second and tenth flags are set, giving
    // double_top and inv_flag2.
    EXPECT_EQ(*final_pattern_list.get(), Strings({"double_top", "inv_flag2"}));

    // Just two widgets change before the save, so the other slots checked below must survive the
    // trip through the form unaltered.
    combo("symbols_time_frame")->setCurrentText("4 Hours");
    button("signal_single_signal")->setChecked(true);
    const PyList saved = save();
    // An ASSERT, because the lines below index up to the last slot and must not run on a shorter
    // record.
    ASSERT_EQ(saved.size(), 18u);
    EXPECT_EQ(saved[kSlotTimeFrame], PyValue(240));
    EXPECT_EQ(saved[kSlotChained], PyValue(1));
    EXPECT_EQ(saved[kSlotMethod], PyValue(3));
    EXPECT_EQ(saved[kSlotAdvance], PyValue(ints({0, 0, 2})));
    EXPECT_EQ(saved[kSlotIndicatorOptions], PyValue(opts));
    EXPECT_EQ(saved[kSlotSignalToken], PyValue("111:default-token"));  // the field was empty
    // The pair list holds the completed names, whereas the next slot keeps what was typed, so
    // "doge" stays "doge" there.
    EXPECT_EQ(saved[kSlotPairList], PyValue(PyList{"ETHUSDT", "BCHUSDT", "DOGEUSDT"}));
    EXPECT_EQ(saved[kSlotSymList], record[kSlotSymList]);
    // These two slots come from set_carried_slots(), not from the loaded record, whose values for
    // them were left as reset_record() made them.
    EXPECT_EQ(saved[kSlotCred], PyValue("carried-cred"));
    EXPECT_EQ(saved[kSlotReserved], PyValue(PyList{1, 2}));
    EXPECT_EQ(saved[kSlotPatternList], record[kSlotPatternList]);
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0], std::make_pair(QString("Setting"), QString("Setting saved")));
}

// An empty token field without a configured default in installation.ini: the
// stored token stays (the field is never filled from the file, so after a restart it
// is empty). A configured default still replaces it.
TEST_F(SettingsFormTest, EmptyTokenFieldWithoutADefaultKeepsTheStoredToken) {
    // SetUp configured a default token, which would win over the stored one, so it is removed
    // before the save.
    set_installation(Installation{});
    write_settings_record(record_with({{kSlotSignalToken, "555:stored-token"}}));
    form = std::make_unique<myform>();  // a restart: the field is empty
    EXPECT_EQ(edit("signal_token")->text(), "");
    // The capture surrounds the save to prove that the kept token is not printed and that no
    // default is reported as used. It has to be ended before the later saves.
    testing::internal::CaptureStdout();
    EXPECT_EQ(save()[kSlotSignalToken], PyValue("555:stored-token"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("555:stored-token"), std::string::npos) << out;
    EXPECT_EQ(out.find("Default token is obtained"), std::string::npos) << out;

    edit("signal_token")->setText("777:typed");
    EXPECT_EQ(save()[kSlotSignalToken], PyValue("777:typed"));

    // The same form is used without a rebuild, so the default is looked up at save time. Together
    // the three saves fix the order: typed text first, then the configured default, then the
    // stored token.
    Installation inst;
    inst.default_bot_token = "111:default-token";
    set_installation(inst);
    edit("signal_token")->clear();
    EXPECT_EQ(save()[kSlotSignalToken], PyValue("111:default-token"));
}

// One slot of the wrong kind leaves only its own widgets alone; every other slot shows.
TEST_F(SettingsFormTest, ASlotOfTheWrongKindHidesOnlyItself) {
    // Set beforehand, like the indicator_sar button below, so that a widget left alone can be told
    // from one that was reset.
    combo("symbols_time_frame")->setCurrentText("Hourly");
    // Three kinds of mismatch are avoided elsewhere on purpose: the time frame is text instead of
    // a number, the indicator slot is a one-entry list holding text, and the slots around them are
    // valid.
    const PyList record = record_with(
        {{kSlotTimeFrame, "5"},
         {kSlotMethod, 3},
         {kSlotApiKey, "key-1"},
         {kSlotSignalChane, "chat-7"},
         {kSlotConnectId, "id-9"},
         {kSlotIndicator, PyList{"on"}},
         {kSlotIndicatorOptions, ints({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 4, 6, 9, 17, 18, 19, 20})},
         {kSlotPatternList, PyList{true, false, false, false, false, false, false, false, false, true}}});
    button("indicator_sar")->setChecked(true);
    form->load_setting(record);
    EXPECT_EQ(combo("symbols_time_frame")->currentText(), "Hourly");  // slot 2 is no integer
    EXPECT_TRUE(button("indicator_sar")->isChecked());                // slot 6 is no list of 16
    EXPECT_TRUE(button("signal_via_file")->isChecked());
    EXPECT_EQ(edit("General_api_key")->text(), "key-1");
    EXPECT_EQ(edit("signal_chane")->text(), "chat-7");
    EXPECT_EQ(edit("General_Connect_ID")->text(), "id-9");
    EXPECT_EQ(edit("indicator_options_sma_fast")->text(), "1");
    EXPECT_EQ(edit("indicator_options_ema1")->text(), "04-06-09");
    EXPECT_EQ(*final_pattern_list.get(), Strings({"head_and_shoulder", "inv_flag2"}));
}

TEST_F(SettingsFormTest, SavedFileReadsBackInPythonWithItsKinds) {
    edit("signal_token")->setText("typed-token");
    save();
    EXPECT_EQ(edit("signal_token")->text(), "typed-token");  // stays visible after the reload
    // Python treats True and 1 as equal, so the script prints type names as well as values. A flag
    // stored as an integer, or the reverse, would otherwise go unnoticed.
    const std::string out = run_python(
        "import pickle,sys\n"
        "r=pickle.load(sys.stdin.buffer)\n"
        "print(len(r), type(r[1]).__name__, type(r[5][0]).__name__, type(r[6][0]).__name__, r[12], r[15], r[17][0])",
        read_file(kSettingsFile));
    EXPECT_EQ(out, "18 int bool int typed-token ['ETHUSDT'] True\n");
}

TEST_F(SettingsFormTest, EmptyOptionSavesItsDefaultAndTheFieldShowsIt) {
    // An empty single-number option is not an error: it is saved as its default, 26 here, and the
    // reload puts that number into the field.
    edit("indicator_options_macd_slow_period")->clear();
    // Both menus are moved off "None" first, so finding "None" afterwards shows that saving resets
    // the chart choices.
    combo("chart_comboBox_2")->setCurrentText("RSI");
    combo("chart_comboBox_3")->setCurrentText("BB");
    const PyList saved = save();
    EXPECT_EQ(saved[kSlotIndicatorOptions].as_list()[kOptMacdSlow], PyValue(26));
    EXPECT_EQ(edit("indicator_options_macd_slow_period")->text(), "26");
    EXPECT_EQ(combo("chart_comboBox_2")->currentText(), "None");
    EXPECT_EQ(combo("chart_comboBox_3")->currentText(), "None");
}

TEST_F(SettingsFormTest, OptionThatIsNotAWholeNumberNamesTheFieldAndSavesNothing) {
    // A valid file is written first, so the byte comparison in the loop shows that a rejected save
    // leaves existing settings untouched.
    write_settings_record(reset_record());
    const std::string before = read_file(kSettingsFile);
    struct Case {
        QLineEdit* field;
        QString text;
        const char* caption;
    };
    // The caption must appear in the box text letter for letter. An empty EMA field is rejected,
    // unlike an empty single-number option, which takes its default.
    const Case cases[] = {
        {edit("indicator_options_macd_fast_period"), "12a", "MACD Fast Peroid"},
        {edit("indicator_options_os_min"), "3.5", "RSI OverSold Value"},
        {edit("indicator_options_ema1"), "07-2 -99", "EMA Periods"},  // one digit place left blank
        {edit("indicator_options_ema1"), "", "EMA Periods"},
    };
    for (const Case& c : cases) {
        form->set_chart_comboBox();
        // The old text is put back at the end of each round, so one field at a time is wrong and
        // the box can't name a field left over from an earlier case.
        const QString old = c.field->text();
        c.field->setText(c.text);
        answers.boxes.clear();
        form->on_click_save();
        ASSERT_EQ(answers.boxes.size(), 1u) << c.caption;
        EXPECT_EQ(answers.boxes[0].first, "Setting");
        EXPECT_TRUE(answers.boxes[0].second.contains(c.caption)) << answers.boxes[0].second.toStdString();
        EXPECT_EQ(read_file(kSettingsFile), before) << c.caption;
        c.field->setText(old);
    }
}

TEST_F(SettingsFormTest, FailedWriteIsShownAndTheFormKeepsWhatWasTyped) {
    // A folder with something in it stands where the file should go. It can be neither opened for
    // writing nor replaced by a rename, so the write fails whatever the user's permissions are.
    std::filesystem::create_directories(std::string(kSettingsFile) + "/occupied");
    std::filesystem::create_directories(std::string(kStrategyFile) + "/occupied");
    edit("General_api_key")->setText("typed-key");
    form->on_click_save();
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_NE(answers.boxes[0].second, "Setting saved");
    // A failed save must not reload the form, since that would replace the typed key.
    EXPECT_EQ(edit("General_api_key")->text(), "typed-key");

    edit("my_strategy_txt")->setText("Mine");
    // The boxes add up within a test, so the strategy failure is the second entry.
    form->on_click_save_strategy();
    ASSERT_EQ(answers.boxes.size(), 2u);
    EXPECT_TRUE(answers.boxes[1].second.contains("strategy"));
}

TEST_F(SettingsFormTest, SaveStrategyWritesTheNameSilently) {
    edit("my_strategy_txt")->setText("Golden cross");
    form->on_click_save_strategy();
    EXPECT_EQ(read_stored(kStrategyFile), PyValue("Golden cross"));
    EXPECT_TRUE(answers.boxes.empty());
}

TEST_F(SettingsFormTest, SymCorrectionKeepsTheKnownPrefixes) {
    // Upper and lower case give the same result, and "eth", "ethusdt" and "ETH/USDT" all end as
    // ETHUSDT. "matic" is kept whole, while "people" is cut to its first three letters.
    const std::pair<const char*, const char*> cases[] = {
        {" doge", "DOGEUSDT"},   {"matic", "MATICUSDT"}, {"xrp", "XRPUSDT"},     {"1inch", "1INCHUSDT"},
        {"ar", "ARUSDT"},        {"    eth", " ETUSDT"}, {"ethusdt", "ETHUSDT"}, {"eth", "ETHUSDT"},
        {"ETH/USDT", "ETHUSDT"}, {"dydx", "DYDXUSDT"},   {"people", "PEOUSDT"},
    };
    for (const auto& [text, pair] : cases) EXPECT_EQ(myform::sym_correction(text), pair) << text;
}

TEST_F(SettingsFormTest, PairListFollowsTheWidgetsAndSkipsBlankFields) {
    // A new form already has pairs selected, so the empty case has to be made. No pairs means an
    // empty return value, an empty menu and an empty published list.
    clear_pairs();
    EXPECT_TRUE(form->set_chart_comboBox().empty());
    EXPECT_EQ(combo("chart_comboBox_1")->count(), 0);
    EXPECT_TRUE(final_pair_sym_list.get()->empty());

    edit("symbols_txt_1")->setText("  ");  // blanks only: no pair
    // The button and the field name the same pair, and both entries are kept: "sol" becomes
    // SOLUSDT a second time.
    button("symbols_SOLUSDT")->setChecked(true);
    edit("symbols_txt_3")->setText("sol");  // duplicates stay
    EXPECT_EQ(form->set_chart_comboBox(), Strings({"SOLUSDT", "SOLUSDT"}));
    EXPECT_EQ(*final_pair_sym_list.get(), Strings({"SOLUSDT", "SOLUSDT"}));
    EXPECT_EQ(menu_items(combo("chart_comboBox_2")),
              QStringList({"None", "SMA", "EMA", "MFI", "ATR", "BB", "STOCH", "PSAR", "MACD", "RSI"}));
    EXPECT_EQ(menu_items(combo("chart_comboBox_3")), menu_items(combo("chart_comboBox_2")));
}

TEST_F(SettingsFormTest, SetDefaultResetsPairsAndOptionsButSavesNothing) {
    write_settings_record(reset_record());
    const std::string before = read_file(kSettingsFile);
    // Each widget is moved off its default first, both those that must be reset and those that
    // must be kept, so either outcome is visible.
    clear_pairs();
    edit("symbols_txt_2")->setText("ada");
    edit("indicator_options_bb_period")->setText("33");
    edit("indicator_options_ema1")->setText("01-02-03");
    edit("General_api_key")->setText("kept");
    button("indicator_sar")->setChecked(true);
    combo("chart_comboBox_3")->setCurrentText("MACD");

    // Pairs, option fields and chart menus go back to defaults, while the API key and the
    // indicator button stay as the user left them.
    form->on_click_Set_Default();
    EXPECT_EQ(*final_pair_sym_list.get(), Strings({"ETHUSDT", "BTCUSDT"}));
    EXPECT_EQ(edit("symbols_txt_2")->text(), "");
    EXPECT_EQ(edit("indicator_options_bb_period")->text(), "20");
    EXPECT_EQ(edit("indicator_options_ema1")->text(), "07-25-99");
    EXPECT_EQ(edit("General_api_key")->text(), "kept");
    EXPECT_TRUE(button("indicator_sar")->isChecked());
    EXPECT_EQ(combo("chart_comboBox_3")->currentText(), "None");
    EXPECT_EQ(read_file(kSettingsFile), before);
    EXPECT_TRUE(answers.boxes.empty());
}

TEST_F(SettingsFormTest, PatternListFollowsOnlySaves) {
    form->load_setting(reset_record());
    EXPECT_TRUE(final_pattern_list.get()->empty());
    button("pattern_Tripple_Bottom")->setChecked(true);
    button("Flag Type A")->setChecked(true);
    // Checking buttons changes the form alone. The shared list is still the one published by
    // load_setting() until save() publishes a new one.
    EXPECT_TRUE(final_pattern_list.get()->empty());
    save();
    EXPECT_EQ(*final_pattern_list.get(), Strings({"triple_bottom", "flag"}));
}

}  // namespace
