#pragma once
// Options a benchmark program reads for itself before Google Benchmark reads its own: the program's
// main (BenchMain.cpp, built with QUORVEL_BENCH_OWN_OPTIONS) calls it first. It removes what it took
// from argv; false stops the run (it has said why on stderr).

namespace quorvel::bench {

bool takeOwnOptions(int& argc, char** argv);

} // namespace quorvel::bench
