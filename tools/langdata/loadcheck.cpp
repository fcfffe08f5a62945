/*
 * Parses two trigram files and two word files in a fixed order and reports the cost. Each file is
 * read whole, then streamed through Reader, whose callbacks hand a text and a number to a lambda
 * that fills one of main's containers. The first failure skips the remaining files, yet the JSON
 * line is still printed, with ok false and status 1.
 */
#include "platform/sim/Machine.hpp"
// Loads the four language-data files the way the program does (nlohmann SAX
// into hash containers) and prints the time and the resident-memory growth as
// JSON, so that the generator can report them.
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

// Reads a line such as "VmRSS:   1234 kB": stol skips the blanks and stops at the unit. Gives -1
// when there is no such line.
long residentKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A callback that returns false stops the parse, so null, booleans and binary values make a file
// fail. Numbers reach the sink with the last key, strings with 0.0.
template <class Sink> struct Reader : nlohmann::json_sax<Json> {
    explicit Reader(Sink s) : sink(std::move(s)) {}
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    // The comma operator drops the sink's result and returns true. The sink may move key_ away,
    // since key() assigns it again before the next member's value.
    bool number_integer(number_integer_t v) override { return sink(key_, static_cast<double>(v)), true; }
    bool number_unsigned(number_unsigned_t v) override { return sink(key_, static_cast<double>(v)), true; }
    bool number_float(number_float_t v, const string_t&) override { return sink(key_, v), true; }
    bool string(string_t& s) override { return sink(s, 0.0), true; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t& k) override { return key_ = std::move(k), true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
    Sink sink;
    std::string key_;
};

// A file that cannot be opened gives an empty string, which is not valid JSON, so parse() returns
// false.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <class Sink> bool parse(const std::string& path, Sink sink) {
    std::string data = readAll(path);
    Reader<Sink> reader(std::move(sink));
    return Json::sax_parse(data, &reader);
}

} // namespace

int main(int argc, char** argv) {
    platform::sim::installMachine();
    if (argc < 2) return 2;
    std::string dir = argv[1];
    long before = residentKiB();
    auto t0 = std::chrono::steady_clock::now();
    // Declared outside the parse calls so that they are still alive when the memory is read again.
    std::unordered_map<std::string, double> ru, en;
    std::unordered_set<std::string> wordsRu, wordsEn;
    bool ok = parse(dir + "/trigrams_ru.json",
                    [&](std::string& k, double v) { ru.insert_or_assign(std::move(k), v); }) &&
              parse(dir + "/trigrams_en.json",
                    [&](std::string& k, double v) { en.insert_or_assign(std::move(k), v); }) &&
              parse(dir + "/words_ru.json", [&](std::string& s, double) { wordsRu.insert(std::move(s)); }) &&
              parse(dir + "/words_en.json", [&](std::string& s, double) { wordsEn.insert(std::move(s)); });
    // The time covers reading the files as well as parsing and filling.
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long after = residentKiB();
    std::cout << "{\"ok\":" << (ok ? "true" : "false") << ",\"seconds\":" << seconds
              << ",\"rss_growth_kib\":" << (after - before) << ",\"rss_kib\":" << after
              << ",\"trigrams_ru\":" << ru.size() << ",\"trigrams_en\":" << en.size()
              << ",\"words_ru\":" << wordsRu.size() << ",\"words_en\":" << wordsEn.size() << "}\n";
    return ok ? 0 : 1;
}
