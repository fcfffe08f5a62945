// The program's entry point; the work is in EntryPoint.cpp, where tests reach it.

#include "app/EntryPoint.hpp"
#include "platform/sim/Machine.hpp"

int main(int argc, char** argv) {
    platform::sim::installMachine();
    return quorvel::quorvelMain(argc, argv);
}
