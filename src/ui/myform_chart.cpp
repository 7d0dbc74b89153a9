// The chart wiring of the main window.
#include <QComboBox>

#include "chart/chart_panel.h"
#include "ui/myform.h"
#include "ui_form.h"

void myform::connect_chart_menus() {
    // Made once, after the constructor's first fill, so that fill draws nothing.
    for (QComboBox* menu : {ui->chart_comboBox_1, ui->chart_comboBox_2, ui->chart_comboBox_3})
        connect(
            menu, &QComboBox::currentTextChanged, this, [this] { chart_->on_refresh_graph(); }, Qt::UniqueConnection);
}
