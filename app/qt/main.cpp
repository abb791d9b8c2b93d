/*
 * Creates the Qt application and returns the program shell's exit code.
 */
#include <QApplication>

#include "app/qt/shell.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    return app::runProgram(application);
}
