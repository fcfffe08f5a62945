#pragma once
// The model compiler: turns a model package into a compiled bundle in a temporary folder, which the
// caller opens with Model::open (or moves next to the package first).
//
// A package is a folder "<name>.mlpackage" holding "Manifest.json", a JSON object whose
// "modelPath" names the model's program file inside the package (a relative path without ".."),
// and the files of its "Data" folder. Compiling makes a new private folder under the process's
// private temporary folder and in it "<name>.mlmodelc", whose "coremldata.bin" holds the program
// file's bytes and which holds every other file of "Data" at the same relative path. The compiled
// bundle's name is what the runtime finds the computation by (ModelRuntime.hpp). The temporary
// folder is left to the caller; nothing is written into the package.
//
// Compilations are counted per package file name in the runtime's counters, and a test can make the
// next compilations of a package name fail (ModelRuntime::failNextCompiles).

#include <filesystem>

namespace platform::ml {

// The compiled bundle's path. Throws ModelError (compileFailed) naming the source: a compiled
// bundle or anything not named "….mlpackage", a package that is no folder, without a readable
// manifest or program file, a manifest whose "modelPath" leaves the package, a scripted failure
// (its description), or a temporary folder that cannot be written.
std::filesystem::path compileModel(const std::filesystem::path& source);

} // namespace platform::ml
