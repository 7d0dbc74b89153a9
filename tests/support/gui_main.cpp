// main() for widget tests: a QApplication (offscreen in ctest) around GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    // The offscreen platform on Windows draws text only with the font files of one
    // folder. Wine does not hand QT_ variables on to its programs, hence a name of our own.
    if (qEnvironmentVariableIsEmpty("QT_QPA_FONTDIR") && !qEnvironmentVariableIsEmpty("ZB_FONT_DIR"))
        qputenv("QT_QPA_FONTDIR", qgetenv("ZB_FONT_DIR"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
