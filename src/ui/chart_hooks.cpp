/*
 * Does nothing while the main window or its chart is missing.
 */
#include "ui/chart_hooks.h"

#include "chart/chart_panel.h"
#include "ui/myform.h"

void on_click_rescale() {
    if (windowform && windowform->chart()) windowform->chart()->rescale();
}
