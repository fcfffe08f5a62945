// The program's entry point; the work is in EntryPoint.cpp, where tests reach it.

#include "app/EntryPoint.hpp"

int main(int argc, char** argv) { return quorvel::quorvelMain(argc, argv); }
