/*
 * Compares each length with the first and, on a mismatch, throws one text listing them all, such
 * as "(low 5, high 4, close 5)" after the function's name.
 */
#include "indicators/series.h"

void require_equal_lengths(const char* function, std::initializer_list<NamedLength> series) {
    bool equal = true;
    for (const auto& s : series) equal = equal && s.size == series.begin()->size;
    if (equal) return;
    std::string text = std::string(function) + ": the input series differ in length (";
    const char* sep = "";
    for (const auto& s : series) {
        text += sep + std::string(s.name) + " " + std::to_string(s.size);
        sep = ", ";
    }
    throw IndicatorError(text + ")");
}
