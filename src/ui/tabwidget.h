#pragma once
// A tab widget whose tab texts stay horizontal even when the tab strip stands on
// the west or east side, so long captions on the settings panel read normally.

#include <QTabBar>
#include <QTabWidget>

class HorizontalTabBar : public QTabBar {
    Q_OBJECT

public:
    using QTabBar::QTabBar;

protected:
    // Draws each tab's frame through the style and its text upright on top.
    void paintEvent(QPaintEvent* event) override;
    // A vertical strip asks for tall tabs; turning the hint sideways makes room for the text.
    QSize tabSizeHint(int index) const override;
};

class TabWidget : public QTabWidget {
    Q_OBJECT

public:
    explicit TabWidget(QWidget* parent = nullptr);
};
