/*
 * Finds the speech corpus on disk, lists the recordings of one rate and decodes them into samples.
 * The root is worked out from the environment on each call, and the listing and the missing-corpus
 * message build the same path from it. A missing directory or unopenable file yields an empty
 * vector.
 */
#include "support/corpus.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace brindle::test {

std::filesystem::path corpus_root() {
    // An empty variable counts as unset.
    if (const char* dir = std::getenv("BRINDLE_CORPUS"); dir != nullptr && *dir != '\0') return dir;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home != nullptr ? home : ".") / ".cache" / "brindle" / "corpus";
}

std::vector<std::filesystem::path> corpus_files(int32_t rate_hz) {
    std::vector<std::filesystem::path> files;
    const std::filesystem::path dir = corpus_root() / std::to_string(rate_hz);
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        if (entry.is_regular_file(ec) && entry.path().extension() == ".s16") files.push_back(entry.path());
    }
    // Directory iteration order is unspecified; sorting makes runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<int16_t> load_s16(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd trailing byte is dropped: five bytes give two samples.
    std::vector<int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Low byte first: 0xFE, 0xFF becomes 0xFFFE, which is -2.
        const auto u = static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        samples[i] = static_cast<int16_t>(u);
    }
    return samples;
}

bool corpus_required() { return std::getenv("CI") != nullptr; }

std::string corpus_missing_message(int32_t rate_hz) {
    return "speech corpus missing: no .s16 files in " + (corpus_root() / std::to_string(rate_hz)).string() +
           " (run scripts/fetch-corpus, or set BRINDLE_CORPUS)";
}

}  // namespace brindle::test
