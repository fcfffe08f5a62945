#pragma once
// Cairo's toy font faces, the text libraries' fonts, shapers and type registrations, and the
// fontconfig configuration behind them live until the process ends; the leak check at exit would
// report them whenever the program measures or renders text.
// Included by the one file of a program that holds its main function.

extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\n"
           "leak:libpangocairo-1.0.so\nleak:libharfbuzz.so\nleak:libfreetype.so\nleak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n";
}
