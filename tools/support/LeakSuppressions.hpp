#pragma once
// Cairo's toy font faces and the fontconfig configuration behind them live until the process ends;
// the leak check at exit would report them whenever the program renders text into a picture.
// Included by the one file of a program that holds its main function.

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libcairo.so\n"; }
