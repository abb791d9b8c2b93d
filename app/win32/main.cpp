/*
 * Hands the whole run to runProgram; its result is the exit code.
 */
#include <windows.h>

#include "app/win32/shell.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return app::runProgram(instance); }
