/*
 * Keeps tab captions upright on side strips by painting shape and text separately and turning tall
 * size hints wide.
 */
#include "ui/tabwidget.h"

#include <QStyleOptionTab>
#include <QStylePainter>

void HorizontalTabBar::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionTab option;
    for (int i = 0; i < count(); ++i) {
        initStyleOption(&option, i);
        painter.drawControl(QStyle::CE_TabBarTabShape, option);
        painter.drawText(tabRect(i), Qt::AlignCenter | Qt::TextDontClip, tabText(i));
    }
}

QSize HorizontalTabBar::tabSizeHint(int index) const {
    QSize hint = QTabBar::tabSizeHint(index);
    if (hint.width() < hint.height()) hint.transpose();
    return hint;
}

TabWidget::TabWidget(QWidget* parent) : QTabWidget(parent) {
    // Qt requires a custom bar to be set before any tab is added.
    setTabBar(new HorizontalTabBar(this));
}
