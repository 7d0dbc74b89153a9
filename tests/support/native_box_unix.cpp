/*
 * Reports no boxes and cancels nothing, so callers need no platform check.
 */
#include "support/native_box.h"

std::vector<std::string> answer_native_message_boxes() {
    return {};
}

std::vector<std::string> open_native_message_boxes() {
    return {};
}

void cancel_native_message_boxes() {}
